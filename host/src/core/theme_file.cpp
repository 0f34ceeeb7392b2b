#include "theme_file.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <optional>

namespace zefko::core {

namespace {

// Decodes one UTF-8 sequence at s[i], advancing i; nullopt for anything that is not strict
// UTF-8 (overlong forms, surrogates, values past U+10FFFF, truncated sequences).
std::optional<char32_t> decode_one(std::string_view s, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t lead = byte(i);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  std::size_t length = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, cp = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, cp = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (i + length > s.size()) return std::nullopt;
  for (std::size_t k = 1; k < length; ++k) {
    const std::uint8_t next = byte(i + k);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (next & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  i += length;
  return cp;
}

// The characters with the Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Valid UTF-8 with Unicode white space removed at both ends; nullopt when not valid UTF-8.
std::optional<std::string_view> trimmed_utf8(std::string_view text) {
  std::size_t begin = 0;  // byte offset of the first non-space character
  std::size_t end = 0;    // byte offset just past the last non-space character
  bool seen = false;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const auto cp = decode_one(text, i);
    if (!cp) return std::nullopt;
    if (is_white_space(*cp)) continue;
    if (!seen) begin = start, seen = true;
    end = i;
  }
  if (!seen) return std::string_view{};
  return text.substr(begin, end - begin);
}

}  // namespace

bool is_valid_theme(std::string_view name) { return std::ranges::find(THEME_IDS, name) != THEME_IDS.end(); }

std::string read_theme(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::string(DEFAULT_THEME);
  // istream::read turns a read error (a folder in the file's place) into badbit; reading
  // through the stream buffer directly would throw instead.
  std::string content;
  std::array<char, 4096> chunk;
  while (in.read(chunk.data(), chunk.size()) || in.gcount() > 0) {
    content.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) return std::string(DEFAULT_THEME);
  const auto name = trimmed_utf8(content);
  if (!name || !is_valid_theme(*name)) return std::string(DEFAULT_THEME);
  return std::string(*name);
}

void write_theme(const std::filesystem::path& path, std::string_view name) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return;
  out.write(name.data(), static_cast<std::streamsize>(name.size()));
}

}  // namespace zefko::core
