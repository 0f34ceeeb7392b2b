/*
 * Translates between a web view's raw addresses and messages and the host's bridge and asset
 * table, keeping no state between calls. A file request is checked against the site's origin,
 * stripped of it and looked up as an asset. A page call reaches the bridge with a caller that says
 * whether its address is the page. On a channel without replies, the id read from the call is
 * wrapped round the bridge's answer.
 */
#include "page_protocol.hpp"

// Sections: the page's site · the browser · files · calls and events · the failure message.

#include <cstdio>

#include "assets.hpp"
#include "config.hpp"

namespace zefko::core {

// ---- the page's site ------------------------------------------------------------------------------

bool PageSite::is_page(std::string_view uri) const {
  // Every address starts with an empty prefix, so without the empty checks an unset origin or
  // development server would match them all.
  if (!origin.empty() && uri.starts_with(origin)) return true;
  return !dev_server.empty() && uri.starts_with(dev_server);
}

bool PageSite::is_origin(std::string_view origin_header) const {
  return !origin.empty() && origin.ends_with('/') && origin_header.size() + 1 == origin.size() &&
         origin.starts_with(origin_header);
}

Caller PageSite::caller(std::string_view uri) const {
  return Caller{std::string(MAIN_WINDOW_LABEL), is_page(uri)};
}

std::string PageSite::start_address(std::string_view entry) const {
  if (!dev_server.empty()) return std::string(dev_server);
  return std::string(origin) + std::string(entry);
}

// ---- the browser ------------------------------------------------------------------------------------

bool opens_in_browser(std::string_view uri) {
  const auto colon = uri.find(':');
  if (colon == std::string_view::npos) return false;
  std::string scheme(uri.substr(0, colon));
  for (char& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return (scheme == "http" || scheme == "https") && uri.substr(colon).starts_with("://");
}

// ---- files ----------------------------------------------------------------------------------------------

namespace {

// A refusal still names its type: a web view may never complete a response without headers.
ResourceAnswer refusal(int status, std::string_view reason) {
  return {status, std::string(reason), std::string(ERROR_CONTENT_TYPE), ""};
}

}  // namespace

ResourceAnswer answer_asset(std::string_view path) {
  // With neither mark present, find_first_of gives npos and substr keeps the whole path;
  // "index.html?v=2" becomes "index.html".
  path = path.substr(0, path.find_first_of("?#"));
  const Asset* asset = find_asset(path);
  if (asset == nullptr) return refusal(404, "Not Found");
  auto body = decompress(*asset);
  if (!body) return refusal(500, "Damaged Page File");
  return {200, "OK", std::string(asset->content_type), std::move(*body)};
}

ResourceAnswer answer_resource(const PageSite& site, std::string_view uri) {
  if (site.origin.empty() || !uri.starts_with(site.origin)) return refusal(403, "Forbidden");
  return answer_asset(uri.substr(site.origin.size()));
}

// ---- calls and events ----------------------------------------------------------------------------------

std::string event_envelope(std::string_view event, const json& payload) {
  const json message{{"event", event}, {"payload", payload}};
  // The third argument escapes everything beyond ASCII; the replace handler turns invalid UTF-8
  // into U+FFFD, where the default handler would throw.
  return message.dump(-1, ' ', true, json::error_handler_t::replace);
}

std::string dispatch_script(std::string_view event, const json& payload) {
  // While the page has no client object yet, the guard ends the expression quietly and the event
  // is dropped instead of raising a script error.
  return "window.__zefko && window.__zefko.dispatch(" + event_envelope(event, payload) + ")";
}

std::optional<std::int64_t> channel_call_id(std::string_view message) {
  // Passing false turns parse exceptions off: malformed text comes back as a discarded value and
  // ends as "no id".
  const json call = json::parse(message, nullptr, false);
  if (call.is_discarded() || !call.is_object()) return std::nullopt;
  const auto id = call.find("id");
  // An id of 7 is taken; 7.0 and "7" are not.
  if (id == call.end() || !id->is_number_integer()) return std::nullopt;
  return id->get<std::int64_t>();
}

std::string channel_answer(std::int64_t id, std::string_view answer) {
  // The bridge's answer is JSON already; it goes in as it is rather than parsed and written again.
  std::string text = "{\"id\":" + std::to_string(id) + ",\"answer\":";
  // The answer must be one complete JSON value, since nothing checks it here: id 7 with
  // {"ok":true} gives {"id":7,"answer":{"ok":true}}.
  text.append(answer);
  text.push_back('}');
  return text;
}

void serve_page_call(Bridge* bridge, const Caller& caller, std::string_view call, Reply reply) {
  if (bridge == nullptr) return reply(answer_error({code::forbidden, "the host is not serving calls yet"}));
  bridge->dispatch(caller, call, std::move(reply));
}

// ---- the failure message -----------------------------------------------------------------------------

std::string web_view_failure_text(std::uint32_t hresult) {
  // No runtime installed, the loader beside the program missing, or the runtime uninstalled
  // since the program found it: all mean "missing".
  constexpr std::uint32_t FILE_NOT_FOUND = 0x80070002;
  constexpr std::uint32_t MODULE_NOT_FOUND = 0x8007007E;
  constexpr std::uint32_t PRODUCT_UNINSTALLED = 0x80070660;
  // "0x", eight digits and the terminating null take 11 of the 16 bytes.
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hresult));
  const bool missing = hresult == FILE_NOT_FOUND || hresult == MODULE_NOT_FOUND || hresult == PRODUCT_UNINSTALLED;
  std::string text = missing ? "Zefko 无法启动：缺少系统网页视图组件（WebView2 运行时）。\n"
                               "请安装 Microsoft Edge WebView2 运行时后重新打开 Zefko。"
                             : "Zefko 无法启动：系统网页视图组件（WebView2）创建失败。";
  return text + "\n\n错误代码：" + code;
}

}  // namespace zefko::core
