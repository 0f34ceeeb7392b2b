/*
 * Turns start-with-the-system on and off through registry values under one hive, all named
 * `name_`. The Run value holds the command, and the StartupApproved value beside it can overrule
 * it, so is_enabled() reads both and enable() writes both. StartupApproved is optional throughout:
 * if its key cannot be opened, that step is skipped. disable_if_this_program() first checks that
 * the Run value points at `executable_`, then goes through disable(). No state is cached, so each
 * call sees the registry as it is.
 */
#include "platform/windows/autostart_registry.hpp"

#include <cstdint>
#include <utility>
#include <vector>

#include "core/autostart_rules.hpp"
#include "platform/windows/win_handles.hpp"

namespace zefko::platform::windows {

namespace {

// Opens an existing key and never creates one, so a missing key comes back as an error. Callers
// decide what that means: fatal for the Run key, nothing to do for StartupApproved.
core::Result<UniqueKey> open_key(HKEY hive, const wchar_t* path, REGSAM access) {
  HKEY key = nullptr;
  const LSTATUS status = ::RegOpenKeyExW(hive, path, 0, access, &key);
  if (status != ERROR_SUCCESS) return fail_system("open registry key", static_cast<DWORD>(status));
  return UniqueKey(key);
}

}  // namespace

RegistryAutostart::RegistryAutostart(std::wstring name, std::wstring executable, HKEY hive)
    : name_(std::move(name)), executable_(std::move(executable)), hive_(hive) {}

core::Result<bool> RegistryAutostart::is_enabled() {
  auto run = open_key(hive_, RUN_KEY, KEY_QUERY_VALUE);
  if (!run) return std::unexpected(run.error());
  // With no buffers passed, this asks only whether the value exists. Its command is not compared
  // with `executable_`, so an entry that starts another program under this name counts too.
  const LSTATUS present = ::RegQueryValueExW(run->get(), name_.c_str(), nullptr, nullptr, nullptr, nullptr);
  if (present == ERROR_FILE_NOT_FOUND) return false;
  if (present != ERROR_SUCCESS) return fail_system("read the Run value", static_cast<DWORD>(present));

  // The start-up list's own switch-off, when it has recorded one.
  std::vector<std::uint8_t> approved;
  // If the key or the value is missing, `approved` stays empty and the core's rule decides on no
  // bytes at all.
  if (auto key = open_key(hive_, STARTUP_APPROVED_KEY, KEY_QUERY_VALUE)) {
    DWORD type = 0;
    DWORD size = 0;
    if (::RegQueryValueExW(key->get(), name_.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
      approved.resize(size);
      if (size == 0 || ::RegQueryValueExW(key->get(), name_.c_str(), nullptr, &type, approved.data(), &size) !=
                           ERROR_SUCCESS) {
        approved.clear();
      }
      approved.resize(size);
    }
  }
  return core::startup_approved_allows(approved);
}

core::Result<void> RegistryAutostart::enable() {
  // The executable's path followed by one space, then the launch arguments (there are none).
  const std::wstring command = executable_ + L" ";
  HKEY raw = nullptr;
  // Every Windows has the Run key; a profile that lost it gets it back.
  const LSTATUS created =
      ::RegCreateKeyExW(hive_, RUN_KEY, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &raw, nullptr);
  if (created != ERROR_SUCCESS) return fail_system("open the Run key", static_cast<DWORD>(created));
  const UniqueKey run(raw);
  // The size is in bytes and includes the terminating null: a command of 10 characters is written
  // as (10 + 1) * 2 = 22 bytes.
  const LSTATUS set = ::RegSetValueExW(run.get(), name_.c_str(), 0, REG_SZ,
                                       reinterpret_cast<const BYTE*>(command.c_str()),
                                       static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
  if (set != ERROR_SUCCESS) return fail_system("set the Run value", static_cast<DWORD>(set));

  // Marks the entry as switched on in the start-up list, where that list keeps its records.
  if (auto approved = open_key(hive_, STARTUP_APPROVED_KEY, KEY_SET_VALUE)) {
    // Only the first byte is given; the other eleven are zero-initialised.
    const BYTE on[12] = {0x02};
    const LSTATUS marked = ::RegSetValueExW(approved->get(), name_.c_str(), 0, REG_BINARY, on, sizeof on);
    if (marked != ERROR_SUCCESS) return fail_system("set the StartupApproved value", static_cast<DWORD>(marked));
  }
  return {};
}

// A value that is already gone counts as success, so calling this twice is harmless. A Run key
// that cannot be opened is still an error.
core::Result<void> RegistryAutostart::disable() {
  auto run = open_key(hive_, RUN_KEY, KEY_SET_VALUE);
  if (!run) return std::unexpected(run.error());
  const LSTATUS deleted = ::RegDeleteValueW(run->get(), name_.c_str());
  if (deleted != ERROR_SUCCESS && deleted != ERROR_FILE_NOT_FOUND) {
    return fail_system("delete the Run value", static_cast<DWORD>(deleted));
  }
  return {};
}

// False means nothing was deleted: there is no value, it is not a string, or it starts another
// program. True is returned only after disable() has succeeded.
core::Result<bool> RegistryAutostart::disable_if_this_program() {
  auto run = open_key(hive_, RUN_KEY, KEY_QUERY_VALUE);
  if (!run) return std::unexpected(run.error());
  DWORD type = 0;
  DWORD size = 0;
  const LSTATUS present = ::RegQueryValueExW(run->get(), name_.c_str(), nullptr, &type, nullptr, &size);
  if (present == ERROR_FILE_NOT_FOUND) return false;
  if (present != ERROR_SUCCESS) return fail_system("read the Run value", static_cast<DWORD>(present));
  if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
  // The registry does not guarantee a terminating null in stored strings, so there is room for one
  // more character, already zero. A size of 22 bytes gives 22 / 2 + 1 = 12 characters, and `read`
  // offers 24 bytes.
  std::wstring command(size / sizeof(wchar_t) + 1, L'\0');
  DWORD read = static_cast<DWORD>(command.size() * sizeof(wchar_t));
  const LSTATUS got = ::RegQueryValueExW(run->get(), name_.c_str(), nullptr, nullptr,
                                         reinterpret_cast<BYTE*>(command.data()), &read);
  if (got != ERROR_SUCCESS) return fail_system("read the Run value", static_cast<DWORD>(got));
  // Cuts at the first null, so that the terminator and the spare character do not take part in the
  // comparison below.
  command.resize(::wcsnlen(command.c_str(), command.size()));

  // The program is the quoted first word, or else all of the value up to the last ".exe".
  std::wstring program;
  if (!command.empty() && command.front() == L'"') {
    // For "C:\a.exe" in quotes, the closing quote is at index 9, so 9 - 1 = 8 characters are taken
    // from index 1. Without a closing quote the count is huge and substr takes the rest.
    program = command.substr(1, command.find(L'"', 1) - 1);
  } else {
    const auto end = command.rfind(L".exe");
    // The 4 keeps the extension itself. This also drops the trailing space that enable() writes:
    // in `C:\a.exe ` the match is at 4, and the first 8 characters remain.
    program = end == std::wstring::npos ? command : command.substr(0, end + 4);
  }
  // The result is CSTR_EQUAL on a match, not zero as with strcmp. Zero means the call failed,
  // which here counts as no match.
  if (::CompareStringOrdinal(program.c_str(), static_cast<int>(program.size()), executable_.c_str(),
                             static_cast<int>(executable_.size()), TRUE) != CSTR_EQUAL) {
    return false;
  }
  if (auto disabled = disable(); !disabled) return std::unexpected(disabled.error());
  // The start-up list's record of the value would otherwise outlive it.
  if (auto approved = open_key(hive_, STARTUP_APPROVED_KEY, KEY_SET_VALUE)) {
    ::RegDeleteValueW(approved->get(), name_.c_str());
  }
  return true;
}

// A path that does not fit is cut and the returned length equals the buffer's size, so only a
// smaller length proves it complete. Otherwise the buffer doubles, from 260 to 520 and on. An
// empty string means the system call failed.
std::wstring executable_path() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace zefko::platform::windows
