#pragma once
// `zefko --sync` from a later launch. The engine is the page's, so the running instance asks its
// page (the event sync-requested, with the request's number) and answers the launch once the
// page reports how that sync ended (the bridge op sync.outcome), or once SYNC_ANSWER_WAIT has
// passed without a report. A page that was not listening yet when it was asked (still loading)
// finds the requests that wait with the op sync.requests once it listens. The launch prints the
// counts, or the words the sync panel shows.
//   the wait · the launch's words

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "database_worker.hpp"
#include "error.hpp"
#include "shell.hpp"

namespace zefko::core {

// `zefko --sync`: the page syncs now; the payload {"request": N} names the report it owes.
inline constexpr std::string_view SYNC_REQUESTED_EVENT = "sync-requested";

// How long a launch waits for the page's report: a sync of a large plan over a slow line takes
// a while, a page that never reports (not started, or reloading) must not hold the launch.
inline constexpr std::chrono::seconds SYNC_ANSWER_WAIT{60};
// How long a later launch waits for any answer of the running instance: beyond a sync's wait, so
// that the instance's word that the sync is still running reaches it.
inline constexpr std::chrono::seconds HANDOVER_ANSWER_WAIT = SYNC_ANSWER_WAIT + std::chrono::seconds(30);

// ---- the wait ------------------------------------------------------------------------------------

// The launches waiting for their sync, on the UI thread.
class SyncRequests {
 public:
  // `loop` ends the wait; without one (the core's tests on plain fakes) a launch waits for the
  // page's report alone.
  explicit SyncRequests(UiLoop* loop);
  // A launch still waiting learns that the instance ended.
  ~SyncRequests();
  SyncRequests(const SyncRequests&) = delete;
  SyncRequests& operator=(const SyncRequests&) = delete;

  // Asks the page through `events`; `reply` gets the launch's answer exactly once: at once when
  // the page cannot be asked, else with the page's report or at the end of the wait.
  void ask(EventSink* events, std::function<void(std::string answer)> reply);

  // The page's report, sync.outcome's arguments: {"request": N} with one of {"synced":
  // {"received", "sent", "conflicts"}}, {"failed": MESSAGE} or {"off": true}. Whether a launch
  // still waited for it (not once its wait has ended); a request never made is refused.
  Result<bool> report(const json& args);
  // The requests still waiting for a report, oldest first (sync.requests).
  json waiting() const;

 private:
  struct Waiting;
  UiLoop* loop_;
  // Shared with the loop's timers, which may fire after this is gone.
  std::shared_ptr<Waiting> waiting_;
};

// ---- the launch's words ------------------------------------------------------------------------

// What the launch says for the running instance's answer: the line for the standard output
// ("zefko: synced: 2 received, 1 sent, 0 conflicts"), or the failure for the error stream.
Result<std::string> sync_answer_line(std::string_view answer);

}  // namespace zefko::core
