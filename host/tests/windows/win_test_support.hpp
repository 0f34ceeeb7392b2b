#pragma once
// Helpers of the Win32 backend's tests: pumping the thread's messages, an application over a
// platform, and starting the built zefko.exe in a fresh configuration.

#include <windows.h>

#include <gtest/gtest.h>
#include <shlobj.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "core/app.hpp"
#include "core/config.hpp"
#include "platform/windows/win_handles.hpp"

namespace zefko::test {

// Where the program keeps its files, named here rather than asked of the program, so that a
// wrong folder in the program shows as a failure.
inline std::filesystem::path config_folder() {
  PWSTR path = nullptr;
  EXPECT_TRUE(SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &path)));
  std::filesystem::path out = std::filesystem::path(path) / "com.vornel.desktop";
  ::CoTaskMemFree(path);
  return out;
}

// Dispatches this thread's messages for about `ms` milliseconds.
inline void pump_messages(DWORD ms) {
  const ULONGLONG end = ::GetTickCount64() + ms;
  do {
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
    ::Sleep(5);
  } while (::GetTickCount64() < end);
}

// Pumps messages until `done` holds or `ms` have passed; whether it held.
inline bool pump_until(const std::function<bool()>& done, DWORD ms = 10000) {
  const ULONGLONG end = ::GetTickCount64() + ms;
  while (!done()) {
    if (::GetTickCount64() > end) return false;
    pump_messages(20);
  }
  return true;
}

// A core application over the given platform, with its configuration folder below the temporary
// folder.
struct TestApplication {
  TestApplication(const core::AppConfiguration& config, core::Platform platform)
      : app(config, platform, std::filesystem::temp_directory_path() / "zefko-app-test",
            std::filesystem::temp_directory_path()) {}
  core::Application app;
};

// The built zefko.exe with the WebView2 runtime's loader from the SDK beside it: under Wine, a
// machine without the runtime.
inline constexpr const char* PROGRAM_WITHOUT_RUNTIME = ZEFKO_EXE;
// A copy of it beside the FAKE runtime loader (fake_webview2_runtime/): a runtime that is still
// starting, so the program runs without its page.
inline constexpr const char* PROGRAM_WITH_FAKE_RUNTIME = ZEFKO_EXE_WITH_FAKE_RUNTIME;
// The console companion beside that copy.
inline constexpr const char* COMPANION_WITH_FAKE_RUNTIME = ZEFKO_COM_WITH_FAKE_RUNTIME;

// Whether the build has the web view (the WebView2 SDK came from NuGet). Without it zefko.exe
// cannot start a page at all, so the tests that need the program running are skipped.
inline constexpr bool BUILT_WITH_WEB_VIEW = ZEFKO_WEB_VIEW != 0;
#define ZEFKO_SKIP_WITHOUT_WEB_VIEW()                                                                   \
  if (!::zefko::test::BUILT_WITH_WEB_VIEW)                                                              \
  GTEST_SKIP() << "SKIPPED: built without the WebView2 SDK (no dotnet client), so zefko.exe cannot " \
                  "run with a stand-in runtime"

// Sets an environment variable for the programs this process starts, and removes it again.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const wchar_t* name, const wchar_t* value) : name_(name) {
    ::SetEnvironmentVariableW(name, value);
  }
  ~ScopedEnvironment() { ::SetEnvironmentVariableW(name_, nullptr); }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  const wchar_t* name_;
};

// The texts of a dialog's static controls (a message box's text is one of them), joined by
// newlines.
inline std::wstring dialog_text(HWND dialog) {
  std::wstring text;
  ::EnumChildWindows(
      dialog,
      [](HWND child, LPARAM data) -> BOOL {
        wchar_t name[32] = {};
        ::GetClassNameW(child, name, 32);
        if (::lstrcmpiW(name, L"Static") != 0) return TRUE;
        wchar_t buffer[1024] = {};
        ::GetWindowTextW(child, buffer, 1024);
        auto* out = reinterpret_cast<std::wstring*>(data);
        if (buffer[0] != L'\0') *out += std::wstring(buffer) + L"\n";
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&text));
  return text;
}

// A started zefko.exe (by default the one with the fake runtime); killed if the test leaves it
// running.
class Program {
 public:
  // With `output`, the program's standard output and error both go to that file.
  explicit Program(const char* exe = PROGRAM_WITH_FAKE_RUNTIME, const std::vector<std::wstring>& args = {},
                   const std::filesystem::path& output = {}) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    std::wstring command = L"\"" + platform::windows::widen(exe) + L"\"";
    for (const std::wstring& arg : args) command += L" \"" + arg + L"\"";
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    platform::windows::UniqueHandle file;
    if (!output.empty()) {
      file.reset(::CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
      startup.dwFlags = STARTF_USESTDHANDLES;
      startup.hStdInput = nullptr;
      startup.hStdOutput = file.get();
      startup.hStdError = file.get();
    }
    PROCESS_INFORMATION info{};
    started_ = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, file ? TRUE : FALSE, 0, nullptr, nullptr,
                                &startup, &info) != FALSE;
    if (started_) {
      process_.reset(info.hProcess);
      ::CloseHandle(info.hThread);
      pid_ = info.dwProcessId;
    }
  }
  ~Program() {
    if (started_ && running()) {
      ::TerminateProcess(process_.get(), 99);
      ::WaitForSingleObject(process_.get(), 5000);
    }
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  bool started() const { return started_; }
  DWORD pid() const { return pid_; }
  bool running() const { return ::WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT; }
  // The exit code once it ended within `ms`, or -1.
  long wait(DWORD ms) const {
    if (::WaitForSingleObject(process_.get(), ms) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    ::GetExitCodeProcess(process_.get(), &code);
    return static_cast<long>(code);
  }
  // This program's top-level window of the class, or nullptr.
  HWND window(const wchar_t* window_class) const {
    struct Search {
      DWORD pid;
      const wchar_t* window_class;
      HWND found;
    } search{pid_, window_class, nullptr};
    ::EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
          auto* s = reinterpret_cast<Search*>(data);
          DWORD owner = 0;
          ::GetWindowThreadProcessId(window, &owner);
          wchar_t name[64] = {};
          ::GetClassNameW(window, name, 64);
          if (owner == s->pid && std::wstring(name) == s->window_class) {
            s->found = window;
            return FALSE;
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
  }
  HWND wait_window(const wchar_t* window_class, DWORD ms = 30000) const {
    HWND found = nullptr;
    pump_until([&] { return (found = window(window_class)) != nullptr || !running(); }, ms);
    return found;
  }

 private:
  bool started_ = false;
  platform::windows::UniqueHandle process_;
  DWORD pid_ = 0;
};

// A command-line launch run to its end: its exit code (-1 when it did not end in time) and all it
// printed.
struct Ran {
  long exit_code = -1;
  std::string output;
};
inline Ran run_to_end(const char* exe, const std::vector<std::wstring>& args, DWORD ms = 60000) {
  static int serial = 0;
  const std::filesystem::path output =
      std::filesystem::temp_directory_path() / ("zefko-output-" + std::to_string(++serial) + ".txt");
  Ran ran;
  {
    Program launch(exe, args, output);
    EXPECT_TRUE(launch.started());
    ran.exit_code = launch.wait(ms);
  }
  std::ifstream in(output, std::ios::binary);
  ran.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  in.close();
  std::error_code ignored;
  std::filesystem::remove(output, ignored);
  return ran;
}

}  // namespace zefko::test
