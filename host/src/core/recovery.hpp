#pragma once
// A database that cannot be opened, as the page meets it at start: what is wrong with the file,
// the newest snapshot that would bring the plan back, and the restore of that snapshot, which
// keeps the damaged file (data_commands does the restoring).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "data_commands.hpp"
#include "error.hpp"
#include "snapshots.hpp"

namespace zefko::core {

enum class Damage {
  not_a_database,  // SQLite finds no database in the file: its beginning is gone or foreign
  truncated,       // a database whose end is missing
  damaged,         // a database of full length with pages that do not read
};

struct DamagedDatabase {
  std::filesystem::path file;
  Damage damage = Damage::damaged;
  std::string detail;  // SQLite's own words
};

// What is wrong with the database file; nullopt when there is nothing a snapshot could mend: it
// opens and passes the check, it is missing, or it fails for another reason (a lock, a folder in
// its place, no permission).
std::optional<DamagedDatabase> find_damage(const std::filesystem::path& file);

struct RescueSnapshot {
  SnapshotInfo info;
  std::int64_t tasks = 0;
};

struct RecoveryReport {
  DamagedDatabase database;
  std::optional<RescueSnapshot> snapshot;  // the newest snapshot that passes the check
  std::size_t failing = 0;                 // the snapshots newer than it (all, without one) that fail it
  std::filesystem::path folder;            // where the snapshots live
};

// nullopt unless the configuration folder's database is damaged.
std::optional<RecoveryReport> inspect_recovery(const std::filesystem::path& config_dir);

// Puts back the snapshot named by its file name (one that list() finds) over a damaged database;
// refused, changing nothing, while the database is not damaged or when the name is no snapshot.
Result<Restored> restore_damaged_database(const std::filesystem::path& config_dir, std::string_view snapshot_name,
                                          std::chrono::system_clock::time_point now);

// The report as the page reads it (null without one); `theme` lets the page wear the theme the
// user chose while its own settings cannot be read.
nlohmann::json recovery_json(const std::optional<RecoveryReport>& report, std::string_view theme);
nlohmann::json restored_json(const Restored& restored);

}  // namespace zefko::core
