/*
 * Turns addresses, page messages and failure codes into the plain values and texts that the web
 * view side exchanges with the host. The origin prefix check decides both whether a message's
 * sender counts as the page and whether a resource request is looked up at all. A call's id is
 * read from its envelope and written back around the answer, which lets the page match the two.
 * The functions keep no state between calls.
 */
#include "platform/windows/page_channel.hpp"

// Sections: addresses · channel envelopes · resource requests · the failure message.

#include <cstdio>

#include "core/assets.hpp"
#include "core/config.hpp"

namespace zefko::platform::windows {

// ---- addresses ------------------------------------------------------------------------------

bool is_page_address(std::string_view uri) { return uri.starts_with(PAGE_ORIGIN); }

// The label is the main window's whatever the source; only the flag depends on the address.
core::Caller channel_caller(std::string_view source) {
  return core::Caller{std::string(core::MAIN_WINDOW_LABEL), is_page_address(source)};
}

bool opens_in_browser(std::string_view uri) {
  const auto colon = uri.find(':');
  if (colon == std::string_view::npos) return false;
  std::string scheme(uri.substr(0, colon));
  for (char& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return (scheme == "http" || scheme == "https") && uri.substr(colon).starts_with("://");
}

// ---- channel envelopes --------------------------------------------------------------------------

std::optional<std::int64_t> channel_call_id(std::string_view message) {
  // With exceptions turned off, malformed text yields a discarded value, which the next line turns
  // into "no id".
  const core::json call = core::json::parse(message, nullptr, false);
  if (call.is_discarded() || !call.is_object()) return std::nullopt;
  const auto id = call.find("id");
  // 7 is accepted, while 7.0 and "7" are not.
  if (id == call.end() || !id->is_number_integer()) return std::nullopt;
  return id->get<std::int64_t>();
}

std::string channel_answer(std::int64_t id, std::string_view answer) {
  // The bridge's answer is JSON already; it goes in as it is rather than parsed and written again.
  std::string text = "{\"id\":" + std::to_string(id) + ",\"answer\":";
  // The text is not checked, so it must be one complete JSON value: id 7 with {"a":1} gives
  // {"id":7,"answer":{"a":1}}.
  text.append(answer);
  text.push_back('}');
  return text;
}

std::string channel_event(std::string_view event, const core::json& payload) {
  // Invalid UTF-8 in a string becomes the replacement character; the default handler would throw.
  return core::json{{"event", event}, {"payload", payload}}.dump(-1, ' ', false,
                                                                  core::json::error_handler_t::replace);
}

// ---- resource requests ----------------------------------------------------------------------------

ResourceAnswer answer_resource(std::string_view uri) {
  if (!is_page_address(uri)) return {403, "Forbidden", "", ""};
  std::string_view path = uri.substr(PAGE_ORIGIN.size());
  path = path.substr(0, path.find_first_of("?#"));
  const core::Asset* asset = core::find_asset(path);
  if (asset == nullptr) return {404, "Not Found", "", ""};
  auto body = core::decompress(*asset);
  // The asset exists but cannot be unpacked, so it is reported apart from a missing one.
  if (!body) return {500, "Damaged Page File", "", ""};
  return {200, "OK", std::string(asset->content_type), std::move(*body)};
}

// ---- the failure message ---------------------------------------------------------------------------

std::string web_view_failure_text(std::uint32_t hresult) {
  // No runtime installed, or the loader beside the program missing: both mean "missing".
  constexpr std::uint32_t FILE_NOT_FOUND = 0x80070002;
  constexpr std::uint32_t MODULE_NOT_FOUND = 0x8007007E;
  char code[16];
  // Eight padded digits after "0x" make ten characters, which fit the buffer with their
  // terminator.
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hresult));
  const bool missing = hresult == FILE_NOT_FOUND || hresult == MODULE_NOT_FOUND;
  std::string text = missing ? "Zefko 无法启动：缺少系统网页视图组件（WebView2 运行时）。\n"
                               "请安装 Microsoft Edge WebView2 运行时后重新打开 Zefko。"
                             : "Zefko 无法启动：系统网页视图组件（WebView2）创建失败。";
  return text + "\n\n错误代码：" + code;
}

}  // namespace zefko::platform::windows
