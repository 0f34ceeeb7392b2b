#pragma once
// The theme file theme.txt: the tray's memory of the colour theme. The page keeps its own copy.

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

namespace zefko::core {

inline constexpr std::array<std::string_view, 4> THEME_IDS{"DeepGray", "FrostWhite", "DarkGreen",
                                                           "WarmSand"};
inline constexpr std::string_view DEFAULT_THEME = "DeepGray";

// The shared state that holds the theme file's full path.
struct ThemeFile {
  std::filesystem::path path;
};

bool is_valid_theme(std::string_view name);
// Missing, unreadable, not UTF-8, or not a theme name after trimming Unicode white space →
// DEFAULT_THEME.
std::string read_theme(const std::filesystem::path& path);
// Exactly the name's bytes; every failure is ignored.
void write_theme(const std::filesystem::path& path, std::string_view name);

}  // namespace zefko::core
