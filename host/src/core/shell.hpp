#pragma once
// The platform interfaces the core calls. Each backend (GTK, devhost, later Win32) implements
// them thinly; the tests implement them as recording fakes that can be told to fail.
//   geometry types · Window · EventSink · Autostart · UrlOpener · Clock · SaveDialog · tray · AppControl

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

// A monitor's full rectangle (not its work area), physical pixels.
struct MonitorInfo {
  std::string name;
  Point position;
  Size size;
  double scale_factor = 1.0;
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
class Window {
 public:
  virtual ~Window() = default;
  virtual Result<void> show() = 0;
  virtual Result<void> hide() = 0;
  virtual Result<void> set_focus() = 0;
  // A minimised window counts as visible.
  virtual Result<bool> is_visible() = 0;
  // Moves the window with the pointer until the pressed button is released.
  virtual Result<void> start_dragging() = 0;
  virtual Result<void> set_size(double width, double height, Unit unit) = 0;
  virtual Result<void> set_position(double x, double y, Unit unit) = 0;
  virtual Result<Point> outer_position() = 0;
  virtual Result<Size> outer_size() = 0;
  virtual Result<double> scale_factor() = 0;
  virtual Result<std::optional<MonitorInfo>> current_monitor() = 0;
  virtual Result<std::optional<MonitorInfo>> primary_monitor() = 0;
  // Every attached monitor, primary first.
  virtual Result<std::vector<MonitorInfo>> available_monitors() = 0;
  // Restricts drawing and input to the rounded rectangle (0, 0)–(right, bottom) whose corners
  // are ellipses of ellipse_w × ellipse_h; physical pixels.
  virtual Result<void> set_round_rect_region(int right, int bottom, int ellipse_w, int ellipse_h) = 0;
  // Handlers run on the main thread in the order they were added, for the window's lifetime.
  virtual void subscribe(WindowEventHandler handler) = 0;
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

// The chosen path, or nullopt when the user cancelled.
using SaveDialogDone = std::function<void(Result<std::optional<std::string>>)>;

class SaveDialog {
 public:
  virtual ~SaveDialog() = default;
  // Calls done exactly once, possibly later, on the main thread.
  virtual void save(const SaveDialogRequest& request, SaveDialogDone done) = 0;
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
