#pragma once
// The single-instance guard: a named mutex claims the identifier for this sign-in session, and a
// hidden message-only window of the same name is where later launches hand over. Creating a
// named mutex is atomic, so of launches racing each other exactly one becomes the running one.
//
// A hand-over is one WM_COPYDATA carrying the core's message (UTF-8; empty for a plain launch).
// A launch that wants the answer names a message-only window of its own in the WPARAM, and the
// running instance sends the answer there with a WM_COPYDATA of its own, at once or once its
// start has finished; the launch waits for it with its message loop running.

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/program.hpp"
#include "platform/windows/win_handles.hpp"

namespace zefko::platform::windows {

class InstanceGuard {
 public:
  // The running instance's guard, or nullptr when another instance runs and has taken
  // `message`: then `answer` holds its answer (empty for a plain launch, which waits for none).
  static core::Result<std::unique_ptr<InstanceGuard>> claim(const std::wstring& identifier,
                                                            std::string_view message, std::string& answer);
  // Hands `message` to a running instance without trying to become one: its answer (empty for an
  // empty message), or nullopt when none runs. `until_ended`: returns only once the instance's
  // process has ended as well (or fails after a while), as after asking it to quit.
  static core::Result<std::optional<std::string>> deliver(const std::wstring& identifier, std::string_view message,
                                                          bool until_ended = false);

  ~InstanceGuard();
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;

  // Runs on the main thread whenever a later launch hands over; empty stops taking them.
  void on_handover(core::Receiver receiver) { receiver_ = std::move(receiver); }

 private:
  InstanceGuard(UniqueHandle mutex, HWND receiver);
  static LRESULT CALLBACK receive(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  UniqueHandle mutex_;
  UniqueWindow window_;
  core::Receiver receiver_;
};

}  // namespace zefko::platform::windows
