// The autostart entry as a desktop session reads it: GLib's desktop-entry loader and argument
// split (what GNOME's session uses) must give back exactly the program's path, however odd the
// folder names.

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/test_support.hpp"
#include "platform/linux/glib_handles.hpp"
#include "platform/linux_common/autostart_xdg.hpp"

namespace zefko::test {
namespace {

namespace fs = std::filesystem;

TEST(AutostartXdgGlib, TheSessionReadsExactlyTheProgramPath) {
  // Not "%": the entry escapes it as "%%" as the format requires, but GLib's loader looks for the
  // program before undoing that escape and refuses such an entry.
  for (const char* folder : {"plain", "My Apps", "it's \"quoted\"", "cost $HOME `id`", "back\\slash",
                             "semi;colon & pipe|", "tab\there", "微信 工具"}) {
    TempDir dir;
    const fs::path program = dir / folder / "zefko";
    fs::create_directories(program.parent_path());
    write_bytes(program, "#!/bin/sh\n");
    fs::permissions(program, fs::perms::owner_all);

    platform::linux_common::XdgAutostart autostart(dir / "config", program);
    ASSERT_TRUE(autostart.enable().has_value()) << folder;
    const auto entry = (dir / "config" / "autostart" / "Zefko.desktop").string();

    // The loader accepts only an entry whose program it finds.
    platform::linux_gtk::GObjectPtr<GDesktopAppInfo> info(
        g_desktop_app_info_new_from_filename(entry.c_str()));
    ASSERT_TRUE(info) << "GLib refused the entry for " << folder << ":\n" << read_bytes(entry);
    EXPECT_STREQ(g_app_info_get_name(G_APP_INFO(info.get())), "Zefko");

    // The launcher's own steps: the key file's string value, then the shell-style split.
    std::unique_ptr<GKeyFile, platform::linux_gtk::Releaser<g_key_file_free>> keys(g_key_file_new());
    ASSERT_TRUE(g_key_file_load_from_file(keys.get(), entry.c_str(), G_KEY_FILE_NONE, nullptr));
    platform::linux_gtk::GCharPtr exec(g_key_file_get_string(keys.get(), "Desktop Entry", "Exec", nullptr));
    ASSERT_TRUE(exec);
    gchar** argv = nullptr;
    gint argc = 0;
    ASSERT_TRUE(g_shell_parse_argv(exec.get(), &argc, &argv, nullptr)) << exec.get();
    std::unique_ptr<gchar*, platform::linux_gtk::Releaser<g_strfreev>> owned(argv);
    ASSERT_EQ(argc, 1) << exec.get();
    EXPECT_EQ(std::string(argv[0]), program.string()) << folder << ":\n" << read_bytes(entry);
  }
}

}  // namespace
}  // namespace zefko::test
