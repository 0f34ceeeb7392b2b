/*
 * Checks core::startup_approved_allows against a table of byte values, each row running as its own
 * named test. The expected rule looks only at the last eight bytes: if one of them is not zero the
 * entry is off, and if all are zero, or there are fewer than eight bytes, it is on.
 */
#include "core/autostart_rules.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace zefko::test {
namespace {

struct ApprovedCase {
  const char* name;
  std::vector<std::uint8_t> value;
  bool on;
};

class AutostartApproved : public ::testing::TestWithParam<ApprovedCase> {};

// In a 12-byte value the last eight start at index 4: a 1 at index 3 changes nothing, a 1 at index
// 4 or 11 means off.
TEST_P(AutostartApproved, CountsAsOnUnlessTheLastEightBytesRecordASwitchOff) {
  EXPECT_EQ(core::startup_approved_allows(GetParam().value), GetParam().on);
}

// The row's name becomes the test's suffix, so names must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Values, AutostartApproved,
    ::testing::Values(ApprovedCase{"missing", {}, true},
                      ApprovedCase{"as_we_write_it", {0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
                      ApprovedCase{"switched_off_with_a_time",
                                   {0x03, 0, 0, 0, 0x6b, 0x2a, 0x41, 0x9c, 0x0e, 0x31, 0xd9, 0x01},
                                   false},
                      // The first byte alone says nothing: only the last eight count.
                      ApprovedCase{"odd_first_byte_zero_tail", {0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
                      ApprovedCase{"last_byte_set", {0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, false},
                      ApprovedCase{"first_of_last_eight_set", {0x02, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, false},
                      ApprovedCase{
                          "byte_before_last_eight_set", {0x02, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}, true},
                      ApprovedCase{"exactly_eight_zero", {0, 0, 0, 0, 0, 0, 0, 0}, true},
                      ApprovedCase{"exactly_eight_set", {0, 0, 0, 0, 0, 0, 0, 7}, false},
                      ApprovedCase{"seven_bytes_set", {1, 1, 1, 1, 1, 1, 1}, true},
                      ApprovedCase{"one_byte", {0x03}, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zefko::test
