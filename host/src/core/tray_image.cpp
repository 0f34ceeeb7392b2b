/*
 * Turns the bytes of a PNG into plain RGBA rows. decode_png_rgba walks the chunks once, checking
 * each checksum, taking the size from the header and joining the image data; only then does it
 * inflate that data and hand it to unfilter, which undoes the row filters. Later steps index
 * without checks of their own and rely on the bounds established earlier, so the order matters. A
 * failure at any step ends in an error, never in a partial image.
 */
#include "tray_image.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <string_view>

namespace zefko::core {

namespace {

constexpr std::array<std::uint8_t, 8> SIGNATURE{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Far above the tray's 128 × 128; bounds what a damaged header can make us allocate.
constexpr std::uint32_t MAX_SIDE = 4096;
constexpr std::size_t BYTES_PER_PIXEL = 4;

// Big-endian, as PNG stores its numbers. The caller must already know that four bytes exist at
// `at`.
std::uint32_t read_u32(std::span<const std::uint8_t> b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
         std::uint32_t{b[at + 3]};
}

// Picks whichever of left (a), above (b) and upper left (c) lies nearest to a + b - c. With 10, 20
// and 12 the estimate is 18 and the distances are 8, 2 and 6, so b wins. Ties go to a, then b; the
// encoder used the same order, so changing it would corrupt pixels.
std::uint8_t paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a);
  const int pb = std::abs(p - b);
  const int pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
  if (pb <= pc) return static_cast<std::uint8_t>(b);
  return static_cast<std::uint8_t>(c);
}

// Reverses the per-row filters of the inflated stream (one filter byte before each row).
Result<std::vector<std::uint8_t>> unfilter(std::span<const std::uint8_t> raw, std::size_t width,
                                           std::size_t height) {
  const std::size_t stride = width * BYTES_PER_PIXEL;
  std::vector<std::uint8_t> out(stride * height);
  for (std::size_t y = 0; y < height; ++y) {
    const std::uint8_t filter = raw[y * (stride + 1)];
    const std::uint8_t* in = &raw[y * (stride + 1) + 1];
    std::uint8_t* row = &out[y * stride];
    const std::uint8_t* up = y > 0 ? &out[(y - 1) * stride] : nullptr;
    for (std::size_t x = 0; x < stride; ++x) {
      // The neighbours come from rows already restored, not from the filtered input, and a and c
      // lie one whole pixel back, so red is predicted from red. Beyond the left or top edge they
      // count as 0.
      const int a = x >= BYTES_PER_PIXEL ? row[x - BYTES_PER_PIXEL] : 0;
      const int b = up ? up[x] : 0;
      const int c = up && x >= BYTES_PER_PIXEL ? up[x - BYTES_PER_PIXEL] : 0;
      int predictor = 0;
      switch (filter) {
        case 0:
          predictor = 0;
          break;
        case 1:
          predictor = a;
          break;
        case 2:
          predictor = b;
          break;
        case 3:
          predictor = (a + b) / 2;
          break;
        case 4:
          predictor = paeth(a, b, c);
          break;
        default:
          return fail("png: unknown row filter " + std::to_string(filter));
      }
      // The cast wraps modulo 256, as the filters require: 200 + 100 gives 44.
      row[x] = static_cast<std::uint8_t>(in[x] + predictor);
    }
  }
  return out;
}

}  // namespace

Result<RgbaImage> decode_png_rgba(std::span<const std::uint8_t> png) {
  if (png.size() < SIGNATURE.size() || !std::equal(SIGNATURE.begin(), SIGNATURE.end(), png.begin())) {
    return fail("png: not a PNG file");
  }
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> compressed;
  bool have_header = false;
  bool ended = false;
  for (std::size_t at = SIGNATURE.size(); !ended;) {
    // A chunk has 12 bytes besides its data: length, type and checksum. `at` never passes the end
    // of the file, so the subtraction cannot wrap, and comparing the length with what remains
    // avoids a sum that could overflow.
    if (png.size() - at < 12) return fail("png: truncated chunk");
    const std::uint32_t length = read_u32(png, at);
    if (length > png.size() - at - 12) return fail("png: truncated chunk");
    // The checksum covers the type and the data but not the length field, hence one span for both.
    const auto type_and_data = png.subspan(at + 4, 4 + std::size_t{length});
    const std::uint32_t crc = read_u32(png, at + 8 + length);
    if (crc32(0, type_and_data.data(), static_cast<uInt>(type_and_data.size())) != crc) {
      return fail("png: chunk checksum mismatch");
    }
    const std::string_view type(reinterpret_cast<const char*>(type_and_data.data()), 4);
    const auto data = type_and_data.subspan(4);
    if (!have_header && type != "IHDR") return fail("png: IHDR is not the first chunk");
    if (type == "IHDR") {
      if (have_header || length != 13) return fail("png: bad IHDR");
      width = read_u32(data, 0);
      height = read_u32(data, 4);
      // bit depth 8, colour type 6 (RGBA), compression 0, filter method 0, not interlaced
      if (data[8] != 8 || data[9] != 6 || data[10] != 0 || data[11] != 0 || data[12] != 0) {
        return fail("png: only 8-bit RGBA without interlacing is supported");
      }
      if (width == 0 || height == 0 || width > MAX_SIDE || height > MAX_SIDE) {
        return fail("png: unsupported image size");
      }
      have_header = true;
    } else if (type == "IDAT") {
      // One compressed stream may be split between chunks at any byte, so the pieces are joined
      // before inflating.
      compressed.insert(compressed.end(), data.begin(), data.end());
    } else if (type == "IEND") {
      ended = true;
    }
    // Other chunks (text, gamma, colour profiles) do not change the pixels we need.
    at += 12 + std::size_t{length};
  }

  // Every row has a filter byte ahead of its pixels: 128 × 128 needs 128 × (512 + 1) = 65664
  // bytes. The stream must fill exactly this much, because unfilter reads all of it.
  const std::size_t expected = std::size_t{height} * (std::size_t{width} * BYTES_PER_PIXEL + 1);
  std::vector<std::uint8_t> raw(expected);
  uLongf raw_size = static_cast<uLongf>(raw.size());
  if (uncompress(raw.data(), &raw_size, compressed.data(), static_cast<uLong>(compressed.size())) != Z_OK ||
      raw_size != expected) {
    return fail("png: damaged image data");
  }
  auto pixels = unfilter(raw, width, height);
  if (!pixels) return std::unexpected(pixels.error());
  return RgbaImage{static_cast<int>(width), static_cast<int>(height), std::move(*pixels)};
}

}  // namespace zefko::core
