#pragma once
// The main window: a Win32 popup built from MainWindowSettings, offered to the core as
// core::Window. The process is per-monitor DPI aware, so the window's physical pixels follow the
// scale factor of the monitor it is on; the core's logical pixels are physical ÷ that factor.
// The client area is the whole window (no frame), ready for a web view's controller to fill it.

#include <windows.h>

#include <functional>
#include <utility>
#include <optional>
#include <string_view>
#include <vector>

#include "core/config.hpp"
#include "core/shell.hpp"

namespace zefko::platform::windows {

inline constexpr const wchar_t* MAIN_WINDOW_CLASS = L"ZefkoMainWindow";
// The thin windows over the top and bottom edges that keep them resizable above the web view.
inline constexpr const wchar_t* EDGE_WINDOW_CLASS = L"ZefkoResizeEdge";
// The band along the top and bottom edges where the pointer resizes the window, logical pixels.
inline constexpr int RESIZE_BAND = 6;

// Physical pixels of a logical length on a monitor of this DPI.
int physical_pixels(int logical, UINT dpi);
// The web view's rasterization scale on a monitor of this DPI: the monitor's scale alone.
// Windows' text size is left out on purpose: it would shrink the page's fixed 400 logical pixels
// (at 130 % to about 308 CSS pixels) and break its layout, which sets its own type sizes.
double rasterization_scale(UINT dpi);

// A theme's background as GDI takes it.
COLORREF theme_colour(std::string_view theme);

// Runs `task` from the window procedure of `window` (a main window) once the thread's message
// loop comes to it, never inside the caller: modal loops (dialogs, the move loop, message boxes)
// must not start inside a web view's event handler. False when it cannot be posted.
bool post_to_window(HWND window, std::function<void()> task);

// Makes the whole process per-monitor DPI aware (v2 where the system has it); call before any
// window exists.
void enable_per_monitor_dpi();

class MainWindow final : public core::Window {
 public:
  // Creates the window hidden; present() shows it as the settings ask.
  explicit MainWindow(const core::MainWindowSettings& settings);
  ~MainWindow() override;
  HWND hwnd() const { return hwnd_; }
  // Shown, and focused when the settings say so; nothing once the window has been shown or
  // hidden on request since (a launch's action decides then).
  void present();
  // The colour behind the page: the window's own background and its resize edges'.
  void set_background(COLORREF colour);
  // Puts the resize edges above the window's other children again (the web view's window is
  // created later and lands on top).
  void raise_edges();
  // What gives the page in the window the keyboard; called whenever the window is shown or
  // focused on request.
  void on_page_keyboard(std::function<void()> give) { page_keyboard_ = std::move(give); }


 private:
  core::Result<void> show_impl() override;
  core::Result<void> hide_impl() override;
  core::Result<void> set_focus_impl() override;
  core::Result<bool> is_visible_impl() override;
  core::Result<void> start_dragging_impl() override;
  core::Result<void> set_size_impl(core::Size physical) override;
  core::Result<void> set_position_impl(core::Point physical) override;
  core::Result<core::Point> outer_position_impl() override;
  core::Result<core::Size> outer_size_impl() override;
  core::Result<double> scale_factor_impl() override;
  core::Result<std::optional<core::MonitorInfo>> current_monitor_impl() override;
  core::Result<std::optional<core::MonitorInfo>> primary_monitor_impl() override;
  core::Result<std::vector<core::MonitorInfo>> available_monitors_impl() override;
  core::Result<void> set_round_rect_region_impl(int right, int bottom, int ellipse_w, int ellipse_h) override;
  void give_page_keyboard_impl() override {
    if (page_keyboard_) page_keyboard_();
  }

  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  static LRESULT CALLBACK edge_procedure(HWND edge, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  core::Result<HWND> alive() const;
  double scale() const;
  void place_edges();

  const core::MainWindowSettings settings_;
  HWND hwnd_ = nullptr;
  HWND edges_[2] = {nullptr, nullptr};  // top, bottom
  HBRUSH background_ = nullptr;
  bool settled_ = false;  // shown or hidden on request: present() no longer decides
  std::function<void()> page_keyboard_;
};

// The monitor's description as the core wants it: full rectangle, device name, scale factor.
core::MonitorInfo describe_monitor(HMONITOR monitor);

}  // namespace zefko::platform::windows
