#pragma once
// Paths cross the bridge and reach SQLite as UTF-8 text; the system's own path type may hold
// another encoding (UTF-16 on Windows). These two convert, the same way on every platform.

#include <filesystem>
#include <string>
#include <string_view>

namespace zefko::core {

inline std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string path_to_utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace zefko::core
