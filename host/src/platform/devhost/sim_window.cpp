#include "platform/devhost/sim_window.hpp"

#include <algorithm>
#include <cmath>

namespace zefko::platform::devhost {

namespace {

int to_physical(double value, double scale) { return static_cast<int>(std::lround(value * scale)); }

bool holds(const MonitorInfo& m, Point p) {
  return p.x >= m.position.x && p.x < m.position.x + m.size.width && p.y >= m.position.y &&
         p.y < m.position.y + m.size.height;
}

}  // namespace

SimDisplay::SimDisplay() : monitors_{MonitorInfo{"sim-0", {0, 0}, {1920, 1080}, 1.0}} {}

const MonitorInfo* SimDisplay::monitor_at(Point p) const {
  const auto it = std::ranges::find_if(monitors_, [p](const MonitorInfo& m) { return holds(m, p); });
  if (it != monitors_.end()) return &*it;
  return monitors_.empty() ? nullptr : &monitors_.front();
}

SimWindow::SimWindow(SimDisplay& display, const core::MainWindowSettings& settings)
    : display_(display), settings_(settings) {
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
  const auto limit = [s](int value, int min_logical, int max_logical) {
    if (min_logical > 0) value = std::max(value, to_physical(min_logical, s));
    if (max_logical > 0) value = std::min(value, to_physical(max_logical, s));
    return value;
  };
  return {limit(physical.width, settings_.min_width, settings_.max_width),
          limit(physical.height, settings_.min_height, settings_.max_height)};
}

Result<void> SimWindow::show() {
  visible_ = true;
  return {};
}

Result<void> SimWindow::hide() {
  visible_ = false;
  focused_ = false;
  return {};
}

Result<void> SimWindow::set_focus() {
  // A hidden window cannot take the focus; the request is quietly dropped, as window systems do.
  if (visible_) focused_ = true;
  return {};
}

Result<bool> SimWindow::is_visible() { return visible_; }

Result<void> SimWindow::start_dragging() {
  ++drag_count_;
  return {};
}

Result<void> SimWindow::set_size(double width, double height, Unit unit) {
  if (!std::isfinite(width) || !std::isfinite(height) || width < 0 || height < 0) {
    return core::fail("set size: not a size");
  }
  const double s = unit == Unit::logical ? effective_scale() : 1.0;
  resize_to(clamp({to_physical(width, s), to_physical(height, s)}), false);
  return {};
}

Result<void> SimWindow::set_position(double x, double y, Unit unit) {
  if (!std::isfinite(x) || !std::isfinite(y)) return core::fail("set position: not a position");
  const double s = unit == Unit::logical ? effective_scale() : 1.0;
  move_to({to_physical(x, s), to_physical(y, s)}, false);
  return {};
}

Result<Point> SimWindow::outer_position() { return position_; }

Result<Size> SimWindow::outer_size() { return size_; }

Result<double> SimWindow::scale_factor() { return effective_scale(); }

Result<std::optional<MonitorInfo>> SimWindow::current_monitor() {
  const MonitorInfo* m = display_.monitor_at(position_);
  return m == nullptr ? std::nullopt : std::optional<MonitorInfo>(*m);
}

Result<std::optional<MonitorInfo>> SimWindow::primary_monitor() {
  const auto& all = display_.monitors();
  return all.empty() ? std::nullopt : std::optional<MonitorInfo>(all.front());
}

Result<std::vector<MonitorInfo>> SimWindow::available_monitors() { return display_.monitors(); }

Result<void> SimWindow::set_round_rect_region(int right, int bottom, int ellipse_w, int ellipse_h) {
  region_ = SimRegion{right, bottom, ellipse_w, ellipse_h};
  return {};
}

void SimWindow::subscribe(core::WindowEventHandler handler) { handlers_.push_back(std::move(handler)); }

void SimWindow::user_move(Point position) { move_to(position, true); }

void SimWindow::user_resize(Size size) { resize_to(clamp(size), true); }

SimWindowState SimWindow::state() const {
  return {position_, size_, effective_scale(), visible_, focused_, drag_count_, region_};
}

void SimWindow::move_to(Point position, bool report_unchanged) {
  if (position == position_ && !report_unchanged) return;
  position_ = position;
  fire({core::WindowEvent::Kind::moved, position_, size_, false});
}

void SimWindow::resize_to(Size size, bool report_unchanged) {
  if (size == size_ && !report_unchanged) return;
  size_ = size;
  fire({core::WindowEvent::Kind::resized, position_, size_, false});
}

void SimWindow::fire(core::WindowEvent event) {
  // By index: a handler may subscribe another one while we run.
  for (std::size_t i = 0; i < handlers_.size(); ++i) {
    const core::WindowEventHandler handler = handlers_[i];
    core::WindowEvent copy = event;
    handler(copy);
  }
}

}  // namespace zefko::platform::devhost
