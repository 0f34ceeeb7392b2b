#pragma once
// Sync's transport on Windows: WinHTTP on a worker thread of its own, so that a slow server
// never holds up the page. WinHTTP checks certificates against the system's store; redirects,
// cookies and the system's own sign-in are turned off, since the core alone follows redirects
// (within the account's origin) and adds the account's Authorization header.

#include <windows.h>

#include <functional>
#include <mutex>

#include "core/http_worker.hpp"
#include "core/sync_host.hpp"

namespace zefko::platform::windows {

class WinHttpTransport : public core::HttpTransport {
 public:
  // Runs an answer where the core runs (the UI thread, through the program's core::UiLoop).
  using Deliver = core::HttpWorker::Deliver;
  explicit WinHttpTransport(Deliver deliver);
  // Ends the request under way; answers not yet delivered are dropped with the program.
  ~WinHttpTransport() override;
  WinHttpTransport(const WinHttpTransport&) = delete;
  WinHttpTransport& operator=(const WinHttpTransport&) = delete;

  void send(core::HttpRequest request, core::HttpDone done) override;

 private:
  // The worker thread's life: one session for all the requests.
  void live(const std::function<void(const core::HttpWorker::Exchange&)>& serve);
  core::Result<core::HttpResponse> exchange(void* session, DWORD session_error, const core::HttpRequest& request);

  std::mutex mutex_;
  bool ended_ = false;
  void* current_ = nullptr;  // the request handle under way, closed to end it early
  core::HttpWorker worker_;  // last: its thread uses the members above
};

}  // namespace zefko::platform::windows
