// zefko-plan-rules: the host's side of the rules the page implements too. Reads a table of cases
// (JSON) and prints what the host makes of each, as JSON, for the page's tests to compare with
// their own results: the shared facts, the title trimming over every code point, the export
// text, where added tasks land, and the upgrade of older files (each on a real SQLite file in a
// fresh folder).
//   usage: zefko-plan-rules CASES.json
//          zefko-plan-rules --hold-upgrade CONFIG_DIR    (see hold_upgrade)
//   facts · titles · the export · adding · upgrading · holding an upgrade · main

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "core/config.hpp"
#include "core/plan.hpp"
#include "core/sql.hpp"
#include "core/theme_file.hpp"

namespace {

namespace fs = std::filesystem;
namespace core = zefko::core;
using nlohmann::json;

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "zefko-plan-rules: %s\n", message.c_str());
  std::exit(2);
}

template <typename T>
T must(zefko::core::Result<T> result, const std::string& what) {
  if (!result) die(what + ": " + result.error().message);
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// A fresh folder for one case's database, removed with it.
class Folder {
 public:
  Folder() {
    std::random_device random;
    path_ = fs::temp_directory_path() / ("zefko-plan-rules-" + std::to_string(random()) + std::to_string(random()));
    fs::create_directories(path_);
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

json rows(core::SqlBridge& sql, std::string_view query) {
  return json::parse(must(sql.select(core::PLAN_DATABASE, query, json::array()), std::string(query)));
}

// ---- facts --------------------------------------------------------------------------------------

json facts() {
  json themes = json::array();
  for (const core::ThemeEntry& theme : core::THEMES) themes.push_back({{"id", theme.id}, {"label", theme.label}});
  return {{"databaseConnection", core::PLAN_DATABASE}, {"themes", themes}, {"defaultTheme", core::DEFAULT_THEME}};
}

// ---- titles -------------------------------------------------------------------------------------

std::string utf8_of(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// Every code point that trimming removes from a title's ends.
json edge_space() {
  json found = json::array();
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;  // no text holds these
    if (core::trim_title(utf8_of(c)).empty()) found.push_back(static_cast<std::uint32_t>(c));
  }
  return found;
}

// ---- the export ---------------------------------------------------------------------------------

std::optional<std::int64_t> day_of(const json& task, const char* key, std::int64_t today) {
  if (task.contains(std::string(key) + "FromToday")) return today + task[std::string(key) + "FromToday"].get<std::int64_t>();
  if (!task.contains(key) || task[key].is_null()) return std::nullopt;
  return task[key].get<std::int64_t>();
}

std::string export_text(const json& plan) {
  const std::int64_t now_ms = plan.at("now").get<std::int64_t>();
  const core::LocalTime now = core::local_time_of(now_ms);
  const std::int64_t today = core::day_key_of(now);
  std::vector<core::TaskRecord> tasks;
  for (const json& task : plan.at("tasks")) {
    core::TaskRecord record;
    record.title = task.at("title").get<std::string>();
    record.date = day_of(task, "date", today);
    record.completed = task.value("completed", false);
    tasks.push_back(std::move(record));
  }
  return core::build_export_text(tasks, today, now);
}

// ---- adding -------------------------------------------------------------------------------------

constexpr std::string_view LANDED =
    "SELECT title, date, completed, orderIndex, originalDate FROM tasks "
    "ORDER BY (date IS NULL), date ASC, orderIndex ASC, createdAt ASC";

void seed(core::SqlBridge& sql, const json& tasks) {
  must(core::prepare_plan(sql), "prepare");
  std::int64_t created = 1000;
  for (const json& task : tasks) {
    const json date = task.value("date", json(nullptr));
    must(sql.execute(core::PLAN_DATABASE,
                     "INSERT INTO tasks (id, title, date, completed, createdAt, orderIndex, originalDate) "
                     "VALUES (?, ?, ?, ?, ?, ?, ?)",
                     json::array({task.at("id"), task.at("title"), date, task.value("completed", 0), created++,
                                  task.at("orderIndex"), task.value("originalDate", date)})),
         "seed");
  }
}

json add_case(const json& plan) {
  Folder folder;
  core::SqlBridge sql(folder.path());
  seed(sql, plan.value("seed", json::array()));
  json added = json::array();
  // Later than every seeded task, one millisecond apart, as a person's adds are.
  std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  for (const json& add : plan.at("add")) {
    const json& day = add.at("day");
    auto id = core::add_plan_task(sql, add.at("title").get<std::string>(),
                                  day.is_null() ? std::nullopt : std::optional<std::int64_t>(day.get<std::int64_t>()),
                                  now++);
    if (!id && id.error().code != core::code::bad_args) die("add: " + id.error().message);
    added.push_back(id.has_value());
  }
  return {{"added", added}, {"rows", rows(sql, LANDED)}};
}

// ---- upgrading ----------------------------------------------------------------------------------

json upgraded(core::SqlBridge& sql) {
  return {{"columns", rows(sql, "PRAGMA table_info(tasks)")},
          {"tables", rows(sql, "SELECT type, name, sql FROM sqlite_master ORDER BY name")},
          {"tasks", rows(sql, "SELECT * FROM tasks ORDER BY id")}};
}

json upgrade_case(const json& plan) {
  Folder folder;
  {
    core::SqlBridge old(folder.path());
    must(old.load(core::PLAN_DATABASE), "load");
    for (const json& statement : plan.at("before")) {
      must(old.execute(core::PLAN_DATABASE, statement.get<std::string>(), json::array()), "before");
    }
  }
  core::SqlBridge sql(folder.path());
  must(core::prepare_plan(sql), "prepare");
  return upgraded(sql);
}

// ---- holding an upgrade -------------------------------------------------------------------------

// Another program upgrading the same older file at the same moment: takes the write lock, adds
// the column, says "holding" on stdout and commits only when a line (or the end) comes on stdin.
int hold_upgrade(const fs::path& config_dir) {
  core::SqlBridge sql(config_dir);
  must(sql.load(core::PLAN_DATABASE), "load");
  must(sql.execute(core::PLAN_DATABASE, "BEGIN IMMEDIATE", json::array()), "begin");
  must(sql.execute(core::PLAN_DATABASE, core::statements::ADD_ORIGINAL_DATE, json::array()), "add");
  must(sql.execute(core::PLAN_DATABASE, core::statements::FILL_ORIGINAL_DATE, json::array()), "fill");
  std::cout << "holding" << std::endl;
  std::string line;
  std::getline(std::cin, line);
  must(sql.execute(core::PLAN_DATABASE, "COMMIT", json::array()), "commit");
  std::cout << "committed" << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--hold-upgrade") return hold_upgrade(argv[2]);
  if (argc != 2) die("usage: zefko-plan-rules CASES.json | --hold-upgrade CONFIG_DIR");
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) die(std::string("cannot read ") + argv[1]);
  const json cases = json::parse(in, nullptr, false);
  if (cases.is_discarded()) die(std::string(argv[1]) + " is not JSON");

  json out{{"facts", facts()}, {"edgeSpace", edge_space()}};
  json titles = json::array();
  for (const json& title : cases.at("titles")) titles.push_back(core::trim_title(title.get<std::string>()));
  out["titles"] = titles;
  json exports = json::array();
  for (const json& plan : cases.at("exports")) exports.push_back(export_text(plan));
  out["exports"] = exports;
  json adds = json::array();
  for (const json& plan : cases.at("adds")) adds.push_back(add_case(plan));
  out["adds"] = adds;
  json upgrades = json::array();
  for (const json& plan : cases.at("upgrades")) upgrades.push_back(upgrade_case(plan));
  out["upgrades"] = upgrades;
  std::cout << out.dump() << '\n';
  return std::cout.good() ? 0 : 1;
}
