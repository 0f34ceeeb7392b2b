#include "platform/linux/run_host.hpp"

// Sections: the hooks · the guard · the event loop · run_host.
//
// The program's life is the core's (core/program.hpp); this file gives it GTK's parts. The
// single-instance guard is the GApplication's unique name "com.vornel.desktop" on the session
// bus: claiming a bus name is atomic, so of launches racing each other exactly one becomes the
// running instance, and the others' activation reaches it as a second "activate". Without a
// session bus the same guarantee comes from InstanceLock (an flock plus a Unix socket in
// $XDG_RUNTIME_DIR), and the GApplication runs without an identifier. Actions asked for on the
// command line travel the same two ways (platform/linux/action_channel.hpp).

#include <gtk/gtk.h>
#include <pthread.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/config.hpp"
#include "core/program.hpp"
#include "platform/linux/action_channel.hpp"
#include "platform/linux/glib_handles.hpp"
#include "platform/linux/instance_lock.hpp"
#include "platform/linux/main_window.hpp"
#include "platform/linux/page_view.hpp"
#include "platform/linux/save_dialog.hpp"
#include "platform/linux/services.hpp"
#include "platform/linux/tray_sni.hpp"
#include "platform/linux_common/autostart_xdg.hpp"
#include "platform/linux_common/secret_service.hpp"
#include "platform/linux_common/soup_transport.hpp"

#ifndef ZEFKO_DEV_SERVER
#define ZEFKO_DEV_SERVER 0
#endif

namespace zefko::platform::linux_gtk {

namespace {

// A development build loads the page from the development server and serves the bridge to it.
constexpr bool DEV_SERVER = ZEFKO_DEV_SERVER != 0;

// The session bus, if one is reachable; kept for the whole run so the GApplication and the tray
// share the connection.
GObjectPtr<GDBusConnection> session_bus() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  g_clear_error(&error);
  return GObjectPtr<GDBusConnection>(bus);
}

class GtkProgram final : public core::ProgramHooks {
 public:
  ~GtkProgram() override {
    for (guint timer : timers_) g_source_remove(timer);
    if (application_) g_signal_handlers_disconnect_by_data(application_.get(), this);
  }

  // ---- the hooks -------------------------------------------------------------------------------

  std::optional<std::filesystem::path> config_folder() override {
    auto base = linux_common::xdg_config_home();
    if (!base) return std::nullopt;
    return *base / std::string(core::IDENTIFIER);
  }

  std::filesystem::path home_folder() override { return std::filesystem::path(g_get_home_dir()); }

  bool run_on_new_thread(std::size_t stack_bytes, void (*body)(void*), void* data) override {
    struct Call {
      void (*body)(void*);
      void* data;
    } call{body, data};
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    pthread_t thread;
    const bool created = pthread_attr_setstacksize(&attributes, stack_bytes) == 0 &&
                         pthread_create(
                             &thread, &attributes,
                             [](void* p) -> void* {
                               auto* c = static_cast<Call*>(p);
                               c->body(c->data);
                               return nullptr;
                             },
                             &call) == 0;
    pthread_attr_destroy(&attributes);
    if (created) pthread_join(thread, nullptr);
    return created;
  }

  core::Result<std::optional<std::string>> deliver(std::string_view message) override {
    if (!bus_) bus_ = session_bus();
    return deliver_to_running_instance(bus_.get(), g_get_user_runtime_dir(), message);
  }

  core::Result<bool> forget_own_autostart() override { return linux_common::XdgAutostart().disable_if_this_program(); }

  void prepare() override {
    // The web engine's watch on the system's free memory reads it every second, which alone
    // costs an idle planner most of its CPU time; the web process keeps its own, far slower
    // check of its memory use. Set before any other thread runs, unless the user has chosen
    // otherwise.
    g_setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", FALSE);
  }

  core::Window& open_window(const core::MainWindowSettings& settings) override {
    window_ = std::make_unique<MainWindow>(settings);
    window_->present();
    return *window_;
  }

  void open_page(core::Window&, std::function<void(core::PageHost&)> ready) override {
    page_ = std::make_unique<GtkPageView>(web_folders(), DEV_SERVER);
    window_->set_content(page_->widget());
    ready(*page_);
  }

  core::Services services(const core::AppConfiguration&, core::Window&) override {
    dialogs_ = std::make_unique<GtkSaveDialog>(window_->gtk_window());
    autostart_ = std::make_unique<linux_common::XdgAutostart>();
    tray_ = std::make_unique<SniTrayHost>(bus_usable_);
    http_ = std::make_unique<linux_common::SoupTransport>(linux_common::deliver_on_main_loop);
    core::Services services{autostart_.get(), &urls_, &clock_, dialogs_.get(), tray_.get(), control_.get()};
    services.http = http_.get();
    services.secrets = &secrets_;
    services.loop = &loop_;
    return services;
  }

  void repeat(std::chrono::seconds period, std::function<void()> tick) override {
    auto* held = new std::function<void()>(std::move(tick));
    timers_.push_back(g_timeout_add_seconds_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(period.count()),
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_CONTINUE;
        },
        held, [](gpointer data) { delete static_cast<std::function<void()>*>(data); }));
  }

  // ---- the guard -------------------------------------------------------------------------------

  core::Result<std::optional<std::string>> claim(const std::string& message, core::Receiver receive) override {
    receive_ = std::move(receive);
    // The program places its own window, which Wayland does not allow; XWayland does.
    gdk_set_allowed_backends("x11");
    if (!bus_) bus_ = session_bus();
    if (!bus_) {
      auto claimed = InstanceLock::claim(g_get_user_runtime_dir(), core::IDENTIFIER, message);
      if (!claimed) return std::unexpected(claimed.error());
      if (!*claimed) return std::optional<std::string>(std::string());  // the running instance has it
      lock_ = std::move(*claimed);
      lock_->on_handover([this](const std::string& text, core::Reply reply) { receive_(text, std::move(reply)); });
    }

    const std::string identifier(core::IDENTIFIER);
    application_ = adopt(g_application_new(bus_ ? identifier.c_str() : nullptr, G_APPLICATION_DEFAULT_FLAGS));
    control_ = std::make_unique<GApplicationControl>(application_.get());
    // With an address that leads nowhere (left behind by a session that ended) the page starts
    // without a bus, as with none at all.
    bus_usable_ = bus_ || g_getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr;
    g_signal_connect(application_.get(), "startup", G_CALLBACK(on_startup), this);
    g_signal_connect(application_.get(), "activate", G_CALLBACK(on_activate), this);
    // Before the name is claimed: a launch that finds the name finds the object too.
    if (bus_) actions_.emplace(bus_.get(), [this](std::string text, core::Reply reply) {
      receive_(std::move(text), std::move(reply));
    });

    GError* error = nullptr;
    if (!g_application_register(application_.get(), nullptr, &error)) return core::fail(take_message(error));
    if (!g_application_get_is_remote(application_.get())) return std::optional<std::string>();
    actions_.reset();
    if (message.empty()) {
      // A plain later launch activates the running instance, which shows its window.
      (void)g_application_run(application_.get(), 0, nullptr);
      return std::optional<std::string>(std::string());
    }
    auto answer = deliver_to_running_instance(bus_.get(), g_get_user_runtime_dir(), message);
    if (!answer) return std::unexpected(answer.error());
    if (!*answer) return core::fail("the running instance went away");
    return std::optional<std::string>(std::move(**answer));
  }

  // ---- the event loop --------------------------------------------------------------------------

  int run_loop(const std::function<void()>& start) override {
    start_ = &start;
    // The launch's arguments were read before; none are passed on.
    const int status = g_application_run(application_.get(), 0, nullptr);
    start_ = nullptr;
    // Its worker's answers are for the running instance, which ends with the loop.
    http_.reset();
    // The answer to a --quit that ended the loop is still on its way out.
    if (bus_) g_dbus_connection_flush_sync(bus_.get(), nullptr, nullptr);
    return status != 0 ? status : control_->exit_code();
  }

 private:
  static void on_startup(GApplication*, gpointer self) {
    if (!gtk_init_check(nullptr, nullptr)) core::fatal("running the application failed: cannot open the display");
    core::mark_startup("display");
    // The web engine's sandbox relays the session bus named here into the page's process and
    // ends the program when that fails. Unset only now, so that nothing before started a bus of
    // its own in its place.
    if (!static_cast<GtkProgram*>(self)->bus_usable_) g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }

  static void on_activate(GApplication*, gpointer self) {
    auto* program = static_cast<GtkProgram*>(self);
    if (program->started_) return program->receive_({}, [](std::string) {});
    program->started_ = true;
    // The tray and the closed window keep the program running, not a window count.
    g_application_hold(program->application_.get());
    if (program->start_ != nullptr) (*program->start_)();
  }

  GObjectPtr<GDBusConnection> bus_;
  bool bus_usable_ = true;
  std::unique_ptr<InstanceLock> lock_;
  std::optional<BusActionObject> actions_;
  GObjectPtr<GApplication> application_;
  std::unique_ptr<GApplicationControl> control_;
  core::Receiver receive_;
  const std::function<void()>* start_ = nullptr;
  bool started_ = false;
  std::vector<guint> timers_;
  GioUrlOpener urls_;
  SystemClock clock_;
  GlibUiLoop loop_;
  // Declared in the order they must outlive each other: the page's web view outlives the window
  // that holds it, the tray facility the tray icon in the application.
  std::unique_ptr<GtkPageView> page_;
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<GtkSaveDialog> dialogs_;
  std::unique_ptr<linux_common::XdgAutostart> autostart_;
  std::unique_ptr<SniTrayHost> tray_;
  std::unique_ptr<linux_common::SoupTransport> http_;
  linux_common::SecretServiceStore secrets_;
};

}  // namespace

// ---- run_host ---------------------------------------------------------------------------------------

int run_host(int argc, char** argv) {
  GtkProgram program;
  return core::run_program(std::vector<std::string>(argv + std::min(argc, 1), argv + argc), program);
}

}  // namespace zefko::platform::linux_gtk
