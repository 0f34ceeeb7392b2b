#pragma once
// The devhost: the host core behind a loopback HTTP front, with a simulated window and tray.
// It serves the page, answers /bridge and /events, and, when asked, the /test controls.
// Construct, start(), then run() on a thread of your choice until stop() or the tray's exit.

#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "core/app.hpp"
#include "core/bridge.hpp"
#include "core/config.hpp"
#include "platform/devhost/event_hub.hpp"
#include "platform/devhost/options.hpp"
#include "platform/devhost/sim_shell.hpp"
#include "platform/devhost/sim_window.hpp"
#include "platform/linux_common/secret_service.hpp"
#include "platform/linux_common/soup_transport.hpp"

namespace zefko::platform::devhost {

class Devhost {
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
  std::unique_ptr<core::Autostart> autostart_;
  CountingUrlOpener urls_;
  SystemClock clock_;
  SimSaveDialog dialogs_;
  SimTrayHost tray_;
  CallbackAppControl control_;
  std::unique_ptr<linux_common::SoupTransport> http_;
  linux_common::SecretServiceStore secrets_;
  core::Application app_;
  core::Bridge bridge_;

  // The core is single-threaded by design, the HTTP server is not: every call into the core
  // (bridge calls, test controls, window events and what they emit) holds this. Never held
  // while a listener waits for events.
  std::mutex core_mutex_;
  // How many more sql.execute calls the test controls make fail; guarded by core_mutex_.
  int failing_sql_executes_ = 0;

  httplib::Server server_;
  int port_ = 0;
  std::string host_;  // the Host header every request must carry: 127.0.0.1:PORT
  std::atomic<int> exit_code_{0};
  std::atomic<bool> stop_requested_{false};
};

}  // namespace zefko::platform::devhost
