#pragma once
// One dispatcher for every page call: parse, check the caller and PageAllowList, route, answer
// exactly once. No exception leaves dispatch().

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "app.hpp"

namespace zefko::core {

// Who is calling: the transport fills this in from what it can verify.
struct Caller {
  std::string window_label;   // the calling page's window
  bool builtin_page = false;  // the page is the built-in one (not a remote origin)
};

using Reply = std::function<void(std::string answer)>;

class Bridge {
 public:
  explicit Bridge(Application& app) : app_(app) {}
  // request: {"op": NAME, "args": {...}}; reply is called exactly once, maybe later (dialogs).
  void dispatch(const Caller& caller, std::string_view request, Reply reply);

 private:
  Application& app_;
};

// No call of the protocol nests deeper than a few levels; the JSON parser recurses once per
// level, so a call nested a hundred thousand deep would end the process on its stack.
inline constexpr std::size_t MAX_CALL_DEPTH = 32;
// Whether the JSON text opens more than `limit` arrays or objects inside each other; looks only
// at brackets outside strings, before any tree is built.
bool nests_deeper_than(std::string_view text, std::size_t limit);

std::string answer_ok(const nlohmann::json& value);
std::string answer_error(const Error& error);

}  // namespace zefko::core
