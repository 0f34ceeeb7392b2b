// The program on a desktop with a real status tray (Xfce's panel with its status tray, a
// StatusNotifier host from Debian) and on one without any (a stock GNOME desktop shows none): the
// icon shows and answers the mouse, its menu offers the tray menu's entries, and without a tray
// the window is still hidden on close and shown by a later launch, until a tray turns up.
//   the panel · finding the icon · tests

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/tray.hpp"
#include "platform/linux/glib_handles.hpp"
#include "linux/tray_client.hpp"
// Last: it brings in Xlib.
#include "linux/program_support.hpp"

namespace zefko::test {
namespace {

namespace fs = std::filesystem;
using platform::linux_gtk::GObjectPtr;
using platform::linux_gtk::Releaser;
using GVariantPtr = std::unique_ptr<GVariant, Releaser<g_variant_unref>>;

constexpr const char* NO_TRAY_NOTICE = "no system tray shows the icon";

// ---- the panel ------------------------------------------------------------------------------------

// One panel at the screen's top left holding only the status tray, sized to its icons; written
// where the panel's settings service reads it, so the panel asks nothing at its first start.
constexpr const char* PANEL_SETTINGS = R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="length" type="uint" value="1"/>
      <property name="length-adjust" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray">
      <property name="square-icons" type="bool" value="true"/>
    </property>
  </property>
</channel>
)";

pid_t start_panel(const RunEnvironment& env) {
  const fs::path settings = env.config_home() / "xfce4" / "xfconf" / "xfce-perchannel-xml" / "xfce4-panel.xml";
  fs::create_directories(settings.parent_path());
  write_bytes(settings, PANEL_SETTINGS);
  return env.spawn({"xfce4-panel"}, env.path() / "panel.log");
}

// The services that the tray's watcher lists as registered items.
std::vector<std::string> registered_items(GDBusConnection* bus) {
  std::vector<std::string> out;
  GVariantPtr reply(g_dbus_connection_call_sync(
      bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, nullptr));
  if (!reply) return out;
  GVariant* value = nullptr;
  g_variant_get(reply.get(), "(v)", &value);
  GVariantPtr owned(value);
  if (!g_variant_is_of_type(value, G_VARIANT_TYPE_STRING_ARRAY)) return out;
  const gchar** items = g_variant_get_strv(value, nullptr);
  for (const gchar** i = items; *i != nullptr; ++i) out.emplace_back(*i);
  g_free(items);
  return out;
}

GObjectPtr<GDBusConnection> connect(const RunEnvironment& env) {
  return GObjectPtr<GDBusConnection>(g_dbus_connection_new_for_address_sync(
      env.bus_address().c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr));
}

// ---- finding the icon -------------------------------------------------------------------------------

struct Point {
  int x = 0;
  int y = 0;
};

// Where the panel shows the program's icon: the middle of the pixels in the icon's accent
// colour inside the panel's window.
std::optional<Point> icon_on_panel(const XServer& x) {
  for (const ::Window w : x.clients()) {
    if (!x.atom_names(w, "_NET_WM_WINDOW_TYPE").contains("_NET_WM_WINDOW_TYPE_DOCK")) continue;
    const Geometry g = x.geometry(w);
    if (!g.viewable || g.width <= 0 || g.height <= 0) continue;
    const auto pixels = x.pixels(g.x, g.y, g.width, g.height);
    long sum_x = 0, sum_y = 0, count = 0;
    for (int row = 0; row < g.height; ++row) {
      for (int col = 0; col < g.width; ++col) {
        const unsigned long p = pixels[static_cast<std::size_t>(row * g.width + col)];
        const int r = static_cast<int>((p >> 16) & 0xFF), gr = static_cast<int>((p >> 8) & 0xFF),
                  b = static_cast<int>(p & 0xFF);
        // The tray image's accent, #7B61D9, allowing for scaling and the panel's blending.
        if (std::abs(r - 0x7B) < 30 && std::abs(gr - 0x61) < 30 && std::abs(b - 0xD9) < 30) {
          sum_x += col;
          sum_y += row;
          ++count;
        }
      }
    }
    if (count >= 20) return Point{g.x + static_cast<int>(sum_x / count), g.y + static_cast<int>(sum_y / count)};
  }
  return std::nullopt;
}

// Whether a popup menu is on the screen (GTK marks its menu windows with the popup-menu type).
bool a_menu_is_shown(const XServer& x) {
  ::Window root = 0, parent = 0;
  ::Window* children = nullptr;
  unsigned int count = 0;
  // A window may go between the listing and the look at it: its errors are not ours.
  const auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  bool shown = false;
  if (XQueryTree(x.display(), DefaultRootWindow(x.display()), &root, &parent, &children, &count) != 0) {
    for (unsigned int i = 0; i < count && !shown; ++i) {
      shown = x.geometry(children[i]).viewable &&
              x.atom_names(children[i], "_NET_WM_WINDOW_TYPE").contains("_NET_WM_WINDOW_TYPE_POPUP_MENU");
    }
  }
  if (children != nullptr) XFree(children);
  XSync(x.display(), False);
  XSetErrorHandler(previous);
  return shown;
}

class DesktopTray : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(x.ok()); }

  void xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    ASSERT_EQ(env.run(argv), 0);
  }
  void click(Point at, int button) {
    xdotool({"mousemove", std::to_string(at.x), std::to_string(at.y), "click", std::to_string(button)});
  }
  bool viewable(::Window w) { return x.geometry(w).viewable; }

  // The program's window once it is shown and its page has started.
  ::Window started(Program& zefko) {
    const auto window = x.wait_for_window();
    EXPECT_TRUE(window.has_value()) << zefko.log();
    if (!window) return 0;
    EXPECT_TRUE(eventually([&] { return viewable(*window); }, 30s));
    EXPECT_TRUE(eventually([&] { return fs::exists(env.app_config() / "vornel.db"); }, 90s)) << zefko.log();
    return *window;
  }

  RunEnvironment env;
  XServer x{env.display()};
};

// ---- tests ------------------------------------------------------------------------------------------

TEST_F(DesktopTray, APanelsStatusTrayShowsTheIconWhichTogglesOnALeftClickAndOffersTheMenu) {
  // What the panel asks of the program over the bus, answers included.
  env.spawn({"dbus-monitor", "--session"}, env.path() / "monitor.log");
  start_panel(env);
  Program zefko(env);
  const auto begun = std::chrono::steady_clock::now();
  const ::Window window = started(zefko);
  ASSERT_NE(window, 0u);

  auto bus = connect(env);
  ASSERT_TRUE(bus);
  EXPECT_TRUE(eventually([&] { return !registered_items(bus.get()).empty(); }, 30s)) << "not registered";
  std::optional<Point> icon;
  ASSERT_TRUE(eventually([&] { return (icon = icon_on_panel(x)).has_value(); }, 30s))
      << "the panel shows no icon\n"
      << read_bytes(env.path() / "panel.log");

  // A left click hides the window; one more, past the debounce, shows it with the focus.
  click(*icon, 1);
  EXPECT_TRUE(eventually([&] { return !viewable(window); }, 15s)) << "a left click did not hide";
  // The icon ignores clicks within its debounce of its last toggle.
  std::this_thread::sleep_for(std::chrono::milliseconds(core::TOGGLE_DEBOUNCE_MS) + 100ms);
  click(*icon, 1);
  EXPECT_TRUE(eventually([&] { return viewable(window); }, 15s)) << "a left click did not show";
  EXPECT_TRUE(eventually([&] { return x.active_window() == window; }, 15s));

  // The right button opens the menu, which the panel read from the program with every entry.
  click(*icon, 3);
  const auto monitor = [&] { return read_bytes(env.path() / "monitor.log"); };
  for (const char* label : {"显示 / 隐藏", "主题", "晨紫", "冰蓝", "清绿", "暖橘", "开机自启动", "导出计划\u2026",
                            "和 1000+ 小伙伴一起发现好用的免费工具", "退出"}) {
    EXPECT_TRUE(eventually([&] { return monitor().find(label) != std::string::npos; }, 15s))
        << "the panel did not get the entry " << label;
  }
  EXPECT_TRUE(viewable(window)) << "the right button toggled the window";
  // The first entry, chosen with the keyboard in the open menu, toggles the window.
  ASSERT_TRUE(eventually([&] { return a_menu_is_shown(x); }, 15s)) << "no menu on the screen";
  xdotool({"key", "Down", "Return"});
  EXPECT_TRUE(eventually([&] { return !viewable(window); }, 15s)) << "the menu's first entry did not hide";

  // The notice is for desktops without a tray: none came here.
  std::this_thread::sleep_until(begun + 7s);
  EXPECT_EQ(zefko.log().find(NO_TRAY_NOTICE), std::string::npos) << zefko.log();

  // The last entry ends the program.
  ASSERT_TRUE(eventually([&] { return !a_menu_is_shown(x); }, 15s)) << "the menu stayed";
  click(*icon, 3);
  ASSERT_TRUE(eventually([&] { return a_menu_is_shown(x); }, 15s)) << "no menu on the screen";
  xdotool({"key", "Up", "Return"});
  EXPECT_EQ(zefko.wait_exit(30s), std::optional<int>(0)) << zefko.log();
  EXPECT_TRUE(eventually([&] { return !icon_on_panel(x).has_value(); }, 15s)) << "the icon stayed";
}

TEST_F(DesktopTray, WithoutATrayTheWindowHidesOnCloseAndComesBackOnShowALaterTrayGetsTheIconQuitEnds) {
  Program zefko(env);
  const ::Window window = started(zefko);
  ASSERT_NE(window, 0u);
  // The program noticed that no tray shows its icon, and says how to reach the window.
  EXPECT_TRUE(eventually([&] { return zefko.log().find(NO_TRAY_NOTICE) != std::string::npos; }, 30s))
      << zefko.log();

  x.request_close(window);
  EXPECT_TRUE(eventually([&] { return !viewable(window); }, 15s));
  EXPECT_TRUE(zefko.running());

  // The same window coming back on --show proves that the program outlived the close.
  Program show(env, {ZEFKO_BINARY, "--show"});
  EXPECT_EQ(show.wait_exit(15s), std::optional<int>(0)) << show.log();
  EXPECT_TRUE(eventually([&] { return viewable(window); }, 15s)) << "zefko --show did not show the window";
  EXPECT_TRUE(zefko.running());
  EXPECT_TRUE(eventually([&] { return x.active_window() == window; }, 15s));

  // The user adds a tray: the icon registers with it and shows.
  const pid_t panel = start_panel(env);
  auto bus = connect(env);
  ASSERT_TRUE(bus);
  EXPECT_TRUE(eventually([&] { return !registered_items(bus.get()).empty(); }, 30s)) << "not registered";
  std::optional<Point> icon;
  ASSERT_TRUE(eventually([&] { return (icon = icon_on_panel(x)).has_value(); }, 30s)) << "no icon";
  click(*icon, 1);
  EXPECT_TRUE(eventually([&] { return !viewable(window); }, 15s)) << "a left click did not hide";
  EXPECT_TRUE(zefko.running());

  // The tray goes away again: the program says so once more, and the command line ends it.
  ::kill(panel, SIGTERM);
  const auto notices = [&] {
    const std::string log = zefko.log();
    int count = 0;
    for (auto at = log.find(NO_TRAY_NOTICE); at != std::string::npos; at = log.find(NO_TRAY_NOTICE, at + 1)) ++count;
    return count;
  };
  EXPECT_TRUE(eventually([&] { return notices() == 2; }, 30s)) << zefko.log();
  Program quit(env, {ZEFKO_BINARY, "--quit"});
  EXPECT_EQ(quit.wait_exit(15s), std::optional<int>(0)) << quit.log();
  EXPECT_EQ(zefko.wait_exit(30s), std::optional<int>(0)) << zefko.log();
}

}  // namespace
}  // namespace zefko::test
