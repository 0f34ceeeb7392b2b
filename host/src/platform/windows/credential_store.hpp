#pragma once
// Sync's password on Windows: one generic credential a server origin and user name in the
// Windows Credential Manager, kept for this user on this machine (never roaming with a domain
// profile), and read only by the host.

#include <optional>
#include <string>
#include <string_view>

#include "core/sync_host.hpp"

namespace zefko::platform::windows {

// The credential's target name: "com.vornel.desktop sync ORIGIN USER". An origin holds no space,
// so no two accounts share one.
std::wstring credential_target(std::string_view origin, std::string_view user);

class CredentialStore final : public core::SecretStore {
 public:
  core::Result<void> store(std::string_view origin, std::string_view user, std::string_view password) override;
  core::Result<std::optional<std::string>> lookup(std::string_view origin, std::string_view user) override;
  core::Result<void> remove(std::string_view origin, std::string_view user) override;
};

}  // namespace zefko::platform::windows
