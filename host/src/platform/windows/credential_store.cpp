/*
 * Keeps, finds and forgets one password for each origin and user through the Windows credential
 * calls. All three operations build the same target name with credential_target(), which is the
 * only link between a stored password and a later lookup or removal. Passwords travel as raw bytes
 * with an explicit length, and the temporary blobs are wiped after use. Failures pass through
 * store_error(), while a missing credential is an ordinary result for lookup and remove.
 */
#include "platform/windows/credential_store.hpp"

#include <windows.h>
#include <wincred.h>

#include <vector>

#include "core/config.hpp"
#include "platform/windows/win_handles.hpp"

namespace zefko::platform::windows {

namespace {

// The size wincred.h allows a blob; larger ones the system refuses.
constexpr std::size_t MAX_PASSWORD_BYTES = CRED_MAX_CREDENTIAL_BLOB_SIZE;

// A logon session without a credential set (a service's, some remote ones) has no store.
core::Error store_error(std::string_view what, DWORD error) {
  // Only the code is replaced; the rest of the error stays as system_error() built it.
  core::Error failure = system_error(what, error);
  if (error == ERROR_NO_SUCH_LOGON_SESSION) failure.code = core::code::no_secret_store;
  return failure;
}

}  // namespace

// Changing this format would leave credentials stored under the old name out of reach of lookup()
// and remove().
std::wstring credential_target(std::string_view origin, std::string_view user) {
  return widen(std::string(core::IDENTIFIER) + " sync " + std::string(origin) + " " + std::string(user));
}

core::Result<void> CredentialStore::store(std::string_view origin, std::string_view user, std::string_view password) {
  // Counts bytes, not characters; a password of exactly the limit is accepted.
  if (password.size() > MAX_PASSWORD_BYTES) {
    return core::fail(core::code::bad_args, "the Windows Credential Manager keeps passwords of at most " +
                                                std::to_string(MAX_PASSWORD_BYTES) + " bytes");
  }
  // CREDENTIALW takes non-const pointers, hence these writable copies. They must stay alive until
  // CredWriteW returns.
  std::wstring target = credential_target(origin, user);
  std::wstring name = widen(user);
  std::wstring comment = L"Zefko sync";
  std::vector<BYTE> blob(password.begin(), password.end());
  CREDENTIALW credential{};
  credential.Type = CRED_TYPE_GENERIC;
  credential.TargetName = target.data();
  credential.Comment = comment.data();
  credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
  credential.CredentialBlob = blob.data();
  credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
  credential.UserName = name.data();
  // A credential already stored under this target and type is replaced, so a changed password
  // needs no remove() first.
  const BOOL written = ::CredWriteW(&credential, 0);
  // Taken at once, before another call can change the thread's last error. It has meaning only
  // when `written` is false.
  const DWORD error = ::GetLastError();
  ::SecureZeroMemory(blob.data(), blob.size());
  if (!written) return std::unexpected(store_error("the Windows Credential Manager did not keep the password", error));
  return {};
}

core::Result<std::optional<std::string>> CredentialStore::lookup(std::string_view origin, std::string_view user) {
  const std::wstring target = credential_target(origin, user);
  PCREDENTIALW found = nullptr;
  if (!::CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &found)) {
    const DWORD error = ::GetLastError();
    // An empty optional is a success, which lets the caller tell "no password stored" from a store
    // that could not be read.
    if (error == ERROR_NOT_FOUND) return std::optional<std::string>();
    return std::unexpected(store_error("the Windows Credential Manager could not be read", error));
  }
  // The blob has no terminating null, so the length must be passed. The copy is made before the
  // system's buffer is wiped and freed.
  std::optional<std::string> password(std::in_place, reinterpret_cast<const char*>(found->CredentialBlob),
                                      found->CredentialBlobSize);
  ::SecureZeroMemory(found->CredentialBlob, found->CredentialBlobSize);
  ::CredFree(found);
  return password;
}

core::Result<void> CredentialStore::remove(std::string_view origin, std::string_view user) {
  const std::wstring target = credential_target(origin, user);
  if (!::CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0)) {
    const DWORD error = ::GetLastError();
    // Forgetting a password that was never stored succeeds, so the caller need not look it up
    // first.
    if (error == ERROR_NOT_FOUND) return {};
    return std::unexpected(store_error("the Windows Credential Manager could not forget the password", error));
  }
  return {};
}

}  // namespace zefko::platform::windows
