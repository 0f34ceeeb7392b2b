#pragma once
// The single-instance guard: a named mutex claims the identifier for this sign-in session, and a
// hidden message-only window of the same name is where later launches hand over. Creating a
// named mutex is atomic, so of launches racing each other exactly one becomes the running one.

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "core/error.hpp"
#include "platform/windows/win_handles.hpp"

namespace zefko::platform::windows {

class InstanceGuard {
 public:
  // The running instance's guard, or nullptr when another instance runs and this launch has
  // handed over to it (the caller then exits with 0).
  static core::Result<std::unique_ptr<InstanceGuard>> claim(const std::wstring& identifier);

  ~InstanceGuard();
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;

  // Runs on the main thread whenever a later launch hands over.
  void on_handover(std::function<void()> handler) { handler_ = std::move(handler); }

 private:
  InstanceGuard(UniqueHandle mutex, HWND receiver);
  static LRESULT CALLBACK receive(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  UniqueHandle mutex_;
  UniqueWindow receiver_;
  std::function<void()> handler_;
};

}  // namespace zefko::platform::windows
