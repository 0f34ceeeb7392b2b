#pragma once
// The tray icon's built-in image: resources/tray.png, embedded at build time and decoded at start.

#include <cstdint>
#include <span>
#include <vector>

#include "error.hpp"

namespace zefko::core {

struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // rows top to bottom, 4 bytes per pixel, not premultiplied
};

// The PNG file's bytes (generated from resources/tray.png).
std::span<const std::uint8_t> builtin_tray_png();

// Decodes a non-interlaced PNG of 8-bit RGBA (colour type 6), the only form the program ships;
// anything else, a damaged file included, is an error.
Result<RgbaImage> decode_png_rgba(std::span<const std::uint8_t> png);

}  // namespace zefko::core
