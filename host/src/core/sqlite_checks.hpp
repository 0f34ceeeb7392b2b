#pragma once
// SQLite's own checks of a database's pages, each answering "ok" or what it found damaged.

#include <sqlite3.h>

#include "error.hpp"

namespace zefko::core {

// A quick look over every page of the file, without the slow index cross-checks: what opening
// the database and taking a snapshot ask for.
Result<void> quick_check(sqlite3* db);
// The full check, indexes included: what a restore asks of the copy it puts back.
Result<void> integrity_check(sqlite3* db);

}  // namespace zefko::core
