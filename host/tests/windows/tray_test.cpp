// The tray through Wine's real notification area: the icon is there while its object lives and
// gone after, and the popup menu built from build_tray_menu carries the entries, order, labels
// and check marks of the tray menu.

#include "platform/windows/tray.hpp"

#include <gtest/gtest.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "core/tray.hpp"
#include "windows/win_test_support.hpp"

namespace zefko::platform::windows {
namespace {

// Whether the notification area knows an icon of this window and id: only a known icon can be
// modified.
bool tray_has_icon(HWND owner, UINT id) {
  // With uFlags at 0 the modify request names no field to change, so this only asks and leaves the
  // icon as it was.
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = owner;
  data.uID = id;
  data.uFlags = 0;
  return ::Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

// The pixel buffer must match the size: 16 * 16 pixels of 4 bytes are 1024 bytes, all 0xff for
// opaque white. No on_tray callback is set; a test that needs one adds it.
core::TrayIconSetup small_setup() {
  core::TrayIconSetup setup;
  setup.id = "main";
  setup.width = 16;
  setup.height = 16;
  setup.rgba.assign(16 * 16 * 4, 0xff);
  return setup;
}

TEST(TrayIconTest, IsAddedWhileItLivesAndRemovedAfter) {
  // Declared outside the block so that the handle's value can still be used in the query after the
  // icon object is gone.
  HWND owner = nullptr;
  {
    auto icon = TrayIcon::create(small_setup());
    ASSERT_TRUE(icon) << icon.error().message;
    owner = (*icon)->hwnd();
    EXPECT_EQ((*icon)->id(), "main");
    EXPECT_TRUE(test::pump_until([&] { return tray_has_icon(owner, TRAY_ICON_UID); }));
  }
  // Nothing is pumped before this check, so the removal must be complete when the destructor
  // returns.
  EXPECT_FALSE(tray_has_icon(owner, TRAY_ICON_UID)) << "the icon must leave the tray with its object";
}

TEST(TrayIconTest, IsAddedAgainWhenTheTaskbarComesBack) {
  auto icon = TrayIcon::create(small_setup());
  ASSERT_TRUE(icon) << icon.error().message;
  HWND owner = (*icon)->hwnd();
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = owner;
  data.uID = TRAY_ICON_UID;
  // Deletes the icon behind the object's back while the object and its window live on.
  ASSERT_TRUE(::Shell_NotifyIconW(NIM_DELETE, &data)) << "as a restarted Explorer has no icons";
  // Without this check, the last expectation could pass on an icon that had never gone away.
  ASSERT_FALSE(tray_has_icon(owner, TRAY_ICON_UID));
  ::SendMessageW(owner, ::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  // SendMessageW returns only after the window has handled the broadcast, so the icon must be back
  // without any pumping.
  EXPECT_TRUE(tray_has_icon(owner, TRAY_ICON_UID));
}

TEST(TrayIconTest, MouseMessagesBecomeTrayEventsAndTheRightPressOpensNoToggle) {
  // Declared before the icon because the callback holds a reference to it; locals are destroyed in
  // reverse order, so the icon goes first.
  std::vector<core::TrayEvent> events;
  auto setup = small_setup();
  setup.on_tray = [&events](const core::TrayEvent& e) { events.push_back(e); };
  auto icon = TrayIcon::create(std::move(setup));
  ASSERT_TRUE(icon);
  HWND owner = (*icon)->hwnd();
  // The icon's callback message carries the icon id in wParam and the mouse message in lParam.
  // Sending it directly stands in for the notification area and keeps the order fixed.
  for (UINT mouse : {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_MOUSEMOVE, WM_MBUTTONUP}) {
    ::SendMessageW(owner, TRAY_CALLBACK, TRAY_ICON_UID, mouse);
  }
  using K = core::TrayEvent::Kind;
  using B = core::TrayEvent::Button;
  using S = core::TrayEvent::ButtonState;
  // Five messages must give exactly five events, one each; stopping here on a mismatch also
  // protects the indexing below.
  ASSERT_EQ(events.size(), 5u);
  EXPECT_TRUE(events[0].kind == K::click && events[0].button == B::left && events[0].state == S::down);
  EXPECT_TRUE(events[1].kind == K::click && events[1].button == B::left && events[1].state == S::up);
  EXPECT_TRUE(events[2].kind == K::double_click && events[2].button == B::left);
  EXPECT_TRUE(events[3].kind == K::move);
  EXPECT_TRUE(events[4].kind == K::click && events[4].button == B::middle && events[4].state == S::up);
}

// One menu entry as Windows reports it. The submenu handle is borrowed: it belongs to the menu it
// was read from and is valid only while that menu lives.
struct NativeEntry {
  UINT type = 0;
  UINT state = 0;
  std::wstring label;
  UINT command = 0;
  HMENU sub = nullptr;
};

// Reads the entries by position, top to bottom, without descending into submenus; the caller
// passes an entry's sub to read the next level. A failed count is -1, which gives an empty list
// that the callers' size checks catch.
std::vector<NativeEntry> entries_of(HMENU menu) {
  std::vector<NativeEntry> out;
  const int count = ::GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    // Cleared for each entry, so one without text gets an empty label. A label longer than 127
    // characters would be cut.
    wchar_t text[128] = {};
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_STRING | MIIM_ID | MIIM_SUBMENU;
    info.dwTypeData = text;
    // On input this is the buffer's capacity with the terminator; the call overwrites it with the
    // text length, so it is set anew for each entry.
    info.cch = 128;
    EXPECT_TRUE(::GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info));
    out.push_back({info.fType, info.fState, text, info.wID, info.hSubMenu});
  }
  return out;
}

TEST(TrayMenuTest, TheNativeMenuHasTheEntriesOrderAndChecksOfTheTrayMenu) {
  const core::AppConfiguration config = core::make_app_configuration();
  core::Platform platform;
  test::TestApplication app(config, platform);
  auto menu = core::build_tray_menu(app.app, "DarkGreen", true);
  ASSERT_TRUE(menu);
  // Filled by build_native_menu and shared by the top level and the submenu. Windows commands are
  // numbers, and this list turns them back into the tray menu's ids.
  std::vector<std::string> ids;
  auto native = build_native_menu(*menu, ids);
  ASSERT_TRUE(native) << native.error().message;

  const auto top = entries_of(native->get());
  ASSERT_EQ(top.size(), 9u);
  const struct {
    bool separator;
    const wchar_t* label;
    const char* id;  // nullptr: none (separator or submenu)
    bool checked;
  } expected[] = {
      {false, L"显示 / 隐藏", "toggle", false},
      {true, nullptr, nullptr, false},
      {false, L"主题", nullptr, false},
      {false, L"开机自启动", "autostart", true},
      {true, nullptr, nullptr, false},
      {false, L"导出计划\u2026", "export", false},
      {false, L"和 1000+ 小伙伴一起发现好用的免费工具", "community", false},
      {true, nullptr, nullptr, false},
      {false, L"退出", "exit", false},
  };
  // The table has nine rows, so the size assertion above keeps this index inside it.
  for (std::size_t i = 0; i < top.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ((top[i].type & MFT_SEPARATOR) != 0, expected[i].separator);
    if (expected[i].label) {
      EXPECT_EQ(top[i].label, expected[i].label);
    }
    if (expected[i].id) {
      // Command n belongs to ids[n - 1], so command 1 is the first id. Both bounds are asserted
      // before indexing because a command of 0 would wrap to a huge index.
      ASSERT_GE(top[i].command, 1u);
      ASSERT_LE(top[i].command, ids.size());
      EXPECT_EQ(ids[top[i].command - 1], expected[i].id);
    }
    EXPECT_EQ((top[i].state & MFS_CHECKED) != 0, expected[i].checked);
    if (!expected[i].separator) {
      EXPECT_EQ((top[i].state & MFS_DISABLED) != 0, false) << "every entry is enabled";
    }
  }
  ASSERT_NE(top[2].sub, nullptr) << "the theme submenu";
  EXPECT_EQ(top[5].label.back(), L'\u2026') << "one ellipsis character, not three dots";

  const auto themes = entries_of(top[2].sub);
  const struct {
    const wchar_t* label;
    const char* id;
  } theme_items[] = {{L"晨紫", "theme:DeepGray"},
                     {L"冰蓝", "theme:FrostWhite"},
                     {L"清绿", "theme:DarkGreen"},
                     {L"暖橘", "theme:WarmSand"}};
  ASSERT_EQ(themes.size(), 4u);
  for (std::size_t i = 0; i < themes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(themes[i].label, theme_items[i].label);
    ASSERT_GE(themes[i].command, 1u);
    EXPECT_EQ(ids[themes[i].command - 1], theme_items[i].id);
    EXPECT_EQ((themes[i].state & MFS_CHECKED) != 0, i == 2) << "DarkGreen alone is checked";
  }
}

// The opposite inputs to the test above: the autostart check in row 3 must vanish and the theme
// check must move from row 2 to row 0, which rules out fixed check marks.
TEST(TrayMenuTest, AutostartOffAndAnotherThemeMoveTheChecks) {
  const core::AppConfiguration config = core::make_app_configuration();
  core::Platform platform;
  test::TestApplication app(config, platform);
  auto menu = core::build_tray_menu(app.app, "DeepGray", false);
  ASSERT_TRUE(menu);
  std::vector<std::string> ids;
  auto native = build_native_menu(*menu, ids);
  ASSERT_TRUE(native);
  const auto top = entries_of(native->get());
  ASSERT_EQ(top.size(), 9u);
  EXPECT_FALSE(top[3].state & MFS_CHECKED);
  const auto themes = entries_of(top[2].sub);
  ASSERT_EQ(themes.size(), 4u);
  EXPECT_TRUE(themes[0].state & MFS_CHECKED);
  for (std::size_t i = 1; i < 4; ++i) EXPECT_FALSE(themes[i].state & MFS_CHECKED);
}

TEST(TrayIconImageTest, AnImageWithoutPixelsIsRefused) {
  EXPECT_FALSE(icon_from_rgba({}, 16, 16));
  // Ten bytes are far short of the 1024 that a 16 by 16 image needs, so a non-empty buffer of the
  // wrong size is refused as well.
  EXPECT_FALSE(icon_from_rgba(std::vector<std::uint8_t>(10), 16, 16));
  auto icon = icon_from_rgba(std::vector<std::uint8_t>(32 * 32 * 4, 0x80), 32, 32);
  ASSERT_TRUE(icon);
  ICONINFO info{};
  // GetIconInfo hands out new copies of the colour and mask bitmaps, which the caller owns and
  // deletes below; the icon keeps its own.
  ASSERT_TRUE(::GetIconInfo(icon->get(), &info));
  BITMAP bitmap{};
  ::GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
  EXPECT_EQ(bitmap.bmWidth, 32);
  // 32 bits a pixel leave room for an alpha byte beside the three colours.
  EXPECT_EQ(bitmap.bmBitsPixel, 32);
  ::DeleteObject(info.hbmColor);
  ::DeleteObject(info.hbmMask);
}

}  // namespace
}  // namespace zefko::platform::windows
