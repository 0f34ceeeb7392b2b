/*
 * Turns the arguments of a launch into one CommandLine, or into a bad_args failure at the first
 * thing that does not fit. parse_command_line splits each argument into name and value, finds the
 * name in OPTIONS and lets that row's function write into a shared Parsing. Rows that choose what
 * the launch does go through set_mode, which lets one of them through; --date, --undecided, --help
 * and --version only leave marks. Those marks are settled after the loop, so the order of options
 * does not matter. usage_text walks the same table, so both stay in step.
 */
#include "command_line.hpp"

// Sections: the option table · parsing · dates · usage.
//
// Every option is one row of OPTIONS: its name, the name of its value (empty when it takes
// none), its line in the usage text and what it does to the command line being built. A new
// option is a new row; parsing and the usage follow from the table.

#include <array>
#include <charconv>
#include <chrono>

#include "plan.hpp"

namespace zefko::core {

namespace {

// ---- the option table -------------------------------------------------------------------------

// What has been read so far: the command line being built and the pieces checked at the end.
struct Parsing {
  CommandLine line;
  // --date and --undecided refine an --add given before or after them.
  bool date_given = false;
  bool undecided_given = false;
  // Means something only when date_given is set: 0 is itself a real day, 1970-01-01, so it cannot
  // stand for "no date".
  std::int64_t day = 0;
  // Kept apart from line.mode so that help and version do not count as an action: "--show --help"
  // prints the help instead of failing in set_mode.
  bool help = false;
  bool version = false;
};

using Apply = Result<void> (*)(Parsing&, std::string_view value);

struct Option {
  std::string_view name;
  std::string_view value_name;  // empty: the option takes no value
  std::string_view help;
  // Gets an empty value when the option takes none. The view points into the caller's arguments,
  // so a row that keeps the text copies it into a std::string. An error returned here ends the
  // parsing.
  Apply apply;
};

// Sets what the launch does; a second thing to do is a mistake, not a sequence.
Result<void> set_mode(CommandLine& line, CommandLine::Mode mode) {
  // Mode::run doubles as "nothing chosen yet", so even the same option twice, as in "--show
  // --show", is refused.
  if (line.mode != CommandLine::Mode::run) return fail(code::bad_args, "only one action at a time");
  line.mode = mode;
  return {};
}

Result<void> set_action(CommandLine& line, HostAction action) {
  // The mode is claimed first, so a refused second action leaves the stored one as it was.
  if (auto set = set_mode(line, CommandLine::Mode::action); !set) return set;
  line.action = std::move(action);
  return {};
}

HostAction action_of(HostAction::Kind kind) {
  HostAction action;
  action.kind = kind;
  return action;
}

Result<void> simple(Parsing& p, HostAction::Kind kind) { return set_action(p.line, action_of(kind)); }

// The lambdas capture nothing, which lets them convert to the plain function pointer Apply;
// anything a row has to remember goes into Parsing. The order of the rows is the order of the
// usage text.
constexpr std::array OPTIONS{
    Option{"--show", "", "show the window (starts the program when it is not running)",
           [](Parsing& p, std::string_view) { return simple(p, HostAction::Kind::show); }},
    Option{"--hide", "", "hide the window of the running program",
           [](Parsing& p, std::string_view) { return simple(p, HostAction::Kind::hide); }},
    Option{"--toggle", "", "show the window when it is hidden, hide it when it is shown",
           [](Parsing& p, std::string_view) { return simple(p, HostAction::Kind::toggle); }},
    Option{"--quit", "", "end the running program",
           [](Parsing& p, std::string_view) { return simple(p, HostAction::Kind::quit); }},
    Option{"--add", "TITLE", "add a task for today (or the day given with --date, or undecided)",
           [](Parsing& p, std::string_view title) -> Result<void> {
             // Trimming serves only this test; the title is stored as typed.
             if (trim_title(title).empty()) return fail(code::bad_args, "--add wants a title that is not blank");
             HostAction add = action_of(HostAction::Kind::add);
             add.title = std::string(title);
             return set_action(p.line, std::move(add));
           }},
    Option{"--date", "YYYY-MM-DD", "with --add: the task's day",
           [](Parsing& p, std::string_view text) -> Result<void> {
             // The date is read before the check for a repeat, so a malformed second --date is
             // reported as malformed, not as given twice.
             const auto day = parse_day(text);
             if (!day) return fail(code::bad_args, "--date wants a date as YYYY-MM-DD, not \"" + std::string(text) + "\"");
             if (p.date_given) return fail(code::bad_args, "--date given twice");
             p.date_given = true;
             p.day = *day;
             return {};
           }},
    Option{"--undecided", "", "with --add: put the task in the undecided box",
           [](Parsing& p, std::string_view) -> Result<void> {
             p.undecided_given = true;
             return {};
           }},
    Option{"--export", "FILE", "write the whole plan as Markdown to FILE",
           [](Parsing& p, std::string_view path) -> Result<void> {
             if (path.empty()) return fail(code::bad_args, "--export wants a file name");
             HostAction export_plan = action_of(HostAction::Kind::export_plan);
             export_plan.path = std::string(path);
             return set_action(p.line, std::move(export_plan));
           }},
    Option{"--import", "FILE", "add the tasks of a Markdown plan (an export, or a task list) to the plan",
           [](Parsing& p, std::string_view path) -> Result<void> {
             if (path.empty()) return fail(code::bad_args, "--import wants a file name");
             HostAction import_plan = action_of(HostAction::Kind::import_plan);
             import_plan.path = std::string(path);
             return set_action(p.line, std::move(import_plan));
           }},
    Option{"--sync", "", "ask the running program to sync now and print the outcome",
           [](Parsing& p, std::string_view) { return simple(p, HostAction::Kind::sync); }},
    Option{"--backups", "", "list the database's snapshots: date, task count, size",
           [](Parsing& p, std::string_view) { return set_mode(p.line, CommandLine::Mode::backups); }},
    Option{"--restore", "FILE|latest", "check a snapshot, keep a copy of the database, then restore it",
           [](Parsing& p, std::string_view choice) -> Result<void> {
             if (choice.empty()) return fail(code::bad_args, "--restore wants a snapshot file or \"latest\"");
             if (auto set = set_mode(p.line, CommandLine::Mode::restore); !set) return set;
             p.line.restore_choice = std::string(choice);
             return {};
           }},
    Option{"--forget-autostart", "", "switch starting with the system off if it starts this copy (uninstallers)",
           [](Parsing& p, std::string_view) { return set_mode(p.line, CommandLine::Mode::forget_autostart); }},
    Option{"--help", "", "print this help and exit",
           [](Parsing& p, std::string_view) -> Result<void> {
             p.help = true;
             return {};
           }},
    Option{"--version", "", "print the version and exit",
           [](Parsing& p, std::string_view) -> Result<void> {
             p.version = true;
             return {};
           }},
};

// Matches whole names only, with no abbreviations. The pointer leads into the static table and
// stays valid for the life of the program; nullptr means no such option.
const Option* find_option(std::string_view name) {
  for (const Option& option : OPTIONS) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

}  // namespace

// ---- parsing ------------------------------------------------------------------------------------

Result<CommandLine> parse_command_line(const std::vector<std::string>& args) {
  Parsing p;

  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    std::optional<std::string_view> inline_value;
    // Only the first "=" splits, so "--add=a=b" gives the title "a=b". An argument without the
    // leading "--" is left whole, and the error below can quote all of it.
    if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      inline_value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    }
    const Option* option = find_option(arg);
    if (option == nullptr) {
      if (!arg.starts_with("-")) return fail(code::bad_args, "unexpected argument \"" + std::string(arg) + "\"");
      return fail(code::bad_args, "unknown option " + std::string(arg));
    }
    std::string_view value;
    if (option->value_name.empty()) {
      // Tests whether a value was given, not whether it has text: "--show=" is refused as well.
      if (inline_value) return fail(code::bad_args, std::string(arg) + " takes no value");
    } else if (inline_value) {
      // The inline form skips the check for option names below, so "--add=--help" adds a task
      // titled "--help" while "--add --help" is an error. An empty value, as in "--add=", is left
      // to the row to judge.
      value = *inline_value;
    } else {
      // A value that is itself one of the options is a value left out, not a title.
      if (i + 1 >= args.size() || find_option(args[i + 1]) != nullptr) {
        return fail(code::bad_args, std::string(arg) + " wants " + std::string(option->value_name));
      }
      // Moves i onto the value, so the loop does not read it again as an option.
      value = args[++i];
    }
    if (auto applied = option->apply(p, value); !applied) return std::unexpected(applied.error());
  }
  CommandLine& line = p.line;

  // Asked only now because --date may stand before its --add. Modes such as backups and restore
  // leave action empty, hence the test before the dereference.
  const bool adding = line.action && line.action->kind == HostAction::Kind::add;
  if ((p.date_given || p.undecided_given) && !adding) {
    return fail(code::bad_args, p.date_given ? "--date belongs to --add" : "--undecided belongs to --add");
  }
  if (p.date_given && p.undecided_given) {
    return fail(code::bad_args, "--date and --undecided exclude each other");
  }
  // With neither refinement the target keeps its default, today, and day stays 0.
  if (adding) {
    if (p.date_given) {
      line.action->target = HostAction::Target::day;
      line.action->day = p.day;
    } else if (p.undecided_given) {
      line.action->target = HostAction::Target::undecided;
    }
  }

  // Help and version win over everything else on the line, as long as the line reads.
  if (p.help || p.version) {
    // A fresh CommandLine drops whatever else was read: "--quit --help" carries no action. Help
    // wins when both are given.
    CommandLine only;
    only.mode = p.help ? CommandLine::Mode::help : CommandLine::Mode::version;
    return only;
  }
  return line;
}

// ---- dates --------------------------------------------------------------------------------------

std::optional<std::int64_t> parse_day(std::string_view text) {
  // The length comes first because the indexing after it is unchecked.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  auto number = [&](std::size_t from, std::size_t length) -> std::optional<int> {
    int value = 0;
    const char* first = text.data() + from;
    const char* last = first + length;
    // from_chars alone would take a minus sign and stop quietly at the first other character,
    // reading "1a" as 1. With digits only, and four at most, its result needs no check.
    for (const char* c = first; c != last; ++c) {
      if (*c < '0' || *c > '9') return std::nullopt;
    }
    std::from_chars(first, last, value);
    return value;
  };
  const auto year = number(0, 4);
  const auto month = number(5, 2);
  const auto day = number(8, 2);
  if (!year || !month || !day) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year{*year}, std::chrono::month{static_cast<unsigned>(*month)},
                                         std::chrono::day{static_cast<unsigned>(*day)}};
  // Turns down month 13 or 2023-02-29; without this the conversion below would roll that day over
  // to 2023-03-01.
  if (!date.ok()) return std::nullopt;
  // Days since 1970-01-01, negative before it: 1970-01-02 gives 1, 2024-03-01 gives 19783.
  return std::chrono::sys_days(date).time_since_epoch().count();
}

// ---- usage --------------------------------------------------------------------------------------

std::string usage_text() {
  std::string text = "Usage: zefko [OPTION]\n\n"
                     "Without an option, starts Zefko or shows the window of the one already running.\n"
                     "An action is handed to the running Zefko; without one, --add, --export and --import\n"
                     "work on the plan's file directly. --backups and --restore work with or without one.\n\n"
                     "Options:\n";
  for (const Option& option : OPTIONS) {
    std::string left = "  " + std::string(option.name);
    if (!option.value_name.empty()) left += " " + std::string(option.value_name);
    // Help texts start at column 24. "  --restore FILE|latest" has 23 characters and gets one
    // space; a left side of 24 or more is not cut but followed by two spaces, and its help starts
    // further right.
    if (left.size() < 24) left.resize(24, ' ');
    else left += "  ";
    text += left + std::string(option.help) + "\n";
  }
  text += "\nExit status: 0 when done, 1 when the action failed, 2 when the command line is wrong.\n";
  return text;
}

}  // namespace zefko::core
