#pragma once
// The devhost: the host core behind a loopback HTTP front, with a simulated window and tray.
// It serves the page, answers /bridge and /events, and, when asked, the /test controls.
// Construct, start(), then run() on a thread of your choice until stop() or the tray's exit.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/app.hpp"
#include "core/bridge.hpp"
#include "core/config.hpp"
#include "core/page_protocol.hpp"
#include "core/program.hpp"
#include "platform/devhost/event_hub.hpp"
#include "platform/devhost/options.hpp"
#include "platform/devhost/sim_shell.hpp"
#include "platform/devhost/sim_window.hpp"
#include "platform/linux_common/secret_service.hpp"
#include "platform/linux_common/soup_transport.hpp"

namespace zefko::platform::devhost {

// The page as the devhost reaches it: events go out on the event stream; the browser loads the
// address itself.
class DevhostPage final : public core::PageHost {
 public:
  explicit DevhostPage(EventHub& events) : events_(events) {}
  void serve(core::Bridge* bridge) override { bridge_ = bridge; }
  void navigate(std::string_view) override {}
  core::Result<void> emit(std::string_view event, const core::json& payload) override {
    return events_.emit(event, payload);
  }
  core::Bridge* bridge() const { return bridge_; }

 private:
  EventHub& events_;
  core::Bridge* bridge_ = nullptr;
};

// The devhost's stand-in for a UI loop: the work runs on the posting thread, under the lock that
// every call into the core holds; delayed work runs on a thread of its own, under the same lock.
class LockedLoop final : public core::UiLoop {
 public:
  explicit LockedLoop(std::mutex& core) : core_(core) {}
  ~LockedLoop() override { stop(); }
  LockedLoop(const LockedLoop&) = delete;
  LockedLoop& operator=(const LockedLoop&) = delete;
  void post(std::function<void()> work) override {
    std::lock_guard lock(core_);
    work();
  }
  void post_after(std::chrono::milliseconds delay, std::function<void()> work) override;
  // Drops the delayed work not yet due and ends its thread: before the core it runs in goes.
  void stop();

 private:
  void run_delayed();

  std::mutex& core_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> delayed_;
  bool stopping_ = false;
  std::thread thread_;  // from the first delayed work on
};

class Devhost final : private core::InstanceHooks {
 public:
  // home: the user's home folder, the root of the page's file-access scope.
  Devhost(Options options, std::filesystem::path home);
  ~Devhost();
  Devhost(const Devhost&) = delete;
  Devhost& operator=(const Devhost&) = delete;

  // Sets the host up as the native program starts (setup_host docks the window and builds the
  // tray) and binds 127.0.0.1. An error means the devhost cannot run.
  core::Result<void> start();
  // Serves until stop(); answers the exit code asked for (0 from the tray's exit item).
  int run();
  // Safe from any thread, a request handler included; takes effect once run() is serving.
  void stop(int exit_code = 0);
  bool serving() const { return server_.is_running(); }

  int port() const { return port_; }
  const std::string& token() const { return token_; }
  std::string origin() const;
  std::string url() const;  // the page's address, token included

 private:
  // The hooks of the running instance: the simulated window and tray, the event stream.
  core::Window& open_window(const core::MainWindowSettings& settings) override;
  void open_page(core::Window& window, std::function<void(core::PageHost&)> ready) override;
  core::Services services(const core::AppConfiguration& configuration, core::Window& window) override;
  void repeat(std::chrono::seconds period, std::function<void()> tick) override;
  void fail(const std::string& message) override;

  core::Application& app() { return *instance_.app(); }
  // A later launch's message, as the native program receives it: the answer, once given. Takes
  // the core's lock itself, so the caller waits for the answer without holding it.
  std::string receive(std::string message);

  bool admit(const httplib::Request& request, std::string_view token, httplib::Response& response) const;
  void serve_page_file(std::string_view path, httplib::Response& response) const;
  std::string call_bridge(std::string_view request);
  void install_routes();
  void install_test_controls();

  Options options_;
  std::string token_;
  core::AppConfiguration config_;
  SimDisplay display_;
  SimWindow window_;
  EventHub events_;
  DevhostPage page_{events_};
  std::unique_ptr<core::Autostart> autostart_;
  CountingUrlOpener urls_;
  SystemClock clock_;
  SimSaveDialog dialogs_;
  SimTrayHost tray_;
  CallbackAppControl control_;
  std::unique_ptr<linux_common::SoupTransport> http_;
  linux_common::SecretServiceStore secrets_;
  // The core is single-threaded by design, the HTTP server is not: every call into the core
  // (bridge calls, test controls, window events and what they emit, the database worker's
  // answers) holds this. Never held while a listener waits for events or a caller for an answer.
  // Declared before the instance, whose database worker still answers while it ends.
  std::mutex core_mutex_;
  LockedLoop loop_{core_mutex_};
  // How many more sql.execute calls the test controls make fail; guarded by core_mutex_.
  int failing_sql_executes_ = 0;
  core::Instance instance_;
  std::optional<std::string> start_failure_;

  httplib::Server server_;
  int port_ = 0;
  std::string host_;  // the Host header every request must carry: 127.0.0.1:PORT
  std::string page_origin_;  // http://127.0.0.1:PORT/
  std::atomic<int> exit_code_{0};
  std::atomic<bool> stop_requested_{false};
};

}  // namespace zefko::platform::devhost
