#include "theme_file.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <optional>

#include "utf8.hpp"

namespace zefko::core {

namespace {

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
    const auto sequence = next_utf8(text, i);
    if (!sequence.valid) return std::nullopt;
    i += sequence.length;
    if (is_white_space(sequence.code_point)) continue;
    if (!seen) begin = start, seen = true;
    end = i;
  }
  if (!seen) return std::string_view{};
  return text.substr(begin, end - begin);
}

}  // namespace

bool is_valid_theme(std::string_view name) { return std::ranges::find(THEME_IDS, name) != THEME_IDS.end(); }

std::uint32_t theme_background(std::string_view name) {
  const auto found = std::ranges::find(THEMES, name, &ThemeEntry::id);
  return (found != THEMES.end() ? *found : THEMES[0]).background;
}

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
