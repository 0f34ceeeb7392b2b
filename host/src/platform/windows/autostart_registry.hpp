#pragma once
// Start-with-the-system as the Windows start-up list reads it: a string value in the current
// user's Run key, and the StartupApproved record that the start-up list keeps beside it.

#include <windows.h>

#include <string>

#include "core/shell.hpp"

namespace zefko::platform::windows {

inline constexpr const wchar_t* RUN_KEY = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr const wchar_t* STARTUP_APPROVED_KEY =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

class RegistryAutostart final : public core::Autostart {
 public:
  // `name` names both values; `executable` is the running program's full path.
  RegistryAutostart(std::wstring name, std::wstring executable, HKEY hive = HKEY_CURRENT_USER);

  core::Result<bool> is_enabled() override;
  core::Result<void> enable() override;
  core::Result<void> disable() override;
  // Disables only when the Run value starts `executable` (the path compared as Windows does,
  // ignoring case and quotes); whether it did.
  core::Result<bool> disable_if_this_program();

 private:
  std::wstring name_;
  std::wstring executable_;
  HKEY hive_;
};

// The full path of the running executable.
std::wstring executable_path();

}  // namespace zefko::platform::windows
