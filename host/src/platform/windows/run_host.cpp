#include "platform/windows/run_host.hpp"

// Sections: the hooks · the guard · the event loop · the console companion · run_host.
//
// The program's life is the core's (core/program.hpp); this file gives it the Win32 parts.

#include <objbase.h>
#include <shellapi.h>
#include <windows.h>

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/config.hpp"
#include "core/host_action.hpp"
#include "core/page_protocol.hpp"
#include "core/program.hpp"
#include "platform/windows/autostart_registry.hpp"
#include "platform/windows/credential_store.hpp"
#include "platform/windows/instance_guard.hpp"
#include "platform/windows/main_window.hpp"
#include "platform/windows/services.hpp"
#include "platform/windows/tray.hpp"
#include "platform/windows/webview/web_view.hpp"
#include "platform/windows/win_handles.hpp"
#include "platform/windows/winhttp_transport.hpp"

namespace zefko::platform::windows {

namespace {

std::wstring identifier() { return widen(core::IDENTIFIER); }

// zefko.exe, whichever of the two programs runs: zefko.com starts it, and it is what the Run value
// names.
std::wstring windowed_program_path() {
  const std::wstring running = executable_path();
  return running.substr(0, running.find_last_of(L"\\/") + 1) + L"zefko.exe";
}

class WindowsProgram : public core::ProgramHooks {
 public:
  // One a process: the timers' procedure finds it here.
  WindowsProgram() { running_ = this; }
  ~WindowsProgram() override {
    running_ = nullptr;
    for (const auto& [timer, tick] : timers_) ::KillTimer(nullptr, timer);
    timers_.clear();
    // The web view and the window go before COM does.
    loop_.reset();
    tray_.reset();
    dialogs_.reset();
    page_.reset();
    window_.reset();
    if (com_started_) ::CoUninitialize();
  }

  // ---- the hooks -------------------------------------------------------------------------------

  std::optional<std::filesystem::path> config_folder() override {
    auto roaming = roaming_app_data();
    if (!roaming) return std::nullopt;
    return *roaming / std::string(core::IDENTIFIER);
  }

  std::filesystem::path home_folder() override { return user_profile().value_or(std::filesystem::path()); }

  bool run_on_new_thread(std::size_t stack_bytes, void (*body)(void*), void* data) override {
    struct Call {
      void (*body)(void*);
      void* data;
    } call{body, data};
    UniqueHandle thread(::CreateThread(
        nullptr, stack_bytes,
        [](void* p) -> DWORD {
          auto* c = static_cast<Call*>(p);
          c->body(c->data);
          return 0;
        },
        &call, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
    if (!thread) return false;
    ::WaitForSingleObject(thread.get(), INFINITE);
    return true;
  }

  core::Result<std::optional<std::string>> deliver(std::string_view message) override {
    // Asked to quit, the launch returns once the instance has ended, since an uninstaller
    // removes the program's files right after.
    const auto action = core::decode_host_action(message);
    const bool quitting = action && action->kind == core::HostAction::Kind::quit;
    return InstanceGuard::deliver(identifier(), message, quitting);
  }

  core::Result<bool> forget_own_autostart() override {
    return RegistryAutostart(widen(core::PRODUCT_NAME), windowed_program_path()).disable_if_this_program();
  }

  void prepare() override { enable_per_monitor_dpi(); }

  core::Window& open_window(const core::MainWindowSettings& settings) override {
    window_ = std::make_unique<MainWindow>(settings);
    if (window_->hwnd() == nullptr) core::fatal("running the application failed: cannot create the window");
    // Shown once docked and its page loaded (open_page), so that no empty or white window shows.
    window_->on_page_keyboard([this] {
      if (page_) page_->give_keyboard();
    });
    return *window_;
  }

  void open_page(core::Window&, std::function<void(core::PageHost&)> ready) override {
    HWND window = window_->hwnd();
    // Without its page the program is of no use: the person learns why, and it ends before
    // anything of theirs is read or written. The message box is modal, so it waits for the
    // window procedure rather than run inside the web view's own callback.
    auto stop = [window](HRESULT failure) {
      auto tell = [window, failure] {
        show_web_view_failure(window, failure);
        ::PostQuitMessage(core::NO_WEB_VIEW_EXIT_CODE);
      };
      if (!post_to_window(window, tell)) tell();
    };
    page_ = std::make_unique<WebView2PageView>(
        window, urls_, [ready = std::move(ready)](WebView2PageView& page) { ready(page); }, stop);
    // The web view's window lands above the resize edges; they go back on top.
    page_->on_attached([this] { window_->raise_edges(); });
    page_->on_first_shown([this, window] {
      (void)post_to_window(window, [this] { window_->present(); });
    });
    page_->on_theme([this](const std::string& theme) { window_->set_background(theme_colour(theme)); });
    if (const HRESULT started = page_->start(); FAILED(started)) stop(started);
  }

  core::Services services(const core::AppConfiguration& configuration, core::Window&) override {
    autostart_ = std::make_unique<RegistryAutostart>(widen(configuration.identity.product_name), executable_path());
    dialogs_ = std::make_unique<ItemSaveDialog>(window_->hwnd());
    tray_ = std::make_unique<TrayHost>();
    http_ = std::make_unique<WinHttpTransport>(
        [loop = loop_.get()](std::function<void()> answer) { loop->post(std::move(answer)); });
    core::Services services{autostart_.get(), &urls_, &clock_, dialogs_.get(), tray_.get(), &control_};
    services.http = http_.get();
    services.secrets = &secrets_;
    services.loop = loop_.get();
    return services;
  }

  void repeat(std::chrono::seconds period, std::function<void()> tick) override {
    const UINT_PTR timer = ::SetTimer(nullptr, 0, static_cast<UINT>(period.count() * 1000), on_timer);
    if (timer != 0) timers_[timer] = std::move(tick);
  }

  // ---- the guard -------------------------------------------------------------------------------

  core::Result<std::optional<std::string>> claim(const std::string& message, core::Receiver receive) override {
    std::string answer;
    auto claimed = InstanceGuard::claim(identifier(), message, answer);
    if (!claimed) return std::unexpected(claimed.error());
    if (!*claimed) return std::optional<std::string>(std::move(answer));
    guard_ = std::move(*claimed);
    guard_->on_handover(std::move(receive));
    return std::optional<std::string>();
  }

  // ---- the event loop --------------------------------------------------------------------------

  int run_loop(const std::function<void()>& start) override {
    // The save dialog is a COM object of the single-threaded apartment.
    if (FAILED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {
      core::fatal("running the application failed: COM cannot start");
    }
    com_started_ = true;
    start();
    MSG message;
    BOOL got;
    while ((got = ::GetMessageW(&message, nullptr, 0, 0)) != 0) {
      if (got == -1) core::fatal("running the application failed: the message loop broke");
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
    // Later launches stop reaching the application before it goes, and so do the transport's
    // answers.
    if (guard_) guard_->on_handover({});
    http_.reset();
    return static_cast<int>(message.wParam);
  }

 private:
  static void CALLBACK on_timer(HWND, UINT, UINT_PTR timer, DWORD) {
    if (running_ == nullptr) return;
    const auto found = running_->timers_.find(timer);
    if (found != running_->timers_.end()) found->second();
  }

  static inline WindowsProgram* running_ = nullptr;
  bool com_started_ = false;
  std::unique_ptr<InstanceGuard> guard_;
  std::map<UINT_PTR, std::function<void()>> timers_;
  ShellUrlOpener urls_;
  SystemClock clock_;
  MessageLoopControl control_;
  // Answers still due when the loop ended hold the web view's references: dropped first.
  std::unique_ptr<WindowUiLoop> loop_ = std::make_unique<WindowUiLoop>();
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<WebView2PageView> page_;
  std::unique_ptr<RegistryAutostart> autostart_;
  std::unique_ptr<ItemSaveDialog> dialogs_;
  std::unique_ptr<TrayHost> tray_;
  std::unique_ptr<WinHttpTransport> http_;
  CredentialStore secrets_;
};

// ---- the console companion --------------------------------------------------------------------------

// zefko.com: the same launch in a console, so that a shell waits for it and shows its answer and
// exit status. What would start the program starts zefko.exe beside it instead, and returns.
class ConsoleCompanion final : public WindowsProgram {
 public:
  explicit ConsoleCompanion(std::wstring arguments) : arguments_(std::move(arguments)) {}

  core::Result<std::optional<std::string>> claim(const std::string& message, core::Receiver) override {
    auto answer = deliver(message);
    if (!answer) return std::unexpected(answer.error());
    if (*answer) return answer;
    const std::wstring program = windowed_program_path();
    std::wstring command = L"\"" + program + L"\"" + arguments_;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr,
                          nullptr, &startup, &started)) {
      return fail_system("start zefko.exe");
    }
    ::CloseHandle(started.hThread);
    ::CloseHandle(started.hProcess);
    return std::optional<std::string>(std::string());
  }

 private:
  std::wstring arguments_;  // as typed, with the space before them
};

// The arguments after the program's name, as UTF-8.
std::vector<std::string> arguments() {
  int count = 0;
  LPWSTR* words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> out;
  for (int i = 1; i < count; ++i) out.push_back(narrow(words[i]));
  ::LocalFree(words);
  return out;
}

// The command line after the program's name, exactly as given.
std::wstring raw_arguments() {
  const wchar_t* line = ::GetCommandLineW();
  bool quoted = false;
  for (; *line != L'\0'; ++line) {
    if (*line == L'"') quoted = !quoted;
    if (!quoted && (*line == L' ' || *line == L'\t')) break;
  }
  return line;
}

}  // namespace

// ---- run_host -----------------------------------------------------------------------------------------

int run_host() {
  WindowsProgram program;
  return core::run_program(arguments(), program);
}

int run_console_companion() {
  // The answers hold Chinese; the console shows them as UTF-8.
  ::SetConsoleOutputCP(CP_UTF8);
  ConsoleCompanion companion(raw_arguments());
  const int status = core::run_program(arguments(), companion);
  std::fflush(stdout);
  std::fflush(stderr);
  return status;
}

}  // namespace zefko::platform::windows
