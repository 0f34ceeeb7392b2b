#pragma once
// The program's command line: what a launch asks for, read before anything else starts, and the
// usage text. Pure: no clock, no files, no environment; the caller prints and exits.
//   HostAction · CommandLine · parse_command_line · usage_text

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace zefko::core {

// One thing a launch asks of the program, carried to a running instance as a small message
// (host_action.hpp) whatever the platform's single-instance channel is.
struct HostAction {
  enum class Kind { show, hide, toggle, quit, add, export_plan, import_plan };
  // Where --add puts its task: today (read by whoever adds it), the undecided box, or a day.
  enum class Target { today, undecided, day };

  Kind kind = Kind::show;
  std::string title;               // add: as typed; trimmed when added
  Target target = Target::today;   // add
  std::int64_t day = 0;            // add with Target::day: the DayKey
  std::string path;                // export_plan: the file to write; import_plan: the file to read;
                                   // absolute once resolved
  bool operator==(const HostAction&) const = default;
};

struct CommandLine {
  enum class Mode {
    run,      // no arguments: start, or show the running instance's window
    help,     // print the usage and exit 0
    version,  // print the version and exit 0
    action,   // `action` holds what to do
    backups,  // list the database's snapshots and exit
    restore,  // put `restore_choice` back as the database and exit
    forget_autostart,  // switch start-with-the-system off when it starts this copy, and exit
  };
  Mode mode = Mode::run;
  std::optional<HostAction> action;
  std::string restore_choice;  // restore: a snapshot's path or name, or "latest"
};

// The arguments after the program's name. A failure's message says what is wrong in one line;
// the caller prints it with the usage and exits 2.
Result<CommandLine> parse_command_line(const std::vector<std::string>& args);

// "YYYY-MM-DD" (a real calendar date) → its DayKey; nullopt for anything else.
std::optional<std::int64_t> parse_day(std::string_view text);

std::string usage_text();

}  // namespace zefko::core
