#pragma once
// An action handed from a later launch to the running instance, and its answer: small JSON texts
// that any single-instance channel can carry (a D-Bus call, a local socket, a window message).
//   the message · the answer · carrying it out

#include <string>
#include <string_view>

#include "app.hpp"
#include "bridge.hpp"
#include "command_line.hpp"

namespace zefko::core {

// {"action": "add", "title": ..., "date": "today" | null | DAYKEY} and the like.
std::string encode_host_action(const HostAction& action);
Result<HostAction> decode_host_action(std::string_view message);

// {"ok": true} or {"ok": false, "message": ...}.
std::string encode_host_answer(const Result<void>& outcome);
Result<void> decode_host_answer(std::string_view answer);
// {"ok": true, "value": ...}: an answer that carries what came of the action (a sync's counts).
std::string encode_host_value(const json& value);
// The value of an answer; null when a successful answer carries none.
Result<json> decode_host_value(std::string_view answer);

// The page learns of tasks changed from outside with this event, and reloads.
inline constexpr std::string_view TASKS_CHANGED_EVENT = "tasks-changed";

// In the running instance: does what a later launch asked and gives `reply` its answer, at once
// (show, hide, toggle, quit), once the database worker has done it (add, export, import), or
// once the page has synced (sync, core/sync_request.hpp).
void answer_host_action(Application& app, const HostAction& action, Reply reply);

// The actions answered at once, and add, export and import in one go on this thread. Show, hide
// and toggle act on the window "main"; quit ends the run loop with 0; add and export use the
// page's database through the instance's own SQL bridge, and an added task is announced to the
// page. A sync is not among them: its answer waits for the page.
Result<void> perform_host_action(Application& app, const HostAction& action);

// Whether an action works on the database (add, export, import): the running instance runs
// those on its database worker, in two halves.
bool uses_database(const HostAction& action);
// The half on the database worker: touches nothing but the database and the files named.
Result<void> perform_on_database(Application& app, const HostAction& action);
// The half on the UI thread once that half succeeded: the page learns of changed tasks.
void announce_database_action(Application& app, HostAction::Kind kind);

// Without a running instance: add and export on the database directly (`sql` opened on the
// configuration folder); the other actions have nothing to act on and are not passed here.
Result<void> perform_offline(SqlBridge& sql, const HostAction& action, std::int64_t now_ms);

}  // namespace zefko::core
