#include "platform/windows/instance_guard.hpp"

#include <string>
#include <vector>

namespace zefko::platform::windows {

namespace {

constexpr const wchar_t* RECEIVER_CLASS = L"ZefkoInstanceReceiver";
// Marks a WM_COPYDATA as a handover, so that no other sender's data is taken for one.
constexpr ULONG_PTR HANDOVER = 0x5A464B31;  // "ZFK1"
// How long a later launch looks for the receiver of an instance that has only just claimed the
// name and not yet created its window.
constexpr DWORD FIND_RECEIVER_MS = 10000;

// The handed-over data: the launch's command line and working folder. The running instance
// ignores both, as a second launch's arguments are not the program's.
std::wstring handover_text() {
  std::wstring text = ::GetCommandLineW();
  text.push_back(L'\0');
  const DWORD n = ::GetCurrentDirectoryW(0, nullptr);
  if (n > 0) {
    std::wstring cwd(n, L'\0');
    cwd.resize(::GetCurrentDirectoryW(n, cwd.data()));
    text += cwd;
  }
  return text;
}

core::Result<void> hand_over(const std::wstring& identifier) {
  HWND receiver = nullptr;
  const ULONGLONG deadline = ::GetTickCount64() + FIND_RECEIVER_MS;
  while ((receiver = ::FindWindowExW(HWND_MESSAGE, nullptr, RECEIVER_CLASS, identifier.c_str())) == nullptr) {
    if (::GetTickCount64() > deadline) return core::fail("the running instance does not answer");
    ::Sleep(20);
  }
  // The running instance may bring its window to the front only with this launch's consent:
  // the system gives the foreground to the process the user just started.
  DWORD pid = 0;
  ::GetWindowThreadProcessId(receiver, &pid);
  if (pid != 0) ::AllowSetForegroundWindow(pid);
  const std::wstring text = handover_text();
  COPYDATASTRUCT data{HANDOVER, static_cast<DWORD>(text.size() * sizeof(wchar_t)),
                      const_cast<wchar_t*>(text.data())};
  DWORD_PTR answer = 0;
  if (!::SendMessageTimeoutW(receiver, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG,
                             FIND_RECEIVER_MS, &answer)) {
    return fail_system("hand over to the running instance");
  }
  return {};
}

}  // namespace

core::Result<std::unique_ptr<InstanceGuard>> InstanceGuard::claim(const std::wstring& identifier) {
  UniqueHandle mutex(::CreateMutexW(nullptr, FALSE, identifier.c_str()));
  if (!mutex) return fail_system("create the instance mutex");
  if (::GetLastError() == ERROR_ALREADY_EXISTS) {
    if (auto handed = hand_over(identifier); !handed) return std::unexpected(handed.error());
    return std::unique_ptr<InstanceGuard>();
  }

  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = receive;
  window_class.hInstance = ::GetModuleHandleW(nullptr);
  window_class.lpszClassName = RECEIVER_CLASS;
  ::RegisterClassExW(&window_class);  // already registered is fine
  HWND receiver = ::CreateWindowExW(0, RECEIVER_CLASS, identifier.c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE,
                                    nullptr, window_class.hInstance, nullptr);
  if (receiver == nullptr) return fail_system("create the instance receiver");
  auto guard = std::unique_ptr<InstanceGuard>(new InstanceGuard(std::move(mutex), receiver));
  ::SetWindowLongPtrW(receiver, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(guard.get()));
  return guard;
}

InstanceGuard::InstanceGuard(UniqueHandle mutex, HWND receiver)
    : mutex_(std::move(mutex)), receiver_(receiver) {}

InstanceGuard::~InstanceGuard() {
  if (receiver_) ::SetWindowLongPtrW(receiver_.get(), GWLP_USERDATA, 0);
}

LRESULT CALLBACK InstanceGuard::receive(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_COPYDATA) {
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
    auto* guard = reinterpret_cast<InstanceGuard*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (data == nullptr || data->dwData != HANDOVER || guard == nullptr) return FALSE;
    if (guard->handler_) guard->handler_();
    return TRUE;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace zefko::platform::windows
