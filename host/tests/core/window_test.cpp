// The window's shared checks: which sizes and positions reach a backend, and in what physical
// pixels; the scale factor a backend may answer; event delivery to subscribers.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/fakes.hpp"

namespace zefko::test {
namespace {

using core::Point;
using core::Size;
using core::Unit;
using core::WindowEvent;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// `scale` is what the fake window reports; it affects only logical requests.
struct SizeCase {
  const char* name;
  double width, height;
  Unit unit;
  double scale;
  std::optional<Size> reaches;  // what the backend is asked for; nullopt: refused
};

// Scaling comes first, then rounding, then the range check. A logical 401 at 1.25 is 501.25 and
// becomes 501; 0.4 rounds to 0 and is refused. The height 2e9 is below the signed 32-bit maximum
// of 2,147,483,647, but a scale of 2 makes it 4e9, which is above.
TEST(WindowChecks, SizesAreCheckedAndConvertedBeforeTheBackendSeesThem) {
  const SizeCase cases[] = {
      {"physical as given", 400, 720, Unit::physical, 1.5, Size{400, 720}},
      {"logical times the scale", 400, 720, Unit::logical, 1.5, Size{600, 1080}},
      {"rounded to whole pixels", 400.4, 333.5, Unit::physical, 1.0, Size{400, 334}},
      {"logical rounded after scaling", 401, 1, Unit::logical, 1.25, Size{501, 1}},
      {"one pixel each way", 1, 1, Unit::physical, 1.0, Size{1, 1}},
      {"zero width", 0, 720, Unit::physical, 1.0, std::nullopt},
      {"rounds to zero", 0.4, 720, Unit::physical, 1.0, std::nullopt},
      {"negative height", 400, -5, Unit::logical, 1.0, std::nullopt},
      {"NaN width", NaN, 720, Unit::logical, 1.0, std::nullopt},
      {"infinite height", 400, INF, Unit::physical, 1.0, std::nullopt},
      {"beyond any coordinate", 4e9, 720, Unit::physical, 1.0, std::nullopt},
      {"beyond once scaled", 400, 2e9, Unit::logical, 2.0, std::nullopt},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWindow window;
    window.scale = c.scale;
    const auto result = window.set_size(c.width, c.height, c.unit);
    EXPECT_EQ(result.has_value(), c.reaches.has_value());
    // A refused size must not show up as a backend call at all, not even as one that failed.
    EXPECT_EQ(window.count("set_size"), c.reaches ? 1u : 0u);
    // A refusal leaves the fake's starting size of 400 by 720. The first case asks for that same
    // size, so there only the call count shows that it got through.
    EXPECT_EQ(window.size, c.reaches.value_or(Size{400, 720}));
    if (!result) {
      EXPECT_EQ(result.error().code, core::code::failed);
    }
  }
}

struct PositionCase {
  const char* name;
  double x, y;
  Unit unit;
  double scale;
  std::optional<Point> reaches;
};

// Unlike sizes, positions may be zero or negative; only values that are not finite or lie out of
// range are refused. Halves go away from zero, so -2.5 becomes -3, where rounding to even would
// give -2.
TEST(WindowChecks, PositionsAreCheckedAndConvertedBeforeTheBackendSeesThem) {
  const PositionCase cases[] = {
      {"physical as given", -30, 40, Unit::physical, 2.0, Point{-30, 40}},
      {"logical times the scale", -30, 40, Unit::logical, 2.0, Point{-60, 80}},
      {"zero is a position", 0, 0, Unit::logical, 1.0, Point{0, 0}},
      {"rounded half away from zero", -2.5, 2.5, Unit::physical, 1.0, Point{-3, 3}},
      {"NaN", NaN, 0, Unit::physical, 1.0, std::nullopt},
      {"minus infinity", 0, -INF, Unit::logical, 1.0, std::nullopt},
      {"beyond any coordinate", -3e9, 0, Unit::physical, 1.0, std::nullopt},
  };
  for (const PositionCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWindow window;
    // No case asks for 7, 7, so finding it afterwards means the position was left alone.
    window.position = {7, 7};
    window.scale = c.scale;
    const auto result = window.set_position(c.x, c.y, c.unit);
    EXPECT_EQ(result.has_value(), c.reaches.has_value());
    EXPECT_EQ(window.position, c.reaches.value_or(Point{7, 7}));
  }
}

// Zero, negative and non-finite factors make the query itself fail, and logical requests fail with
// it before reaching the backend.
TEST(WindowChecks, AnUnusableScaleFactorFailsTheQueryAndEveryLogicalRequest) {
  for (const double scale : {0.0, -1.0, NaN, INF}) {
    SCOPED_TRACE(scale);
    FakeWindow window;
    window.scale = scale;
    EXPECT_FALSE(window.scale_factor());
    EXPECT_FALSE(window.set_size(400, 720, Unit::logical));
    EXPECT_FALSE(window.set_position(10, 10, Unit::logical));
    // Physical requests need no scale.
    EXPECT_TRUE(window.set_position(10, 10, Unit::physical));
    EXPECT_EQ(window.count("set_size"), 0u);
  }
  FakeWindow failing;
  failing.failing = {"scale_factor"};
  const auto size = failing.set_size(400, 720, Unit::logical);
  ASSERT_FALSE(size);
  // The backend's own error is handed on, so the caller learns that the scale query failed and not
  // the resize.
  EXPECT_EQ(size.error().message, "fake: scale_factor failed");
  EXPECT_EQ(failing.count("set_size"), 0u);
}

// Zeros are accepted. A negative value, tried in the first and the last argument, refuses the
// whole call and leaves no region set.
TEST(WindowChecks, ANegativeRegionIsRefused) {
  struct Case {
    int right, bottom, ew, eh;
    bool reaches;
  };
  for (const Case& c : {Case{401, 721, 16, 16, true}, Case{0, 0, 0, 0, true}, Case{-1, 721, 16, 16, false},
                        Case{401, 721, 16, -16, false}}) {
    FakeWindow window;
    EXPECT_EQ(window.set_round_rect_region(c.right, c.bottom, c.ew, c.eh).has_value(), c.reaches);
    EXPECT_EQ(window.region.has_value(), c.reaches);
  }
}

// `page_keyboard` counts how often the page was given the keyboard. Show and set_focus add one
// each, but only on success; the direct call at the end adds one even while both are set to fail.
TEST(WindowKeyboard, ShowingTheWindowGivesThePageTheKeyboardUnlessTheShowFailed) {
  FakeWindow window;
  ASSERT_TRUE(window.show());
  EXPECT_EQ(window.page_keyboard, 1);
  ASSERT_TRUE(window.set_focus());
  EXPECT_EQ(window.page_keyboard, 2);
  ASSERT_TRUE(window.hide());
  EXPECT_EQ(window.page_keyboard, 2) << "hiding gives nothing";
  window.failing = {"show", "set_focus"};
  EXPECT_FALSE(window.show());
  EXPECT_FALSE(window.set_focus());
  EXPECT_EQ(window.page_keyboard, 2) << "a window that did not show keeps the keyboard where it was";
  window.give_page_keyboard();
  EXPECT_EQ(window.page_keyboard, 3);
}

TEST(WindowEvents, EveryHandlerSeesTheEventInOrderEvenAfterOneThrows) {
  FakeWindow window;
  std::vector<std::string> seen;
  window.subscribe([&](WindowEvent&) { seen.emplace_back("first"); });
  window.subscribe([&](WindowEvent&) {
    seen.emplace_back("thrower");
    // The exception must stay inside delivery: it may neither leave `fire` nor keep the next
    // handler from running.
    throw std::runtime_error("handler fault");
  });
  window.subscribe([&](WindowEvent& e) {
    seen.emplace_back("refuser");
    e.close_prevented = true;
  });
  WindowEvent close;
  close.kind = WindowEvent::Kind::close_requested;
  // Handlers get the event by reference, and `fire` returns it as they left it, so the refusal can
  // be read here.
  const WindowEvent delivered = window.fire(close);
  EXPECT_EQ(seen, (std::vector<std::string>{"first", "thrower", "refuser"}));
  // The refusal reaches the window system, which asked.
  EXPECT_TRUE(delivered.close_prevented);
}

TEST(WindowEvents, AHandlerAddedDuringDeliverySeesTheSameEvent) {
  FakeWindow window;
  int late_calls = 0;
  window.subscribe([&](WindowEvent&) {
    // The count is 1 only during the first delivery, so one late handler is added, not one per
    // event. It runs in that same delivery and once in the next, giving 1 and then 2. Delivery
    // therefore has to cope with a list that grows while it is being walked.
    if (window.subscriber_count() == 1) window.subscribe([&](WindowEvent&) { ++late_calls; });
  });
  window.fire({});
  EXPECT_EQ(late_calls, 1);
  window.fire({});
  EXPECT_EQ(late_calls, 2);
  EXPECT_EQ(window.subscriber_count(), 2u);
}

}  // namespace
}  // namespace zefko::test
