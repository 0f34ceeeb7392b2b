/*
 * Drives the tray menu, the icon and its clicks against fake platform services, then looks at what
 * the fakes recorded and at the theme file in a temporary folder. Tests call the core handlers
 * directly or go through the icon record, whose callbacks lead to the same handlers. Menus are
 * compared whole against one expected model, so a changed id, label or order shows up in many
 * tests at once. Click results depend on the fake clock and on app.last_toggle_ms, so click tests
 * set the clock before they send an event.
 */
#include "core/tray.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>

#include "core/commands.hpp"
#include "core/fakes.hpp"
#include "core/test_support.hpp"

namespace zefko::test {
namespace {

using Entry = core::TrayMenuEntry;
using Kind = core::TrayMenuEntry::Kind;
using core::TrayEvent;

// GoogleTest builds a new fixture for each test, so no window state, clock or theme file carries
// over. Member order matters: `app` is built from `dir`, `fakes` and `config`, so it has to stay
// after them, and it is also destroyed before them.
class TrayTest : public ::testing::Test {
 protected:
  // Only the path is set and no file is written, so a test that writes none starts with DeepGray
  // checked.
  void SetUp() override { app.theme_file = core::ThemeFile{dir / "theme.txt"}; }

  // Puts the icon up from the stored theme and the autostart state. The checks are EXPECT because
  // ASSERT needs a function that returns void. The reference points at the fake's own record, so
  // later menu changes can be read through it.
  FakeTrayRecord& make_icon() {
    auto menu =
        core::build_tray_menu(app, core::read_theme(app.theme_file->path), core::query_autostart(app));
    EXPECT_TRUE(menu.has_value());
    EXPECT_TRUE(core::create_tray_icon(app, *menu).has_value());
    return fakes.tray.last();
  }

  TempDir dir;
  FakePlatform fakes;
  core::AppConfiguration config = core::make_app_configuration();
  core::Application app{config, fakes.platform(), dir.path(), dir.path()};
};

// ---- the menu model --------------------------------------------------------------------------

core::TrayMenu expected_menu(std::string_view checked_theme, bool autostart) {
  const Entry separator{Kind::separator, "", "", false, {}};
  // The name has to match exactly, so an empty `checked_theme` yields a menu with no theme
  // checked.
  auto theme = [&](const char* name, const char* label) {
    return Entry{Kind::check, std::string("theme:") + name, label, checked_theme == name, {}};
  };
  return {
      {Kind::item, "toggle", "显示 / 隐藏", false, {}},
      separator,
      {Kind::submenu,
       "theme",
       "主题",
       false,
       {theme("DeepGray", "晨紫"), theme("FrostWhite", "冰蓝"), theme("DarkGreen", "清绿"),
        theme("WarmSand", "暖橘")}},
      {Kind::check, "autostart", "开机自启动", autostart, {}},
      separator,
      {Kind::item, "export", "导出计划\xe2\x80\xa6", false, {}},
      {Kind::item, "community", "和 1000+ 小伙伴一起发现好用的免费工具", false, {}},
      separator,
      {Kind::item, "exit", "退出", false, {}},
  };
}

TEST_F(TrayTest, MenuHasTheEntriesInOrderWithOneThemeChecked) {
  for (const auto theme : core::THEME_IDS) {
    for (const bool autostart : {false, true}) {
      const auto menu = core::build_tray_menu(app, theme, autostart);
      ASSERT_TRUE(menu.has_value());
      EXPECT_EQ(*menu, expected_menu(theme, autostart)) << theme << " autostart=" << autostart;
    }
  }
}

// The name differs from a real id only in case. It is neither folded to DeepGray nor replaced by a
// default; the menu is still built, just without a check mark.
TEST_F(TrayTest, MenuChecksNoThemeForANameThatIsNotExactlyOne) {
  const auto menu = core::build_tray_menu(app, "deepgray", false);
  ASSERT_TRUE(menu.has_value());
  EXPECT_EQ(*menu, expected_menu("", false));
}

TEST_F(TrayTest, ExportLabelEndsInOneEllipsisCharacter) {
  const auto menu = core::build_tray_menu(app, "DeepGray", false);
  ASSERT_TRUE(menu.has_value());
  // Separators count as entries, so export is at index 5: toggle, separator, theme, autostart,
  // separator, export.
  EXPECT_EQ((*menu)[5].label, "导出计划\u2026");
  EXPECT_FALSE((*menu)[5].label.ends_with("..."));
}

// ---- the icon --------------------------------------------------------------------------------

TEST_F(TrayTest, IconIsMainWithTheDecodedImageAndTheMenu) {
  auto& icon = make_icon();
  EXPECT_EQ(icon.setup.id, "main");
  EXPECT_EQ(icon.setup.width, 128);
  EXPECT_EQ(icon.setup.height, 128);
  EXPECT_EQ(icon.setup.rgba.size(), 128u * 128u * 4u);
  EXPECT_EQ(icon.setup.menu, expected_menu("DeepGray", false));
  ASSERT_TRUE(app.tray_icon);
  EXPECT_EQ(app.tray_icon->id(), "main");
}

// Goes through the icon's own callbacks instead of calling the handlers, so it fails if
// create_tray_icon does not connect both the menu and the mouse.
TEST_F(TrayTest, IconHandlersReachTheCoreHandlers) {
  auto& icon = make_icon();
  icon.choose("theme:WarmSand");
  EXPECT_EQ(read_bytes(dir / "theme.txt"), "WarmSand");
  // last_toggle_ms starts at 0, so the clock must read at least 500 for a first click to pass the
  // debounce.
  fakes.clock.now = 10'000;
  icon.mouse({TrayEvent::Kind::click, TrayEvent::Button::left, TrayEvent::ButtonState::up});
  EXPECT_FALSE(fakes.window.visible);
}

// After a failure app.tray_icon stays empty, which is the state a later refresh takes to mean that
// there is nothing to update.
TEST_F(TrayTest, IconFailureIsReturned) {
  fakes.tray.failing = true;
  const auto menu = core::build_tray_menu(app, "DeepGray", false);
  const auto created = core::create_tray_icon(app, *menu);
  ASSERT_FALSE(created.has_value());
  EXPECT_FALSE(app.tray_icon);
}

// ---- refresh ---------------------------------------------------------------------------------

TEST_F(TrayTest, RefreshReadsTheThemeFileAndTheSystemAgain) {
  auto& icon = make_icon();
  // The trailing line break must not stop the theme from being recognised.
  write_bytes(dir / "theme.txt", "DarkGreen\n");
  fakes.autostart.enabled = true;
  core::refresh_tray_menu(app);
  // The first menu arrives with the icon's setup, so `menus` holds only the later replacements,
  // here the one from the refresh.
  ASSERT_EQ(icon.menus.size(), 1u);
  EXPECT_EQ(icon.menu, expected_menu("DarkGreen", true));
}

TEST_F(TrayTest, RefreshThatCannotSetTheMenuKeepsTheOldOne) {
  auto& icon = make_icon();
  icon.fail_set_menu = true;
  // The theme is stored even though the menu update fails, and it is not rolled back: the file
  // says FrostWhite while the old menu still checks DeepGray.
  core::handle_menu_event(app, "theme:FrostWhite");
  EXPECT_EQ(read_bytes(dir / "theme.txt"), "FrostWhite");
  EXPECT_EQ(icon.menu, expected_menu("DeepGray", false));
}

TEST_F(TrayTest, RefreshWithoutAnIconAsksNothingAndCreatesNoIcon) {
  // A theme file that would be read, and a system that would be asked, if the refresh went on.
  write_bytes(dir / "theme.txt", "DarkGreen\n");
  fakes.autostart.enabled = true;
  // Comparing with a count taken just before the refresh keeps queries made during setup out of
  // the result.
  const int queries = fakes.autostart.queries;
  core::refresh_tray_menu(app);
  EXPECT_EQ(fakes.autostart.queries, queries);
  EXPECT_TRUE(fakes.tray.icons.empty());
  EXPECT_FALSE(app.tray_icon);
}

// ---- menu choices ----------------------------------------------------------------------------

TEST_F(TrayTest, ChoosingToggleTwiceQuicklyTogglesTwice) {
  make_icon();
  // Both choices happen at the same clock reading; two icon clicks this close together would
  // toggle only once.
  fakes.clock.now = 1'000;
  core::handle_menu_event(app, "toggle");
  EXPECT_FALSE(fakes.window.visible);
  core::handle_menu_event(app, "toggle");
  EXPECT_TRUE(fakes.window.visible);
  EXPECT_TRUE(fakes.window.focused);
  EXPECT_EQ(app.last_toggle_ms, 0);  // the menu has no debounce and leaves the icon's alone
}

TEST_F(TrayTest, ChoosingExportShowsAndFocusesThenAsksThePage) {
  fakes.window.visible = false;
  fakes.window.focused = false;
  core::handle_menu_event(app, "export");
  EXPECT_TRUE(fakes.window.visible);
  EXPECT_TRUE(fakes.window.focused);
  // The exact list also shows that visibility is not asked: export shows the window and does not
  // toggle it.
  EXPECT_EQ(fakes.window.calls, (std::vector<std::string>{"show", "set_focus"}));
  EXPECT_EQ(fakes.events.sent, (std::vector<FakeEvents::Sent>{{"export-requested", nullptr}}));
}

// The first request meets a window whose calls fail, the second no window at all. The page is
// asked both times, so the event must not depend on the outcome of showing.
TEST_F(TrayTest, ExportIsRequestedEvenWithoutTheWindowOrWhenShowingFails) {
  fakes.window.failing = {"show", "set_focus"};
  core::handle_menu_event(app, "export");
  app.platform.main_window = nullptr;
  core::handle_menu_event(app, "export");
  EXPECT_EQ(fakes.events.named("export-requested").size(), 2u);
}

TEST_F(TrayTest, ChoosingAThemeWritesItAnnouncesItAndMovesTheCheckMark) {
  auto& icon = make_icon();
  core::handle_menu_event(app, "theme:DarkGreen");
  EXPECT_EQ(read_bytes(dir / "theme.txt"), "DarkGreen");
  // The payload is the bare theme id, without the "theme:" prefix of the menu id.
  EXPECT_EQ(fakes.events.sent, (std::vector<FakeEvents::Sent>{{"theme-changed", "DarkGreen"}}));
  EXPECT_EQ(icon.menu, expected_menu("DarkGreen", false));

  // The checked theme again: still rewritten and announced.
  std::filesystem::remove(dir / "theme.txt");
  core::handle_menu_event(app, "theme:DarkGreen");
  EXPECT_EQ(read_bytes(dir / "theme.txt"), "DarkGreen");
  EXPECT_EQ(fakes.events.named("theme-changed").size(), 2u);
  // One replacement for each choice, even though the second changed nothing.
  EXPECT_EQ(icon.menus.size(), 2u);
}

// Autostart starts disabled in the fake. The event carries the new state, and the check mark
// follows because the menu is rebuilt after the change.
TEST_F(TrayTest, ChoosingAutostartTogglesIt) {
  auto& icon = make_icon();
  core::handle_menu_event(app, "autostart");
  EXPECT_TRUE(fakes.autostart.enabled);
  EXPECT_EQ(fakes.events.sent, (std::vector<FakeEvents::Sent>{{"autostart-changed", true}}));
  EXPECT_EQ(icon.menu, expected_menu("DeepGray", true));
}

TEST_F(TrayTest, ChoosingCommunityOpensThePage) {
  core::handle_menu_event(app, "community");
  EXPECT_EQ(fakes.urls.opened, std::vector<std::string>{std::string(core::COMMUNITY_URL)});
}

TEST_F(TrayTest, UnknownIdsAndBadThemeIdsDoNothing) {
  auto& icon = make_icon();
  // Near misses: the submenu's own id, the prefix alone, wrong case, and a trailing space or line
  // break. Ids are matched whole, without trimming or case folding.
  for (const char* id : {"", "theme", "theme:", "theme:deepgray", "theme:DeepGray ", "Theme:DeepGray",
                         "toggle ", "EXIT", "exit\n", "separator"}) {
    core::handle_menu_event(app, id);
  }
  EXPECT_TRUE(fakes.window.calls.empty());
  EXPECT_TRUE(fakes.events.sent.empty());
  EXPECT_TRUE(fakes.control.exit_requests.empty());
  EXPECT_TRUE(fakes.urls.opened.empty());
  // No replacement menu either, so an unknown id does not even cause a refresh.
  EXPECT_TRUE(icon.menus.empty());
  EXPECT_FALSE(std::filesystem::exists(dir / "theme.txt"));
}

TEST_F(TrayTest, ChoosingExitAsksTheRunLoopToEndWithZero) {
  auto& icon = make_icon();
  core::handle_menu_event(app, "exit");
  EXPECT_EQ(fakes.control.exit_requests, std::vector<int>{0});
  EXPECT_TRUE(icon.alive);  // the run loop's end takes it down
}

TEST_F(TrayTest, ExitEndsTheProcessWithZeroWhenTheRunLoopCannotBeReached) {
  // The threadsafe style starts the test binary again and runs this test from its beginning in the
  // child, so the icon and the undeliverable control are set up there too.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  make_icon();
  fakes.control.deliverable = false;
  EXPECT_EXIT(core::handle_menu_event(app, "exit"), ::testing::ExitedWithCode(0), "");
}

// ---- clicks on the icon ----------------------------------------------------------------------

struct Step {
  std::int64_t at;  // clock, milliseconds
  TrayEvent event;
};

constexpr TrayEvent left_down{TrayEvent::Kind::click, TrayEvent::Button::left, TrayEvent::ButtonState::down};
constexpr TrayEvent left_up{TrayEvent::Kind::click, TrayEvent::Button::left, TrayEvent::ButtonState::up};
constexpr TrayEvent left_double{TrayEvent::Kind::double_click, TrayEvent::Button::left,
                                TrayEvent::ButtonState::up};

// `name` becomes part of the test's name, so it must be unique and use only letters, digits and
// underscores.
struct ClickCase {
  const char* name;
  std::vector<Step> steps;
  int toggles;
};

class TrayClicks : public TrayTest, public ::testing::WithParamInterface<ClickCase> {};

// A left release or a left double click toggles the window if at least 500 ms have passed since
// last_toggle_ms. Presses, other buttons and pointer movement do nothing.
TEST_P(TrayClicks, ToggleTheWindowAfterTheDebounce) {
  for (const auto& step : GetParam().steps) {
    fakes.clock.now = step.at;
    core::handle_tray_event(app, step.event);
  }
  // Each toggle asks for visibility once, before it shows or hides, so the number of those calls
  // is the number of toggles.
  const int toggles = static_cast<int>(fakes.window.count("is_visible"));
  EXPECT_EQ(toggles, GetParam().toggles);
  EXPECT_EQ(fakes.window.visible, toggles % 2 == 0);  // it starts visible
}

// In double_click the release at 10,080 toggles; the events at 10,200 and 10,260 come 120 and 180
// ms later and are dropped. In clock_set_back the click at 5,000 neither toggles nor moves the
// stored 10,000, so 10,499 is still too early and 10,500 toggles. A clock below zero is read as 0,
// which is no time after the initial 0; 499 is also too early, and 500 gives the one toggle.
INSTANTIATE_TEST_SUITE_P(
    Sequences, TrayClicks,
    ::testing::Values(
        ClickCase{"single_click", {{10'000, left_down}, {10'090, left_up}}, 1},
        ClickCase{"double_click",
                  {{10'000, left_down}, {10'080, left_up}, {10'200, left_double}, {10'260, left_up}},
                  1},
        ClickCase{"two_clicks_under_500ms", {{10'000, left_up}, {10'499, left_up}}, 1},
        ClickCase{"two_clicks_500ms_apart", {{10'000, left_up}, {10'500, left_up}}, 2},
        ClickCase{"double_click_event_alone", {{10'000, left_double}}, 1},
        ClickCase{"press_alone", {{10'000, left_down}}, 0},
        ClickCase{
            "other_buttons_and_pointer",
            {{10'000, {TrayEvent::Kind::click, TrayEvent::Button::right, TrayEvent::ButtonState::down}},
             {11'000, {TrayEvent::Kind::click, TrayEvent::Button::right, TrayEvent::ButtonState::up}},
             {12'000, {TrayEvent::Kind::click, TrayEvent::Button::middle, TrayEvent::ButtonState::up}},
             {13'000, {TrayEvent::Kind::double_click, TrayEvent::Button::right, TrayEvent::ButtonState::up}},
             {14'000, {TrayEvent::Kind::enter, TrayEvent::Button::left, TrayEvent::ButtonState::up}},
             {15'000, {TrayEvent::Kind::move, TrayEvent::Button::left, TrayEvent::ButtonState::up}},
             {16'000, {TrayEvent::Kind::leave, TrayEvent::Button::left, TrayEvent::ButtonState::up}}},
            0},
        ClickCase{
            "clock_set_back", {{10'000, left_up}, {5'000, left_up}, {10'499, left_up}, {10'500, left_up}}, 2},
        ClickCase{
            "clock_before_1970_counts_as_0", {{-86'400'000, left_up}, {499, left_up}, {500, left_up}}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TrayTest, ClickShowsAndFocusesAHiddenWindow) {
  fakes.window.visible = false;
  fakes.window.focused = false;
  fakes.clock.now = 10'000;
  core::handle_tray_event(app, left_up);
  EXPECT_TRUE(fakes.window.visible);
  EXPECT_TRUE(fakes.window.focused);
  EXPECT_EQ(app.last_toggle_ms, 10'000);
}

// The time is stored although there was nothing to toggle, so a second click within 500 ms is
// dropped whether or not the window has appeared by then.
TEST_F(TrayTest, ClickWithoutTheWindowStillStartsTheDebounce) {
  app.platform.main_window = nullptr;
  fakes.clock.now = 10'000;
  core::handle_tray_event(app, left_up);
  EXPECT_EQ(app.last_toggle_ms, 10'000);
}

// Unknown visibility is treated as hidden, so the click brings the window up. The fake lists a
// call even when it makes it fail.
TEST_F(TrayTest, ToggleShowsTheWindowWhenVisibilityCannotBeAsked) {
  fakes.window.failing = {"is_visible"};
  core::toggle_main_window(fakes.window);
  EXPECT_EQ(fakes.window.calls, (std::vector<std::string>{"is_visible", "show", "set_focus"}));
}

// A failed hide ends the toggle; no show or focus follows.
TEST_F(TrayTest, ToggleHidesAVisibleWindowAndIgnoresAFailedHide) {
  fakes.window.failing = {"hide"};
  core::toggle_main_window(fakes.window);
  EXPECT_EQ(fakes.window.calls, (std::vector<std::string>{"is_visible", "hide"}));
}

}  // namespace
}  // namespace zefko::test
