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
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  HWND hwnd() const { return hwnd_; }
  // Shown, and focused when the settings say so.
  void present();

  core::Result<void> show() override;
  core::Result<void> hide() override;
  core::Result<void> set_focus() override;
  core::Result<bool> is_visible() override;
  core::Result<void> start_dragging() override;
  core::Result<void> set_size(double width, double height, core::Unit unit) override;
  core::Result<void> set_position(double x, double y, core::Unit unit) override;
  core::Result<core::Point> outer_position() override;
  core::Result<core::Size> outer_size() override;
  core::Result<double> scale_factor() override;
  core::Result<std::optional<core::MonitorInfo>> current_monitor() override;
  core::Result<std::optional<core::MonitorInfo>> primary_monitor() override;
  core::Result<std::vector<core::MonitorInfo>> available_monitors() override;
  core::Result<void> set_round_rect_region(int right, int bottom, int ellipse_w, int ellipse_h) override;
  void subscribe(core::WindowEventHandler handler) override;

 private:
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  core::Result<HWND> alive() const;
  double scale() const;
  int to_physical(double value, core::Unit unit) const;
  void deliver(core::WindowEvent& event);

  const core::MainWindowSettings settings_;
  HWND hwnd_ = nullptr;
  std::vector<core::WindowEventHandler> handlers_;
};

// The monitor's description as the core wants it: full rectangle, device name, scale factor.
core::MonitorInfo describe_monitor(HMONITOR monitor);

}  // namespace zefko::platform::windows
