// The page protocol every backend speaks: which addresses are the page (the built-in scheme, the
// development server, the web origin), what opens in the browser, the envelopes around calls,
// answers and events, the answers to file requests from the asset table, the answer before the
// host serves, and the failure message of a web view that cannot run.

#include "core/page_protocol.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "core/assets.hpp"
#include "core/config.hpp"

namespace zefko::test {
namespace {

using core::json;

// A site is built from one origin and, optionally, the address of a development server. The two
// scheme sites differ only in that second argument, so a row that gives different results for them
// shows what the development server adds.
const core::PageSite WEB{core::WEB_PAGE_ORIGIN};
const core::PageSite SCHEME{core::PAGE_ORIGIN};
const core::PageSite SCHEME_AND_DEV{core::PAGE_ORIGIN, core::DEV_SERVER_URL};

TEST(PageSite, OnlyTheBuiltInPageOrTheDevelopmentServerIsThePage) {
  struct Case {
    const char* uri;
    // Expected of SCHEME, which knows no development server.
    bool release;
    // Expected of SCHEME_AND_DEV, which accepts the built-in page as well as the server's
    // addresses.
    bool dev;
  };
  const Case cases[] = {
      {"zefko://app/index.html", true, true},
      {"zefko://app/", true, true},
      {"zefko://app/assets/index-abc.js?x=1", true, true},
      {"zefko://app.evil/index.html", false, false},
      {"zefko://appx/", false, false},
      {"zefko://other/index.html", false, false},
      {"ZEFKO://app/index.html", false, false},
      {"http://localhost:1420/", false, true},
      {"http://localhost:1420/src/main.ts", false, true},
      {"http://localhost:14200/", false, false},
      {"http://localhost:1420.evil.com/", false, false},
      {"https://localhost:1420/", false, false},
      {"about:blank", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(SCHEME.is_page(c.uri), c.release);
    EXPECT_EQ(SCHEME_AND_DEV.is_page(c.uri), c.dev);
    // A foreign address still yields a caller with the label "main"; builtin_page alone tells it
    // from the page, so code that decides on permissions cannot go by the label.
    const core::Caller caller = SCHEME.caller(c.uri);
    EXPECT_EQ(caller.window_label, "main");
    EXPECT_EQ(caller.builtin_page, c.release);
  }
  EXPECT_EQ(SCHEME.start_address("index.html"), "zefko://app/index.html");
  // With a development server the start address is the server's root, and the file name passed in
  // does not appear in it.
  EXPECT_EQ(SCHEME_AND_DEV.start_address("index.html"), "http://localhost:1420/");
}

TEST(PageSite, AnOriginHeaderMustNameTheOriginExactly) {
  // The site is given with a trailing slash, while an Origin header carries no path and so no
  // slash; is_origin has to allow for that difference. Port 812 is a beginning of 8123 and 81234 a
  // continuation of it, so a prefix comparison in either direction would fail here.
  const core::PageSite loopback{"http://127.0.0.1:8123/"};
  EXPECT_TRUE(loopback.is_origin("http://127.0.0.1:8123"));
  for (const char* header : {"http://127.0.0.1:8123/", "http://127.0.0.1:812", "http://127.0.0.1:81234",
                             "http://localhost:8123", "null", ""}) {
    EXPECT_FALSE(loopback.is_origin(header)) << header;
  }
}

// The evil.test row holds the whole origin inside its path, so the origin must be matched at the
// start of the address and not merely found somewhere in it.
TEST(PageSite, OnlyTheBuiltInWebOriginIsThePage) {
  const struct {
    const char* uri;
    bool page;
  } cases[] = {
      {"https://zefko.example/index.html", true},
      {"https://zefko.example/", true},
      {"https://zefko.example/assets/index-1a2b.js?x=1", true},
      {"https://zefko.example", false},  // no path: not what the web view reports for the page
      {"https://zefko.example.net/", false},
      {"https://zefko.example:8443/", false},
      {"http://zefko.example/", false},
      {"https://evil.test/https://zefko.example/", false},
      {"zefko://app/index.html", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WEB.is_page(c.uri), c.page) << c.uri;
    const core::Caller caller = WEB.caller(c.uri);
    EXPECT_EQ(caller.window_label, "main") << c.uri;
    EXPECT_EQ(caller.builtin_page, c.page) << c.uri;
  }
}

// The scheme is compared without regard to case, and "//" must follow it: "https:example.org" is
// refused although its scheme is right. The page's own scheme is refused too, since only http and
// https addresses leave for the browser.
TEST(Browser, OnlyWebAddressesOpenInTheBrowser) {
  const struct {
    const char* uri;
    bool opens;
  } cases[] = {
      {"https://example.org/community", true}, {"HTTP://example.org/", true},
      {"file:///C:/Windows/system32/calc.exe", false}, {"ms-settings:display", false},
      {"javascript:alert(1)", false},          {"mailto:a@b.c", false},
      {"https:example.org", false},            {"no scheme at all", false},
      {"http://example.org/", true},           {"file:///etc/passwd", false},
      {"zefko://app/index.html", false},       {"ssh://host/", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(core::opens_in_browser(c.uri), c.opens) << c.uri;
}

TEST(DispatchScript, IsOneGuardedCallWithTheEventAsJson) {
  EXPECT_EQ(core::dispatch_script("theme-changed", "DeepGray"),
            R"(window.__zefko && window.__zefko.dispatch({"event":"theme-changed","payload":"DeepGray"}))");
  // Quotes, a closing script tag and line separators stay inside the JSON string.
  const std::string script = core::dispatch_script("x", "\"); alert(1); (\"\u2028</script>");
  // JavaScript before ES2019 ends a line at U+2028 even within a string literal, so the raw
  // character must not reach the script.
  EXPECT_EQ(script.find('\n'), std::string::npos);
  EXPECT_EQ(script.find("\u2028"), std::string::npos);
  EXPECT_NE(script.find(R"(\"); alert(1); (\"\u2028</script>)"), std::string::npos);
}

// An id is never converted: the string "7" and the number 7.5 both count as no id. 123456789012
// does not fit in 32 bits, so a narrower integer on the way would change it. Malformed text, an
// empty message and JSON that is not an object give nullopt instead of an exception.
TEST(PageCalls, ACallsIdIsAWholeNumberBesideTheCall) {
  const struct {
    const char* message;
    std::optional<std::int64_t> id;
  } cases[] = {
      {R"({"id":7,"op":"window.isVisible","args":{}})", 7},
      {R"({"op":"sql.load","args":{"db":"sqlite:vornel.db"},"id":123456789012})", 123456789012},
      {R"({"id":"7","op":"window.isVisible"})", std::nullopt},
      {R"({"id":7.5,"op":"window.isVisible"})", std::nullopt},
      {R"({"op":"window.isVisible"})", std::nullopt},
      {R"([7])", std::nullopt},
      {R"(not json)", std::nullopt},
      {R"()", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(core::channel_call_id(c.message), c.id) << c.message;
}

TEST(PageCalls, AnswersAndEventsAreTheEnvelopesThePageReads) {
  const std::string answer = core::answer_ok(json{{"rows", json::array({1, "二"})}});
  // The answer is nested as a JSON value, not as a quoted string, so the page parses the message
  // once and finds the object under "answer".
  const json wrapped = json::parse(core::channel_answer(42, answer));
  EXPECT_EQ(wrapped, (json{{"id", 42}, {"answer", json::parse(answer)}}));

  // A refused call travels in the same envelope as a successful one: the id stays at the top and
  // the error sits inside the answer, so the page can match it to its call.
  const json refused = json::parse(core::channel_answer(3, core::answer_error({"forbidden", "不行"})));
  EXPECT_EQ(refused["answer"]["error"]["code"], "forbidden");
  EXPECT_EQ(refused["id"], 3);

  const json event = json::parse(core::event_envelope("theme-changed", "WarmSand"));
  EXPECT_EQ(event, (json{{"event", "theme-changed"}, {"payload", "WarmSand"}}));
  EXPECT_FALSE(event.contains("id"));  // the page tells events from answers by this
  // One line of ASCII, whatever the payload: an event stream's frame cannot be broken by it.
  const std::string odd = core::event_envelope("tasks-changed", "写周报\n\u2028");
  EXPECT_EQ(odd.find('\n'), std::string::npos);
  // Where char is signed, a byte from 0x80 up is negative and would pass the comparison; the cast
  // keeps the check meaningful.
  EXPECT_TRUE(std::ranges::all_of(odd, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) << odd;
  // Parsing gives back the original text, so the escaping loses nothing.
  EXPECT_EQ(json::parse(odd)["payload"], "写周报\n\u2028");
}

// The null pointer stands for a host that is not serving. The caller is the built-in page, so the
// refusal cannot be due to the address. The answer is read straight after the call, which
// therefore has to reply before it returns.
TEST(PageCalls, BeforeTheHostServesEveryCallIsRefusedOnce) {
  int answers = 0;
  std::string answer;
  core::serve_page_call(nullptr, WEB.caller("https://zefko.example/index.html"),
                        R"({"op":"window.isVisible","args":{}})", [&](std::string text) {
                          ++answers;
                          answer = std::move(text);
                        });
  EXPECT_EQ(answers, 1);
  const json parsed = json::parse(answer);
  EXPECT_EQ(parsed["error"]["code"], "forbidden");
  EXPECT_EQ(parsed["error"]["message"], "the host is not serving calls yet");
}

TEST(PageFiles, ResourcesComeFromTheAssetTableWithTheirTypes) {
  const auto index = core::answer_resource(WEB, "https://zefko.example/index.html");
  // An assertion rather than an expectation, because the scheme site's body is compared with this
  // one further down.
  ASSERT_EQ(index.status, 200);
  EXPECT_EQ(index.content_type, "text/html; charset=utf-8");
  EXPECT_NE(index.body.find("<html"), std::string::npos);

  // Every file of the table, with or without a query, is served as itself.
  for (const core::Asset& asset : core::builtin_assets()) {
    const auto served = core::answer_resource(WEB, std::string(core::WEB_PAGE_ORIGIN) + std::string(asset.path) + "?v=1");
    EXPECT_EQ(served.status, 200) << asset.path;
    EXPECT_EQ(served.content_type, asset.content_type) << asset.path;
    // The table holds its files compressed, and the response carries the decompressed bytes.
    EXPECT_EQ(served.body, core::decompress(asset).value_or("")) << asset.path;
  }
  EXPECT_EQ(core::answer_resource(WEB, "https://zefko.example/").status, 200);
  // The built-in scheme's site answers the same files, and nothing of another authority.
  EXPECT_EQ(core::answer_resource(SCHEME, "zefko://app/index.html").body, index.body);
  EXPECT_EQ(core::answer_resource(SCHEME, "zefko://app.evil/index.html").status, 403);

  const struct {
    const char* uri;
    int status;
  } refused[] = {
      {"https://zefko.example/missing.js", 404},
      {"https://zefko.example/../../Windows/win.ini", 404},
      {"https://example.org/index.html", 403},
      {"https://zefko.example.net/index.html", 403},
      {"file:///C:/Users/me/vornel.db", 403},
  };
  for (const auto& r : refused) {
    const auto served = core::answer_resource(WEB, r.uri);
    EXPECT_EQ(served.status, r.status) << r.uri;
    EXPECT_TRUE(served.body.empty()) << r.uri;
    // A refusal carries a type all the same: without headers the web view may never finish it.
    EXPECT_EQ(served.content_type, "text/plain; charset=utf-8") << r.uri;
    EXPECT_FALSE(served.reason.empty()) << r.uri;
  }
}

// The first three codes must produce the text about a missing component, the last two the one
// about a failed creation. 0x8007139F shares its upper half with the missing ones, so the whole
// value has to be compared.
TEST(WebViewFailure, TheFailureMessageSaysMissingOrFailedWithTheCode) {
  const struct {
    std::uint32_t hresult;
    const char* says;
    const char* code;
  } cases[] = {
      {0x80070002, "缺少系统网页视图组件", "错误代码：0x80070002"},
      {0x8007007E, "缺少系统网页视图组件", "错误代码：0x8007007E"},
      // The runtime uninstalled after the program found it.
      {0x80070660, "缺少系统网页视图组件", "错误代码：0x80070660"},
      {0x80004005, "创建失败", "错误代码：0x80004005"},
      {0x8007139F, "创建失败", "错误代码：0x8007139F"},
  };
  for (const auto& c : cases) {
    const std::string text = core::web_view_failure_text(c.hresult);
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
    // The code appears as eight upper-case hexadecimal digits after "0x", as in 0x8007007E.
    EXPECT_NE(text.find(c.code), std::string::npos) << text;
  }
  // Zero would report success to whatever started the program.
  EXPECT_NE(core::NO_WEB_VIEW_EXIT_CODE, 0);
}

}  // namespace
}  // namespace zefko::test
