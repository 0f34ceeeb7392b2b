/*
 * Runs commands by name through core::run_command on an Application wired to recording fakes, then
 * checks the answer along with the side effects: the theme file, the events sent, the autostart
 * registration and the tray menu. The fixture creates the tray icon first, since the menu checks
 * read the record of the last icon created. A command that cannot do its work often still succeeds
 * and reports the state that really holds; errors are expected for unknown commands and bad
 * arguments. Failures are switched on through flags in the fakes, or by putting a folder where the
 * theme file belongs.
 */
#include "core/commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/fakes.hpp"
#include "core/test_support.hpp"
#include "core/tray.hpp"

namespace zefko::test {
namespace {

using json = nlohmann::json;

// Searches depth first, an entry before its submenu, and gives nullptr when no entry has the id.
// The pointer leads into `menu` itself, so look the entry up again after a command that may have
// replaced the tray's menu.
const core::TrayMenuEntry* find_entry(const core::TrayMenu& menu, std::string_view id) {
  for (const auto& entry : menu) {
    if (entry.id == id) return &entry;
    if (const auto* inner = find_entry(entry.items, id)) return inner;
  }
  return nullptr;
}

// The ids of the checked entries, submenus included.
std::vector<std::string> checked_ids(const core::TrayMenu& menu) {
  // The order is part of the result: an entry comes before the checked entries of its submenu, and
  // siblings keep their menu order. Tests compare whole lists, so an extra check mark fails them
  // too.
  std::vector<std::string> out;
  for (const auto& entry : menu) {
    if (entry.checked) out.push_back(entry.id);
    for (auto& inner : checked_ids(entry.items)) out.push_back(std::move(inner));
  }
  return out;
}

// An application after setup: theme.txt registered in a temporary folder, the tray icon made.
class CommandTest : public ::testing::Test {
 protected:
  // `theme_file` is set first because building the menu reads the theme through its path. The file
  // itself is not created, so each test starts without a stored theme. A failed assertion here
  // keeps the test body from running.
  void SetUp() override {
    app.theme_file = core::ThemeFile{dir / "theme.txt"};
    auto menu =
        core::build_tray_menu(app, core::read_theme(app.theme_file->path), core::query_autostart(app));
    ASSERT_TRUE(menu.has_value());
    ASSERT_TRUE(core::create_tray_icon(app, *menu).has_value());
  }

  core::Result<json> run(std::string_view command, const json& args = json::object()) {
    return core::run_command(app, command, args);
  }
  // Gives the icon's current menu, which a successful set_menu overwrites in place. Needs at least
  // one created icon, which SetUp provides.
  const core::TrayMenu& tray_menu() { return fakes.tray.last().menu; }
  std::filesystem::path theme_path() const { return dir / "theme.txt"; }

  // Declaration order matters: `app` is built from `config`, `fakes` and `dir`, so it comes last.
  // Destruction runs the other way, so the fakes that the platform points to, and the folder,
  // outlive the application.
  TempDir dir;
  FakePlatform fakes;
  core::AppConfiguration config = core::make_app_configuration();
  core::Application app{config, fakes.platform(), dir.path(), dir.path()};
};

TEST_F(CommandTest, SetThemeWritesExactlyTheNameSendsTheEventAndMovesTheCheckMark) {
  const auto answer = run("set_theme_cmd", {{"theme", "FrostWhite"}});
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(answer->is_null());
  EXPECT_EQ(read_bytes(theme_path()), "FrostWhite");  // ten bytes, no line end, no BOM
  EXPECT_EQ(fakes.events.sent, (std::vector<FakeEvents::Sent>{{"theme-changed", "FrostWhite"}}));
  EXPECT_EQ(checked_ids(tray_menu()), std::vector<std::string>{"theme:FrostWhite"});
}

// Names must match exactly, with no trimming and no case folding. An unrecognised name still
// succeeds with null, unlike a missing or mistyped argument, so the proof lies in the absent file,
// event and menu update.
TEST_F(CommandTest, SetThemeWithAnUnrecognisedNameChangesNothing) {
  for (const char* name : {"frostwhite", " FrostWhite", "FrostWhite\n", "", "Midnight"}) {
    const auto answer = run("set_theme_cmd", {{"theme", name}});
    ASSERT_TRUE(answer.has_value()) << name;
    EXPECT_TRUE(answer->is_null());
  }
  EXPECT_FALSE(std::filesystem::exists(theme_path()));
  EXPECT_TRUE(fakes.events.sent.empty());
  EXPECT_TRUE(fakes.tray.last().menus.empty());  // never rebuilt
}

TEST_F(CommandTest, SetThemeStillAnnouncesWhenTheFileCannotBeWritten) {
  write_bytes(theme_path(), "WarmSand");
  std::filesystem::remove(theme_path());
  // A directory at this path makes both writing and reading the file fail, without relying on
  // permissions.
  std::filesystem::create_directory(theme_path());  // a folder where the file should be
  ASSERT_TRUE(run("set_theme_cmd", {{"theme", "DarkGreen"}}).has_value());
  EXPECT_EQ(fakes.events.named("theme-changed").size(), 1u);
  // The tray shows what the file holds, which is nothing readable.
  EXPECT_EQ(checked_ids(tray_menu()), std::vector<std::string>{"theme:DeepGray"});
}

// Null arguments count as having no 'theme' at all, while a 'theme' that is present but null is a
// type error. Both share the bad_args code, so only the message separates them.
TEST_F(CommandTest, SetThemeRefusesAMissingOrMistypedArgument) {
  struct Case {
    json args;
    const char* message;
  };
  const Case cases[] = {
      {json::object(), "set_theme_cmd: missing argument 'theme'"},
      {json(nullptr), "set_theme_cmd: missing argument 'theme'"},
      {{{"name", "FrostWhite"}}, "set_theme_cmd: missing argument 'theme'"},
      {{{"theme", 3}}, "set_theme_cmd: 'theme' must be a string"},
      {{{"theme", nullptr}}, "set_theme_cmd: 'theme' must be a string"},
      {{{"theme", json::array({"FrostWhite"})}}, "set_theme_cmd: 'theme' must be a string"},
  };
  for (const auto& c : cases) {
    const auto answer = run("set_theme_cmd", c.args);
    ASSERT_FALSE(answer.has_value()) << c.args;
    EXPECT_EQ(answer.error().code, core::code::bad_args);
    EXPECT_EQ(answer.error().message, c.message);
  }
  EXPECT_FALSE(std::filesystem::exists(theme_path()));
  EXPECT_TRUE(fakes.events.sent.empty());
}

TEST_F(CommandTest, UnknownCommandIsRefused) {
  for (const char* command : {"", "set_theme", "SET_THEME_CMD", "exit_cmd"}) {
    const auto answer = run(command);
    ASSERT_FALSE(answer.has_value()) << command;
    EXPECT_EQ(answer.error().code, core::code::unknown_op);
  }
}

TEST_F(CommandTest, GetAutostartAnswersTheStateAndFalseWhenTheQueryFails) {
  fakes.autostart.enabled = true;
  // Comparing the result with a plain value holds only if the command succeeded, so this checks
  // success and answer together.
  EXPECT_EQ(run("get_autostart_cmd"), json(true));
  fakes.autostart.fail_query = true;
  EXPECT_EQ(run("get_autostart_cmd"), json(false));
  EXPECT_TRUE(fakes.events.sent.empty());
}

// The new state is reported in the answer and again in the event, and the tray's check mark has to
// agree with both. The second toggle proves the way back to off.
TEST_F(CommandTest, ToggleAutostartSwitchesAndReportsTheNewStateTwice) {
  EXPECT_EQ(run("toggle_autostart_cmd"), json(true));
  EXPECT_TRUE(fakes.autostart.enabled);
  EXPECT_EQ(fakes.events.sent, (std::vector<FakeEvents::Sent>{{"autostart-changed", true}}));
  EXPECT_TRUE(find_entry(tray_menu(), "autostart")->checked);

  EXPECT_EQ(run("toggle_autostart_cmd"), json(false));
  EXPECT_FALSE(fakes.autostart.enabled);
  EXPECT_EQ(fakes.events.sent.back(), (FakeEvents::Sent{"autostart-changed", false}));
  EXPECT_FALSE(find_entry(tray_menu(), "autostart")->checked);
}

TEST_F(CommandTest, ToggleAutostartShowsTheRealStateWhenSwitchingFails) {
  fakes.autostart.fail_enable = true;
  EXPECT_EQ(run("toggle_autostart_cmd"), json(false));
  EXPECT_EQ(fakes.events.sent, (std::vector<FakeEvents::Sent>{{"autostart-changed", false}}));
  EXPECT_FALSE(find_entry(tray_menu(), "autostart")->checked);

  // Set directly on the fake, so the next toggle finds autostart on and takes the disable path.
  // That fails, and the answer, event and check mark all stay true.
  fakes.autostart.enabled = true;
  fakes.autostart.fail_disable = true;
  EXPECT_EQ(run("toggle_autostart_cmd"), json(true));
  EXPECT_EQ(fakes.events.sent.back(), (FakeEvents::Sent{"autostart-changed", true}));
  EXPECT_TRUE(find_entry(tray_menu(), "autostart")->checked);
}

TEST_F(CommandTest, ToggleAutostartSwitchesOnWhenTheFirstQueryFails) {
  fakes.autostart.enabled = true;
  fakes.autostart.fail_query = true;
  // Treated as off, so it switches on; the state after cannot be read either, so: off.
  EXPECT_EQ(run("toggle_autostart_cmd"), json(false));
  // `enabled` was already true, so it cannot show which call was made; the counters can.
  EXPECT_EQ(fakes.autostart.enables, 1);
  EXPECT_EQ(fakes.autostart.disables, 0);
  EXPECT_FALSE(find_entry(tray_menu(), "autostart")->checked);
}

TEST_F(CommandTest, OpenCommunityOpensTheHttpsCommunityPageAndAnswersNullEvenOnFailure) {
  EXPECT_EQ(run("open_community_cmd"), json(nullptr));
  fakes.urls.failing = true;
  EXPECT_EQ(run("open_community_cmd"), json(nullptr));
  // Both attempts are counted because the fake records the address before it fails. Fatal, since
  // the next lines index into the list.
  ASSERT_EQ(fakes.urls.opened.size(), 2u);
  EXPECT_EQ(fakes.urls.opened[0], core::COMMUNITY_URL);
  EXPECT_TRUE(fakes.urls.opened[0].starts_with("https://"));
  EXPECT_TRUE(fakes.urls.opened[0].ends_with("/community"));
}

// The fake fails each emit, yet the theme is still written, autostart still switches and the tray
// still shows both.
TEST_F(CommandTest, EventFailuresDoNotChangeTheAnswers) {
  fakes.events.failing = true;
  EXPECT_EQ(run("set_theme_cmd", {{"theme", "WarmSand"}}), json(nullptr));
  EXPECT_EQ(read_bytes(theme_path()), "WarmSand");
  EXPECT_EQ(run("toggle_autostart_cmd"), json(true));
  EXPECT_EQ(checked_ids(tray_menu()), (std::vector<std::string>{"theme:WarmSand", "autostart"}));
}

}  // namespace
}  // namespace zefko::test
