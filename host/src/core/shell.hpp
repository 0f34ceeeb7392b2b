#pragma once
// The platform interfaces the core calls. Each backend (GTK, devhost, later Win32) implements
// them thinly (the window through its narrow `*_impl` hooks); the tests implement them as
// recording fakes that can be told to fail.
//   geometry types · Window · EventSink · Autostart · UrlOpener · Clock · SaveDialog · tray · AppControl

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "error.hpp"

namespace zefko::core {

using json = nlohmann::json;

struct Point {
  int x = 0;
  int y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

enum class Unit { logical, physical };

// A rectangle of the screen, physical pixels.
struct Area {
  Point position;
  Size size;
  bool operator==(const Area&) const = default;
};

// A monitor: its full rectangle, physical pixels, and its work area (the rectangle less the
// taskbars, panels and docks that the system keeps free), none when the system does not say.
struct MonitorInfo {
  std::string name;
  Point position;
  Size size;
  double scale_factor = 1.0;
  std::optional<Area> work_area;
  // The work area, or the whole monitor when the system does not say.
  Area usable() const { return work_area.value_or(Area{position, size}); }
};

struct WindowEvent {
  enum class Kind { moved, resized, close_requested };
  Kind kind = Kind::moved;
  Point position;  // moved: new outer position, physical
  Size size;       // resized: new outer size, physical
  // A handler of close_requested sets this to refuse the close.
  bool close_prevented = false;
};

using WindowEventHandler = std::function<void(WindowEvent&)>;

// The main window as the shell offers it. Positions and sizes that come back are physical.
// The public calls are the same on every platform: they check their arguments and turn logical
// pixels into physical ones here, once, so that a backend only implements the narrow `*_impl`
// hooks below and never sees a size it must refuse.
class Window {
 public:
  virtual ~Window() = default;
  Window() = default;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Showing the window gives the page in it the keyboard, so that keys typed next reach the
  // page without a click first (start-up, a later launch, the command line, the tray).
  Result<void> show() { return with_page_keyboard(show_impl()); }
  Result<void> hide() { return hide_impl(); }
  Result<void> set_focus() { return with_page_keyboard(set_focus_impl()); }
  // The same for a window shown before its page was placed in it.
  void give_page_keyboard() { give_page_keyboard_impl(); }
  // A minimised window counts as visible.
  Result<bool> is_visible() { return is_visible_impl(); }
  // Moves the window with the pointer until the pressed button is released.
  Result<void> start_dragging() { return start_dragging_impl(); }
  // Refuses sizes that are not finite or not at least one physical pixel each way.
  Result<void> set_size(double width, double height, Unit unit);
  // Refuses positions that are not finite or lie outside the platform's coordinate range.
  Result<void> set_position(double x, double y, Unit unit);
  Result<Point> outer_position() { return outer_position_impl(); }
  Result<Size> outer_size() { return outer_size_impl(); }
  // Fails rather than answer a factor that is not a positive number.
  Result<double> scale_factor();
  Result<std::optional<MonitorInfo>> current_monitor() { return current_monitor_impl(); }
  Result<std::optional<MonitorInfo>> primary_monitor() { return primary_monitor_impl(); }
  // Every attached monitor, primary first.
  Result<std::vector<MonitorInfo>> available_monitors() { return available_monitors_impl(); }
  // Restricts drawing and input to the rounded rectangle (0, 0)–(right, bottom) whose corners
  // are ellipses of ellipse_w × ellipse_h; physical pixels, none of them negative.
  Result<void> set_round_rect_region(int right, int bottom, int ellipse_w, int ellipse_h);
  // Handlers run on the main thread in the order they were added, for the window's lifetime.
  void subscribe(WindowEventHandler handler) { handlers_.push_back(std::move(handler)); }
  std::size_t subscriber_count() const { return handlers_.size(); }

 protected:
  // Hands an event from the window system to every subscriber. A handler that throws does not
  // keep the others from the event, nor unwinds into the window system's callback; a handler
  // may subscribe another one while the event is delivered.
  void deliver(WindowEvent& event);

 private:
  virtual Result<void> show_impl() = 0;
  virtual Result<void> hide_impl() = 0;
  virtual Result<void> set_focus_impl() = 0;
  virtual Result<bool> is_visible_impl() = 0;
  virtual Result<void> start_dragging_impl() = 0;
  // Physical pixels, already checked: at least 1 × 1.
  virtual Result<void> set_size_impl(Size physical) = 0;
  virtual Result<void> set_position_impl(Point physical) = 0;
  virtual Result<Point> outer_position_impl() = 0;
  virtual Result<Size> outer_size_impl() = 0;
  virtual Result<double> scale_factor_impl() = 0;
  virtual Result<std::optional<MonitorInfo>> current_monitor_impl() = 0;
  virtual Result<std::optional<MonitorInfo>> primary_monitor_impl() = 0;
  virtual Result<std::vector<MonitorInfo>> available_monitors_impl() = 0;
  virtual Result<void> set_round_rect_region_impl(int right, int bottom, int ellipse_w, int ellipse_h) = 0;
  // Moves the keyboard focus inside the window to its page (a window without one ignores it).
  virtual void give_page_keyboard_impl() = 0;

  Result<void> with_page_keyboard(Result<void> shown) {
    if (shown) give_page_keyboard_impl();
    return shown;
  }

  // Converts one coordinate to whole physical pixels, or fails naming the call.
  Result<int> checked_physical(double value, Unit unit, std::string_view what);

  std::vector<WindowEventHandler> handlers_;
};

// Host-to-page events: sent to every page of every window.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual Result<void> emit(std::string_view event, const json& payload) = 0;
};

// Start-with-the-system registration (the AutostartManager).
class Autostart {
 public:
  virtual ~Autostart() = default;
  virtual Result<bool> is_enabled() = 0;
  virtual Result<void> enable() = 0;
  virtual Result<void> disable() = 0;
};

// Opens an address in the user's default browser; does not wait for it.
class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  virtual Result<void> open(std::string_view url) = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since 1970-01-01 00:00 UTC of the system clock (may be negative).
  virtual std::int64_t now_ms() = 0;
};

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct SaveDialogRequest {
  std::string default_path;
  std::vector<DialogFilter> filters;
};

struct OpenDialogRequest {
  std::vector<DialogFilter> filters;
};

// The chosen path, or nullopt when the user cancelled.
using SaveDialogDone = std::function<void(Result<std::optional<std::string>>)>;

// The system's file dialogs: choosing where to save (the export) and which existing file to
// open (the import).
class SaveDialog {
 public:
  virtual ~SaveDialog() = default;
  // Calls done exactly once, possibly later, on the main thread.
  virtual void save(const SaveDialogRequest& request, SaveDialogDone done) = 0;
  // One existing file, shown through the request's filters; done as for save.
  virtual void open(const OpenDialogRequest& request, SaveDialogDone done) = 0;
};

// ---- tray ----------------------------------------------------------------------------------

struct TrayMenuEntry {
  enum class Kind { item, check, submenu, separator };
  Kind kind = Kind::item;
  std::string id;
  std::string label;
  bool checked = false;
  std::vector<TrayMenuEntry> items;  // submenu entries
  bool operator==(const TrayMenuEntry&) const = default;
};

using TrayMenu = std::vector<TrayMenuEntry>;

struct TrayEvent {
  enum class Kind { click, double_click, enter, move, leave };
  enum class Button { left, right, middle };
  enum class ButtonState { down, up };
  Kind kind = Kind::click;
  Button button = Button::left;
  ButtonState state = ButtonState::up;  // click only
};

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual std::string_view id() const = 0;
  // Replaces the whole menu.
  virtual Result<void> set_menu(const TrayMenu& menu) = 0;
};

struct TrayIconSetup {
  std::string id;
  std::vector<std::uint8_t> rgba;  // decoded image, width × height × 4 bytes
  int width = 0;
  int height = 0;
  TrayMenu menu;
  std::function<void(const std::string& id)> on_menu;
  std::function<void(const TrayEvent&)> on_tray;
};

class TrayHost {
 public:
  virtual ~TrayHost() = default;
  virtual Result<std::unique_ptr<TrayIcon>> create(TrayIconSetup setup) = 0;
};

// The application's run loop.
class AppControl {
 public:
  virtual ~AppControl() = default;
  // Asks the run loop to end with this exit code; false when the request cannot be delivered.
  virtual bool request_exit(int exit_code) = 0;
};

}  // namespace zefko::core
