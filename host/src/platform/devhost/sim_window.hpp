#pragma once
// The devhost's simulated main window and monitor layout. A fake at the seam of the window
// system: it keeps position, size, visibility and focus, applies the window's size limits, and
// tells subscribers about moves and resizes like a real window system would.

#include <optional>
#include <vector>

#include "core/config.hpp"
#include "core/shell.hpp"

namespace zefko::platform::devhost {

using core::MonitorInfo;
using core::Point;
using core::Result;
using core::Size;
using core::Unit;

// The attached monitors, primary first. One 1920 × 1080 monitor at 0, 0 with scale factor 1
// until a test sets others.
class SimDisplay {
 public:
  SimDisplay();
  const std::vector<MonitorInfo>& monitors() const { return monitors_; }
  void set_monitors(std::vector<MonitorInfo> monitors) { monitors_ = std::move(monitors); }
  // The monitor whose rectangle holds the point; else the primary one; null without monitors.
  const MonitorInfo* monitor_at(Point p) const;

 private:
  std::vector<MonitorInfo> monitors_;
};

// The rounded rectangle last given to set_round_rect_region.
struct SimRegion {
  int right = 0;
  int bottom = 0;
  int ellipse_width = 0;
  int ellipse_height = 0;
};

// What the test controls report about the window.
struct SimWindowState {
  Point position;
  Size size;
  double scale_factor = 1.0;
  bool visible = false;
  bool focused = false;
  int drag_count = 0;
  std::optional<SimRegion> region;
};

class SimWindow final : public core::Window {
 public:
  // Created as the native window is: the configured logical size, visible and focused, at the
  // primary monitor's top-left corner.
  SimWindow(SimDisplay& display, const core::MainWindowSettings& settings);

  // A move or resize made by the user (physical pixels): always reported to subscribers.
  void user_move(Point position);
  void user_resize(Size size);

  SimWindowState state() const;

 private:
  Result<void> show_impl() override;
  Result<void> hide_impl() override;
  Result<void> set_focus_impl() override;
  Result<bool> is_visible_impl() override;
  Result<void> start_dragging_impl() override;
  Result<void> set_size_impl(Size physical) override;
  Result<void> set_position_impl(Point physical) override;
  Result<Point> outer_position_impl() override;
  Result<Size> outer_size_impl() override;
  Result<double> scale_factor_impl() override;
  Result<std::optional<MonitorInfo>> current_monitor_impl() override;
  Result<std::optional<MonitorInfo>> primary_monitor_impl() override;
  Result<std::vector<MonitorInfo>> available_monitors_impl() override;
  Result<void> set_round_rect_region_impl(int right, int bottom, int ellipse_w, int ellipse_h) override;
  // The page is a browser's tab, which takes the keyboard itself.
  void give_page_keyboard_impl() override {}

  double effective_scale() const;
  Size clamp(Size physical) const;
  void move_to(Point position, bool report_unchanged);
  void resize_to(Size size, bool report_unchanged);

  SimDisplay& display_;
  core::MainWindowSettings settings_;
  Point position_;
  Size size_;
  bool visible_ = true;
  bool focused_ = true;
  int drag_count_ = 0;
  std::optional<SimRegion> region_;
};

}  // namespace zefko::platform::devhost
