// The checks every backend's window shares: argument ranges and the logical-to-physical
// conversion, and the delivery of window events to subscribers.

#include <cmath>
#include <limits>
#include <string>

#include "shell.hpp"

namespace zefko::core {

Result<double> Window::scale_factor() {
  auto scale = scale_factor_impl();
  if (!scale) return scale;
  // Logical sizes are multiplied by this; zero or NaN would turn any request into nonsense.
  if (!std::isfinite(*scale) || *scale <= 0) return fail("the window system reports no usable scale factor");
  return scale;
}

Result<int> Window::checked_physical(double value, Unit unit, std::string_view what) {
  if (!std::isfinite(value)) return fail(std::string(what) + ": not a number");
  double physical = value;
  if (unit == Unit::logical) {
    auto scale = scale_factor();
    if (!scale) return std::unexpected(scale.error());
    physical = value * *scale;
  }
  physical = std::round(physical);
  // Converting a double outside int's range is undefined; no screen is that large anyway.
  constexpr double lowest = std::numeric_limits<int>::min();
  constexpr double highest = std::numeric_limits<int>::max();
  if (physical < lowest || physical > highest) return fail(std::string(what) + ": out of range");
  return static_cast<int>(physical);
}

Result<void> Window::set_size(double width, double height, Unit unit) {
  auto w = checked_physical(width, unit, "set size");
  if (!w) return std::unexpected(w.error());
  auto h = checked_physical(height, unit, "set size");
  if (!h) return std::unexpected(h.error());
  if (*w < 1 || *h < 1) return fail("set size: a window is at least one pixel wide and high");
  return set_size_impl({*w, *h});
}

Result<void> Window::set_position(double x, double y, Unit unit) {
  auto px = checked_physical(x, unit, "set position");
  if (!px) return std::unexpected(px.error());
  auto py = checked_physical(y, unit, "set position");
  if (!py) return std::unexpected(py.error());
  return set_position_impl({*px, *py});
}

Result<void> Window::set_round_rect_region(int right, int bottom, int ellipse_w, int ellipse_h) {
  if (right < 0 || bottom < 0 || ellipse_w < 0 || ellipse_h < 0) {
    return fail("set round rect region: negative extent");
  }
  return set_round_rect_region_impl(right, bottom, ellipse_w, ellipse_h);
}

void Window::deliver(WindowEvent& event) {
  // By index: a handler may subscribe another one while we run.
  for (std::size_t i = 0; i < handlers_.size(); ++i) {
    const WindowEventHandler handler = handlers_[i];
    try {
      handler(event);
    } catch (...) {
      // Failures in the core are values; a throwing handler is a fault that must not reach
      // the window system's C callback.
    }
  }
}

}  // namespace zefko::core
