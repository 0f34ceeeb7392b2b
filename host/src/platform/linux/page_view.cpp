#include "platform/linux/page_view.hpp"

// Sections: addresses and callers · the zefko:// scheme · the web view · bridge messages ·
// navigation policy · events.

#include <gio/gio.h>

#include <cstdio>
#include <exception>
#include <memory>

#include "core/config.hpp"

namespace zefko::platform::linux_gtk {

namespace {

constexpr std::string_view BRIDGE_HANDLER = "bridge";

// A GPU the engine can render with shows up as a DRM render node.
bool has_render_node() {
  GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
  if (dir == nullptr) return false;
  bool found = false;
  for (const char* name = nullptr; !found && (name = g_dir_read_name(dir)) != nullptr;) {
    found = g_str_has_prefix(name, "renderD");
  }
  g_dir_close(dir);
  return found;
}

}  // namespace

// ---- addresses ---------------------------------------------------------------------------------

core::PageSite page_site(bool dev_server) {
  return core::PageSite{core::PAGE_ORIGIN, dev_server ? core::DEV_SERVER_URL : std::string_view()};
}

WebFolders web_folders() {
  const std::string id(core::IDENTIFIER);
  return {std::filesystem::path(g_get_user_data_dir()) / id,
          std::filesystem::path(g_get_user_cache_dir()) / id};
}

// ---- the zefko:// scheme -------------------------------------------------------------------------

namespace {

void fail_request(WebKitURISchemeRequest* request, GIOErrorEnum code, const std::string& message) {
  GErrorPtr error(g_error_new_literal(G_IO_ERROR, code, message.c_str()));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

// Serves zefko://app/<path> from the built-in asset table; any other authority is not ours.
void serve_asset(WebKitURISchemeRequest* request, gpointer) {
  try {
    core::ResourceAnswer answer =
        core::answer_resource(page_site(false), webkit_uri_scheme_request_get_uri(request));
    if (answer.status == 403) return fail_request(request, G_IO_ERROR_PERMISSION_DENIED, "not the page's address");
    if (answer.status == 404) return fail_request(request, G_IO_ERROR_NOT_FOUND, "no such page file");
    if (answer.status != 200) return fail_request(request, G_IO_ERROR_INVALID_DATA, "damaged page file");

    const auto size = static_cast<gint64>(answer.body.size());
    auto* text = new std::string(std::move(answer.body));
    GBytesPtr bytes(g_bytes_new_with_free_func(
        text->data(), text->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, text));
    auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
    auto response = adopt(webkit_uri_scheme_response_new(stream.get(), size));
    const std::string& content_type = answer.content_type;
    webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
    // Also as a header, so the page's own fetches see the type too.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", content_type.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
    webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
  } catch (const std::exception& e) {
    fail_request(request, G_IO_ERROR_FAILED, e.what());
  } catch (...) {
    fail_request(request, G_IO_ERROR_FAILED, "cannot serve the page file");
  }
}

}  // namespace

// ---- the web view -------------------------------------------------------------------------------

GtkPageView::GtkPageView(const WebFolders& folders, bool dev_server) : site_(page_site(dev_server)) {
  // Explicit folders: WebKit's defaults would be named after the program, not the application.
  auto manager = adopt(webkit_website_data_manager_new(
      "base-data-directory", folders.data.c_str(), "base-cache-directory", folders.cache.c_str(), nullptr));
  context_ = adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
  webkit_web_context_set_sandbox_enabled(context_.get(), TRUE);
  // One page from memory, never a page to go back to: no cache of pages and resources to keep.
  webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  const std::string scheme(PAGE_SCHEME);
  webkit_web_context_register_uri_scheme(context_.get(), scheme.c_str(), serve_asset, nullptr, nullptr);
  // Secure, so the page is a secure context; CORS-enabled, so its module script (a CORS fetch)
  // loads from the scheme.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  content_ = adopt(webkit_user_content_manager_new());
  const std::string handler(BRIDGE_HANDLER);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_.get(), handler.c_str(),
                                                                         nullptr);
  g_signal_connect(content_.get(), ("script-message-with-reply-received::" + handler).c_str(),
                   G_CALLBACK(on_message), this);

  // Without a GPU the engine composites through a software GL: over a hundred MiB more, every
  // frame slower, and seconds before the first one reaches the screen. The page's look needs no
  // compositing (its one blur is a plain filter), so it is painted directly there.
  auto settings = adopt(webkit_settings_new());
  if (!has_render_node()) {
    webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  view_ = GObjectPtr<WebKitWebView>(WEBKIT_WEB_VIEW(
      g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "user-content-manager",
                                     content_.get(), "settings", settings.get(), nullptr))));
  g_signal_connect(view_.get(), "decide-policy", G_CALLBACK(on_decide_policy), this);
}

GtkPageView::~GtkPageView() {
  g_signal_handlers_disconnect_by_data(content_.get(), this);
  g_signal_handlers_disconnect_by_data(view_.get(), this);
}

void GtkPageView::navigate(std::string_view entry) {
  webkit_web_view_load_uri(view_.get(), start_address(entry).c_str());
}

// ---- bridge messages ------------------------------------------------------------------------------

gboolean GtkPageView::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                              gpointer self) {
  try {
    static_cast<GtkPageView*>(self)->answer(value, reply);
  } catch (...) {
    // Only an allocation can fail here; the page's promise is rejected when the reply is dropped.
    std::fputs("zefko: a page call could not be answered\n", stderr);
  }
  return TRUE;
}

void GtkPageView::answer(JSCValue* value, WebKitScriptMessageReply* reply) {
  // The reply may come later (a dialog), so it keeps the message's script context alive.
  std::shared_ptr<WebKitScriptMessageReply> held(webkit_script_message_reply_ref(reply),
                                                 webkit_script_message_reply_unref);
  std::shared_ptr<JSCContext> context(static_cast<JSCContext*>(g_object_ref(jsc_value_get_context(value))),
                                      g_object_unref);
  core::Reply send = [held, context](std::string text) {
    auto result = adopt(jsc_value_new_string(context.get(), text.c_str()));
    webkit_script_message_reply_return_value(held.get(), result.get());
  };

  if (!jsc_value_is_string(value)) {
    return send(core::answer_error({core::code::bad_args, "the call is not JSON text"}));
  }
  GCharPtr text(jsc_value_to_string(value));
  // The handler belongs to this web view's content manager alone, so the sender is the main
  // window's page; what it shows decides whether it is the built-in page.
  const char* uri = webkit_web_view_get_uri(view_.get());
  core::serve_page_call(bridge_, site_.caller(uri != nullptr ? uri : ""), text.get(), std::move(send));
}

// ---- navigation policy --------------------------------------------------------------------------------

gboolean GtkPageView::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer self) {
  try {
    return static_cast<GtkPageView*>(self)->decide(decision, type);
  } catch (...) {
    webkit_policy_decision_ignore(decision);  // when in doubt, stay on the page
    return TRUE;
  }
}

gboolean GtkPageView::decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // Nothing the page cannot show is downloaded.
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (webkit_response_policy_decision_is_mime_type_supported(response)) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string_view address = uri != nullptr ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && site_.is_page(address)) {
    return FALSE;
  }
  // The web view never leaves the page. A link the user followed opens in the default browser.
  webkit_policy_decision_ignore(decision);
  if (webkit_navigation_action_is_user_gesture(action) && core::opens_in_browser(address)) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri, nullptr, &error)) g_clear_error(&error);
  }
  return TRUE;
}

// ---- events ------------------------------------------------------------------------------------------

core::Result<void> GtkPageView::emit(std::string_view event, const core::json& payload) {
  try {
    const std::string script = core::dispatch_script(event, payload);
    webkit_web_view_evaluate_javascript(view_.get(), script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
    return {};
  } catch (const std::exception& e) {
    return core::fail(std::string("event ") + std::string(event) + ": " + e.what());
  }
}

}  // namespace zefko::platform::linux_gtk
