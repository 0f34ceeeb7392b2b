#pragma once
// The program's data commands: `--backups` lists the snapshots and `--restore FILE|latest` puts
// one back (command_line.hpp reads them). Apart from the platform's start-up: they need no
// display, no bus and no running instance.

#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "error.hpp"

namespace zefko::core {

// What a restore did.
struct Restored {
  std::filesystem::path from;
  long long tasks = 0;
  std::optional<std::filesystem::path> previous;  // the copy of the database it replaced
};

// Checks the chosen file, keeps a copy of the current database, then replaces it: through
// SQLite when the current file is a sound database (a running instance's connection then sees
// the new content at once, and the change is one transaction), by renaming a complete copy over
// it otherwise. A file that fails the check changes nothing.
Result<Restored> restore_database(const std::filesystem::path& config_dir, const std::string& choice,
                                  std::chrono::system_clock::time_point now);
// The same for a file already found (no name to resolve).
Result<Restored> restore_database_file(const std::filesystem::path& config_dir, const std::filesystem::path& chosen,
                                       std::chrono::system_clock::time_point now);

// The commands as a launch runs them: each answers the process's exit code (1 when it failed,
// the message on err).
int run_backups_command(const std::optional<std::filesystem::path>& config_dir, std::ostream& out, std::ostream& err);
// choice: a snapshot's path or name, or "latest".
int run_restore_command(const std::optional<std::filesystem::path>& config_dir, const std::string& choice,
                        std::chrono::system_clock::time_point now, std::ostream& out, std::ostream& err);

// The lines written to standard error when the database cannot be opened at start: which
// snapshots exist and how to restore the latest. Empty when there are none.
std::string restore_hint(const std::filesystem::path& config_dir);

}  // namespace zefko::core
