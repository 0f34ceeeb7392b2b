/*
 * Builds one frameless popup and carries out the core's window calls on it through Win32.
 * CreateWindowExW hands the object's address to the window procedure, which stores it with the
 * window at WM_NCCREATE and from then on passes messages to handle(). Sizes in the settings are
 * logical and get scaled by the window's DPI, while sizes and positions exchanged with the core
 * are physical. hwnd_ is the shared state: set during creation, cleared at WM_NCDESTROY, and
 * checked through alive() by the methods that act on the window, so a late call returns an error.
 * Moves, resizes and close requests leave through deliver().
 */
#include "platform/windows/main_window.hpp"

// Sections: DPI · monitors · creation · core::Window · the window procedure.

#include <dwmapi.h>
#include <shellscalingapi.h>
#include <windowsx.h>

#include <cmath>
#include <string>

#include "platform/windows/win_handles.hpp"

namespace zefko::platform::windows {

namespace {

// ---- DPI --------------------------------------------------------------------------------------

constexpr double BASE_DPI = USER_DEFAULT_SCREEN_DPI;  // 96: scale factor 1

// MulDiv rounds to the nearest pixel and keeps the product in 64 bits, so the multiplication
// cannot overflow. 420 logical pixels at 144 DPI give 420 × 144 / 96 = 630.
int scaled(int logical, UINT dpi) { return MulDiv(logical, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI); }

// A failed query or a zero counts as 96, so a scale factor computed from the result is never zero.
// The effective DPI is the same on both axes, which is why x alone is returned.
UINT monitor_dpi(HMONITOR monitor) {
  UINT x = USER_DEFAULT_SCREEN_DPI;
  UINT y = USER_DEFAULT_SCREEN_DPI;
  if (FAILED(::GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &x, &y)) || x == 0) return USER_DEFAULT_SCREEN_DPI;
  return x;
}

// ---- monitors -----------------------------------------------------------------------------------

BOOL CALLBACK collect_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM list) {
  reinterpret_cast<std::vector<HMONITOR>*>(list)->push_back(monitor);
  // TRUE asks for the next monitor; FALSE would end the enumeration early and make
  // EnumDisplayMonitors report failure.
  return TRUE;
}

}  // namespace

void enable_per_monitor_dpi() {
  // A system that does not know the v2 context refuses it and leaves the awareness unset, so the
  // older context can still be tried.
  if (!::SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) {
    ::SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE);
  }
}

core::MonitorInfo describe_monitor(HMONITOR monitor) {
  MONITORINFOEXW info{};
  // The size tells GetMonitorInfoW that this is the extended structure; with the plain structure's
  // size, szDevice would stay empty.
  info.cbSize = sizeof info;
  core::MonitorInfo out;
  // A handle can outlive its monitor, for example after unplugging; the caller then gets a
  // default-constructed description, not an error.
  if (!::GetMonitorInfoW(monitor, &info)) return out;
  out.name = narrow(info.szDevice);
  // These are virtual desktop pixels, negative for a monitor left of or above the primary. Right
  // and bottom are exclusive, so a monitor from -1920 to 0 is 1920 wide.
  out.position = {info.rcMonitor.left, info.rcMonitor.top};
  out.size = {info.rcMonitor.right - info.rcMonitor.left, info.rcMonitor.bottom - info.rcMonitor.top};
  out.scale_factor = monitor_dpi(monitor) / BASE_DPI;
  return out;
}

// ---- creation ---------------------------------------------------------------------------------

MainWindow::MainWindow(const core::MainWindowSettings& settings) : settings_(settings) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = procedure;
  window_class.hInstance = ::GetModuleHandleW(nullptr);
  window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  window_class.hIcon = ::LoadIconW(window_class.hInstance, MAKEINTRESOURCEW(32512));
  // A system colour stands in for a brush as its index plus one, which keeps index 0 apart from
  // "no brush".
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  window_class.lpszClassName = MAIN_WINDOW_CLASS;
  ::RegisterClassExW(&window_class);

  // No caption and no frame: a popup. The thick frame gives it the system's edge resizing and
  // size limits; WM_NCCALCSIZE below gives that frame no area, so nothing of it is drawn.
  DWORD style = WS_POPUP | WS_CLIPCHILDREN | WS_SYSMENU;
  if (settings.resizable) style |= WS_THICKFRAME;
  if (settings.minimizable) style |= WS_MINIMIZEBOX;
  if (settings.maximizable) style |= WS_MAXIMIZEBOX;
  DWORD ex_style = 0;
  if (settings.always_on_top) ex_style |= WS_EX_TOPMOST;
  // A tool window gets no taskbar button.
  if (settings.skip_taskbar) ex_style |= WS_EX_TOOLWINDOW;

  // Created at the system's default place, then sized for the DPI of the monitor it landed on.
  hwnd_ = ::CreateWindowExW(ex_style, MAIN_WINDOW_CLASS, widen(settings.title).c_str(), style, CW_USEDEFAULT,
                            CW_USEDEFAULT, settings.width, settings.height, nullptr, nullptr,
                            window_class.hInstance, this);
  // The object then exists with a null hwnd_, so whoever constructs it has to check hwnd() before
  // relying on the window.
  if (hwnd_ == nullptr) return;
  // The DPI is known only now that the window is on a monitor. The resize also carries
  // SWP_FRAMECHANGED, which brings a WM_NCCALCSIZE with wparam TRUE; the one sent during creation
  // has FALSE and leaves the default frame in place.
  const UINT dpi = ::GetDpiForWindow(hwnd_);
  ::SetWindowPos(hwnd_, nullptr, 0, 0, scaled(settings.width, dpi), scaled(settings.height, dpi),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  // The desktop compositor draws the shadow as part of the non-client rendering, so switching that
  // off removes it.
  if (!settings.shadow) {
    const DWMNCRENDERINGPOLICY policy = DWMNCRP_DISABLED;
    ::DwmSetWindowAttribute(hwnd_, DWMWA_NCRENDERING_POLICY, &policy, sizeof policy);
  }
}

// The stored pointer is cleared before DestroyWindow, because destruction sends more messages
// synchronously; they then go to DefWindowProcW and not into an object that is being torn down.
MainWindow::~MainWindow() {
  if (hwnd_ != nullptr) {
    ::SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    ::DestroyWindow(hwnd_);
  }
}

void MainWindow::present() {
  // With visible off in the settings the window stays hidden until the core calls show.
  if (hwnd_ == nullptr || !settings_.visible) return;
  ::ShowWindow(hwnd_, settings_.focus ? SW_SHOW : SW_SHOWNOACTIVATE);
  if (settings_.focus) (void)set_focus();
}

// Gives the handle to use or the error to pass on. It catches both a window that never came to be
// and one already destroyed, for instance by an unprevented WM_CLOSE.
core::Result<HWND> MainWindow::alive() const {
  if (hwnd_ == nullptr || !::IsWindow(hwnd_)) return core::fail("the window is gone");
  return hwnd_;
}

// Falls back to 1.0 when there is no window or its DPI cannot be read, so callers can multiply by
// the result without a check.
double MainWindow::scale() const {
  const UINT dpi = hwnd_ != nullptr ? ::GetDpiForWindow(hwnd_) : 0;
  return dpi == 0 ? 1.0 : dpi / BASE_DPI;
}

// ---- core::Window -------------------------------------------------------------------------------

core::Result<void> MainWindow::show_impl() {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  ::ShowWindow(*window, SW_SHOW);
  return {};
}

core::Result<void> MainWindow::hide_impl() {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  ::ShowWindow(*window, SW_HIDE);
  return {};
}

core::Result<void> MainWindow::set_focus_impl() {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  ::SetForegroundWindow(*window);
  ::SetActiveWindow(*window);
  ::SetFocus(*window);
  return {};
}

core::Result<bool> MainWindow::is_visible_impl() {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  return ::IsWindowVisible(*window) != FALSE;  // a minimised window is visible too
}

core::Result<void> MainWindow::start_dragging_impl() {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  // The high bit of the key state means "down". Without a held button the move loop would have no
  // release to end it.
  if ((::GetKeyState(VK_LBUTTON) & 0x8000) == 0) return core::fail("no mouse button is pressed");
  // The system's own move loop, as if the press had been on a caption; it ends with the release.
  ::ReleaseCapture();
  // WM_NCLBUTTONDOWN takes screen coordinates, which GetCursorPos gives. SendMessageW returns only
  // after the move loop ends, so this call lasts as long as the drag; the loop dispatches messages
  // meanwhile, and WM_MOVE still reaches handle().
  POINT cursor{};
  ::GetCursorPos(&cursor);
  ::SendMessageW(*window, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(cursor.x, cursor.y));
  return {};
}

core::Result<void> MainWindow::set_size_impl(core::Size physical) {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  // The system holds the size within the limits that WM_GETMINMAXINFO gives.
  if (!::SetWindowPos(*window, nullptr, 0, 0, physical.width, physical.height,
                      SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE)) {
    return fail_system("set size");
  }
  return {};
}

core::Result<void> MainWindow::set_position_impl(core::Point physical) {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  if (!::SetWindowPos(*window, nullptr, physical.x, physical.y, 0, 0,
                      SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE)) {
    return fail_system("set position");
  }
  return {};
}

core::Result<core::Point> MainWindow::outer_position_impl() {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  RECT rect{};
  if (!::GetWindowRect(*window, &rect)) return fail_system("outer position");
  return core::Point{rect.left, rect.top};
}

core::Result<core::Size> MainWindow::outer_size_impl() {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  RECT rect{};
  if (!::GetWindowRect(*window, &rect)) return fail_system("outer size");
  return core::Size{rect.right - rect.left, rect.bottom - rect.top};
}

core::Result<double> MainWindow::scale_factor_impl() {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  return scale();
}

core::Result<std::optional<core::MonitorInfo>> MainWindow::current_monitor_impl() {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  // A window lying outside all monitors gives a null handle here, reported as success with an
  // empty optional; an error means that the window is gone.
  HMONITOR monitor = ::MonitorFromWindow(*window, MONITOR_DEFAULTTONULL);
  if (monitor == nullptr) return std::optional<core::MonitorInfo>();
  return std::optional(describe_monitor(monitor));
}

core::Result<std::optional<core::MonitorInfo>> MainWindow::primary_monitor_impl() {
  // The primary monitor's top left corner is the origin of the virtual desktop, so this point
  // finds it. No window is involved, hence no alive() check.
  HMONITOR monitor = ::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  if (monitor == nullptr) return std::optional<core::MonitorInfo>();
  return std::optional(describe_monitor(monitor));
}

core::Result<std::vector<core::MonitorInfo>> MainWindow::available_monitors_impl() {
  std::vector<HMONITOR> monitors;
  if (!::EnumDisplayMonitors(nullptr, nullptr, collect_monitor, reinterpret_cast<LPARAM>(&monitors))) {
    return fail_system("list the monitors");
  }
  std::vector<core::MonitorInfo> out;
  HMONITOR primary = ::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  for (HMONITOR monitor : monitors) {
    // The primary goes to the front and the others keep their order: B, P, C with P as primary
    // becomes P, B, C.
    if (monitor == primary) out.insert(out.begin(), describe_monitor(monitor));
    else out.push_back(describe_monitor(monitor));
  }
  return out;
}

core::Result<void> MainWindow::set_round_rect_region_impl(int right, int bottom, int ellipse_w, int ellipse_h) {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  // Coordinates count from the window's top left corner. The ellipse measures are full width and
  // height, so a corner radius of 12 needs 24 for both.
  HRGN region = ::CreateRoundRectRgn(0, 0, right, bottom, ellipse_w, ellipse_h);
  if (region == nullptr) return core::fail("create the rounded region");
  // The window owns the region once it is set; until then it is ours to delete.
  if (!::SetWindowRgn(*window, region, TRUE)) {
    ::DeleteObject(region);
    return core::fail("set the window region");
  }
  return {};
}

// ---- the window procedure -------------------------------------------------------------------------

LRESULT CALLBACK MainWindow::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<MainWindow*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    // Set here because CreateWindowExW has not returned yet, while the messages it sends next
    // already make handle() use hwnd_.
    self->hwnd_ = window;
  }
  auto* self = reinterpret_cast<MainWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  // Covers messages before WM_NCCREATE, such as the first WM_GETMINMAXINFO, and those after the
  // pointer has been cleared.
  if (self == nullptr) return ::DefWindowProcW(window, message, wparam, lparam);
  return self->handle(message, wparam, lparam);
}

LRESULT MainWindow::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_NCCALCSIZE:
      // The whole window is client area: no caption, no visible frame.
      if (wparam == TRUE) return 0;
      break;
    case WM_NCHITTEST: {
      if (!settings_.resizable) return HTCLIENT;
      // Only the height can change (equal minimum and maximum width), so only the top and
      // bottom edges resize.
      RECT rect{};
      ::GetWindowRect(hwnd_, &rect);
      // The macro keeps the sign, which matters on a monitor above the primary, where y is
      // negative.
      const int y = GET_Y_LPARAM(lparam);
      // At 144 DPI the band is 6 × 1.5 = 9 pixels: with top 100 and bottom 700, y from 100 to 108
      // hits the top edge and 691 to 699 the bottom one.
      const int band = static_cast<int>(std::lround(RESIZE_BAND * scale()));
      if (y < rect.top + band) return HTTOP;
      if (y >= rect.bottom - band) return HTBOTTOM;
      return HTCLIENT;
    }
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
      const UINT dpi = ::GetDpiForWindow(hwnd_);
      // The limits are logical and scaled at each request, so they follow the window to a monitor
      // with another DPI. A width of 0 leaves the system's own limit for both dimensions.
      if (settings_.min_width > 0) info->ptMinTrackSize = {scaled(settings_.min_width, dpi), scaled(settings_.min_height, dpi)};
      if (settings_.max_width > 0) {
        info->ptMaxTrackSize = {scaled(settings_.max_width, dpi), scaled(settings_.max_height, dpi)};
        // Caps the maximised size as well, which the system would otherwise take from the monitor.
        info->ptMaxSize = info->ptMaxTrackSize;
      }
      return 0;
    }
    case WM_DPICHANGED: {
      // The system's suggestion keeps the window's logical size on the new monitor.
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      ::SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_MOVE: {
      RECT rect{};
      ::GetWindowRect(hwnd_, &rect);
      // The position comes from the window rectangle, as in outer_position_impl, because the
      // message's own coordinates describe the client area.
      core::WindowEvent event{core::WindowEvent::Kind::moved, {rect.left, rect.top}, {}, false};
      deliver(event);
      return 0;
    }
    case WM_SIZE: {
      // A minimised window has no useful size, so no resized event goes out.
      if (wparam == SIZE_MINIMIZED) break;
      RECT rect{};
      ::GetWindowRect(hwnd_, &rect);
      core::WindowEvent event{core::WindowEvent::Kind::resized, {}, {rect.right - rect.left, rect.bottom - rect.top}, false};
      deliver(event);
      return 0;
    }
    case WM_CLOSE: {
      core::WindowEvent event{core::WindowEvent::Kind::close_requested, {}, {}, false};
      deliver(event);
      // The receiver answers by setting close_prevented during deliver(). Left false, the message
      // goes on to DefWindowProcW, which destroys the window.
      if (event.close_prevented) return 0;
      break;
    }
    case WM_NCDESTROY: {
      ::SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
      // The last message of the window's life. The default handling still needs the handle, so
      // hwnd_ is cleared after it, and returning here avoids the shared call below with a null
      // handle.
      const LRESULT result = ::DefWindowProcW(hwnd_, message, wparam, lparam);
      hwnd_ = nullptr;
      return result;
    }
    default:
      break;
  }
  return ::DefWindowProcW(hwnd_, message, wparam, lparam);
}

}  // namespace zefko::platform::windows
