// The built zefko.exe under Wine, beside the fake WebView2 runtime (Wine has none): a second
// launch hands over and exits 0 while the first shows its window, racing launches leave one,
// the configuration folder appears in RoamingAppData, and the tray icon is there while the
// program runs.

#include <windows.h>

#include <gtest/gtest.h>
#include <shellapi.h>
#include <shlobj.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "platform/windows/main_window.hpp"
#include "platform/windows/tray.hpp"
#include "windows/win_test_support.hpp"

namespace zefko::platform::windows {
namespace {

using test::config_folder;
using test::Program;

TEST(ProgramTest, StartsWithItsWindowTrayIconAndConfigurationFolder) {
  ZEFKO_SKIP_WITHOUT_WEB_VIEW();
  std::error_code ignored;
  std::filesystem::remove_all(config_folder(), ignored);
  Program first;
  ASSERT_TRUE(first.started());
  HWND window = first.wait_window(MAIN_WINDOW_CLASS);
  ASSERT_NE(window, nullptr) << "no main window";
  EXPECT_TRUE(test::pump_until([&] { return ::IsWindowVisible(window) != FALSE; }));
  // Docked on the 1920-pixel-wide virtual display, once the setup step has run.
  RECT rect{};
  EXPECT_TRUE(test::pump_until([&] {
    ::GetWindowRect(window, &rect);
    return rect.top == 60;
  }));
  EXPECT_EQ(rect.left, 1920 - (rect.right - rect.left) - 16);
  EXPECT_EQ(rect.top, 60);

  HWND tray = first.wait_window(TRAY_WINDOW_CLASS);
  ASSERT_NE(tray, nullptr);
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = tray;
  data.uID = TRAY_ICON_UID;
  EXPECT_TRUE(::Shell_NotifyIconW(NIM_MODIFY, &data)) << "the tray icon is there";

  EXPECT_TRUE(std::filesystem::is_directory(config_folder())) << "created with its missing parents";
  EXPECT_FALSE(std::filesystem::exists(config_folder() / "theme.txt")) << "never written at start";
}

TEST(ProgramTest, ASecondLaunchShowsTheFirstOnesWindowAndExitsWithZero) {
  ZEFKO_SKIP_WITHOUT_WEB_VIEW();
  Program first;
  HWND window = first.wait_window(MAIN_WINDOW_CLASS);
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(test::pump_until([&] { return ::IsWindowVisible(window) != FALSE; }));
  ::ShowWindow(window, SW_HIDE);
  ASSERT_FALSE(::IsWindowVisible(window));

  Program second;
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.wait(30000), 0);
  EXPECT_EQ(second.window(MAIN_WINDOW_CLASS), nullptr);
  EXPECT_TRUE(test::pump_until([&] { return ::IsWindowVisible(window) != FALSE; }))
      << "the running instance shows its window";
  EXPECT_TRUE(first.running());
}

TEST(ProgramTest, RacingLaunchesLeaveExactlyOne) {
  ZEFKO_SKIP_WITHOUT_WEB_VIEW();
  std::vector<std::unique_ptr<Program>> launches;
  for (int i = 0; i < 4; ++i) launches.push_back(std::make_unique<Program>());
  int exited_with_zero = 0;
  int running = 0;
  for (auto& launch : launches) {
    ASSERT_TRUE(launch->started());
    const long code = launch->wait(20000);
    if (code == 0) ++exited_with_zero;
    if (code == -1 && launch->running()) ++running;
  }
  EXPECT_EQ(running, 1);
  EXPECT_EQ(exited_with_zero, 3);
}

}  // namespace
}  // namespace zefko::platform::windows
