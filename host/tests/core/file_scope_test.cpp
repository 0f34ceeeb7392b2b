// The page's file-access scope and text-file writer, on a temporary "home" folder.

#include "core/file_scope.hpp"

#include <gtest/gtest.h>

#include <string>

#include "test_support.hpp"

namespace zefko::core {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Each test gets its own temporary folder with a home, an outside folder and links between them.
// The scope is built with the members, before SetUp creates anything, so it is given a home that
// does not exist yet.
class FileScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home / "notes");
    fs::create_directories(outside);
    // One neighbour's name begins with "home" and the other's is the beginning of "home".
    // Comparing paths as plain text instead of name by name would let the first one in.
    fs::create_directories(tmp / "home-sibling");
    fs::create_directories(tmp / "hom");
    // One link inside home leads out of it and one stays within, so a link by itself decides
    // nothing; only its target does.
    fs::create_directory_symlink(outside, home / "link-out");
    fs::create_directory_symlink(home / "notes", home / "link-in");
    // The target is never created. Checking only whether the target exists would miss this link,
    // yet opening it for writing would create the file outside.
    fs::create_symlink(outside / "planted.txt", home / "dangling");
    fs::create_directory_symlink(home, tmp / "home-alias");
  }

  TempDir tmp;
  // The order of these members matters: both folders are derived from tmp and the scope from home,
  // and C++ initialises members in the order they are declared.
  fs::path home = tmp / "home";
  fs::path outside = tmp / "outside";
  FileScope scope{home};
};

// The answer depends on where a path leads once links and ".." are resolved, and names that do not
// exist yet are accepted. For example, home/missing/../link-out/plan.md goes back to home and then
// through the link to outside, so it is refused; resolving only up to the first missing name would
// overlook that link.
TEST_F(FileScopeTest, OnlyPathsThatReallyLieBelowHomeAreAllowed) {
  const struct {
    fs::path path;
    bool allowed;
  } cases[] = {
      {home, true},
      {home / "plan.md", true},
      {home / "deep" / "er" / "not-yet.md", true},
      {home / "notes" / ".." / "plan.md", true},
      {home / "." / "plan.md", true},
      {home / "link-in" / "plan.md", true},
      {tmp / "home-alias" / "plan.md", true},
      {home / "missing" / ".." / "plan.md", true},
      {home / ".." / "outside" / "plan.md", false},
      {home / "notes" / ".." / ".." / "plan.md", false},
      {home / "missing" / ".." / ".." / "outside" / "plan.md", false},
      {home / "link-out" / "plan.md", false},
      {home / "link-out", false},
      {home / "link-in" / ".." / ".." / "outside" / "x", false},
      {home / "link-out" / ".." / "home" / "plan.md", true},  // ".." of the link's target
      {home / "missing" / ".." / "link-out" / "plan.md", false},
      {home / "dangling", false},
      {tmp / "home-sibling" / "plan.md", false},
      {tmp / "hom" / "plan.md", false},
      {tmp.path(), false},
      {"/etc/passwd", false},
      {"/", false},
      {"plan.md", false},
      {"home/plan.md", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    EXPECT_EQ(scope.allows(c.path), c.allowed);
  }
}

TEST_F(FileScopeTest, FilePickedInASaveDialogIsAllowedWhereverItLies) {
  const fs::path picked = outside / "plan.md";
  EXPECT_FALSE(scope.allows(picked));
  // The picked file does not exist yet, as is usual for a save dialog, so permission cannot depend
  // on finding it on disk.
  scope.allow_file(picked);
  EXPECT_TRUE(scope.allows(picked));
  EXPECT_TRUE(scope.allows(home / "link-out" / "plan.md")) << "the same file by another way";
  EXPECT_FALSE(scope.allows(outside / "other.md"));
  EXPECT_FALSE(scope.allows(outside)) << "the single file, not its folder";
  EXPECT_FALSE(scope.allows(outside / "plan.md" / "x"));
  // A relative pick grants nothing, because its meaning would change with the working folder.
  scope.allow_file("relative.md");
  EXPECT_FALSE(scope.allows("relative.md"));
}

TEST_F(FileScopeTest, EmptyOrRelativeHomeAllowsNothingBelowIt) {
  // An empty home is a prefix of every path, so a plain prefix test would open the whole disk
  // here.
  for (const fs::path& bad_home : {fs::path(), fs::path("relative/home")}) {
    SCOPED_TRACE(bad_home.string());
    FileScope narrow(bad_home);
    EXPECT_FALSE(narrow.allows(home / "plan.md"));
    EXPECT_FALSE(narrow.allows("/etc/passwd"));
    // Picked files are kept apart from home, so they still work when there is no usable home.
    narrow.allow_file(outside / "picked.md");
    EXPECT_TRUE(narrow.allows(outside / "picked.md"));
  }
}

TEST_F(FileScopeTest, WriteTextFileWritesExactBytesWithoutBom) {
  // The text mixes \r\n with \n and holds multi-byte characters, so any newline translation or
  // re-encoding would show up in the byte comparison.
  const std::string text = "# 计划\r\n- [ ] 买牛奶 \"quoted\"\n- [x] café ✓\n";
  ASSERT_TRUE(write_text_file(scope, home / "plan.md", text));
  EXPECT_EQ(test::read_bytes(home / "plan.md"), text);

  // Empty text is a valid write that leaves a file of zero bytes, not an error or a no-op.
  ASSERT_TRUE(write_text_file(scope, home / "empty.md", ""));
  EXPECT_TRUE(fs::is_regular_file(home / "empty.md"));
  EXPECT_EQ(fs::file_size(home / "empty.md"), 0u);
}

TEST_F(FileScopeTest, WriteTextFileTruncatesALongerFile) {
  // Without truncation the file would keep 4091 of the old bytes after "short".
  test::write_bytes(home / "plan.md", std::string(4096, 'x'));
  ASSERT_TRUE(write_text_file(scope, home / "plan.md", "short"));
  EXPECT_EQ(test::read_bytes(home / "plan.md"), "short");
}

TEST_F(FileScopeTest, WriteTextFileRefusesPathsOutsideTheScope) {
  const fs::path escapes[] = {
      outside / "plan.md",
      home / ".." / "outside" / "plan.md",
      home / "link-out" / "plan.md",
      home / "dangling",
  };
  for (const auto& path : escapes) {
    SCOPED_TRACE(path.string());
    auto written = write_text_file(scope, path, "text");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().code, code::forbidden);
    // The message repeats the path as the caller gave it, not the place it resolves to.
    EXPECT_EQ(written.error().message, "fs.writeTextFile: path outside the allowed scope: " + path.string());
  }
  EXPECT_TRUE(fs::is_empty(outside)) << "nothing was created outside, not even through a link";
}

TEST_F(FileScopeTest, OverlongOrOverdeepPathsAreRefusedBeforeResolving) {
  std::string deep = home.string();
  for (int i = 0; i < 30000; ++i) deep += "/a";
  deep += "/plan.md";
  // The dots add no depth once resolved, but each counts as a part. MAX_PATH_PARTS of them on top
  // of home's own parts exceed the bound.
  std::string dotted = home.string();
  for (std::size_t i = 0; i < MAX_PATH_PARTS; ++i) dotted += "/.";
  const fs::path cases[] = {deep, home / std::string(MAX_PATH_BYTES, 'n'), dotted};
  for (const fs::path& path : cases) {
    // The path is cut for the trace, since the deep one is over 60,000 characters long.
    SCOPED_TRACE(path.string().substr(0, 80));
    EXPECT_FALSE(scope.allows(path));
    auto written = write_text_file(scope, path, "x");
    ASSERT_FALSE(written);
    // A path beyond the bounds is bad_args, not forbidden, which tells the caller that its place
    // was never judged.
    EXPECT_EQ(written.error().code, code::bad_args);
    EXPECT_NE(written.error().message.find("fs.writeTextFile: the path"), std::string::npos)
        << written.error().message;
  }
  // Just within the bounds still resolves.
  std::string within = home.string();
  // This leaves 20 parts for home's own names and plan.md. The 20 is added to i instead of
  // subtracted from the bound, because an unsigned subtraction would wrap if the bound were
  // smaller.
  for (std::size_t i = 0; i + 20 < MAX_PATH_PARTS; ++i) within += "/.";
  EXPECT_TRUE(write_text_file(scope, fs::path(within) / "plan.md", "x"));
  EXPECT_EQ(test::read_bytes(home / "plan.md"), "x");
}

TEST_F(FileScopeTest, WriteTextFileRefusesRelativePaths) {
  auto written = write_text_file(scope, "plan.md", "text");
  ASSERT_FALSE(written);
  // A relative path gets the same code as one outside the scope but its own message, which says
  // that the path has to be absolute.
  EXPECT_EQ(written.error().code, code::forbidden);
  EXPECT_NE(written.error().message.find("absolute"), std::string::npos) << written.error().message;
}

TEST_F(FileScopeTest, WriteTextFileAcceptsTheFilePickedInASaveDialog) {
  scope.allow_file(outside / "export.md");
  ASSERT_TRUE(write_text_file(scope, outside / "export.md", "plan"));
  EXPECT_EQ(test::read_bytes(outside / "export.md"), "plan");
}

TEST_F(FileScopeTest, WriteTextFileDoesNotCreateFoldersAndReportsTheOsError) {
  const fs::path path = home / "missing" / "plan.md";
  // The scope accepts names that are missing below home, so this refusal comes from opening the
  // file. That is why the code is failed and not forbidden.
  auto written = write_text_file(scope, path, "text");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().code, code::failed);
  EXPECT_EQ(written.error().message,
            "fs.writeTextFile: cannot write " + path.string() + ": No such file or directory");
  EXPECT_FALSE(fs::exists(home / "missing"));

  // A folder inside home also passes the scope check and fails only when it is opened for writing.
  auto folder = write_text_file(scope, home / "notes", "text");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().code, code::failed);
  EXPECT_NE(folder.error().message.find("Is a directory"), std::string::npos);
}

}  // namespace
}  // namespace zefko::core
