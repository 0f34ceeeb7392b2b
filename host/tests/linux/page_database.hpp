// vornel.db as the native tests read it behind the running program's back.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zefko::test {

// vornel.db as a second reader sees it: opened read-only for each question, so the program's own
// connection is never held up, and a file or table not made yet reads as no rows.
class PageDatabase {
 public:
  using Rows = std::vector<std::vector<std::string>>;

  explicit PageDatabase(std::filesystem::path file) : file_(std::move(file)) {}

  // Every column as text (NULL as "").
  Rows rows(const std::string& query, const std::vector<std::string>& text_values = {}) const {
    Rows out;
    if (!std::filesystem::exists(file_)) return out;
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(file_.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, sqlite3_close);
    if (rc != SQLITE_OK) return out;
    sqlite3_busy_timeout(raw, 5000);
    sqlite3_stmt* raw_stmt = nullptr;
    if (sqlite3_prepare_v2(raw, query.c_str(), -1, &raw_stmt, nullptr) != SQLITE_OK) return out;
    std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> stmt(raw_stmt, sqlite3_finalize);
    for (std::size_t i = 0; i < text_values.size(); ++i) {
      sqlite3_bind_text(raw_stmt, static_cast<int>(i + 1), text_values[i].c_str(), -1, SQLITE_TRANSIENT);
    }
    while (sqlite3_step(raw_stmt) == SQLITE_ROW) {
      auto& row = out.emplace_back();
      for (int c = 0; c < sqlite3_column_count(raw_stmt); ++c) {
        const unsigned char* text = sqlite3_column_text(raw_stmt, c);
        row.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
      }
    }
    return out;
  }

  std::optional<std::string> setting(const std::string& key) const {
    const Rows found = rows("SELECT value FROM settings WHERE key = ?", {key});
    if (found.empty()) return std::nullopt;
    return found.front().front();
  }

  Rows settings() const { return rows("SELECT key, value FROM settings ORDER BY key"); }

 private:
  std::filesystem::path file_;
};

}  // namespace zefko::test
