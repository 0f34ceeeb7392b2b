/*
 * Lists the database's snapshots and puts a chosen one back. A restore by name passes from
 * run_restore_command through restore_database, which resolves the choice, to
 * restore_database_file, which checks the file, makes a working copy, keeps the current database
 * and only then replaces it. That order lets the early failures leave the current database as it
 * was. The run functions turn results into text and exit codes.
 */
#include "data_commands.hpp"

// Sections: restoring · the commands' output.

#include <cstdio>
#include <system_error>
#include <vector>

#include "snapshots.hpp"

namespace zefko::core {

namespace {

namespace fs = std::filesystem;


// Units are steps of 1024 and stop at MB: 1000 gives "1000 B" and 1536 gives "1.5 KB". The unit is
// chosen before rounding, so 1048575 bytes read "1024.0 KB".
std::string readable_size(std::uintmax_t bytes) {
  char text[32];
  if (bytes < 1024) {
    std::snprintf(text, sizeof text, "%ju B", bytes);
  } else if (bytes < 1024 * 1024) {
    std::snprintf(text, sizeof text, "%.1f KB", static_cast<double>(bytes) / 1024.0);
  } else {
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  }
  return text;
}

// "YYYYMMDD-HHMMSS" → "YYYY-MM-DD HH:MM:SS".
std::string readable_stamp(const std::string& stamp) {
  // Cuts by fixed positions and skips index 8, the dash. The stamp must have its full 15
  // characters; substr throws when a start lies beyond the end.
  return stamp.substr(0, 4) + "-" + stamp.substr(4, 2) + "-" + stamp.substr(6, 2) + " " + stamp.substr(9, 2) +
         ":" + stamp.substr(11, 2) + ":" + stamp.substr(13, 2);
}

// "latest" is a reserved word here, so a file of that name needs a path such as "./latest". Taking
// the front entry relies on list() putting the newest snapshot first.
Result<fs::path> chosen_file(const Snapshots& snapshots, const std::string& choice) {
  if (choice == "latest") {
    const auto all = snapshots.list();
    if (all.empty()) return fail("there are no snapshots in \"" + snapshots.folder().string() + "\"");
    return all.front().file;
  }
  // A relative name is tried against the working directory first, so a file there wins over a
  // snapshot of the same name.
  fs::path file(choice);
  std::error_code ec;
  // A snapshot may be named by its file name alone.
  if (!file.is_absolute() && !fs::exists(file, ec) && fs::exists(snapshots.folder() / file, ec)) {
    file = snapshots.folder() / file;
  }
  // Making the path absolute does not need the file to exist; a mistyped name is left to the check
  // in restore_database_file.
  return fs::absolute(file, ec);
}

bool has_folder(const std::optional<fs::path>& config_dir, std::ostream& err) {
  if (!config_dir) err << "zefko: the configuration folder could not be resolved\n";
  return config_dir.has_value();
}

}  // namespace

// ---- restoring ------------------------------------------------------------------------------------

Result<Restored> restore_database(const fs::path& config_dir, const std::string& choice,
                                  std::chrono::system_clock::time_point now) {
  auto chosen = chosen_file(Snapshots(config_dir), choice);
  if (!chosen) return std::unexpected(chosen.error());
  return restore_database_file(config_dir, *chosen, now);
}

Result<Restored> restore_database_file(const fs::path& config_dir, const fs::path& chosen,
                                       std::chrono::system_clock::time_point now) {
  Snapshots snapshots(config_dir);
  // Runs before anything is written, and also supplies the task count reported in the result.
  const DatabaseCheck check = check_database(chosen);
  if (!check.ok) {
    return fail(code::bad_args, "\"" + chosen.string() + "\" cannot be restored: " + check.problem +
                                    "; nothing was changed");
  }

  // The chosen file is copied first: keeping a copy of the current database prunes old
  // snapshots, and the chosen one may be among them.
  std::error_code ec;
  const fs::path database = snapshots.database();
  const fs::path restoring = config_dir / (std::string(DATABASE_FILE) + ".restoring");
  // A copy left by an interrupted restore is cleared first; its absence is no error.
  fs::remove(restoring, ec);
  if (auto copied = copy_database(chosen, restoring); !copied) {
    fs::remove(restoring, ec);
    return fail("cannot copy \"" + chosen.string() + "\": " + copied.error().message + "; nothing was changed");
  }
  // Each return from here on, up to the rename, has to call this, or the working copy stays
  // behind. It uses its own error code so that ec still holds the original failure for the message
  // built afterwards.
  const auto discard_copy = [&] {
    std::error_code ignored;
    fs::remove(restoring, ignored);
  };

  Restored restored{chosen, check.tasks, std::nullopt};
  const bool current_exists = fs::exists(database, ec);
  // Decides how the database is replaced below: through SQLite when it passes the check, by
  // renaming when it fails or does not exist.
  const bool current_sound = current_exists && quick_check_file(database).has_value();
  if (current_exists) {
    // There are three outcomes: an error, success without a file, and success with the snapshot's
    // path. The first two both lead to the plain byte copy below.
    auto kept = snapshots.take(now);
    if (kept && *kept) {
      restored.previous = **kept;
    } else {
      // A damaged database is no snapshot, but it may still be rescued: its bytes are kept, under
      // a name that pruning leaves alone.
      const fs::path aside = snapshots.folder() / ("vornel-damaged-" + local_stamp(now) + ".db");
      fs::create_directories(snapshots.folder(), ec);
      // Copying is tried only once the folder exists, so the single test of ec after it covers
      // both steps. If neither way kept a copy, the restore stops here.
      if (!ec) fs::copy_file(database, aside, fs::copy_options::overwrite_existing, ec);
      if (ec) {
        discard_copy();
        return fail("cannot keep a copy of the current database (" +
                    (kept ? std::string("nothing was copied") : kept.error().message) + ", " + ec.message() +
                    "); nothing was changed");
      }
      restored.previous = aside;
    }
  }

  if (current_sound) {
    // One transaction on the live file: a running instance's connection reads the restored
    // content with its next statement, never a mixture.
    auto replaced = copy_database(restoring, database);
    // The working copy is no longer needed whether or not the replacement succeeded.
    discard_copy();
    if (!replaced) return fail("cannot replace the database: " + replaced.error().message);
    return restored;
  }
  // A journal beside a damaged file belongs to it; SQLite would play it into the restored one.
  // It goes along with the kept bytes, the only file it still fits.
  fs::path journal = database;
  // += appends to the file name itself, giving "vornel.db-journal"; the / operator would name a
  // file inside a folder instead.
  journal += "-journal";
  if (fs::exists(journal, ec)) {
    std::error_code moved;
    if (restored.previous) {
      fs::path kept_journal = *restored.previous;
      kept_journal += "-journal";
      fs::rename(journal, kept_journal, moved);
    }
    // With no previous database there is nothing to keep the journal with, and after a failed move
    // it would still lie beside the restored file, so both cases delete it.
    if (!restored.previous || moved) fs::remove(journal, ec);
  }
  // The working copy is already complete, so the database's name goes to a whole file rather than
  // one still being written.
  fs::rename(restoring, database, ec);
  if (ec) {
    discard_copy();
    return fail("cannot replace the database: " + ec.message());
  }
  return restored;
}

// ---- the commands' output ---------------------------------------------------------------------

int run_backups_command(const std::optional<fs::path>& config_dir, std::ostream& out, std::ostream& err) {
  if (!has_folder(config_dir, err)) return 1;
  const Snapshots snapshots(*config_dir);
  const auto all = snapshots.list();
  if (all.empty()) {
    out << "No snapshots in " << snapshots.folder().string() << "\n";
    return 0;
  }
  out << "DATE                 TASKS  SIZE      FILE\n";
  for (const SnapshotInfo& s : all) {
    // Every snapshot is checked again for its task count. A negative count prints as "?", so a
    // file that could not be counted still appears in the list.
    const DatabaseCheck check = check_database(s.file);
    char line[96];
    // Widths 19, 5 and 8, each followed by two spaces, line up with the heading: TASKS starts at
    // column 21, SIZE at 28 and FILE at 38, counted from 0. The path is streamed separately
    // because its length could exceed this buffer.
    std::snprintf(line, sizeof line, "%-19s  %5s  %-8s  ", readable_stamp(s.stamp).c_str(),
                  check.tasks >= 0 ? std::to_string(check.tasks).c_str() : "?", readable_size(s.size).c_str());
    out << line << s.file.string() << "\n";
  }
  return 0;
}

int run_restore_command(const std::optional<fs::path>& config_dir, const std::string& choice,
                        std::chrono::system_clock::time_point now, std::ostream& out, std::ostream& err) {
  if (!has_folder(config_dir, err)) return 1;
  auto restored = restore_database(*config_dir, choice, now);
  if (!restored) {
    err << "zefko: " << restored.error().message << "\n";
    return 1;
  }
  out << "Restored " << restored->from.string() << " (" << restored->tasks << " tasks).\n";
  if (restored->previous) out << "The database it replaced is kept as " << restored->previous->string() << "\n";
  return 0;
}

// The text ends with a line break, which start_data_safety cuts off before logging; keep the two
// in step.
std::string restore_hint(const fs::path& config_dir) {
  const Snapshots snapshots(config_dir);
  const auto all = snapshots.list();
  if (all.empty()) return {};
  return "zefko: " + std::to_string(all.size()) + " snapshot(s) of the database exist in " +
         snapshots.folder().string() + ", the latest from " + readable_stamp(all.front().stamp) +
         ".\nzefko: to restore the latest, run: zefko --restore latest\n";
}

}  // namespace zefko::core
