#pragma once
// The main window: a Win32 popup built from MainWindowSettings, offered to the core as
// core::Window. The process is per-monitor DPI aware, so the window's physical pixels follow the
// scale factor of the monitor it is on; the core's logical pixels are physical ÷ that factor.
// The client area is the whole window (no frame), ready for a web view's controller to fill it.

#include <windows.h>

#include <functional>
#include <optional>
#include <vector>

#include "core/config.hpp"
#include "core/shell.hpp"

namespace zefko::platform::windows {

inline constexpr const wchar_t* MAIN_WINDOW_CLASS = L"ZefkoMainWindow";
// The band along the top and bottom edges where the pointer resizes the window, logical pixels.
inline constexpr int RESIZE_BAND = 6;

// Makes the whole process per-monitor DPI aware (v2 where the system has it); call before any
// window exists.
void enable_per_monitor_dpi();

class MainWindow final : public core::Window {
 public:
  // Creates the window hidden; present() shows it as the settings ask.
  explicit MainWindow(const core::MainWindowSettings& settings);
  ~MainWindow() override;
  HWND hwnd() const { return hwnd_; }
  // Shown, and focused when the settings say so.
  void present();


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
  // Not yet: the web view takes the keyboard only once clicked.
  void give_page_keyboard_impl() override {}

  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  core::Result<HWND> alive() const;
  double scale() const;

  const core::MainWindowSettings settings_;
  HWND hwnd_ = nullptr;
};

// The monitor's description as the core wants it: full rectangle, device name, scale factor.
core::MonitorInfo describe_monitor(HMONITOR monitor);

}  // namespace zefko::platform::windows
