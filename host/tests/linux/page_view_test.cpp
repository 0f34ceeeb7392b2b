// The web view of the native program inside this process: a real WebKit web view with the
// zefko:// scheme, the navigation policy, the bridge's message handler answering from the real
// core::Bridge over a recording fake window, and events pushed into the page. Also the rounded
// window region. The rules it decides by are the core's page protocol (core/page_protocol_test).

#include "platform/linux/page_view.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/bridge.hpp"
#include "core/fakes.hpp"
#include "core/test_support.hpp"
#include "linux/gtk_support.hpp"
#include "platform/linux/main_window.hpp"

namespace zefko::test {
namespace {

namespace gtk = platform::linux_gtk;
using core::json;

// ---- the rules ---------------------------------------------------------------------------------

TEST(RoundRectSpans, CutsEachCornerByTheEllipseAndFillsTheRest) {
  const auto spans = gtk::round_rect_spans(401, 721, 8, 8);
  ASSERT_FALSE(spans.empty());
  // Rows are covered once each, top to bottom, inside the rectangle.
  int next_row = 0;
  long area = 0;
  for (const auto& s : spans) {
    EXPECT_EQ(s.y, next_row);
    EXPECT_GE(s.x, 0);
    EXPECT_LE(s.x + s.width, 401);
    EXPECT_EQ(s.x * 2 + s.width, 401);  // symmetric
    next_row = s.y + s.height;
    area += static_cast<long>(s.width) * s.height;
  }
  EXPECT_EQ(next_row, 721);
  // The corner rows are cut most at the edge and not at all past the radius.
  EXPECT_EQ(spans.front().x, 5);
  EXPECT_EQ(spans.back().x, 5);
  const auto middle = std::ranges::find_if(spans, [](const gtk::Span& s) { return s.height > 1; });
  ASSERT_NE(middle, spans.end());
  EXPECT_EQ(*middle, (gtk::Span{0, 8, 401, 721 - 16}));
  // Four quarter ellipses of radius 8 take about (4 - pi) * 64 pixels off the rectangle.
  const long cut = 401L * 721 - area;
  EXPECT_GT(cut, 40);
  EXPECT_LT(cut, 70);
}

TEST(RoundRectSpans, DegenerateShapes) {
  EXPECT_EQ(gtk::round_rect_spans(100, 50, 0, 0), (std::vector<gtk::Span>{{0, 0, 100, 50}}));
  EXPECT_TRUE(gtk::round_rect_spans(0, 50, 8, 8).empty());
  EXPECT_TRUE(gtk::round_rect_spans(50, 0, 8, 8).empty());
  // A radius larger than half the rectangle is held to half of it: still inside, still covered.
  for (const auto& s : gtk::round_rect_spans(10, 10, 50, 50)) {
    EXPECT_GE(s.x, 0);
    EXPECT_LE(s.x + s.width, 10);
  }
}

// ---- the web view ---------------------------------------------------------------------------------

class PageViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gtk_ready()) << "no display (run the tests through scripts/with-display)";
    page = std::make_unique<gtk::GtkPageView>(gtk::WebFolders{dir / "data", dir / "cache"}, false);
    page->serve(&bridge);
  }

  void TearDown() override {
    if (page) page->serve(nullptr);
  }

  // Shows a test document as if it were a file of the built-in page.
  void open_test_page() {
    bool loaded = false;
    const gulong id = g_signal_connect(page->web_view(), "load-changed",
                                       G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer done) {
                                         if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(done) = true;
                                       }),
                                       &loaded);
    webkit_web_view_load_html(page->web_view(), "<!doctype html><title>t</title><p>test</p>",
                              "zefko://app/test.html");
    ASSERT_TRUE(spin_until([&] { return loaded; }));
    g_signal_handler_disconnect(page->web_view(), id);
  }

  // Runs an async function body in the page and returns its result as text.
  std::string run_js(const std::string& body) {
    struct Outcome {
      bool done = false;
      std::string text;
    } outcome;
    webkit_web_view_call_async_javascript_function(
        page->web_view(), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* result, gpointer data) {
          auto* out = static_cast<Outcome*>(data);
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
          if (value == nullptr) {
            out->text = std::string("error: ") + (error != nullptr ? error->message : "?");
            g_clear_error(&error);
          } else {
            gchar* text = jsc_value_to_string(value);
            out->text = text;
            g_free(text);
            g_object_unref(value);
          }
          out->done = true;
        },
        &outcome);
    EXPECT_TRUE(spin_until([&] { return outcome.done; }));
    return outcome.text;
  }

  // A page call through the bridge's message handler; the answer parsed.
  json call(const std::string& request_js) {
    const std::string text =
        run_js("return await window.webkit.messageHandlers.bridge.postMessage(" + request_js + ");");
    const json answer = json::parse(text, nullptr, false);
    EXPECT_FALSE(answer.is_discarded()) << text;
    return answer;
  }

  TempDir dir;
  FakePlatform fakes;
  core::AppConfiguration config = core::make_app_configuration();
  core::Application app{config, fakes.platform(), dir / "config", dir.path()};
  core::Bridge bridge{app};
  std::unique_ptr<gtk::GtkPageView> page;
};

TEST_F(PageViewTest, StartsAtTheBuiltInEntry) {
  EXPECT_EQ(page->start_address("index.html"), "zefko://app/index.html");
  EXPECT_EQ(gtk::GtkPageView(gtk::WebFolders{dir / "d2", dir / "c2"}, true).start_address("index.html"),
            "http://localhost:1420/");
}

TEST_F(PageViewTest, TheSchemeServesTheAssetTableWithItsContentTypes) {
  open_test_page();
  EXPECT_EQ(run_js(R"(const r = await fetch("zefko://app/index.html");
                     const text = await r.text();
                     return r.status + " " + r.headers.get("content-type") + " " + text.includes("<div id=\"app\">");)"),
            "200 text/html; charset=utf-8 true");
  // The page's script, by the name the page itself links.
  EXPECT_EQ(run_js(R"js(const r = await fetch("zefko://app/index.html");
                     const src = (await r.text()).match(/src="\.\/(assets\/[^"]+\.js)"/)[1];
                     const js = await fetch("zefko://app/" + src);
                     return js.status + " " + js.headers.get("content-type");)js"),
            "200 text/javascript; charset=utf-8");
  for (const char* missing : {"zefko://app/no-such-file.js", "zefko://other/index.html"}) {
    EXPECT_EQ(run_js(std::string("return await fetch(\"") + missing +
                     "\").then(r => \"served \" + r.status, () => \"refused\");"),
              "refused")
        << missing;
  }
}

TEST_F(PageViewTest, PageCallsAreAnsweredByTheBridge) {
  fakes.window.scale = 2.0;
  fakes.window.position = {-416, 60};
  open_test_page();

  const json scale = call(R"(JSON.stringify({op: "window.scaleFactor", args: {}}))");
  EXPECT_EQ(scale, (json{{"ok", true}, {"value", 2.0}}));
  const json position = call(R"(JSON.stringify({op: "window.outerPosition"}))");
  EXPECT_EQ(position, (json{{"ok", true}, {"value", {{"x", -416}, {"y", 60}}}}));

  // Not in the allow list: refused, and the window is not touched.
  const json focus = call(R"(JSON.stringify({op: "window.setFocus", args: {}}))");
  EXPECT_EQ(focus["ok"], false);
  EXPECT_EQ(focus["error"]["code"], "forbidden");
  EXPECT_EQ(fakes.window.count("set_focus"), 0u);

  // Something other than JSON text.
  const json number = call("42");
  EXPECT_EQ(number["ok"], false);
  EXPECT_EQ(number["error"]["code"], "bad-args");
}

TEST_F(PageViewTest, CallsAreRefusedUntilABridgeServesThem) {
  page->serve(nullptr);
  open_test_page();
  const json answer = call(R"(JSON.stringify({op: "window.scaleFactor"}))");
  EXPECT_EQ(answer["ok"], false);
  EXPECT_EQ(answer["error"]["code"], "forbidden");
}

TEST_F(PageViewTest, ALaterAnswerStillReachesThePage) {
  fakes.dialogs.deferred = true;
  open_test_page();
  struct Outcome {
    bool answered = false;
    std::string text;
  } outcome;
  webkit_web_view_call_async_javascript_function(
      page->web_view(),
      R"(return await window.webkit.messageHandlers.bridge.postMessage(JSON.stringify(
             {op: "dialog.save", args: {defaultPath: "plan.md", filters: [{name: "Markdown", extensions: ["md"]}]}}));)",
      -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Outcome*>(data);
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
        if (value != nullptr) {
          gchar* s = jsc_value_to_string(value);
          out->text = s;
          g_free(s);
          g_object_unref(value);
        }
        out->answered = true;
      },
      &outcome);
  ASSERT_TRUE(spin_until([&] { return fakes.dialogs.requests.size() == 1; }));
  spin_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(outcome.answered);
  fakes.dialogs.answers.push_back((dir / "plan.md").string());
  fakes.dialogs.finish();
  ASSERT_TRUE(spin_until([&] { return outcome.answered; }));
  EXPECT_EQ(json::parse(outcome.text), (json{{"ok", true}, {"value", (dir / "plan.md").string()}}));
}

TEST_F(PageViewTest, EventsReachThePagesDispatcher) {
  open_test_page();
  // Without a listener the call expression does nothing and nothing fails.
  EXPECT_TRUE(page->emit("theme-changed", "DeepGray").has_value());
  run_js("window.__seen = []; window.__zefko = {dispatch: (e) => window.__seen.push(e)}; return 1;");
  EXPECT_TRUE(page->emit("theme-changed", "WarmSand").has_value());
  EXPECT_TRUE(page->emit("window-moved", json{{"x", -5}, {"y", 7}}).has_value());
  const json seen = json::parse(run_js("return JSON.stringify(window.__seen);"));
  EXPECT_EQ(seen, (json::array({{{"event", "theme-changed"}, {"payload", "WarmSand"}},
                                {{"event", "window-moved"}, {"payload", {{"x", -5}, {"y", 7}}}}})));
}

TEST_F(PageViewTest, TheViewNeverLeavesThePage) {
  open_test_page();
  run_js(R"(location.href = "https://example.org/elsewhere"; return 1;)");
  spin_for(std::chrono::milliseconds(500));
  EXPECT_STREQ(webkit_web_view_get_uri(page->web_view()), "zefko://app/test.html");
  EXPECT_EQ(run_js("return document.title;"), "t");

  // Not even a document of its own under another address.
  webkit_web_view_load_html(page->web_view(), "<title>other</title>", "https://example.org/");
  spin_for(std::chrono::milliseconds(500));
  EXPECT_EQ(run_js("return location.href + ' ' + document.title;"), "zefko://app/test.html t");
}

}  // namespace
}  // namespace zefko::test
