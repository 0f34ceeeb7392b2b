// The SQL bridge: connection strings → files → cached connections; then one statement per call,
// every value bound, results as JSON.

#include "sql.hpp"

#include <sqlite3.h>

#include "file_scope.hpp"
#include "sqlite_checks.hpp"
#include "sqlite_handles.hpp"
#include "utf8.hpp"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "paths.hpp"

namespace zefko::core {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view ENGINE = "sqlite";
// A writer in another process (a second instance being started) holds the lock only briefly.
constexpr int BUSY_TIMEOUT_MS = 5000;
// The page runs the same few statements over and over, and preparing a small one costs as much
// as running it; past this many distinct texts the kept ones are dropped and kept afresh.
constexpr std::size_t KEPT_STATEMENTS = 64;
// Virtual machine steps between two looks at the clock of a statement's time budget.
constexpr int PROGRESS_STEPS = 1000;

std::unexpected<Error> in_op(std::string_view op, Error error) {
  error.message = std::string(op) + ": " + error.message;
  return std::unexpected(std::move(error));
}

std::unexpected<Error> engine_error(std::string_view op, sqlite3* db) {
  return fail(std::string(op) + ": " + sqlite3_errmsg(db));
}

// SQLite runs only the first statement of a text; without this check a value spliced into a
// statement by mistake could hide a second one that would be silently dropped (or, with another
// API, run). Only white space, comments and empty statements may follow the first statement.
Result<StatementHandle> prepare_one(sqlite3* db, std::string_view op, std::string_view query) {
  if (query.find('\0') != std::string_view::npos) {
    return fail(code::bad_args, std::string(op) + ": query contains a NUL character");
  }
  if (query.size() > static_cast<std::size_t>(INT_MAX)) {
    return fail(code::bad_args, std::string(op) + ": query is too long");
  }
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v3(db, query.data(), static_cast<int>(query.size()), SQLITE_PREPARE_PERSISTENT,
                                    &raw, &tail);
  StatementHandle stmt(raw);
  if (rc != SQLITE_OK) return engine_error(op, db);
  if (!stmt) return fail(code::bad_args, std::string(op) + ": query is empty");

  const char* end = query.data() + query.size();
  while (tail != nullptr && tail < end) {
    sqlite3_stmt* next_raw = nullptr;
    const char* next_tail = nullptr;
    const int next_rc = sqlite3_prepare_v2(db, tail, static_cast<int>(end - tail), &next_raw, &next_tail);
    StatementHandle next(next_raw);
    if (next_rc != SQLITE_OK || next || next_tail <= tail) {
      return fail(code::bad_args, std::string(op) + ": only one statement per call is allowed");
    }
    tail = next_tail;
  }
  return stmt;
}

// A whole-number double goes in as an integer so that an INTEGER column stores an integer;
// numbers outside the 64-bit range stay doubles rather than wrapping.
int bind_number(sqlite3_stmt* stmt, int index, const json& value) {
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    return sqlite3_bind_int64(stmt, index, value.get<std::int64_t>());
  }
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(INT64_MAX)) {
      return sqlite3_bind_int64(stmt, index, static_cast<std::int64_t>(u));
    }
    return sqlite3_bind_double(stmt, index, static_cast<double>(u));
  }
  const double d = value.get<double>();
  constexpr double two_pow_63 = 9223372036854775808.0;
  if (std::isfinite(d) && std::trunc(d) == d && d >= -two_pow_63 && d < two_pow_63) {
    return sqlite3_bind_int64(stmt, index, static_cast<std::int64_t>(d));
  }
  return sqlite3_bind_double(stmt, index, d);
}

Result<void> bind_values(sqlite3* db, sqlite3_stmt* stmt, std::string_view op, const json& values) {
  if (!values.is_null() && !values.is_array()) {
    return fail(code::bad_args, std::string(op) + ": values must be an array");
  }
  const std::size_t given = values.is_array() ? values.size() : 0;
  const auto expected = static_cast<std::size_t>(sqlite3_bind_parameter_count(stmt));
  // SQLite would run the statement with the missing placeholders as NULL.
  if (given != expected) {
    return fail(code::bad_args, std::string(op) + ": the statement takes " + std::to_string(expected) +
                                    " value(s) but " + std::to_string(given) + " were given");
  }
  for (std::size_t i = 0; i < given; ++i) {
    const json& value = values[i];
    const int index = static_cast<int>(i) + 1;
    int rc = SQLITE_OK;
    switch (value.type()) {
      case json::value_t::null:
        rc = sqlite3_bind_null(stmt, index);
        break;
      case json::value_t::boolean:
        rc = sqlite3_bind_int64(stmt, index, value.get<bool>() ? 1 : 0);
        break;
      case json::value_t::number_integer:
      case json::value_t::number_unsigned:
      case json::value_t::number_float:
        rc = bind_number(stmt, index, value);
        break;
      case json::value_t::string: {
        // `values` outlives the call, whose end clears the bindings, so SQLite need not copy the text.
        const auto& text = value.get_ref<const std::string&>();
        rc = sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
        break;
      }
      default:
        return fail(code::bad_args, std::string(op) + ": values[" + std::to_string(i) +
                                        "] must be a number, text, boolean or null, not " +
                                        value.type_name());
    }
    if (rc != SQLITE_OK) return engine_error(op, db);
  }
  return {};
}

// Rows are written as JSON text straight from the statement: for thousands of rows a tree of
// JSON values, copied into the answer and then printed, took several times as long as the query.

void append_hex_escape(std::string& out, unsigned char c) {
  static constexpr char hex[] = "0123456789abcdef";
  out += "\\u00";
  out += hex[c >> 4];
  out += hex[c & 0xF];
}

// A JSON string; text that is not UTF-8 becomes U+FFFD, as everywhere else in the answers
// (written by nlohmann::json with its replacing error handler, which this agrees with).
void append_string(std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20) {
            append_hex_escape(out, c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    const auto sequence = next_utf8(text, i);
    if (sequence.valid) {
      out.append(text, i, sequence.length);
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += sequence.length;
  }
  out += '"';
}

template <class Number>
void append_number(std::string& out, Number value) {
  char buffer[32];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, ec == std::errc() ? end : buffer);
}

void append_column(std::string& out, sqlite3_stmt* stmt, int column) {
  switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER:
      append_number(out, static_cast<std::int64_t>(sqlite3_column_int64(stmt, column)));
      return;
    case SQLITE_FLOAT: {
      const double value = sqlite3_column_double(stmt, column);
      // JSON has no infinities (SQLite keeps no NaN).
      if (std::isfinite(value)) {
        const std::size_t start = out.size();
        append_number(out, value);
        // A whole number keeps its point, so that a REAL column reads back as a real.
        if (out.find_first_of(".e", start) == std::string::npos) out += ".0";
      } else {
        out += "null";
      }
      return;
    }
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
      append_string(out, std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column))));
      return;
    }
    case SQLITE_BLOB: {
      const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, column));
      const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, column));
      out += '[';
      for (std::size_t i = 0; i < size; ++i) {
        if (i > 0) out += ',';
        append_number(out, static_cast<unsigned>(bytes[i]));
      }
      out += ']';
      return;
    }
    default:
      out += "null";
  }
}

std::optional<std::int64_t> data_version(sqlite3* db) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA data_version", -1, &raw, nullptr) != SQLITE_OK) return std::nullopt;
  const StatementHandle stmt(raw);
  if (sqlite3_step(stmt.get()) != SQLITE_ROW) return std::nullopt;
  return sqlite3_column_int64(stmt.get(), 0);
}

// A kept statement, bound and stepped by one call; left reset and unbound for the next, so that
// it holds no read transaction open and no value of this call.
class StatementUse {
 public:
  explicit StatementUse(sqlite3_stmt* stmt) : stmt_(stmt) {}
  ~StatementUse() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  StatementUse(const StatementUse&) = delete;
  StatementUse& operator=(const StatementUse&) = delete;
  sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_;
};

}  // namespace

struct SqlBridge::Connection {
  std::mutex mutex;  // one statement at a time; also guards everything below
  DatabaseHandle db;
  struct Kept {
    StatementHandle stmt;
    bool alters_layout = false;
  };
  // Finalized before the database closes (declared after it). SQLite prepares a kept statement
  // again by itself when the schema has changed.
  std::unordered_map<std::string, Kept> statements;
  // Set by the authorizer while a statement is prepared or run.
  std::string refusal;
  bool saw_alter = false;
  // The running call's budget; the progress handler stops the statement once it is spent.
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  bool over_budget = false;
  // Set once the running call's rows have passed its bound.
  bool over_size = false;
  // PRAGMA data_version as last seen: it moves when another connection commits.
  std::int64_t data_version = 0;

  // The page's statements read and write its own database and nothing else: ATTACH (and VACUUM,
  // which attaches its output) could create or open database files anywhere the process may
  // write, and a temporary-files folder would move SQLite's scratch files there.
  static int authorize(void* self, int action, const char* a, const char*, const char*, const char*) {
    auto* conn = static_cast<Connection*>(self);
    switch (action) {
      case SQLITE_ATTACH:
        conn->refusal = a != nullptr && *a != '\0' ? "it would open the database file \"" + std::string(a) + "\""
                                                   : "it would open another database";
        return SQLITE_DENY;
      case SQLITE_DETACH:
        conn->refusal = "it would detach a database";
        return SQLITE_DENY;
      case SQLITE_PRAGMA:
        if (a != nullptr && (sqlite3_stricmp(a, "temp_store_directory") == 0 ||
                             sqlite3_stricmp(a, "data_store_directory") == 0)) {
          conn->refusal = "it would move SQLite's files to another folder";
          return SQLITE_DENY;
        }
        return SQLITE_OK;
      case SQLITE_ALTER_TABLE:
        conn->saw_alter = true;
        return SQLITE_OK;
      default:
        return SQLITE_OK;
    }
  }

  static int progress(void* self) {
    auto* conn = static_cast<Connection*>(self);
    if (std::chrono::steady_clock::now() < conn->deadline) return 0;
    conn->over_budget = true;
    return 1;
  }

  // The kept statement of a call, bound to its values; the caller holds it in a StatementUse,
  // which leaves it reset for the next call. Called with the mutex held.
  Result<Kept*> ready(std::string_view op, std::string_view query, const json& values,
                      std::chrono::milliseconds budget) {
    refusal.clear();
    auto prepared = statement(op, query);
    if (!prepared) return refusal.empty() ? std::unexpected(prepared.error()) : failure(op, budget);
    if (auto bound = bind_values(db.get(), (*prepared)->stmt.get(), op, values); !bound) {
      sqlite3_clear_bindings((*prepared)->stmt.get());
      return std::unexpected(bound.error());
    }
    return *prepared;
  }

  // Called with the mutex held.
  Result<Kept*> statement(std::string_view op, std::string_view query) {
    std::string key(query);
    if (const auto found = statements.find(key); found != statements.end()) return &found->second;
    saw_alter = false;
    auto stmt = prepare_one(db.get(), op, query);
    if (!stmt) return std::unexpected(stmt.error());
    if (statements.size() >= KEPT_STATEMENTS) statements.clear();
    auto placed = statements.emplace(std::move(key), Kept{std::move(*stmt), saw_alter});
    return &placed.first->second;
  }

  // The failure of a statement of this call, in the bridge's terms.
  std::unexpected<Error> failure(std::string_view op, std::chrono::milliseconds budget) const {
    if (!refusal.empty()) {
      return fail(code::forbidden, std::string(op) + ": refused, " + refusal +
                                       "; the page may use only the database it opened");
    }
    if (over_budget) {
      return fail(std::string(op) + ": the statement ran longer than " + std::to_string(budget.count()) +
                  " ms and was stopped");
    }
    return engine_error(op, db.get());
  }

  // Opens one call: its budget starts, earlier refusals are forgotten.
  void begin_call(std::chrono::milliseconds budget) {
    refusal.clear();
    over_budget = false;
    over_size = false;
    deadline = std::chrono::steady_clock::now() + budget;
  }
  void end_call() { deadline = std::chrono::steady_clock::time_point::max(); }

  // Holds the connection for one call, with its budget running.
  class Call {
   public:
    Call(Connection& conn, std::chrono::milliseconds budget) : conn_(conn), lock_(conn.mutex) {
      conn_.begin_call(budget);
    }
    ~Call() { conn_.end_call(); }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

   private:
    Connection& conn_;
    std::scoped_lock<std::mutex> lock_;
  };

  // One select of the open call: its rows as JSON text, refused once they pass `room` bytes (an
  // endless row generator would otherwise fill memory well within the time budget). A batch
  // asks for reads only: a write would be committed or rolled back with the batch's
  // transaction, after its answer had already said how it went.
  Result<std::string> select(std::string_view op, std::string_view query, const json& values,
                             std::chrono::milliseconds budget, std::size_t room, bool reads_only) {
    auto prepared = ready(op, query, values, budget);
    if (!prepared) return std::unexpected(prepared.error());
    const StatementUse stmt((*prepared)->stmt.get());
    if (reads_only && sqlite3_stmt_readonly(stmt.get()) == 0) {
      return fail(code::bad_args, std::string(op) + ": a batch may only read");
    }
    std::string rows = "[";
    std::vector<std::string> keys;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
      // Read after the first step: a kept statement is prepared again there if the schema changed
      // (a `SELECT *` after a new column), and only then has its new columns.
      if (keys.empty()) {
        const int columns = sqlite3_column_count(stmt.get());
        for (int c = 0; c < columns; ++c) {
          const char* name = sqlite3_column_name(stmt.get(), c);
          if (name == nullptr) return fail(std::string(op) + ": out of memory");
          std::string key;
          append_string(key, name);
          keys.push_back(std::move(key) + ':');
        }
      } else {
        rows += ',';
      }
      rows += '{';
      for (std::size_t c = 0; c < keys.size(); ++c) {
        if (c > 0) rows += ',';
        rows += keys[c];
        append_column(rows, stmt.get(), static_cast<int>(c));
      }
      rows += '}';
      if (rows.size() > room) {
        over_size = true;
        return fail(std::string(op) + ": the rows exceed " + std::to_string(room) + " bytes and were not sent");
      }
    }
    if (rc != SQLITE_DONE) return failure(op, budget);
    rows += ']';
    return rows;
  }
};

SqlBridge::SqlBridge(std::optional<fs::path> config_dir, SqlLimits limits)
    : config_dir_(std::move(config_dir)), limits_(limits) {}

void SqlBridge::on_schema_change(std::function<void(const fs::path&)> before) {
  std::scoped_lock lock(mutex_);
  before_schema_change_ = std::move(before);
}

void SqlBridge::on_open(std::function<void(sqlite3*)> prepare) {
  std::scoped_lock lock(mutex_);
  prepare_connection_ = std::move(prepare);
}

SqlBridge::~SqlBridge() = default;

Result<fs::path> SqlBridge::resolve(std::string_view db) const {
  const std::string quoted = "connection string \"" + std::string(db) + "\"";
  const auto colon = db.find(':');
  if (colon == std::string_view::npos) {
    return fail(code::bad_args, quoted + " must look like \"sqlite:FILE\"");
  }
  const std::string_view engine = db.substr(0, colon);
  if (engine != ENGINE) {
    return fail(code::bad_args,
                quoted + " names the engine \"" + std::string(engine) + "\"; only \"sqlite\" is supported");
  }
  const fs::path named = path_from_utf8(db.substr(colon + 1));
  if (auto bounded = check_path_bounds(named, quoted); !bounded) return std::unexpected(bounded.error());
  // The file must stay inside the configuration folder: no absolute paths, no way out by "..".
  const fs::path relative = named.lexically_normal();
  if (relative.empty() || !relative.has_filename() || relative == ".") {
    return fail(code::bad_args, quoted + " names no file");
  }
  if (relative.has_root_path()) {
    return fail(code::forbidden, quoted + ": the file must be relative to the configuration folder");
  }
  if (*relative.begin() == "..") {
    return fail(code::forbidden, quoted + ": the file must stay inside the configuration folder");
  }
  if (!config_dir_) return fail("the configuration folder could not be resolved");
  // Nor by a symbolic link: what counts is the file the system would open.
  std::error_code ec;
  const fs::path folder = fs::absolute(*config_dir_, ec);
  const auto physical_folder = ec ? std::nullopt : physical_path(folder);
  const auto physical_file = physical_folder ? physical_path(folder / relative) : std::nullopt;
  if (!physical_file || !is_within(*physical_folder, *physical_file) || *physical_file == *physical_folder) {
    return fail(code::forbidden, quoted + ": the file must stay inside the configuration folder");
  }
  return *physical_file;
}

Result<std::shared_ptr<SqlBridge::Connection>> SqlBridge::connection(std::string_view db) {
  std::scoped_lock lock(mutex_);
  if (const auto found = connections_.find(db); found != connections_.end()) return found->second;

  auto file = resolve(db);
  if (!file) return std::unexpected(file.error());
  const fs::path folder = file->parent_path();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    return fail("cannot create the folder \"" + path_to_utf8(folder) + "\": " + ec.message());
  }

  sqlite3* raw = nullptr;
  // The file is opened where the check looked: links were resolved there, and one planted since
  // is refused.
  // Every way out below counts as a failed open, for changed_elsewhere().
  open_failed_ = true;
  const int rc = sqlite3_open_v2(path_to_utf8(*file).c_str(), &raw,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW,
                                 nullptr);
  DatabaseHandle handle(raw);  // SQLite hands out a handle even when opening fails
  const auto open_error = [&]() {
    const std::string reason = handle ? sqlite3_errmsg(handle.get()) : sqlite3_errstr(rc);
    return fail("cannot open \"" + path_to_utf8(*file) + "\": " + reason);
  };
  if (rc != SQLITE_OK) return open_error();
  sqlite3_extended_result_codes(handle.get(), 1);
  sqlite3_busy_timeout(handle.get(), BUSY_TIMEOUT_MS);
  // The default rollback journal stays; FULL syncs it too, so a power cut loses no committed
  // change. Reading the schema makes a file that is no database fail here, untouched, instead
  // of on the first statement.
  if (sqlite3_exec(handle.get(), "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr) != SQLITE_OK ||
      sqlite3_exec(handle.get(), "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) !=
          SQLITE_OK) {
    return open_error();
  }
  // A damaged file is refused the same way and left as it is: writing into it could spread the
  // damage, and a copy of it may still be rescued.
  if (auto checked = quick_check(handle.get()); !checked) {
    return fail("cannot open \"" + file->string() + "\": " + checked.error().message);
  }

  auto conn = std::make_shared<Connection>();
  conn->db = std::move(handle);
  sqlite3* db_handle = conn->db.get();
  sqlite3_limit(db_handle, SQLITE_LIMIT_ATTACHED, 0);
  sqlite3_db_config(db_handle, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  sqlite3_set_authorizer(db_handle, &Connection::authorize, conn.get());
  sqlite3_progress_handler(db_handle, PROGRESS_STEPS, &Connection::progress, conn.get());
  if (auto version = data_version(db_handle)) conn->data_version = *version;
  if (prepare_connection_) prepare_connection_(db_handle);
  open_failed_ = false;
  connections_.emplace(std::string(db), conn);
  return conn;
}

bool SqlBridge::changed_elsewhere() {
  std::vector<std::shared_ptr<Connection>> open;
  bool changed = false;
  {
    std::scoped_lock lock(mutex_);
    changed = std::exchange(open_failed_, false);
    for (const auto& [name, conn] : connections_) open.push_back(conn);
  }
  for (const auto& conn : open) {
    std::scoped_lock lock(conn->mutex);
    const auto version = data_version(conn->db.get());
    if (version && *version != conn->data_version) {
      conn->data_version = *version;
      changed = true;
    }
  }
  return changed;
}

Result<std::string> SqlBridge::load(std::string_view db) {
  if (auto conn = connection(db); !conn) return in_op("sql.load", conn.error());
  return std::string(db);
}

Result<ExecuteResult> SqlBridge::execute(std::string_view db, std::string_view query,
                                         const nlohmann::json& values) {
  constexpr std::string_view op = "sql.execute";
  auto conn = connection(db);
  if (!conn) return in_op(op, conn.error());
  Connection& c = **conn;
  const Connection::Call call(c, limits_.statement_budget);
  sqlite3* handle = c.db.get();

  auto prepared = c.ready(op, query, values, limits_.statement_budget);
  if (!prepared) return std::unexpected(prepared.error());
  const StatementUse stmt((*prepared)->stmt.get());
  if ((*prepared)->alters_layout) {
    std::function<void(const fs::path&)> before;
    {
      std::scoped_lock lock(mutex_);
      before = before_schema_change_;
    }
    const char* file = sqlite3_db_filename(handle, "main");
    if (before && file != nullptr && *file != '\0') before(fs::path(file));
  }
  const auto changes_before = sqlite3_total_changes64(handle);
  int rc = SQLITE_ROW;
  while (rc == SQLITE_ROW) rc = sqlite3_step(stmt.get());
  if (rc != SQLITE_DONE) return c.failure(op, limits_.statement_budget);

  ExecuteResult result;
  // sqlite3_changes64 still holds the count of an earlier statement after one that changes no
  // rows (CREATE TABLE, a SELECT); only a statement that moved the total changed rows.
  if (sqlite3_total_changes64(handle) != changes_before) result.rows_affected = sqlite3_changes64(handle);
  result.last_insert_id = sqlite3_last_insert_rowid(handle);
  return result;
}

Result<std::string> SqlBridge::select(std::string_view db, std::string_view query, const nlohmann::json& values) {
  constexpr std::string_view op = "sql.select";
  auto conn = connection(db);
  if (!conn) return in_op(op, conn.error());
  Connection& c = **conn;
  const Connection::Call call(c, limits_.statement_budget);
  return c.select(op, query, values, limits_.statement_budget, limits_.max_answer_bytes, false);
}

Result<std::vector<Result<std::string>>> SqlBridge::select_batch(std::string_view db,
                                                                 const std::vector<SelectStatement>& statements) {
  constexpr std::string_view op = "sql.batch";
  auto conn = connection(db);
  if (!conn) return in_op(op, conn.error());
  Connection& c = **conn;
  // The whole batch is one call: one budget and one bound on the answer, or a batch of many
  // statements could hold every later call up as long as it likes.
  const Connection::Call call(c, limits_.statement_budget);
  sqlite3* handle = c.db.get();
  // One read transaction: the statements see one moment of the file, and the shared lock and the
  // check for other writers' changes happen once instead of once per statement.
  const bool own_transaction =
      sqlite3_get_autocommit(handle) != 0 && sqlite3_exec(handle, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
  std::vector<Result<std::string>> answers;
  answers.reserve(statements.size());
  std::size_t answered_bytes = 0;
  for (std::size_t i = 0; i < statements.size(); ++i) {
    const std::string name = std::string(op) + "[" + std::to_string(i) + "]";
    const std::size_t room = limits_.max_answer_bytes - std::min(answered_bytes, limits_.max_answer_bytes);
    auto rows = c.select(name, statements[i].query, statements[i].values, limits_.statement_budget, room, true);
    if (c.over_budget || c.over_size) break;
    if (rows) answered_bytes += rows->size();
    answers.push_back(std::move(rows));
  }
  if (own_transaction) {
    // Ended even when the budget is spent: the read lock must not outlive the call.
    c.end_call();
    if (sqlite3_exec(handle, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK && sqlite3_get_autocommit(handle) == 0) {
      sqlite3_exec(handle, "ROLLBACK", nullptr, nullptr, nullptr);
    }
  }
  if (c.over_budget) {
    return fail(std::string(op) + ": the statements ran longer than " +
                std::to_string(limits_.statement_budget.count()) + " ms and were stopped");
  }
  if (c.over_size) {
    return fail(std::string(op) + ": the rows exceed " + std::to_string(limits_.max_answer_bytes) +
                " bytes and were not sent");
  }
  return answers;
}

Result<void> SqlBridge::close(std::string_view db) {
  // Calls still running keep their connection alive; it closes when the last one is done.
  std::shared_ptr<Connection> closing;
  std::scoped_lock lock(mutex_);
  if (const auto found = connections_.find(db); found != connections_.end()) {
    closing = std::move(found->second);
    connections_.erase(found);
  }
  return {};
}

}  // namespace zefko::core
