// The planner end to end in the real program (GTK + WebKitGTK on a private X server with a window
// manager and a session bus), driven as a user and a desktop tray would drive it: the window
// reopening where it was left, the tray's theme, autostart, export and left click, a task typed
// into the page, keys reaching the page without a click after start-up and after --toggle, and
// every tab painted in every theme (kept under build/artifacts for a look).
//   the page's database · the fake tray watcher · the tray client · pictures · fixture · tests

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/plan.hpp"
#include "core/sql.hpp"
#include "core/tray.hpp"
#include "platform/linux/glib_handles.hpp"
// Last: it brings in Xlib.
#include "linux/fake_watcher.hpp"
#include "linux/page_database.hpp"
#include "linux/program_support.hpp"
#include "linux/tray_client.hpp"

namespace zefko::test {
namespace {

using platform::linux_gtk::adopt;
using platform::linux_gtk::GObjectPtr;
using platform::linux_gtk::Releaser;
using platform::linux_gtk::take_message;
using GVariantPtr = std::unique_ptr<GVariant, Releaser<g_variant_unref>>;

// ---- the fake tray watcher ---------------------------------------------------------------------

// The tray watcher on the program's private bus, recording every item that registers. It answers
// on a thread of its own, so the test can wait in plain loops while the program calls it.
class FakeStatusNotifierWatcher {
 public:
  explicit FakeStatusNotifierWatcher(std::string bus_address) : context_(g_main_context_new()) {
    thread_ = std::thread([this, address = std::move(bus_address)] { serve(address); });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return started_; });
  }

  ~FakeStatusNotifierWatcher() {
    stopping_ = true;
    g_main_context_wakeup(context_);
    thread_.join();
    g_main_context_unref(context_);
  }

  FakeStatusNotifierWatcher(const FakeStatusNotifierWatcher&) = delete;
  FakeStatusNotifierWatcher& operator=(const FakeStatusNotifierWatcher&) = delete;

  // Empty when the watcher could not take its place on the bus.
  const std::string& problem() const { return problem_; }

  // The bus name under which the process `pid` registered its item, once it has.
  std::optional<std::string> item_of(pid_t pid, std::chrono::milliseconds timeout = 60s) {
    const std::string marker = "-" + std::to_string(pid) + "-";
    std::unique_lock lock(mutex_);
    std::optional<std::string> found;
    changed_.wait_for(lock, timeout, [&] {
      for (const auto& item : items_) {
        if (item.find(marker) != std::string::npos) found = item;
      }
      return found.has_value();
    });
    return found;
  }

 private:
  void serve(const std::string& address) {
    g_main_context_push_thread_default(context_);
    GError* error = nullptr;
    auto connection = adopt(g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error));
    std::optional<FakeWatcherObject> watcher;
    if (!connection) {
      problem_ = "no bus: " + take_message(error);
    } else {
      g_dbus_connection_set_exit_on_close(connection.get(), FALSE);
      watcher.emplace(connection.get(), [this](std::string, std::string service) {
        {
          std::lock_guard lock(mutex_);
          items_.push_back(std::move(service));
        }
        changed_.notify_all();
      });
      problem_ = watcher->problem();
    }
    {
      std::lock_guard lock(mutex_);
      started_ = true;
    }
    changed_.notify_all();
    while (!stopping_) g_main_context_iteration(context_, TRUE);
    watcher.reset();
    if (connection) g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
    g_main_context_pop_thread_default(context_);
  }

  GMainContext* context_;
  std::thread thread_;
  std::atomic<bool> stopping_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool started_ = false;
  std::string problem_;
  std::vector<std::string> items_;
};

// ---- pictures ----------------------------------------------------------------------------------

using Rgb = std::uint32_t;  // 0xRRGGBB

// A window's pixels: read from the X server now, or from a saved screenshot.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<Rgb> pixels;  // row by row

  Rgb at(int x, int y) const { return pixels.at(static_cast<std::size_t>(y * width + x)); }
  bool operator==(const Picture&) const = default;

  static Picture of_window(const XServer& x, ::Window window) {
    Picture picture;
    const Geometry g = x.geometry(window);
    // A window that is hidden or partly off the screen has no image: an X error, which Xlib's
    // default handler would end the test process for.
    XSync(x.display(), False);
    const auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    XImage* image = XGetImage(x.display(), window, 0, 0, static_cast<unsigned>(g.width),
                              static_cast<unsigned>(g.height), AllPlanes, ZPixmap);
    XSync(x.display(), False);
    XSetErrorHandler(previous);
    if (image == nullptr) return picture;
    picture.width = g.width;
    picture.height = g.height;
    for (int row = 0; row < g.height; ++row) {
      for (int col = 0; col < g.width; ++col) picture.pixels.push_back(XGetPixel(image, col, row) & 0xFFFFFF);
    }
    XDestroyImage(image);
    return picture;
  }

  static Picture load(const std::filesystem::path& file) {
    Picture picture;
    GError* error = nullptr;
    auto pixbuf = adopt(gdk_pixbuf_new_from_file(file.c_str(), &error));
    if (!pixbuf) {
      ADD_FAILURE() << file << ": " << take_message(error);
      return picture;
    }
    picture.width = gdk_pixbuf_get_width(pixbuf.get());
    picture.height = gdk_pixbuf_get_height(pixbuf.get());
    const int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
    const int channels = gdk_pixbuf_get_n_channels(pixbuf.get());
    const guchar* data = gdk_pixbuf_read_pixels(pixbuf.get());
    for (int row = 0; row < picture.height; ++row) {
      for (int col = 0; col < picture.width; ++col) {
        const guchar* p = data + row * stride + col * channels;
        picture.pixels.push_back(Rgb{p[0]} << 16 | Rgb{p[1]} << 8 | Rgb{p[2]});
      }
    }
    return picture;
  }
};

// Each channel within `tolerance`: the page's glows tint even the quietest corner a little.
bool near(Rgb a, Rgb b, int tolerance) {
  for (int shift : {16, 8, 0}) {
    if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > tolerance) {
      return false;
    }
  }
  return true;
}

std::string hex(Rgb colour) {
  char text[8];
  std::snprintf(text, sizeof text, "#%06x", colour);
  return text;
}

// ---- what the page should look like ------------------------------------------------------------

struct Theme {
  const char* name;
  const char* label;  // in the tray menu
  Rgb background;
  Rgb accent;
  Rgb ink;  // marks drawn on the accent
};

constexpr Theme THEMES[] = {
    {"DeepGray", "晨紫", 0x2e3150, 0xa098eb, 0xffffff},
    {"FrostWhite", "冰蓝", 0xf0f4fa, 0x378add, 0xffffff},
    {"DarkGreen", "清绿", 0x253040, 0x5dcaa5, 0x0b1a12},
    {"WarmSand", "暖橘", 0x423024, 0xf5a93a, 0x2b1f0d},
};

constexpr const char* TABS[] = {"today", "week", "month", "inbox"};

// The page's layout at width 400, in window coordinates. The tab bar runs below the two title
// lines, four equal columns between 10 px margins; the floating button is 48 px round, 14 px in
// from the right and bottom edges.
constexpr int WIDTH = 400;
constexpr int TAB_BAR_TOP = 70;
constexpr int TAB_BAR_BOTTOM = 125;
constexpr int TAB_LEFT = 10;
constexpr int TAB_WIDTH = (WIDTH - 2 * TAB_LEFT) / 4;
constexpr int TAB_CENTRE_Y = 98;
int tab_centre_x(int tab) { return TAB_LEFT + TAB_WIDTH * tab + TAB_WIDTH / 2; }
int fab_centre_x() { return WIDTH - 14 - 24; }
int fab_centre_y(int height) { return height - 14 - 24; }

// What is wrong with a picture of the page in this theme on this tab; empty when nothing is:
// the background where the glows have faded, the floating button in the accent with its plus
// (not the check of an open input row) in the ink, and the accent (the selected label and its
// underline) in the chosen tab's column of the tab bar only.
std::string faults(const Picture& picture, const Theme& theme, int tab) {
  if (picture.width != WIDTH || picture.height < 420) {
    return "a " + std::to_string(picture.width) + "x" + std::to_string(picture.height) + " picture";
  }
  std::string out;
  const Rgb background = picture.at(10, picture.height - 20);
  if (!near(background, theme.background, 10)) out += " background " + hex(background);
  // Below the button's icon, inside its disc.
  const Rgb button = picture.at(fab_centre_x(), fab_centre_y(picture.height) + 15);
  if (!near(button, theme.accent, 6)) out += " floating button " + hex(button);
  // On the plus's left arm, where the check has no stroke.
  const Rgb plus = picture.at(fab_centre_x() - 4, fab_centre_y(picture.height) - 1);
  if (!near(plus, theme.ink, 6)) out += " floating button's plus " + hex(plus);
  for (int column = 0; column < 4; ++column) {
    bool accent = false;
    for (int y = TAB_BAR_TOP; y < TAB_BAR_BOTTOM && !accent; ++y) {
      for (int x = TAB_LEFT + TAB_WIDTH * column + 10; x < TAB_LEFT + TAB_WIDTH * (column + 1) - 10; ++x) {
        accent = accent || near(picture.at(x, y), theme.accent, 6);
      }
    }
    if (accent != (column == tab)) {
      out += std::string(" tab ") + TABS[column] + (accent ? " drawn as selected" : " not drawn as selected");
    }
  }
  return out;
}

// The largest step between neighbouring pixels of a row in the title lines' area: their text
// has hard edges there, unless something blurs it.
int sharpest_edge_in_titles(const Picture& picture) {
  int sharpest = 0;
  for (int y = 8; y < TAB_BAR_TOP - 8; ++y) {
    for (int x = TAB_LEFT; x + 1 < WIDTH / 2; ++x) {
      for (int shift : {16, 8, 0}) {
        const int a = static_cast<int>((picture.at(x, y) >> shift) & 0xFF);
        const int b = static_cast<int>((picture.at(x + 1, y) >> shift) & 0xFF);
        sharpest = std::max(sharpest, std::abs(a - b));
      }
    }
  }
  return sharpest;
}

// Today's day key: the days from 1970-01-01 to today's local date.
long today_key() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const std::chrono::sys_days day{std::chrono::year{local.tm_year + 1900} /
                                  std::chrono::month{static_cast<unsigned>(local.tm_mon + 1)} /
                                  std::chrono::day{static_cast<unsigned>(local.tm_mday)}};
  return day.time_since_epoch().count();
}

// Files named as the page names an export, in `folder` (and below it when `deep`).
std::vector<std::filesystem::path> exported_files(const std::filesystem::path& folder, bool deep) {
  std::vector<std::filesystem::path> out;
  auto look = [&](auto it) {
    std::error_code ec;
    for (decltype(it) end; it != end; it.increment(ec)) {
      if (it->path().filename().string().starts_with("Zefko-导出-")) out.push_back(it->path());
    }
  };
  std::error_code ec;
  const auto skip = std::filesystem::directory_options::skip_permission_denied;
  if (deep) {
    look(std::filesystem::recursive_directory_iterator(folder, skip, ec));
  } else {
    look(std::filesystem::directory_iterator(folder, skip, ec));
  }
  return out;
}

// A plan a person would recognise, written before the program starts: a few tasks on today's
// page (one done, one carried over from the day before yesterday), tasks on two other days of this
// week for the strip's dots, and two undecided ones. Days before today hold only done tasks, so
// the roll-over leaves them where they are.
void seed_recognisable_plan(const std::filesystem::path& config_dir, long today) {
  core::SqlBridge sql(config_dir);
  ASSERT_TRUE(core::prepare_plan(sql));
  const std::chrono::weekday weekday{std::chrono::sys_days{std::chrono::days{today}}};
  const long monday = today - static_cast<long>(weekday.iso_encoding() - 1);
  struct Seed {
    const char* title;
    std::optional<long> date;
    bool completed;
    std::optional<long> planned;
  };
  std::vector<Seed> seeds{{"晨跑 5 公里", today, true, today},
                          {"回复客户邮件", today, false, today - 2},
                          {"准备周会材料", today, false, today},
                          {"给妈妈打电话", today, false, today},
                          {"学吉他", std::nullopt, false, std::nullopt},
                          {"整理书架", std::nullopt, false, std::nullopt}};
  int others = 0;
  for (const long day : {monday + 1, monday + 4, monday + 5}) {
    if (day == today || others == 2) continue;
    seeds.push_back({others++ == 0 ? "牙医复诊 15:00" : "交房租", day, day < today, day});
  }
  double order = 0;
  for (const Seed& seed : seeds) {
    const core::json date = seed.date ? core::json(*seed.date) : core::json(nullptr);
    const core::json planned = seed.planned ? core::json(*seed.planned) : core::json(nullptr);
    ASSERT_TRUE(sql.execute(core::PLAN_DATABASE,
                            "INSERT INTO tasks (id, title, date, completed, createdAt, orderIndex, originalDate) "
                            "VALUES (?, ?, ?, ?, ?, ?, ?)",
                            core::json::array({core::new_task_id(), seed.title, date, seed.completed ? 1 : 0,
                                               1'700'000'000'000, ++order, planned})));
  }
}

std::filesystem::path artifacts() {
  const auto folder = std::filesystem::path(ZEFKO_SOURCE_DIR) / "build" / "artifacts";
  std::filesystem::create_directories(folder);
  return folder;
}

// ---- fixture -----------------------------------------------------------------------------------

class PlannerEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x.ok());
    ASSERT_EQ(watcher.problem(), "");
  }

  // Waits until the launch's window is shown, its tray item has registered with the watcher (the
  // tray client then uses it) and its page has placed the window; the window, or 0.
  ::Window started(Program& zefko) {
    const auto window = x.wait_for_window();
    EXPECT_TRUE(window.has_value()) << zefko.log();
    if (!window) return 0;
    EXPECT_TRUE(eventually([&] { return x.geometry(*window).viewable; }, 30s));
    const auto item = watcher.item_of(zefko.pid());
    EXPECT_TRUE(item.has_value()) << "the tray item did not register\n" << zefko.log();
    if (!item) return 0;
    tray.use(*item);
    EXPECT_TRUE(eventually([&] { return db.setting("window_layout_version") == "4"; }, 90s))
        << "the page did not place the window\n"
        << zefko.log();
    x.settled(*window);
    return *window;
  }

  void xdotool(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "xdotool");
    EXPECT_EQ(env.run(arguments), 0) << arguments.at(1);
  }

  void click(::Window window, int x_in_window, int y_in_window) {
    xdotool({"mousemove", "--window", std::to_string(window), std::to_string(x_in_window),
             std::to_string(y_in_window), "click", "1"});
  }

  // The window's picture once three looks 300 ms apart agree and `good` accepts it (the page's
  // slides and colour fades have ended, and a busy machine has painted all of it); the last one
  // seen otherwise.
  template <class Good>
  Picture still_picture(::Window window, Good good) {
    Picture now = Picture::of_window(x, window);
    int unchanged = 0;
    eventually(
        [&] {
          const Picture before = now;
          std::this_thread::sleep_for(300ms);
          now = Picture::of_window(x, window);
          unchanged = now == before ? unchanged + 1 : 0;
          return unchanged >= 2 && good(now);
        },
        60s);
    return now;
  }

  // The window as ImageMagick captures it, saved under build/artifacts.
  Picture screenshot(::Window window, const std::string& name) {
    const auto file = artifacts() / (name + ".png");
    std::filesystem::remove(file);
    EXPECT_EQ(env.run({"import", "-window", std::to_string(window), file.string()}), 0) << name;
    return Picture::load(file);
  }

  RunEnvironment env;
  XServer x{env.display()};
  FakeStatusNotifierWatcher watcher{env.bus_address()};
  TrayClient tray{env.bus_address()};
  PageDatabase db{env.app_config() / "vornel.db"};
};

// ---- tests -------------------------------------------------------------------------------------

TEST_F(PlannerEndToEnd, TheWindowReopensWhereItWasLeftAfterTheTraysExit) {
  // Somewhere neither the host's docking nor the page's would put it, with a height of its own.
  const Geometry left_at{300, 200, 400, 600, true};
  {
    Program first(env);
    const ::Window window = started(first);
    ASSERT_NE(window, 0u);
    // A first start: the page docks the window 16 px from the right and 40 px from the top.
    const Geometry docked = x.geometry(window);
    EXPECT_EQ(docked.x, x.screen_width() - WIDTH - 16);
    EXPECT_EQ(docked.y, 40);
    EXPECT_EQ(docked.height, 720);

    // Another client asks the window manager for the move and the resize, as the user would.
    const std::string id = std::to_string(window);
    xdotool({"windowmove", id, std::to_string(left_at.x), std::to_string(left_at.y)});
    xdotool({"windowsize", id, std::to_string(left_at.width), std::to_string(left_at.height)});
    ASSERT_TRUE(eventually([&] {
      const Geometry g = x.geometry(window);
      return g.x == left_at.x && g.y == left_at.y && g.height == left_at.height;
    }));
    // The page saves half a second after the last notice of the burst.
    EXPECT_TRUE(eventually(
        [&] { return db.setting("window_geom") == R"({"x":300,"y":200,"width":400,"height":600})"; }, 30s))
        << db.setting("window_geom").value_or("(none)");

    tray.choose("退出");
    EXPECT_EQ(first.wait_exit(30s), std::optional<int>(0)) << first.log();
    EXPECT_FALSE(tray.on_bus()) << "the tray item outlived the program";
  }

  Program second(env);
  const ::Window window = started(second);
  ASSERT_NE(window, 0u);
  // The host docks every new window; the page then puts it back where it was left.
  EXPECT_TRUE(eventually([&] {
    const Geometry g = x.geometry(window);
    return g.x == left_at.x && g.y == left_at.y;
  }));
  const Geometry g = x.settled(window);
  EXPECT_EQ(g.x, left_at.x);
  EXPECT_EQ(g.y, left_at.y);
  EXPECT_EQ(g.width, WIDTH);
  EXPECT_EQ(g.height, left_at.height);
  EXPECT_EQ(db.setting("window_layout_version"), "4");
}

TEST_F(PlannerEndToEnd, TheTraysThemeAutostartExportAndLeftClickReachTheProgramAndThePage) {
  Program zefko(env);
  const ::Window window = started(zefko);
  ASSERT_NE(window, 0u);
  const auto theme_file = env.app_config() / "theme.txt";

  // A theme: the host's file and check mark, and the page's own setting once it has applied it.
  ASSERT_TRUE(eventually([&] { return db.setting("theme") == "DeepGray"; }));
  EXPECT_EQ(tray.checked(), std::vector<std::string>{"晨紫"});
  tray.choose("冰蓝");
  EXPECT_TRUE(eventually([&] { return read_bytes(theme_file) == "FrostWhite"; })) << read_bytes(theme_file);
  EXPECT_TRUE(eventually([&] { return tray.checked() == std::vector<std::string>{"冰蓝"}; }));
  EXPECT_TRUE(eventually([&] { return db.setting("theme") == "FrostWhite"; }))
      << db.setting("theme").value_or("(none)");

  // Start with the system: an autostart entry that launches this very program.
  const auto settings_before = db.settings();
  const auto entry = env.config_home() / "autostart" / "Zefko.desktop";
  tray.choose("开机自启动");
  EXPECT_TRUE(eventually([&] { return std::filesystem::exists(entry); }));
  EXPECT_TRUE(eventually([&] {
    const auto marks = tray.checked();
    return std::ranges::find(marks, "开机自启动") != marks.end();
  }));
  {
    // Read back as a launcher reads it: the key file's string, then the command line's words.
    std::unique_ptr<GKeyFile, Releaser<g_key_file_free>> keys(g_key_file_new());
    ASSERT_TRUE(g_key_file_load_from_file(keys.get(), entry.c_str(), G_KEY_FILE_NONE, nullptr));
    platform::linux_gtk::GCharPtr exec(g_key_file_get_string(keys.get(), "Desktop Entry", "Exec", nullptr));
    ASSERT_TRUE(exec);
    gchar** words = nullptr;
    ASSERT_TRUE(g_shell_parse_argv(exec.get(), nullptr, &words, nullptr)) << exec.get();
    std::unique_ptr<gchar*, Releaser<g_strfreev>> owned(words);
    ASSERT_NE(words[0], nullptr);
    EXPECT_EQ(words[1], nullptr) << exec.get();
    EXPECT_EQ(std::filesystem::path(words[0]), std::filesystem::canonical(ZEFKO_BINARY));
  }

  // Export: the hidden window comes back and the page opens its save dialog for it.
  tray.activate();
  ASSERT_TRUE(eventually([&] { return !x.geometry(window).viewable; }, 15s)) << "a left click did not hide";
  const auto clients_before = x.clients();
  tray.choose("导出计划\u2026");
  EXPECT_TRUE(eventually([&] { return x.geometry(window).viewable; }, 15s));
  ::Window dialog = 0;
  ASSERT_TRUE(eventually([&] {
    for (const ::Window w : x.clients()) {
      ::Window owner = 0;
      if (std::ranges::find(clients_before, w) == clients_before.end() &&
          XGetTransientForHint(x.display(), w, &owner) != 0 && owner == window && x.geometry(w).viewable) {
        dialog = w;
      }
    }
    return dialog != 0;
  })) << "no save dialog for the window\n"
      << zefko.log();
  EXPECT_TRUE(x.atom_names(dialog, "_NET_WM_WINDOW_TYPE").contains("_NET_WM_WINDOW_TYPE_DIALOG"));
  screenshot(dialog, "native-save-dialog");
  // The user presses Escape in it.
  xdotool({"windowactivate", std::to_string(dialog)});
  EXPECT_TRUE(eventually([&] { return x.active_window() == dialog; }, 15s));
  xdotool({"key", "Escape"});
  EXPECT_TRUE(eventually(
      [&] {
        const auto clients = x.clients();
        return std::ranges::find(clients, dialog) == clients.end();
      },
      15s))
      << "the save dialog stayed";
  // Nothing follows a cancelled save that could be waited for; the page's write would follow the
  // dialog's answer at once, so a bounded wait gives it the time to show.
  std::this_thread::sleep_for(1s);
  const auto pid = std::to_string(zefko.pid());
  const char* home = std::getenv("HOME");
  for (const auto& [folder, deep] :
       {std::pair{std::filesystem::read_symlink("/proc/" + pid + "/cwd"), false},
        std::pair{std::filesystem::path(home != nullptr ? home : "/"), false}, std::pair{env.path(), true}}) {
    for (const auto& written : exported_files(folder, deep)) ADD_FAILURE() << "written: " << written;
  }
  EXPECT_TRUE(x.geometry(window).viewable);
  // Neither switching autostart on nor the export touched the page's settings.
  EXPECT_EQ(db.settings(), settings_before);

  // Two left clicks well within the icon's debounce toggle once; one more, past it, shows the
  // window with the focus.
  const std::chrono::milliseconds debounce(core::TOGGLE_DEBOUNCE_MS);
  tray.activate();
  std::this_thread::sleep_for(debounce / 5);
  tray.activate();
  EXPECT_TRUE(eventually([&] { return !x.geometry(window).viewable; }, 15s));
  // The program handles its calls in order: once it answers a later one, it has handled the
  // second click. The third click has to wait out the debounce anyway; that wait also gives a
  // wrong toggle the time to reach the screen.
  (void)tray.checked();
  std::this_thread::sleep_for(debounce + 500ms);
  EXPECT_FALSE(x.geometry(window).viewable) << "the second click toggled as well";
  tray.activate();
  EXPECT_TRUE(eventually([&] { return x.geometry(window).viewable; }, 15s));
  EXPECT_TRUE(eventually([&] { return x.active_window() == window; }, 15s));
}

TEST_F(PlannerEndToEnd, ShowingTheWindowGivesThePageTheKeyboardWithoutAClick) {
  Program zefko(env);
  const ::Window window = started(zefko);
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(eventually([&] { return x.shows_first_render(window); })) << zefko.log();
  EXPECT_TRUE(eventually([&] { return x.active_window() == window; }, 15s));

  // N opens the new task's input; the title and Enter add it. No click anywhere first.
  const auto type_a_task = [&](const std::string& title) {
    xdotool({"key", "n"});
    std::this_thread::sleep_for(300ms);
    xdotool({"type", "--delay", "40", title});
    xdotool({"key", "Return"});
    return eventually([&] { return !db.rows("SELECT id FROM tasks WHERE title = ?", {title}).empty(); }, 30s);
  };
  EXPECT_TRUE(type_a_task("typed at start")) << "keys after start-up did not reach the page\n" << zefko.log();

  for (const char* step : {"hidden", "shown"}) {
    Program toggle(env, {ZEFKO_BINARY, "--toggle"});
    EXPECT_EQ(toggle.wait_exit(30s), std::optional<int>(0)) << toggle.log();
    const bool shown = std::string(step) == "shown";
    EXPECT_TRUE(eventually([&] { return x.geometry(window).viewable == shown; }, 15s)) << step;
  }
  EXPECT_TRUE(eventually([&] { return x.active_window() == window; }, 15s));
  EXPECT_TRUE(type_a_task("typed after toggle")) << "keys after --toggle did not reach the page\n" << zefko.log();
}

TEST_F(PlannerEndToEnd, ThePageTakesATypedTaskAndPaintsEveryTabInEveryTheme) {
  // The screenshots below are the README's pictures: they show a plan, not only the typed task.
  seed_recognisable_plan(env.app_config(), today_key());
  Program zefko(env);
  const ::Window window = started(zefko);
  ASSERT_NE(window, 0u);
  const int height = x.geometry(window).height;

  ASSERT_TRUE(eventually([&] { return x.shows_first_render(window); })) << zefko.log();

  // A task typed into the real web view lands in the database, planned for today.
  const long day_before = today_key();
  click(window, fab_centre_x(), fab_centre_y(height));
  xdotool({"type", "--delay", "40", "native task"});
  xdotool({"key", "Return"});
  PageDatabase::Rows stored;
  EXPECT_TRUE(eventually([&] {
    stored = db.rows("SELECT date, completed, originalDate FROM tasks WHERE title = ?", {"native task"});
    return !stored.empty();
  })) << "the typed task was not stored";
  const long day_after = today_key();
  if (!stored.empty()) {
    ASSERT_EQ(stored.size(), 1u);
    const std::string date = stored[0][0];
    EXPECT_TRUE(date == std::to_string(day_before) || date == std::to_string(day_after)) << date;
    EXPECT_EQ(stored[0][1], "0");
    EXPECT_EQ(stored[0][2], date);
  }
  // The input row has closed again: the floating button shows its plus.
  const Picture added =
      still_picture(window, [&](const Picture& p) { return faults(p, THEMES[0], 0).empty(); });
  EXPECT_EQ(faults(added, THEMES[0], 0), "");
  screenshot(window, "native-task");
  // Ctrl+Z takes the typed task back again, as the page's undo does in a browser.
  xdotool({"key", "ctrl+z"});
  EXPECT_TRUE(eventually([&] { return db.rows("SELECT id FROM tasks WHERE title = ?", {"native task"}).empty(); }))
      << "undo did not take the typed task back";

  // Each theme chosen in the tray, each tab clicked in the window.
  for (const Theme& theme : THEMES) {
    tray.choose(theme.label);
    ASSERT_TRUE(eventually([&] { return db.setting("theme") == theme.name; })) << theme.name;
    for (int tab = 0; tab < 4; ++tab) {
      const std::string name = std::string("native-") + theme.name + "-" + TABS[tab];
      SCOPED_TRACE(name);
      click(window, tab_centre_x(tab), TAB_CENTRE_Y);
      const Picture live =
          still_picture(window, [&](const Picture& p) { return faults(p, theme, tab).empty(); });
      EXPECT_EQ(faults(live, theme, tab), "");
      const Picture saved = screenshot(window, name);
      EXPECT_EQ(faults(saved, theme, tab), "");
    }
  }
}

TEST_F(PlannerEndToEnd, TheOpenDatePickerBlursThePageBehindIt) {
  Program zefko(env);
  const ::Window window = started(zefko);
  ASSERT_NE(window, 0u);
  const int height = x.geometry(window).height;

  // A task added on the undecided page; a click on its row opens the picker.
  click(window, tab_centre_x(3), TAB_CENTRE_Y);
  click(window, fab_centre_x(), fab_centre_y(height));
  xdotool({"type", "--delay", "40", "undecided"});
  xdotool({"key", "Return"});
  ASSERT_TRUE(eventually([&] { return !db.rows("SELECT id FROM tasks WHERE date IS NULL").empty(); }))
      << zefko.log();
  const Picture plain =
      still_picture(window, [&](const Picture& p) { return faults(p, THEMES[0], 3).empty(); });
  ASSERT_GT(sharpest_edge_in_titles(plain), 80) << "the title lines were not found sharp to begin with";

  click(window, WIDTH / 3, TAB_BAR_BOTTOM + 24);
  const Picture open =
      still_picture(window, [&](const Picture& p) { return sharpest_edge_in_titles(p) < 40; });
  screenshot(window, "native-date-picker");
  EXPECT_LT(sharpest_edge_in_titles(open), 40) << "the page behind the picker is not blurred";
}

}  // namespace
}  // namespace zefko::test
