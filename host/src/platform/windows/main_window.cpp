#include "platform/windows/main_window.hpp"

// Sections: DPI · tasks · monitors · creation · core::Window · the window procedure · the edges.

#include <dwmapi.h>
#include <shellscalingapi.h>
#include <windowsx.h>

#include <cmath>
#include <memory>
#include <string>

#include "core/theme_file.hpp"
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

// ---- tasks ---------------------------------------------------------------------------------------

// A task posted to the main window: its lParam owns a heap std::function<void()>.
constexpr UINT TASK_MESSAGE = WM_APP + 0x2A;

using Task = std::function<void()>;

// Whether the left button (as the person's mouse settings name it) is down now.
bool left_button_down() {
  const int key = ::GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
  return (::GetAsyncKeyState(key) & 0x8000) != 0;
}

// ---- monitors -----------------------------------------------------------------------------------

BOOL CALLBACK collect_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM list) {
  reinterpret_cast<std::vector<HMONITOR>*>(list)->push_back(monitor);
  // TRUE asks for the next monitor; FALSE would end the enumeration early and make
  // EnumDisplayMonitors report failure.
  return TRUE;
}

}  // namespace

COLORREF theme_colour(std::string_view theme) {
  const std::uint32_t rgb = core::theme_background(theme);
  return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

int physical_pixels(int logical, UINT dpi) { return scaled(logical, dpi); }

double rasterization_scale(UINT dpi) { return (dpi == 0 ? USER_DEFAULT_SCREEN_DPI : dpi) / BASE_DPI; }

bool post_to_window(HWND window, std::function<void()> task) {
  auto held = std::make_unique<Task>(std::move(task));
  if (window == nullptr || !::PostMessageW(window, TASK_MESSAGE, 0, reinterpret_cast<LPARAM>(held.get()))) {
    return false;
  }
  held.release();  // the window procedure owns it now
  return true;
}

void enable_per_monitor_dpi() {
  // A system that does not know the v2 context refuses it and leaves the awareness unset, so the
  // older context can still be tried.
  if (!::SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) {
    ::SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE);
  }
}

core::MonitorInfo describe_monitor(HMONITOR monitor) {
  MONITORINFOEXW info{};
  info.cbSize = sizeof info;
  core::MonitorInfo out;
  if (!::GetMonitorInfoW(monitor, &info)) return out;
  out.name = narrow(info.szDevice);
  out.position = {info.rcMonitor.left, info.rcMonitor.top};
  out.size = {info.rcMonitor.right - info.rcMonitor.left, info.rcMonitor.bottom - info.rcMonitor.top};
  // Less the taskbar and the desk bands that keep a side of the screen for themselves.
  out.work_area = core::Area{{info.rcWork.left, info.rcWork.top},
                             {info.rcWork.right - info.rcWork.left, info.rcWork.bottom - info.rcWork.top}};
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
  // The background is the theme's, set per window below (set_background).
  window_class.hbrBackground = nullptr;
  window_class.lpszClassName = MAIN_WINDOW_CLASS;
  ::RegisterClassExW(&window_class);

  WNDCLASSEXW edge_class{};
  edge_class.cbSize = sizeof edge_class;
  edge_class.lpfnWndProc = edge_procedure;
  edge_class.hInstance = window_class.hInstance;
  edge_class.lpszClassName = EDGE_WINDOW_CLASS;
  ::RegisterClassExW(&edge_class);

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
  if (hwnd_ == nullptr) return;
  const UINT dpi = ::GetDpiForWindow(hwnd_);
  ::SetWindowPos(hwnd_, nullptr, 0, 0, scaled(settings.width, dpi), scaled(settings.height, dpi),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  if (!settings.shadow) {
    const DWMNCRENDERINGPOLICY policy = DWMNCRP_DISABLED;
    ::DwmSetWindowAttribute(hwnd_, DWMWA_NCRENDERING_POLICY, &policy, sizeof policy);
  }
  set_background(theme_colour(core::DEFAULT_THEME));
  // The web view's window fills the client area and takes every hit test there, its own
  // process's answer being "client": only a window of ours above it can answer for the edges.
  if (settings.resizable) {
    for (HWND& edge : edges_) {
      edge = ::CreateWindowExW(WS_EX_NOPARENTNOTIFY, EDGE_WINDOW_CLASS, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS,
                               0, 0, 0, 0, hwnd_, nullptr, window_class.hInstance, nullptr);
    }
    place_edges();
  }
}

MainWindow::~MainWindow() {
  if (hwnd_ != nullptr) {
    ::SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    // Tasks not yet run go with the window.
    MSG left;
    while (::PeekMessageW(&left, hwnd_, TASK_MESSAGE, TASK_MESSAGE, PM_REMOVE)) {
      delete reinterpret_cast<Task*>(left.lParam);
    }
    // The class outlives this window; its brush does not.
    ::SetClassLongPtrW(hwnd_, GCLP_HBRBACKGROUND, 0);
    ::DestroyWindow(hwnd_);
  }
  if (background_ != nullptr) ::DeleteObject(background_);
}

void MainWindow::present() {
  if (hwnd_ == nullptr || !settings_.visible || settled_) return;
  settled_ = true;
  ::ShowWindow(hwnd_, settings_.focus ? SW_SHOW : SW_SHOWNOACTIVATE);
  if (settings_.focus) (void)set_focus();
}

void MainWindow::set_background(COLORREF colour) {
  if (hwnd_ == nullptr) return;
  HBRUSH brush = ::CreateSolidBrush(colour);
  if (brush == nullptr) return;
  ::SetClassLongPtrW(hwnd_, GCLP_HBRBACKGROUND, reinterpret_cast<LONG_PTR>(brush));
  if (background_ != nullptr) ::DeleteObject(background_);
  background_ = brush;
  ::InvalidateRect(hwnd_, nullptr, TRUE);
  for (HWND edge : edges_) {
    if (edge != nullptr) ::InvalidateRect(edge, nullptr, TRUE);
  }
}

void MainWindow::raise_edges() {
  for (HWND edge : edges_) {
    if (edge != nullptr) ::SetWindowPos(edge, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
}

void MainWindow::place_edges() {
  if (edges_[0] == nullptr || edges_[1] == nullptr) return;
  RECT client{};
  ::GetClientRect(hwnd_, &client);
  const int width = client.right - client.left;
  const int band = static_cast<int>(std::lround(RESIZE_BAND * scale()));
  ::SetWindowPos(edges_[0], HWND_TOP, 0, 0, width, band, SWP_NOACTIVATE);
  ::SetWindowPos(edges_[1], HWND_TOP, 0, client.bottom - band, width, band, SWP_NOACTIVATE);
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
  settled_ = true;
  ::ShowWindow(*window, SW_SHOW);
  return {};
}

core::Result<void> MainWindow::hide_impl() {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  settled_ = true;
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
  if (!left_button_down()) return core::fail("no mouse button is pressed");
  // The system's move loop is modal: it starts from the window procedure, after the page's call
  // (a web view event) has returned, and only if the button is still down by then.
  const bool posted = post_to_window(*window, [window = *window] {
    if (!left_button_down()) return;
    // As if the press had been on a caption; the loop ends with the release.
    ::ReleaseCapture();
    POINT cursor{};
    ::GetCursorPos(&cursor);
    ::SendMessageW(window, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(cursor.x, cursor.y));
  });
  if (!posted) return fail_system("start dragging");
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
    case TASK_MESSAGE: {
      const std::unique_ptr<Task> task(reinterpret_cast<Task*>(lparam));
      try {
        if (task && *task) (*task)();
      } catch (...) {
        // Nothing may unwind into the system's dispatch; the task's own answer reports failures.
      }
      return 0;
    }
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
      const int y = GET_Y_LPARAM(lparam);
      const int band = static_cast<int>(std::lround(RESIZE_BAND * scale()));
      if (y < rect.top + band) return HTTOP;
      if (y >= rect.bottom - band) return HTBOTTOM;
      return HTCLIENT;
    }
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
      const UINT dpi = ::GetDpiForWindow(hwnd_);
      if (settings_.min_width > 0) info->ptMinTrackSize = {scaled(settings_.min_width, dpi), scaled(settings_.min_height, dpi)};
      if (settings_.max_width > 0) {
        info->ptMaxTrackSize = {scaled(settings_.max_width, dpi), scaled(settings_.max_height, dpi)};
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
      core::WindowEvent event{core::WindowEvent::Kind::moved, {rect.left, rect.top}, {}, false};
      deliver(event);
      return 0;
    }
    case WM_SIZE: {
      if (wparam == SIZE_MINIMIZED) break;
      place_edges();
      RECT rect{};
      ::GetWindowRect(hwnd_, &rect);
      core::WindowEvent event{core::WindowEvent::Kind::resized, {}, {rect.right - rect.left, rect.bottom - rect.top}, false};
      deliver(event);
      return 0;
    }
    case WM_CLOSE: {
      core::WindowEvent event{core::WindowEvent::Kind::close_requested, {}, {}, false};
      deliver(event);
      if (event.close_prevented) return 0;
      break;
    }
    case WM_DESTROY:
      edges_[0] = edges_[1] = nullptr;  // destroyed with their parent
      break;
    case WM_NCDESTROY: {
      ::SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
      const LRESULT result = ::DefWindowProcW(hwnd_, message, wparam, lparam);
      hwnd_ = nullptr;
      return result;
    }
    default:
      break;
  }
  return ::DefWindowProcW(hwnd_, message, wparam, lparam);
}

// ---- the edges ------------------------------------------------------------------------------------

// An edge answers a hit test with the main window's own answer for the point (its top or bottom
// edge) and hands the press to the main window, so that the system's size loop runs there.
// (Answering HTTRANSPARENT instead would pass the test to the windows beneath of this thread,
// among them the web view's own host window, which answers "client".)
LRESULT CALLBACK MainWindow::edge_procedure(HWND edge, UINT message, WPARAM wparam, LPARAM lparam) {
  HWND main = ::GetParent(edge);
  switch (message) {
    case WM_NCHITTEST: {
      const LRESULT hit = main != nullptr ? ::SendMessageW(main, WM_NCHITTEST, wparam, lparam) : HTNOWHERE;
      return hit == HTTOP || hit == HTBOTTOM ? hit : HTTRANSPARENT;
    }
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONDBLCLK:
      if (main != nullptr) return ::SendMessageW(main, message, wparam, lparam);
      break;
    case WM_ERASEBKGND: {
      // The main window's background: the theme's colour.
      RECT area{};
      ::GetClientRect(edge, &area);
      auto brush = main != nullptr ? reinterpret_cast<HBRUSH>(::GetClassLongPtrW(main, GCLP_HBRBACKGROUND)) : nullptr;
      if (brush != nullptr) ::FillRect(reinterpret_cast<HDC>(wparam), &area, brush);
      return 1;
    }
    default:
      break;
  }
  return ::DefWindowProcW(edge, message, wparam, lparam);
}

}  // namespace zefko::platform::windows
