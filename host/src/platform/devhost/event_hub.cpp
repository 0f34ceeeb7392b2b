/*
 * Fans events out to listeners, each with its own queue of finished frames. emit appends to the
 * queues and wakes the waiters; a listener connects, calls wait repeatedly and disconnects at the
 * end. One mutex guards the queues, the closed flag and the waiting count. Once wait has answered
 * false for an id, it keeps doing so.
 */
#include "platform/devhost/event_hub.hpp"

#include "core/page_protocol.hpp"

namespace zefko::platform::devhost {

core::Result<void> EventHub::emit(std::string_view event, const core::json& payload) {
  // The envelope is one line: a frame's data must not contain a line break.
  std::string frame = "data: " + core::event_envelope(event, payload) + "\n\n";
  {
    std::lock_guard lock(mutex_);
    if (closed_) return core::fail("the event stream is closed");
    for (auto& [id, listener] : listeners_) {
      if (listener.dropped) continue;
      // A listener that stops reading must not grow its queue without limit. It is cut off for
      // good, since skipping single frames would leave a gap it could not notice.
      if (listener.frames.size() >= MAX_QUEUED) {
        listener.dropped = true;
        listener.frames.clear();
        continue;
      }
      listener.frames.push_back(frame);
    }
  }
  changed_.notify_all();
  return {};
}

EventHub::ListenerId EventHub::connect() {
  std::lock_guard lock(mutex_);
  const ListenerId id = next_id_++;
  Listener& listener = listeners_[id];
  // Connecting after close still yields an id, but its first wait returns false.
  listener.dropped = closed_;
  return id;
}

void EventHub::disconnect(ListenerId id) {
  std::lock_guard lock(mutex_);
  listeners_.erase(id);
}

bool EventHub::wait(ListenerId id, std::chrono::milliseconds timeout, std::string& out) {
  std::unique_lock lock(mutex_);
  const auto ready = [&] {
    const auto it = listeners_.find(id);
    return closed_ || it == listeners_.end() || it->second.dropped || !it->second.frames.empty();
  };
  ++waiting_;
  changed_.wait_for(lock, timeout, ready);
  --waiting_;
  // Looked up afresh: the mutex was released during the wait, so disconnect may have erased the
  // entry.
  const auto it = listeners_.find(id);
  if (closed_ || it == listeners_.end() || it->second.dropped) return false;
  for (std::string& frame : it->second.frames) out += frame;
  it->second.frames.clear();
  // A timeout without frames also ends here, with `out` unchanged.
  return true;
}

void EventHub::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

std::size_t EventHub::waiting_count() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

std::size_t EventHub::listener_count() const {
  std::lock_guard lock(mutex_);
  return listeners_.size();
}

}  // namespace zefko::platform::devhost
