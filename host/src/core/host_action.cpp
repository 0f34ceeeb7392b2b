/*
 * Turns host actions into JSON messages and back, carries them out, and encodes the outcome as an
 * answer the sender can decode. answer_host_action is the asynchronous way in: it hands a sync to
 * the page, puts database actions on the worker and does the rest at once. perform_host_action
 * does the same work directly, except for a sync. Both reach the database through
 * perform_on_database and perform_offline, which needs only an SqlBridge and so also works without
 * an Application.
 */
#include "host_action.hpp"

#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "paths.hpp"
#include "plan.hpp"
#include "plan_import.hpp"
#include "host.hpp"
#include "tray.hpp"

namespace zefko::core {

namespace {

using nlohmann::json;

// Both directions of the encoding search this table by kind or name, but perform_offline indexes
// it by the enumerator's value, so the rows must keep the order of HostAction::Kind.
constexpr std::array<std::pair<HostAction::Kind, std::string_view>, 8> NAMES{{
    {HostAction::Kind::show, "show"},
    {HostAction::Kind::hide, "hide"},
    {HostAction::Kind::toggle, "toggle"},
    {HostAction::Kind::quit, "quit"},
    {HostAction::Kind::add, "add"},
    {HostAction::Kind::export_plan, "export"},
    {HostAction::Kind::import_plan, "import"},
    {HostAction::Kind::sync, "sync"},
}};

// An empty result means undecided. Today is worked out from now_ms where the action is carried
// out, because the message carries only the word "today" and not the sender's day.
std::optional<std::int64_t> day_of(const HostAction& action, std::int64_t now_ms) {
  switch (action.target) {
    case HostAction::Target::undecided:
      return std::nullopt;
    case HostAction::Target::day:
      return action.day;
    case HostAction::Target::today:
      break;
  }
  return day_key_of(local_time_of(now_ms));
}

// The import's report is dropped on success; a problem becomes bad-args with the path in its text.
Result<void> import_from(SqlBridge& sql, const HostAction& action, std::int64_t now_ms) {
  auto report = import_plan_file(sql, path_from_utf8(action.path), now_ms);
  if (!report) return fail(code::bad_args, "cannot import " + action.path + ": " + import_problem_text(report.error()));
  return {};
}

}  // namespace

std::string encode_host_action(const HostAction& action) {
  json message = json::object();
  for (const auto& [kind, name] : NAMES) {
    if (kind == action.kind) message["action"] = name;
  }
  if (action.kind == HostAction::Kind::add) {
    message["title"] = action.title;
    if (action.target == HostAction::Target::today) message["date"] = "today";
    else if (action.target == HostAction::Target::undecided) message["date"] = nullptr;
    else message["date"] = action.day;
  }
  if (action.kind == HostAction::Kind::export_plan || action.kind == HostAction::Kind::import_plan) {
    message["path"] = action.path;
  }
  // Invalid UTF-8 in a title or path is replaced; the default handler would throw. The indent of
  // -1 keeps the message on one line.
  return message.dump(-1, ' ', false, json::error_handler_t::replace);
}

Result<HostAction> decode_host_action(std::string_view message) {
  // With exceptions off, malformed text gives a discarded value, which is no object and is refused
  // just below.
  const json parsed = json::parse(message, nullptr, false);
  if (!parsed.is_object() || !parsed.contains("action") || !parsed["action"].is_string()) {
    return fail(code::bad_args, "host action: not an action message");
  }
  HostAction action;
  const std::string name = parsed["action"].get<std::string>();
  bool known = false;
  for (const auto& [kind, known_name] : NAMES) {
    if (known_name == name) {
      action.kind = kind;
      known = true;
    }
  }
  if (!known) return fail(code::bad_args, "host action: unknown action " + name);

  if (action.kind == HostAction::Kind::add) {
    // parsed is const, and operator[] on a const object requires the key to exist, so contains has
    // to come first here and for the other keys.
    if (!parsed.contains("title") || !parsed["title"].is_string()) return fail(code::bad_args, "host action: add wants a title");
    action.title = parsed["title"].get<std::string>();
    // A missing date means today, null means undecided, and an integer such as 20000 is taken as
    // the day itself. A fraction such as 1.5 or any other text is refused. The reference keeps the
    // temporary alive to the end of the block.
    const json& date = parsed.contains("date") ? parsed["date"] : json("today");
    if (date.is_null()) {
      action.target = HostAction::Target::undecided;
    } else if (date == "today") {
      action.target = HostAction::Target::today;
    } else if (date.is_number_integer()) {
      action.target = HostAction::Target::day;
      action.day = date.get<std::int64_t>();
    } else {
      return fail(code::bad_args, "host action: add wants a date of today, null or a day");
    }
  }
  if (action.kind == HostAction::Kind::export_plan || action.kind == HostAction::Kind::import_plan) {
    if (!parsed.contains("path") || !parsed["path"].is_string() || parsed["path"].get<std::string>().empty()) {
      return fail(code::bad_args, "host action: " + name + " wants a path");
    }
    action.path = parsed["path"].get<std::string>();
  }
  return action;
}

std::string encode_host_answer(const Result<void>& outcome) {
  json answer = {{"ok", outcome.has_value()}};
  // Only the message travels, not the error code, so a bad-args failure arrives at the other side
  // with the code failed.
  if (!outcome) answer["message"] = outcome.error().message;
  return answer.dump(-1, ' ', false, json::error_handler_t::replace);
}

Result<void> decode_host_answer(std::string_view answer) {
  auto value = decode_host_value(answer);
  if (!value) return std::unexpected(value.error());
  return {};
}

std::string encode_host_value(const json& value) {
  return json{{"ok", true}, {"value", value}}.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Reads plain answers and answers with a value alike: {"ok":true} gives null,
// {"ok":false,"message":"x"} fails with x, and a message that is missing or not a string gives the
// general text. An empty or malformed answer counts as none.
Result<json> decode_host_value(std::string_view answer) {
  const json parsed = json::parse(answer, nullptr, false);
  if (!parsed.is_object() || !parsed.contains("ok") || !parsed["ok"].is_boolean()) {
    return fail("the running instance gave no answer");
  }
  if (parsed["ok"].get<bool>()) return parsed.value("value", json());
  const json message = parsed.value("message", json());
  return fail(message.is_string() ? message.get<std::string>() : "the running instance could not do it");
}

// The reply is moved into whichever path answers, so each action is answered through one path
// only.
void answer_host_action(Application& app, const HostAction& action, Reply reply) {
  if (action.kind == HostAction::Kind::sync) return app.sync_requests.ask(app.platform.events, std::move(reply));
  if (!uses_database(action)) return reply(encode_host_answer(perform_host_action(app, action)));
  // After the page's statements that came before it, and without holding up the window.
  app.database.run([&app, action] { return encode_host_answer(perform_on_database(app, action)); },
                   [&app, kind = action.kind, reply = std::move(reply)](std::string answer) {
                     // The text is decoded again because the worker passes back only a string. The
                     // page hears of the change before the reply goes out. If the job threw, the
                     // answer is empty: nothing is announced, and the receiver decodes it as no
                     // answer.
                     if (decode_host_answer(answer)) announce_database_action(app, kind);
                     reply(std::move(answer));
                   });
}

Result<void> perform_host_action(Application& app, const HostAction& action) {
  Window* window = app.platform.main_window;
  switch (action.kind) {
    case HostAction::Kind::show:
      on_second_instance(app);
      return {};
    case HostAction::Kind::hide:
      // Without a window, hide and toggle still count as done.
      if (window != nullptr) (void)window->hide();
      return {};
    case HostAction::Kind::toggle:
      if (window != nullptr) toggle_main_window(*window);
      return {};
    case HostAction::Kind::quit:
      if (app.platform.control == nullptr || !app.platform.control->request_exit(0)) {
        return fail("the program could not be ended");
      }
      return {};
    case HostAction::Kind::add:
    case HostAction::Kind::export_plan:
    case HostAction::Kind::import_plan: {
      // Runs on the caller's thread; answer_host_action sends these three kinds through the worker
      // instead.
      auto done = perform_on_database(app, action);
      if (done) announce_database_action(app, action.kind);
      return done;
    }
    case HostAction::Kind::sync:
      // The engine is the page's: answer_host_action waits for its outcome.
      return fail("a sync is answered once the page has synced");
  }
  return {};
}

// These must be the kinds that perform_offline handles. One left out here would run on the
// caller's thread and not in the worker's queue.
bool uses_database(const HostAction& action) {
  return action.kind == HostAction::Kind::add || action.kind == HostAction::Kind::export_plan ||
         action.kind == HostAction::Kind::import_plan;
}

Result<void> perform_on_database(Application& app, const HostAction& action) {
  // Without a clock the time is 0, and today is worked out from that.
  const std::int64_t now = app.platform.clock != nullptr ? app.platform.clock->now_ms() : 0;
  return perform_offline(app.sql, action, now);
}

// An export only reads the tasks, so it announces nothing. A failed emit is ignored, as the
// database change is already made.
void announce_database_action(Application& app, HostAction::Kind kind) {
  const bool tasks_changed = kind == HostAction::Kind::add || kind == HostAction::Kind::import_plan;
  if (tasks_changed && app.platform.events != nullptr) (void)app.platform.events->emit(TASKS_CHANGED_EVENT, nullptr);
}

// The time is a parameter, so no clock or platform is needed here.
Result<void> perform_offline(SqlBridge& sql, const HostAction& action, std::int64_t now_ms) {
  switch (action.kind) {
    case HostAction::Kind::add: {
      auto added = add_plan_task(sql, action.title, day_of(action, now_ms), now_ms);
      if (!added) return std::unexpected(added.error());
      return {};
    }
    case HostAction::Kind::export_plan:
      return export_plan_to(sql, action.path, now_ms);
    case HostAction::Kind::import_plan:
      return import_from(sql, action, now_ms);
    default:
      // Kinds that need a running instance fail with their name, as in "no running instance to
      // hide".
      return fail("no running instance to " + std::string(NAMES[static_cast<std::size_t>(action.kind)].second));
  }
}

}  // namespace zefko::core
