// Sync's two Windows facilities against the real ones: the password in Wine's Credential Manager
// (written, read, replaced, deleted), and http.request through WinHTTP to a Radicale server that
// scripts/with-sync-servers starts on 127.0.0.1 for the WinHttpTransport tests, with a TLS server
// whose certificate nobody trusts beside it.

#include <windows.h>
#include <wincred.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "core/bridge.hpp"
#include "core/config.hpp"
#include "platform/windows/credential_store.hpp"
#include "platform/windows/services.hpp"
#include "platform/windows/win_handles.hpp"
#include "platform/windows/winhttp_transport.hpp"
#include "windows/win_test_support.hpp"

namespace zefko::platform::windows {
namespace {

using core::json;

// The lookup with :8443 below differs from this in the port alone, which must be enough to make it
// another credential.
constexpr std::string_view ORIGIN = "https://cal.example.org:443";

// The credential as the system keeps it, read past the store under test.
struct Kept {
  DWORD type = 0;
  DWORD persist = 0;
  std::string user;
  std::string blob;
};
// Gives nullopt when CredReadW fails for whatever reason. The target name comes from the same
// credential_target the store's header offers, so the form of that name is not checked here.
std::optional<Kept> read_credential(std::string_view origin, std::string_view user) {
  PCREDENTIALW found = nullptr;
  if (!::CredReadW(credential_target(origin, user).c_str(), CRED_TYPE_GENERIC, 0, &found)) return std::nullopt;
  // Everything is copied before CredFree releases the system's buffer. The blob has no terminator,
  // so its size must be passed, and the user name may be null.
  Kept kept{found->Type, found->Persist, found->UserName ? narrow(found->UserName) : std::string(),
            std::string(reinterpret_cast<const char*>(found->CredentialBlob), found->CredentialBlobSize)};
  ::CredFree(found);
  return kept;
}

TEST(CredentialStoreTest, WritesReadsReplacesAndDeletesOnePasswordPerOriginAndUser) {
  CredentialStore store;
  // Characters beyond ASCII: the blob is compared byte for byte below, so a conversion to UTF-16
  // or a code page on the way in would show.
  const std::string password = "pä55 wörd-密码";
  ASSERT_TRUE(store.store(ORIGIN, "ana", password));
  auto kept = read_credential(ORIGIN, "ana");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->type, static_cast<DWORD>(CRED_TYPE_GENERIC));
  // This persistence lets the credential outlive the logon session, on this computer only. A
  // session credential would be gone after logging off.
  EXPECT_EQ(kept->persist, static_cast<DWORD>(CRED_PERSIST_LOCAL_MACHINE));
  EXPECT_EQ(kept->user, "ana");
  EXPECT_EQ(kept->blob, password);

  auto found = store.lookup(ORIGIN, "ana");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->value_or(""), password);
  // Another user or another origin is another credential.
  ASSERT_TRUE(store.store(ORIGIN, "ben", "other"));
  EXPECT_EQ(store.lookup(ORIGIN, "ana")->value_or(""), password);
  EXPECT_EQ(store.lookup("https://cal.example.org:8443", "ana")->has_value(), false);

  ASSERT_TRUE(store.store(ORIGIN, "ana", "second"));
  EXPECT_EQ(store.lookup(ORIGIN, "ana")->value_or(""), "second");

  ASSERT_TRUE(store.remove(ORIGIN, "ana"));
  EXPECT_FALSE(read_credential(ORIGIN, "ana"));
  // A missing password is a successful lookup with an empty optional, not an error.
  EXPECT_EQ(store.lookup(ORIGIN, "ana")->has_value(), false);
  // Forgetting what is not kept is no failure.
  EXPECT_TRUE(store.remove(ORIGIN, "ana"));
  EXPECT_EQ(store.lookup(ORIGIN, "ben")->value_or(""), "other");
  // Credentials outlive the process, so the test removes the second one as well.
  ASSERT_TRUE(store.remove(ORIGIN, "ben"));
}

TEST(CredentialStoreTest, APasswordTooLongForTheSystemIsRefusedAndNothingIsKept) {
  CredentialStore store;
  // One byte over the limit, which counts bytes and not characters.
  const auto refused = store.store(ORIGIN, "long", std::string(CRED_MAX_CREDENTIAL_BLOB_SIZE + 1, 'x'));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, core::code::bad_args);
  EXPECT_FALSE(read_credential(ORIGIN, "long"));
}

// ---- http.request through WinHTTP ---------------------------------------------------------------

std::string environment(const char* name) {
  // A std::string must not be built from a null pointer. An unset variable and an empty one both
  // come out empty, and SetUp treats both as missing.
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// Runs requests the way the page's calls go: JSON into the bridge, through the application to the
// real transport and credential store, and the answer back as JSON while the test pumps messages.
class WinHttpTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server = environment("ZEFKO_RADICALE_URL");
    user = environment("ZEFKO_RADICALE_USER");
    password = environment("ZEFKO_RADICALE_PASSWORD");
    untrusted = environment("ZEFKO_UNTRUSTED_TLS_URL");
    // A fatal failure in SetUp keeps the test's body from running, so a run without the servers
    // fails instead of being skipped.
    ASSERT_FALSE(server.empty() || user.empty() || password.empty() || untrusted.empty())
        << "run through scripts/with-sync-servers, which starts the servers these tests reach";
  }
  // The server's address ends in a slash, which the credential's origin lacks, so the last
  // character is cut off. With an empty address the size wraps around and substr still gives an
  // empty string.
  void TearDown() override { (void)secrets.remove(server.substr(0, server.size() - 1), user); }

  core::Platform platform() {
    core::Platform p;
    p.http = &http;
    p.secrets = &secrets;
    return p;
  }

  // One bridge call; its answer once the transport has delivered it on this thread.
  json call(const std::string& op, const json& args) {
    std::optional<std::string> answer;
    bridge.dispatch(core::Caller{"main", true}, json{{"op", op}, {"args", args}}.dump(),
                    [&](std::string given) { answer = std::move(given); });
    // The callback runs only while messages are pumped here. A timeout is recorded as a failure,
    // and the caller then gets a null value.
    EXPECT_TRUE(test::pump_until([&] { return answer.has_value(); }, 30000)) << op;
    if (!answer) return json();
    // Checked on the raw text before parsing, so the password is noticed in any field or error
    // message, for every call made through this helper.
    EXPECT_EQ(answer->find(password), std::string::npos) << "the password is in an answer";
    return json::parse(*answer);
  }
  json request(const std::string& method, const std::string& url, const json& headers = json::object(),
               const std::string& body = "") {
    return call("http.request", {{"method", method}, {"url", url}, {"headers", headers}, {"body", body}});
  }

  std::string server, user, password, untrusted;
  const core::AppConfiguration config = core::make_app_configuration();
  WindowUiLoop answers;
  // The transport hands over its finished answer as a function. Posting that to the loop runs it
  // on the test's thread during pump_until.
  WinHttpTransport http{[this](std::function<void()> answer) { answers.post(std::move(answer)); }};
  CredentialStore secrets;
  // platform() takes the addresses of http and secrets, so both must be declared above this line.
  // Destruction runs the other way, so bridge and app go before what they point to.
  test::TestApplication app{config, platform()};
  core::Bridge bridge{app.app};
};

TEST_F(WinHttpTransportTest, PutsAndGetsATodoWithThePasswordFromTheCredentialManager) {
  // Set up once with the password, which the Credential Manager keeps; a later start reads it
  // from there.
  json account = call("sync.account", {{"server", server}, {"user", user}, {"password", password}});
  ASSERT_TRUE(account["ok"]) << account.dump();
  // Drops the account held in memory, as a restart would. The next call gives no password, so
  // hasPassword can be true only through the Credential Manager.
  app.app.sync = {};
  account = call("sync.account", {{"server", server}, {"user", user}});
  ASSERT_TRUE(account["ok"]) << account.dump();
  EXPECT_EQ(account["value"]["hasPassword"], true);

  // The tick count gives each run its own collection, so MKCALENDAR does not meet one left by an
  // earlier run.
  const std::string collection = server + user + "/wine-" + std::to_string(::GetTickCount64()) + "/";
  const std::string body =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
      "<C:mkcalendar xmlns:D=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:caldav\"><D:set><D:prop>"
      "<C:supported-calendar-component-set><C:comp name=\"VTODO\"/></C:supported-calendar-component-set>"
      "</D:prop></D:set></C:mkcalendar>";
  json made = request("MKCALENDAR", collection, {{"Content-Type", "application/xml; charset=utf-8"}}, body);
  ASSERT_TRUE(made["ok"]) << made.dump();
  // "ok" says only that the exchange took place. The server's verdict is the status, so even a 401
  // or 412 comes with "ok" true.
  EXPECT_EQ(made["value"]["status"], 201) << made.dump();

  const std::string todo =
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Zefko//Wine test//EN\r\nBEGIN:VTODO\r\n"
      "UID:wine-1\r\nDTSTAMP:20261216T120000Z\r\nSUMMARY:买牛奶 under Wine\r\nEND:VTODO\r\nEND:VCALENDAR\r\n";
  // If-None-Match with * lets the server store the object only if none exists: the first PUT gives
  // 201, the same PUT repeated at the end 412.
  const json ics_type = {{"Content-Type", "text/calendar; charset=utf-8"}, {"If-None-Match", "*"}};
  json put = request("PUT", collection + "wine-1.ics", ics_type, todo);
  ASSERT_TRUE(put["ok"]) << put.dump();
  EXPECT_EQ(put["value"]["status"], 201) << put.dump();
  // Header names are looked up in lower case. A missing one gives an empty string, which the next
  // check catches.
  const std::string etag = put["value"]["headers"].value("etag", "");
  EXPECT_FALSE(etag.empty());

  json got = request("GET", collection + "wine-1.ics");
  ASSERT_TRUE(got["ok"]) << got.dump();
  EXPECT_EQ(got["value"]["status"], 200);
  // Only the summary is compared, so the server may lay out the rest differently. Its Chinese
  // characters show that the text survived both directions.
  EXPECT_NE(got["value"]["body"].get<std::string>().find("SUMMARY:买牛奶 under Wine"), std::string::npos);
  EXPECT_EQ(got["value"]["headers"].value("etag", ""), etag);

  // The object exists now: a second creation is refused by the server, not overwritten.
  json again = request("PUT", collection + "wine-1.ics", ics_type, todo);
  ASSERT_TRUE(again["ok"]) << again.dump();
  EXPECT_EQ(again["value"]["status"], 412);
}

TEST_F(WinHttpTransportTest, AWrongPasswordIsTheServersRefusalAndTheRulesHoldOnWindowsToo) {
  // Setting up the account succeeds even with a wrong password, which shows only when the server
  // answers a request. The wrong one contains the real one, so the leak check in call() covers it
  // too.
  json account = call("sync.account", {{"server", server}, {"user", user}, {"password", "not-" + password}});
  ASSERT_TRUE(account["ok"]) << account.dump();
  json refused = request("PROPFIND", server, {{"Depth", "0"}});
  ASSERT_TRUE(refused["ok"]) << refused.dump();
  EXPECT_EQ(refused["value"]["status"], 401);

  // Another origin, a header of the host's own: refused before anything leaves.
  EXPECT_EQ(request("GET", untrusted)["error"]["code"], "forbidden");
  // The address is the account's own here, so the Authorization header alone must cause the
  // refusal.
  EXPECT_EQ(request("GET", server, {{"Authorization", "Basic eDp5"}})["error"]["code"], "forbidden");
}

// Wine 8 ends the handshake with ERROR_WINHTTP_SECURE_CHANNEL_ERROR here where Windows reports
// ERROR_WINHTTP_SECURE_FAILURE; the transport words both as the certificate's failure.
TEST_F(WinHttpTransportTest, ACertificateTheSystemDoesNotTrustIsRefused) {
  // The account is set up for the untrusted server itself. Otherwise the request would be refused
  // as another origin, with "forbidden", and never reach the TLS handshake. TearDown removes only
  // the other server's credential, so this test deletes its own.
  json account = call("sync.account", {{"server", untrusted}, {"user", user}, {"password", password}});
  ASSERT_TRUE(account["ok"]) << account.dump();
  json refused = request("GET", untrusted);
  ASSERT_FALSE(refused["ok"]) << refused.dump();
  EXPECT_EQ(refused["error"]["code"], "certificate") << refused.dump();
  (void)secrets.remove(untrusted.substr(0, untrusted.size() - 1), user);
}

}  // namespace
}  // namespace zefko::platform::windows
