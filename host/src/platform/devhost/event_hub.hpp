#pragma once
// Host-to-page events for the devhost: every emitted event is queued, as one server-sent-events
// frame, for each connected /events listener; each listener's connection drains its own queue.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "core/shell.hpp"

namespace zefko::platform::devhost {

class EventHub final : public core::EventSink {
 public:
  using ListenerId = std::uint64_t;
  // A listener that stops reading is dropped once this many frames wait for it.
  static constexpr std::size_t MAX_QUEUED = 4096;

  core::Result<void> emit(std::string_view event, const core::json& payload) override;

  ListenerId connect();
  void disconnect(ListenerId id);
  // Waits up to `timeout` for frames and moves them into `out` (empty on a timeout). False when
  // the listener is to end: the hub was closed or the listener was dropped.
  bool wait(ListenerId id, std::chrono::milliseconds timeout, std::string& out);
  // Ends every listener and refuses new ones.
  void close();
  std::size_t listener_count() const;
  // How many listeners are blocked in wait() now.
  std::size_t waiting_count() const;

 private:
  struct Listener {
    std::deque<std::string> frames;
    bool dropped = false;
  };

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<ListenerId, Listener> listeners_;
  ListenerId next_id_ = 1;
  std::size_t waiting_ = 0;
  bool closed_ = false;
};

}  // namespace zefko::platform::devhost
