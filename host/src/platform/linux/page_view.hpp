#pragma once
// The web view that shows the page: its web context (own data and cache folders, the zefko://
// scheme over the built-in assets, the sandbox), the refusal of every other address, the bridge's
// script message handler and the events pushed back into the page.

#include <webkit2/webkit2.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "core/bridge.hpp"
#include "core/page_protocol.hpp"
#include "core/program.hpp"
#include "platform/linux/glib_handles.hpp"

namespace zefko::platform::linux_gtk {

// The scheme that serves the built-in page: zefko://app/<path in the asset table>.
inline constexpr std::string_view PAGE_SCHEME = "zefko";

// The page's site in this web view: the built-in scheme, and in a development build the
// development server too.
core::PageSite page_site(bool dev_server);

// Where the web view keeps its data and cache: $XDG_DATA_HOME and $XDG_CACHE_HOME joined with
// the application's identifier.
struct WebFolders {
  std::filesystem::path data;
  std::filesystem::path cache;
};
WebFolders web_folders();

class GtkPageView final : public core::PageHost {
 public:
  GtkPageView(const WebFolders& folders, bool dev_server);
  ~GtkPageView() override;
  GtkPageView(const GtkPageView&) = delete;
  GtkPageView& operator=(const GtkPageView&) = delete;

  GtkWidget* widget() const { return GTK_WIDGET(view_.get()); }
  WebKitWebView* web_view() const { return view_.get(); }
  // The address the page starts from: the entry of the asset table, or the development server.
  std::string start_address(std::string_view entry) const { return site_.start_address(entry); }
  // Page calls are answered with "forbidden" until a bridge serves them.
  void serve(core::Bridge* bridge) override { bridge_ = bridge; }
  void navigate(std::string_view entry) override;

  // Host-to-page events; the page's client may not be listening yet, which is not an error.
  core::Result<void> emit(std::string_view event, const core::json& payload) override;

 private:
  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  void answer(JSCValue* value, WebKitScriptMessageReply* reply);
  gboolean decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);

  core::PageSite site_;
  GObjectPtr<WebKitWebContext> context_;
  GObjectPtr<WebKitUserContentManager> content_;
  GObjectPtr<WebKitWebView> view_;
  core::Bridge* bridge_ = nullptr;
};

}  // namespace zefko::platform::linux_gtk
