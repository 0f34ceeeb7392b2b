#pragma once
// The small platform services of the Windows program: the default browser, the clock, the run
// loop's exit, the known folders and the save dialog.

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "core/database_worker.hpp"
#include "core/shell.hpp"

namespace zefko::platform::windows {

// Hands the address to the shell's handler for its scheme (the default browser for https). No
// command interpreter is involved, so nothing in the address is ever read as a command.
class ShellUrlOpener final : public core::UrlOpener {
 public:
  core::Result<void> open(std::string_view url) override;
};

class SystemClock final : public core::Clock {
 public:
  std::int64_t now_ms() override;
};

// Ends the message loop of the thread that made it; run_host then exits with the code.
class MessageLoopControl final : public core::AppControl {
 public:
  MessageLoopControl() : thread_(::GetCurrentThreadId()) {}
  bool request_exit(int exit_code) override;

 private:
  DWORD thread_;
};

// Work for the thread that made it: a message-only window of that thread takes a posted
// message and runs what is due, and its timers run delayed work. A window, not a thread message,
// so that the work also runs while a modal loop (a dialog, a menu) pumps the messages.
class WindowUiLoop final : public core::UiLoop {
 public:
  WindowUiLoop();
  ~WindowUiLoop() override;
  WindowUiLoop(const WindowUiLoop&) = delete;
  WindowUiLoop& operator=(const WindowUiLoop&) = delete;
  void post(std::function<void()> work) override;
  void post_after(std::chrono::milliseconds delay, std::function<void()> work) override;

 private:
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void run_due();
  void run_timer(UINT_PTR timer);

  HWND window_ = nullptr;
  std::mutex mutex_;
  std::deque<std::function<void()>> due_;
  // The UI thread's alone, as the timers are.
  std::map<UINT_PTR, std::function<void()>> delayed_;
  UINT_PTR next_timer_ = 1;
};

// The RoamingAppData known folder; nullopt when the system cannot say.
std::optional<std::filesystem::path> roaming_app_data();
// The user's profile folder (the home folder of the file-access scope).
std::optional<std::filesystem::path> user_profile();

// The common item dialogs for saving and for opening, modal to `owner`.
class ItemSaveDialog final : public core::SaveDialog {
 public:
  explicit ItemSaveDialog(HWND owner) : owner_(owner) {}
  void save(const core::SaveDialogRequest& request, core::SaveDialogDone done) override;
  void open(const core::OpenDialogRequest& request, core::SaveDialogDone done) override;

 private:
  HWND owner_;
};

// The pieces of a request as the dialog takes them: the folder (empty for the dialog's own
// choice), the file name, the filter patterns ("*.md"; "*.a;*.b") and the extension added to a
// name without one.
struct SaveDialogPlan {
  std::wstring folder;
  std::wstring file_name;
  std::vector<std::pair<std::wstring, std::wstring>> filters;
  std::wstring default_extension;
};
SaveDialogPlan plan_save_dialog(const core::SaveDialogRequest& request);

}  // namespace zefko::platform::windows
