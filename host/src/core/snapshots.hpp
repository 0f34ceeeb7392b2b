#pragma once
// Copies of the database that the user can go back to: taken by the host on its own connection
// with SQLite's online backup API, so each is a complete, consistent database even while the
// page writes. They live in <config>/backups as vornel-YYYYMMDD-HHMMSS.db (local time).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config.hpp"
#include "error.hpp"

namespace zefko::core {

inline constexpr const char* SNAPSHOT_FOLDER = "backups";

struct SnapshotPolicy {
  int daily_days = 7;    // the newest of each of the last this many days
  int weekly_weeks = 4;  // and the newest of each of the last this many weeks
  std::uintmax_t max_total_bytes = 20 * 1024 * 1024;
  // How old the newest copy may grow while the program runs.
  std::chrono::hours interval{24};
};

struct SnapshotInfo {
  std::filesystem::path file;
  std::string stamp;       // "YYYYMMDD-HHMMSS", local time; sorts as the time does
  std::int64_t day = 0;    // days since 1970-01-01 of the stamp's calendar date
  std::uintmax_t size = 0;
};

// What a database file holds, as far as a restore cares.
struct DatabaseCheck {
  bool ok = false;
  std::string problem;      // why it is refused, when not ok
  std::int64_t tasks = -1;  // the number of rows in `tasks`, when readable
  // The file's own bytes are at fault: SQLite finds no database in it, or pages that do not
  // read. Not set for a sound file that merely lacks a table, nor for a lock or a missing file.
  bool damaged = false;
};

// PRAGMA integrity_check, and the `tasks` and `settings` tables present. Opens read-only.
DatabaseCheck check_database(const std::filesystem::path& file);

// A complete, consistent copy of the database `source` written into `target` (created when
// missing, replaced in one transaction when it is a database) through SQLite's backup API.
Result<void> copy_database(const std::filesystem::path& source, const std::filesystem::path& target);

// Whether the file opens as a database and passes PRAGMA quick_check.
Result<void> quick_check_file(const std::filesystem::path& file);

// "YYYYMMDD-HHMMSS" of a point in time, in local time.
std::string local_stamp(std::chrono::system_clock::time_point when);

class Snapshots {
 public:
  explicit Snapshots(std::filesystem::path config_dir, SnapshotPolicy policy = {});

  const std::filesystem::path& database() const { return database_; }
  const std::filesystem::path& folder() const { return folder_; }

  // A copy of the database as it is now, then the old copies pruned. Answers the snapshot that
  // holds the current content: the new file, or the newest one when it was identical (then no
  // file is written), or nullopt when there is no database to copy. A database that fails its
  // quick check is not copied: it would push good copies out.
  Result<std::optional<std::filesystem::path>> take(std::chrono::system_clock::time_point now);
  // take(), unless the newest copy is younger than the policy's interval.
  Result<std::optional<std::filesystem::path>> take_if_due(std::chrono::system_clock::time_point now);

  // The copies, newest first.
  std::vector<SnapshotInfo> list() const;
  // Removes the copies the policy no longer keeps.
  void prune(std::chrono::system_clock::time_point now) const;
  // The copies the policy keeps out of these (newest first).
  std::vector<SnapshotInfo> kept(const std::vector<SnapshotInfo>& all,
                                 std::chrono::system_clock::time_point now) const;

 private:
  std::filesystem::path database_;
  std::filesystem::path folder_;
  SnapshotPolicy policy_;
};

}  // namespace zefko::core
