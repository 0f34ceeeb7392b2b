// The program as `cmake --install` lays it out, started from its prefix: its window, the desktop
// entry's window class, start-with-the-system naming the installed program (correcting an entry
// that a build-folder program wrote before), and the entry's show/hide and quit actions.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/glib_handles.hpp"
#include "linux/tray_client.hpp"
// Last: it brings in Xlib.
#include "linux/program_support.hpp"

namespace zefko::test {
namespace {

namespace fs = std::filesystem;
using platform::linux_gtk::Releaser;
using KeyFilePtr = std::unique_ptr<GKeyFile, Releaser<g_key_file_free>>;

// A key of a desktop entry's group, read as a launcher reads it; empty when missing.
std::string entry_key(const fs::path& file, const char* key, const char* group = "Desktop Entry") {
  KeyFilePtr keys(g_key_file_new());
  if (!g_key_file_load_from_file(keys.get(), file.c_str(), G_KEY_FILE_NONE, nullptr)) return {};
  platform::linux_gtk::GCharPtr value(g_key_file_get_string(keys.get(), group, key, nullptr));
  return value ? value.get() : "";
}

// The words of an Exec= line, as the launcher splits them.
std::vector<std::string> exec_words(const fs::path& file, const char* group = "Desktop Entry") {
  std::vector<std::string> out;
  gchar** words = nullptr;
  if (!g_shell_parse_argv(entry_key(file, "Exec", group).c_str(), nullptr, &words, nullptr)) return out;
  for (gchar** w = words; *w != nullptr; ++w) out.emplace_back(*w);
  g_strfreev(words);
  return out;
}

std::string window_class(const XServer& x, ::Window w) {
  XClassHint hint{};
  if (XGetClassHint(x.display(), w, &hint) == 0) return {};
  std::string out = hint.res_class != nullptr ? hint.res_class : "";
  if (hint.res_name != nullptr) XFree(hint.res_name);
  if (hint.res_class != nullptr) XFree(hint.res_class);
  return out;
}

TEST(InstalledProgram, StartsFromItsPrefixAndStartsWithTheSystemFromThere) {
  TempDir prefix;
  const std::string install = "cmake --install \"" + std::string(ZEFKO_BUILD_DIR) + "\" --prefix \"" +
                              prefix.path().string() + "\" >/dev/null";
  ASSERT_EQ(std::system(install.c_str()), 0) << install;
  const fs::path installed = prefix / "bin" / "zefko";
  const fs::path desktop_entry = prefix / "share" / "applications" / "com.vornel.desktop.desktop";
  ASSERT_TRUE(fs::exists(installed));

  RunEnvironment env;
  XServer x(env.display());
  ASSERT_TRUE(x.ok());
  // Start-with-the-system was switched on by the program in the build folder.
  const fs::path autostart = env.config_home() / "autostart" / "Zefko.desktop";
  fs::create_directories(autostart.parent_path());
  write_bytes(autostart, "[Desktop Entry]\nType=Application\nName=Zefko\nExec=" + std::string(ZEFKO_BINARY) +
                             "\nX-GNOME-Autostart-enabled=true\n");

  Program zefko(env, {installed.string()});
  const auto window = x.wait_for_window();
  ASSERT_TRUE(window.has_value()) << zefko.log();
  EXPECT_TRUE(eventually([&] { return x.geometry(*window).viewable; }, 30s));
  ASSERT_TRUE(eventually([&] { return fs::exists(env.app_config() / "vornel.db"); }, 90s)) << zefko.log();
  // Launchers and docks match the running window to its entry by the window's class.
  EXPECT_EQ(window_class(x, *window), entry_key(desktop_entry, "StartupWMClass"));

  TrayClient tray(env.bus_address());
  ASSERT_TRUE(eventually([&] { return tray.find_item(); }, 30s));
  auto autostart_checked = [&] {
    const auto marks = tray.checked();
    return std::ranges::find(marks, "开机自启动") != marks.end();
  };
  EXPECT_TRUE(autostart_checked());  // the old entry still counts as on

  // The user switches it off and on again: the entry now starts the installed program.
  tray.choose("开机自启动");
  EXPECT_TRUE(eventually([&] { return !fs::exists(autostart) && !autostart_checked(); }, 15s));
  tray.choose("开机自启动");
  EXPECT_TRUE(eventually([&] { return fs::exists(autostart) && autostart_checked(); }, 15s));
  EXPECT_EQ(exec_words(autostart), std::vector<std::string>{fs::canonical(installed).string()})
      << read_bytes(autostart);

  // The menu entry's actions, run as the launcher runs them: show/hide twice, then quit.
  for (const bool shown_after : {false, true}) {
    Program toggle(env, exec_words(desktop_entry, "Desktop Action toggle"));
    EXPECT_EQ(toggle.wait_exit(15s), std::optional<int>(0)) << toggle.log();
    EXPECT_TRUE(eventually([&] { return x.geometry(*window).viewable == shown_after; }, 15s))
        << "after the toggle action the window should be " << (shown_after ? "shown" : "hidden");
  }
  Program quit(env, exec_words(desktop_entry, "Desktop Action quit"));
  EXPECT_EQ(quit.wait_exit(15s), std::optional<int>(0)) << quit.log();
  EXPECT_EQ(zefko.wait_exit(30s), std::optional<int>(0)) << zefko.log();
}

}  // namespace
}  // namespace zefko::test
