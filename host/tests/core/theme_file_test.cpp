/*
 * Checks how the core reads, checks and writes the small text file that holds the chosen theme's
 * name, and that its theme table agrees with the page's style sheet. The file tests each work in a
 * TempDir of their own, so no stored name carries over to another test. Content that can't be used
 * is expected to read as DeepGray, not as an error. The last test reads themes.css from the source
 * tree, so ZEFKO_SOURCE_DIR must point there.
 */
#include "core/theme_file.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/test_support.hpp"

namespace zefko::test {
namespace {

// The name ends up in the test's own name, so it must be unique and hold only letters, digits and
// underscores.
struct ReadCase {
  const char* name;
  // A std::string rather than a char pointer, so that a case can hold a NUL byte.
  std::string content;
  const char* expected;
};

class ThemeFileRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ThemeFileRead, ReadsTheNameOrFallsBackToDeepGray) {
  TempDir dir;
  const auto file = dir / "theme.txt";
  write_bytes(file, GetParam().content);
  EXPECT_EQ(core::read_theme(file), GetParam().expected);
}

// White space, Unicode's included, is dropped at both ends; what is left must be a theme's exact
// name, and one malformed UTF-8 sequence spoils the whole file. C0 A0 is an overlong form of the
// plain space, ED A0 80 encodes the surrogate D800, and E3 80 is an ideographic space without its
// last byte. The length 9 keeps the NUL after the eight letters of WarmSand.
INSTANTIATE_TEST_SUITE_P(
    Contents, ThemeFileRead,
    ::testing::Values(ReadCase{"exact", "FrostWhite", "FrostWhite"},
                      ReadCase{"trailing_line_end", "WarmSand\n", "WarmSand"},
                      ReadCase{"windows_line_end", "DarkGreen\r\n", "DarkGreen"},
                      ReadCase{"tabs_and_spaces", "\t  WarmSand \t", "WarmSand"},
                      ReadCase{"ideographic_spaces", "\u3000FrostWhite\u3000", "FrostWhite"},
                      ReadCase{"other_unicode_spaces", "\u00a0\u2003\u2028DarkGreen\u0085\u202f\u205f",
                               "DarkGreen"},
                      ReadCase{"lower_case", "warmsand", "DeepGray"},
                      ReadCase{"byte_order_mark", "\xef\xbb\xbfWarmSand", "DeepGray"},
                      ReadCase{"zero_width_space_is_not_white_space", "\u200bWarmSand", "DeepGray"},
                      ReadCase{"space_inside", "Warm Sand", "DeepGray"},
                      ReadCase{"two_names", "WarmSand\nFrostWhite", "DeepGray"},
                      ReadCase{"invalid_utf8_after_name", "WarmSand\n\xff", "DeepGray"},
                      ReadCase{"overlong_space", "\xc0\xa0WarmSand", "DeepGray"},
                      ReadCase{"encoded_surrogate", "WarmSand\xed\xa0\x80", "DeepGray"},
                      ReadCase{"truncated_sequence", "WarmSand\xe3\x80", "DeepGray"},
                      ReadCase{"nul_byte", std::string("WarmSand\0", 9), "DeepGray"},
                      ReadCase{"empty", "", "DeepGray"},
                      ReadCase{"only_white_space", " \n\u3000", "DeepGray"},
                      ReadCase{"unknown_name", "Midnight", "DeepGray"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ThemeFile, MissingFileOrFolderReadsAsDeepGray) {
  TempDir dir;
  EXPECT_EQ(core::read_theme(dir / "theme.txt"), "DeepGray");
  EXPECT_EQ(core::read_theme(dir / "no-such-folder" / "theme.txt"), "DeepGray");
  EXPECT_EQ(core::read_theme(dir.path()), "DeepGray");  // a folder in the file's place
}

// Validation doesn't trim as reading does: "DeepGray\n" is refused here, while a file holding
// "WarmSand\n" reads as WarmSand.
TEST(ThemeFile, ValidNamesAreExactlyTheFourThemes) {
  for (const auto name : core::THEME_IDS) EXPECT_TRUE(core::is_valid_theme(name)) << name;
  for (const char* name :
       {"", "deepgray", "DEEPGRAY", " DeepGray", "DeepGray ", "DeepGray\n", "Deep", "DeepGrayX"}) {
    EXPECT_FALSE(core::is_valid_theme(name)) << '"' << name << '"';
  }
}

TEST(ThemeFile, WriteReplacesTheWholeFileWithTheNameAlone) {
  TempDir dir;
  const auto file = dir / "theme.txt";
  // The old content is longer than the new name, so a write that didn't truncate would leave part
  // of the tail behind.
  write_bytes(file, "\xef\xbb\xbf  FrostWhite and a much longer tail\n");
  core::write_theme(file, "DarkGreen");
  EXPECT_EQ(read_bytes(file), "DarkGreen");
  EXPECT_EQ(core::read_theme(file), "DarkGreen");
}

TEST(ThemeFile, WriteIntoAMissingFolderFailsQuietly) {
  TempDir dir;
  const auto file = dir / "missing" / "theme.txt";
  core::write_theme(file, "WarmSand");
  EXPECT_FALSE(std::filesystem::exists(file));
}

// The host paints the page's background before the page shows and around its rounded border:
// each colour must be the page's own --bg of that theme, as its style sheet gives it.
TEST(ThemeFile, EachThemesBackgroundIsThePagesOwn) {
  std::ifstream in(std::filesystem::path(ZEFKO_SOURCE_DIR) / "ui" / "src" / "styles" / "themes.css");
  ASSERT_TRUE(in) << "the page's theme style sheet";
  const std::string css((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const core::ThemeEntry& theme : core::THEMES) {
    const std::string rule = ":root[data-theme=\"" + std::string(theme.id) + "\"] {";
    const auto at = css.find(rule);
    ASSERT_NE(at, std::string::npos) << theme.id;
    const auto bg = css.find("--bg:", at);
    ASSERT_NE(bg, std::string::npos) << theme.id;
    // The search for --bg runs on to the end of the sheet, so without this check a rule lacking
    // one would borrow the next rule's colour.
    ASSERT_LT(bg, css.find('}', at)) << theme.id << ": --bg inside its own rule";
    // Room for '#', six digits and the closing NUL.
    char hex[8];
    std::snprintf(hex, sizeof hex, "#%06x", static_cast<unsigned>(theme.background));
    // Skips the five characters of "--bg:" and any spaces, then compares seven characters, so the
    // sheet must write its colours as six lower-case hex digits.
    EXPECT_EQ(css.substr(css.find_first_not_of(' ', bg + 5), 7), hex) << theme.id;
    EXPECT_EQ(core::theme_background(theme.id), theme.background);
  }
  EXPECT_EQ(core::theme_background("NoSuchTheme"), core::THEMES[0].background) << "the default theme's";
}

}  // namespace
}  // namespace zefko::test
