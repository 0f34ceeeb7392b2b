// The Windows web view's side of the bridge that needs no Win32: which addresses are the page,
// the channel's envelopes around the bridge's calls and answers, the answers to resource
// requests from the asset table, and the failure message. Built on Linux and under Wine alike.

#include "platform/windows/page_channel.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/assets.hpp"
#include "core/config.hpp"

namespace zefko::test {
namespace {

namespace win = platform::windows;
using core::json;

// The origin has to open the address and be followed at once by a slash. That is what turns away
// the longer host, the added port and the address that carries the origin only in its path.
TEST(PageChannel, OnlyTheBuiltInOriginIsThePage) {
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
    EXPECT_EQ(win::is_page_address(c.uri), c.page) << c.uri;
    const core::Caller caller = win::channel_caller(c.uri);
    // The label is the same for a foreign address, so of these two fields only builtin_page tells
    // the page from anything else.
    EXPECT_EQ(caller.window_label, "main") << c.uri;
    EXPECT_EQ(caller.builtin_page, c.page) << c.uri;
  }
}

TEST(PageChannel, OnlyWebAddressesOpenInTheBrowser) {
  const struct {
    const char* uri;
    bool opens;
  } cases[] = {
      {"https://example.org/community", true}, {"HTTP://example.org/", true},
      {"file:///C:/Windows/system32/calc.exe", false}, {"ms-settings:display", false},
      {"javascript:alert(1)", false},          {"mailto:a@b.c", false},
      {"https:example.org", false},            {"no scheme at all", false},
  };
  for (const auto& c : cases) EXPECT_EQ(win::opens_in_browser(c.uri), c.opens) << c.uri;
}

// An id is taken only from a JSON integer, wherever it stands in the object. The text "7" and the
// fraction 7.5 are not converted, and an array, broken JSON or an empty message gives no id
// instead of an exception.
TEST(PageChannel, ACallsIdIsAWholeNumberBesideTheCall) {
  const struct {
    const char* message;
    // 64 bits wide: 123456789012 in the second row does not fit in 32.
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
  for (const auto& c : cases) EXPECT_EQ(win::channel_call_id(c.message), c.id) << c.message;
}

TEST(PageChannel, AnswersAndEventsAreTheEnvelopesThePageReads) {
  const std::string answer = core::answer_ok(json{{"rows", json::array({1, "二"})}});
  const json wrapped = json::parse(win::channel_answer(42, answer));
  // The answer arrives as JSON text and must be nested as an object; wrapped as a quoted string it
  // would differ here. Comparing parsed values leaves the order of the keys free.
  EXPECT_EQ(wrapped, (json{{"id", 42}, {"answer", json::parse(answer)}}));

  const json refused = json::parse(win::channel_answer(3, core::answer_error({"forbidden", "不行"})));
  // A refusal travels in the same envelope as a success: the error sits inside "answer", and the
  // id still says which call it belongs to.
  EXPECT_EQ(refused["answer"]["error"]["code"], "forbidden");
  EXPECT_EQ(refused["id"], 3);

  const json event = json::parse(win::channel_event("theme-changed", "WarmSand"));
  EXPECT_EQ(event, (json{{"event", "theme-changed"}, {"payload", "WarmSand"}}));
  EXPECT_FALSE(event.contains("id"));  // the page tells events from answers by this
}

TEST(PageChannel, ResourcesComeFromTheAssetTableWithTheirTypes) {
  const auto index = win::answer_resource("https://zefko.example/index.html");
  ASSERT_EQ(index.status, 200);
  EXPECT_EQ(index.content_type, "text/html; charset=utf-8");
  EXPECT_NE(index.body.find("<html"), std::string::npos);

  // Every file of the table, with or without a query, is served as itself.
  for (const core::Asset& asset : core::builtin_assets()) {
    // The origin and the path are joined with nothing between them, and the query must be dropped
    // before the table is searched.
    const auto served = win::answer_resource(std::string(win::PAGE_ORIGIN) + std::string(asset.path) + "?v=1");
    EXPECT_EQ(served.status, 200) << asset.path;
    EXPECT_EQ(served.content_type, asset.content_type) << asset.path;
    // The body is compared with the decompressed bytes, so the page receives plain content and not
    // the stored form. An asset that cannot be decompressed is compared with an empty body.
    EXPECT_EQ(served.body, core::decompress(asset).value_or("")) << asset.path;
  }
  // The bare root is served as well, though it names no file.
  EXPECT_EQ(win::answer_resource("https://zefko.example/").status, 200);

  // Inside the origin, a path that the table lacks gets 404, and climbing with ".." is just
  // another such path. Outside the origin the answer is 403, even for /index.html, which the table
  // does have.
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
    const auto served = win::answer_resource(r.uri);
    EXPECT_EQ(served.status, r.status) << r.uri;
    // A refusal carries neither text nor type, only its status.
    EXPECT_TRUE(served.body.empty()) << r.uri;
    EXPECT_TRUE(served.content_type.empty()) << r.uri;
  }
}

// The first two codes wrap the Win32 errors 2, file not found, and 126, module not found, and are
// reported as a missing component. The last row shares their 0x8007 prefix yet counts as a failed
// creation, so the whole code decides, not the prefix.
TEST(PageChannel, TheFailureMessageSaysMissingOrFailedWithTheCode) {
  const struct {
    std::uint32_t hresult;
    const char* says;
    const char* code;
  } cases[] = {
      {0x80070002, "缺少系统网页视图组件", "错误代码：0x80070002"},
      {0x8007007E, "缺少系统网页视图组件", "错误代码：0x8007007E"},
      {0x80004005, "创建失败", "错误代码：0x80004005"},
      {0x8007139F, "创建失败", "错误代码：0x8007139F"},
  };
  for (const auto& c : cases) {
    const std::string text = win::web_view_failure_text(c.hresult);
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
    // The code is shown as eight hexadecimal digits with capital letters, as 0x8007007E shows.
    EXPECT_NE(text.find(c.code), std::string::npos) << text;
  }
  // Zero is what a second launch returns after handing over, so a missing web view must end
  // differently.
  EXPECT_NE(win::NO_WEB_VIEW_EXIT_CODE, 0);
}

}  // namespace
}  // namespace zefko::test
