#pragma once
// The built-in page: each file of ui/dist compressed with Brotli into a table keyed by path.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "content_type.hpp"

namespace zefko::core {

struct Asset {
  std::string_view path;          // "index.html", "assets/index-abc123.js"
  std::string_view content_type;  // "text/html; charset=utf-8", ...
  std::span<const std::uint8_t> brotli;
};

// The generated table (assets_table.cpp).
std::span<const Asset> builtin_assets();

// Looks a path up ("/" and "" mean index.html; a leading "/" is ignored).
const Asset* find_asset(std::string_view path);
std::optional<std::string> decompress(const Asset& asset);

}  // namespace zefko::core
