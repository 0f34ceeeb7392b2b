// The installer package under Wine's own msiexec: a per-user install with its shortcut and its
// entry in the installed programs' list, an upgrade from an older version, the same version
// twice, and a removal that keeps the person's plan, asks a running Zefko to quit first and
// takes away a start-with-the-system entry only when it starts the removed copy.

#include <windows.h>

#include <gtest/gtest.h>
#include <shlobj.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/config.hpp"
#include "platform/windows/autostart_registry.hpp"
#include "platform/windows/tray.hpp"
#include "windows/win_test_support.hpp"

#ifdef ZEFKO_PACKAGE

namespace zefko::platform::windows {
namespace {

namespace fs = std::filesystem;
using test::config_folder;

constexpr const wchar_t* UNINSTALL_KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

fs::path known_folder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  EXPECT_TRUE(SUCCEEDED(::SHGetKnownFolderPath(id, 0, nullptr, &path)));
  fs::path out(path);
  ::CoTaskMemFree(path);
  return out;
}

// Where a per-user package puts a program, named here rather than asked of the package.
fs::path install_folder() { return known_folder(FOLDERID_LocalAppData) / "Programs" / "Zefko"; }
fs::path shortcut() { return known_folder(FOLDERID_Programs) / "Zefko.lnk"; }

// Runs a command line to its end; its exit code, or -1 when it did not end within two minutes.
long run(std::wstring command) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
    return -1;
  }
  const UniqueHandle process(info.hProcess);
  ::CloseHandle(info.hThread);
  if (::WaitForSingleObject(process.get(), 120000) != WAIT_OBJECT_0) return -1;
  DWORD code = 0;
  ::GetExitCodeProcess(process.get(), &code);
  return static_cast<long>(code);
}

long install(const char* package) { return run(L"msiexec /i \"" + widen(package) + L"\" /qn"); }
long remove(const char* package) { return run(L"msiexec /x \"" + widen(package) + L"\" /qn"); }

// The installed programs' list entries named "Zefko", in either hive, value name → text.
std::vector<std::map<std::wstring, std::wstring>> entries() {
  std::vector<std::map<std::wstring, std::wstring>> found;
  for (HKEY hive : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    HKEY list = nullptr;
    if (::RegOpenKeyExW(hive, UNINSTALL_KEY, 0, KEY_READ, &list) != ERROR_SUCCESS) continue;
    const UniqueKey owned(list);
    wchar_t name[256];
    for (DWORD i = 0;; ++i) {
      DWORD length = 256;
      if (::RegEnumKeyExW(list, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      std::map<std::wstring, std::wstring> entry;
      for (const wchar_t* value : {L"DisplayName", L"DisplayVersion", L"Publisher"}) {
        wchar_t text[1024] = {};
        DWORD size = sizeof text;
        if (::RegGetValueW(list, name, value, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, text, &size) ==
            ERROR_SUCCESS) {
          entry[value] = text;
        }
      }
      if (entry[L"DisplayName"] == L"Zefko") found.push_back(entry);
    }
  }
  return found;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every file of the configuration folder with its bytes.
std::map<fs::path, std::string> plan_files() {
  std::map<fs::path, std::string> files;
  std::error_code ec;
  for (const auto& item : fs::recursive_directory_iterator(config_folder(), ec)) {
    if (item.is_regular_file()) files[item.path()] = read_file(item.path());
  }
  return files;
}

// A person's plan as an earlier run left it (the bytes matter here, not what they mean).
void a_plan() {
  std::error_code ignored;
  fs::remove_all(config_folder(), ignored);
  fs::create_directories(config_folder() / "backups");
  std::ofstream(config_folder() / "vornel.db", std::ios::binary) << std::string("SQLite format 3\0plan", 20);
  std::ofstream(config_folder() / "theme.txt", std::ios::binary) << "dark";
  std::ofstream(config_folder() / "backups" / "vornel-2026-12-16.db", std::ios::binary) << "copy";
}

std::optional<std::wstring> run_value() {
  wchar_t text[1024] = {};
  DWORD size = sizeof text;
  if (::RegGetValueW(HKEY_CURRENT_USER, RUN_KEY, L"Zefko", RRF_RT_REG_SZ, nullptr, text, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return text;
}

void set_run_value(const std::wstring& command) {
  ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, RUN_KEY, L"Zefko", REG_SZ, command.c_str(),
                              static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
}

class Installer : public ::testing::Test {
 protected:
  void SetUp() override {
    ZEFKO_SKIP_WITHOUT_WEB_VIEW();
    // Whatever an earlier test left installed goes first.
    remove(ZEFKO_PACKAGE);
    remove(ZEFKO_OLDER_PACKAGE);
    ::RegDeleteKeyValueW(HKEY_CURRENT_USER, RUN_KEY, L"Zefko");
  }
  void TearDown() override { SetUp(); }
};

TEST_F(Installer, InstallsForThisUserWithAShortcutAnEntryAndACommandLine) {
  ASSERT_EQ(install(ZEFKO_PACKAGE), 0);
  for (const char* file : {"zefko.exe", "zefko.com", "WebView2Loader.dll", "README.txt"}) {
    EXPECT_TRUE(fs::is_regular_file(install_folder() / file)) << file;
  }
  EXPECT_TRUE(fs::is_regular_file(shortcut()));

  const auto listed = entries();
  ASSERT_EQ(listed.size(), 1u);
  const auto& entry = listed.front();
  EXPECT_EQ(entry.at(L"DisplayVersion"), widen(core::VERSION));
  EXPECT_EQ(entry.at(L"Publisher"), L"vornel");
  // Wine's installer writes no DisplayIcon for ARPPRODUCTICON (Windows does); the package's icon
  // is checked in its tables by scripts/check-windows-release.

  // `zefko --version` typed in a console in the program's folder: the console companion answers.
  const fs::path output = fs::temp_directory_path() / "zefko-installed-version.txt";
  ASSERT_EQ(run(L"cmd /c \"cd /d \"" + install_folder().wstring() + L"\" && zefko --version > \"" + output.wstring() +
                L"\"\""),
            0);
  const std::string printed = read_file(output);
  EXPECT_EQ(printed.substr(0, printed.find_first_of("\r\n")), "zefko " + std::string(core::VERSION));

  ASSERT_EQ(remove(ZEFKO_PACKAGE), 0);
  EXPECT_FALSE(fs::exists(install_folder() / "zefko.exe"));
  EXPECT_FALSE(fs::exists(shortcut()));
  EXPECT_TRUE(entries().empty());
}

TEST_F(Installer, ANewerVersionReplacesTheOlderOneAndThePlanStays) {
  a_plan();
  const auto plan = plan_files();
  ASSERT_EQ(install(ZEFKO_OLDER_PACKAGE), 0);
  ASSERT_EQ(entries().size(), 1u);
  EXPECT_EQ(entries().front().at(L"DisplayVersion"), widen(ZEFKO_OLDER_VERSION));
  EXPECT_NE(read_file(install_folder() / "README.txt").find(ZEFKO_OLDER_VERSION), std::string::npos);

  ASSERT_EQ(install(ZEFKO_PACKAGE), 0);
  ASSERT_EQ(entries().size(), 1u) << "the older version's entry must go";
  EXPECT_EQ(entries().front().at(L"DisplayVersion"), widen(core::VERSION));
  EXPECT_NE(read_file(install_folder() / "README.txt").find("Zefko " + std::string(core::VERSION)),
            std::string::npos);
  EXPECT_TRUE(fs::is_regular_file(install_folder() / "zefko.exe"));

  // The same version again is not a second product; an older one does not replace a newer one.
  install(ZEFKO_PACKAGE);
  EXPECT_NE(install(ZEFKO_OLDER_PACKAGE), 0);
  ASSERT_EQ(entries().size(), 1u);
  EXPECT_EQ(entries().front().at(L"DisplayVersion"), widen(core::VERSION));
  EXPECT_EQ(plan_files(), plan);
}

TEST_F(Installer, RemovingKeepsThePlanAndTakesOnlyItsOwnStartWithTheSystem) {
  const struct {
    const char* name;
    bool points_at_installed;
  } cases[] = {{"the entry starts the installed copy", true}, {"the entry starts another copy", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    a_plan();
    ASSERT_EQ(install(ZEFKO_PACKAGE), 0);
    const std::wstring command =
        c.points_at_installed ? (install_folder() / "zefko.exe").wstring() + L" " : L"D:\\Tools\\Zefko\\zefko.exe ";
    set_run_value(command);
    const auto plan = plan_files();

    ASSERT_EQ(remove(ZEFKO_PACKAGE), 0);
    EXPECT_FALSE(fs::exists(install_folder() / "zefko.exe"));
    EXPECT_TRUE(entries().empty());
    EXPECT_EQ(run_value(), c.points_at_installed ? std::nullopt : std::optional<std::wstring>(command));
    EXPECT_EQ(plan_files(), plan);
    ::RegDeleteKeyValueW(HKEY_CURRENT_USER, RUN_KEY, L"Zefko");
  }
}

TEST_F(Installer, ARunningZefkoIsAskedToQuitBeforeItsProgramIsReplacedOrRemoved) {
  std::error_code ignored;
  fs::remove_all(config_folder(), ignored);
  ASSERT_EQ(install(ZEFKO_OLDER_PACKAGE), 0);
  const struct {
    const char* name;
    const char* package;
    bool removing;
  } cases[] = {{"upgrade", ZEFKO_PACKAGE, false}, {"removal", ZEFKO_PACKAGE, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Under Wine only the copy beside the stand-in runtime runs; the instance guard is the
    // same for every copy of the program.
    test::Program running;
    ASSERT_TRUE(running.wait_window(TRAY_WINDOW_CLASS) != nullptr);
    ASSERT_EQ(c.removing ? remove(c.package) : install(c.package), 0);
    // It ended on its own, as after --quit, by the time the installer was done.
    EXPECT_EQ(running.wait(0), 0);
  }
}

}  // namespace
}  // namespace zefko::platform::windows

#endif  // ZEFKO_PACKAGE
