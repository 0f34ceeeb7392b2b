#pragma once
// The sync password in the desktop's Secret Service (GNOME Keyring, KWallet's bridge, ...)
// through libsecret: one item per server origin and user name, in the default collection.

#include "core/sync_host.hpp"

namespace zefko::platform::linux_common {

class SecretServiceStore : public core::SecretStore {
 public:
  core::Result<void> store(std::string_view origin, std::string_view user, std::string_view password) override;
  core::Result<std::optional<std::string>> lookup(std::string_view origin, std::string_view user) override;
  core::Result<void> remove(std::string_view origin, std::string_view user) override;
};

}  // namespace zefko::platform::linux_common
