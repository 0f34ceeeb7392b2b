#pragma once
// The program's data commands on its command line: `--backups` lists the snapshots and
// `--restore FILE|latest` puts one back. Kept apart from the platform's start-up so that a
// fuller command line can take them over as they are.

#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <span>
#include <string>

#include "error.hpp"

namespace zefko::core {

struct DataCommand {
  enum class Kind { list, restore };
  Kind kind = Kind::list;
  std::string file;  // for restore: a path, a snapshot's name, or "latest"
};

// nullopt when the arguments name no data command (the program then starts as usual); bad-args
// for a data command used wrongly.
Result<std::optional<DataCommand>> parse_data_command(std::span<const std::string> args);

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

// Runs a parsed command; answers the process's exit code (1 when it failed). Messages go to out
// and err.
int run_data_command(const DataCommand& command, const std::optional<std::filesystem::path>& config_dir,
                     std::chrono::system_clock::time_point now, std::ostream& out, std::ostream& err);

// The lines written to standard error when the database cannot be opened at start: which
// snapshots exist and how to restore the latest. Empty when there are none.
std::string restore_hint(const std::filesystem::path& config_dir);

}  // namespace zefko::core
