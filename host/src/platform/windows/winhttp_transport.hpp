#pragma once
// Sync's transport on Windows: WinHTTP on a worker thread of its own, so that a slow server
// never holds up the page. WinHTTP checks certificates against the system's store; redirects,
// cookies and the system's own sign-in are turned off, since the core alone follows redirects
// (within the account's origin) and adds the account's Authorization header.

#include <windows.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "core/sync_host.hpp"

namespace zefko::platform::windows {

class WinHttpTransport : public core::HttpTransport {
 public:
  // Runs an answer where the core runs (the UI thread, through the program's core::UiLoop).
  using Deliver = std::function<void(std::function<void()>)>;
  explicit WinHttpTransport(Deliver deliver);
  // Ends the request under way; answers not yet delivered are dropped with the program.
  ~WinHttpTransport() override;
  WinHttpTransport(const WinHttpTransport&) = delete;
  WinHttpTransport& operator=(const WinHttpTransport&) = delete;

  void send(core::HttpRequest request, core::HttpDone done) override;

 private:
  void work();

  Deliver deliver_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::pair<core::HttpRequest, core::HttpDone>> queue_;
  bool stopping_ = false;
  void* current_ = nullptr;  // the request handle under way, closed to end it early
  std::thread worker_;
};

}  // namespace zefko::platform::windows
