#pragma once
// The program's life, one for every backend.
//
// A launch reads its command line before anything starts: a mistaken one prints the usage and
// exits 2; --help and --version print; --backups and --restore work on the configuration folder
// (a restore then reaches a running instance, which loads its page again); --hide, --quit,
// --add, --export, --import and --sync are handed to the running instance, or without one --add,
// --export and --import are done on the plan's file (a sync needs the running page). A plain launch, --show and --toggle start the program or hand over:
//
//   the configuration (its own thread, 8 MiB of stack; exit 101 when it fails)
//   → the single-instance guard (a later launch hands its message over and exits)
//   → the window → the web view, once ready → the page's address → the services and the
//     bridge → the snapshot at start, queued first on the database worker (so before the page's
//     first statement) → setup_host (tray, theme file, docking)
//   → the daily snapshot, later launches' messages, the reload after a restore
//   → the end: the page and later launches stop reaching the application, which closes its
//     databases with every acknowledged write committed.
//
// A web view that fails before setup_host stops the program before the tray icon and the theme
// file are touched. Showing the window gives the page the keyboard (core::Window).
//
// A backend supplies narrow hooks and nothing else: InstanceHooks for the running instance (the
// window, the web view, the services, a timer), ProgramHooks for a whole native program (the
// guard's transport, a thread with a large stack, the event loop).
//   fatal stops · the page host · the running instance · the native program

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app.hpp"
#include "bridge.hpp"
#include "config.hpp"
#include "sync_host.hpp"

namespace zefko::core {

// ---- fatal stops --------------------------------------------------------------------------------

// "zefko: MESSAGE" on the error stream, then the process aborts.
[[noreturn]] void fatal(const std::string& message);

// ---- start-up marks --------------------------------------------------------------------------------

// With ZEFKO_STARTUP_MARKS in the environment (the benchmark sets it), "startup STEP MS" on the
// standard output as each step of a start ends, MS being the wall clock in milliseconds since
// 1970: where the time before the page can load goes. Nothing otherwise.
void mark_startup(std::string_view step);

// ---- the page host --------------------------------------------------------------------------------

// The web view as the lifecycle drives it; the page's protocol is core/page_protocol.hpp.
class PageHost : public EventSink {
 public:
  // Page calls are answered "forbidden" until a bridge serves them, and again after nullptr.
  virtual void serve(Bridge* bridge) = 0;
  // Loads the page: `entry` is the asset table's entry file.
  virtual void navigate(std::string_view entry) = 0;
};

// ---- the running instance --------------------------------------------------------------------------

class InstanceHooks {
 public:
  virtual ~InstanceHooks() = default;
  // The window "main", built from the settings and shown as they ask; it outlives the instance.
  virtual Window& open_window(const MainWindowSettings& settings) = 0;
  // Starts the web view in the window and calls `ready` with it once it can load the page: at
  // once or later, on the main thread. A web view that cannot run is the backend's to report
  // and end the program on; `ready` is then never called.
  virtual void open_page(Window& window, std::function<void(PageHost&)> ready) = 0;
  // The other facilities, once the window exists; they outlive the instance.
  virtual Services services(const AppConfiguration& configuration, Window& window) = 0;
  // Runs `tick` on the main thread every `period` for as long as the hooks live.
  virtual void repeat(std::chrono::seconds period, std::function<void()> tick) = 0;
  // A start that cannot go on: by default the program ends (fatal).
  virtual void fail(const std::string& message);
  // A line for the error stream (a snapshot that failed, how to restore one).
  virtual void log(const std::string& line);
};

// How often a running instance looks whether its daily snapshot is due.
inline constexpr std::chrono::seconds SNAPSHOT_CHECK_PERIOD{3600};

class Instance {
 public:
  Instance(const AppConfiguration& configuration, InstanceHooks& hooks,
           std::optional<std::filesystem::path> config_dir, std::filesystem::path home);
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  // Opens the window and the web view; the rest follows once the web view is ready.
  void start();
  // The application once the web view was ready (null before).
  Application* app() { return app_.get(); }

  // A later launch handed over: an empty message is a plain launch (show the window, and load
  // the page again when its database was restored), any other an action. Messages that come
  // before the start finished wait for it; `reply` gets the answer exactly once.
  void receive(std::string message, Reply reply);

 private:
  void on_page_ready(PageHost& page);
  // Answers a later launch's message through `reply`, at once or once the database has done it.
  void answer(std::string_view message, Reply reply);

  const AppConfiguration& configuration_;
  InstanceHooks& hooks_;
  std::optional<std::filesystem::path> config_dir_;
  std::filesystem::path home_;
  Window* window_ = nullptr;
  PageHost* page_ = nullptr;
  std::vector<std::pair<std::string, Reply>> pending_;
  std::unique_ptr<Application> app_;
  std::unique_ptr<Bridge> bridge_;
};

// ---- the native program -----------------------------------------------------------------------------

// Later launches' messages as the guard's transport delivers them.
using Receiver = std::function<void(std::string message, Reply reply)>;

class ProgramHooks : public InstanceHooks {
 public:
  // The configuration folder (the roaming application data joined with the identifier), or
  // nullopt when it cannot be found.
  virtual std::optional<std::filesystem::path> config_folder() = 0;
  // The root of the page's file-access scope.
  virtual std::filesystem::path home_folder() = 0;
  // Runs body(data) on a new thread with a stack of `stack_bytes` and waits for it to end; false
  // when no such thread could be made.
  virtual bool run_on_new_thread(std::size_t stack_bytes, void (*body)(void*), void* data) = 0;
  // Hands a message to the running instance without becoming one: its answer, or nullopt when
  // none runs.
  virtual Result<std::optional<std::string>> deliver(std::string_view message) = 0;
  // Before the configuration is built, while this is the only thread.
  virtual void prepare() {}
  // Claims the single-instance guard. nullopt: this launch is now the running instance, and
  // later launches' messages go to `receive` from now on. Otherwise the running instance took
  // `message` and this is its answer (empty when a plain launch needs none).
  virtual Result<std::optional<std::string>> claim(const std::string& message, Receiver receive) = 0;
  // `--forget-autostart`, which an uninstaller runs before the program's files go: switches
  // start-with-the-system off when its entry starts this very copy of the program (else the
  // system would try to start a missing file at every sign-in); an entry that starts another
  // copy stays. Whether an entry went.
  virtual Result<bool> forget_own_autostart() = 0;
  // Runs the event loop, calling `start` once it runs, until the program ends; the exit code.
  virtual int run_loop(const std::function<void()>& start) = 0;
};

// The stack the configuration is built on.
inline constexpr std::size_t CONFIGURATION_STACK = 8 * 1024 * 1024;

// Builds the configuration on its own thread while this one waits; exits 101 when it fails.
AppConfiguration build_configuration(ProgramHooks& hooks);

// The whole life from the arguments after the program's name to the exit code.
int run_program(const std::vector<std::string>& args, ProgramHooks& hooks);

}  // namespace zefko::core
