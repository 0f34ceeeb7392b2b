// The main window as Wine's user32 really makes it: styles, size limits, docking on the virtual
// screen, the rounded region after a resize, close hiding, and the events the core hears.

#include "platform/windows/main_window.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "core/config.hpp"
#include "core/host.hpp"
#include "windows/win_test_support.hpp"

namespace zefko::platform::windows {
namespace {

// Each test gets its own fixture object, so it starts with a fresh configuration and a real window
// built from it, destroyed when the test ends.
class MainWindowTest : public ::testing::Test {
 protected:
  // GoogleTest runs this once before it constructs the suite's first fixture, and so before the
  // first window exists. Windows fixes a window's DPI awareness when the window is created, so a
  // later call would not change it.
  static void SetUpTestSuite() { enable_per_monitor_dpi(); }

  core::AppConfiguration config = core::make_app_configuration();
  // Must stay declared after config: members are initialised in declaration order, and this
  // initialiser reads config.main_window.
  MainWindow window{config.main_window};

  HWND hwnd() const { return window.hwnd(); }
  RECT rect() const {
    // Screen coordinates, with right and bottom exclusive: the last row inside the window is
    // bottom - 1, so the probes at bottom - 2 below lie one row above it.
    RECT r{};
    ::GetWindowRect(hwnd(), &r);
    return r;
  }
};

TEST_F(MainWindowTest, IsAFramelessTopmostToolWindowOfTheConfiguredSize) {
  ASSERT_NE(hwnd(), nullptr);
  window.present();
  test::pump_messages(100);
  const LONG style = ::GetWindowLongW(hwnd(), GWL_STYLE);
  const LONG ex_style = ::GetWindowLongW(hwnd(), GWL_EXSTYLE);
  EXPECT_TRUE(style & WS_POPUP);
  // WS_CAPTION is two bits, WS_BORDER and WS_DLGFRAME, and both must be clear. A thin border alone
  // would fail here too.
  EXPECT_FALSE(style & WS_CAPTION) << "no title bar";
  EXPECT_FALSE(style & WS_CHILD);
  EXPECT_TRUE(ex_style & WS_EX_TOPMOST);
  EXPECT_TRUE(ex_style & WS_EX_TOOLWINDOW) << "no taskbar button";
  EXPECT_FALSE(ex_style & WS_EX_APPWINDOW);
  EXPECT_TRUE(::IsWindowVisible(hwnd()));

  // The client area is the whole window: no frame is drawn.
  RECT client{};
  ::GetClientRect(hwnd(), &client);
  const RECT outer = rect();
  // GetClientRect puts left and top at 0, so right and bottom are already the client's width and
  // height.
  EXPECT_EQ(client.right, outer.right - outer.left);
  EXPECT_EQ(client.bottom, outer.bottom - outer.top);

  const double scale = window.scale_factor().value();
  // The cast drops any fraction. At 120 DPI the scale is 1.25, which makes the window 500 × 900
  // physical pixels.
  EXPECT_EQ(outer.right - outer.left, static_cast<int>(400 * scale));
  EXPECT_EQ(outer.bottom - outer.top, static_cast<int>(720 * scale));
  wchar_t title[32] = {};
  ::GetWindowTextW(hwnd(), title, 32);
  EXPECT_STREQ(title, L"Zefko");
}

TEST_F(MainWindowTest, SizesStayWithinTheLimitsAndOnlyTheHeightChanges) {
  // The width comes out as 400 whatever is asked, and the height is held between 420 and 1200. The
  // rows with 419 and 1200 sit at the limits: 419 is raised to 420, while 1200 stays.
  const struct {
    int width, height;    // asked, logical
    int expected_w, expected_h;
  } cases[] = {
      {400, 800, 400, 800}, {100, 100, 400, 420},   {400, 419, 400, 420},   {400, 1200, 400, 1200},
      {400, 5000, 400, 1200}, {900, 600, 400, 600}, {1, 1, 400, 420},
  };
  const double scale = window.scale_factor().value();
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    ASSERT_TRUE(window.set_size(c.width, c.height, core::Unit::logical));
    const auto size = window.outer_size();
    ASSERT_TRUE(size);
    EXPECT_EQ(size->width, static_cast<int>(c.expected_w * scale));
    EXPECT_EQ(size->height, static_cast<int>(c.expected_h * scale));
  }
  // A width of 0 is refused, although 1 is merely clamped. NaN needs a check of its own, since it
  // compares false with both limits and so passes through a plain clamp, and converting it to an
  // integer is undefined.
  EXPECT_FALSE(window.set_size(0, 500, core::Unit::logical));
  EXPECT_FALSE(window.set_size(400, std::numeric_limits<double>::quiet_NaN(), core::Unit::physical));

  // The user's drag of an edge is limited the same way.
  MINMAXINFO limits{};
  ::SendMessageW(hwnd(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
  // The structure was sent zeroed, not filled in by the system, so these values come from the
  // window procedure. Equal minimum and maximum widths are what stop a sideways drag.
  EXPECT_EQ(limits.ptMinTrackSize.x, static_cast<int>(400 * scale));
  EXPECT_EQ(limits.ptMinTrackSize.y, static_cast<int>(420 * scale));
  EXPECT_EQ(limits.ptMaxTrackSize.x, static_cast<int>(400 * scale));
  EXPECT_EQ(limits.ptMaxTrackSize.y, static_cast<int>(1200 * scale));
}

TEST_F(MainWindowTest, OnlyTheTopAndBottomEdgesResize) {
  // Hit tests carry screen coordinates. Away from the origin, code that took them for client
  // coordinates would give wrong answers: at 96 DPI the top probe is y = 201 and the bottom one
  // 200 + 720 - 2 = 918.
  ASSERT_TRUE(window.set_position(300, 200, core::Unit::physical));
  const RECT r = rect();
  const auto hit = [&](int x, int y) {
    return ::SendMessageW(hwnd(), WM_NCHITTEST, 0, MAKELPARAM(x, y));
  };
  EXPECT_EQ(hit(r.left + 200, r.top + 1), HTTOP);
  EXPECT_EQ(hit(r.left + 200, r.bottom - 2), HTBOTTOM);
  EXPECT_EQ(hit(r.left + 1, r.top + 300), HTCLIENT) << "the width cannot change";
  EXPECT_EQ(hit(r.right - 2, r.top + 300), HTCLIENT);
  EXPECT_EQ(hit(r.left + 200, r.top + 300), HTCLIENT);
}

// A stand-in for the web view's window, which the runtime creates later as a child filling the
// client area and which answers every hit test there as "client".
HWND cover_client_area(HWND parent) {
  WNDCLASSEXW cover_class{};
  cover_class.cbSize = sizeof cover_class;
  cover_class.lpfnWndProc = ::DefWindowProcW;
  cover_class.hInstance = ::GetModuleHandleW(nullptr);
  // If the class is already registered, the registration fails, its result is not looked at, and
  // the creation below still finds the class by name.
  cover_class.lpszClassName = L"ZefkoTestWebViewCover";
  ::RegisterClassExW(&cover_class);
  RECT client{};
  ::GetClientRect(parent, &client);
  // The cover takes the client size of this moment and does not follow later resizes. The test
  // only makes the window lower afterwards, so it stays covered. The caller checks for null and
  // destroys the window.
  return ::CreateWindowExW(0, cover_class.lpszClassName, L"", WS_CHILD | WS_VISIBLE, 0, 0, client.right, client.bottom,
                           parent, nullptr, cover_class.hInstance, nullptr);
}

std::wstring class_of(HWND window) {
  // Zeroed first, so a null window, for which GetClassNameW writes nothing, gives an empty string.
  wchar_t name[64] = {};
  ::GetClassNameW(window, name, 64);
  return name;
}

TEST_F(MainWindowTest, TheEdgesStayResizableAboveTheWebViewsWindow) {
  ASSERT_TRUE(window.set_position(100, 50, core::Unit::physical));
  // WindowFromPoint does not find hidden windows, so the window must be on the screen before the
  // probes.
  window.present();
  HWND cover = cover_client_area(hwnd());
  ASSERT_NE(cover, nullptr);
  // Needed once the cover exists: WindowFromPoint gives the topmost child at a point, so the edge
  // windows have to lie above the cover among their siblings.
  window.raise_edges();
  test::pump_messages(100);
  const RECT r = rect();
  const int x = r.left + 200;
  const struct {
    int y;
    LRESULT hit;
  } edges[] = {{r.top + 1, HTTOP}, {r.bottom - 2, HTBOTTOM}};
  for (const auto& edge : edges) {
    // The window the system asks about a press there is one of ours, and its answer resizes.
    HWND under = ::WindowFromPoint(POINT{x, edge.y});
    EXPECT_EQ(class_of(under), EDGE_WINDOW_CLASS) << edge.y;
    EXPECT_EQ(::GetParent(under), hwnd());
    EXPECT_EQ(::SendMessageW(under, WM_NCHITTEST, 0, MAKELPARAM(x, edge.y)), edge.hit) << edge.y;
  }
  // Everywhere else the web view takes the pointer itself.
  EXPECT_EQ(::WindowFromPoint(POINT{x, r.top + 300}), cover);
  EXPECT_EQ(::WindowFromPoint(POINT{r.left + 1, r.top + 300}), cover) << "the width cannot change";

  // The edges follow a resize: the bottom one is at the new bottom.
  ASSERT_TRUE(window.set_size(400, 600, core::Unit::physical));
  const RECT resized = rect();
  // At 96 DPI this probes y = 50 + 600 - 2 = 648, where the first bottom probe was at 768. An edge
  // window left at its old place would be missed here and the cover found instead.
  HWND bottom = ::WindowFromPoint(POINT{x, resized.bottom - 2});
  EXPECT_EQ(class_of(bottom), EDGE_WINDOW_CLASS);
  EXPECT_EQ(::SendMessageW(bottom, WM_NCHITTEST, 0, MAKELPARAM(x, resized.bottom - 2)), HTBOTTOM);
  ::DestroyWindow(cover);
}

// Windows' text size (say 130 %) is not part of the page's scale: at 120 DPI the 400 logical
// pixels are 500 physical ones and the page lays out in 400 CSS pixels, as at every DPI.
TEST_F(MainWindowTest, ThePageIsFourHundredCssPixelsWideAtEveryDpi) {
  EXPECT_EQ(physical_pixels(400, 120), 500);
  EXPECT_DOUBLE_EQ(rasterization_scale(120), 1.25);
  // Each of these DPIs gives a whole number of pixels, so equality does not hang on rounding: 168
  // gives 700, and 700 / 1.75 is 400. A DPI of 100 would give 416.67.
  for (const UINT dpi : {96u, 120u, 144u, 168u, 192u, 288u}) {
    EXPECT_DOUBLE_EQ(physical_pixels(400, dpi) / rasterization_scale(dpi), 400.0) << dpi;
  }
  // The window as created on this screen, whatever its DPI.
  const auto size = window.outer_size();
  ASSERT_TRUE(size);
  EXPECT_DOUBLE_EQ(size->width / rasterization_scale(::GetDpiForWindow(hwnd())), 400.0);
}

TEST_F(MainWindowTest, PostedTasksRunLaterFromTheWindowProcedureInOrder) {
  std::vector<int> ran;
  ASSERT_TRUE(post_to_window(hwnd(), [&ran] { ran.push_back(1); }));
  ASSERT_TRUE(post_to_window(hwnd(), [&ran] { ran.push_back(2); }));
  // Nothing has pumped messages yet, so a task that had already run must have run inside
  // post_to_window.
  EXPECT_TRUE(ran.empty()) << "never inside the caller";
  EXPECT_TRUE(test::pump_until([&ran] { return ran.size() == 2; }));
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  // PostMessageW accepts a null window and posts to the thread instead, where no window procedure
  // would run the task, so null has to come back as a failure.
  EXPECT_FALSE(post_to_window(nullptr, [] {}));
}

TEST_F(MainWindowTest, ShownOrHiddenOnRequestTheFirstPresentationNoLongerDecides) {
  // A launch's action (hide) that comes before the page has loaded holds.
  ASSERT_TRUE(window.hide());
  // The window was never shown, yet the earlier hide() counts as a decision, and present() must
  // not override it.
  window.present();
  EXPECT_FALSE(::IsWindowVisible(hwnd()));
}

TEST_F(MainWindowTest, TheBackgroundIsTheThemesColour) {
  // GetPixel gives CLR_INVALID for a window that is not visible, so the window is shown first.
  window.present();
  // Despite its name this is the window's own client-area DC, so the pixel at (200, 300) is
  // counted from the client's corner.
  HDC screen = ::GetDC(hwnd());
  const struct {
    const char* theme;
    // COLORREF keeps red in the lowest byte, so the first colour is 0x0050312E. The brush's
    // lbColor and GetPixel use the same layout and compare directly.
    COLORREF colour;
  } themes[] = {{"DeepGray", RGB(0x2E, 0x31, 0x50)}, {"FrostWhite", RGB(0xF0, 0xF4, 0xFA)}};
  for (const auto& t : themes) {
    window.set_background(theme_colour(t.theme));
    // The brush belongs to the window class, not to the window, so it is read back from there.
    const auto brush = reinterpret_cast<HBRUSH>(::GetClassLongPtrW(hwnd(), GCLP_HBRBACKGROUND));
    LOGBRUSH described{};
    ASSERT_TRUE(::GetObjectW(brush, sizeof described, &described)) << t.theme;
    EXPECT_EQ(described.lbColor, t.colour) << t.theme;
    ::RedrawWindow(hwnd(), nullptr, nullptr, RDW_ERASE | RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    // RDW_UPDATENOW has the erasing done before RedrawWindow returns, so the pixel can be read
    // without pumping messages.
    EXPECT_EQ(::GetPixel(screen, 200, 300), t.colour) << t.theme << ": not white while the page loads";
  }
  ::ReleaseDC(hwnd(), screen);
}

TEST_F(MainWindowTest, DocksSixteenFromTheRightAndSixtyFromTheTopOfItsMonitor) {
  window.present();
  const auto monitor = window.current_monitor();
  // Two levels: the outer result says whether the query worked, the inner optional whether a
  // monitor was found.
  ASSERT_TRUE(monitor && *monitor);
  // The virtual display of the tests.
  EXPECT_EQ((*monitor)->position, (core::Point{0, 0}));
  EXPECT_EQ((*monitor)->size, (core::Size{1920, 1080}));
  EXPECT_EQ((*monitor)->scale_factor, 1.0);

  // Moved away first, so that the position checked below can come only from docking.
  ASSERT_TRUE(window.set_position(10, 500, core::Unit::physical));
  core::dock_main_window(window);
  const auto position = window.outer_position();
  const auto size = window.outer_size();
  ASSERT_TRUE(position && size);
  EXPECT_EQ(position->x, 1920 - size->width - 16);
  EXPECT_EQ(position->y, 60);
  // 1920 - 400 - 16, as a plain number: the check above uses the reported width and would also
  // pass with a wrong one.
  EXPECT_EQ(position->x, 1504);
}

TEST_F(MainWindowTest, MonitorsListThePrimaryFirst) {
  const auto primary = window.primary_monitor();
  ASSERT_TRUE(primary && *primary);
  const auto all = window.available_monitors();
  ASSERT_TRUE(all);
  ASSERT_FALSE(all->empty());
  EXPECT_EQ(all->front().name, (*primary)->name);
  // Without a name, the comparison above could hold between two empty strings.
  EXPECT_FALSE((*primary)->name.empty());
}

// Whether the point lies inside the window's region (window coordinates).
bool in_region(HWND window, int x, int y) {
  // GetWindowRgn copies into a region that must already exist, and this function owns and deletes
  // that copy. A window with no region gives ERROR, and every point then counts as outside.
  HRGN region = ::CreateRectRgn(0, 0, 0, 0);
  const bool has = ::GetWindowRgn(window, region) != ERROR;
  const bool inside = has && ::PtInRegion(region, x, y);
  ::DeleteObject(region);
  return inside;
}

TEST_F(MainWindowTest, CornersAreRoundedAndStayRoundedAfterAResize) {
  // Subscribed before the loop, so each resize renews the region. The call below shapes only the
  // present size.
  window.subscribe(core::round_on_resize(window));
  core::apply_round_corners(window);
  // At 96 DPI the window is already 400 × 720, so the first round checks the region set above. The
  // next two grow and then shrink the window.
  for (int height : {720, 900, 500}) {
    SCOPED_TRACE(height);
    ASSERT_TRUE(window.set_size(400, height, core::Unit::physical));
    test::pump_messages(20);
    HRGN region = ::CreateRectRgn(0, 0, 0, 0);
    ASSERT_NE(::GetWindowRgn(hwnd(), region), ERROR) << "a region is set";
    RECT box{};
    ::GetRgnBox(region, &box);
    ::DeleteObject(region);
    EXPECT_EQ(box.left, 0);
    EXPECT_EQ(box.top, 0);
    // The box's right and bottom are exclusive, so column 399 and row height - 1 still belong to
    // the region.
    EXPECT_EQ(box.right, 400);
    EXPECT_EQ(box.bottom, height) << "the region follows the new height";
    // Each corner's pixel is cut off by the 16 × 16 ellipse; the edges' middles are not.
    EXPECT_FALSE(in_region(hwnd(), 0, 0));
    EXPECT_FALSE(in_region(hwnd(), 399, 0));
    EXPECT_FALSE(in_region(hwnd(), 0, height - 1));
    EXPECT_FALSE(in_region(hwnd(), 399, height - 1));
    EXPECT_TRUE(in_region(hwnd(), 200, 0));
    EXPECT_TRUE(in_region(hwnd(), 200, height - 1));
    EXPECT_TRUE(in_region(hwnd(), 0, height / 2));
    // The ellipse's radius is 8, so (8, 8) is the centre of the corner's arc. The corner pixel
    // lies about 11 pixels from it and is cut off.
    EXPECT_TRUE(in_region(hwnd(), 8, 8));
  }
}

TEST_F(MainWindowTest, CloseRequestHidesTheWindowAndKeepsIt) {
  core::Platform platform;
  // A plain pointer: the fixture's window outlives app, which is local to this test. It is set
  // before app is built from the platform.
  platform.main_window = &window;
  test::TestApplication app(config, platform);
  window.subscribe(core::hide_on_close(app.app));
  window.present();
  ASSERT_TRUE(::IsWindowVisible(hwnd()));
  // Alt+F4 arrives as the system's close command.
  ::SendMessageW(hwnd(), WM_SYSCOMMAND, SC_CLOSE, 0);
  // By default SC_CLOSE leads to WM_CLOSE, which destroys the window, so a live handle shows that
  // the subscriber prevented that. SendMessageW returns after the handling, so no pumping is
  // needed.
  EXPECT_TRUE(::IsWindow(hwnd()));
  EXPECT_FALSE(::IsWindowVisible(hwnd()));
  // A failed query becomes true here and fails the check, instead of passing for hidden.
  EXPECT_EQ(window.is_visible().value_or(true), false);
  ASSERT_TRUE(window.show());
  EXPECT_TRUE(::IsWindowVisible(hwnd()));
}

TEST_F(MainWindowTest, MovesAndResizesReachTheSubscribers) {
  std::vector<core::WindowEvent> events;
  window.subscribe([&events](core::WindowEvent& e) { events.push_back(e); });
  ASSERT_TRUE(window.set_position(120, 80, core::Unit::physical));
  ASSERT_TRUE(window.set_size(400, 600, core::Unit::physical));
  // Flags rather than an exact list, so extra events and their order do not matter. No messages
  // are pumped, so both events must arrive during the calls themselves.
  bool moved = false;
  bool resized = false;
  for (const auto& e : events) {
    if (e.kind == core::WindowEvent::Kind::moved && e.position == core::Point{120, 80}) moved = true;
    if (e.kind == core::WindowEvent::Kind::resized && e.size == core::Size{400, 600}) resized = true;
  }
  EXPECT_TRUE(moved);
  EXPECT_TRUE(resized);
}

TEST_F(MainWindowTest, LogicalUnitsFollowTheScaleFactor) {
  const double scale = window.scale_factor().value();
  ASSERT_GT(scale, 0.0);
  ASSERT_TRUE(window.set_position(100, 50, core::Unit::logical));
  const auto position = window.outer_position();
  ASSERT_TRUE(position);
  EXPECT_EQ(position->x, static_cast<int>(100 * scale));
  // Fractions are dropped: at a scale of 1.25 the 50 logical pixels are 62.5 and become 62.
  EXPECT_EQ(position->y, static_cast<int>(50 * scale));
  EXPECT_EQ(scale, ::GetDpiForWindow(hwnd()) / 96.0);
}

}  // namespace
}  // namespace zefko::platform::windows
