// Sync's host side: which addresses the transport may reach, how redirects are followed, that
// the password only ever leaves as the host's own Authorization header to the account's origin,
// and that it is never part of an answer.

#include "core/sync_host.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/bridge.hpp"
#include "core/config.hpp"
#include "fakes.hpp"
#include "test_support.hpp"

namespace zefko::test {
namespace {

using core::json;

// Answers each request with the next queued response (200 and an empty body when none is left)
// and records what was sent.
class FakeHttp : public core::HttpTransport {
 public:
  std::vector<core::HttpRequest> sent;
  std::vector<core::Result<core::HttpResponse>> answers;

  void send(core::HttpRequest request, core::HttpDone done) override {
    sent.push_back(std::move(request));
    if (answers.empty()) return done(core::HttpResponse{200, {}, ""});
    auto next = std::move(answers.front());
    answers.erase(answers.begin());
    done(std::move(next));
  }
};

class FakeSecrets : public core::SecretStore {
 public:
  std::map<std::string, std::string> items;  // "origin|user" → password
  bool available = true;

  core::Result<void> store(std::string_view origin, std::string_view user, std::string_view password) override {
    if (!available) return missing();
    items[key(origin, user)] = std::string(password);
    return {};
  }
  core::Result<std::optional<std::string>> lookup(std::string_view origin, std::string_view user) override {
    if (!available) return missing();
    const auto it = items.find(key(origin, user));
    if (it == items.end()) return std::optional<std::string>();
    return it->second;
  }
  core::Result<void> remove(std::string_view origin, std::string_view user) override {
    if (!available) return missing();
    items.erase(key(origin, user));
    return {};
  }

 private:
  static std::string key(std::string_view origin, std::string_view user) {
    return std::string(origin) + "|" + std::string(user);
  }
  static std::unexpected<core::Error> missing() { return core::fail(core::code::no_secret_store, "fake: no store"); }
};

core::HttpResponse redirect(int status, std::string location) {
  return core::HttpResponse{status, {{"location", std::move(location)}}, ""};
}

std::optional<std::string> header(const core::HttpRequest& request, std::string_view name) {
  for (const auto& [key, value] : request.headers) {
    if (key == name) return value;
  }
  return std::nullopt;
}

constexpr const char* PASSWORD = "pa55-w0rd-never-shown";

class SyncHostTest : public ::testing::Test {
 protected:
  TempDir home;
  core::AppConfiguration config = core::make_app_configuration();
  FakePlatform fakes;
  FakeHttp http;
  FakeSecrets secrets;
  core::Application app{config, platform(), home / ".config/com.vornel.desktop", home.path()};
  core::Bridge bridge{app};

  core::Platform platform() {
    core::Platform p = fakes.platform();
    p.http = &http;
    p.secrets = &secrets;
    return p;
  }

  json call(const std::string& op, const json& args = json::object()) {
    std::vector<std::string> all;
    bridge.dispatch(core::Caller{"main", true}, json{{"op", op}, {"args", args}}.dump(),
                    [&](std::string answer) { all.push_back(std::move(answer)); });
    EXPECT_EQ(all.size(), 1u) << op;
    if (all.empty()) return json();
    EXPECT_EQ(all[0].find(PASSWORD), std::string::npos) << "the password is in an answer: " << all[0];
    return json::parse(all[0]);
  }

  static std::string error_code(const json& answer) { return answer.value("ok", true) ? "" : answer["error"]["code"]; }

  json connect(const std::string& server, const std::string& user = "ana", const char* password = PASSWORD) {
    json args{{"server", server}, {"user", user}};
    if (password != nullptr) args["password"] = password;
    return call("sync.account", args);
  }
};

TEST(RemoteAddressTest, ReadsAndNormalisesAbsoluteAddresses) {
  struct Case {
    const char* url;
    const char* origin;  // nullptr: refused
    const char* target;
  };
  const Case cases[] = {
      {"https://Cal.Example.org/dav/", "https://cal.example.org:443", "/dav/"},
      {"HTTPS://cal.example.org", "https://cal.example.org:443", "/"},
      {"https://cal.example.org:8443/a/./b/../c?x=1#frag", "https://cal.example.org:8443", "/a/c?x=1"},
      {"http://127.0.0.1:5232/user/", "http://127.0.0.1:5232", "/user/"},
      {"http://[::1]:80/", "http://[::1]:80", "/"},
      {"https://cal.example.org?q", "https://cal.example.org:443", "/?q"},
      {"https://cal.example.org/../../etc", "https://cal.example.org:443", "/etc"},
      {"ftp://cal.example.org/", nullptr, nullptr},
      {"cal.example.org/dav", nullptr, nullptr},
      {"https://ana:secret@cal.example.org/", nullptr, nullptr},
      {"https://cal.example.org:0/", nullptr, nullptr},
      {"https://cal.example.org:99999/", nullptr, nullptr},
      {"https://cal.example.org:12ab/", nullptr, nullptr},
      {"https:///path", nullptr, nullptr},
      {"https://cal example.org/", nullptr, nullptr},
      {"https://cal.example.org/\r\nX: y", nullptr, nullptr},
      {"https://[::1/", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    auto address = core::parse_remote_address(c.url);
    if (c.origin == nullptr) {
      EXPECT_FALSE(address) << c.url;
      continue;
    }
    ASSERT_TRUE(address) << c.url << ": " << address.error().message;
    EXPECT_EQ(address->origin(), c.origin) << c.url;
    EXPECT_EQ(address->target, c.target) << c.url;
  }
}

TEST(RemoteAddressTest, LoopbackIsTheMachineItselfOnly) {
  for (const char* host : {"localhost", "LOCALHOST", "127.0.0.1", "127.1.2.3", "[::1]"}) {
    EXPECT_TRUE(core::is_loopback_host(host)) << host;
  }
  for (const char* host : {"128.0.0.1", "127.0.0.1.example.org", "localhost.example.org", "10.0.0.1", "127.0.0",
                           "127.0.0.256", "[::2]", "0.0.0.0", "example.org", ""}) {
    EXPECT_FALSE(core::is_loopback_host(host)) << host;
  }
  for (const char* url : {"http://cal.example.org/", "http://192.168.1.5:5232/"}) {
    auto address = core::parse_remote_address(url);
    ASSERT_TRUE(address);
    EXPECT_FALSE(core::check_transport_security(*address)) << url;
  }
  for (const char* url : {"https://cal.example.org/", "http://127.0.0.1:5232/", "http://localhost/"}) {
    auto address = core::parse_remote_address(url);
    ASSERT_TRUE(address);
    EXPECT_TRUE(core::check_transport_security(*address)) << url;
  }
}

TEST(RemoteAddressTest, RedirectTargetsResolveAgainstTheRequest) {
  auto base = core::parse_remote_address("https://cal.example.org/dav/calendars/ana/?x=1");
  ASSERT_TRUE(base);
  const std::pair<const char*, const char*> cases[] = {
      {"/remote.php/dav/", "https://cal.example.org:443/remote.php/dav/"},
      {"home/", "https://cal.example.org:443/dav/calendars/ana/home/"},
      {"../bob/", "https://cal.example.org:443/dav/calendars/bob/"},
      {"?y=2", "https://cal.example.org:443/dav/calendars/ana/?y=2"},
      {"//other.example.org/x", "https://other.example.org:443/x"},
      {"http://cal.example.org/dav/", "http://cal.example.org:80/dav/"},
      {"https://cal.example.org:443/a", "https://cal.example.org:443/a"},
  };
  for (const auto& [location, expected] : cases) {
    auto next = core::resolve_location(*base, location);
    ASSERT_TRUE(next) << location;
    EXPECT_EQ(next->text(), expected) << location;
  }
}

TEST(RemoteAddressTest, BasicAuthorizationIsBase64OfUserColonPassword) {
  EXPECT_EQ(core::basic_authorization("Aladdin", "open sesame"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  EXPECT_EQ(core::basic_authorization("a", "b"), "Basic YTpi");
  EXPECT_EQ(core::basic_authorization("ab", "c"), "Basic YWI6Yw==");
  EXPECT_EQ(core::basic_authorization("用户", "密"), "Basic 55So5oi3OuWvhg==");
}

TEST_F(SyncHostTest, NothingIsReachedBeforeAnAccountIsSetUp) {
  EXPECT_EQ(error_code(call("http.request", {{"method", "GET"}, {"url", "https://cal.example.org/"}})), "no-account");
  EXPECT_TRUE(http.sent.empty());
}

TEST_F(SyncHostTest, ThePasswordGoesToTheSecretStoreAndOutOnlyAsTheHostsHeader) {
  const json account = connect("https://cal.example.org/dav/");
  ASSERT_TRUE(account["ok"]) << account;
  EXPECT_EQ(account["value"]["origin"], "https://cal.example.org:443");
  EXPECT_EQ(account["value"]["hasPassword"], true);
  EXPECT_EQ(secrets.items.at("https://cal.example.org:443|ana"), PASSWORD);

  const json answer = call("http.request", {{"method", "PROPFIND"},
                                            {"url", "https://cal.example.org/dav/"},
                                            {"headers", {{"Depth", "0"}, {"Content-Type", "application/xml"}}},
                                            {"body", "<propfind/>"}});
  ASSERT_TRUE(answer["ok"]) << answer;
  ASSERT_EQ(http.sent.size(), 1u);
  EXPECT_EQ(http.sent[0].method, "PROPFIND");
  EXPECT_EQ(header(http.sent[0], "Authorization"), core::basic_authorization("ana", PASSWORD));
  EXPECT_EQ(header(http.sent[0], "Depth"), "0");
  EXPECT_EQ(http.sent[0].body, "<propfind/>");

  // A later run finds the password again by the server and user name alone.
  app.sync = {};
  const json again = connect("https://cal.example.org/other/", "ana", nullptr);
  EXPECT_EQ(again["value"]["hasPassword"], true);
  // Forgetting removes it from the store and from the host.
  ASSERT_TRUE(call("sync.forget")["ok"]);
  EXPECT_TRUE(secrets.items.empty());
  EXPECT_EQ(error_code(call("http.request", {{"method", "GET"}, {"url", "https://cal.example.org/"}})), "no-account");
}

TEST_F(SyncHostTest, RequestsThatLeaveTheAccountOrCarryCredentialsAreRefusedUnsent) {
  ASSERT_TRUE(connect("https://cal.example.org/")["ok"]);
  const std::pair<json, const char*> cases[] = {
      {{{"method", "GET"}, {"url", "https://evil.example.net/"}}, "forbidden"},
      {{{"method", "GET"}, {"url", "https://cal.example.org:8443/"}}, "forbidden"},
      {{{"method", "GET"}, {"url", "http://cal.example.org/"}}, "forbidden"},
      {{{"method", "GET"}, {"url", "https://cal.example.org.evil.net/"}}, "forbidden"},
      {{{"method", "GET"}, {"url", "https://cal.example.org/"}, {"headers", {{"Authorization", "Basic eDp5"}}}},
       "forbidden"},
      {{{"method", "GET"}, {"url", "https://cal.example.org/"}, {"headers", {{"aUtHoRiZaTiOn", "Bearer x"}}}},
       "forbidden"},
      {{{"method", "GET"}, {"url", "https://cal.example.org/"}, {"headers", {{"Cookie", "s=1"}}}}, "forbidden"},
      {{{"method", "GET"}, {"url", "https://cal.example.org/"}, {"headers", {{"X-A", "1\r\nAuthorization: x"}}}},
       "bad-args"},
      {{{"method", "GET"}, {"url", "https://cal.example.org/"}, {"headers", {{"Host", "evil.example.net"}}}},
       "bad-args"},
      {{{"method", "CONNECT"}, {"url", "https://cal.example.org/"}}, "bad-args"},
      {{{"method", "PUT"}, {"url", "https://cal.example.org/a.ics"}, {"body", std::string(5 * 1024 * 1024, 'x')}},
       "too-large"},
  };
  for (const auto& [args, expected] : cases) {
    EXPECT_EQ(error_code(call("http.request", args)), expected) << args.dump().substr(0, 200);
  }
  EXPECT_TRUE(http.sent.empty());
}

TEST_F(SyncHostTest, PlainHttpIsAcceptedForThisMachineOnly) {
  EXPECT_EQ(error_code(connect("http://cal.example.org/")), "forbidden");
  EXPECT_EQ(error_code(connect("http://192.168.1.20:5232/")), "forbidden");
  EXPECT_TRUE(secrets.items.empty());
  ASSERT_TRUE(connect("http://127.0.0.1:5232/")["ok"]);
  ASSERT_TRUE(call("http.request", {{"method", "GET"}, {"url", "http://127.0.0.1:5232/ana/"}})["ok"]);
  EXPECT_EQ(http.sent.size(), 1u);
}

TEST_F(SyncHostTest, RedirectsAreFollowedWithinTheOriginOnly) {
  ASSERT_TRUE(connect("https://cal.example.org/")["ok"]);
  http.answers.push_back(redirect(301, "/remote.php/dav/"));
  http.answers.push_back(redirect(307, "https://cal.example.org/dav/ana/"));
  http.answers.push_back(core::HttpResponse{207, {{"etag", "\"1\""}}, "<multistatus/>"});
  const json answer = call("http.request", {{"method", "PROPFIND"}, {"url", "https://cal.example.org/.well-known/caldav"}});
  ASSERT_TRUE(answer["ok"]) << answer;
  EXPECT_EQ(answer["value"]["status"], 207);
  EXPECT_EQ(answer["value"]["url"], "https://cal.example.org:443/dav/ana/");
  EXPECT_EQ(answer["value"]["headers"]["etag"], "\"1\"");
  ASSERT_EQ(http.sent.size(), 3u);
  for (const auto& sent : http.sent) {
    EXPECT_EQ(sent.method, "PROPFIND");
    EXPECT_EQ(header(sent, "Authorization"), core::basic_authorization("ana", PASSWORD));
  }

  // Out of the origin, also to the same host without TLS: refused, and never requested.
  for (const char* location : {"https://evil.example.net/steal", "http://cal.example.org/dav/", "//evil.example.net/"}) {
    http.sent.clear();
    http.answers = {redirect(302, location)};
    EXPECT_EQ(error_code(call("http.request", {{"method", "GET"}, {"url", "https://cal.example.org/"}})), "forbidden")
        << location;
    EXPECT_EQ(http.sent.size(), 1u) << location;
  }

  // A 303 fetches the new place with GET; an endless loop ends.
  http.sent.clear();
  http.answers = {redirect(303, "/result")};
  ASSERT_TRUE(call("http.request", {{"method", "POST"}, {"url", "https://cal.example.org/"}, {"body", "x"}})["ok"]);
  ASSERT_EQ(http.sent.size(), 2u);
  EXPECT_EQ(http.sent[1].method, "GET");
  EXPECT_EQ(http.sent[1].body, "");
  http.answers.assign(10, core::HttpResponse{302, {{"location", "/loop"}}, ""});
  EXPECT_EQ(error_code(call("http.request", {{"method", "GET"}, {"url", "https://cal.example.org/"}})), "failed");
}

TEST_F(SyncHostTest, TransportFailuresKeepTheirCode) {
  ASSERT_TRUE(connect("https://cal.example.org/")["ok"]);
  http.answers.push_back(core::fail(core::code::certificate, "the server's certificate is not trusted"));
  EXPECT_EQ(error_code(call("http.request", {{"method", "GET"}, {"url", "https://cal.example.org/"}})), "certificate");
}

TEST_F(SyncHostTest, WithoutASecretStoreSetupSaysSoAndKeepsNothing) {
  secrets.available = false;
  EXPECT_EQ(error_code(connect("https://cal.example.org/")), "no-secret-store");
  EXPECT_EQ(error_code(call("http.request", {{"method", "GET"}, {"url", "https://cal.example.org/"}})), "no-account");
  // A server without a login needs no store.
  const json open = connect("http://127.0.0.1:8000/", "", nullptr);
  ASSERT_TRUE(open["ok"]) << open;
  EXPECT_EQ(open["value"]["hasPassword"], false);
  EXPECT_EQ(open["value"]["secretStore"], false);
  ASSERT_TRUE(call("http.request", {{"method", "GET"}, {"url", "http://127.0.0.1:8000/"}})["ok"]);
  EXPECT_EQ(header(http.sent.back(), "Authorization"), std::nullopt);
}

}  // namespace
}  // namespace zefko::test
