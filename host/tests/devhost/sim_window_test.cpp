// The simulated window: the monitor rule for its scale factor, unit conversion, its size limits
// and the move and resize notices.

#include "platform/devhost/sim_window.hpp"

#include <gtest/gtest.h>

#include "core/config.hpp"

namespace zefko::test {
namespace {

namespace devhost = zefko::platform::devhost;
using core::MonitorInfo;
using core::Point;
using core::Size;
using core::Unit;
using core::WindowEvent;

// Moves and resizes a simulated window on a simulated display and checks the state it reports. The
// window's top-left corner selects a monitor, that monitor's scale turns logical units into
// physical pixels, and the size limits are scaled the same way. The three monitors share one
// desktop coordinate space: x from -1280 to -1 is the left one, 0 to 1919 the primary, 1920 to
// 4479 the right one. Each test builds its own display before the window that refers to it.
const MonitorInfo LEFT{"left", {-1280, 0}, {1280, 1024}, 2.0, {}};
const MonitorInfo PRIMARY{"primary", {0, 0}, {1920, 1080}, 1.25, {}};
const MonitorInfo RIGHT{"right", {1920, -200}, {2560, 1440}, 1.5, {}};

// One window position in physical pixels, with the monitor and scale expected there; a corner
// outside all monitors expects the primary's.
struct ScaleCase {
  const char* name;
  Point top_left;
  const char* monitor;
  double scale;
};

TEST(SimWindowTest, ScaleFactorIsThatOfTheMonitorHoldingTheTopLeftCornerElseThePrimary) {
  devhost::SimDisplay display;
  display.set_monitors({PRIMARY, LEFT, RIGHT});
  devhost::SimWindow window(display, core::make_app_configuration().main_window);
  const ScaleCase cases[] = {
      {"on the primary", {100, 100}, "primary", 1.25},
      {"primary's last pixel", {1919, 1079}, "primary", 1.25},
      {"right's first pixel", {1920, 0}, "right", 1.5},
      {"right, above the primary's top", {2000, -150}, "right", 1.5},
      {"left, negative x", {-1280, 500}, "left", 2.0},
      // Most of the window on the right monitor, its corner on the primary: the corner decides.
      {"corner on the primary", {1900, 10}, "primary", 1.25},
      {"below every monitor", {100, 5000}, "primary", 1.25},
      {"left of every monitor", {-5000, 0}, "primary", 1.25},
      {"just past the left monitor's bottom", {-10, 1024}, "primary", 1.25},
  };
  for (const ScaleCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Physical units keep the cases independent: a logical position would be multiplied by the
    // scale left over from the case before.
    ASSERT_TRUE(window.set_position(c.top_left.x, c.top_left.y, Unit::physical));
    // Exact comparison works because 1.25, 1.5 and 2.0 have exact binary forms.
    EXPECT_EQ(*window.scale_factor(), c.scale);
    EXPECT_EQ(window.state().scale_factor, c.scale);
    const auto current = window.current_monitor();
    // Two layers are checked before the double dereference below: that the call succeeded, and
    // that it found a monitor.
    ASSERT_TRUE(current && *current);
    EXPECT_EQ((*current)->name, c.monitor);
  }
  EXPECT_EQ((*window.primary_monitor())->name, "primary");
}

TEST(SimWindowTest, WithoutMonitorsThereIsNoneAndTheScaleIsOne) {
  devhost::SimDisplay display;
  display.set_monitors({});
  devhost::SimWindow window(display, core::make_app_configuration().main_window);
  EXPECT_EQ(*window.scale_factor(), 1.0);
  // The call itself succeeds; the value inside it is what is empty.
  EXPECT_FALSE(*window.current_monitor());
  EXPECT_FALSE(*window.primary_monitor());
}

TEST(SimWindowTest, StartsAtTheConfiguredLogicalSizeVisibleAndFocused) {
  devhost::SimDisplay display;
  display.set_monitors({RIGHT});
  devhost::SimWindow window(display, core::make_app_configuration().main_window);
  const auto s = window.state();
  EXPECT_EQ(s.position, (Point{1920, -200}));
  // 400 x 720 logical at this monitor's 1.5 gives 600 x 1080 physical.
  EXPECT_EQ(s.size, (Size{600, 1080}));
  EXPECT_TRUE(s.visible);
  EXPECT_TRUE(s.focused);
}

TEST(SimWindowTest, LogicalUnitsUseTheCurrentScaleAndSizesStayWithinTheLimits) {
  devhost::SimDisplay display;
  display.set_monitors({PRIMARY, RIGHT});
  devhost::SimWindow window(display, core::make_app_configuration().main_window);
  ASSERT_TRUE(window.set_position(1400, 50, Unit::logical));  // on the primary: × 1.25
  // 1400 × 1.25 = 1750, and 50 × 1.25 = 62.5, which rounds up to 63.
  EXPECT_EQ(*window.outer_position(), (Point{1750, 63}));
  ASSERT_TRUE(window.set_position(2000, 0, Unit::physical));  // onto the right monitor
  ASSERT_TRUE(window.set_size(400, 600, Unit::logical));
  // The move alone changed the scale, so 400 x 600 logical is now multiplied by 1.5.
  EXPECT_EQ(*window.outer_size(), (Size{600, 900}));

  struct Limit {
    double width, height;
    Size expected;
  };
  // Width is fixed at 400 logical, height between 420 and 1200 logical (× 1.5 here).
  for (const Limit& l : {Limit{500, 300, {600, 630}}, Limit{100, 5000, {600, 1800}}}) {
    ASSERT_TRUE(window.set_size(l.width, l.height, Unit::logical));
    // Limits apply before scaling: 500 x 300 becomes 400 x 420, then 600 x 630; 100 x 5000 becomes
    // 400 x 1200, then 600 x 1800.
    EXPECT_EQ(*window.outer_size(), l.expected);
  }
  // Values that are not finite are refused with a failed result, in either unit.
  EXPECT_FALSE(window.set_size(std::nan(""), 600, Unit::logical));
  EXPECT_FALSE(window.set_position(0, INFINITY, Unit::physical));
}

TEST(SimWindowTest, ProgramChangesNotifyOnlyWhenSomethingChangedUserChangesAlways) {
  devhost::SimDisplay display;
  devhost::SimWindow window(display, core::make_app_configuration().main_window);
  std::vector<std::pair<WindowEvent::Kind, Point>> seen;
  window.subscribe([&](WindowEvent& e) { seen.emplace_back(e.kind, e.position); });

  ASSERT_TRUE(window.set_position(10, 20, Unit::physical));
  // Repeating the position succeeds but sends no notice.
  ASSERT_TRUE(window.set_position(10, 20, Unit::physical));
  ASSERT_TRUE(window.set_size(400, 720, Unit::logical));  // unchanged
  // The same position again, but as a user's move it is reported.
  window.user_move({10, 20});
  window.user_resize({400, 720});
  // Stops the test on a wrong count, so the indexing below stays in range.
  ASSERT_EQ(seen.size(), 3U);
  EXPECT_EQ(seen[0], std::pair(WindowEvent::Kind::moved, Point{10, 20}));
  EXPECT_EQ(seen[1], std::pair(WindowEvent::Kind::moved, Point{10, 20}));
  EXPECT_EQ(seen[2].first, WindowEvent::Kind::resized);
}

TEST(SimWindowTest, AHiddenWindowCannotTakeTheFocus) {
  devhost::SimDisplay display;
  devhost::SimWindow window(display, core::make_app_configuration().main_window);
  ASSERT_TRUE(window.hide());
  EXPECT_FALSE(window.state().focused);
  // The request reports success even though the hidden window stays unfocused, so success does not
  // prove focus.
  ASSERT_TRUE(window.set_focus());
  EXPECT_FALSE(window.state().focused);
  ASSERT_TRUE(window.show());
  ASSERT_TRUE(window.set_focus());
  EXPECT_TRUE(window.state().focused);
  EXPECT_TRUE(*window.is_visible());
}

}  // namespace
}  // namespace zefko::test
