#pragma once
// The web view that shows the page: its web context (own data and cache folders, the zefko://
// scheme over the built-in assets, the sandbox), the refusal of every other address, the bridge's
// script message handler and the events pushed back into the page.

#include <webkit2/webkit2.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "core/bridge.hpp"
#include "core/shell.hpp"
#include "platform/linux/glib_handles.hpp"

namespace zefko::platform::linux_gtk {

// The scheme that serves the built-in page: zefko://app/<path in the asset table>.
inline constexpr std::string_view PAGE_SCHEME = "zefko";

// Whether an address belongs to the page: the built-in one, or the development server in a
// development build. A prefix match that includes the slash after the authority, so neither
// "zefko://app.other/" nor "http://localhost:14200/" passes.
bool is_page_address(std::string_view uri, bool dev_server);
// The caller the bridge sees for a message from the main window's web view showing `uri`.
core::Caller page_caller(std::string_view uri, bool dev_server);
// Only web addresses leave for the default browser; other schemes would launch arbitrary handlers.
bool opens_in_browser(std::string_view uri);
// The one expression that hands a host event to the page's client.
std::string dispatch_script(std::string_view event, const core::json& payload);

// Where the web view keeps its data and cache: $XDG_DATA_HOME and $XDG_CACHE_HOME joined with
// the application's identifier.
struct WebFolders {
  std::filesystem::path data;
  std::filesystem::path cache;
};
WebFolders web_folders();

class PageView final : public core::EventSink {
 public:
  PageView(const WebFolders& folders, bool dev_server);
  ~PageView() override;
  PageView(const PageView&) = delete;
  PageView& operator=(const PageView&) = delete;

  GtkWidget* widget() const { return GTK_WIDGET(view_.get()); }
  WebKitWebView* web_view() const { return view_.get(); }
  // The address the page starts from: the entry of the asset table, or the development server.
  std::string start_address(std::string_view entry) const;
  // Page calls are answered with "forbidden" until a bridge serves them.
  void serve(core::Bridge* bridge) { bridge_ = bridge; }
  void load(std::string_view entry);

  // Host-to-page events; the page's client may not be listening yet, which is not an error.
  core::Result<void> emit(std::string_view event, const core::json& payload) override;

 private:
  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  void answer(JSCValue* value, WebKitScriptMessageReply* reply);
  gboolean decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);

  bool dev_server_;
  GObjectPtr<WebKitWebContext> context_;
  GObjectPtr<WebKitUserContentManager> content_;
  GObjectPtr<WebKitWebView> view_;
  core::Bridge* bridge_ = nullptr;
};

}  // namespace zefko::platform::linux_gtk
