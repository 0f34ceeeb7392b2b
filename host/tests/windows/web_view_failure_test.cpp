// zefko.exe when its web view cannot run, under Wine: with the runtime missing (Wine has none;
// the SDK's own loader sits beside the program) and with a runtime that fails while creating
// the web view (the fake runtime). Either way the person sees the message box in Chinese with
// the error code, the program ends with its own non-zero code, and their plan and theme files
// stay exactly as they were.

#include <windows.h>

#include <gtest/gtest.h>
#include <shlobj.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/paths.hpp"
#include "core/page_protocol.hpp"
#include "platform/windows/tray.hpp"
#include "windows/win_test_support.hpp"

namespace zefko::platform::windows {
namespace {

using test::config_folder;
using test::Program;

std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A person's files from an earlier run: a real plan database and a chosen theme.
struct EarlierFiles {
  std::filesystem::path database = config_folder() / "vornel.db";
  std::filesystem::path theme = config_folder() / "theme.txt";
  std::string database_bytes;
  std::string theme_bytes;
  std::filesystem::file_time_type database_time;
  std::filesystem::file_time_type theme_time;

  EarlierFiles() {
    std::error_code ignored;
    std::filesystem::remove_all(config_folder(), ignored);
    std::filesystem::create_directories(config_folder());
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(core::path_to_utf8(database).c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db,
                           "CREATE TABLE tasks (id TEXT PRIMARY KEY, title TEXT);"
                           "INSERT INTO tasks VALUES ('a1', '写周报'), ('a2', 'call the dentist');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    std::ofstream(theme, std::ios::binary) << "Light";
    database_bytes = file_bytes(database);
    theme_bytes = file_bytes(theme);
    database_time = std::filesystem::last_write_time(database);
    theme_time = std::filesystem::last_write_time(theme);
  }

  void expect_untouched() const {
    EXPECT_EQ(file_bytes(database), database_bytes);
    EXPECT_EQ(file_bytes(theme), theme_bytes);
    EXPECT_EQ(std::filesystem::last_write_time(database), database_time);
    EXPECT_EQ(std::filesystem::last_write_time(theme), theme_time);
    // No journal or write-ahead file either: the database was never opened.
    EXPECT_FALSE(std::filesystem::exists(database.string() + "-journal"));
    EXPECT_FALSE(std::filesystem::exists(database.string() + "-wal"));
  }
};

// The message box of the program: its title, its text, and OK pressed; the program's exit code.
struct Seen {
  std::wstring title;
  std::wstring text;
  bool tray_icon_window = false;
  long exit_code = -1;
};

Seen answer_the_message(const Program& program) {
  Seen seen;
  HWND box = program.wait_window(L"#32770");
  EXPECT_NE(box, nullptr) << "no message box";
  if (box == nullptr) return seen;
  // The box fills in its text and title once it is up.
  EXPECT_TRUE(test::pump_until([&] {
    wchar_t title[64] = {};
    ::GetWindowTextW(box, title, 64);
    seen.title = title;
    seen.text = test::dialog_text(box);
    return !seen.text.empty() && !seen.title.empty();
  }));
  seen.tray_icon_window = program.window(TRAY_WINDOW_CLASS) != nullptr;
  // Still waiting for the person: the program has not ended on its own.
  EXPECT_TRUE(program.running());
  ::PostMessageW(box, WM_COMMAND, IDOK, 0);
  seen.exit_code = program.wait(30000);
  return seen;
}

TEST(WebViewFailureTest, WithoutTheRuntimeTheMessageSaysItIsMissingAndNothingIsTouched) {
  const EarlierFiles files;
  Program program(test::PROGRAM_WITHOUT_RUNTIME);
  ASSERT_TRUE(program.started());
  const Seen seen = answer_the_message(program);

  EXPECT_EQ(seen.title, L"Zefko");
  EXPECT_NE(seen.text.find(L"缺少系统网页视图组件"), std::wstring::npos) << narrow(seen.text);
  EXPECT_NE(seen.text.find(L"WebView2 运行时"), std::wstring::npos) << narrow(seen.text);
  // What the SDK's loader answers when it finds no runtime, under Wine as on Windows.
  EXPECT_NE(seen.text.find(L"错误代码：0x80070002"), std::wstring::npos) << narrow(seen.text);
  EXPECT_FALSE(seen.tray_icon_window) << "it stops before its tray icon";
  EXPECT_EQ(seen.exit_code, core::NO_WEB_VIEW_EXIT_CODE);
  EXPECT_NE(core::NO_WEB_VIEW_EXIT_CODE, 0);
  files.expect_untouched();
}

// The runtime fails while making the environment, or makes it and then fails the controller
// (uninstalled meanwhile, or a browser process that cannot start): either way before the tray
// icon and before any file of the person's is opened; a runtime uninstalled in between reads as
// missing.
TEST(WebViewFailureTest, AFailureWhileCreatingTheWebViewIsShownWithItsCodeAndEndsTheProgram) {
  ZEFKO_SKIP_WITHOUT_WEB_VIEW();
  const struct {
    const wchar_t* failing;  // the fake runtime's switch
    const wchar_t* failure;
    const wchar_t* says;
    const wchar_t* shown;
  } cases[] = {
      // E_FAIL: the runtime could not start
      {L"ZEFKO_FAKE_WEBVIEW2_FAILURE", L"0x80004005", L"系统网页视图组件（WebView2）创建失败", L"错误代码：0x80004005"},
      // E_OUTOFMEMORY
      {L"ZEFKO_FAKE_WEBVIEW2_FAILURE", L"0x8007000E", L"系统网页视图组件（WebView2）创建失败", L"错误代码：0x8007000E"},
      {L"ZEFKO_FAKE_WEBVIEW2_CONTROLLER_FAILURE", L"0x80070660", L"缺少系统网页视图组件", L"错误代码：0x80070660"},
      {L"ZEFKO_FAKE_WEBVIEW2_CONTROLLER_FAILURE", L"0x80004005", L"系统网页视图组件（WebView2）创建失败",
       L"错误代码：0x80004005"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(narrow(c.failing) + " " + narrow(c.failure));
    const EarlierFiles files;
    const test::ScopedEnvironment failing(c.failing, c.failure);
    Program program(test::PROGRAM_WITH_FAKE_RUNTIME);
    ASSERT_TRUE(program.started());
    const Seen seen = answer_the_message(program);

    EXPECT_EQ(seen.title, L"Zefko");
    EXPECT_NE(seen.text.find(c.says), std::wstring::npos) << narrow(seen.text);
    EXPECT_NE(seen.text.find(c.shown), std::wstring::npos) << narrow(seen.text);
    EXPECT_FALSE(seen.tray_icon_window) << "it stops before its tray icon";
    EXPECT_EQ(seen.exit_code, core::NO_WEB_VIEW_EXIT_CODE);
    files.expect_untouched();
  }
}

}  // namespace
}  // namespace zefko::platform::windows
