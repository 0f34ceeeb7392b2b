#include "sqlite_checks.hpp"

#include <string>

#include "sqlite_handles.hpp"

namespace zefko::core {

namespace {

// A sound file answers one row, "ok"; a damaged one lists its faults, or fails to be read.
Result<void> pragma_check(sqlite3* db, const char* pragma, bool* damaged) {
  auto damage_code = [db, damaged] {
    // Masking keeps the primary code: an extended one such as 267 (11 + 256) still compares equal
    // to SQLITE_CORRUPT. Other failures, a locked database for instance, set the flag to false.
    const int rc = sqlite3_errcode(db) & 0xff;
    if (damaged != nullptr) *damaged = rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT;
  };
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, pragma, -1, &raw, nullptr) != SQLITE_OK) {
    damage_code();
    return fail(sqlite3_errmsg(db));
  }
  const StatementHandle stmt(raw);
  std::string first;
  int rows = 0;
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0));
    if (rows++ == 0 && text != nullptr) first = text;
  }
  if (rc != SQLITE_DONE) {
    damage_code();
    return fail(std::string("the database is damaged: ") + sqlite3_errmsg(db));
  }
  if (rows != 1 || first != "ok") {
    if (damaged != nullptr) *damaged = true;
    return fail("the database is damaged: " + (rows == 0 ? std::string("no answer") : first));
  }
  return {};
}

}  // namespace

Result<void> quick_check(sqlite3* db, bool* damaged) { return pragma_check(db, "PRAGMA quick_check", damaged); }

Result<void> integrity_check(sqlite3* db, bool* damaged) {
  return pragma_check(db, "PRAGMA integrity_check", damaged);
}

}  // namespace zefko::core
