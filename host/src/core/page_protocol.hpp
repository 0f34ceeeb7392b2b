#pragma once
// What a web view and the host say to each other, the same for every backend: which addresses
// are the built-in page, the answers to the page's file requests, the envelope of a host event,
// the call envelope of a message channel without replies, what may leave for the browser, and
// the answer to a call that comes before the host serves. A backend only moves the bytes.
//   the page's site · the browser · files · calls and events · a web view that cannot run

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bridge.hpp"

namespace zefko::core {

// ---- the page's site -------------------------------------------------------------------------

// The built-in page's origin in a web view that loads only web addresses. The ".example" name
// never resolves, and every request to it is answered by the host from the asset table before it
// could leave the machine.
inline constexpr std::string_view WEB_PAGE_ORIGIN = "https://zefko.example/";

// Where a web view shows the page: its origin (ending with the slash after the authority) and,
// in a development build, the development server too.
struct PageSite {
  std::string_view origin;
  std::string_view dev_server = {};

  // Whether an address (a navigation, a message's sender) is the page: a prefix match that
  // includes the slash after the authority, so neither "zefko://app.other/" nor
  // "https://zefko.example.net/" passes.
  bool is_page(std::string_view uri) const;
  // Whether an Origin header names the page's origin exactly.
  bool is_origin(std::string_view origin_header) const;
  // The caller the bridge sees for a message from the main window's page showing `uri`.
  Caller caller(std::string_view uri) const;
  // The address the page starts from: the development server, or the entry on the origin.
  std::string start_address(std::string_view entry) const;
};

// ---- the browser -------------------------------------------------------------------------------

// Only web addresses ("http://", "https://", any case) leave for the default browser; other
// schemes would launch arbitrary handlers.
bool opens_in_browser(std::string_view uri);

// ---- files ---------------------------------------------------------------------------------------

// The answer to one request for a file of the page.
struct ResourceAnswer {
  int status = 0;
  std::string reason;
  std::string content_type;  // the file's type, or ERROR_CONTENT_TYPE for a refusal
  std::string body;          // empty for a refusal
};
inline constexpr std::string_view ERROR_CONTENT_TYPE = "text/plain; charset=utf-8";
// A file of the asset table by its path ("", "/" and "index.html" are the entry; a query or
// fragment is ignored): 200, 404 when missing, 500 when its bytes are damaged.
ResourceAnswer answer_asset(std::string_view path);
// The same for a whole address: any address off the site's origin is 403.
ResourceAnswer answer_resource(const PageSite& site, std::string_view uri);

// ---- calls and events ------------------------------------------------------------------------------

// {"event": NAME, "payload": PAYLOAD}, ASCII-only: also a valid JavaScript expression and one
// line of an event stream, whatever the payload holds.
std::string event_envelope(std::string_view event, const json& payload);
// The one expression that hands a host event to the page's client in a web view that runs
// scripts for the host.
std::string dispatch_script(std::string_view event, const json& payload);

// A page call on a message channel that has no replies of its own is the bridge's call with an
// "id" beside "op" and "args"; the id of one that carries a whole number there, else none (such
// a call cannot be answered).
std::optional<std::int64_t> channel_call_id(std::string_view message);
// {"id": ID, "answer": ANSWER}, ANSWER being the bridge's answer text.
std::string channel_answer(std::int64_t id, std::string_view answer);

// Serves one page call: "forbidden" while no bridge serves (before start-up finished and after
// the end), else the bridge's answer, now or later, exactly once.
void serve_page_call(Bridge* bridge, const Caller& caller, std::string_view call, Reply reply);

// ---- a web view that cannot run -----------------------------------------------------------------

// Exit code of a start that could not show the page.
inline constexpr int NO_WEB_VIEW_EXIT_CODE = 3;
inline constexpr std::string_view FAILURE_TITLE = "Zefko";
// The message box text, in Chinese as the whole interface is: the runtime is missing (no
// runtime found, its loader missing beside the program, or the runtime uninstalled) or failed,
// with the error code.
std::string web_view_failure_text(std::uint32_t hresult);

}  // namespace zefko::core
