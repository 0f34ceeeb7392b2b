#pragma once
// The application as the core's handlers see it: the platform's facilities, the configuration
// and the shared state (ThemeFile, the tray icon, the file scope, the SQL bridge).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "config.hpp"
#include "database_worker.hpp"
#include "file_scope.hpp"
#include "shell.hpp"
#include "sql.hpp"
#include "sync_host.hpp"
#include "sync_request.hpp"
#include "theme_file.hpp"

namespace zefko::core {

// The facilities of the running instance besides its window and page.
struct Services {
  Autostart* autostart = nullptr;  // the AutostartManager
  UrlOpener* urls = nullptr;
  Clock* clock = nullptr;
  SaveDialog* dialogs = nullptr;
  TrayHost* tray = nullptr;
  AppControl* control = nullptr;
  HttpTransport* http = nullptr;   // sync's transport; null where the platform has none
  SecretStore* secrets = nullptr;  // null where the platform has no secret store
  // Where the database worker's answers go; without one the database is used on the caller's
  // thread (the core's tests on plain fakes).
  UiLoop* loop = nullptr;
};

// Everything the core reaches of the platform: the services, the window and the page.
struct Platform : Services {
  Window* main_window = nullptr;  // the window "main"; null while it does not exist
  EventSink* events = nullptr;
};

struct Application {
  Application(const AppConfiguration& configuration, Platform platform,
              std::optional<std::filesystem::path> config_dir, std::filesystem::path home)
      : config(configuration),
        platform(platform),
        config_dir(std::move(config_dir)),
        file_scope(std::move(home)),
        sql(this->config_dir),
        sync_requests(platform.loop),
        database(platform.loop) {}

  const AppConfiguration& config;
  Platform platform;
  // The roaming application-data folder joined with the identifier; nullopt when unresolvable.
  std::optional<std::filesystem::path> config_dir;
  std::optional<ThemeFile> theme_file;      // registered by setup_host
  std::unique_ptr<TrayIcon> tray_icon;      // id "main", from setup_host until exit
  std::int64_t last_toggle_ms = 0;          // touched only by handle_tray_event
  FileScope file_scope;
  // Touched only from jobs of `database` once the event loop runs.
  SqlBridge sql;
  SyncAccount sync;  // the sync account of this run, set by the page
  SyncRequests sync_requests;  // later launches waiting for a sync (`zefko --sync`)
  // Declared last, so it has run every queued job before anything it uses goes.
  DatabaseWorker database;
};

}  // namespace zefko::core
