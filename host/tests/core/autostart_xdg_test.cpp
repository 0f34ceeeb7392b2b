#include "platform/linux_common/autostart_xdg.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "core/test_support.hpp"

namespace zefko::test {
namespace {

namespace fs = std::filesystem;
using platform::linux_common::desktop_exec_argument;
using platform::linux_common::XdgAutostart;

// Puts exec in as it stands, so a path that needs quoting must be escaped by the caller first.
std::string entry_for(std::string_view exec) {
  return "[Desktop Entry]\nType=Application\nName=Zefko\nExec=" + std::string(exec) +
         "\nX-GNOME-Autostart-enabled=true\n";
}

class AutostartXdg : public ::testing::Test {
 protected:
  fs::path entry() const { return dir / "autostart" / "Zefko.desktop"; }
  TempDir dir;
};

TEST_F(AutostartXdg, SwitchesOnAndOffThroughTheEntryFile) {
  XdgAutostart autostart(dir.path(), "/opt/zefko/bin/zefko");
  EXPECT_EQ(autostart.is_enabled(), false);  // no autostart folder yet

  ASSERT_TRUE(autostart.enable().has_value());
  EXPECT_EQ(read_bytes(entry()), entry_for("/opt/zefko/bin/zefko"));
  // The mask keeps just the nine permission bits; what remains must be 0644, readable by everyone
  // and writable by the owner alone.
  EXPECT_EQ(fs::status(entry()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  EXPECT_EQ(autostart.is_enabled(), true);

  ASSERT_TRUE(autostart.disable().has_value());
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_EQ(autostart.is_enabled(), false);
  EXPECT_TRUE(autostart.disable().has_value());  // already gone is fine

  // Nothing but the entry was ever left in the folder (no temporary files).
  ASSERT_TRUE(autostart.enable().has_value());
  // The second call runs with the entry already there, so replacing a file must leave the folder
  // as tidy as creating one.
  ASSERT_TRUE(autostart.enable().has_value());
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "autostart"), fs::directory_iterator()), 1);
}

TEST_F(AutostartXdg, WithoutAGivenPathWritesTheRunningProgram) {
  XdgAutostart autostart(dir.path());
  ASSERT_TRUE(autostart.enable().has_value());
  // This link names the test binary itself, whose path may hold characters that need escaping,
  // hence desktop_exec_argument below.
  const auto running = fs::read_symlink("/proc/self/exe");
  EXPECT_EQ(read_bytes(entry()), entry_for(desktop_exec_argument(running.string())));
}

TEST_F(AutostartXdg, AnUninstallerTakesAwayOnlyAnEntryThatStartsThisCopy) {
  XdgAutostart autostart(dir.path(), "/opt/zefko/bin/zefko");
  EXPECT_EQ(autostart.disable_if_this_program(), false);  // none to take

  XdgAutostart other_copy(dir.path(), "/home/me/zefko/zefko");
  ASSERT_TRUE(other_copy.enable().has_value());
  EXPECT_EQ(autostart.disable_if_this_program(), false);
  EXPECT_EQ(read_bytes(entry()), entry_for("/home/me/zefko/zefko"));

  ASSERT_TRUE(autostart.enable().has_value());
  EXPECT_EQ(autostart.disable_if_this_program(), true);
  EXPECT_FALSE(fs::exists(entry()));
}

struct DisabledCase {
  const char* name;
  const char* content;
  bool on;
};

// The parameter comes in through WithParamInterface because AutostartXdg already derives from
// Test; TestWithParam would bring in a second Test base.
class AutostartXdgEntries : public AutostartXdg, public ::testing::WithParamInterface<DisabledCase> {};

TEST_P(AutostartXdgEntries, EntriesSwitchedOffByTheDesktopCountAsOffUntilEnabledAgain) {
  fs::create_directories(dir / "autostart");
  write_bytes(entry(), GetParam().content);
  XdgAutostart autostart(dir.path(), "/usr/bin/zefko");
  EXPECT_EQ(autostart.is_enabled(), GetParam().on);

  // Enabling replaces the whole file rather than editing one key, so whatever the row held before,
  // the result equals a fresh entry.
  ASSERT_TRUE(autostart.enable().has_value());
  EXPECT_EQ(autostart.is_enabled(), true);
  EXPECT_EQ(read_bytes(entry()), entry_for("/usr/bin/zefko"));
}

// A switch counts only as a live key inside the [Desktop Entry] group; spaces around the equals
// sign and a CRLF ending do not hide it. With no switch found, even in an empty file, the entry is
// on.
INSTANTIATE_TEST_SUITE_P(
    Contents, AutostartXdgEntries,
    ::testing::Values(
        DisabledCase{"ours", "[Desktop Entry]\nType=Application\nExec=/usr/bin/zefko\n", true},
        DisabledCase{"hidden", "[Desktop Entry]\nType=Application\nExec=x\nHidden=true\n", false},
        DisabledCase{"gnome_switch_off", "[Desktop Entry]\nExec=x\nX-GNOME-Autostart-enabled=false\n", false},
        DisabledCase{"spaces_around_equals", "[Desktop Entry]\nHidden = true\r\n", false},
        DisabledCase{"hidden_false", "[Desktop Entry]\nHidden=false\n", true},
        DisabledCase{"gnome_enabled", "[Desktop Entry]\nX-GNOME-Autostart-enabled=true\n", true},
        DisabledCase{"hidden_in_another_group",
                     "[Desktop Entry]\nExec=x\n[Desktop Action off]\nHidden=true\n", true},
        DisabledCase{"commented_out", "[Desktop Entry]\n# Hidden=true\n", true},
        DisabledCase{"empty_file", "", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AutostartXdg, FailuresAreReportedAndChangeNothing) {
  // A plain file with the folder's name means the folder can neither be created nor written into.
  write_bytes(dir / "autostart", "a file where the folder belongs");
  XdgAutostart blocked(dir.path(), "/usr/bin/zefko");
  EXPECT_FALSE(blocked.enable().has_value());
  EXPECT_EQ(read_bytes(dir / "autostart"), "a file where the folder belongs");

  // Without a configuration folder even is_enabled gives an error, unlike a missing autostart
  // folder, which simply means off.
  XdgAutostart nowhere(std::nullopt, "/usr/bin/zefko");
  EXPECT_FALSE(nowhere.is_enabled().has_value());
  EXPECT_FALSE(nowhere.enable().has_value());
  EXPECT_FALSE(nowhere.disable().has_value());
}

TEST_F(AutostartXdg, AFolderInTheEntrysPlaceIsAFailure) {
  // The child makes the entry a folder that is not empty, which a plain remove refuses to delete.
  fs::create_directories(entry() / "inside");
  XdgAutostart autostart(dir.path(), "/usr/bin/zefko");
  EXPECT_FALSE(autostart.is_enabled().has_value());
  EXPECT_FALSE(autostart.disable().has_value());
  EXPECT_TRUE(fs::exists(entry() / "inside"));
}

struct ExecCase {
  const char* path;
  const char* exec;  // as it must appear after "Exec="
};

// Two layers of escaping add up. Inside quotes a backslash goes before a quote, dollar, backtick
// or backslash, and then each backslash is doubled for the file's string format: one backslash in
// the path becomes two, then four. Tab and newline need just the second layer, giving \t and \n. A
// percent sign is doubled but does not by itself call for quotes.
TEST(AutostartXdgExec, QuotesAndEscapesTheProgramPath) {
  const ExecCase cases[] = {
      {"/usr/bin/zefko", "/usr/bin/zefko"},
      {"/opt/My Apps/zefko", "\"/opt/My Apps/zefko\""},
      {"/opt/it's/zefko", "\"/opt/it's/zefko\""},
      {"/opt/a\"b/zefko", "\"/opt/a\\\\\"b/zefko\""},
      {"/opt/$HOME/zefko", "\"/opt/\\\\$HOME/zefko\""},
      {"/opt/`id`/zefko", "\"/opt/\\\\`id\\\\`/zefko\""},
      {"/opt/back\\slash", "\"/opt/back\\\\\\\\slash\""},
      {"/opt/100%/zefko", "/opt/100%%/zefko"},
      {"/opt/100% sure/zefko", "\"/opt/100%% sure/zefko\""},
      {"/opt/tab\there", "\"/opt/tab\\there\""},
      {"/opt/line\nbreak", "\"/opt/line\\nbreak\""},
      {"/opt/a;b&c|d", "\"/opt/a;b&c|d\""},
      {"/opt/~user/zefko", "\"/opt/~user/zefko\""},
      {"/opt/微信/zefko", "/opt/微信/zefko"},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop_exec_argument(c.path), c.exec) << c.path;
}

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  // The old value is copied before the change, because setenv or unsetenv may invalidate the
  // pointer getenv returned. A null value removes the variable.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Kept as a pointer, so the name must outlive the guard; the tests pass literals.
  const char* name_;
  // Empty when the variable was not set, which the destructor must tell apart from set to an empty
  // string.
  std::optional<std::string> old_;
};

TEST(AutostartXdgConfigHome, FollowsXdgConfigHomeAndIgnoresARelativeOne) {
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", "/somewhere/config");
    EXPECT_EQ(platform::linux_common::xdg_config_home(), fs::path("/somewhere/config"));
  }
  // Fixes the fallback folder, so the expected path does not depend on who runs the test.
  ScopedEnv home("HOME", "/home/tester");
  // The cast gives all three elements the same type, without which the list's type could not be
  // deduced. Unset, relative and empty values all fall back to .config under HOME.
  for (const char* value : {static_cast<const char*>(nullptr), "relative/config", ""}) {
    ScopedEnv xdg("XDG_CONFIG_HOME", value);
    EXPECT_EQ(platform::linux_common::xdg_config_home(), fs::path("/home/tester/.config"));
  }
}

}  // namespace
}  // namespace zefko::test
