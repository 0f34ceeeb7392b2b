#pragma once
// The single-instance guard used when there is no session bus: whoever holds the exclusive
// flock on <folder>/<name>.lock is the running instance and listens on <folder>/<name>.sock; a
// later launch finds the lock taken and connects to the socket to hand over. The kernel drops
// the lock with the process, so a crashed instance never blocks the next start.
//
// A hand-over is one connection: the later launch writes its message (empty for a plain launch)
// and closes its side; the instance answers with one text and closes. A launch that waits for
// the answer (deliver) knows that its message was acted on, once.

#include <glib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/bridge.hpp"
#include "core/error.hpp"

namespace zefko::platform::linux_gtk {

// A file descriptor closed on every path.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd();
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

class InstanceLock {
 public:
  // Returns the lock when this process is the first; nullptr when another instance runs and has
  // been told of this launch. A starting instance may hold the lock before it listens, so a
  // later launch keeps trying for `patience` before it gives up with an error.
  static core::Result<std::unique_ptr<InstanceLock>> claim(
      const std::filesystem::path& folder, std::string_view name, std::string_view message = {},
      std::chrono::milliseconds patience = std::chrono::seconds(5));
  // Hands `message` to a running instance without trying to become one: its answer, or nullopt
  // when no instance listens.
  static core::Result<std::optional<std::string>> deliver(const std::filesystem::path& folder,
                                                          std::string_view name, std::string_view message);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Runs `handler` on the main loop for every later launch, from now on; what it hands its
  // reply, at once or later, is the launch's answer.
  using Handler = std::function<void(const std::string& message, core::Reply reply)>;
  void on_handover(Handler handler) { handler_ = std::move(handler); }

 private:
  InstanceLock(UniqueFd lock, UniqueFd listener, std::filesystem::path socket_path);
  static gboolean on_connection(gint fd, GIOCondition condition, gpointer self);

  UniqueFd lock_;
  UniqueFd listener_;
  std::filesystem::path socket_path_;
  guint source_ = 0;
  Handler handler_;
};

}  // namespace zefko::platform::linux_gtk
