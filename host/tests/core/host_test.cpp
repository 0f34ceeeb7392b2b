// The host's setup step and the main window's host-side behaviour, against recording fakes:
// docking arithmetic, rounded corners, the order of setup_host, its failures, the window handlers
// it installs, a second launch, and the window events forwarded to the page.

#include "core/host.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/fakes.hpp"
#include "core/test_support.hpp"
#include "core/theme_file.hpp"

namespace zefko::test {
namespace {

using core::MonitorInfo;
using core::Point;
using core::Size;
using core::WindowEvent;

// Builds an event as the shell would send it. close_prevented keeps its initial value, so a test
// that finds it set knows that a handler did it.
WindowEvent event_of(WindowEvent::Kind kind, Point position = {}, Size size = {}) {
  WindowEvent event;
  event.kind = kind;
  event.position = position;
  event.size = size;
  return event;
}

// ---- docking ----------------------------------------------------------------------------------

struct DockCase {
  // The expected point is the window's outer top left corner in desktop coordinates, which turn
  // negative left of or above the primary monitor.
  const char* name;
  MonitorInfo monitor;
  Size window;
  Point expected;
};

TEST(DockMainWindow, MovesTheOuterCornerSixteenFromTheRightAndSixtyFromTheTop) {
  // x is the monitor's left edge plus its width, less the window's width and 16; y is its top edge
  // plus 60. Case 1 gives 0 + 1920 - 400 - 16 = 1504, case 5 gives -1280 + 1280 - 400 - 16 = -416,
  // and case 6 gives -1080 + 60 = -1020 for y.
  const DockCase cases[] = {
      {"1: primary 1920x1080 at the origin", {"A", {0, 0}, {1920, 1080}, 1.0, {}}, {400, 720}, {1504, 60}},
      // The gaps are physical pixels: the scale factor does not enter.
      {"2: 4K at 200%", {"A", {0, 0}, {3840, 2160}, 2.0, {}}, {800, 1440}, {3024, 60}},
      {"3: 150% with a fractional width", {"A", {0, 0}, {2560, 1440}, 1.5, {}}, {600, 1080}, {1944, 60}},
      {"4: second monitor to the right", {"B", {1920, 0}, {1280, 1024}, 1.0, {}}, {400, 720}, {2784, 60}},
      {"5: monitor left of the primary", {"C", {-1280, 0}, {1280, 1024}, 1.0, {}}, {400, 720}, {-416, 60}},
      {"6: monitor above the primary", {"D", {0, -1080}, {1920, 1080}, 1.0, {}}, {400, 720}, {1504, -1020}},
      // The full rectangle counts, not a work area: a narrow monitor puts the window past its left.
      {"7: monitor narrower than the window", {"E", {0, 0}, {300, 800}, 1.0, {}}, {400, 720}, {-116, 60}},
      {"8: far corner of a large desktop", {"F", {7680, 4320}, {3840, 2160}, 1.0, {}}, {400, 720}, {11104, 4380}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWindow window;
    window.current = c.monitor;
    window.size = c.window;
    // A start that matches none of the expected points, so a window that was not moved cannot
    // pass.
    window.position = {5, 5};
    core::dock_main_window(window);
    EXPECT_EQ(window.position, c.expected);
    // One move straight to the target, with no step in between that a user could see.
    EXPECT_EQ(window.count("set_position"), 1u);
  }
}

TEST(DockMainWindow, UsesTheMonitorTheWindowIsOnNotThePrimary) {
  FakeWindow window;
  window.primary = MonitorInfo{"primary", {0, 0}, {1920, 1080}, 1.0, {}};
  window.current = MonitorInfo{"right", {1920, 200}, {2560, 1440}, 1.0, {}};
  core::dock_main_window(window);
  // The expected point is (4064, 260). Docking on the primary monitor would have given (1504, 60),
  // so a mix-up is plain to see.
  EXPECT_EQ(window.position, (Point{1920 + 2560 - 400 - 16, 200 + 60}));
  // The primary monitor is not even asked for, so there is no silent fallback to it.
  EXPECT_EQ(window.count("primary_monitor"), 0u);
}

TEST(DockMainWindow, LeavesTheWindowWhereItIsWhenAnAnswerIsMissing) {
  struct Case {
    const char* name;
    bool has_monitor;
    const char* failing;
  };
  const Case cases[] = {
      {"no monitor", false, ""},
      {"current monitor fails", true, "current_monitor"},
      {"outer size fails", true, "outer_size"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWindow window;
    // Without a monitor the query itself succeeds and answers with nothing. The other two cases
    // are failed queries, and all three must end the same way.
    if (c.has_monitor) window.current = MonitorInfo{"A", {0, 0}, {1920, 1080}, 1.0, {}};
    window.failing.insert(c.failing);
    window.position = {123, 456};
    core::dock_main_window(window);
    EXPECT_EQ(window.position, (Point{123, 456}));
    // The position alone would not show a move to the same place; the count shows that no move was
    // tried.
    EXPECT_EQ(window.count("set_position"), 0u);
  }
}

TEST(DockMainWindow, AFailedMoveIsSwallowed) {
  FakeWindow window;
  window.current = MonitorInfo{"A", {0, 0}, {1920, 1080}, 1.0, {}};
  // The fake records a failing call but leaves its state alone, so below the count is 1 while the
  // position is unchanged.
  window.failing.insert("set_position");
  window.position = {7, 8};
  core::dock_main_window(window);
  // Tried once and not repeated after the failure.
  EXPECT_EQ(window.count("set_position"), 1u);
  EXPECT_EQ(window.position, (Point{7, 8}));
}

// ---- rounded corners ----------------------------------------------------------------------------

TEST(ApplyRoundCorners, CoversTheOuterSizePlusOneWithSixteenPixelEllipses) {
  FakeWindow window;
  window.size = {600, 1080};
  core::apply_round_corners(window);
  ASSERT_TRUE(window.region.has_value());
  // Right and bottom are the outer size plus one, 600 + 1 and 1080 + 1. The last two figures are
  // the width and height of the corner ellipse.
  EXPECT_EQ(*window.region, (FakeWindow::Region{601, 1081, 16, 16}));
}

TEST(ApplyRoundCorners, DoesNothingWithoutTheOuterSize) {
  FakeWindow window;
  // With no size to work from, the window keeps the shape it has; no region is set from made-up
  // figures.
  window.failing.insert("outer_size");
  core::apply_round_corners(window);
  EXPECT_EQ(window.count("set_round_rect_region"), 0u);
}

// ---- setup_host ----------------------------------------------------------------------------------

class SetupHostTest : public ::testing::Test {
 protected:
  // Runs after the members below are built. The application holds a pointer to this window, so it
  // sees the monitor that is set here.
  void SetUp() override { fakes.window.current = MonitorInfo{"A", {0, 0}, {1920, 1080}, 1.0, {}}; }

  TempDir dir;
  FakePlatform fakes;
  core::AppConfiguration config = core::make_app_configuration();
  // Two levels below the temporary folder, and neither exists yet, so the setup has to create the
  // parent as well. It is built from dir and used by app, so it must stay between the two.
  std::filesystem::path folder = dir / "roaming" / "com.vornel.desktop";
  core::Application app{config, fakes.platform(), folder, dir.path()};
};

TEST_F(SetupHostTest, RunsItsStepsInOrder) {
  ASSERT_TRUE(core::setup_host(app).has_value());

  // The folder is created with its missing parents and holds the theme file.
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  ASSERT_TRUE(app.theme_file.has_value());
  EXPECT_EQ(app.theme_file->path, folder / "theme.txt");
  // The theme is announced once, before the tray exists.
  ASSERT_EQ(fakes.events.sent.size(), 1u);
  // No theme file exists at this point, so this is the theme used when there is nothing to read.
  EXPECT_EQ(fakes.events.sent[0], (FakeEvents::Sent{"theme-changed", "DeepGray"}));
  EXPECT_EQ(fakes.autostart.queries, 1);
  ASSERT_EQ(fakes.tray.icons.size(), 1u);
  EXPECT_EQ(fakes.tray.last().setup.id, "main");
  EXPECT_TRUE(app.tray_icon != nullptr);
  // Then the window: docked, rounded, and two handlers.
  const std::vector<std::string> expected{"current_monitor", "outer_size", "set_position", "outer_size",
                                          "set_round_rect_region"};
  EXPECT_EQ(fakes.window.calls, expected);
  EXPECT_EQ(fakes.window.subscriber_count(), 2u);
  // With the 1920 pixel monitor and the 400 pixel window: 1920 - 400 - 16 = 1504.
  EXPECT_EQ(fakes.window.position, (Point{1504, 60}));
  EXPECT_EQ(fakes.window.region, (FakeWindow::Region{401, 721, 16, 16}));
}

TEST_F(SetupHostTest, AnnouncesTheThemeReadFromTheFile) {
  std::filesystem::create_directories(folder);
  // Written after the application was built but before the setup, so the theme must be read during
  // the setup to be found.
  write_bytes(folder / "theme.txt", "WarmSand");
  ASSERT_TRUE(core::setup_host(app).has_value());
  EXPECT_EQ(fakes.events.named("theme-changed"),
            (std::vector<FakeEvents::Sent>{{"theme-changed", "WarmSand"}}));
}

TEST_F(SetupHostTest, RecreatesADeletedFolderAndReadsTheThemeAsMissing) {
  std::filesystem::create_directories(folder);
  write_bytes(folder / "theme.txt", "DarkGreen");
  // Takes the parent away too, so the setup has to rebuild both levels and finds no theme file in
  // them.
  std::filesystem::remove_all(dir / "roaming");
  ASSERT_TRUE(core::setup_host(app).has_value());
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  // at(0) throws if no event was sent, where an index into an empty list would be undefined
  // behaviour.
  EXPECT_EQ(fakes.events.named("theme-changed").at(0).payload, "DeepGray");
}

TEST_F(SetupHostTest, UsesTheWorkingFolderWhenTheConfigurationFolderIsUnknown) {
  // The configuration folder is empty here while the last argument is still given; the expected
  // path shows that the latter is not used in its place.
  core::Application lost{config, fakes.platform(), std::nullopt, dir.path()};
  ASSERT_TRUE(core::setup_host(lost).has_value());
  ASSERT_TRUE(lost.theme_file.has_value());
  EXPECT_EQ(lost.theme_file->path, std::filesystem::path(".") / "theme.txt");
}

TEST_F(SetupHostTest, IgnoresFailuresOfTheFolderEventsAutostartAndWindow) {
  // A file where the folder should be: it cannot be created.
  write_bytes(dir / "roaming", "not a folder");
  fakes.events.failing = true;
  fakes.autostart.fail_query = true;
  // Replaces the whole set of failing operations. With the monitor unknown, docking ends before
  // set_position, hence the count of 0 below.
  fakes.window.failing = {"current_monitor", "outer_size", "set_round_rect_region"};
  ASSERT_TRUE(core::setup_host(app).has_value());
  EXPECT_EQ(fakes.tray.icons.size(), 1u);
  EXPECT_EQ(fakes.window.count("set_position"), 0u);
  // The handlers are installed even though docking and rounding failed, so closing and resizing
  // are still handled later on.
  EXPECT_EQ(fakes.window.subscriber_count(), 2u);
}

TEST_F(SetupHostTest, FailsWhenTheTrayIconCannotBeCreatedAndLeavesTheWindowAlone) {
  fakes.tray.failing = true;
  const auto result = core::setup_host(app);
  ASSERT_FALSE(result.has_value());
  EXPECT_FALSE(result.error().message.empty());
  // No window call at all, not even a query: the tray icon comes first, and its failure ends the
  // setup before the window is touched.
  EXPECT_TRUE(fakes.window.calls.empty());
  EXPECT_EQ(fakes.window.subscriber_count(), 0u);
  EXPECT_EQ(app.tray_icon, nullptr);
}

TEST_F(SetupHostTest, SucceedsWithoutAMainWindow) {
  // A copy, so only its window pointer is cleared. The other pointers still lead to the same
  // fakes, which is how the tray icon can be counted below.
  core::Platform platform = fakes.platform();
  platform.main_window = nullptr;
  core::Application windowless{config, platform, folder, dir.path()};
  ASSERT_TRUE(core::setup_host(windowless).has_value());
  EXPECT_EQ(fakes.tray.icons.size(), 1u);
  EXPECT_TRUE(fakes.window.calls.empty());
  EXPECT_EQ(fakes.window.subscriber_count(), 0u);
}

TEST_F(SetupHostTest, ACloseRequestIsRefusedAndHidesTheWindow) {
  ASSERT_TRUE(core::setup_host(app).has_value());
  // fire() returns the event after the handlers have run on it, which is how their refusal becomes
  // visible here.
  const WindowEvent closed = fakes.window.fire(event_of(WindowEvent::Kind::close_requested));
  EXPECT_TRUE(closed.close_prevented);
  EXPECT_FALSE(fakes.window.visible);

  // Refused even when hiding fails: the window is never destroyed.
  fakes.window.visible = true;
  // Hiding now fails and leaves the window visible, but the refusal must not depend on it: an
  // accepted close would take away the window that the tray and later launches bring back.
  fakes.window.failing.insert("hide");
  EXPECT_TRUE(fakes.window.fire(event_of(WindowEvent::Kind::close_requested)).close_prevented);
}

TEST_F(SetupHostTest, MovesAndResizesAreNotCloseRequests) {
  ASSERT_TRUE(core::setup_host(app).has_value());
  // Handlers receive every kind of event, so each has to check the kind before it acts; one that
  // did not would hide the window on a mere move.
  for (const auto kind : {WindowEvent::Kind::moved, WindowEvent::Kind::resized}) {
    EXPECT_FALSE(fakes.window.fire(event_of(kind, {10, 10}, {400, 500})).close_prevented);
  }
  EXPECT_TRUE(fakes.window.visible);
  EXPECT_EQ(fakes.window.count("hide"), 0u);
}

TEST_F(SetupHostTest, EveryResizeRoundsTheCornersAgainAndAMoveDoesNot) {
  ASSERT_TRUE(core::setup_host(app).has_value());
  // The setup has already rounded the corners once, so the checks compare with this count and not
  // with zero.
  const std::size_t rounded = fakes.window.count("set_round_rect_region");
  // The window and the event both carry the new size, so the result is the same whichever of them
  // the handler reads.
  fakes.window.size = {400, 1000};
  fakes.window.fire(event_of(WindowEvent::Kind::resized, {}, {400, 1000}));
  EXPECT_EQ(fakes.window.count("set_round_rect_region"), rounded + 1);
  EXPECT_EQ(fakes.window.region, (FakeWindow::Region{401, 1001, 16, 16}));
  fakes.window.fire(event_of(WindowEvent::Kind::moved, {30, 40}));
  EXPECT_EQ(fakes.window.count("set_round_rect_region"), rounded + 1);
}

// ---- a second launch ----------------------------------------------------------------------------

TEST(OnSecondInstance, ShowsThenFocusesTheHiddenWindow) {
  // Declared before the application, which keeps pointers to the fakes and so must be destroyed
  // first.
  FakePlatform fakes;
  const auto config = core::make_app_configuration();
  core::Application app{config, fakes.platform(), std::nullopt, "/"};
  fakes.window.visible = false;
  fakes.window.focused = false;
  core::on_second_instance(app);
  // The full list in order: the window is shown before it is given the focus, and its state is not
  // asked for beforehand.
  EXPECT_EQ(fakes.window.calls, (std::vector<std::string>{"show", "set_focus"}));
  EXPECT_TRUE(fakes.window.visible);
  EXPECT_TRUE(fakes.window.focused);
}

TEST(OnSecondInstance, StillFocusesWhenShowingFails) {
  FakePlatform fakes;
  const auto config = core::make_app_configuration();
  core::Application app{config, fakes.platform(), std::nullopt, "/"};
  fakes.window.failing.insert("show");
  // Starts without focus, so the final check can only pass through a set_focus call that took
  // effect.
  fakes.window.focused = false;
  core::on_second_instance(app);
  EXPECT_EQ(fakes.window.calls, (std::vector<std::string>{"show", "set_focus"}));
  EXPECT_TRUE(fakes.window.focused);
}

TEST(OnSecondInstance, DoesNothingWithoutTheWindow) {
  FakePlatform fakes;
  const auto config = core::make_app_configuration();
  core::Platform platform = fakes.platform();
  // The application then has no window to act on, and the call has to return without using the
  // null pointer.
  platform.main_window = nullptr;
  core::Application app{config, platform, std::nullopt, "/"};
  core::on_second_instance(app);
  EXPECT_TRUE(fakes.window.calls.empty());
}

// ---- window events for the page --------------------------------------------------------------------

TEST(ForwardWindowEvents, SendsMovesAndResizesWithTheirPhysicalFigures) {
  FakeWindow window;
  FakeEvents events;
  core::forward_window_events(window, events);
  // Each event has both a position and a size, but only the pair that fits its kind is sent: x and
  // y for a move, width and height for a resize. The figures arrive unchanged, negative ones
  // included.
  window.fire(event_of(WindowEvent::Kind::moved, {-416, 60}, {400, 720}));
  window.fire(event_of(WindowEvent::Kind::resized, {-416, 60}, {800, 1440}));
  // Nothing is sent to the page for a close request, so the expected list below ends after two
  // entries.
  window.fire(event_of(WindowEvent::Kind::close_requested));
  const std::vector<FakeEvents::Sent> expected{
      {"window-moved", {{"x", -416}, {"y", 60}}},
      {"window-resized", {{"width", 800}, {"height", 1440}}},
  };
  EXPECT_EQ(events.sent, expected);
}

TEST(ForwardWindowEvents, AFailedEmissionDoesNotStopLaterOnes) {
  FakeWindow window;
  FakeEvents events;
  events.failing = true;
  core::forward_window_events(window, events);
  window.fire(event_of(WindowEvent::Kind::moved, {1, 2}));
  window.fire(event_of(WindowEvent::Kind::moved, {3, 4}));
  // The fake records an attempt before it fails, so two entries show that the handler stayed
  // subscribed after the first failure.
  EXPECT_EQ(events.sent.size(), 2u);
}

}  // namespace
}  // namespace zefko::test
