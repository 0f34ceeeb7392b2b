// The tray over a private D-Bus session: a fake StatusNotifierWatcher (this machine has no tray
// host) and a client that reads the item and its dbusmenu and clicks as a tray would, against
// the core's real handlers with a real theme.txt.
//   bus and main-loop helpers · the fake watcher · menu layout reading · tests

#include "platform/linux/tray_sni.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/commands.hpp"
#include "core/fakes.hpp"
#include "core/test_support.hpp"
#include "core/tray.hpp"
#include "core/tray_image.hpp"
#include "linux/fake_watcher.hpp"
#include "platform/linux/glib_handles.hpp"

namespace zefko::test {
namespace {

using platform::linux_gtk::GObjectPtr;
using platform::linux_gtk::Releaser;
using GVariantPtr = std::unique_ptr<GVariant, Releaser<g_variant_unref>>;

// ---- bus and main-loop helpers -----------------------------------------------------------------

// Runs the default main context until done() holds; false after timeout_ms.
template <class Done>
bool spin_until(Done done, int timeout_ms = 5000) {
  // GLib's monotonic clock counts microseconds, so the default 5000 ms becomes 5,000,000; the
  // gint64 factor does the multiplication in 64 bits. A change of the wall clock does not move the
  // deadline.
  const gint64 deadline = g_get_monotonic_time() + gint64{timeout_ms} * 1000;
  while (!done()) {
    // done() is asked before the deadline on each turn, so a condition met by the last iteration
    // still counts as success, and one that already holds returns true without running the loop.
    if (g_get_monotonic_time() > deadline) return false;
    // The iteration must not block: with no event due it would wait past the deadline. The 1 ms
    // sleep keeps the idle loop from using a whole core.
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  return true;
}

// Lets pending work run for a while (for checking that something does *not* happen).
void spin_for(int ms) {
  // The predicate never holds, so the wait runs its full length and the false result carries no
  // news.
  spin_until([] { return false; }, ms);
}

// A session bus of the test process's own, even under a runner's shared one: the fake watcher
// owns a well-known name, which tests running side by side must not share.
class PrivateBus {
 public:
  // Sets the address for the whole process, so it has to run before anything opens the shared
  // session connection.
  static void start() {
    // --nofork keeps the daemon as our direct child, so pid_ is the process to signal later;
    // --print-address=1 writes the address to stdout, which is the pipe read below.
    const gchar* argv[] = {"dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr};
    gint out = -1;
    GError* error = nullptr;
    // DO_NOT_REAP_CHILD leaves the child to us, which is what lets stop() call waitpid on it.
    if (!g_spawn_async_with_pipes(nullptr, const_cast<gchar**>(argv), nullptr,
                                  static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                                           G_SPAWN_STDERR_TO_DEV_NULL),
                                  nullptr, nullptr, &pid_, nullptr, &out, nullptr, &error)) {
      FAIL() << "cannot start dbus-daemon: " << platform::linux_gtk::take_message(error);
    }
    // The read blocks until the daemon prints its line, so once start() has an address the daemon
    // is there to connect to. Reading a byte at a time stops exactly at the newline; end of file
    // stops it too.
    std::string address;
    char c = 0;
    while (::read(out, &c, 1) == 1 && c != '\n') address += c;
    ::close(out);
    // Leaves the environment untouched on failure. pid_ is already set by then, so stop() can
    // still end the daemon.
    ASSERT_FALSE(address.empty()) << "dbus-daemon printed no address";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }
  // The guard matters because kill() with pid 0 would signal the whole process group, the test
  // included. Waiting after the signal reaps the child and makes sure the daemon is gone on
  // return.
  static void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    // Makes a second stop() do nothing, instead of signalling a pid the system may have given to
    // another process.
    pid_ = 0;
  }

 private:
  static inline GPid pid_ = 0;
};

// Opens a separate connection with a unique name of its own on each call, unlike g_bus_get_sync,
// which shares one per process. On failure it records a test failure and returns null, so callers
// check the pointer.
GObjectPtr<GDBusConnection> new_connection() {
  GError* error = nullptr;
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // MESSAGE_BUS_CONNECTION makes GLib greet the bus and receive a unique name; without it the
  // connection could not be addressed or own names.
  auto connection = GObjectPtr<GDBusConnection>(g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error));
  EXPECT_TRUE(connection) << platform::linux_gtk::take_message(error);
  if (connection) g_dbus_connection_set_exit_on_close(connection.get(), FALSE);
  return connection;
}

// A failed call has a null reply and its message in error, so callers test reply first.
struct CallResult {
  GVariantPtr reply;
  std::string error;
};

// An asynchronous call, waited for while the main context runs: the item answers on this
// thread's main context, so a blocking call would never get its answer.
CallResult call(GDBusConnection* connection, const std::string& destination, const char* path,
                const char* interface, const char* method, GVariant* parameters) {
  // The callback writes into this stack object, so it must run before call() returns. The call's
  // own 5000 ms limit is therefore kept below the 10000 ms wait: a silent peer yields a timeout
  // error through the callback first.
  struct State {
    bool done = false;
    CallResult result;
  } state;
  // NO_AUTO_START makes a call to an absent name come back as an error rather than have the bus
  // launch a service. The call takes over the floating parameters, so callers pass a fresh
  // g_variant_new result and do not free it.
  g_dbus_connection_call(
      connection, destination.c_str(), path, interface, method, parameters, nullptr,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* state = static_cast<State*>(data);
        GError* error = nullptr;
        state->result.reply.reset(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error));
        if (error != nullptr) state->result.error = platform::linux_gtk::take_message(error);
        state->done = true;
      },
      &state);
  EXPECT_TRUE(spin_until([&] { return state.done; }, 10000)) << method << " got no answer";
  // The move is needed: a member of a local is not moved implicitly on return, and the reply's
  // unique_ptr cannot be copied.
  return std::move(state.result);
}

// Asks the bus daemon itself who holds a name. An unowned name is answered with an error, which
// becomes an empty string here; a unique name such as :1.5 is its own owner.
std::string name_owner(GDBusConnection* connection, const std::string& name) {
  auto result = call(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                     "GetNameOwner", g_variant_new("(s)", name.c_str()));
  if (!result.reply) return "";
  // Borrowed from the reply, not copied. The returned string is built before result is destroyed,
  // so the pointer is still good at that point.
  const gchar* owner = nullptr;
  g_variant_get(result.reply.get(), "(&s)", &owner);
  return owner;
}

// ---- the fake watcher --------------------------------------------------------------------------

// The tray watcher on its own connection, recording every item that registers.
class FakeWatcher {
 public:
  struct Registration {
    std::string sender;
    std::string service;
  };

  FakeWatcher() : connection_(new_connection()) {
    if (!connection_) return;
    // The callback keeps a pointer to this FakeWatcher, so the watcher has to stay in place while
    // object_ exists; with its destructor and unique_ptr member it can be neither copied nor
    // moved.
    object_ = std::make_unique<FakeWatcherObject>(
        connection_.get(), [this](std::string sender, std::string service) {
          registrations.push_back({std::move(sender), std::move(service)});
        });
    EXPECT_EQ(object_->problem(), "");
  }

  // The object goes first because it was given the raw connection pointer. Closing the connection
  // makes the bus release the names it held, so a later FakeWatcher can take them.
  ~FakeWatcher() {
    object_.reset();
    if (connection_) g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
  }

  // In order of arrival, so back() is the newest. A new watcher starts with an empty list, which
  // lets a test see a re-registration.
  std::vector<Registration> registrations;

 private:
  GObjectPtr<GDBusConnection> connection_;
  std::unique_ptr<FakeWatcherObject> object_;
};

// ---- menu layout reading -----------------------------------------------------------------------

struct Layout {
  core::TrayMenu menu;                // ids left empty: they are ours, not the bus's
  // Filled with the label after its underscores are undoubled. Two entries with the same label
  // would leave only the later id, so click() needs labels that differ across the whole tree.
  std::map<std::string, int> ids;     // label → dbusmenu item id
  std::vector<std::string> problems;  // entries that are disabled, hidden or have a shortcut
  std::string menu_path;
};

// Gives nullopt when the key is missing or its value is not a string. Comparing that with a
// literal is false, so read_entry needs no separate check for absent properties.
std::optional<std::string> string_prop(GVariant* props, const char* key) {
  const gchar* value = nullptr;
  if (!g_variant_lookup(props, key, "&s", &value)) return std::nullopt;
  return std::string(value);
}

// Turns one dbusmenu item (id, properties, children) into a model entry and recurses through the
// children. Ids and problems from every depth gather in the one layout passed along.
core::TrayMenuEntry read_entry(GVariant* item, Layout& layout) {
  gint32 id = 0;
  GVariant* props_raw = nullptr;
  GVariant* children_raw = nullptr;
  // The @ formats hand out new references, which the two GVariantPtr below release.
  g_variant_get(item, "(i@a{sv}@av)", &id, &props_raw, &children_raw);
  GVariantPtr props(props_raw), children(children_raw);

  core::TrayMenuEntry entry;
  std::string label = string_prop(props.get(), "label").value_or("");
  // In dbusmenu a single underscore marks the access key and a doubled one is a literal
  // underscore. Each pass drops one of a pair and resumes after the one it kept: "a__b" becomes
  // "a_b", and four in a row become two.
  for (std::size_t at = label.find("__"); at != std::string::npos; at = label.find("__", at + 1)) {
    label.erase(at, 1);
  }
  entry.label = label;
  // dbusmenu leaves out properties at their default, and enabled and visible default to true, so
  // only an explicit false is a problem.
  gboolean flag = TRUE;
  if (g_variant_lookup(props.get(), "enabled", "b", &flag) && !flag)
    layout.problems.push_back(label + " disabled");
  if (g_variant_lookup(props.get(), "visible", "b", &flag) && !flag)
    layout.problems.push_back(label + " hidden");
  if (GVariantPtr(g_variant_lookup_value(props.get(), "shortcut", nullptr))) {
    layout.problems.push_back(label + " shortcut");
  }

  using Kind = core::TrayMenuEntry::Kind;
  // A check mark needs toggle-state to be present and exactly 1; a missing value, 0 or -1 all read
  // as unchecked.
  gint32 state = -1;
  if (string_prop(props.get(), "type") == "separator") {
    entry.kind = Kind::separator;
    entry.label.clear();
  } else if (string_prop(props.get(), "toggle-type") == "checkmark") {
    entry.kind = Kind::check;
    entry.checked = g_variant_lookup(props.get(), "toggle-state", "i", &state) && state == 1;
  } else if (string_prop(props.get(), "children-display") == "submenu") {
    entry.kind = Kind::submenu;
  }
  // Separators are left out because they have no label to be clicked by.
  if (entry.kind != Kind::separator) layout.ids[label] = id;

  GVariantIter iter;
  g_variant_iter_init(&iter, children.get());
  // iter_loop releases the previous child on every turn, so the body must not unref it, and
  // leaving the loop early would leak the current one.
  for (GVariant* child = nullptr; g_variant_iter_loop(&iter, "v", &child);) {
    entry.items.push_back(read_entry(child, layout));
  }
  return entry;
}

// Clears ids at every depth, so that a built menu can be compared with one read from the bus,
// where they are not known. It works on its own copy; the caller's menu keeps its ids.
core::TrayMenu without_ids(core::TrayMenu menu) {
  for (auto& entry : menu) {
    entry.id.clear();
    entry.items = without_ids(std::move(entry.items));
  }
  return menu;
}

// ---- tests -------------------------------------------------------------------------------------

class TraySni : public ::testing::Test {
 protected:
  // One daemon serves the whole suite, while each test opens a fresh client in SetUp.
  static void SetUpTestSuite() { PrivateBus::start(); }
  static void TearDownTestSuite() { PrivateBus::stop(); }

  void SetUp() override {
    client = new_connection();
    ASSERT_TRUE(client);
    // The shared session connection outlives the tests' own bus daemon: do not let its end
    // take the test process down.
    GObjectPtr<GDBusConnection> shared(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    ASSERT_TRUE(shared);
    g_dbus_connection_set_exit_on_close(shared.get(), FALSE);
    our_unique_name = g_dbus_connection_get_unique_name(shared.get());
    // Asked through client, which is on the private bus: a unique name is its own owner only on
    // the bus that issued it.
    ASSERT_EQ(name_owner(client.get(), our_unique_name), our_unique_name)
        << "the process's session connection was opened on another bus before this suite started "
           "its own; run the suite in a process of its own, as ctest does";
    app.theme_file = core::ThemeFile{dir / "theme.txt"};
    // A fixed fake time, so the debounce test can step it by an exact amount.
    fakes.clock.now = 10'000;
  }

  // Reads the theme file and the autostart state once for the first menu, so a test that wants
  // other values must set them before calling this.
  void make_icon() {
    auto menu =
        core::build_tray_menu(app, core::read_theme(app.theme_file->path), core::query_autostart(app));
    ASSERT_TRUE(menu.has_value());
    auto created = core::create_tray_icon(app, *menu);
    ASSERT_TRUE(created.has_value()) << created.error().message;
  }

  // The item's bus name, as the watcher learnt it.
  std::string registered(FakeWatcher& watcher, std::size_t count = 1) {
    EXPECT_TRUE(spin_until([&] { return watcher.registrations.size() >= count; }))
        << "the item did not register with the watcher";
    // The failure above does not stop the test, so this return keeps back() from being called on
    // an empty list.
    if (watcher.registrations.size() < count) return "";
    return watcher.registrations.back().service;
  }

  // Works as a tray does: first the item's Menu property for the object path, then GetLayout on
  // that path. A failed call is recorded as a test failure and gives an empty layout.
  Layout layout(const std::string& service) {
    auto properties =
        call(client.get(), service, platform::linux_gtk::SNI_ITEM_PATH, "org.freedesktop.DBus.Properties",
             "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"));
    Layout out;
    if (!properties.reply) {
      ADD_FAILURE() << properties.error;
      return out;
    }
    GVariant* menu_path_raw = nullptr;
    g_variant_get(properties.reply.get(), "(v)", &menu_path_raw);
    GVariantPtr menu_path(menu_path_raw);
    // Parent 0 is the root, depth -1 asks for the whole tree, and an empty name list asks for all
    // properties.
    auto result =
        call(client.get(), service, g_variant_get_string(menu_path.get(), nullptr), "com.canonical.dbusmenu",
             "GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    if (!result.reply) {
      ADD_FAILURE() << result.error;
      return out;
    }
    guint32 revision = 0;
    GVariant* root_raw = nullptr;
    g_variant_get(result.reply.get(), "(u@(ia{sv}av))", &revision, &root_raw);
    GVariantPtr root(root_raw);
    // The root is only a container, so its children are the menu. The same call fills out.ids and
    // out.problems.
    out.menu = read_entry(root.get(), out).items;
    out.menu_path = g_variant_get_string(menu_path.get(), nullptr);
    return out;
  }

  // Fetches the layout anew for each click, so the id is current even after the menu was rebuilt.
  // The reply shows only that the event was accepted; tests wait for its effect with spin_until.
  void click(const std::string& service, const std::string& label) {
    const auto current = layout(service);
    ASSERT_TRUE(current.ids.contains(label)) << label;
    auto result = call(client.get(), service, current.menu_path.c_str(), "com.canonical.dbusmenu", "Event",
                       g_variant_new("(isvu)", current.ids.at(label), "clicked", g_variant_new_int32(0), 0u));
    ASSERT_TRUE(result.reply) << result.error;
  }

  void item_method(const std::string& service, const char* method) {
    // Scroll takes a distance and a direction, the other methods a screen position; the signature
    // has to match or the call is refused.
    GVariant* args = std::string_view(method) == "Scroll" ? g_variant_new("(is)", 1, "vertical")
                                                          : g_variant_new("(ii)", 10, 10);
    auto result = call(client.get(), service, platform::linux_gtk::SNI_ITEM_PATH,
                       "org.kde.StatusNotifierItem", method, args);
    ASSERT_TRUE(result.reply) << method << ": " << result.error;
  }

  core::TrayMenu expected(std::string_view theme, bool autostart) {
    return without_ids(*core::build_tray_menu(app, theme, autostart));
  }

  TempDir dir;
  FakePlatform fakes;
  // Declared before app, whose platform points at it. Members are destroyed in reverse order, so
  // app and its tray icon go while the host and the fakes still exist.
  platform::linux_gtk::SniTrayHost host;
  core::AppConfiguration config = core::make_app_configuration();
  core::Application app{config,
                        [this] {
                          // Everything stays fake except the tray, which is the real D-Bus host
                          // under test.
                          auto platform = fakes.platform();
                          platform.tray = &host;
                          return platform;
                        }(),
                        dir.path(), dir.path()};
  GObjectPtr<GDBusConnection> client;
  std::string our_unique_name;
};

TEST_F(TraySni, RegistersWithTheWatcherAndOffersItsImage) {
  FakeWatcher watcher;
  make_icon();
  const std::string service = registered(watcher);
  ASSERT_FALSE(service.empty());
  EXPECT_EQ(name_owner(client.get(), service), our_unique_name);

  auto all =
      call(client.get(), service, platform::linux_gtk::SNI_ITEM_PATH, "org.freedesktop.DBus.Properties",
           "GetAll", g_variant_new("(s)", "org.kde.StatusNotifierItem"));
  ASSERT_TRUE(all.reply) << all.error;
  // The reply is a tuple with one member; child 0 is the property dictionary.
  GVariantPtr props(g_variant_get_child_value(all.reply.get(), 0));
  const gchar* text = nullptr;
  gboolean flag = TRUE;
  ASSERT_TRUE(g_variant_lookup(props.get(), "Status", "&s", &text));
  EXPECT_STREQ(text, "Active");
  ASSERT_TRUE(g_variant_lookup(props.get(), "Category", "&s", &text));
  EXPECT_STREQ(text, "ApplicationStatus");
  ASSERT_TRUE(g_variant_lookup(props.get(), "ItemIsMenu", "b", &flag));
  EXPECT_FALSE(flag);  // a left click is ours (Activate); the menu opens on the right button
  ASSERT_TRUE(g_variant_lookup(props.get(), "Menu", "&o", &text));
  EXPECT_STREQ(text, platform::linux_gtk::SNI_MENU_PATH);

  GVariantPtr pixmaps(g_variant_lookup_value(props.get(), "IconPixmap", G_VARIANT_TYPE("a(iiay)")));
  ASSERT_TRUE(pixmaps);
  ASSERT_EQ(g_variant_n_children(pixmaps.get()), 1u);
  gint32 width = 0, height = 0;
  GVariant* bytes_raw = nullptr;
  g_variant_get_child(pixmaps.get(), 0, "(ii@ay)", &width, &height, &bytes_raw);
  GVariantPtr bytes(bytes_raw);
  EXPECT_EQ(width, 128);
  EXPECT_EQ(height, 128);
  gsize size = 0;
  const auto* argb = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes.get(), &size, 1));
  ASSERT_EQ(size, 128u * 128u * 4u);
  const auto rgba = core::decode_png_rgba(core::builtin_tray_png());
  ASSERT_TRUE(rgba.has_value());
  // The two corners and two points in the middle column: pixel 2624 is row 20, column 64, and
  // 16383 is the last one, whose four bytes end at 65535, the final byte of the array.
  for (std::size_t pixel : {0u, 20u * 128u + 64u, 64u * 128u + 64u, 127u * 128u + 127u}) {
    const std::size_t i = pixel * 4;
    // The bus format is ARGB and the decoder's is RGBA, so alpha moves from the fourth byte to the
    // first and each colour shifts up by one.
    EXPECT_EQ(argb[i], rgba->pixels[i + 3]) << "alpha first, pixel " << pixel;
    EXPECT_EQ(argb[i + 1], rgba->pixels[i]) << "red, pixel " << pixel;
    EXPECT_EQ(argb[i + 2], rgba->pixels[i + 1]) << "green, pixel " << pixel;
    EXPECT_EQ(argb[i + 3], rgba->pixels[i + 2]) << "blue, pixel " << pixel;
  }
}

TEST_F(TraySni, RunsWithoutAWatcherAndRegistersWhenOneAppears) {
  make_icon();
  spin_for(200);
  ASSERT_TRUE(app.tray_icon);

  std::string first;
  {
    // The scope ends this watcher, closing its connection, before the restarted one asks for the
    // same name.
    FakeWatcher watcher;
    first = registered(watcher);
    EXPECT_EQ(name_owner(client.get(), first), our_unique_name);
  }
  // The desktop's tray restarts: the new watcher hears from the item again.
  FakeWatcher restarted;
  EXPECT_EQ(registered(restarted), first);
}

TEST_F(TraySni, MenuLayoutShowsTheModel) {
  FakeWatcher watcher;
  // Written before make_icon(), which reads it. The trailing newline checks that reading the theme
  // drops it, since the expected menu is built from the bare name.
  write_bytes(dir / "theme.txt", "WarmSand\n");
  fakes.autostart.enabled = true;
  make_icon();
  const auto current = layout(registered(watcher));
  EXPECT_EQ(current.menu, expected("WarmSand", true));
  // The streamed message is evaluated only when the check fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(current.problems.empty()) << current.problems.front();
}

TEST_F(TraySni, ChoosingAThemeWritesTheFileAndMovesTheCheckMark) {
  FakeWatcher watcher;
  make_icon();
  const std::string service = registered(watcher);
  EXPECT_EQ(layout(service).menu, expected("DeepGray", false));

  click(service, "冰蓝");
  EXPECT_TRUE(spin_until([&] { return read_bytes(dir / "theme.txt") == "FrostWhite"; }));
  // Comparing the whole list also shows that the change was announced once and not repeated.
  EXPECT_EQ(fakes.events.sent, (std::vector<FakeEvents::Sent>{{"theme-changed", "FrostWhite"}}));
  // Each poll fetches the layout again, since the menu may be rebuilt after the file is written.
  EXPECT_TRUE(spin_until([&] { return layout(service).menu == expected("FrostWhite", false); }));
}

TEST_F(TraySni, ChoosingAutostartExportAndExitReachTheirHandlers) {
  FakeWatcher watcher;
  make_icon();
  const std::string service = registered(watcher);

  click(service, "开机自启动");
  EXPECT_TRUE(spin_until([&] { return fakes.autostart.enabled; }));
  EXPECT_TRUE(spin_until([&] { return layout(service).menu == expected("DeepGray", true); }));

  // Hidden first, so the check below proves that the export click brings the window back.
  fakes.window.visible = false;
  click(service, "导出计划\u2026");
  EXPECT_TRUE(spin_until([&] { return !fakes.events.named("export-requested").empty(); }));
  EXPECT_TRUE(fakes.window.visible);

  click(service, "退出");
  EXPECT_TRUE(spin_until([&] { return !fakes.control.exit_requests.empty(); }));
  EXPECT_EQ(fakes.control.exit_requests, std::vector<int>{0});
}

TEST_F(TraySni, ActivateIsALeftClickWithTheDebounce) {
  FakeWatcher watcher;
  make_icon();
  const std::string service = registered(watcher);

  item_method(service, "Activate");
  EXPECT_TRUE(spin_until([&] { return !fakes.window.visible; }));
  item_method(service, "Activate");  // the same moment: a double click's second half
  // Past the debounce now, so if one of the next three methods toggled the window, nothing would
  // mask it.
  fakes.clock.now += core::TOGGLE_DEBOUNCE_MS;
  for (const char* other : {"ContextMenu", "SecondaryActivate", "Scroll"}) item_method(service, other);
  spin_for(100);
  EXPECT_FALSE(fakes.window.visible);
  // Only the first Activate asked for the window's state: the second was dropped before that, and
  // the other three never got there.
  EXPECT_EQ(fakes.window.count("is_visible"), 1u);

  // The clock stands exactly TOGGLE_DEBOUNCE_MS after the first click, so this also fixes the
  // boundary: a gap equal to the debounce is accepted.
  item_method(service, "Activate");
  EXPECT_TRUE(spin_until([&] { return fakes.window.visible; }));
  EXPECT_TRUE(fakes.window.focused);
}

TEST_F(TraySni, RemovingTheIconTakesItOffTheBus) {
  FakeWatcher watcher;
  make_icon();
  const std::string service = registered(watcher);
  ASSERT_EQ(name_owner(client.get(), service), our_unique_name);
  app.tray_icon.reset();
  // An empty answer means that no connection owns the name any more.
  EXPECT_EQ(name_owner(client.get(), service), "");
}

TEST(TraySniWithoutABus, TheIconIsMadeAndTheProgramRunsOn) {
  // The threadsafe style starts the test binary afresh for the child instead of only forking, so
  // the child has no session connection left over from earlier tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In a child process of its own: the session connection is made once per process.
  EXPECT_EXIT(
      {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zefko-test-bus", 1);
        platform::linux_gtk::SniTrayHost host;
        TempDir dir;
        FakePlatform fakes;
        const auto config = core::make_app_configuration();
        auto platform = fakes.platform();
        platform.tray = &host;
        core::Application app(config, platform, dir.path(), dir.path());
        app.theme_file = core::ThemeFile{dir / "theme.txt"};
        const auto menu = core::build_tray_menu(app, "DeepGray", false);
        const bool made = core::create_tray_icon(app, *menu).has_value();
        core::handle_menu_event(app, "theme:DarkGreen");  // rebuilds the menu
        std::exit(made && read_bytes(dir / "theme.txt") == "DarkGreen" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zefko::test
