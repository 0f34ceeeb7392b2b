#include "recovery.hpp"

// Sections: reading the damage from the file's header · the report · the restore · answers.

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <system_error>

#include "paths.hpp"

namespace zefko::core {

namespace {

namespace fs = std::filesystem;

// ---- reading the damage from the file's header --------------------------------------------------

// The database header's fixed fields (SQLite's file format, "The Database Header").
constexpr std::size_t HEADER_SIZE = 100;
constexpr std::string_view MAGIC{"SQLite format 3\0", 16};
constexpr std::size_t PAGE_SIZE_AT = 16;
constexpr std::size_t CHANGE_COUNTER_AT = 24;
constexpr std::size_t PAGE_COUNT_AT = 28;
constexpr std::size_t VALID_FOR_AT = 92;

std::uint32_t big_endian(const std::array<unsigned char, HEADER_SIZE>& header, std::size_t at, std::size_t bytes) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < bytes; ++i) value = (value << 8) | header[at + i];
  return value;
}

// SQLite says only that the file is no database or that it is malformed; the header tells a file
// whose end was cut off (a copy or a save that stopped half-way) from one with broken pages.
Damage damage_of(const fs::path& file) {
  std::array<unsigned char, HEADER_SIZE> header{};
  std::ifstream in(file, std::ios::binary);
  in.read(reinterpret_cast<char*>(header.data()), static_cast<std::streamsize>(header.size()));
  const auto read = static_cast<std::size_t>(in.gcount());
  if (read < MAGIC.size() || std::memcmp(header.data(), MAGIC.data(), MAGIC.size()) != 0) {
    return Damage::not_a_database;
  }
  if (read < HEADER_SIZE) return Damage::truncated;
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(file, ec);
  if (ec) return Damage::damaged;
  std::uintmax_t page_size = big_endian(header, PAGE_SIZE_AT, 2);
  if (page_size == 1) page_size = 65536;
  const bool page_size_valid = page_size >= 512 && page_size <= 65536 && (page_size & (page_size - 1)) == 0;
  if (!page_size_valid) return Damage::damaged;
  if (size % page_size != 0) return Damage::truncated;
  // The page count is the file's length only when the writer that last changed the file set it.
  const std::uint32_t pages = big_endian(header, PAGE_COUNT_AT, 4);
  const bool count_valid = pages != 0 && big_endian(header, VALID_FOR_AT, 4) == big_endian(header, CHANGE_COUNTER_AT, 4);
  if (count_valid && size < static_cast<std::uintmax_t>(pages) * page_size) return Damage::truncated;
  return Damage::damaged;
}

const char* damage_name(Damage damage) {
  switch (damage) {
    case Damage::not_a_database:
      return "not-a-database";
    case Damage::truncated:
      return "truncated";
    case Damage::damaged:
      return "damaged";
  }
  return "damaged";
}

}  // namespace

std::optional<DamagedDatabase> find_damage(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  const DatabaseCheck check = check_database(file);
  if (!check.damaged) return std::nullopt;
  return DamagedDatabase{file, damage_of(file), check.problem};
}

// ---- the report ---------------------------------------------------------------------------------

std::optional<RecoveryReport> inspect_recovery(const fs::path& config_dir) {
  const Snapshots snapshots(config_dir);
  auto damaged = find_damage(snapshots.database());
  if (!damaged) return std::nullopt;
  RecoveryReport report{std::move(*damaged), std::nullopt, 0, snapshots.folder()};
  for (const SnapshotInfo& info : snapshots.list()) {
    const DatabaseCheck check = check_database(info.file);
    if (check.ok) {
      report.snapshot = RescueSnapshot{info, check.tasks};
      break;
    }
    ++report.failing;
  }
  return report;
}

// ---- the restore --------------------------------------------------------------------------------

Result<Restored> restore_damaged_database(const fs::path& config_dir, std::string_view snapshot_name,
                                          std::chrono::system_clock::time_point now) {
  const Snapshots snapshots(config_dir);
  // Only a name from the list: the page names a snapshot, never a path of its choosing.
  const auto all = snapshots.list();
  const auto found = std::ranges::find_if(
      all, [&](const SnapshotInfo& s) { return path_to_utf8(s.file.filename()) == snapshot_name; });
  if (found == all.end()) {
    return fail(code::bad_args, "\"" + std::string(snapshot_name) + "\" is no snapshot in \"" +
                                    path_to_utf8(snapshots.folder()) + "\"; nothing was changed");
  }
  // A database that opens is the user's current plan: this way back is for a damaged one only
  // (zefko --restore replaces a sound one on purpose).
  if (!find_damage(snapshots.database())) {
    return fail("the database is not damaged; nothing was changed");
  }
  return restore_database_file(config_dir, found->file, now);
}

// ---- answers ------------------------------------------------------------------------------------

nlohmann::json recovery_json(const std::optional<RecoveryReport>& report, std::string_view theme) {
  if (!report) return nullptr;
  nlohmann::json snapshot = nullptr;
  if (report->snapshot) {
    snapshot = {{"name", path_to_utf8(report->snapshot->info.file.filename())},
                {"stamp", report->snapshot->info.stamp},
                {"tasks", report->snapshot->tasks}};
  }
  return {{"database", path_to_utf8(report->database.file)},
          {"problem", damage_name(report->database.damage)},
          {"detail", report->database.detail},
          {"snapshot", snapshot},
          {"failing", report->failing},
          {"folder", path_to_utf8(report->folder)},
          {"theme", std::string(theme)}};
}

nlohmann::json restored_json(const Restored& restored) {
  return {{"tasks", restored.tasks},
          {"kept", restored.previous ? nlohmann::json(path_to_utf8(*restored.previous)) : nlohmann::json(nullptr)}};
}

}  // namespace zefko::core
