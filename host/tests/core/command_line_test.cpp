// The command line: a table of lines and what each asks for, a table of mistaken lines and the
// one-line reason each gets, and the usage text naming every option.

#include "core/command_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zefko::test {
namespace {

using core::CommandLine;
using core::HostAction;

// Checks the command-line parser with two tables, one of argument lists and the mode, action and
// restore choice they must give, the other of mistaken lists and the exact message they must give.
// The small builders here start from a default HostAction and set just the fields an option
// carries, so the first table can state a complete expected action in one expression. Separate
// tests cover the conversion of dates to day numbers and the layout of the usage text.
HostAction action(HostAction::Kind kind) {
  HostAction a;
  a.kind = kind;
  return a;
}

// day means something only with Target::day. Its default 0 is also a real date, 1970-01-01, so
// target has to be compared as well to tell "today" from that day.
HostAction add(std::string title, HostAction::Target target = HostAction::Target::today, std::int64_t day = 0) {
  HostAction a = action(HostAction::Kind::add);
  a.title = std::move(title);
  a.target = target;
  a.day = day;
  return a;
}

HostAction export_to(std::string path) {
  HostAction a = action(HostAction::Kind::export_plan);
  a.path = std::move(path);
  return a;
}

HostAction import_from(std::string path) {
  HostAction a = action(HostAction::Kind::import_plan);
  a.path = std::move(path);
  return a;
}

struct Good {
  const char* name;
  std::vector<std::string> args;
  CommandLine::Mode mode;
  // Empty for each mode other than Mode::action: backups and restore are modes of their own and
  // carry no HostAction.
  std::optional<HostAction> action;
  // Stays empty unless the line has --restore; the parser hands on "latest" or the file name as it
  // was written.
  const char* restore_choice = "";
};

TEST(ParseCommandLine, ReadsEveryActionAndItsValues) {
  // 2026-12-14 is day 20801 since 1970-01-01.
  const Good cases[] = {
      {"1: nothing starts or shows", {}, CommandLine::Mode::run, std::nullopt},
      {"2: --show", {"--show"}, CommandLine::Mode::action, action(HostAction::Kind::show)},
      {"3: --hide", {"--hide"}, CommandLine::Mode::action, action(HostAction::Kind::hide)},
      {"4: --toggle", {"--toggle"}, CommandLine::Mode::action, action(HostAction::Kind::toggle)},
      {"5: --quit", {"--quit"}, CommandLine::Mode::action, action(HostAction::Kind::quit)},
      {"6: --add for today", {"--add", "buy milk"}, CommandLine::Mode::action, add("buy milk")},
      {"7: --add with a day", {"--add", "x", "--date", "2026-12-14"}, CommandLine::Mode::action,
       add("x", HostAction::Target::day, 20801)},
      {"8: --date before --add", {"--date", "2026-12-14", "--add", "x"}, CommandLine::Mode::action,
       add("x", HostAction::Target::day, 20801)},
      {"9: --add undecided", {"--add", "x", "--undecided"}, CommandLine::Mode::action,
       add("x", HostAction::Target::undecided)},
      {"10: values after =", {"--add=a=b", "--date=1970-01-01"}, CommandLine::Mode::action,
       add("a=b", HostAction::Target::day, 0)},
      {"11: a title that looks like an option's value", {"--add", "-5 push-ups"}, CommandLine::Mode::action,
       add("-5 push-ups")},
      {"12: --export", {"--export", "plan.md"}, CommandLine::Mode::action, export_to("plan.md")},
      {"13: --help", {"--help"}, CommandLine::Mode::help, std::nullopt},
      {"14: --version", {"--version"}, CommandLine::Mode::version, std::nullopt},
      {"15: --help wins over an action", {"--quit", "--help"}, CommandLine::Mode::help, std::nullopt},
      {"16: a leap day", {"--add", "x", "--date", "2028-02-29"}, CommandLine::Mode::action,
       add("x", HostAction::Target::day, 21243)},
      {"17: --backups", {"--backups"}, CommandLine::Mode::backups, std::nullopt},
      {"18: --import", {"--import", "计划.md"}, CommandLine::Mode::action, import_from("计划.md")},
      {"18: --restore latest", {"--restore", "latest"}, CommandLine::Mode::restore, std::nullopt, "latest"},
      {"19: --restore a file after =", {"--restore=/tmp/a=b.db"}, CommandLine::Mode::restore, std::nullopt,
       "/tmp/a=b.db"},
      {"20: --help wins over --restore", {"--restore", "latest", "--help"}, CommandLine::Mode::help, std::nullopt},
      {"21: --sync", {"--sync"}, CommandLine::Mode::action, action(HostAction::Kind::sync)},
  };
  for (const Good& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = core::parse_command_line(c.args);
    // ASSERT ends the test at the first line that is refused, because the checks below read
    // through parsed, which holds no value then.
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
    EXPECT_EQ(parsed->mode, c.mode);
    EXPECT_EQ(parsed->action, c.action);
    EXPECT_EQ(parsed->restore_choice, c.restore_choice);
  }
}

struct Bad {
  const char* name;
  std::vector<std::string> args;
  const char* reason;
};

TEST(ParseCommandLine, RefusesMistakesWithAReason) {
  // A missing value and an empty one get different messages: "--export" alone wants FILE,
  // "--export=" wants a file name. A following word that starts with two dashes is not taken as a
  // value, so "--add --undecided" lacks its title. Blank includes the ideographic space U+3000,
  // not just ASCII spaces and tabs. Although --help wins over a valid action, it does not hide a
  // mistake elsewhere on the line.
  const Bad cases[] = {
      {"1: unknown option", {"--frobnicate"}, "unknown option --frobnicate"},
      {"2: a bare word", {"today"}, "unexpected argument \"today\""},
      {"3: two actions", {"--show", "--hide"}, "only one action at a time"},
      {"4: --add without a title", {"--add"}, "--add wants TITLE"},
      {"5: --add followed by an option", {"--add", "--undecided"}, "--add wants TITLE"},
      {"6: a blank title", {"--add", " \u3000\t"}, "--add wants a title that is not blank"},
      {"7: no such day", {"--add", "x", "--date", "2026-02-29"}, "--date wants a date as YYYY-MM-DD, not \"2026-02-29\""},
      {"8: another date form", {"--add", "x", "--date", "14.12.2026"}, "--date wants a date as YYYY-MM-DD, not \"14.12.2026\""},
      {"9: --date alone", {"--date", "2026-12-14"}, "--date belongs to --add"},
      {"10: --undecided with --show", {"--show", "--undecided"}, "--undecided belongs to --add"},
      {"11: both targets", {"--add", "x", "--undecided", "--date", "2026-12-14"}, "--date and --undecided exclude each other"},
      {"12: a value for a flag", {"--quit=now"}, "--quit takes no value"},
      {"13: --export without a file", {"--export"}, "--export wants FILE"},
      {"14: --export with an empty name", {"--export="}, "--export wants a file name"},
      {"15: a mistake next to --help", {"--help", "--nope"}, "unknown option --nope"},
      {"16: --date twice", {"--add", "x", "--date", "2026-12-14", "--date", "2026-12-15"}, "--date given twice"},
      {"17: a single dash", {"-h"}, "unknown option -h"},
      {"18: --backups with a value", {"--backups", "extra"}, "unexpected argument \"extra\""},
      {"19: --restore without a file", {"--restore"}, "--restore wants FILE|latest"},
      {"20: --restore followed by an option", {"--restore", "--backups"}, "--restore wants FILE|latest"},
      {"21: --restore with an empty name", {"--restore="}, "--restore wants a snapshot file or \"latest\""},
      {"22: --restore with two files", {"--restore", "a.db", "b.db"}, "unexpected argument \"b.db\""},
      {"23: --restore and --backups", {"--backups", "--restore", "latest"}, "only one action at a time"},
      {"24: an action and --restore", {"--restore", "latest", "--quit"}, "only one action at a time"},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = core::parse_command_line(c.args);
    ASSERT_FALSE(parsed.has_value());
    // The full text is compared, so any change of wording in the parser has to be made in this
    // table too.
    EXPECT_EQ(parsed.error().message, c.reason);
  }
}

TEST(ParseDay, AcceptsRealDatesOnly) {
  EXPECT_EQ(core::parse_day("1970-01-01"), std::optional<std::int64_t>(0));
  // Days before 1970 are valid and negative, so -1 cannot serve as an error value; a refused date
  // is nullopt.
  EXPECT_EQ(core::parse_day("1969-12-31"), std::optional<std::int64_t>(-1));
  EXPECT_EQ(core::parse_day("2026-12-14"), std::optional<std::int64_t>(20801));
  // Besides impossible months and days, the form is strict: two digits for month and day, dashes
  // between, nothing after. "+026-01-01" has the right length but a sign where a digit belongs,
  // which a lenient number parser would accept as 26.
  for (const char* bad : {"2026-13-01", "2026-00-10", "2026-04-31", "2026-1-01", "2026-01-1", "+026-01-01",
                          "2026/01/01", "", "2026-01-01 "}) {
    EXPECT_EQ(core::parse_day(bad), std::nullopt) << bad;
  }
}

TEST(UsageText, NamesEveryOptionOnItsOwnLine) {
  const std::string usage = core::usage_text();
  // The line break and two spaces in front make sure the option opens a line of its own and is not
  // merely mentioned in another's description. The space behind it keeps a longer option with the
  // same beginning from matching.
  for (const char* line : {"\n  --show ", "\n  --hide ", "\n  --toggle ", "\n  --quit ", "\n  --add TITLE ",
                           "\n  --date YYYY-MM-DD ", "\n  --undecided ", "\n  --export FILE ", "\n  --import FILE ", "\n  --sync ", "\n  --backups ",
                           "\n  --restore FILE|latest ", "\n  --forget-autostart ", "\n  --help ", "\n  --version "}) {
    EXPECT_NE(usage.find(line), std::string::npos) << line;
  }
  EXPECT_TRUE(usage.starts_with("Usage: zefko"));
}

}  // namespace
}  // namespace zefko::test
