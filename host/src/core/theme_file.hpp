#pragma once
// The theme file theme.txt: the tray's memory of the colour theme. The page keeps its own copy.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace zefko::core {

struct ThemeEntry {
  std::string_view id;     // stored, and sent by the page
  std::string_view label;  // shown in the menus
  // The page's background (its --bg), 0xRRGGBB: what the host paints before and around the page,
  // so that no white shows while it loads or in the slivers of the rounded corners.
  std::uint32_t background;
};
// The four colour themes in menu order. The page's own table lists the same; a test holds the
// two together.
inline constexpr std::array<ThemeEntry, 4> THEMES{{
    {"DeepGray", "晨紫", 0x2E3150},
    {"FrostWhite", "冰蓝", 0xF0F4FA},
    {"DarkGreen", "清绿", 0x253040},
    {"WarmSand", "暖橘", 0x423024},
}};
inline constexpr std::array<std::string_view, THEMES.size()> THEME_IDS = [] {
  std::array<std::string_view, THEMES.size()> ids{};
  for (std::size_t i = 0; i < THEMES.size(); ++i) ids[i] = THEMES[i].id;
  return ids;
}();
inline constexpr std::string_view DEFAULT_THEME = THEMES[0].id;

// The shared state that holds the theme file's full path.
struct ThemeFile {
  std::filesystem::path path;
};

bool is_valid_theme(std::string_view name);
// The theme's background; the default theme's for a name that is not a theme.
std::uint32_t theme_background(std::string_view name);
// Missing, unreadable, not UTF-8, or not a theme name after trimming Unicode white space →
// DEFAULT_THEME.
std::string read_theme(const std::filesystem::path& path);
// Exactly the name's bytes; every failure is ignored.
void write_theme(const std::filesystem::path& path, std::string_view name);

}  // namespace zefko::core
