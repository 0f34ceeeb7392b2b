/*
 * Runs the page's sync ops: HTTP requests to the account's server, setting and forgetting the
 * account, a database snapshot, and the reporting of sync requests. dispatch_sync_op turns each op
 * into a JSON answer passed to its reply callback. An http.request is first checked by
 * read_request, then carried by an Exchange that follows redirects until a final response or an
 * error. The account lives in app.sync, which has to hold a server before any request can go out;
 * the password is added here and is not part of what the page gets back. forget_server_state
 * stands apart and works directly on a database file.
 */
#include "sync_host.hpp"

// Sections: base64 · checking the page's request · following redirects · the ops.

#include <algorithm>
#include <cctype>
#include <memory>

#include <chrono>

#include "app.hpp"
#include "bridge.hpp"
#include "paths.hpp"
#include "snapshots.hpp"
#include "sqlite_handles.hpp"

namespace zefko::core {

using json = nlohmann::json;

// Base64 turns each three bytes into four characters of six bits, and a rest of one or two bytes
// is padded with "=". User "ab" and password "c" give the four bytes "ab:c": "ab:" becomes "YWI6",
// the lone "c" becomes "Yw==", so the result is "Basic YWI6Yw==".
std::string basic_authorization(std::string_view user, std::string_view password) {
  static constexpr char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string plain = std::string(user) + ":" + std::string(password);
  std::string out = "Basic ";
  std::size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for a text of one byte.
  for (; i + 2 < plain.size(); i += 3) {
    // The casts matter: a plain char may be signed, and a byte above 127 would then spread its
    // sign bit over the higher bits.
    const unsigned n = (static_cast<unsigned char>(plain[i]) << 16) | (static_cast<unsigned char>(plain[i + 1]) << 8) |
                       static_cast<unsigned char>(plain[i + 2]);
    out += table[(n >> 18) & 63];
    out += table[(n >> 12) & 63];
    out += table[(n >> 6) & 63];
    out += table[n & 63];
  }
  // At most two bytes are left here. One byte fills two characters and two bytes fill three; the
  // missing low bits count as zero. With nothing left, neither branch runs.
  if (i + 1 == plain.size()) {
    const unsigned n = static_cast<unsigned char>(plain[i]) << 16;
    out += table[(n >> 18) & 63];
    out += table[(n >> 12) & 63];
    out += "==";
  } else if (i + 2 == plain.size()) {
    const unsigned n = (static_cast<unsigned char>(plain[i]) << 16) | (static_cast<unsigned char>(plain[i + 1]) << 8);
    out += table[(n >> 18) & 63];
    out += table[(n >> 12) & 63];
    out += table[(n >> 6) & 63];
    out += '=';
  }
  std::fill(plain.begin(), plain.end(), '\0');
  return out;
}

namespace {

// ---- checking the page's request ------------------------------------------------------------

// The same failure, its message prefixed with the op that met it.
std::unexpected<Error> again(const Error& error, std::string_view prefix) {
  return std::unexpected(Error{error.code, std::string(prefix) + error.message});
}

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// char of a UTF-8 text can have.
std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Tells whether the text can be a header name: at least one character, each a letter, digit or one
// of the listed signs. Spaces, colons and line breaks are refused, so a name cannot run on into
// its value or another line.
bool is_token(std::string_view text) {
  static constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
  return !text.empty() && std::ranges::all_of(text, [](unsigned char c) {
    return std::isalnum(c) || extra.find(static_cast<char>(c)) != std::string_view::npos;
  });
}

// A line break would end the header early and start another one, and a zero byte could cut it
// short. An empty value passes.
bool clean_value(std::string_view text) {
  return std::ranges::none_of(text, [](unsigned char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

// The match is exact and case-sensitive, so "get" is refused while "GET" passes.
constexpr std::string_view METHODS[] = {"GET", "HEAD", "PUT", "DELETE", "OPTIONS", "PROPFIND",
                                        "PROPPATCH", "REPORT", "MKCALENDAR", "MKCOL", "POST"};

// The account's origin, or why there is none to reach.
Result<const RemoteAddress*> account_server(Application& app) {
  // The pointer leads into app.sync, so it must not be kept across set_account or forget_account,
  // which replace that object.
  if (!app.sync.server) return fail(code::no_account, "no sync account is set up");
  return &*app.sync.server;
}

// Passes only when an account is set, the address has the account's origin and its transport is
// accepted. It guards the page's address, every send and every redirect target, because the
// password goes wherever a request goes. `what` only names the address in the message.
Result<void> same_origin(Application& app, const RemoteAddress& address, std::string_view what) {
  auto server = account_server(app);
  if (!server) return std::unexpected(server.error());
  if (address.origin() != (*server)->origin()) {
    return fail(code::forbidden, std::string(what) + " is not on the sync account's server");
  }
  return check_transport_security(address);
}

// Builds the request from the page's arguments and stops at the first one that does not fit.
// Absent or null headers and body count as not given; the method and the address are required. No
// credentials are put in here: Exchange::send adds them.
Result<HttpRequest> read_request(Application& app, const json& args) {
  const auto method = args.find("method");
  const auto url = args.find("url");
  if (method == args.end() || !method->is_string()) return fail(code::bad_args, "http.request: 'method' must be a string");
  if (url == args.end() || !url->is_string()) return fail(code::bad_args, "http.request: 'url' must be a string");
  HttpRequest request;
  request.method = method->get<std::string>();
  if (std::ranges::find(METHODS, request.method) == std::end(METHODS)) {
    return fail(code::bad_args, "http.request: method not used by sync: " + request.method);
  }
  auto address = parse_remote_address(url->get_ref<const std::string&>());
  if (!address) return again(address.error(), "http.request: ");
  if (auto ok = same_origin(app, *address, "the address"); !ok) {
    return again(ok.error(), "http.request: ");
  }
  request.address = std::move(*address);

  const auto headers = args.find("headers");
  if (headers != args.end() && !headers->is_null()) {
    if (!headers->is_object()) return fail(code::bad_args, "http.request: 'headers' must be an object");
    for (const auto& [name, value] : headers->items()) {
      if (!value.is_string()) return fail(code::bad_args, "http.request: header values must be strings");
      // Only the comparison uses the lowered name, so "Cookie" and "COOKIE" are both caught; a
      // header that passes is sent with the page's own spelling.
      const std::string key = lower(name);
      // The host alone decides what credentials go out, so that the page can never send the
      // password anywhere, nor anyone else's.
      if (key == "authorization" || key == "proxy-authorization" || key == "cookie") {
        return fail(code::forbidden, "http.request: the " + name + " header is added by the host, never by the page");
      }
      // The transport writes these itself from the request.
      if (key == "host" || key == "content-length" || key == "transfer-encoding" || key == "connection") {
        return fail(code::bad_args, "http.request: the " + name + " header is set by the transport");
      }
      if (!is_token(name) || !clean_value(value.get_ref<const std::string&>())) {
        return fail(code::bad_args, "http.request: a header name or value holds characters a header cannot hold");
      }
      request.headers.emplace_back(name, value.get<std::string>());
    }
  }
  const auto body = args.find("body");
  if (body != args.end() && !body->is_null()) {
    if (!body->is_string()) return fail(code::bad_args, "http.request: 'body' must be a string");
    request.body = body->get<std::string>();
    // The size is counted in bytes, not characters, and a body of exactly the limit still passes.
    if (request.body.size() > HTTP_MAX_REQUEST_BYTES) {
      return fail(code::too_large, "http.request: the body is larger than " +
                                       std::to_string(HTTP_MAX_REQUEST_BYTES / (1024 * 1024)) + " MiB");
    }
  }
  request.timeout_seconds = HTTP_TIMEOUT_SECONDS;
  request.max_response_bytes = HTTP_MAX_RESPONSE_BYTES;
  return request;
}

// ---- following redirects -------------------------------------------------------------------

bool is_redirect(int status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

// Compares names exactly and returns the first match. The callers ask in lower case, so they rely
// on the transport handing over lower-case names.
std::optional<std::string> header(const HttpHeaders& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return std::nullopt;
}

json response_json(const HttpResponse& response, const RemoteAddress& address) {
  json headers = json::object();
  for (const auto& [key, value] : response.headers) {
    // Cookies and challenges are the transport's business; the page needs neither.
    if (key == "set-cookie") continue;
    // The first value finds a fresh null slot and fills it; a repeated header is joined to what is
    // there. Two "dav" headers with "1" and "2" become "1, 2".
    auto& slot = headers[key];
    slot = slot.is_string() ? slot.get<std::string>() + ", " + value : value;
  }
  // The url is that of the hop that answered, which after redirects differs from the one the page
  // asked for.
  return {{"status", response.status}, {"headers", headers}, {"body", response.body}, {"url", address.text()}};
}

// Carries one request through its hops: send passes it to the transport, answered either replies
// or changes the request and sends again. It must be owned by a shared_ptr, since send calls
// shared_from_this; the pending callback then keeps it alive. The Application is held by reference
// and has to outlive the exchange.
struct Exchange : std::enable_shared_from_this<Exchange> {
  Application& app;
  HttpRequest request;
  std::function<void(std::string)> reply;
  int redirects = 0;

  Exchange(Application& a, HttpRequest r, std::function<void(std::string)> done)
      : app(a), request(std::move(r)), reply(std::move(done)) {}

  void send() {
    // Checked again on every hop: the account may have been forgotten in the meantime.
    if (auto ok = same_origin(app, request.address, "the address"); !ok) return reply(answer_error(ok.error()));
    // The password goes into a copy only. The kept request stays without it, so a second hop does
    // not carry the header twice and takes the password that app.sync holds at that time.
    HttpRequest outgoing = request;
    if (app.sync.password) {
      outgoing.headers.emplace_back("Authorization", basic_authorization(app.sync.user, *app.sync.password));
    }
    if (app.platform.http == nullptr) {
      return reply(answer_error({code::failed, "http.request: this platform has no transport"}));
    }
    app.platform.http->send(std::move(outgoing), [self = shared_from_this()](Result<HttpResponse> answer) {
      self->answered(std::move(answer));
    });
  }

  void answered(Result<HttpResponse> answer) {
    if (!answer) return reply(answer_error(answer.error()));
    const auto location = header(answer->headers, "location");
    // A redirect status without a Location header has nowhere to lead, so it goes to the page as
    // an ordinary response.
    if (!is_redirect(answer->status) || !location) return reply(answer_ok(response_json(*answer, request.address)));
    // Counts before comparing, so exactly HTTP_MAX_REDIRECTS hops are followed and the next one
    // fails. This also ends a loop of redirects.
    if (++redirects > HTTP_MAX_REDIRECTS) {
      return reply(answer_error({code::failed, "http.request: more than " + std::to_string(HTTP_MAX_REDIRECTS) +
                                                   " redirects"}));
    }
    // Resolved against the address of the current hop, so a relative Location works after earlier
    // redirects too.
    auto next = resolve_location(request.address, *location);
    if (!next) return reply(answer_error({code::forbidden, "http.request: a redirect to an unusable address"}));
    if (auto ok = same_origin(app, *next, "a redirect's target"); !ok) {
      return reply(answer_error({ok.error().code, "http.request: " + ok.error().message}));
    }
    request.address = std::move(*next);
    // As browsers do: a 303, and a 301 or 302 of a POST, fetch the new place with GET.
    if (answer->status == 303 || ((answer->status == 301 || answer->status == 302) && request.method == "POST")) {
      // Other cases keep method and body: a PROPFIND answered with 301 is sent again as PROPFIND.
      // Here the body is dropped, and its content type with it.
      request.method = "GET";
      request.body.clear();
      std::erase_if(request.headers, [](const auto& h) { return lower(h.first) == "content-type"; });
    }
    send();
  }
};

// ---- the ops --------------------------------------------------------------------------------

Result<json> set_account(Application& app, const json& args) {
  // Everything is checked, and the secret stored or looked up, before app.sync is replaced near
  // the end. Any failure on the way therefore leaves the previous account in use.
  const auto server = args.find("server");
  const auto user = args.find("user");
  if (server == args.end() || !server->is_string()) return fail(code::bad_args, "sync.account: 'server' must be a string");
  if (user == args.end() || !user->is_string()) return fail(code::bad_args, "sync.account: 'user' must be a string");
  auto address = parse_remote_address(server->get_ref<const std::string&>());
  if (!address) return again(address.error(), "sync.account: ");
  if (auto ok = check_transport_security(*address); !ok) return again(ok.error(), "sync.account: ");
  const std::string name = user->get<std::string>();
  if (!clean_value(name)) return fail(code::bad_args, "sync.account: the user name holds a line break");
  const auto password = args.find("password");
  std::optional<std::string> secret;
  if (password != args.end() && !password->is_null()) {
    if (!password->is_string()) return fail(code::bad_args, "sync.account: 'password' must be a string");
    // An empty password counts as none given, so the stored one is looked up instead of being
    // overwritten.
    if (!password->get_ref<const std::string&>().empty()) secret = password->get<std::string>();
  }
  const std::string origin = address->origin();
  bool secret_store = app.platform.secrets != nullptr;
  if (secret) {
    if (!secret_store) return fail(code::no_secret_store, "sync.account: this system offers no secret store");
    if (auto stored = app.platform.secrets->store(origin, name, *secret); !stored) {
      return std::unexpected(stored.error());
    }
  } else if (secret_store) {
    auto found = app.platform.secrets->lookup(origin, name);
    if (found) {
      secret = std::move(*found);
    } else if (found.error().code == code::no_secret_store) {
      secret_store = false;
    } else {
      return std::unexpected(found.error());
    }
  }
  const bool has_password = secret.has_value();
  app.sync = SyncAccount{std::move(*address), name, std::move(secret)};
  return json{{"origin", origin}, {"hasPassword", has_password}, {"secretStore", secret_store}};
}

Result<json> forget_account(Application& app) {
  // Starts out as success, which stands when there is no account or no store to ask.
  Result<void> removed;
  if (app.sync.server && app.platform.secrets != nullptr) {
    removed = app.platform.secrets->remove(app.sync.server->origin(), app.sync.user);
  }
  // The account is cleared in memory even if the removal failed; that error is reported only
  // afterwards. The removal has to come first, as it needs the origin and user from app.sync.
  app.sync = SyncAccount{};
  // Without a store there was nothing kept to remove.
  if (!removed && removed.error().code != code::no_secret_store) return std::unexpected(removed.error());
  return json(nullptr);
}

}  // namespace

// A copy of the plan as it was before sync first touches it.
static Result<json> snapshot_before_sync(Application& app) {
  if (!app.config_dir) return fail("sync.snapshot: no configuration folder");
  auto taken = Snapshots(*app.config_dir).take(std::chrono::system_clock::now());
  if (!taken) return again(taken.error(), "sync.snapshot: ");
  // The answer is the snapshot's path, or null when take succeeded without giving one.
  return *taken ? json(path_to_utf8(**taken)) : json(nullptr);
}

// Clears every item's etag and deletes the stored sync token, while the items themselves stay. A
// database without a sync_items table is left untouched and counts as success.
Result<void> forget_server_state(const std::filesystem::path& database) {
  sqlite3* raw = nullptr;
  const int opened = sqlite3_open_v2(path_to_utf8(database).c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
  // Wrapped before the result is checked, because SQLite usually hands out a connection even when
  // opening fails, and that one must be closed too.
  const DatabaseHandle db(raw);
  if (opened != SQLITE_OK) return fail("cannot open \"" + path_to_utf8(database) + "\" to drop its sync state");
  const char* has_items = "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'sync_items'";
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db.get(), has_items, -1, &stmt, nullptr) != SQLITE_OK) {
    return fail(std::string("cannot read the database's tables: ") + sqlite3_errmsg(db.get()));
  }
  const StatementHandle query(stmt);
  if (sqlite3_step(query.get()) != SQLITE_ROW) return {};
  const char* drop =
      "BEGIN; UPDATE sync_items SET etag = NULL; DELETE FROM settings WHERE key = 'sync.token'; COMMIT;";
  // Both changes share one transaction. If a statement fails, COMMIT is not reached, and closing
  // the connection on return rolls back what was begun.
  if (sqlite3_exec(db.get(), drop, nullptr, nullptr, nullptr) != SQLITE_OK) {
    return fail(std::string("cannot drop the sync state: ") + sqlite3_errmsg(db.get()));
  }
  return {};
}

// Has to name the same ops that dispatch_sync_op handles.
bool is_sync_op(std::string_view op) {
  return op == "http.request" || op == "sync.account" || op == "sync.forget" || op == "sync.snapshot" ||
         op == "sync.outcome" || op == "sync.requests";
}

// Expects an op that is_sync_op accepts. The answer to http.request may come after this function
// has returned, and the snapshot is handed to app.database together with the reply; the other ops
// reply before returning.
void dispatch_sync_op(Application& app, std::string_view op, const json& args, std::function<void(std::string)> reply) {
  if (op == "http.request") {
    auto request = read_request(app, args);
    if (!request) return reply(answer_error(request.error()));
    std::make_shared<Exchange>(app, std::move(*request), std::move(reply))->send();
    return;
  }
  if (op == "sync.snapshot") {
    // A copy of the database: the database worker's, in its turn after the writes before it.
    return app.database.run(
        [&app] {
          auto taken = snapshot_before_sync(app);
          return taken ? answer_ok(*taken) : answer_error(taken.error());
        },
        std::move(reply));
  }
  if (op == "sync.outcome") {
    auto waited = app.sync_requests.report(args);
    return reply(waited ? answer_ok(*waited) : answer_error(waited.error()));
  }
  if (op == "sync.requests") return reply(answer_ok(app.sync_requests.waiting()));
  // Whatever is not sync.account goes to forget_account here, so a new op needs its own branch
  // above this line.
  Result<json> result = op == "sync.account" ? set_account(app, args) : forget_account(app);
  reply(result ? answer_ok(*result) : answer_error(result.error()));
}

}  // namespace zefko::core
