#pragma once
// The start-with-the-system rules that other programs rely on, kept free of any system call so
// that every backend applies them the same way.

#include <cstdint>
#include <span>

namespace zefko::core {

// The Windows start-up list records a switch-off in the StartupApproved value of the program's
// name: the registration counts as on unless that value has at least eight bytes and its last
// eight bytes are not all zero. `approved` is the value's bytes; pass an empty span when the
// value or its key is missing.
bool startup_approved_allows(std::span<const std::uint8_t> approved);

}  // namespace zefko::core
