#pragma once
// The host's part of sync: one narrow HTTP transport to the account's own server and the
// password kept in the platform's secret store. The engine itself runs in the page; the page
// reaches these through the bridge ops http.request, sync.account and sync.forget, asks for a
// copy of the plan before the first sync with sync.snapshot, and learns of the syncs later
// launches asked for with sync.requests and reports how each ended with sync.outcome
// (core/sync_request.hpp).
//   HttpTransport · SecretStore · SyncAccount · the ops

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "error.hpp"
#include "remote.hpp"

namespace zefko::core {

struct Application;

// The codes a sync call can fail with beyond the bridge's own; the page words its messages
// from them.
namespace code {
inline constexpr const char* network = "network";          // unreachable, refused, reset
inline constexpr const char* certificate = "certificate";  // the server's certificate is not trusted
inline constexpr const char* timeout = "timeout";
inline constexpr const char* too_large = "too-large";
inline constexpr const char* no_secret_store = "no-secret-store";
inline constexpr const char* no_account = "no-account";
}  // namespace code

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;
  RemoteAddress address;
  HttpHeaders headers;  // already checked, Authorization included when there is a password
  std::string body;
  int timeout_seconds = 0;
  std::size_t max_response_bytes = 0;
};

struct HttpResponse {
  int status = 0;
  HttpHeaders headers;  // names in lower case
  std::string body;
};

using HttpDone = std::function<void(Result<HttpResponse>)>;

// One request as it is, never following a redirect, verifying certificates against the
// platform's own store. `done` runs exactly once, on the thread the core runs on.
class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  virtual void send(HttpRequest request, HttpDone done) = 0;
};

// A password per server origin and user name, in the platform's secret store. Every call fails
// with no-secret-store when the platform has none to offer (a desktop without a keyring).
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  virtual Result<void> store(std::string_view origin, std::string_view user, std::string_view password) = 0;
  virtual Result<std::optional<std::string>> lookup(std::string_view origin, std::string_view user) = 0;
  virtual Result<void> remove(std::string_view origin, std::string_view user) = 0;
};

// The account the page syncs with, as the host holds it for this run. The password is read from
// the secret store once and kept only here, in memory.
struct SyncAccount {
  std::optional<RemoteAddress> server;
  std::string user;
  std::optional<std::string> password;
};

// The limits of one http.request.
inline constexpr int HTTP_TIMEOUT_SECONDS = 20;
inline constexpr std::size_t HTTP_MAX_REQUEST_BYTES = 4 * 1024 * 1024;
inline constexpr std::size_t HTTP_MAX_RESPONSE_BYTES = 16 * 1024 * 1024;
inline constexpr int HTTP_MAX_REDIRECTS = 5;

// Whether the op is one of sync's; dispatch_sync_op runs it and answers exactly once.
bool is_sync_op(std::string_view op);
void dispatch_sync_op(Application& app, std::string_view op, const nlohmann::json& args,
                      std::function<void(std::string)> reply);

// In a database about to be restored: the server's state it remembers is older than the server,
// so its ETags and the collection's sync token are dropped, and the next sync compares every
// task with the server's copy by the usual merge. A file without sync's tables is left alone.
Result<void> forget_server_state(const std::filesystem::path& database);

// "Basic " and the base64 of user:password.
std::string basic_authorization(std::string_view user, std::string_view password);

}  // namespace zefko::core
