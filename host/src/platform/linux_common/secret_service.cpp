#include "platform/linux_common/secret_service.hpp"

#include <libsecret/secret.h>

#include <string>

namespace zefko::platform::linux_common {

namespace {

const SecretSchema* schema() {
  static const SecretSchema sync_schema = {
      "com.vornel.desktop.Sync",
      SECRET_SCHEMA_NONE,
      {{"origin", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"user", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &sync_schema;
}

// A refusal by the store itself (a locked keyring, a dismissed prompt) is a failure; anything
// else means there is no store to talk to: no session bus, or no service on it.
core::Error store_error(GError* error) {
  std::string message = error->message;
  const bool from_store = error->domain == SECRET_ERROR;
  g_error_free(error);
  if (from_store) return {core::code::failed, "the secret store refused: " + message};
  return {core::code::no_secret_store, "no secret store is available: " + message};
}

}  // namespace

core::Result<void> SecretServiceStore::store(std::string_view origin, std::string_view user, std::string_view password) {
  const std::string o(origin);
  const std::string u(user);
  const std::string p(password);
  const std::string label = "Zefko sync: " + (u.empty() ? o : u + " @ " + o);
  GError* error = nullptr;
  const gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), p.c_str(), nullptr,
                                                 &error, "origin", o.c_str(), "user", u.c_str(), nullptr);
  if (!ok) {
    if (error == nullptr) return core::fail("the secret store did not keep the password");
    return std::unexpected(store_error(error));
  }
  return {};
}

core::Result<std::optional<std::string>> SecretServiceStore::lookup(std::string_view origin, std::string_view user) {
  const std::string o(origin);
  const std::string u(user);
  GError* error = nullptr;
  gchar* found =
      secret_password_lookup_sync(schema(), nullptr, &error, "origin", o.c_str(), "user", u.c_str(), nullptr);
  if (error != nullptr) return std::unexpected(store_error(error));
  if (found == nullptr) return std::optional<std::string>();
  std::optional<std::string> password(found);
  secret_password_free(found);  // wipes the copy libsecret made
  return password;
}

core::Result<void> SecretServiceStore::remove(std::string_view origin, std::string_view user) {
  const std::string o(origin);
  const std::string u(user);
  GError* error = nullptr;
  secret_password_clear_sync(schema(), nullptr, &error, "origin", o.c_str(), "user", u.c_str(), nullptr);
  if (error != nullptr) return std::unexpected(store_error(error));
  return {};
}

}  // namespace zefko::platform::linux_common
