// The real program on its own X server with a window manager: the window's hints and limits, the
// first docking, the page starting and reaching the database through the bridge, the web view's
// folders, a close request, dragging, a screenshot of the painted page, and the tray's exit.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "core/tray_image.hpp"
#include "platform/linux/glib_handles.hpp"
// Last: it brings in Xlib.
#include "linux/program_support.hpp"

namespace zefko::test {
namespace {

constexpr int WIDTH = 400;
constexpr int HEIGHT = 720;

// Whether the database file exists and holds the table (opened read-only, never created).
bool has_table(const std::filesystem::path& db, const std::string& table) {
  if (!std::filesystem::exists(db)) return false;
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(db.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> handle(raw, sqlite3_close);
  if (rc != SQLITE_OK) return false;
  sqlite3_stmt* raw_stmt = nullptr;
  if (sqlite3_prepare_v2(raw, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", -1, &raw_stmt,
                         nullptr) != SQLITE_OK) {
    return false;
  }
  std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> stmt(raw_stmt, sqlite3_finalize);
  sqlite3_bind_text(raw_stmt, 1, table.c_str(), -1, SQLITE_TRANSIENT);
  return sqlite3_step(raw_stmt) == SQLITE_ROW;
}

using platform::linux_gtk::GObjectPtr;
using platform::linux_gtk::Releaser;
using GVariantPtr = std::unique_ptr<GVariant, Releaser<g_variant_unref>>;

// The dbusmenu id of the entry labelled `label` in a layout (ia{sv}av), searched depth first.
std::optional<gint32> menu_id(GVariant* node, const std::string& label) {
  gint32 id = 0;
  GVariantPtr properties;
  GVariantPtr children;
  {
    GVariant* p = nullptr;
    GVariant* c = nullptr;
    g_variant_get(node, "(i@a{sv}@av)", &id, &p, &c);
    properties.reset(p);
    children.reset(c);
  }
  const gchar* text = nullptr;
  if (g_variant_lookup(properties.get(), "label", "&s", &text) && label == text) return id;
  for (gsize i = 0; i < g_variant_n_children(children.get()); ++i) {
    GVariantPtr boxed(g_variant_get_child_value(children.get(), i));
    GVariantPtr child(g_variant_get_variant(boxed.get()));
    if (auto found = menu_id(child.get(), label)) return found;
  }
  return std::nullopt;
}

class NativeWindow : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(x.ok()); }

  // The program's window once it is shown; fails the test otherwise.
  ::Window shown_window(Program& zefko) {
    auto window = x.wait_for_window();
    EXPECT_TRUE(window.has_value()) << zefko.log();
    if (!window) return 0;
    EXPECT_TRUE(eventually([&] { return x.geometry(*window).viewable; }, 30s));
    return *window;
  }

  // The window's geometry once the page has placed it (its first render is on screen) and the
  // window manager has carried that out: before, the page's own placement could still undo a
  // change made from outside.
  Geometry placed(Program& zefko, ::Window window) {
    EXPECT_TRUE(eventually([&] { return x.shows_first_render(window); }, 90s))
        << "the page's first render did not show\n"
        << zefko.log();
    return x.settled(window);
  }

  RunEnvironment env;
  XServer x{env.display()};
};

TEST_F(NativeWindow, OpensUndecoratedAboveAndOffTheTaskbarAtFourHundredBySevenHundredTwenty) {
  Program zefko(env);
  const ::Window window = shown_window(zefko);
  ASSERT_NE(window, 0u);

  const Geometry g = x.geometry(window);
  EXPECT_EQ(g.width, WIDTH);
  EXPECT_EQ(g.height, HEIGHT);

  char* title = nullptr;
  ASSERT_NE(XFetchName(x.display(), window, &title), 0);
  EXPECT_STREQ(title, "Zefko");
  XFree(title);

  const std::set<std::string> wanted{"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR",
                                     "_NET_WM_STATE_SKIP_PAGER"};
  EXPECT_TRUE(eventually(
      [&] {
        const auto state = x.atom_names(window, "_NET_WM_STATE");
        return std::ranges::includes(state, wanted);
      },
      10s));
  // _MOTIF_WM_HINTS: flags (bit 1: decorations given), functions, decorations (0: none).
  const auto motif = x.cardinals(window, "_MOTIF_WM_HINTS", x.atom("_MOTIF_WM_HINTS"));
  ASSERT_GE(motif.size(), 3u);
  EXPECT_TRUE(motif[0] & 2);
  EXPECT_EQ(motif[2], 0);
  // Shown with the focus.
  EXPECT_TRUE(eventually([&] { return x.active_window() == window; }, 10s));
}

TEST_F(NativeWindow, OnlyTheHeightCanChangeAndOnlyBetweenFourHundredTwentyAndTwelveHundred) {
  Program zefko(env);
  const ::Window window = shown_window(zefko);
  ASSERT_NE(window, 0u);
  placed(zefko, window);

  XSizeHints hints{};
  long supplied = 0;
  ASSERT_NE(XGetWMNormalHints(x.display(), window, &hints, &supplied), 0);
  ASSERT_TRUE(hints.flags & PMinSize);
  ASSERT_TRUE(hints.flags & PMaxSize);
  EXPECT_EQ(hints.min_width, 400);
  EXPECT_EQ(hints.min_height, 420);
  EXPECT_EQ(hints.max_width, 400);
  EXPECT_EQ(hints.max_height, 1200);

  // Requests from outside, which the window manager holds to those limits.
  struct Case {
    int width, height, expected_width, expected_height;
  };
  for (const Case c : {Case{800, 1500, 400, 1200}, Case{200, 100, 400, 420}, Case{640, 900, 400, 900}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    x.request_size(window, c.width, c.height);
    EXPECT_TRUE(eventually(
        [&] {
          const Geometry g = x.geometry(window);
          return g.width == c.expected_width && g.height == c.expected_height;
        },
        15s))
        << x.geometry(window).width << "x" << x.geometry(window).height;
  }
}

TEST_F(NativeWindow, FirstDocksSixteenFromTheRightAndSixtyFromTheTop) {
  // Recorded from before the start, so the program's first move is seen even though the page
  // places the window again soon after.
  x.watch_root();
  Program zefko(env);
  const ::Window window = shown_window(zefko);
  ASSERT_NE(window, 0u);
  const ::Window frame = x.toplevel_of(window);
  const int right_edge = x.screen_width() - WIDTH - 16;

  std::vector<Configured> seen;
  auto ours = [&](const Configured& c) { return c.window == window || c.window == frame; };
  ASSERT_TRUE(eventually(
      [&] {
        for (const auto& c : x.drain_configured()) seen.push_back(c);
        return std::ranges::any_of(seen, [&](const Configured& c) { return ours(c) && c.x == right_edge; });
      },
      30s));
  // The first time the window stands at the right edge is the host's docking.
  const auto docked =
      std::ranges::find_if(seen, [&](const Configured& c) { return ours(c) && c.x == right_edge; });
  EXPECT_EQ(docked->y, 60);
  EXPECT_EQ(docked->width, WIDTH);
  EXPECT_EQ(docked->height, HEIGHT);
}

// A panel along the bottom of the screen, as a desktop's taskbar is: a dock window that keeps
// `depth` pixels for itself, from which the window manager computes the desktop's work area.
::Window bottom_panel(const XServer& x, int depth) {
  Display* d = x.display();
  const int width = x.screen_width();
  const int height = x.screen_height();
  const ::Window panel =
      XCreateSimpleWindow(d, DefaultRootWindow(d), 0, height - depth, width, depth, 0, 0, 0);
  const Atom dock = x.atom("_NET_WM_WINDOW_TYPE_DOCK");
  XChangeProperty(d, panel, x.atom("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&dock), 1);
  // left, right, top, bottom, then the start and end of each: the bottom's across the width.
  const long strut[12] = {0, 0, 0, depth, 0, 0, 0, 0, 0, 0, 0, width - 1};
  XChangeProperty(d, panel, x.atom("_NET_WM_STRUT_PARTIAL"), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(strut), 12);
  XChangeProperty(d, panel, x.atom("_NET_WM_STRUT"), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(strut), 4);
  XMapWindow(d, panel);
  XFlush(d);
  return panel;
}

// The desktop's work area (x, y, width, height) as the window manager announces it.
std::vector<long> work_area(const XServer& x) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long rest = 0;
  unsigned char* data = nullptr;
  std::vector<long> out;
  if (XGetWindowProperty(x.display(), DefaultRootWindow(x.display()), x.atom("_NET_WORKAREA"), 0, 4, False,
                         XA_CARDINAL, &type, &format, &count, &rest, &data) == Success &&
      data != nullptr && format == 32 && count >= 4) {
    const auto* values = reinterpret_cast<const long*>(data);
    out.assign(values, values + 4);
  }
  if (data != nullptr) XFree(data);
  return out;
}

// A new person's first start on a small screen (a 14-inch 1920 × 1080 laptop at 150 % is 1280 ×
// 720 logical) or on 1366 × 768, a 40-pixel panel at the bottom: 720 would not fit below the
// dock's 40, so the window docks as tall as the space above the panel allows, its bottom (and
// the round "+" button) on the screen.
TEST(SmallScreen, TheFirstWindowFitsAboveThePanel) {
  const struct {
    const char* screen;
    int width;
    int height;
  } screens[] = {{"1280x720x24", 1280, 720}, {"1366x768x24", 1366, 768}};
  for (const auto& screen : screens) {
    SCOPED_TRACE(screen.screen);
    RunEnvironment env(RunEnvironment::Bus::session, screen.screen);
    XServer x{env.display()};
    ASSERT_TRUE(x.ok());
    ASSERT_EQ(x.screen_width(), screen.width);
    const ::Window panel = bottom_panel(x, 40);
    ASSERT_TRUE(eventually([&] { return work_area(x) == std::vector<long>{0, 0, screen.width, screen.height - 40}; },
                           10s))
        << "the window manager keeps the panel's strip";

    Program zefko(env);
    auto window = x.wait_for_window();
    ASSERT_TRUE(window.has_value()) << zefko.log();
    ASSERT_TRUE(eventually([&] { return has_table(env.app_config() / "vornel.db", "settings"); }, 90s));
    // Placed by the page once it has started: 16 from the right, 40 from the top, and down to the
    // panel's top edge.
    const int bottom = screen.height - 40;
    EXPECT_TRUE(eventually(
        [&] {
          const Geometry g = x.geometry(*window);
          return g.x == screen.width - WIDTH - 16 && g.y == 40 && g.y + g.height == bottom;
        },
        30s))
        << "at " << x.geometry(*window).x << ", " << x.geometry(*window).y << ", " << x.geometry(*window).width
        << " × " << x.geometry(*window).height;
    EXPECT_EQ(x.geometry(*window).width, WIDTH);
    XDestroyWindow(x.display(), panel);
  }
}

// The window's icons as the window manager reads them: width, height, then one ARGB value a pixel,
// for each size in turn.
std::vector<unsigned long> window_icons(const XServer& x, ::Window window) {
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long rest = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  if (XGetWindowProperty(x.display(), window, x.atom("_NET_WM_ICON"), 0, 1L << 20, False, XA_CARDINAL, &actual,
                         &format, &count, &rest, &data) == Success &&
      data != nullptr && format == 32) {
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    out.assign(values, values + count);
  }
  if (data != nullptr) XFree(data);
  return out;
}

TEST_F(NativeWindow, CarriesTheProgramsImageAsItsIconAtSixteenPixelsAndAtItsOwnSize) {
  Program zefko(env);
  const ::Window window = shown_window(zefko);
  ASSERT_NE(window, 0u);
  std::map<std::pair<unsigned long, unsigned long>, std::vector<unsigned long>> icons;
  const auto icons_listed = [&] {
    icons.clear();
    const auto values = window_icons(x, window);
    for (std::size_t at = 0; at + 2 <= values.size();) {
      const unsigned long width = values[at], height = values[at + 1];
      if (width == 0 || height == 0 || at + 2 + width * height > values.size()) return false;
      icons[{width, height}].assign(values.begin() + static_cast<long>(at + 2),
                                    values.begin() + static_cast<long>(at + 2 + width * height));
      at += 2 + width * height;
    }
    return icons.size() == 2;
  };
  ASSERT_TRUE(eventually(icons_listed, 15s)) << icons.size() << " icon sizes";

  // The image at its own size, pixel for pixel as the program's own decoder reads the file.
  const auto image = core::decode_png_rgba(core::builtin_tray_png());
  ASSERT_TRUE(image) << image.error().message;
  const auto w = static_cast<unsigned long>(image->width), h = static_cast<unsigned long>(image->height);
  ASSERT_TRUE(icons.contains({16, 16}));
  ASSERT_TRUE(icons.contains({w, h}));
  const auto& full = icons.at({w, h});
  std::size_t differing = 0;
  for (std::size_t i = 0; i < full.size(); ++i) {
    const auto* p = &image->pixels[i * 4];
    const unsigned long argb = (static_cast<unsigned long>(p[3]) << 24) | (static_cast<unsigned long>(p[0]) << 16) |
                               (static_cast<unsigned long>(p[1]) << 8) | p[2];
    differing += (full[i] & 0xFFFFFFFFUL) != argb ? 1 : 0;
  }
  EXPECT_EQ(differing, 0u);
  // The small one is the same picture: some of its pixels carry the image's accent.
  const auto& small = icons.at({16, 16});
  EXPECT_TRUE(std::ranges::any_of(small, [](unsigned long p) {
    const int r = static_cast<int>((p >> 16) & 0xFF), g = static_cast<int>((p >> 8) & 0xFF),
              b = static_cast<int>(p & 0xFF);
    return ((p >> 24) & 0xFF) > 128 && std::abs(r - 0x7B) < 30 && std::abs(g - 0x61) < 30 && std::abs(b - 0xD9) < 30;
  }));
}

TEST_F(NativeWindow, ThePageStartsAndCreatesTheDatabaseThroughTheBridge) {
  Program zefko(env);
  // The page's first store call opens sqlite:vornel.db through the bridge; the host creates the
  // file in the configuration folder and the page creates its tables.
  EXPECT_TRUE(eventually([&] { return has_table(env.app_config() / "vornel.db", "settings"); }, 90s))
      << zefko.log();
  EXPECT_TRUE(zefko.running());

  // The web view keeps its data and cache below the application's identifier, not the program's name.
  EXPECT_TRUE(std::filesystem::is_directory(env.data_home() / "com.vornel.desktop"));
  EXPECT_TRUE(std::filesystem::is_directory(env.cache_home() / "com.vornel.desktop"));
  for (const auto& base : {env.data_home(), env.cache_home(), env.config_home()}) {
    for (const char* name : {"zefko", "webkitgtk"})
      EXPECT_FALSE(std::filesystem::exists(base / name)) << base / name;
  }
}

TEST_F(NativeWindow, ACloseRequestHidesTheWindowAndASecondLaunchShowsItAgainInPlace) {
  Program zefko(env);
  const ::Window window = shown_window(zefko);
  ASSERT_NE(window, 0u);
  const Geometry before = placed(zefko, window);

  x.request_close(window);
  EXPECT_TRUE(eventually([&] { return !x.geometry(window).viewable; }, 15s));
  EXPECT_TRUE(zefko.running());

  // The second launch hands over and ends; the same window coming back proves that the first
  // instance outlived the close and kept its window.
  Program second(env);
  EXPECT_EQ(second.wait_exit(15s), std::optional<int>(0)) << second.log();
  EXPECT_TRUE(eventually([&] { return x.geometry(window).viewable; }, 15s));
  EXPECT_TRUE(zefko.running());
  const Geometry after = x.geometry(window);
  EXPECT_EQ(after.x, before.x);
  EXPECT_EQ(after.y, before.y);
  EXPECT_EQ(after.height, before.height);
  EXPECT_TRUE(eventually([&] { return x.active_window() == window; }, 10s));
}

TEST_F(NativeWindow, DraggingTheTitleRowMovesTheWindowAndAClickDoesNot) {
  Program zefko(env);
  const ::Window window = shown_window(zefko);
  ASSERT_NE(window, 0u);
  const Geometry start = placed(zefko, window);
  auto pointer = [&](const std::vector<std::string>& action) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), action.begin(), action.end());
    ASSERT_EQ(env.run(argv), 0);
  };
  auto at = [](int v) { return std::to_string(v); };

  // The page asks for the move when its title row is pressed; the window manager then moves the
  // window with the pointer until the button goes up.
  const int press_x = start.x + 150;
  const int press_y = start.y + 20;
  pointer({"mousemove", at(press_x), at(press_y)});
  pointer({"mousedown", "1"});
  int step = 0;
  ASSERT_TRUE(eventually(
      [&] {
        ++step;
        pointer({"mousemove", at(press_x - step), at(press_y + step)});
        return x.geometry(window).x != start.x;
      },
      30s))
      << "the window did not follow the pointer";
  pointer({"mousemove", at(press_x - 200), at(press_y + 200)});
  const auto at_target = [&] {
    const Geometry g = x.geometry(window);
    return g.x == start.x - 200 && g.y == start.y + 200;
  };
  EXPECT_TRUE(eventually(at_target, 10s)) << x.geometry(window).x << "," << x.geometry(window).y;
  pointer({"mouseup", "1"});
  // Released, it stays where the pointer left it.
  EXPECT_TRUE(at_target()) << x.geometry(window).x << "," << x.geometry(window).y;

  // A click is over before the page's request arrives: the window must not follow the pointer
  // afterwards, as a move begun without a held button would.
  const Geometry moved = x.settled(window);
  // Nothing outside the program tells when the page's request has come and been turned down, nor
  // when a move that must not happen would have shown: these two waits are bounded on purpose.
  pointer({"mousemove", at(moved.x + 150), at(moved.y + 20), "click", "1"});
  std::this_thread::sleep_for(1s);
  pointer({"mousemove", at(moved.x + 10), at(moved.y + 300)});
  std::this_thread::sleep_for(1s);
  const Geometry after = x.geometry(window);
  EXPECT_EQ(after.x, moved.x);
  EXPECT_EQ(after.y, moved.y);
}

TEST_F(NativeWindow, AScreenshotShowsThePaintedPageInsideRoundedCorners) {
  Program zefko(env);
  const ::Window window = shown_window(zefko);
  ASSERT_NE(window, 0u);
  const Geometry g = placed(zefko, window);
  ASSERT_GE(g.x, 8);  // room for a desktop pixel left of the window

  // A web view that has not painted is one flat colour; the page has text and shading.
  const int inset = 16;
  std::set<unsigned long> colours;
  ASSERT_TRUE(eventually(
      [&] {
        const auto inside = x.pixels(g.x + inset, g.y + inset, g.width - 2 * inset, g.height - 2 * inset);
        colours = std::set<unsigned long>(inside.begin(), inside.end());
        return colours.size() >= 16;
      },
      90s))
      << colours.size() << " colours";

  const std::filesystem::path artifacts = std::filesystem::path(ZEFKO_SOURCE_DIR) / "build" / "artifacts";
  std::filesystem::create_directories(artifacts);
  const std::string shot = (artifacts / "zefko-window.png").string();
  const std::string crop = std::to_string(g.width + 40) + "x" + std::to_string(g.height + 40) + "+" +
                           std::to_string(g.x - 20) + "+" + std::to_string(std::max(0, g.y - 20));
  EXPECT_EQ(
      std::system(
          ("import -display " + env.display() + " -window root -crop " + crop + " +repage " + shot).c_str()),
      0);
  EXPECT_TRUE(std::filesystem::file_size(shot) > 0);

  // Each corner is cut by a 16 × 16 ellipse: the corner pixel shows the desktop, while the
  // middle of the same edge shows the page.
  const unsigned long desktop = x.pixels(g.x - 4, g.y + g.height / 2, 1, 1).at(0);
  for (const auto& [cx, cy] : {std::pair{0, 0}, std::pair{g.width - 1, 0}, std::pair{0, g.height - 1},
                               std::pair{g.width - 1, g.height - 1}}) {
    SCOPED_TRACE("corner " + std::to_string(cx) + "," + std::to_string(cy));
    EXPECT_EQ(x.pixels(g.x + cx, g.y + cy, 1, 1).at(0), desktop);
  }
  EXPECT_NE(x.pixels(g.x + g.width / 2, g.y, 1, 1).at(0), desktop);
  EXPECT_NE(x.pixels(g.x, g.y + g.height / 2, 1, 1).at(0), desktop);
}

TEST_F(NativeWindow, TheTraysExitItemEndsTheProgramWithZero) {
  Program zefko(env);
  ASSERT_TRUE(eventually([&] { return has_table(env.app_config() / "vornel.db", "settings"); }, 90s));

  GError* error = nullptr;
  auto bus = GObjectPtr<GDBusConnection>(g_dbus_connection_new_for_address_sync(
      env.bus_address().c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error));
  ASSERT_TRUE(bus) << (error != nullptr ? error->message : "");
  auto call = [&](const char* name, const char* path, const char* interface, const char* method,
                  GVariant* args) {
    GVariantPtr reply(g_dbus_connection_call_sync(bus.get(), name, path, interface, method, args, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error));
    EXPECT_TRUE(reply) << method << ": " << (error != nullptr ? error->message : "");
    g_clear_error(&error);
    return reply;
  };
  // The tray item the program put on its bus, as a tray would find it.
  std::string item;
  ASSERT_TRUE(eventually(
      [&] {
        auto names = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "ListNames", nullptr);
        GVariantIter* iter = nullptr;
        const gchar* name = nullptr;
        g_variant_get(names.get(), "(as)", &iter);
        while (g_variant_iter_next(iter, "&s", &name)) {
          if (std::string_view(name).starts_with("org.kde.StatusNotifierItem-")) item = name;
        }
        g_variant_iter_free(iter);
        return !item.empty();
      },
      30s));
  auto layout = call(item.c_str(), "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                     g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  ASSERT_TRUE(layout);
  GVariantPtr root(g_variant_get_child_value(layout.get(), 1));
  const auto exit_id = menu_id(root.get(), "退出");
  ASSERT_TRUE(exit_id.has_value());

  call(item.c_str(), "/MenuBar", "com.canonical.dbusmenu", "Event",
       g_variant_new("(isvu)", *exit_id, "clicked", g_variant_new_int32(0), 0u));
  EXPECT_EQ(zefko.wait_exit(30s), std::optional<int>(0)) << zefko.log();
}

}  // namespace
}  // namespace zefko::test
