// Start-with-the-system against Wine's real registry: the exact values the start-up list reads,
// and the is-on rule over the StartupApproved records that list may have left.

#include "platform/windows/autostart_registry.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/windows/win_handles.hpp"

namespace zefko::platform::windows {
namespace {

// The name serves for the value under both keys, the command in RUN_KEY and the record in
// STARTUP_APPROVED_KEY, so one constant finds both halves of an entry.
constexpr const wchar_t* NAME = L"Zefko";
// The path has a space in its folder name, so the tests also show that it is stored without
// quotes.
constexpr const wchar_t* EXE = L"C:\\Program Files\\Zefko\\zefko.exe";

struct RegValue {
  DWORD type = 0;
  std::vector<std::uint8_t> bytes;
};

// A missing key, a missing value and a failed read all come back as nullopt, so the tests can use
// the result as a plain "is it there" check. Type and bytes are kept raw, which lets them compare
// the terminating null as well.
std::optional<RegValue> read_value(const wchar_t* key_path, const wchar_t* name) {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, key_path, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return std::nullopt;
  const UniqueKey owned(key);
  RegValue value;
  DWORD size = 0;
  // With a null buffer the call reports the type and the size in bytes; the second call then fills
  // a buffer of that size.
  if (::RegQueryValueExW(key, name, nullptr, &value.type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
  value.bytes.resize(size);
  if (::RegQueryValueExW(key, name, nullptr, &value.type, value.bytes.data(), &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  // The second call writes back how many bytes it really delivered, so the vector is cut to that
  // length.
  value.bytes.resize(size);
  return value;
}

// Creates the key when it is absent, which matters because enable() writes a record just where the
// key exists. An empty vector stores a value of zero length, which is not the same as no value. A
// failing ASSERT here leaves this helper, not the test that called it.
void set_approved(const std::vector<std::uint8_t>& bytes) {
  HKEY key = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, STARTUP_APPROVED_KEY, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                              nullptr),
            ERROR_SUCCESS);
  const UniqueKey owned(key);
  ASSERT_EQ(::RegSetValueExW(key, NAME, 0, REG_BINARY, bytes.data(), static_cast<DWORD>(bytes.size())),
            ERROR_SUCCESS);
}

// The result is dropped because the tree is often not there, and that is the state wanted anyway.
void delete_tree(const wchar_t* path) { ::RegDeleteTreeW(HKEY_CURRENT_USER, path); }

class RegistryAutostartTest : public ::testing::Test {
 protected:
  // Removes the whole StartupApproved key, since its mere presence changes what enable() does, but
  // just the one value from the Run key, which other programs' entries may share. The tests with a
  // table of cases call this again before each row.
  void SetUp() override {
    delete_tree(STARTUP_APPROVED_KEY);
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
      ::RegDeleteValueW(key, NAME);
      ::RegCloseKey(key);
    }
  }
  // The same cleaning afterwards keeps a test from leaving a start-up entry behind in the user's
  // registry.
  void TearDown() override { SetUp(); }

  RegistryAutostart autostart{NAME, EXE};
};

TEST_F(RegistryAutostartTest, SwitchingOnWritesThePathAndASpaceAndTheApprovedRecord) {
  HKEY approved = nullptr;
  // SetUp removed this key, and enable() does not create it, so it has to be made here for a
  // record to be written.
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, STARTUP_APPROVED_KEY, 0, nullptr, 0, KEY_READ, nullptr, &approved,
                              nullptr),
            ERROR_SUCCESS);
  ::RegCloseKey(approved);

  ASSERT_TRUE(autostart.enable());

  const auto run = read_value(RUN_KEY, NAME);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->type, static_cast<DWORD>(REG_SZ));
  const std::wstring expected = std::wstring(EXE) + L" ";
  // The range ends one character past size() to take in the terminating null, which belongs to the
  // REG_SZ data. Here that is 32 characters of path, the space and the null: 34 characters, or 68
  // bytes on Windows.
  const std::vector<std::uint8_t> expected_bytes(
      reinterpret_cast<const std::uint8_t*>(expected.c_str()),
      reinterpret_cast<const std::uint8_t*>(expected.c_str() + expected.size() + 1));
  EXPECT_EQ(run->bytes, expected_bytes);

  const auto record = read_value(STARTUP_APPROVED_KEY, NAME);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->type, static_cast<DWORD>(REG_BINARY));
  EXPECT_EQ(record->bytes, (std::vector<std::uint8_t>{0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // is_enabled() returns an optional; the fallback is the opposite of the expected answer, so a
  // failure to ask fails the test too.
  EXPECT_EQ(autostart.is_enabled().value_or(false), true);
}

TEST_F(RegistryAutostartTest, WithoutTheStartupApprovedKeyOnlyTheRunValueIsWritten) {
  ASSERT_TRUE(autostart.enable());
  EXPECT_TRUE(read_value(RUN_KEY, NAME));
  HKEY key = nullptr;
  EXPECT_NE(::RegOpenKeyExW(HKEY_CURRENT_USER, STARTUP_APPROVED_KEY, 0, KEY_READ, &key), ERROR_SUCCESS)
      << "the key must not be created";
  EXPECT_EQ(autostart.is_enabled().value_or(false), true);
}

TEST_F(RegistryAutostartTest, SwitchingOffDeletesTheRunValueAndLeavesTheApprovedRecord) {
  // Puts the key in place as well as the record, so there is something that disable() could
  // wrongly remove.
  set_approved({0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  ASSERT_TRUE(autostart.enable());
  ASSERT_TRUE(autostart.disable());
  EXPECT_FALSE(read_value(RUN_KEY, NAME));
  const auto record = read_value(STARTUP_APPROVED_KEY, NAME);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->bytes.size(), 12u);
  EXPECT_EQ(autostart.is_enabled().value_or(true), false);
  // Switching off what is off is not a failure.
  EXPECT_TRUE(autostart.disable());
}

// Plants a command as another program or an older setting might have left it. The size is in bytes
// and counts the terminating null, as REG_SZ wants.
void set_run_value(const std::wstring& command) {
  HKEY key = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const UniqueKey owned(key);
  ASSERT_EQ(::RegSetValueExW(key, NAME, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                             static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
}

// The rows fix how a command is matched: quotes, letter case and arguments after the path do not
// matter, the folder does. The last row begins with the full text of EXE and still must not match,
// so comparing a prefix is not enough.
TEST_F(RegistryAutostartTest, AnUninstallerTakesAwayOnlyAValueThatStartsThisCopy) {
  const struct {
    const char* name;
    std::optional<std::wstring> command;  // nullopt: no value
    bool taken;
  } cases[] = {
      {"none", std::nullopt, false},
      {"as switched on", std::wstring(EXE) + L" ", true},
      {"quoted, another case", L"\"c:\\program files\\zefko\\ZEFKO.EXE\" --show", true},
      {"another copy", L"D:\\Tools\\Zefko\\zefko.exe ", false},
      {"another program", L"C:\\Program Files\\Zefko\\zefko.exe.bak\\other.exe", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    set_approved({0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    if (c.command) set_run_value(*c.command);
    // Falling back to !c.taken makes an empty result fail in every row, whichever answer the row
    // expects.
    EXPECT_EQ(autostart.disable_if_this_program().value_or(!c.taken), c.taken);
    EXPECT_EQ(read_value(RUN_KEY, NAME).has_value(), c.command && !c.taken);
    // The start-up list's record goes with the value it belongs to, and only then.
    EXPECT_EQ(read_value(STARTUP_APPROVED_KEY, NAME).has_value(), !c.taken);
  }
}

// The rows add up to one rule: an entry is off when its record has at least eight bytes and one of
// the last eight is not zero. The first byte does not decide, as 3,3,3,3 followed by eight zeros
// is still on, and seven non-zero bytes are too short to count.
TEST_F(RegistryAutostartTest, IsOnFollowsTheStartupApprovedRecord) {
  const struct {
    const char* name;
    std::optional<std::vector<std::uint8_t>> approved;  // nullopt: no record
    bool on;
  } cases[] = {
      {"missing", std::nullopt, true},
      {"empty", std::vector<std::uint8_t>{}, true},
      {"short, non-zero", std::vector<std::uint8_t>{3, 1, 2, 3, 4, 5, 6}, true},
      {"twelve zero bytes after 0x02", std::vector<std::uint8_t>{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
      {"eight zero bytes", std::vector<std::uint8_t>(8, 0), true},
      {"switched off with a time stamp",
       std::vector<std::uint8_t>{3, 0, 0, 0, 0x10, 0x2a, 0x7b, 0x1f, 0x36, 0xdb, 0xd9, 0x01}, false},
      {"eight bytes, last non-zero", std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, 1}, false},
      {"non-zero before the last eight only", std::vector<std::uint8_t>{3, 3, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    ASSERT_TRUE(autostart.enable());
    // Drops the key after enable(), so each row's record is the one from the table and "missing"
    // really has none.
    delete_tree(STARTUP_APPROVED_KEY);
    if (c.approved) set_approved(*c.approved);
    const auto on = autostart.is_enabled();
    ASSERT_TRUE(on);
    EXPECT_EQ(*on, c.on);
  }
}

TEST_F(RegistryAutostartTest, WithoutARunValueItIsOffWhateverTheRecordSays) {
  set_approved({0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  const auto on = autostart.is_enabled();
  // The optional must hold a value: a missing Run value is a definite "off", unlike the failure to
  // ask in the next test.
  ASSERT_TRUE(on);
  EXPECT_FALSE(*on);
}

TEST(RegistryAutostartHive, AHiveWithoutARunKeyIsAFailureToAsk) {
  // A hive opened read-only below an empty key: the Run key cannot be opened there.
  HKEY empty = nullptr;
  // This key takes the place of the hive's root, and RUN_KEY is looked up below it, where nothing
  // exists.
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\ZefkoTestEmptyHive", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &empty, nullptr),
            ERROR_SUCCESS);
  const UniqueKey owned(empty);
  RegistryAutostart autostart(NAME, EXE, empty);
  // An empty optional, not false: the caller can tell "off" from "could not find out". disable()
  // fails here too, although it succeeds when the Run key is there and just the value is missing.
  EXPECT_FALSE(autostart.is_enabled());
  EXPECT_FALSE(autostart.disable());
  ::RegDeleteTreeW(HKEY_CURRENT_USER, L"SOFTWARE\\ZefkoTestEmptyHive");
}

}  // namespace
}  // namespace zefko::platform::windows
