#pragma once
// When the host takes its snapshots: at start before the page opens the database, before the
// page's migration of an older file, and once a day while it runs; and how a running instance
// learns that its database was restored under it. A failure is logged and stops nothing.

#include <chrono>
#include <functional>
#include <string>

#include "app.hpp"

namespace zefko::core {

using Log = std::function<void(const std::string& line)>;

// The snapshot at start, then the hook before layout changes. When the database cannot be read,
// also logs which snapshots exist and how to restore the latest.
void start_data_safety(Application& app, std::chrono::system_clock::time_point now, const Log& log);

// A snapshot when the newest one is older than a day.
void keep_daily_snapshot(Application& app, std::chrono::system_clock::time_point now, const Log& log);

// A later launch has reached this instance (a restore ends with one): when the database was
// changed by another program, the page is told to load again ("data-replaced"). The look runs
// on the database worker; `then` follows on the UI thread once the page was told.
void reload_if_restored(Application& app, std::function<void()> then = nullptr);

}  // namespace zefko::core
