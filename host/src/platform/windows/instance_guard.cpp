#include "platform/windows/instance_guard.hpp"

// Sections: the launch's side · the running instance's side.

#include <chrono>
#include <string>
#include <vector>

#include "core/sync_request.hpp"

namespace zefko::platform::windows {

namespace {

constexpr const wchar_t* RECEIVER_CLASS = L"ZefkoInstanceReceiver";
constexpr const wchar_t* ANSWER_CLASS = L"ZefkoInstanceAnswer";
// Marks a WM_COPYDATA as a hand-over or its answer, so that no other sender's data is taken
// for one.
constexpr ULONG_PTR HANDOVER = 0x5A464B32;  // "ZFK2"
constexpr ULONG_PTR ANSWER = 0x5A464B41;    // "ZFKA"
// How long a later launch looks for the receiver of an instance that has only just claimed the
// name and not yet created its window.
constexpr DWORD FIND_RECEIVER_MS = 10000;
// How long it waits for an answer: the running instance answers once its page is ready, which a
// starting web view may take a while for, and a sync once the page has synced or its wait ended.
constexpr DWORD ANSWER_MS = 120000;
static_assert(std::chrono::milliseconds(ANSWER_MS) > core::HANDOVER_ANSWER_WAIT);
// How long a launch that asked the instance to quit waits for its process to end: the instance
// commits its last writes and closes its web view first.
constexpr DWORD END_MS = 30000;

// ---- the launch's side ------------------------------------------------------------------------

struct Awaited {
  std::optional<std::string> answer;
};

LRESULT CALLBACK take_answer(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_COPYDATA) {
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
    auto* awaited = reinterpret_cast<Awaited*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (data == nullptr || data->dwData != ANSWER || awaited == nullptr) return FALSE;
    awaited->answer = std::string(static_cast<const char*>(data->lpData), data->cbData);
    return TRUE;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

core::Result<std::string> hand_over(const std::wstring& identifier, std::string_view message, bool until_ended) {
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

  // A plain launch needs no answer; an action waits for it.
  Awaited awaited;
  UniqueWindow answers;
  if (!message.empty()) {
    answers.reset(message_window(ANSWER_CLASS, take_answer, L""));
    if (!answers) return fail_system("create the answer window");
    ::SetWindowLongPtrW(answers.get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&awaited));
  }
  COPYDATASTRUCT data{HANDOVER, static_cast<DWORD>(message.size()), const_cast<char*>(message.data())};
  DWORD_PTR taken = 0;
  if (!::SendMessageTimeoutW(receiver, WM_COPYDATA, reinterpret_cast<WPARAM>(answers.get()),
                             reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG, FIND_RECEIVER_MS, &taken)) {
    return fail_system("hand over to the running instance");
  }
  if (taken != TRUE) return core::fail("the running instance refused the hand-over");
  if (message.empty()) return std::string();

  UniqueHandle instance(::OpenProcess(SYNCHRONIZE, FALSE, pid));
  const ULONGLONG answer_deadline = ::GetTickCount64() + ANSWER_MS;
  while (!awaited.answer) {
    const ULONGLONG now = ::GetTickCount64();
    if (now > answer_deadline) return core::fail("the running instance gave no answer in time");
    HANDLE handles[1] = {instance.get()};
    const DWORD woke = ::MsgWaitForMultipleObjects(instance ? 1 : 0, handles, FALSE,
                                                   static_cast<DWORD>(answer_deadline - now), QS_ALLINPUT);
    if (instance && woke == WAIT_OBJECT_0) {
      // Its answer may have come with the last messages it sent.
      MSG pending;
      while (::PeekMessageW(&pending, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&pending);
      if (!awaited.answer) return core::fail("the running instance went away");
      break;
    }
    MSG pending;
    while (::PeekMessageW(&pending, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&pending);
  }
  ::SetWindowLongPtrW(answers.get(), GWLP_USERDATA, 0);
  if (until_ended && instance && ::WaitForSingleObject(instance.get(), END_MS) != WAIT_OBJECT_0) {
    return core::fail("the running instance did not end");
  }
  return std::move(*awaited.answer);
}

}  // namespace

core::Result<std::unique_ptr<InstanceGuard>> InstanceGuard::claim(const std::wstring& identifier,
                                                                  std::string_view message, std::string& answer) {
  UniqueHandle mutex(::CreateMutexW(nullptr, FALSE, identifier.c_str()));
  if (!mutex) return fail_system("create the instance mutex");
  if (::GetLastError() == ERROR_ALREADY_EXISTS) {
    auto handed = hand_over(identifier, message, false);
    if (!handed) return std::unexpected(handed.error());
    answer = std::move(*handed);
    return std::unique_ptr<InstanceGuard>();
  }
  HWND receiver = message_window(RECEIVER_CLASS, receive, identifier.c_str());
  if (receiver == nullptr) return fail_system("create the instance receiver");
  auto guard = std::unique_ptr<InstanceGuard>(new InstanceGuard(std::move(mutex), receiver));
  ::SetWindowLongPtrW(receiver, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(guard.get()));
  return guard;
}

core::Result<std::optional<std::string>> InstanceGuard::deliver(const std::wstring& identifier,
                                                                std::string_view message, bool until_ended) {
  UniqueHandle mutex(::OpenMutexW(SYNCHRONIZE, FALSE, identifier.c_str()));
  if (!mutex) return std::optional<std::string>();  // no instance runs
  auto answer = hand_over(identifier, message, until_ended);
  if (!answer) return std::unexpected(answer.error());
  return std::optional<std::string>(std::move(*answer));
}

// ---- the running instance's side ----------------------------------------------------------------

InstanceGuard::InstanceGuard(UniqueHandle mutex, HWND receiver) : mutex_(std::move(mutex)), window_(receiver) {}

InstanceGuard::~InstanceGuard() {
  if (window_) ::SetWindowLongPtrW(window_.get(), GWLP_USERDATA, 0);
}

LRESULT CALLBACK InstanceGuard::receive(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_COPYDATA) {
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
    auto* guard = reinterpret_cast<InstanceGuard*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (data == nullptr || data->dwData != HANDOVER || guard == nullptr || !guard->receiver_) return FALSE;
    std::string text(static_cast<const char*>(data->lpData), data->cbData);
    HWND answers = reinterpret_cast<HWND>(wparam);
    guard->receiver_(std::move(text), [answers](std::string answer) {
      if (answers == nullptr || !::IsWindow(answers)) return;
      COPYDATASTRUCT reply{ANSWER, static_cast<DWORD>(answer.size()), answer.data()};
      DWORD_PTR ignored = 0;
      ::SendMessageTimeoutW(answers, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&reply), SMTO_ABORTIFHUNG,
                            FIND_RECEIVER_MS, &ignored);
    });
    return TRUE;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace zefko::platform::windows
