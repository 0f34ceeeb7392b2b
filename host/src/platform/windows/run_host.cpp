#include "platform/windows/run_host.hpp"

// Sections: fatal stops · the configuration record · run_host.

#include <objbase.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "core/app.hpp"
#include "core/bridge.hpp"
#include "core/config.hpp"
#include "core/host.hpp"
#include "platform/windows/autostart_registry.hpp"
#include "platform/windows/instance_guard.hpp"
#include "platform/windows/main_window.hpp"
#include "platform/windows/page_channel.hpp"
#include "platform/windows/services.hpp"
#include "platform/windows/tray.hpp"
#include "platform/windows/webview/web_view.hpp"
#include "platform/windows/win_handles.hpp"

namespace zefko::platform::windows {

namespace {

constexpr SIZE_T CONFIGURATION_STACK = 8 * 1024 * 1024;

// ---- fatal stops --------------------------------------------------------------------------------

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "zefko: %s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

// ---- the configuration record ----------------------------------------------------------------------

// Built on a thread of its own with an 8 MiB stack while this one waits, as the start-up asks.
core::AppConfiguration build_configuration() {
  struct Job {
    std::optional<core::AppConfiguration> configuration;
    std::string failure;
  } job;
  auto body = [](void* data) -> DWORD {
    auto* job = static_cast<Job*>(data);
    try {
      job->configuration = core::make_app_configuration();
    } catch (const std::exception& e) {
      job->failure = e.what();
    } catch (...) {
      job->failure = "unknown failure";
    }
    return 0;
  };
  UniqueHandle thread(::CreateThread(nullptr, CONFIGURATION_STACK, body, &job, STACK_SIZE_PARAM_IS_A_RESERVATION,
                                     nullptr));
  if (!thread) fatal("unable to create thread with 8MiB stack");
  ::WaitForSingleObject(thread.get(), INFINITE);
  if (!job.configuration) {
    std::fprintf(stderr, "zefko: the generated configuration context failed during creation: %s\n",
                 job.failure.c_str());
    std::exit(101);
  }
  return std::move(*job.configuration);
}

// The host around a window whose page is starting: the facilities, the core's application and
// its bridge to the page, then the message loop until it ends. The exit code.
int serve(const core::AppConfiguration& configuration, MainWindow& window, PageView& page, ShellUrlOpener& urls,
          InstanceGuard& guard) {
  RegistryAutostart autostart(widen(configuration.identity.product_name), executable_path());
  SystemClock clock;
  ItemSaveDialog dialogs(window.hwnd());
  TrayHost tray;
  MessageLoopControl control;
  core::Platform platform{&window, &page, &autostart, &urls, &clock, &dialogs, &tray, &control};

  std::optional<std::filesystem::path> config_dir;
  if (auto roaming = roaming_app_data()) config_dir = *roaming / std::string(core::IDENTIFIER);
  core::Application app(configuration, platform, config_dir, user_profile().value_or(std::filesystem::path()));
  guard.on_handover([&app] { core::on_second_instance(app); });
  core::Bridge bridge(app);
  page.serve(&bridge);

  if (auto setup = core::setup_host(app); !setup) {
    fatal("setting up the application failed: " + setup.error().message);
  }
  core::forward_window_events(window, page);

  MSG message;
  BOOL got;
  while ((got = ::GetMessageW(&message, nullptr, 0, 0)) != 0) {
    if (got == -1) fatal("running the application failed: the message loop broke");
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  // The page and a later launch stop reaching the application before it goes; leaving this
  // scope removes the tray icon before the process ends.
  page.serve(nullptr);
  guard.on_handover({});
  return static_cast<int>(message.wParam);
}

}  // namespace

// ---- run_host -----------------------------------------------------------------------------------------

int run_host() {
  enable_per_monitor_dpi();
  const core::AppConfiguration configuration = build_configuration();

  auto guard = InstanceGuard::claim(widen(configuration.identity.identifier));
  if (!guard) fatal("running the application failed: " + guard.error().message);
  if (!*guard) return 0;  // the running instance has this launch

  // The save dialog is a COM object of the single-threaded apartment.
  if (FAILED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {
    fatal("running the application failed: COM cannot start");
  }

  int exit_code = 0;
  {
    MainWindow window(configuration.main_window);
    if (window.hwnd() == nullptr) fatal("running the application failed: cannot create the window");
    window.present();

    ShellUrlOpener urls;
    // Without its page the program is of no use: the person learns why, and it ends before
    // anything of theirs is read or written. A failure found later ends the message loop.
    PageView page(window.hwnd(), urls, [&window](HRESULT failure) {
      show_web_view_failure(window.hwnd(), failure);
      ::PostQuitMessage(NO_WEB_VIEW_EXIT_CODE);
    });
    if (const HRESULT started = page.start(); FAILED(started)) {
      show_web_view_failure(window.hwnd(), started);
      exit_code = NO_WEB_VIEW_EXIT_CODE;
    } else {
      exit_code = serve(configuration, window, page, urls, **guard);
    }
  }
  ::CoUninitialize();
  return exit_code;
}

}  // namespace zefko::platform::windows
