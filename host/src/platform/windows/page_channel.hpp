#pragma once
// What the Windows web view and the host say to each other, kept free of Win32 so that it is
// tested on every build: the page's fixed local origin, the message channel's envelopes, the
// answers to the web view's resource requests, and the text shown when the web view cannot run.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/bridge.hpp"

namespace zefko::platform::windows {

// The built-in page's origin in the web view. The ".example" name never resolves, and every
// request to it is answered by the host from the asset table before it could leave the machine.
inline constexpr std::string_view PAGE_ORIGIN = "https://zefko.example/";
inline constexpr std::string_view PAGE_ENTRY_ADDRESS = "https://zefko.example/index.html";

// Whether an address (a message's source, a navigation) is the built-in page. A prefix match
// including the slash after the host, so "https://zefko.example.net/" does not pass.
bool is_page_address(std::string_view uri);
core::Caller channel_caller(std::string_view source);
// Only web addresses leave for the default browser; other schemes would launch arbitrary handlers.
bool opens_in_browser(std::string_view uri);

// A page call on the channel is the bridge's call with an "id" beside "op" and "args"; the id of
// one that carries a whole number there, else none (such a call cannot be answered).
std::optional<std::int64_t> channel_call_id(std::string_view message);
// {"id": ID, "answer": ANSWER}, ANSWER being the bridge's answer text.
std::string channel_answer(std::int64_t id, std::string_view answer);
// {"event": NAME, "payload": PAYLOAD}
std::string channel_event(std::string_view event, const core::json& payload);

// The answer to one resource request of the web view.
struct ResourceAnswer {
  int status = 0;
  std::string reason;
  std::string content_type;  // empty when the status is not 200
  std::string body;
};
// Files of the page from the asset table; a missing one is 404, any other address 403.
ResourceAnswer answer_resource(std::string_view uri);

// Exit code of a start that could not show the page.
inline constexpr int NO_WEB_VIEW_EXIT_CODE = 3;
inline constexpr std::string_view FAILURE_TITLE = "Zefko";
// The message box text, in Chinese as the whole interface is: the runtime is missing (no
// runtime found, or its loader missing beside the program) or failed, with the error code.
std::string web_view_failure_text(std::uint32_t hresult);

}  // namespace zefko::platform::windows
