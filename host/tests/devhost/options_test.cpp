// The devhost's command line.

#include "platform/devhost/options.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace zefko::test {
namespace {

namespace devhost = zefko::platform::devhost;

// `args` holds the options alone, without a program name. A refusal is recorded as a failure and
// default options are returned, so the caller's checks can go on.
devhost::Options parse_ok(std::vector<const char*> args) {
  auto options = devhost::parse_options(args);
  EXPECT_TRUE(options) << (options ? "" : options.error());
  return options.value_or(devhost::Options{});
}

TEST(DevhostOptionsTest, ReadsEveryOptionInBothSpellings) {
  const auto a = parse_ok(
      {"--port", "8123", "--config-dir", "/tmp/zefko cfg", "--assets=/srv/dist/", "--test-controls"});
  EXPECT_EQ(a.port, 8123);
  EXPECT_EQ(a.config_dir, std::filesystem::path("/tmp/zefko cfg"));
  EXPECT_EQ(a.assets, std::filesystem::path("/srv/dist/"));
  EXPECT_TRUE(a.test_controls);

  // Port 0 is a valid value. Options not given stay off or empty.
  const auto b = parse_ok({"--port=0"});
  EXPECT_EQ(b.port, 0);
  EXPECT_FALSE(b.test_controls);
  EXPECT_FALSE(b.assets);
}

// Only the last component is compared, because the front depends on the working directory.
TEST(DevhostOptionsTest, RelativeFoldersBecomeAbsolute) {
  const auto o = parse_ok({"--config-dir", "cfg/../conf"});
  ASSERT_TRUE(o.config_dir);
  EXPECT_TRUE(o.config_dir->is_absolute());
  EXPECT_EQ(o.config_dir->filename(), "conf");
}

// Each error text must contain the given string. 65536 is one above the highest port, "80x" shows
// that the whole text has to be a number, and --test-controls accepts no value, not even "yes".
TEST(DevhostOptionsTest, RefusesBadArgumentsNamingThem) {
  const std::vector<std::pair<std::vector<const char*>, std::string>> cases = {
      {{"--port"}, "--port"},
      {{"--port", "http"}, "http"},
      {{"--port", "65536"}, "65536"},
      {{"--port", "-1"}, "-1"},
      {{"--port", "80x"}, "80x"},
      {{"--config-dir="}, "--config-dir"},
      {{"--assets"}, "--assets"},
      {{"--verbose"}, "--verbose"},
      {{"--test-controls=yes"}, "--test-controls=yes"},
  };
  for (const auto& [args, named] : cases) {
    SCOPED_TRACE(named);
    auto options = devhost::parse_options(args);
    ASSERT_FALSE(options);
    EXPECT_NE(options.error().find(named), std::string::npos) << options.error();
  }
}

}  // namespace
}  // namespace zefko::test
