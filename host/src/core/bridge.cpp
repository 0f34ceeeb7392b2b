/*
 * Turns one JSON call from the page into one JSON answer. Bridge::dispatch checks the text, the
 * caller and the allow list, finds the op in a static table and runs its handler, either directly
 * or as a job of the database worker. Handlers read their arguments through Call, which turns a
 * missing or mistyped argument into a bad_args error. Results and errors become text in answer_ok
 * and answer_error, while the SQL reads assemble the same form by hand around rows that are
 * already JSON. Dialog handlers reply after dispatch has returned, so they may keep nothing that
 * points into the call.
 */
#include "bridge.hpp"

// Sections: answers and argument readers · the operation table · dispatch.

#include <chrono>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "commands.hpp"
#include "paths.hpp"
#include "plan_import.hpp"
#include "recovery.hpp"
#include "theme_file.hpp"

namespace zefko::core {

// The replace handler writes U+FFFD for bytes that are not valid UTF-8. The library's default
// would throw on them, and a single odd byte in a value would cost the whole answer.
std::string answer_ok(const json& value) {
  return json{{"ok", true}, {"value", value}}.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Messages can quote text from outside, such as a path, so invalid UTF-8 is replaced here too. It
// matters more here: dispatch calls this from its catch blocks, where an exception from the dump
// would escape to the caller.
std::string answer_error(const Error& error) {
  return json{{"ok", false}, {"error", {{"code", error.code}, {"message", error.message}}}}.dump(
      -1, ' ', false, json::error_handler_t::replace);
}

// Counts open brackets in the raw text, in one pass and without recursion, so dispatch can refuse
// a call before any tree is built from it. With a limit of 2, "[[1]]" reaches depth 2 and passes,
// while "[[[1]]]" returns true at its third bracket. It does not check that brackets match; that
// is left to the parser.
bool nests_deeper_than(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    // Brackets inside a string are plain text: {"query":"[[["} is one level deep, not four.
    if (in_string) {
      // The character after a backslash is skipped whatever it is. So \" does not end the string,
      // and in \\" the second backslash is used up and the quote does end it.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > limit) return true;
        break;
      case ']':
      case '}':
        // depth is unsigned, so a stray closing bracket at 0 must not wrap it round to the largest
        // value.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return false;
}

namespace {

// ---- answers and argument readers -----------------------------------------------------------

struct Call {
  std::string op;
  // Borrowed, not copied: whoever builds the Call keeps the object alive while the handler runs.
  // In dispatch it is part of the parsed message, in a worker job it is the held copy.
  const json& args;

  // Returns the bare unexpected, which converts to a Result of whatever type the calling reader or
  // handler has. The text reads like "sql.load: argument 'db' must be a string".
  std::unexpected<Error> bad(std::string_view key, std::string_view what) const {
    return fail(code::bad_args, op + ": argument '" + std::string(key) + "' " + std::string(what));
  }

  // The pointer leads into args and is good only as long as they are. An explicit null counts as
  // present, so the typed readers below report it as the wrong type, not as missing.
  Result<const json*> get(std::string_view key) const {
    const auto it = args.find(key);
    if (it == args.end()) return fail(code::bad_args, op + ": missing argument '" + std::string(key) + "'");
    return &*it;
  }

  Result<std::string> string(std::string_view key) const {
    auto v = get(key);
    if (!v) return std::unexpected(v.error());
    if (!(*v)->is_string()) return bad(key, "must be a string");
    return (*v)->get<std::string>();
  }

  // Integers and fractions both pass and come back as double; the range is not looked at here.
  Result<double> number(std::string_view key) const {
    auto v = get(key);
    if (!v) return std::unexpected(v.error());
    if (!(*v)->is_number()) return bad(key, "must be a number");
    return (*v)->get<double>();
  }

  // Two numbers and a unit: a size or a position.
  struct Figures {
    double a = 0;
    double b = 0;
    Unit unit = Unit::logical;
  };
  // Stops at the first argument that fails, in the order a, b, unit. The unit has no default for
  // the page: {"width":400,"height":720} alone is refused with "missing argument 'unit'".
  Result<Figures> figures(std::string_view a_key, std::string_view b_key) const {
    auto a = number(a_key);
    if (!a) return std::unexpected(a.error());
    auto b = number(b_key);
    if (!b) return std::unexpected(b.error());
    auto u = unit();
    if (!u) return std::unexpected(u.error());
    return Figures{*a, *b, *u};
  }

  // What a statement call names: the connection string, the query and its values.
  struct Statement {
    std::string db;
    std::string query;
    json values;
  };
  // Only "values" may be left out, which means no values to bind. The default stands in for a
  // missing key alone, so an explicit null reaches the array check and is refused, unlike in
  // sql.batch, where null also means none.
  Result<Statement> statement() const {
    auto db = string("db");
    if (!db) return std::unexpected(db.error());
    auto query = string("query");
    if (!query) return std::unexpected(query.error());
    json values = args.value("values", json::array());
    if (!values.is_array()) return bad("values", "must be an array");
    return Statement{std::move(*db), std::move(*query), std::move(values)};
  }

  // The dialog filters: [{name, extensions: [...]}], none when left out.
  Result<std::vector<DialogFilter>> filters() const {
    const json given = args.value("filters", json::array());
    if (!given.is_array()) return bad("filters", "must be an array");
    std::vector<DialogFilter> out;
    for (const auto& f : given) {
      // is_object must come first, because value() throws on anything that is not an object. The
      // null default makes a missing key fail the same type test as a key of the wrong type.
      if (!f.is_object() || !f.value("name", json()).is_string() || !f.value("extensions", json()).is_array()) {
        return bad("filters", "must hold {name, extensions} objects");
      }
      // Subscripting a const object requires the key to exist, which the test above has made sure
      // of.
      DialogFilter filter{f["name"].get<std::string>(), {}};
      for (const auto& e : f["extensions"]) {
        if (!e.is_string()) return bad("filters", "extensions must be strings");
        filter.extensions.push_back(e.get<std::string>());
      }
      out.push_back(std::move(filter));
    }
    return out;
  }

  // Matches the exact lower-case words, so "Logical" is an error. There is no silent fallback,
  // since the same figures mean different sizes in the two units on a scaled screen.
  Result<Unit> unit() const {
    auto u = string("unit");
    if (!u) return std::unexpected(u.error());
    if (*u == "logical") return Unit::logical;
    if (*u == "physical") return Unit::physical;
    return bad("unit", "must be \"logical\" or \"physical\"");
  }
};

json area_json(const Area& a) {
  return {{"position", {{"x", a.position.x}, {"y", a.position.y}}},
          {"size", {{"width", a.size.width}, {"height", a.size.height}}}};
}

// Having no monitor is a valid answer and becomes null, not an error. window.availableMonitors
// passes plain MonitorInfo values, which convert to a filled optional.
json monitor_json(const std::optional<MonitorInfo>& m) {
  if (!m) return nullptr;
  return {{"name", m->name},
          {"position", {{"x", m->position.x}, {"y", m->position.y}}},
          {"size", {{"width", m->size.width}, {"height", m->size.height}}},
          {"scaleFactor", m->scale_factor},
          // The page docks its window inside it, clear of taskbars and panels.
          {"workArea", area_json(m->usable())}};
}

// Carries an error through unchanged and wraps a value. Success without a value has nothing to put
// into a json, hence the compile-time branch: it becomes null, and the page sees
// {"ok":true,"value":null}.
template <class T>
Result<json> to_json(Result<T> r) {
  if (!r) return std::unexpected(r.error());
  if constexpr (std::is_void_v<T>) {
    return json(nullptr);
  } else {
    return json(*r);
  }
}

// ---- the operation table --------------------------------------------------------------------

// Each operation: its facility and name in PageAllowList, and how it runs. A handler either
// answers now (returns a value) or takes the reply and answers later (dialogs).
using Now = Result<json> (*)(Application&, const Call&);
using Later = void (*)(Application&, const Call&, Reply);

// Rows of the table are filled in this field order, so a row that needs a later field writes
// nullptr for the one it skips. Each row sets `now`, `later` or neither; neither marks an op that
// is known but has nothing to run.
struct Operation {
  std::string_view facility;  // empty: open to the page without an entry (host commands)
  std::string_view name;
  Now now = nullptr;
  Later later = nullptr;
  // Works on the database files: runs on the database worker, in the order the calls came, and
  // answers from there; `later` must then answer before it returns.
  bool disk = false;
};

// Read from the platform on each call and not kept, because the pointer is null while the window
// does not exist.
Result<Window*> main_window(Application& app) {
  if (app.platform.main_window == nullptr) return fail("the main window does not exist");
  return app.platform.main_window;
}

// The body of a window operation, run only while the main window exists.
#define WITH_WINDOW(...)                                   \
  [](Application& app, const Call& call) -> Result<json> { \
    (void)call;                                            \
    auto w = main_window(app);                             \
    if (!w) return std::unexpected(w.error());             \
    Window& window = **w;                                  \
    __VA_ARGS__                                            \
  }

// Built on the first call and constant from then on, so references to its rows stay valid for
// worker jobs that run after dispatch has returned. The key finds the row; the facility and name
// inside it are what the allow list is asked about.
const std::map<std::string, Operation, std::less<>>& operations() {
  static const std::map<std::string, Operation, std::less<>> table = {
      {"invoke",
       {"", "invoke",
        [](Application& app, const Call& call) -> Result<json> {
          auto cmd = call.string("cmd");
          if (!cmd) return std::unexpected(cmd.error());
          static const json empty = json::object();
          // The command's own arguments sit one level further in:
          // {"op":"invoke","args":{"cmd":"...","args":{...}}}. Left out or null, they count as an
          // empty object.
          const auto it = call.args.find("args");
          // Both arms are existing objects, so the reference binds without copying the arguments.
          // That is why `empty` is a static and not a temporary.
          const json& args = it == call.args.end() || it->is_null() ? empty : *it;
          if (!args.is_object()) return call.bad("args", "must be an object");
          return run_command(app, *cmd, args);
        }}},
      {"sql.load",
       {"sql", "load",
        [](Application& app, const Call& call) -> Result<json> {
          auto db = call.string("db");
          if (!db) return std::unexpected(db.error());
          return to_json(app.sql.load(*db));
        }, nullptr, true}},
      {"sql.execute",
       {"sql", "execute",
        [](Application& app, const Call& call) -> Result<json> {
          auto statement = call.statement();
          if (!statement) return std::unexpected(statement.error());
          auto r = app.sql.execute(statement->db, statement->query, statement->values);
          if (!r) return std::unexpected(r.error());
          return json{{"rowsAffected", r->rows_affected}, {"lastInsertId", r->last_insert_id}};
        }, nullptr, true}},
      {"sql.select",
       {"sql", "select", nullptr,
        // Answers at once, with the rows already written as JSON text.
        [](Application& app, const Call& call, Reply reply) {
          auto statement = call.statement();
          if (!statement) return reply(answer_error(statement.error()));
          auto rows = app.sql.select(statement->db, statement->query, statement->values);
          if (!rows) return reply(answer_error(rows.error()));
          // Wrapped in place: the rows can run to megabytes.
          rows->insert(0, R"({"ok":true,"value":)");
          // Rows of [{"id":1}] end up as {"ok":true,"value":[{"id":1}]}, the form answer_ok
          // writes, without parsing and dumping them again.
          rows->push_back('}');
          reply(std::move(*rows));
        }, true}},
      {"sql.batch",
       {"sql", "batch", nullptr,
        // Several reads in one round trip: each statement answers its rows or its own error, in
        // the form a single sql.select would have answered.
        [](Application& app, const Call& call, Reply reply) {
          auto db = call.string("db");
          if (!db) return reply(answer_error(db.error()));
          auto listed = call.get("statements");
          if (!listed) return reply(answer_error(listed.error()));
          const json& given = **listed;
          if (!given.is_array()) return reply(answer_error(call.bad("statements", "must be an array").error()));
          static const json no_values = json::array();
          std::vector<SelectStatement> statements;
          statements.reserve(given.size());
          for (const json& s : given) {
            // One malformed entry refuses the whole batch. The loop ends before select_batch is
            // called, so no statement has run by then; only errors from running a statement are
            // reported one by one.
            const auto bad_entry = [&] {
              reply(answer_error(call.bad("statements", "must hold {query, values} objects").error()));
            };
            if (!s.is_object()) return bad_entry();
            const auto query = s.find("query");
            if (query == s.end() || !query->is_string()) return bad_entry();
            const auto values = s.find("values");
            // Names either the page's own array or the shared empty one, neither of them a
            // temporary, so it stays valid until the batch has run.
            const json& bound = values == s.end() || values->is_null() ? no_values : *values;
            if (!bound.is_array()) return reply(answer_error(call.bad("statements", "values must be arrays").error()));
            statements.push_back({query->get_ref<const std::string&>(), bound});
          }
          auto answers = app.sql.select_batch(*db, statements);
          // This is a failure of the batch as a whole; a failure of one statement is found inside
          // the list below.
          if (!answers) return reply(answer_error(answers.error()));
          // With two statements of which the second fails, the text is
          // {"ok":true,"value":[{"ok":true,"value":[...]},{"ok":false,"error":{...}}]}. The outer
          // ok therefore says only that the batch ran, and the page has to look at each entry.
          // Entries keep the order of the answers.
          std::string text = R"({"ok":true,"value":[)";
          for (std::size_t i = 0; i < answers->size(); ++i) {
            if (i > 0) text += ',';
            auto& one = (*answers)[i];
            if (one) {
              text += R"({"ok":true,"value":)";
              text += *one;
              text += '}';
            } else {
              text += answer_error(one.error());
            }
          }
          text += "]}";
          reply(std::move(text));
        }, true}},
      {"sql.close",
       {"sql", "close",
        [](Application& app, const Call& call) -> Result<json> {
          auto db = call.string("db");
          if (!db) return std::unexpected(db.error());
          return to_json(app.sql.close(*db));
        }, nullptr, true}},
      // A database that cannot be opened: what is wrong and which snapshot would mend it, and
      // the restore of that snapshot (the page names it by the name the report gave).
      {"recovery.inspect",
       {"recovery", "inspect",
        [](Application& app, const Call&) -> Result<json> {
          // Without a configuration folder there is nothing to inspect, which is answered with
          // null. The restore below treats the same case as an error, because it was asked to
          // change something.
          if (!app.config_dir) return json(nullptr);
          // Falls back to the usual file name in the configuration folder while no theme file has
          // been registered.
          const auto theme_path = app.theme_file ? app.theme_file->path : *app.config_dir / THEME_FILE_NAME;
          return recovery_json(inspect_recovery(*app.config_dir), read_theme(theme_path));
        }, nullptr, true}},
      {"recovery.restore",
       {"recovery", "restore",
        [](Application& app, const Call& call) -> Result<json> {
          auto name = call.string("snapshot");
          if (!name) return std::unexpected(name.error());
          if (!app.config_dir) return fail(call.op + ": the configuration folder could not be resolved");
          // The platform's clock counts milliseconds since the epoch, as system_clock does, so its
          // figure converts directly. The system's clock serves only where the platform gives
          // none.
          const auto now = app.platform.clock != nullptr
                               ? std::chrono::system_clock::time_point(std::chrono::milliseconds(app.platform.clock->now_ms()))
                               : std::chrono::system_clock::now();
          auto restored = restore_damaged_database(*app.config_dir, *name, now);
          // Keeps the error's own code, so the page can still tell the causes apart, and only puts
          // the op in front of the message.
          if (!restored) return fail(restored.error().code.c_str(), call.op + ": " + restored.error().message);
          return restored_json(*restored);
        }, nullptr, true}},
      {"window.hide", {"window", "hide", WITH_WINDOW(return to_json(window.hide());)}},
      {"window.show", {"window", "show", WITH_WINDOW(return to_json(window.show());)}},
      {"window.startDragging",
       {"window", "startDragging", WITH_WINDOW(return to_json(window.start_dragging());)}},
      {"window.setSize", {"window", "setSize", WITH_WINDOW({
                            auto f = call.figures("width", "height");
                            if (!f) return std::unexpected(f.error());
                            return to_json(window.set_size(f->a, f->b, f->unit));
                          })}},
      {"window.setPosition", {"window", "setPosition", WITH_WINDOW({
                                auto f = call.figures("x", "y");
                                if (!f) return std::unexpected(f.error());
                                return to_json(window.set_position(f->a, f->b, f->unit));
                              })}},
      {"window.outerPosition", {"window", "outerPosition", WITH_WINDOW({
                                  auto p = window.outer_position();
                                  if (!p) return std::unexpected(p.error());
                                  return json{{"x", p->x}, {"y", p->y}};
                                })}},
      {"window.outerSize", {"window", "outerSize", WITH_WINDOW({
                              auto s = window.outer_size();
                              if (!s) return std::unexpected(s.error());
                              return json{{"width", s->width}, {"height", s->height}};
                            })}},
      {"window.scaleFactor", {"window", "scaleFactor", WITH_WINDOW(return to_json(window.scale_factor());)}},
      {"window.isVisible", {"window", "isVisible", WITH_WINDOW(return to_json(window.is_visible());)}},
      {"window.currentMonitor", {"window", "currentMonitor", WITH_WINDOW({
                                   auto m = window.current_monitor();
                                   if (!m) return std::unexpected(m.error());
                                   return monitor_json(*m);
                                 })}},
      {"window.primaryMonitor", {"window", "primaryMonitor", WITH_WINDOW({
                                   auto m = window.primary_monitor();
                                   if (!m) return std::unexpected(m.error());
                                   return monitor_json(*m);
                                 })}},
      {"window.availableMonitors", {"window", "availableMonitors", WITH_WINDOW({
                                      auto list = window.available_monitors();
                                      if (!list) return std::unexpected(list.error());
                                      json out = json::array();
                                      for (const auto& m : *list) out.push_back(monitor_json(m));
                                      return out;
                                    })}},
      // Window changes the page may not make: known, so that they are refused, never run.
      {"window.setFocus", {"window", "setFocus"}},
      {"window.setAlwaysOnTop", {"window", "setAlwaysOnTop"}},
      {"window.minimize", {"window", "minimize"}},
      {"window.maximize", {"window", "maximize"}},
      {"window.unmaximize", {"window", "unmaximize"}},
      {"window.close", {"window", "close"}},
      {"window.startResizeDragging", {"window", "startResizeDragging"}},
      {"dialog.save",
       {"dialog", "save", nullptr,
        [](Application& app, const Call& call, Reply reply) {
          auto default_path = call.string("defaultPath");
          if (!default_path) return reply(answer_error(default_path.error()));
          auto filters = call.filters();
          if (!filters) return reply(answer_error(filters.error()));
          SaveDialogRequest request{*default_path, std::move(*filters)};
          if (app.platform.dialogs == nullptr) return reply(answer_error({code::failed, "dialog.save: no dialogs"}));
          // The callback may run long after dispatch has returned, when the parsed message behind
          // `call` is gone. It therefore captures only the application, which must outlive the
          // dialog, and its own copy of reply.
          app.platform.dialogs->save(request, [&app, reply](Result<std::optional<std::string>> chosen) {
            if (!chosen) return reply(answer_error(chosen.error()));
            // No chosen path is an ordinary outcome: the page gets null, and the file scope stays
            // as it was.
            if (!*chosen) return reply(answer_ok(nullptr));
            // The picked file joins the scope, so the writer accepts it wherever it lies.
            app.file_scope.allow_file(path_from_utf8(**chosen));
            // Comes after the scope has been widened, because the page may ask to write the file
            // as soon as it knows the path.
            reply(answer_ok(**chosen));
          });
        }}},
      {"dialog.open",
       {"dialog", "open", nullptr,
        [](Application& app, const Call& call, Reply reply) {
          auto filters = call.filters();
          if (!filters) return reply(answer_error(filters.error()));
          if (app.platform.dialogs == nullptr) return reply(answer_error({code::failed, "dialog.open: no dialogs"}));
          // As in dialog.save, nothing of `call` is captured: the filters have been moved into the
          // request, and the answer may come after dispatch has returned.
          app.platform.dialogs->open({std::move(*filters)}, [&app, reply](Result<std::optional<std::string>> chosen) {
            if (!chosen) return reply(answer_error(chosen.error()));
            if (!*chosen) return reply(answer_ok(nullptr));
            // The picked file may now be imported, once.
            app.file_scope.allow_import(path_from_utf8(**chosen));
            // The page sends this same text back to plan.import, which converts it to a path in
            // the same way before it asks the scope.
            reply(answer_ok(**chosen));
          });
        }}},
      {"plan.import",
       {"plan", "import",
        [](Application& app, const Call& call) -> Result<json> {
          auto path = call.string("path");
          if (!path) return std::unexpected(path.error());
          const auto file = path_from_utf8(*path);
          // Only the file the person has just chosen in the open dialog: the page names no other.
          if (!file.is_absolute() || !app.file_scope.take_import(file)) {
            return fail(code::forbidden, "plan.import: the file was not chosen in the open dialog: " + *path);
          }
          const std::int64_t now = app.platform.clock != nullptr ? app.platform.clock->now_ms() : 0;
          auto report = import_plan_file(app.sql, file, now);
          // The message is the problem's own text, without the op name that most errors here start
          // with.
          if (!report) return fail(code::bad_args, import_problem_text_zh(report.error()));
          return json{{"added", report->added}, {"present", report->present}};
        }, nullptr, true}},
      {"fs.writeTextFile",
       {"fs", "writeTextFile",
        [](Application& app, const Call& call) -> Result<json> {
          auto path = call.string("path");
          if (!path) return std::unexpected(path.error());
          auto contents = call.string("contents");
          if (!contents) return std::unexpected(contents.error());
          // Nothing about the path is judged here; the scope goes along for the writer to apply.
          // The row does not set `disk`, so this runs on the caller's thread.
          return to_json(write_text_file(app.file_scope, path_from_utf8(*path), *contents));
        }}},
      {"fs.writeFile", {"fs", "writeFile"}},
      {"fs.remove", {"fs", "remove"}},
      {"fs.rename", {"fs", "rename"}},
      {"fs.copyFile", {"fs", "copyFile"}},
      {"fs.truncate", {"fs", "truncate"}},
  };
  return table;
}

#undef WITH_WINDOW

// The answer of an operation that answers before it returns; never throws.
std::string answer_now(Application& app, const Operation& operation, const Call& call) {
  try {
    if (operation.now != nullptr) {
      auto result = operation.now(app, call);
      return result ? answer_ok(*result) : answer_error(result.error());
    }
    // Stands as the answer if the handler returns without replying, so the page is not left
    // waiting.
    std::string answer = answer_error({code::failed, call.op + ": no answer"});
    // The lambda writes to a local, so the handler must reply before it returns and must not keep
    // the reply. That is why only rows that answer at once may combine `later` with `disk`.
    operation.later(app, call, [&answer](std::string given) { answer = std::move(given); });
    return answer;
  } catch (const std::exception& e) {
    // Caught here and not only in dispatch, because on the worker's thread the try block in
    // dispatch is no longer around the handler.
    return answer_error({code::failed, std::string("internal error: ") + e.what()});
  } catch (...) {
    return answer_error({code::failed, "internal error"});
  }
}

}  // namespace

// ---- dispatch -------------------------------------------------------------------------------

void Bridge::dispatch(const Caller& caller, std::string_view request, Reply reply) {
  // Exactly one answer, whatever happens below, even if a platform dialog answers twice.
  auto answered = std::make_shared<bool>(false);
  // Handlers copy this reply into their callbacks. The flag is shared through a pointer, so an
  // answer given through one copy silences the others; a flag held by value would be copied along
  // and block nothing.
  Reply once = [answered, reply = std::move(reply)](std::string answer) {
    if (*answered) return;
    *answered = true;
    // The flag is already set at this point, so if the reply itself throws, the catch blocks below
    // do not send a second answer.
    reply(std::move(answer));
  };
  try {
    if (nests_deeper_than(request, MAX_CALL_DEPTH)) {
      return once(answer_error({code::bad_args, "the call nests deeper than " + std::to_string(MAX_CALL_DEPTH) +
                                                    " levels"}));
    }
    // With exceptions switched off, malformed text gives a discarded value, which the next line
    // reports as bad_args and not as an internal error.
    const json message = json::parse(request, nullptr, false);
    if (message.is_discarded() || !message.is_object()) {
      return once(answer_error({code::bad_args, "the call is not a JSON object"}));
    }
    const auto op_it = message.find("op");
    if (op_it == message.end() || !op_it->is_string()) {
      return once(answer_error({code::bad_args, "the call names no op"}));
    }
    const std::string op = op_it->get<std::string>();
    static const json no_args = json::object();
    const auto args_it = message.find("args");
    // Points into `message` or at the static empty object, so it costs no copy but is good only
    // until dispatch returns.
    const json& args = args_it == message.end() || args_it->is_null() ? no_args : *args_it;
    if (!args.is_object()) return once(answer_error({code::bad_args, op + ": args must be an object"}));

    const PageAllowList& allow = app_.config.allow_list;
    // Stands before the sync ops and the table, so it covers both, and a foreign page gets the
    // same refusal whether or not the op exists. Being the built-in page is required only when the
    // allow list asks for local assets.
    if (caller.window_label != allow.window_label || (allow.local_assets_only && !caller.builtin_page)) {
      return once(answer_error({code::forbidden, op + ": calls are served only for the main window's own page"}));
    }
    // These ops have their own dispatcher and leave before the table is searched. They get
    // arguments already known to be an object, and the guarded reply.
    if (is_sync_op(op)) return dispatch_sync_op(app_, op, args, once);
    const auto& table = operations();
    const auto it = table.find(op);
    if (it == table.end()) return once(answer_error({code::unknown_op, "unknown op: " + op}));
    const Operation& operation = it->second;
    if (!operation.facility.empty() && !allow.allows(operation.facility, operation.name)) {
      return once(answer_error({code::forbidden, op + ": not allowed for the page"}));
    }
    // A row without a handler gets this far only if the allow list names it. window.minimize, for
    // instance, is answered with forbidden while it is not listed and with unknown_op once it is.
    if (operation.later == nullptr && operation.now == nullptr) {
      return once(answer_error({code::unknown_op, "op not available: " + op}));
    }
    if (operation.disk) {
      // The arguments travel with the job; the answer comes back to the caller's thread.
      auto held = std::make_shared<const json>(args);
      // Lets the job capture the application by reference instead of `this`, so it does not depend
      // on the Bridge still being there when it runs.
      Application& app = app_;
      // The job may run after this function has returned, so it captures nothing from the stack by
      // reference: `operation` is a row of the static table, `op` is a copy, and `held` owns the
      // arguments. The Call is built inside the job, around that held copy.
      return app.database.run([&app, &operation, op, held] { return answer_now(app, operation, Call{op, *held}); },
                              once);
    }
    const Call call{op, args};
    // Returns at once, possibly with no answer yet; the handler's callback holds a copy of `once`
    // and replies when the dialog is done.
    if (operation.later != nullptr) return operation.later(app_, call, once);
    once(answer_now(app_, operation, call));
  } catch (const std::exception& e) {
    // Harmless if an answer has already gone out: when a handler replies and then throws, `once`
    // drops this one.
    once(answer_error({code::failed, std::string("internal error: ") + e.what()}));
  } catch (...) {
    once(answer_error({code::failed, "internal error"}));
  }
}

}  // namespace zefko::core
