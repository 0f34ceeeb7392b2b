#include "platform/linux/run_host.hpp"

// Sections: fatal stops · the configuration record · the native host · actions from outside ·
// run_host.
//
// The single-instance guard is the GApplication's unique name "com.vornel.desktop" on the session
// bus: claiming a bus name is atomic, so of launches racing each other exactly one becomes the
// running instance, and the others' activation reaches it as a second "activate". Without a
// session bus the same guarantee comes from InstanceLock (an flock plus a Unix socket in
// $XDG_RUNTIME_DIR), and the GApplication runs without an identifier. Actions asked for on the
// command line travel the same two ways (platform/linux/action_channel.hpp).

#include <gtk/gtk.h>
#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <algorithm>
#include <functional>

#include "core/app.hpp"
#include "core/bridge.hpp"
#include "core/config.hpp"
#include "core/command_line.hpp"
#include "core/data_commands.hpp"
#include "core/data_safety.hpp"
#include "core/host.hpp"
#include "core/host_action.hpp"
#include "platform/linux/action_channel.hpp"
#include "platform/linux/glib_handles.hpp"
#include "platform/linux/instance_lock.hpp"
#include "platform/linux/main_window.hpp"
#include "platform/linux/page_view.hpp"
#include "platform/linux/save_dialog.hpp"
#include "platform/linux/services.hpp"
#include "platform/linux/tray_sni.hpp"
#include "platform/linux_common/autostart_xdg.hpp"

#ifndef ZEFKO_DEV_SERVER
#define ZEFKO_DEV_SERVER 0
#endif

namespace zefko::platform::linux_gtk {

namespace {

// A development build loads the page from the development server and serves the bridge to it.
constexpr bool DEV_SERVER = ZEFKO_DEV_SERVER != 0;
constexpr std::size_t CONFIGURATION_STACK = 8 * 1024 * 1024;
// How often a running instance looks whether its daily snapshot is due.
constexpr guint SNAPSHOT_CHECK_SECONDS = 3600;

// ---- fatal stops --------------------------------------------------------------------------------

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "zefko: %s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

// ---- the configuration record ------------------------------------------------------------------

// The configuration is built on its own thread with an 8 MiB stack while the main thread waits,
// and a failure there ends the process with exit code 101. Nothing in our configuration needs
// the stack or the thread; both are part of the program's required start-up behaviour, which
// other tools (and the Windows program) match, so they stay although they look removable.
core::AppConfiguration build_configuration() {
  struct Job {
    std::optional<core::AppConfiguration> configuration;
    std::string failure;
  } job;
  auto body = [](void* data) -> void* {
    auto* job = static_cast<Job*>(data);
    try {
      job->configuration = core::make_app_configuration();
    } catch (const std::exception& e) {
      job->failure = e.what();
    } catch (...) {
      job->failure = "unknown failure";
    }
    return nullptr;
  };

  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) fatal("unable to create thread with 8MiB stack");
  pthread_t thread;
  const bool created = pthread_attr_setstacksize(&attributes, CONFIGURATION_STACK) == 0 &&
                       pthread_create(&thread, &attributes, body, &job) == 0;
  pthread_attr_destroy(&attributes);
  if (!created) fatal("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);

  if (!job.configuration) {
    std::fprintf(stderr, "zefko: the generated configuration context failed during creation: %s\n",
                 job.failure.c_str());
    std::exit(101);
  }
  return std::move(*job.configuration);
}

// The application's roaming configuration folder: $XDG_CONFIG_HOME (or ~/.config) joined with
// the identifier; nullopt when there is no home folder to find it from.
std::optional<std::filesystem::path> configuration_folder() {
  auto base = linux_common::xdg_config_home();
  if (!base) return std::nullopt;
  return *base / std::string(core::IDENTIFIER);
}

// ---- the native host --------------------------------------------------------------------------------

class NativeHost {
 public:
  // bus_usable: false when a session bus address is set but leads nowhere.
  NativeHost(const core::AppConfiguration& configuration, GApplication* application, bool bus_usable)
      : configuration_(configuration), application_(application), bus_usable_(bus_usable), control_(application) {
    g_signal_connect(application, "startup", G_CALLBACK(on_startup), this);
    g_signal_connect(application, "activate", G_CALLBACK(on_activate), this);
  }

  ~NativeHost() {
    if (snapshot_timer_ != 0) g_source_remove(snapshot_timer_);
    g_signal_handlers_disconnect_by_data(application_, this);
    if (page_) page_->serve(nullptr);
  }

  NativeHost(const NativeHost&) = delete;
  NativeHost& operator=(const NativeHost&) = delete;

  int exit_code() const { return control_.exit_code(); }

  // A later launch has handed over to this instance: an empty message is a plain launch, which
  // shows the window; any other is an action. Messages that come before the host has started
  // wait for it.
  void receive(std::string message, std::function<void(std::string)> reply) {
    if (!app_) {
      pending_.emplace_back(std::move(message), std::move(reply));
      return;
    }
    reply(answer(message));
  }

 private:
  static void on_startup(GApplication*, gpointer self) {
    if (!gtk_init_check(nullptr, nullptr)) fatal("running the application failed: cannot open the display");
    // The web engine's sandbox relays the session bus named here into the page's process and
    // ends the program when that fails: with an address that leads nowhere (left behind by a
    // session that ended), the page is started without a bus, as with none at all. Unset only
    // now, so that nothing before started a bus of its own in its place.
    if (!static_cast<NativeHost*>(self)->bus_usable_) g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }

  std::string answer(const std::string& message) {
    if (message.empty()) {
      core::on_second_instance(*app_);
      // A restore ends with such a launch: the page loads the restored database.
      core::reload_if_restored(*app_);
      return core::encode_host_answer({});
    }
    auto action = core::decode_host_action(message);
    if (!action) return core::encode_host_answer(std::unexpected(action.error()));
    return core::encode_host_answer(core::perform_host_action(*app_, *action));
  }

  static void on_activate(GApplication*, gpointer self) {
    auto* host = static_cast<NativeHost*>(self);
    try {
      if (host->started_) return host->receive({}, [](std::string) {});
      host->started_ = true;
      host->start();
      for (auto& [message, reply] : std::exchange(host->pending_, {})) reply(host->answer(message));
    } catch (const std::exception& e) {
      fatal(std::string("running the application failed: ") + e.what());
    } catch (...) {
      fatal("running the application failed");
    }
  }

  void start() {
    // The tray and the closed window keep the program running, not a window count.
    g_application_hold(application_);

    const core::MainWindowSettings& settings = configuration_.main_window;
    // The window shows first: starting the web engine takes longer than the whole window does,
    // and the window need not wait for it.
    window_ = std::make_unique<MainWindow>(settings);
    window_->present();
    page_ = std::make_unique<PageView>(web_folders(), DEV_SERVER);
    window_->set_content(page_->widget());
    dialogs_ = std::make_unique<GtkSaveDialog>(window_->gtk_window());
    autostart_ = std::make_unique<linux_common::XdgAutostart>();
    tray_ = std::make_unique<SniTrayHost>(bus_usable_);

    core::Platform platform{window_.get(), page_.get(),    autostart_.get(), &urls_,
                            &clock_,       dialogs_.get(), tray_.get(),      &control_};
    app_ = std::make_unique<core::Application>(configuration_, platform, configuration_folder(),
                                               std::filesystem::path(g_get_home_dir()));
    bridge_ = std::make_unique<core::Bridge>(*app_);
    page_->serve(bridge_.get());

    // Before the page opens the database.
    core::start_data_safety(*app_, std::chrono::system_clock::now(), log_line);
    snapshot_timer_ = g_timeout_add_seconds(SNAPSHOT_CHECK_SECONDS, &NativeHost::on_snapshot_check, this);
    page_->load(settings.url);

    if (auto setup = core::setup_host(*app_); !setup) {
      fatal("setting up the application failed: " + setup.error().message);
    }
    core::forward_window_events(*window_, *page_);
  }

  static void log_line(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
  }

  static gboolean on_snapshot_check(gpointer self) {
    auto* host = static_cast<NativeHost*>(self);
    if (host->app_) core::keep_daily_snapshot(*host->app_, std::chrono::system_clock::now(), log_line);
    return G_SOURCE_CONTINUE;
  }

  const core::AppConfiguration& configuration_;
  GApplication* application_;
  bool started_ = false;
  bool bus_usable_ = true;
  guint snapshot_timer_ = 0;
  std::vector<std::pair<std::string, std::function<void(std::string)>>> pending_;
  GioUrlOpener urls_;
  SystemClock clock_;
  GApplicationControl control_;
  // Declared in the order they must outlive each other: the page's web view outlives the window
  // that holds it, the tray facility the tray icon in the application.
  std::unique_ptr<PageView> page_;
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<GtkSaveDialog> dialogs_;
  std::unique_ptr<linux_common::XdgAutostart> autostart_;
  std::unique_ptr<SniTrayHost> tray_;
  std::unique_ptr<core::Application> app_;
  std::unique_ptr<core::Bridge> bridge_;
};

// The session bus, if one is reachable; kept for the whole run so the GApplication and the tray
// share the connection.
GObjectPtr<GDBusConnection> session_bus() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  g_clear_error(&error);
  return GObjectPtr<GDBusConnection>(bus);
}

// ---- actions from outside ----------------------------------------------------------------------------

// Hides, quits, adds or exports for a launch that is not to become the running instance: handed
// to the running one, or without one, the additions and exports go to the plan's file directly
// (no display and no session bus needed). The exit code.
int act_from_outside(const core::HostAction& action) {
  const auto bus = session_bus();
  auto answer = deliver_to_running_instance(bus.get(), g_get_user_runtime_dir(), core::encode_host_action(action));
  core::Result<void> outcome;
  if (!answer) {
    outcome = std::unexpected(answer.error());
  } else if (*answer) {
    outcome = core::decode_host_answer(**answer);
  } else if (action.kind == core::HostAction::Kind::add || action.kind == core::HostAction::Kind::export_plan ||
             action.kind == core::HostAction::Kind::import_plan) {
    core::SqlBridge sql(configuration_folder());
    SystemClock clock;
    outcome = core::perform_offline(sql, action, clock.now_ms());
  }
  // Without an instance there is no window to hide and nothing to end: done as asked.
  if (outcome) return 0;
  std::fprintf(stderr, "zefko: %s\n", outcome.error().message.c_str());
  return 1;
}

// `zefko --restore`: a running instance learns of it as of a plain later launch, and loads its
// page again; with none, nothing starts.
int restore_from_command_line(const std::string& choice) {
  const int status = core::run_restore_command(configuration_folder(), choice, std::chrono::system_clock::now(),
                                               std::cout, std::cerr);
  if (status != 0) return status;
  const auto bus = session_bus();
  (void)deliver_to_running_instance(bus.get(), g_get_user_runtime_dir(), "");
  return status;
}

}  // namespace

// ---- run_host ---------------------------------------------------------------------------------------

int run_host(int argc, char** argv) {
  // The command line is read before anything starts, so a mistaken one touches nothing.
  auto command = core::parse_command_line(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
  if (!command) {
    std::fprintf(stderr, "zefko: %s\n\n%s", command.error().message.c_str(), core::usage_text().c_str());
    return 2;
  }
  if (command->mode == core::CommandLine::Mode::help) {
    std::fputs(core::usage_text().c_str(), stdout);
    return 0;
  }
  if (command->mode == core::CommandLine::Mode::version) {
    std::printf("zefko %s\n", std::string(core::VERSION).c_str());
    return 0;
  }
  if (command->mode == core::CommandLine::Mode::backups) {
    return core::run_backups_command(configuration_folder(), std::cout, std::cerr);
  }
  if (command->mode == core::CommandLine::Mode::restore) return restore_from_command_line(command->restore_choice);
  std::optional<core::HostAction> action = command->action;
  if (action && (action->kind == core::HostAction::Kind::export_plan ||
                 action->kind == core::HostAction::Kind::import_plan)) {
    // The running instance has a working folder of its own.
    std::error_code ec;
    action->path = std::filesystem::absolute(action->path, ec).string();
  }
  const bool starts = !action || action->kind == core::HostAction::Kind::show ||
                      action->kind == core::HostAction::Kind::toggle;
  if (!starts) return act_from_outside(*action);
  // An action for a running instance; empty for a plain launch, which shows its window.
  const std::string message = action ? core::encode_host_action(*action) : std::string();

  // The web engine's watch on the system's free memory reads it every second, which alone costs
  // an idle planner most of its CPU time; the web process keeps its own, far slower check of its
  // memory use. Set before any other thread runs, unless the user has chosen otherwise.
  g_setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", FALSE);
  const core::AppConfiguration configuration = build_configuration();
  // The program places its own window, which Wayland does not allow; XWayland does.
  gdk_set_allowed_backends("x11");

  const auto bus = session_bus();
  std::unique_ptr<InstanceLock> lock;
  if (!bus) {
    auto claimed = InstanceLock::claim(g_get_user_runtime_dir(), core::IDENTIFIER, message);
    if (!claimed) fatal("running the application failed: " + claimed.error().message);
    if (!*claimed) return 0;  // the running instance has this launch
    lock = std::move(*claimed);
  }

  const std::string identifier(core::IDENTIFIER);
  auto application =
      adopt(g_application_new(bus ? identifier.c_str() : nullptr, G_APPLICATION_DEFAULT_FLAGS));
  const bool bus_address_set = g_getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr;
  NativeHost host(configuration, application.get(), bus || !bus_address_set);
  auto receive = [&host](std::string text, std::function<void(std::string)> reply) {
    host.receive(std::move(text), std::move(reply));
  };
  if (lock) {
    lock->on_handover([&host](const std::string& text) {
      std::string answer;
      host.receive(text, [&answer](std::string given) { answer = std::move(given); });
      return answer;
    });
  }
  // Before the name is claimed: a launch that finds the name finds the object too.
  std::optional<BusActionObject> actions;
  if (bus) actions.emplace(bus.get(), receive);

  GError* error = nullptr;
  if (!g_application_register(application.get(), nullptr, &error)) {
    fatal("running the application failed: " + take_message(error));
  }
  const bool handing_over = g_application_get_is_remote(application.get());
  if (handing_over && !message.empty()) {
    actions.reset();
    auto answer = deliver_to_running_instance(bus.get(), g_get_user_runtime_dir(), message);
    auto outcome = answer ? (*answer ? core::decode_host_answer(**answer) : core::fail("the running instance went away"))
                          : core::Result<void>(std::unexpected(answer.error()));
    if (outcome) return 0;
    std::fprintf(stderr, "zefko: %s\n", outcome.error().message.c_str());
    return 1;
  }
  // The launch's arguments were read above; none are passed on. A plain later launch activates
  // the running instance here and returns 0.
  const int status = g_application_run(application.get(), 0, nullptr);
  if (handing_over) return status;
  // The answer to a --quit that ended the loop is still on its way out.
  if (bus) g_dbus_connection_flush_sync(bus.get(), nullptr, nullptr);
  return status != 0 ? status : host.exit_code();
}

}  // namespace zefko::platform::linux_gtk
