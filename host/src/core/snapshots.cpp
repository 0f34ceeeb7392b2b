#include "snapshots.hpp"

// Sections: SQLite handles and checks · names and local time · taking a copy · keeping and
// pruning.

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string_view>
#include <system_error>
#include <thread>

#include "local_time.hpp"
#include "paths.hpp"
#include "sqlite_checks.hpp"
#include "sqlite_handles.hpp"

namespace zefko::core {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

// ---- SQLite handles and checks ----------------------------------------------------------------

// The page writes for a moment at a time; a copy waits for it rather than failing, looking
// often, since a busy writer leaves only short gaps between its transactions.
constexpr int BUSY_TRIES = 10000;
constexpr const char* PREFIX = "vornel-";
constexpr const char* SUFFIX = ".db";
constexpr const char* PARTIAL_SUFFIX = ".partial";
// A partial copy this old was left by a process that ended while copying.
constexpr std::chrono::hours STALE_PARTIAL{1};

Result<DatabaseHandle> open_database(const fs::path& file, int flags) {
  sqlite3* raw = nullptr;
  // SQLite takes UTF-8 names on every system.
  const int rc = sqlite3_open_v2(path_to_utf8(file).c_str(), &raw, flags, nullptr);
  DatabaseHandle handle(raw);
  if (rc != SQLITE_OK) {
    return fail("cannot open \"" + path_to_utf8(file) + "\": " + (handle ? sqlite3_errmsg(handle.get()) : sqlite3_errstr(rc)));
  }
  sqlite3_busy_handler(
      handle.get(),
      [](void*, int tries) {
        if (tries >= BUSY_TRIES) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return 1;
      },
      nullptr);
  return handle;
}

// The first column of every row of a statement, as text.
Result<std::vector<std::string>> column_texts(sqlite3* db, const char* query) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, query, -1, &raw, nullptr) != SQLITE_OK) return fail(sqlite3_errmsg(db));
  const StatementHandle stmt(raw);
  std::vector<std::string> texts;
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0));
    texts.emplace_back(text != nullptr ? text : "");
  }
  if (rc != SQLITE_DONE) return fail(sqlite3_errmsg(db));
  return texts;
}

// ---- names and local time ---------------------------------------------------------------------

std::int64_t day_number(int year, int month, int day) { return day_key_of(LocalTime{year, month, day}); }

std::int64_t local_day(Clock::time_point when) {
  const std::tm tm = local_tm(Clock::to_time_t(when));
  return day_number(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

// The stamp of a snapshot's file name, or nullopt for any other file.
std::optional<std::string> stamp_of(const std::string& name) {
  const std::string_view n(name);
  const std::size_t prefix = std::string_view(PREFIX).size();
  const std::size_t stamp_size = 15;  // YYYYMMDD-HHMMSS
  if (n.size() != prefix + stamp_size + std::string_view(SUFFIX).size() || !n.starts_with(PREFIX) ||
      !n.ends_with(SUFFIX)) {
    return std::nullopt;
  }
  const std::string_view stamp = n.substr(prefix, stamp_size);
  for (std::size_t i = 0; i < stamp.size(); ++i) {
    const bool digit = std::isdigit(static_cast<unsigned char>(stamp[i])) != 0;
    if (i == 8 ? stamp[i] != '-' : !digit) return std::nullopt;
  }
  return std::string(stamp);
}

std::int64_t day_of_stamp(const std::string& stamp) {
  return day_number(std::stoi(stamp.substr(0, 4)), std::stoi(stamp.substr(4, 2)), std::stoi(stamp.substr(6, 2)));
}

bool same_bytes(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  const auto size_a = fs::file_size(a, ec);
  if (ec) return false;
  const auto size_b = fs::file_size(b, ec);
  if (ec || size_a != size_b) return false;
  std::ifstream in_a(a, std::ios::binary);
  std::ifstream in_b(b, std::ios::binary);
  if (!in_a || !in_b) return false;
  return std::equal(std::istreambuf_iterator<char>(in_a), std::istreambuf_iterator<char>(),
                    std::istreambuf_iterator<char>(in_b), std::istreambuf_iterator<char>());
}

// ---- taking a copy ----------------------------------------------------------------------------

// The whole database in one step, under one read lock of `source`.
Result<void> copy_all(sqlite3* source, sqlite3* dest) {
  sqlite3_backup* backup = sqlite3_backup_init(dest, "main", source, "main");
  if (backup == nullptr) return fail("cannot start the copy: " + std::string(sqlite3_errmsg(dest)));
  int rc = SQLITE_OK;
  for (int attempt = 0; attempt < 50; ++attempt) {
    rc = sqlite3_backup_step(backup, -1);
    if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const int finished = sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) return fail("the copy failed: " + std::string(sqlite3_errstr(rc)));
  if (finished != SQLITE_OK) return fail("the copy failed: " + std::string(sqlite3_errmsg(dest)));
  return {};
}

// What the copy holds is the database as one committed transaction left it. The copy holds the
// source's read lock until it is done, and a copy straight to the file would hold it through the
// flushes to the disk, which a busy disk can stretch past the time the page's writes wait for
// the lock: the source is read into memory first, and written out from there.
Result<void> copy_database(sqlite3* source, const fs::path& target) {
  auto staged = open_database(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (!staged) return std::unexpected(staged.error());
  if (auto read = copy_all(source, staged->get()); !read) return read;
  auto dest = open_database(target, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (!dest) return std::unexpected(dest.error());
  // The copy is renamed into place only after its bytes are on the disk.
  sqlite3_exec(dest->get(), "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr);
  return copy_all(staged->get(), dest->get());
}

}  // namespace

Result<void> copy_database(const fs::path& source, const fs::path& target) {
  auto from = open_database(source, SQLITE_OPEN_READONLY);
  if (!from) return std::unexpected(from.error());
  return copy_database(from->get(), target);
}

Result<void> quick_check_file(const fs::path& file) {
  auto db = open_database(file, SQLITE_OPEN_READONLY);
  if (!db) return std::unexpected(db.error());
  return quick_check(db->get());
}

std::string local_stamp(Clock::time_point when) {
  const std::tm tm = local_tm(Clock::to_time_t(when));
  char text[32];
  const std::size_t n = std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &tm);
  return std::string(text, n);
}

DatabaseCheck check_database(const fs::path& file) {
  DatabaseCheck check;
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) {
    check.problem = "\"" + file.string() + "\" is not a file";
    return check;
  }
  auto db = open_database(file, SQLITE_OPEN_READONLY);
  if (!db) {
    check.problem = db.error().message;
    return check;
  }
  if (auto integrity = integrity_check(db->get(), &check.damaged); !integrity) {
    check.problem = integrity.error().message;
    return check;
  }
  auto tables = column_texts(db->get(), "SELECT name FROM sqlite_master WHERE type = 'table'");
  if (!tables) {
    check.problem = tables.error().message;
    return check;
  }
  for (const char* table : {"tasks", "settings"}) {
    if (std::ranges::find(*tables, table) == tables->end()) {
      check.problem = std::string("it has no `") + table + "` table";
      return check;
    }
  }
  auto tasks = column_texts(db->get(), "SELECT count(*) FROM tasks");
  if (!tasks || tasks->empty()) {
    check.problem = tasks ? "the tasks cannot be counted" : tasks.error().message;
    return check;
  }
  check.tasks = std::stoll(tasks->front());
  check.ok = true;
  return check;
}

Snapshots::Snapshots(fs::path config_dir, SnapshotPolicy policy)
    : database_(config_dir / DATABASE_FILE), folder_(config_dir / SNAPSHOT_FOLDER), policy_(policy) {}

Result<std::optional<fs::path>> Snapshots::take(Clock::time_point now) {
  std::error_code ec;
  if (!fs::is_regular_file(database_, ec)) return std::optional<fs::path>();
  auto source = open_database(database_, SQLITE_OPEN_READONLY);
  if (!source) return std::unexpected(source.error());
  if (auto checked = quick_check(source->get()); !checked) {
    return fail("not copied: " + checked.error().message);
  }
  fs::create_directories(folder_, ec);
  if (ec) return fail("cannot create \"" + folder_.string() + "\": " + ec.message());

  const std::string name = std::string(PREFIX) + local_stamp(now) + SUFFIX;
  const fs::path partial = folder_ / (name + PARTIAL_SUFFIX);
  fs::remove(partial, ec);
  if (auto copied = copy_database(source->get(), partial); !copied) {
    fs::remove(partial, ec);
    return std::unexpected(copied.error());
  }
  const auto existing = list();
  if (!existing.empty() && same_bytes(existing.front().file, partial)) {
    fs::remove(partial, ec);
    return std::optional<fs::path>(existing.front().file);
  }
  const fs::path final_file = folder_ / name;
  fs::rename(partial, final_file, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(partial, ignored);
    return fail("cannot rename the copy to \"" + final_file.string() + "\": " + ec.message());
  }
  prune(now);
  return std::optional<fs::path>(final_file);
}

Result<std::optional<fs::path>> Snapshots::take_if_due(Clock::time_point now) {
  const auto existing = list();
  if (!existing.empty()) {
    std::error_code ec;
    const auto written = fs::last_write_time(existing.front().file, ec);
    const auto age = fs::file_time_type::clock::now() - written;
    if (!ec && age < policy_.interval) return std::optional<fs::path>(existing.front().file);
  }
  return take(now);
}

std::vector<SnapshotInfo> Snapshots::list() const {
  std::vector<SnapshotInfo> found;
  std::error_code ec;
  for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    const auto stamp = stamp_of(it->path().filename().string());
    std::error_code entry_ec;
    if (!stamp || !it->is_regular_file(entry_ec)) continue;
    SnapshotInfo info;
    info.file = it->path();
    info.stamp = *stamp;
    info.day = day_of_stamp(*stamp);
    info.size = it->file_size(entry_ec);
    found.push_back(std::move(info));
  }
  std::ranges::sort(found, [](const SnapshotInfo& a, const SnapshotInfo& b) { return a.stamp > b.stamp; });
  return found;
}

std::vector<SnapshotInfo> Snapshots::kept(const std::vector<SnapshotInfo>& all, Clock::time_point now) const {
  const std::int64_t today = local_day(now);
  std::map<std::int64_t, const SnapshotInfo*> newest_of_day;
  std::map<std::int64_t, const SnapshotInfo*> newest_of_week;
  for (const SnapshotInfo& s : all) {  // newest first: the first seen of a day or week is its newest
    const std::int64_t age = today - s.day;
    if (age < 0) continue;  // stamped in the future (the clock was set back): kept below only if newest
    if (age < policy_.daily_days) newest_of_day.try_emplace(age, &s);
    if (age < 7LL * policy_.weekly_weeks) newest_of_week.try_emplace(age / 7, &s);
  }
  std::vector<SnapshotInfo> keep;
  std::uintmax_t total = 0;
  for (const SnapshotInfo& s : all) {
    const bool wanted = &s == &all.front() ||
                        std::ranges::any_of(newest_of_day, [&](const auto& e) { return e.second == &s; }) ||
                        std::ranges::any_of(newest_of_week, [&](const auto& e) { return e.second == &s; });
    if (!wanted) continue;
    // The newest copy stays whatever its size; older ones only while the total allows.
    if (!keep.empty() && total + s.size > policy_.max_total_bytes) continue;
    total += s.size;
    keep.push_back(s);
  }
  return keep;
}

void Snapshots::prune(Clock::time_point now) const {
  const auto all = list();
  const auto keep = kept(all, now);
  std::error_code ec;
  for (const SnapshotInfo& s : all) {
    if (std::ranges::none_of(keep, [&](const SnapshotInfo& k) { return k.file == s.file; })) fs::remove(s.file, ec);
  }
  // Partial copies left by a process that ended while copying.
  for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(PREFIX) || !name.ends_with(PARTIAL_SUFFIX)) continue;
    std::error_code time_ec;
    const auto written = fs::last_write_time(it->path(), time_ec);
    if (!time_ec && fs::file_time_type::clock::now() - written > STALE_PARTIAL) {
      std::error_code remove_ec;
      fs::remove(it->path(), remove_ec);
    }
  }
}

}  // namespace zefko::core
