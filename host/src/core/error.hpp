#pragma once
// Failures inside the core are values; the bridge turns them into {"ok": false, ...} answers.

#include <expected>
#include <string>
#include <utility>

namespace zefko::core {

// The bridge's error codes, and the core's own for platform failures.
namespace code {
inline constexpr const char* forbidden = "forbidden";
inline constexpr const char* bad_args = "bad-args";
inline constexpr const char* unknown_op = "unknown-op";
inline constexpr const char* failed = "failed";
}  // namespace code

struct Error {
  std::string code;
  std::string message;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error{code::failed, std::move(message)});
}

inline std::unexpected<Error> fail(const char* error_code, std::string message) {
  return std::unexpected(Error{error_code, std::move(message)});
}

}  // namespace zefko::core
