/*
 * Judges the raw StartupApproved bytes by their length first, then by their last eight.
 */
#include "autostart_rules.hpp"

#include <algorithm>

namespace zefko::core {

bool startup_approved_allows(std::span<const std::uint8_t> approved) {
  if (approved.size() < 8) return true;
  const auto last8 = approved.last(8);
  return std::ranges::all_of(last8, [](std::uint8_t b) { return b == 0; });
}

}  // namespace zefko::core
