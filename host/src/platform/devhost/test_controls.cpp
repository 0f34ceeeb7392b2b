// The devhost's /test controls (with --test-controls only): what the window and the tray look
// like, and the user's and the system's actions that a browser cannot make (tray clicks, moves
// of the window, monitors, the save and open dialogs' answers, a second launch with or without
// an action, a failing disk).

#include <cmath>
#include <functional>

#include "core/commands.hpp"
#include "core/data_safety.hpp"
#include "core/host.hpp"
#include "core/host_action.hpp"
#include "platform/devhost/server.hpp"

namespace zefko::platform::devhost {

namespace {

using core::json;
using core::Result;

// The views returned point at string literals, so they stay valid after the call. The switch names
// its enumerators without a default; the return after it gives a value outside them the name
// "item".
std::string_view kind_name(core::TrayMenuEntry::Kind kind) {
  switch (kind) {
    case core::TrayMenuEntry::Kind::item:
      return "item";
    case core::TrayMenuEntry::Kind::check:
      return "check";
    case core::TrayMenuEntry::Kind::submenu:
      return "submenu";
    case core::TrayMenuEntry::Kind::separator:
      return "separator";
  }
  return "item";
}

// Calls itself for each entry's `items`, so a submenu comes out as nested arrays as deep as the
// menu goes. An entry without children gets an empty "items" array, which lets a reader walk the
// tree without checking whether the key is there.
json menu_json(const core::TrayMenu& menu) {
  // Made an array explicitly: a default json value is null, and an empty menu would then be
  // written as null instead of [].
  json entries = json::array();
  for (const core::TrayMenuEntry& e : menu) {
    entries.push_back({{"kind", kind_name(e.kind)},
                       {"id", e.id},
                       {"label", e.label},
                       {"checked", e.checked},
                       {"items", menu_json(e.items)}});
  }
  return entries;
}

// Returns the bare error and not a Result, so the same call converts to Result<int>,
// Result<MonitorInfo> or Result<json> wherever it is returned. The code bad_args is what later
// turns the answer into status 400.
std::unexpected<core::Error> bad(std::string message) {
  return core::fail(core::code::bad_args, std::move(message));
}

// A whole number of pixels; fractions are rounded as the window system would.
Result<int> pixels(const json& object, const char* key, std::string_view where) {
  // A missing key, a string, a boolean and null all end in the same error. `where` names the
  // control in its text. Halves round away from zero: 10.5 gives 11 and -10.5 gives -11.
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number() || !std::isfinite(it->get<double>())) {
    return bad(std::string(where) + ": '" + key + "' must be a number");
  }
  return static_cast<int>(std::lround(it->get<double>()));
}

// Builds one monitor from its JSON and stops at the first problem, so a caller gets either a fully
// checked monitor or an error. 'name' may be left out and is then empty; position, size and
// scaleFactor are required.
Result<core::MonitorInfo> monitor_from(const json& m) {
  static constexpr std::string_view where = "monitors";
  if (!m.is_object()) return bad("monitors: each monitor must be an object");
  core::MonitorInfo info;
  const json name = m.value("name", json(""));
  if (!name.is_string()) return bad("monitors: 'name' must be a string");
  info.name = name.get<std::string>();
  // A null default turns a missing key into a value that fails the is_object check below, so
  // absent and wrongly typed are refused alike.
  const json position = m.value("position", json());
  const json size = m.value("size", json());
  if (!position.is_object()) return bad("monitors: 'position' must be an object");
  if (!size.is_object()) return bad("monitors: 'size' must be an object");
  auto x = pixels(position, "x", where);
  auto y = pixels(position, "y", where);
  auto width = pixels(size, "width", where);
  auto height = pixels(size, "height", where);
  // All four are read first, then the first failure in the order x, y, width, height is the one
  // reported.
  if (!x || !y || !width || !height)
    return std::unexpected((!x ? x : !y ? y : !width ? width : height).error());
  if (*width <= 0 || *height <= 0) return bad("monitors: a monitor needs a positive size");
  const json scale = m.value("scaleFactor", json());
  // Zero passes this check; only negative, non-finite and non-numeric scales are refused.
  if (!scale.is_number() || !std::isfinite(scale.get<double>()) || scale.get<double>() < 0) {
    return bad("monitors: 'scaleFactor' must be a number of at least 0");
  }
  info.position = {*x, *y};
  info.size = {*width, *height};
  info.scale_factor = scale.get<double>();
  // The part clear of a stand-in taskbar or panel; without it, the whole monitor.
  if (const auto area = m.find("workArea"); area != m.end()) {
    // Leaving the key out is the way to have no work area. An explicit null counts as given and is
    // refused here.
    if (!area->is_object()) return bad("monitors: 'workArea' must be an object");
    const json at = area->value("position", json());
    const json extent = area->value("size", json());
    if (!at.is_object() || !extent.is_object()) return bad("monitors: 'workArea' needs 'position' and 'size'");
    auto ax = pixels(at, "x", where);
    auto ay = pixels(at, "y", where);
    auto aw = pixels(extent, "width", where);
    auto ah = pixels(extent, "height", where);
    if (!ax || !ay || !aw || !ah) return std::unexpected((!ax ? ax : !ay ? ay : !aw ? aw : ah).error());
    if (*aw <= 0 || *ah <= 0) return bad("monitors: a work area needs a positive size");
    info.work_area = core::Area{{*ax, *ay}, {*aw, *ah}};
  }
  return info;
}

core::TrayEvent click(core::TrayEvent::Button button, core::TrayEvent::ButtonState state) {
  return {core::TrayEvent::Kind::click, button, state};
}

}  // namespace

// Registers the routes on server_. Each handler goes through admission, parsing, the control
// itself and the writing of its answer in that order. The handlers keep `this`, so the Devhost
// must outlive any request still being served.
void Devhost::install_test_controls() {
  // Every control runs on the core's thread of execution, like a platform event would.
  using Control = std::function<Result<json>(const json& body)>;
  // A control that waits for an answer of the core takes the core's lock itself (holds_core
  // false), so that the database worker can deliver that answer meanwhile.
  const auto add = [this](bool post, const char* path, Control control, bool holds_core = true) {
    auto handler = [this, control = std::move(control), holds_core](const httplib::Request& request,
                                                                    httplib::Response& response) {
      // Comes before the body is looked at, so a request that is not admitted neither gets parsed
      // nor reaches a control.
      if (!admit(request, request.get_header_value("X-Zefko-Token"), response)) return;
      json body = json::object();
      // A GET or an empty POST leaves the body as {}, so a control that needs no input can be
      // called without one, and the others report their own missing key.
      if (request.method == "POST" && !request.body.empty()) {
        // The depth is measured on the raw text, before a value is built from it. Text nested too
        // deeply becomes a discarded value and so takes the same 400 path as a syntax error.
        if (!core::nests_deeper_than(request.body, core::MAX_CALL_DEPTH)) {
          // The last argument turns exceptions off: bad syntax gives a discarded value instead of
          // throwing.
          body = json::parse(request.body, nullptr, false);
        } else {
          body = json(json::value_t::discarded);
        }
        if (body.is_discarded()) {
          response.status = 400;
          response.set_content(core::answer_error({core::code::bad_args, "the body is not JSON"}),
                               "application/json");
          return;
        }
      }
      // The lambda limits the lock to the control's run. It is released on return, before the
      // answer is serialized and written.
      Result<json> result = [&] {
        if (!holds_core) return control(body);
        std::lock_guard lock(core_mutex_);
        return control(body);
      }();
      response.set_header("Cache-Control", "no-store");
      if (!result) {
        // 400 means the request itself was wrong; 409 covers every other error, where the request
        // was understood but could not be carried out.
        response.status = result.error().code == core::code::bad_args ? 400 : 409;
        response.set_content(core::answer_error(result.error()), "application/json");
        return;
      }
      // With the replace handler, invalid UTF-8 in a string is written as the replacement
      // character; the default handler would throw instead.
      response.set_content(result->dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
    };
    if (post) {
      server_.Post(path, std::move(handler));
    } else {
      server_.Get(path, std::move(handler));
    }
  };
  // Captured by copy in the controls that have nothing else to report, because they run long after
  // this function has returned.
  const json done = {{"ok", true}};

  add(false, "/test/state", [this](const json&) -> Result<json> {
    const SimWindowState w = window_.state();
    json window = {{"x", w.position.x},
                   {"y", w.position.y},
                   {"width", w.size.width},
                   {"height", w.size.height},
                   {"scaleFactor", w.scale_factor},
                   {"visible", w.visible},
                   {"focused", w.focused},
                   {"dragging", w.drag_count},
                   {"region", nullptr}};
    // The region stays null until one has been set, which tells "none" apart from a region of
    // zeros.
    if (w.region) {
      window["region"] = {{"right", w.region->right},
                          {"bottom", w.region->bottom},
                          {"ellipseWidth", w.region->ellipse_width},
                          {"ellipseHeight", w.region->ellipse_height}};
    }
    const auto menu = tray_.menu();
    return json{{"window", std::move(window)},
                {"tray", {{"menu", menu ? menu_json(*menu) : json::array()}}},
                {"autostart", core::query_autostart(app())},
                {"communityOpened", urls_.count()},
                {"dialogs", dialogs_.count()},
                {"openDialogs", dialogs_.open_count()}};
  });

  // Turns one named action into the sequence of mouse events behind it, then feeds them to the
  // tray in order. "menu" is the exception: it picks an entry by id and returns without any mouse
  // event.
  add(true, "/test/tray", [this, done](const json& body) -> Result<json> {
    using Button = core::TrayEvent::Button;
    using State = core::TrayEvent::ButtonState;
    const json action = body.value("action", json());
    if (!action.is_string()) return bad("tray: 'action' must be a string");
    const std::string name = action.get<std::string>();
    std::vector<core::TrayEvent> events;
    if (name == "left-click") {
      events = {click(Button::left, State::down), click(Button::left, State::up)};
    } else if (name == "double-click") {
      // The order in which the system reports a double click.
      events = {click(Button::left, State::down),
                click(Button::left, State::up),
                {core::TrayEvent::Kind::double_click, Button::left, State::up},
                click(Button::left, State::up)};
    } else if (name == "right-click") {
      events = {click(Button::right, State::down), click(Button::right, State::up)};
    } else if (name == "menu") {
      const json id = body.value("id", json());
      if (!id.is_string()) return bad("tray: 'id' must be a string");
      // The tray's own error is passed on with its code, so a refused choice need not be a 400
      // like the checks around it.
      if (auto chosen = tray_.choose(id.get<std::string>()); !chosen) return std::unexpected(chosen.error());
      return done;
    } else {
      return bad("tray: unknown action '" + name + "'");
    }
    // Stops at the first event that fails. Those before it have already been delivered and are not
    // undone.
    for (const core::TrayEvent& event : events) {
      if (auto delivered = tray_.mouse(event); !delivered) return std::unexpected(delivered.error());
    }
    return done;
  });

  add(true, "/test/monitors", [this, done](const json& body) -> Result<json> {
    if (!body.is_array()) return bad("monitors: the body must be an array, primary first");
    std::vector<core::MonitorInfo> monitors;
    // Collected in a local list first, so one bad entry leaves the current monitors untouched. An
    // empty array is accepted and leaves the display without monitors.
    for (const json& m : body) {
      auto info = monitor_from(m);
      if (!info) return std::unexpected(info.error());
      monitors.push_back(std::move(*info));
    }
    display_.set_monitors(std::move(monitors));
    return done;
  });

  add(true, "/test/window", [this, done](const json& body) -> Result<json> {
    if (!body.is_object()) return bad("window: the body must be an object");
    const SimWindowState now = window_.state();
    // Decides which reports go out. With the window at 100, 50, the body {"x": 300} gives one move
    // to 300, 50 and no resize.
    const bool moves = body.contains("x") || body.contains("y");
    const bool resizes = body.contains("width") || body.contains("height");
    if (!moves && !resizes) return bad("window: give 'x' and/or 'y', 'width' and/or 'height'");
    core::Point position = now.position;
    core::Size size = now.size;
    // A missing coordinate stays as it is.
    for (auto [key, target] : {std::pair{"x", &position.x}, std::pair{"y", &position.y},
                               std::pair{"width", &size.width}, std::pair{"height", &size.height}}) {
      if (!body.contains(key)) continue;
      auto value = pixels(body, key, "window");
      if (!value) return std::unexpected(value.error());
      *target = *value;
    }
    // The last check before anything changes: a body with a good position and a bad size must not
    // move the window.
    if (resizes && (size.width <= 0 || size.height <= 0)) return bad("window: the size must be positive");
    if (moves) window_.user_move(position);
    if (resizes) window_.user_resize(size);
    return done;
  });

  add(true, "/test/dialog", [this, done](const json& body) -> Result<json> {
    // The key must be known to exist here, because operator[] on a const json with a missing key
    // is undefined behaviour. It also keeps a forgotten 'next' apart from a deliberate null.
    if (!body.is_object() || !body.contains("next")) return bad("dialog: 'next' is missing");
    const json& next = body["next"];
    if (next.is_null()) {
      dialogs_.set_next(std::nullopt);
    } else if (next.is_string() && !next.get<std::string>().empty()) {
      dialogs_.set_next(next.get<std::string>());
    } else {
      return bad("dialog: 'next' must be a path or null");
    }
    return done;
  });

  // Follows the rules of /test/dialog but sets a separate answer, so a test can prepare both kinds
  // of dialog independently.
  add(true, "/test/open-dialog", [this, done](const json& body) -> Result<json> {
    if (!body.is_object() || !body.contains("next")) return bad("open-dialog: 'next' is missing");
    const json& next = body["next"];
    if (next.is_null()) {
      dialogs_.set_next_open(std::nullopt);
    } else if (next.is_string() && !next.get<std::string>().empty()) {
      dialogs_.set_next_open(next.get<std::string>());
    } else {
      return bad("open-dialog: 'next' must be a path or null");
    }
    return done;
  });

  // A stand-in for a disk that refuses writes (the machine's own never does on cue): the next
  // `count` sql.execute calls fail as SQLite would, while reads go on working.
  add(true, "/test/sql-failures", [this, done](const json& body) -> Result<json> {
    const json count = body.is_object() ? body.value("count", json()) : json();
    // The range is checked as long long before the value is narrowed to int; 4294967297 could
    // otherwise pass as 1. A number written as 3.0 is refused, since it is parsed as floating
    // point.
    if (!count.is_number_integer() || count.get<long long>() < 0 || count.get<long long>() > 1000) {
      return bad("sql-failures: 'count' must be a whole number from 0 to 1000");
    }
    // Replaces the remaining count and does not add to it: 3 followed by 2 leaves 2, and 0 ends
    // the failures.
    failing_sql_executes_ = count.get<int>();
    return done;
  });

  // Stands for a launch that brings no action, hence the empty message. The answer is dropped, so
  // the control reports ok whatever it was. It is added with holds_core false because it goes
  // through receive.
  add(
      true, "/test/second-instance",
      [this, done](const json&) -> Result<json> {
        (void)receive("");
        return done;
      },
      false);

  // A later launch with an action (zefko --add ...), as the message it hands over: the answer.
  add(true, "/test/host-action", [this](const json& body) -> Result<json> {
    if (!body.is_object() || !body.contains("message") || !body["message"].is_object()) {
      return bad("host-action: 'message' must be an object");
    }
    // A message that is not an action is the caller's mistake, refused as such here.
    const std::string message = body["message"].dump();
    // The decoded action serves only as a check; receive gets the message text.
    if (auto action = core::decode_host_action(message); !action) return std::unexpected(action.error());
    // Parsed so that the answer goes out as JSON and not as a quoted string. A failure told inside
    // the answer is still a successful result here, so it does not lead to 400 or 409.
    return json::parse(receive(message));
  }, false);
}

}  // namespace zefko::platform::devhost
