#pragma once
// Recording fakes of the platform interfaces, for tests of the core and of the backends that
// reuse core handlers. Each one records its calls and can be told to fail.
//   FakeWindow · FakeEvents · FakeAutostart · FakeUrls · FakeClock · FakeDialogs · FakeTray ·
//   FakeControl · FakePlatform (all of them, wired into a core::Platform)

#include <cmath>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app.hpp"
#include "core/shell.hpp"

namespace zefko::test {

namespace core = zefko::core;

inline std::unexpected<core::Error> fake_failure(std::string_view what) {
  return core::fail("fake: " + std::string(what) + " failed");
}

// The main window. Every call is recorded by name in `calls`; a name in `failing` makes that
// operation fail without effect. Sizes and positions are kept physical, as the shell answers.
class FakeWindow : public core::Window {
 public:
  struct Region {
    int right, bottom, ellipse_w, ellipse_h;
    bool operator==(const Region&) const = default;
  };

  bool visible = true;
  bool focused = true;
  core::Point position{0, 0};
  core::Size size{400, 720};
  double scale = 1.0;
  std::optional<core::MonitorInfo> current;
  std::optional<core::MonitorInfo> primary;
  std::vector<core::MonitorInfo> monitors;  // every attached one, primary first
  std::optional<Region> region;
  int drags = 0;
  int page_keyboard = 0;  // how often the page was given the keyboard (not among `calls`)

  std::vector<std::string> calls;
  std::set<std::string, std::less<>> failing;

  // Delivers an event to the subscribed handlers, as the shell would.
  core::WindowEvent fire(core::WindowEvent event) {
    deliver(event);
    return event;
  }

  // How many times an operation was called (failed calls included).
  std::size_t count(std::string_view name) const {
    std::size_t n = 0;
    for (const auto& call : calls) n += call == name ? 1 : 0;
    return n;
  }

 private:
  core::Result<void> show_impl() override {
    return act("show", [&] { visible = true; });
  }
  core::Result<void> hide_impl() override {
    return act("hide", [&] { visible = false, focused = false; });
  }
  core::Result<void> set_focus_impl() override {
    return act("set_focus", [&] { focused = true; });
  }
  core::Result<bool> is_visible_impl() override {
    if (auto r = record("is_visible"); !r) return std::unexpected(r.error());
    return visible;
  }
  core::Result<void> start_dragging_impl() override {
    return act("start_dragging", [&] { ++drags; });
  }
  core::Result<void> set_size_impl(core::Size physical) override {
    return act("set_size", [&] { size = physical; });
  }
  core::Result<void> set_position_impl(core::Point physical) override {
    return act("set_position", [&] { position = physical; });
  }
  core::Result<core::Point> outer_position_impl() override {
    if (auto r = record("outer_position"); !r) return std::unexpected(r.error());
    return position;
  }
  core::Result<core::Size> outer_size_impl() override {
    if (auto r = record("outer_size"); !r) return std::unexpected(r.error());
    return size;
  }
  core::Result<double> scale_factor_impl() override {
    if (auto r = record("scale_factor"); !r) return std::unexpected(r.error());
    return scale;
  }
  core::Result<std::optional<core::MonitorInfo>> current_monitor_impl() override {
    if (auto r = record("current_monitor"); !r) return std::unexpected(r.error());
    return current;
  }
  core::Result<std::optional<core::MonitorInfo>> primary_monitor_impl() override {
    if (auto r = record("primary_monitor"); !r) return std::unexpected(r.error());
    return primary;
  }
  core::Result<std::vector<core::MonitorInfo>> available_monitors_impl() override {
    if (auto r = record("available_monitors"); !r) return std::unexpected(r.error());
    return monitors;
  }
  core::Result<void> set_round_rect_region_impl(int right, int bottom, int ellipse_w, int ellipse_h) override {
    return act("set_round_rect_region", [&] { region = Region{right, bottom, ellipse_w, ellipse_h}; });
  }
  void give_page_keyboard_impl() override { ++page_keyboard; }

  core::Result<void> record(std::string_view name) {
    calls.emplace_back(name);
    if (failing.contains(name)) return fake_failure(name);
    return {};
  }
  template <class Effect>
  core::Result<void> act(std::string_view name, Effect effect) {
    auto r = record(name);
    if (r) effect();
    return r;
  }
};

// Host-to-page events. Every attempt is recorded, also while `failing`.
class FakeEvents : public core::EventSink {
 public:
  struct Sent {
    std::string event;
    core::json payload;
    bool operator==(const Sent&) const = default;
  };
  std::vector<Sent> sent;
  bool failing = false;

  core::Result<void> emit(std::string_view event, const core::json& payload) override {
    sent.push_back({std::string(event), payload});
    if (failing) return fake_failure("emit");
    return {};
  }

  std::vector<Sent> named(std::string_view event) const {
    std::vector<Sent> out;
    for (const auto& s : sent) {
      if (s.event == event) out.push_back(s);
    }
    return out;
  }
};

// The start-with-the-system registration.
class FakeAutostart : public core::Autostart {
 public:
  bool enabled = false;
  bool fail_query = false;
  bool fail_enable = false;
  bool fail_disable = false;
  int queries = 0;
  int enables = 0;
  int disables = 0;

  core::Result<bool> is_enabled() override {
    ++queries;
    if (fail_query) return fake_failure("is_enabled");
    return enabled;
  }
  core::Result<void> enable() override {
    ++enables;
    if (fail_enable) return fake_failure("enable");
    enabled = true;
    return {};
  }
  core::Result<void> disable() override {
    ++disables;
    if (fail_disable) return fake_failure("disable");
    enabled = false;
    return {};
  }
};

// The default browser. Every attempt is recorded, also while `failing`.
class FakeUrls : public core::UrlOpener {
 public:
  std::vector<std::string> opened;
  bool failing = false;

  core::Result<void> open(std::string_view url) override {
    opened.emplace_back(url);
    if (failing) return fake_failure("open");
    return {};
  }
};

class FakeClock : public core::Clock {
 public:
  std::int64_t now = 0;
  std::int64_t now_ms() override { return now; }
};

// Save dialogs: answers from `answers` in order (nullopt = cancelled; an empty queue cancels);
// `failing` makes the dialog itself fail. Answers at once unless `deferred`, when `finish()`
// delivers the pending ones.
class FakeDialogs : public core::SaveDialog {
 public:
  std::vector<core::SaveDialogRequest> requests;
  std::deque<std::optional<std::string>> answers;
  bool failing = false;
  bool deferred = false;

  void save(const core::SaveDialogRequest& request, core::SaveDialogDone done) override {
    requests.push_back(request);
    pending_.push_back(std::move(done));
    if (!deferred) finish();
  }

  // Answers from the same queue as save; the requests are kept apart.
  std::vector<core::OpenDialogRequest> open_requests;
  void open(const core::OpenDialogRequest& request, core::SaveDialogDone done) override {
    open_requests.push_back(request);
    pending_.push_back(std::move(done));
    if (!deferred) finish();
  }

  void finish() {
    while (!pending_.empty()) {
      auto done = std::move(pending_.front());
      pending_.pop_front();
      if (failing) {
        done(fake_failure("save dialog"));
        continue;
      }
      std::optional<std::string> answer;
      if (!answers.empty()) {
        answer = std::move(answers.front());
        answers.pop_front();
      }
      done(std::move(answer));
    }
  }

 private:
  std::deque<core::SaveDialogDone> pending_;
};

// The tray. Each created icon leaves a record that outlives the icon, so a test can see the
// menus it was given, call its handlers as the shell would, and tell whether it was removed.
struct FakeTrayRecord {
  core::TrayIconSetup setup;            // as created
  core::TrayMenu menu;                // the current menu
  std::vector<core::TrayMenu> menus;  // every menu set after creation, in order
  bool fail_set_menu = false;
  bool alive = true;

  void choose(const std::string& id) const { setup.on_menu(id); }
  void mouse(const core::TrayEvent& event) const { setup.on_tray(event); }
};

class FakeTrayIcon : public core::TrayIcon {
 public:
  explicit FakeTrayIcon(std::shared_ptr<FakeTrayRecord> record) : record_(std::move(record)) {}
  ~FakeTrayIcon() override { record_->alive = false; }

  std::string_view id() const override { return record_->setup.id; }
  core::Result<void> set_menu(const core::TrayMenu& menu) override {
    if (record_->fail_set_menu) return fake_failure("set_menu");
    record_->menu = menu;
    record_->menus.push_back(menu);
    return {};
  }

 private:
  std::shared_ptr<FakeTrayRecord> record_;
};

class FakeTray : public core::TrayHost {
 public:
  std::vector<std::shared_ptr<FakeTrayRecord>> icons;
  bool failing = false;

  core::Result<std::unique_ptr<core::TrayIcon>> create(core::TrayIconSetup setup) override {
    if (failing) return fake_failure("create tray icon");
    auto record = std::make_shared<FakeTrayRecord>();
    record->menu = setup.menu;
    record->setup = std::move(setup);
    icons.push_back(record);
    return std::make_unique<FakeTrayIcon>(record);
  }

  FakeTrayRecord& last() { return *icons.back(); }
};

// The run loop. `deliverable = false` makes exit requests undeliverable.
class FakeControl : public core::AppControl {
 public:
  std::vector<int> exit_requests;
  bool deliverable = true;

  bool request_exit(int exit_code) override {
    exit_requests.push_back(exit_code);
    return deliverable;
  }
};

// One of each fake; platform() wires them in (main_window may be set to null afterwards to
// test the window "main" missing).
struct FakePlatform {
  FakeWindow window;
  FakeEvents events;
  FakeAutostart autostart;
  FakeUrls urls;
  FakeClock clock;
  FakeDialogs dialogs;
  FakeTray tray;
  FakeControl control;

  core::Platform platform() {
    return {{&autostart, &urls, &clock, &dialogs, &tray, &control}, &window, &events};
  }
};

}  // namespace zefko::test
