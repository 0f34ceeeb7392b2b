/*
 * Simulates a window and its monitors in memory, so that window requests and user gestures change
 * plain fields instead of a real screen. Requests arrive through the impl methods in physical
 * pixels, already checked and converted by core::Window, while user_move and user_resize play the
 * user's part. Both paths end in move_to or resize_to, which store the new geometry and then
 * deliver the event to the subscribers. The monitor under the window's top-left corner decides the
 * scale.
 */
#include "platform/devhost/sim_window.hpp"

#include <algorithm>
#include <cmath>

namespace zefko::platform::devhost {

namespace {

// Rounds to the nearest pixel, halves away from zero: 333 at scale 1.5 is 499.5 and gives 500.
int to_physical(double value, double scale) { return static_cast<int>(std::lround(value * scale)); }

// The right and bottom edges are exclusive: a monitor at x 0 with width 1920 holds 0 to 1919, so a
// neighbour starting at 1920 does not overlap it.
bool holds(const MonitorInfo& m, Point p) {
  return p.x >= m.position.x && p.x < m.position.x + m.size.width && p.y >= m.position.y &&
         p.y < m.position.y + m.size.height;
}

}  // namespace

SimDisplay::SimDisplay() : monitors_{MonitorInfo{"sim-0", {0, 0}, {1920, 1080}, 1.0, {}}} {}

// A point outside every monitor falls back to the first one; null only when there are no monitors.
// The pointer leads into monitors_, so it must not be kept across a change of that list.
const MonitorInfo* SimDisplay::monitor_at(Point p) const {
  const auto it = std::ranges::find_if(monitors_, [p](const MonitorInfo& m) { return holds(m, p); });
  if (it != monitors_.end()) return &*it;
  return monitors_.empty() ? nullptr : &monitors_.front();
}

SimWindow::SimWindow(SimDisplay& display, const core::MainWindowSettings& settings)
    : display_(display), settings_(settings) {
  // The position comes first: the scale used for the size below is looked up by it.
  if (!display_.monitors().empty()) position_ = display_.monitors().front().position;
  const double s = effective_scale();
  size_ = clamp({to_physical(settings_.width, s), to_physical(settings_.height, s)});
  visible_ = settings_.visible;
  focused_ = settings_.visible && settings_.focus;
}

double SimWindow::effective_scale() const {
  const MonitorInfo* m = display_.monitor_at(position_);
  // A monitor that reports no scale still draws the window at one pixel per point.
  return m != nullptr && m->scale_factor > 0 ? m->scale_factor : 1.0;
}

Size SimWindow::clamp(Size physical) const {
  // The window system enforces the window's size limits on every resize, the program's own too.
  const double s = effective_scale();
  // Limits are logical and zero or less means none: a minimum of 400 at scale 1.5 raises 500 to
  // 600. The maximum is applied last, so it wins over a larger minimum.
  const auto limit = [s](int value, int min_logical, int max_logical) {
    if (min_logical > 0) value = std::max(value, to_physical(min_logical, s));
    if (max_logical > 0) value = std::min(value, to_physical(max_logical, s));
    return value;
  };
  return {limit(physical.width, settings_.min_width, settings_.max_width),
          limit(physical.height, settings_.min_height, settings_.max_height)};
}

Result<void> SimWindow::show_impl() {
  visible_ = true;
  return {};
}

Result<void> SimWindow::hide_impl() {
  visible_ = false;
  // Showing the window again does not bring the focus back; that takes a set_focus call.
  focused_ = false;
  return {};
}

Result<void> SimWindow::set_focus_impl() {
  // A hidden window cannot take the focus; the request is quietly dropped, as window systems do.
  if (visible_) focused_ = true;
  return {};
}

Result<bool> SimWindow::is_visible_impl() { return visible_; }

Result<void> SimWindow::start_dragging_impl() {
  ++drag_count_;
  return {};
}

Result<void> SimWindow::set_size_impl(Size physical) {
  resize_to(clamp(physical), false);
  return {};
}

Result<void> SimWindow::set_position_impl(Point physical) {
  move_to(physical, false);
  return {};
}

Result<Point> SimWindow::outer_position_impl() { return position_; }

Result<Size> SimWindow::outer_size_impl() { return size_; }

Result<double> SimWindow::scale_factor_impl() { return effective_scale(); }

Result<std::optional<MonitorInfo>> SimWindow::current_monitor_impl() {
  const MonitorInfo* m = display_.monitor_at(position_);
  return m == nullptr ? std::nullopt : std::optional<MonitorInfo>(*m);
}

Result<std::optional<MonitorInfo>> SimWindow::primary_monitor_impl() {
  const auto& all = display_.monitors();
  return all.empty() ? std::nullopt : std::optional<MonitorInfo>(all.front());
}

Result<std::vector<MonitorInfo>> SimWindow::available_monitors_impl() { return display_.monitors(); }

Result<void> SimWindow::set_round_rect_region_impl(int right, int bottom, int ellipse_w, int ellipse_h) {
  region_ = SimRegion{right, bottom, ellipse_w, ellipse_h};
  return {};
}

void SimWindow::user_move(Point position) { move_to(position, true); }

void SimWindow::user_resize(Size size) { resize_to(clamp(size), true); }

SimWindowState SimWindow::state() const {
  return {position_, size_, effective_scale(), visible_, focused_, drag_count_, region_};
}

// A program's request that changes nothing sends no event, so a handler that sets the same
// position again does not loop. The field is stored before delivery, so handlers that query the
// window see the new position.
void SimWindow::move_to(Point position, bool report_unchanged) {
  if (position == position_ && !report_unchanged) return;
  position_ = position;
  core::WindowEvent moved{core::WindowEvent::Kind::moved, position_, size_, false};
  deliver(moved);
}

void SimWindow::resize_to(Size size, bool report_unchanged) {
  if (size == size_ && !report_unchanged) return;
  size_ = size;
  core::WindowEvent resized{core::WindowEvent::Kind::resized, position_, size_, false};
  deliver(resized);
}

}  // namespace zefko::platform::devhost
