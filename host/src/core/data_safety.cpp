/*
 * Takes database snapshots at start, before a schema change and when one is due, and tells the
 * page when another program changed the database. Without a configuration folder no snapshot is
 * taken. start_data_safety takes its own snapshot before it installs the schema hook, which makes
 * a new Snapshots for each change.
 */
#include "data_safety.hpp"

#include <filesystem>
#include <system_error>

#include "data_commands.hpp"
#include "snapshots.hpp"

namespace zefko::core {

namespace {

namespace fs = std::filesystem;

// A success that holds no path is not a failure and logs nothing.
void log_snapshot_failure(const Log& log, const Result<std::optional<fs::path>>& taken) {
  if (!taken && log) log("zefko: no snapshot of the database was taken: " + taken.error().message);
}

}  // namespace

void start_data_safety(Application& app, std::chrono::system_clock::time_point now, const Log& log) {
  if (!app.config_dir) return;
  const fs::path folder = *app.config_dir;
  Snapshots snapshots(folder);
  const auto taken = snapshots.take(now);
  log_snapshot_failure(log, taken);
  std::error_code ec;
  // A missing file, or one that passes the check, brings no hint even though the snapshot failed.
  if (!taken && fs::exists(snapshots.database(), ec) && !quick_check_file(snapshots.database())) {
    const std::string hint = restore_hint(folder);
    if (!hint.empty() && log) log(hint.substr(0, hint.size() - 1));
  }
  app.sql.on_schema_change([folder, log](const fs::path& file) {
    std::error_code same_ec;
    // equivalent also answers false on an error, so a file not yet on disk gets no snapshot.
    if (!fs::equivalent(file, folder / DATABASE_FILE, same_ec)) return;
    Snapshots before(folder);
    log_snapshot_failure(log, before.take(std::chrono::system_clock::now()));
  });
}

void keep_daily_snapshot(Application& app, std::chrono::system_clock::time_point now, const Log& log) {
  if (!app.config_dir) return;
  Snapshots snapshots(*app.config_dir);
  log_snapshot_failure(log, snapshots.take_if_due(now));
}

void reload_if_restored(Application& app, std::function<void()> then) {
  // A job that throws answers an empty text too, which counts as unchanged.
  app.database.run([&app] { return std::string(app.sql.changed_elsewhere() ? "changed" : ""); },
                   [&app, then = std::move(then)](const std::string& changed) {
                     if (!changed.empty() && app.platform.events != nullptr) {
                       (void)app.platform.events->emit("data-replaced", nullptr);
                     }
                     if (then) then();
                   });
}

}  // namespace zefko::core
