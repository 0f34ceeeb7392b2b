#pragma once
// SQLite's own checks of a database's pages, each answering "ok" or what it found damaged.

#include <sqlite3.h>

#include "error.hpp"

namespace zefko::core {

// A quick look over every page of the file, without the slow index cross-checks: what opening
// the database and taking a snapshot ask for.
// `damaged`, when given, learns whether a failure lies in the file's bytes: the check listed
// damage, or SQLite stopped on its own codes for a file that is no database or has a broken page.
Result<void> quick_check(sqlite3* db, bool* damaged = nullptr);
// The full check, indexes included: what a restore asks of the copy it puts back.
Result<void> integrity_check(sqlite3* db, bool* damaged = nullptr);

}  // namespace zefko::core
