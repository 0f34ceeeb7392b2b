/*
 * Checks the PNG decoder behind the tray icon by round trip: a small encoder turns known pixels
 * into PNG bytes with zlib, the decoder reads them back, and the pixels must match exactly. The
 * same encoder, told to declare a false header or use an undefined row filter, supplies inputs
 * that have to be refused. The last test decodes the built-in image and samples its alpha.
 */
#include "core/tray_image.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace zefko::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// PNG integers are big-endian, so the top byte goes first: 0x0102 is appended as 00 00 01 02.
void put_u32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// The length field counts only the data, while the CRC covers the type bytes and the data, which
// is why those two are joined in `body` first.
void put_chunk(Bytes& out, const char* type, const Bytes& data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  Bytes body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  put_u32(out, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

// Returns whichever neighbour lies nearest to a + b - c, ties going to a, then b. For 10, 20, 12
// the estimate is 18, the distances are 8, 2 and 6, and 20 is returned.
int paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// An independent little encoder: row y uses filter filters[y % filters.size()], so a small image
// exercises every filter against known pixels. The image data is split over two IDAT chunks.
struct Header {
  // Only the header follows this value; four bytes per pixel are written regardless, so anything
  // but 6 (RGBA) contradicts the data.
  std::uint8_t colour_type = 6;
  std::uint8_t interlace = 0;
  int extra_rows = 0;  // declared beyond the rows actually encoded
};

// `filters` must not be empty, since its size is a divisor, and `pixels` must hold width * height
// * 4 bytes.
Bytes encode_rgba(int width, int height, const Bytes& pixels, const std::vector<int>& filters,
                  Header declared = {}) {
  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  Bytes raw;
  for (int y = 0; y < height; ++y) {
    const int filter = filters[static_cast<std::size_t>(y) % filters.size()];
    raw.push_back(static_cast<std::uint8_t>(filter));
    for (std::size_t x = 0; x < stride; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * stride + x;
      // The left neighbour is the same channel one pixel back, hence 4 bytes, and neighbours
      // outside the image count as 0.
      const int a = x >= 4 ? pixels[i - 4] : 0;
      const int b = y > 0 ? pixels[i - stride] : 0;
      const int c = y > 0 && x >= 4 ? pixels[i - stride - 4] : 0;
      // A number above 4 is still written as the row's filter byte but predicts 0; the bad_filter
      // case relies on that.
      const int predictor = filter == 1   ? a
                            : filter == 2 ? b
                            : filter == 3 ? (a + b) / 2
                            : filter == 4 ? paeth(a, b, c)
                                          : 0;
      // The difference wraps modulo 256: pixel 5 with predictor 10 is stored as 251, and adding 10
      // again gives 5.
      raw.push_back(static_cast<std::uint8_t>(pixels[i] - predictor));
    }
  }
  // This is the worst-case size; `compress` replaces it with the real length, so the buffer is cut
  // down afterwards.
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Bytes compressed(size);
  EXPECT_EQ(compress(compressed.data(), &size, raw.data(), static_cast<uLong>(raw.size())), Z_OK);
  compressed.resize(size);

  Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes header;
  put_u32(header, static_cast<std::uint32_t>(width));
  put_u32(header, static_cast<std::uint32_t>(height + declared.extra_rows));
  header.insert(header.end(), {8, declared.colour_type, 0, 0, declared.interlace});
  put_chunk(png, "IHDR", header);
  put_chunk(png, "tEXt", Bytes{'a', 0, 'b'});
  const auto half = compressed.begin() + static_cast<std::ptrdiff_t>(compressed.size() / 2);
  put_chunk(png, "IDAT", Bytes(compressed.begin(), half));
  put_chunk(png, "IDAT", Bytes(half, compressed.end()));
  put_chunk(png, "IEND", {});
  return png;
}

Bytes test_pixels(int width, int height) {
  Bytes pixels(static_cast<std::size_t>(width) * height * 4);
  std::uint32_t state = 12345;
  for (auto& p : pixels) {  // a fixed pseudo-random pattern, so no predictor is exact
    state = state * 1103515245u + 12345u;
    // Uses bits 16 to 23, because the lowest bits of such a generator repeat after short periods.
    p = static_cast<std::uint8_t>(state >> 16);
  }
  return pixels;
}

TEST(TrayImage, DecodesEveryRowFilter) {
  const int width = 7, height = 10;
  const Bytes pixels = test_pixels(width, height);
  for (const auto& filters :
       std::vector<std::vector<int>>{{0}, {1}, {2}, {3}, {4}, {0, 1, 2, 3, 4}, {4, 3, 2, 1}}) {
    const auto image = core::decode_png_rgba(encode_rgba(width, height, pixels, filters));
    ASSERT_TRUE(image.has_value()) << image.error().message;
    EXPECT_EQ(image->width, width);
    EXPECT_EQ(image->height, height);
    EXPECT_EQ(image->pixels, pixels) << "filters starting with " << filters.front();
  }
}

TEST(TrayImage, RefusesWhatItCannotDecode) {
  const Bytes pixels = test_pixels(4, 4);
  const Bytes good = encode_rgba(4, 4, pixels, {4});
  ASSERT_TRUE(core::decode_png_rgba(good).has_value());

  std::vector<std::pair<const char*, Bytes>> cases;
  cases.emplace_back("empty", Bytes{});
  cases.emplace_back("not_png", Bytes(good.begin() + 1, good.end()));
  // IEND takes 12 bytes, so cutting 20 also removes the end of the second IDAT chunk.
  cases.emplace_back("truncated", Bytes(good.begin(), good.end() - 20));
  Bytes flipped = good;
  flipped[flipped.size() / 2] ^= 0x01;
  cases.emplace_back("damaged_byte", flipped);
  cases.emplace_back("rgb_without_alpha", encode_rgba(4, 4, pixels, {0}, {.colour_type = 2}));
  cases.emplace_back("interlaced", encode_rgba(4, 4, pixels, {0}, {.interlace = 1}));
  // The header promises 5 rows, 85 bytes with filter bytes, but the data inflates to 68.
  cases.emplace_back("more_rows_than_data", encode_rgba(4, 4, pixels, {0}, {.extra_rows = 1}));
  cases.emplace_back("bad_filter", encode_rgba(4, 4, pixels, {5}));

  for (const auto& [name, bytes] : cases) {
    EXPECT_FALSE(core::decode_png_rgba(bytes).has_value()) << name;
  }
}

TEST(TrayImage, BuiltInImageIsA128PixelSquareWithTransparentCorners) {
  const auto image = core::decode_png_rgba(core::builtin_tray_png());
  ASSERT_TRUE(image.has_value()) << image.error().message;
  ASSERT_EQ(image->width, 128);
  ASSERT_EQ(image->height, 128);
  ASSERT_EQ(image->pixels.size(), 128u * 128u * 4u);
  const auto alpha = [&](int x, int y) {
    return image->pixels[(static_cast<std::size_t>(y) * 128 + x) * 4 + 3];
  };
  EXPECT_EQ(alpha(0, 0), 0);
  EXPECT_EQ(alpha(127, 127), 0);
  EXPECT_EQ(alpha(64, 20), 255);
  EXPECT_EQ(alpha(20, 64), 255);
}

}  // namespace
}  // namespace zefko::test
