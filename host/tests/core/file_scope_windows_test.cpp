// The file scope with Windows paths (run under Wine): drive letters, "..", both separators mixed,
// and letter case, which Windows ignores in names. Symbolic links are the other platforms'
// concern (file_scope_test.cpp); making one on Windows needs a privilege.

#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>
#include <string>

#include "core/file_scope.hpp"
#include "core/paths.hpp"
#include "test_support.hpp"

namespace zefko::core {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Works on its own copy and changes one wchar_t at a time, so the length stays the same and
// separators and digits are left as they are.
std::wstring upper(std::wstring text) {
  std::ranges::transform(text, text.begin(), [](wchar_t c) { return static_cast<wchar_t>(std::towupper(c)); });
  return text;
}

// The folder names have mixed case on purpose, so that upper-case and lower-case spellings of them
// both differ from what is on disk.
class WindowsFileScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home / "Notes");
    fs::create_directories(outside);
    // These neighbours share leading letters with Home, so a comparison of raw text would confuse
    // them with it.
    fs::create_directories(tmp / "Home-sibling");
    fs::create_directories(tmp / "Hom");
  }

  TempDir tmp;
  fs::path home = tmp / "Home";
  fs::path outside = tmp / "Outside";
  FileScope scope{home};
};

TEST_F(WindowsFileScopeTest, DriveLettersSeparatorsDotsAndCase) {
  const std::wstring base = tmp.path().wstring();  // C:\users\...\Temp\zefko-test-N
  ASSERT_EQ(base.substr(1, 2), L":\\") << "a drive-letter path";
  std::wstring lower_drive = base;
  lower_drive[0] = static_cast<wchar_t>(std::towlower(lower_drive[0]));
  // The generic form is the same path with forward slashes throughout.
  std::wstring forward = tmp.path().generic_wstring();
  // The paths are kept as text so that each separator and letter reaches the scope as typed;
  // joining with the path operator would insert backslashes. A Windows path is absolute only with
  // both a drive or server name and a root separator, so C:plan.md and \plan.md each lack one half
  // and are refused like plan.md.
  const struct {
    std::wstring path;
    bool allowed;
  } cases[] = {
      {(home / "plan.md").wstring(), true},
      {forward + L"/Home/plan.md", true},
      {base + L"\\Home/Notes\\plan.md", true},
      {upper(base) + L"\\HOME\\NOTES\\PLAN.MD", true},
      {lower_drive + L"\\home\\plan.md", true},
      {base + L"\\Home\\Notes\\..\\plan.md", true},
      {base + L"\\Home\\.\\plan.md", true},
      {base + L"\\Home\\missing\\..\\plan.md", true},
      {base + L"\\Home\\..\\Outside\\plan.md", false},
      {base + L"/Home/Notes/../../Outside/plan.md", false},
      {base + L"\\Home-sibling\\plan.md", false},
      {base + L"\\Hom\\plan.md", false},
      {base, false},
      {L"D:\\plan.md", false},
      {L"Z:\\etc\\passwd", false},
      {L"C:\\", false},
      {L"C:plan.md", false},          // relative to the drive's current folder
      {L"\\plan.md", false},          // relative to the current drive
      {L"\\\\server\\share\\plan.md", false},
      {L"plan.md", false},
  };
  for (const auto& c : cases) {
    // The trace takes narrow text, so the wide path is converted to UTF-8 first.
    SCOPED_TRACE(path_to_utf8(c.path));
    EXPECT_EQ(scope.allows(c.path), c.allowed);
  }
}

TEST_F(WindowsFileScopeTest, APickedFileIsAllowedWhateverItsCaseOrSeparators) {
  const fs::path picked = outside / "Export.md";
  EXPECT_FALSE(scope.allows(picked));
  // The pick is stored under one spelling and must match the others below: all capitals, forward
  // slashes, and a way round through home and ".." with a small first letter. The file itself is
  // never created.
  scope.allow_file(picked);
  EXPECT_TRUE(scope.allows(picked));
  EXPECT_TRUE(scope.allows(upper(picked.wstring())));
  EXPECT_TRUE(scope.allows(picked.generic_wstring()));
  EXPECT_TRUE(scope.allows(home / ".." / "Outside" / "export.md"));
  EXPECT_FALSE(scope.allows(outside / "Other.md"));
  EXPECT_FALSE(scope.allows(outside));
}

TEST_F(WindowsFileScopeTest, WritesUtf8TextUnderANameOutsideTheAnsiCodePage) {
  // The name goes from UTF-8 to a wide path explicitly, so the result does not depend on the code
  // page of the machine.
  const fs::path file = home / path_from_utf8("计划 ✓.md");
  const std::string text = "# 计划\r\n- [ ] 买牛奶 \"quoted\"\n- [x] café ✓\n";
  ASSERT_TRUE(write_text_file(scope, file, text));
  // The lone \n in the text must stay a single byte; a file opened in text mode on Windows would
  // turn it into \r\n.
  EXPECT_EQ(test::read_bytes(file), text);
  ASSERT_TRUE(write_text_file(scope, file, "short"));
  EXPECT_EQ(test::read_bytes(file), "short") << "truncated, not overwritten in place";
}

TEST_F(WindowsFileScopeTest, RefusalsNameThePathInUtf8AndWriteNothing) {
  // The upper-case entry checks that ignoring case does not widen the scope: OUTSIDE is still not
  // Home, and the message must repeat the capitals as given.
  const fs::path escapes[] = {
      outside / path_from_utf8("导出.md"),
      home / ".." / "Outside" / "plan.md",
      fs::path(upper((outside / "plan.md").wstring())),
  };
  for (const auto& path : escapes) {
    SCOPED_TRACE(path_to_utf8(path));
    auto written = write_text_file(scope, path, "text");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().code, code::forbidden);
    EXPECT_EQ(written.error().message, "fs.writeTextFile: path outside the allowed scope: " + path_to_utf8(path));
  }
  // A refused write must not leave even an empty file behind, so the check has to come before the
  // file is opened.
  EXPECT_TRUE(fs::is_empty(outside));
  // A drive-relative path depends on the current folder of that drive, so it is refused as
  // forbidden like other relative paths.
  auto relative = write_text_file(scope, fs::path(L"C:plan.md"), "text");
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error().code, code::forbidden);
}

TEST_F(WindowsFileScopeTest, AMissingFolderIsReportedAndNotCreated) {
  const fs::path path = home / "Missing" / "plan.md";
  auto written = write_text_file(scope, path, "text");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().code, code::failed);
  // Searching backwards from position 0 succeeds only if the message starts with this text. The
  // rest is the system's own wording and is left open.
  EXPECT_EQ(written.error().message.rfind("fs.writeTextFile: cannot write " + path_to_utf8(path) + ": ", 0), 0u)
      << written.error().message;
  EXPECT_FALSE(fs::exists(home / "Missing"));
}

}  // namespace
}  // namespace zefko::core
