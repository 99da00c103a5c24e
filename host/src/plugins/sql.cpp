// The SQL plug-in over the SQLite C API: one connection per database address, statements with
// bound parameters, and the migration ledger.
#include "velmaris/host/sql.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <stdexcept>
#include <thread>

#include "velmaris/base/log.hpp"
#include "velmaris/base/json_text.hpp"
#include "velmaris/base/thread_name.hpp"
#include "velmaris/host/encoded_answer.hpp"
#include "velmaris/host/paths.hpp"

namespace vm::host {

namespace {

constexpr const char* kLedger = "_velmaris_migrations";
constexpr const char* kLogTarget = "velmaris::sql";

std::string db_error(sqlite3* db) {
  return "error returned from database: (code: " + std::to_string(sqlite3_extended_errcode(db)) + ") " +
         sqlite3_errmsg(db);
}

struct Statement {
  sqlite3_stmt* stmt = nullptr;
  ~Statement() { sqlite3_finalize(stmt); }
};

// Runs statements without parameters or rows (pragmas, transaction control).
void exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = "error returned from database: (code: " + std::to_string(sqlite3_extended_errcode(db)) + ") " +
                       (message ? message : sqlite3_errmsg(db));
    sqlite3_free(message);
    throw std::runtime_error(text);
  }
}

// Number of the value a parameter takes: "$3" / "?3" / ":3" -> 2; a bare "?" -> its position.
// A number past every value is answered by the caller; one too long to count is capped there.
int value_index(sqlite3_stmt* stmt, int position) {
  const char* name = sqlite3_bind_parameter_name(stmt, position);
  if (!name) return position - 1;
  std::string digits(name + 1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    throw std::runtime_error(std::string("parameter ") + name + " is not numbered; write $1, $2, ...");
  constexpr int64_t kPastAnyValue = int64_t{1} << 31;
  int64_t number = 0;
  for (char c : digits) number = std::min(kPastAnyValue, number * 10 + (c - '0'));
  return static_cast<int>(std::min<int64_t>(number - 1, INT32_MAX));
}

void bind_values(sqlite3* db, sqlite3_stmt* stmt, const Json& values) {
  int count = sqlite3_bind_parameter_count(stmt);
  for (int position = 1; position <= count; ++position) {
    int index = value_index(stmt, position);
    if (index < 0 || static_cast<size_t>(index) >= values.size()) {
      const char* name = sqlite3_bind_parameter_name(stmt, position);
      std::string shown = name ? "$" + std::string(name + 1) : "$" + std::to_string(index + 1);
      throw std::runtime_error("the query uses parameter " + shown + " but " + std::to_string(values.size()) +
                               " values were given");
    }
    const Json& v = values[static_cast<size_t>(index)];
    int rc;
    if (v.is_null()) rc = sqlite3_bind_null(stmt, position);
    else if (v.is_boolean()) rc = sqlite3_bind_int(stmt, position, v.get<bool>() ? 1 : 0);
    else if (v.is_number_integer() && !(v.is_number_unsigned() && v.get<uint64_t>() > INT64_MAX))
      rc = sqlite3_bind_int64(stmt, position, v.get<int64_t>());
    else if (v.is_number()) rc = sqlite3_bind_double(stmt, position, v.get<double>());
    else {
      std::string text = v.is_string() ? v.get<std::string>() : vm::to_compact(v);
      rc = sqlite3_bind_text(stmt, position, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK) throw std::runtime_error(db_error(db));
  }
}

// One column of the current row as compact JSON text, as the value would be written as a Json
// (integers, finite floats, text, blobs as arrays of byte values, null otherwise).
void append_column(JsonText& out, sqlite3_stmt* stmt, int i) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER:
      append_json_number(out, static_cast<int64_t>(sqlite3_column_int64(stmt, i)));
      return;
    case SQLITE_FLOAT:
      append_json_number(out, sqlite3_column_double(stmt, i));
      return;
    case SQLITE_TEXT: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      append_json_string(out, std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(stmt, i))));
      return;
    }
    case SQLITE_BLOB: {
      const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(stmt, i));
      out.push_back('[');
      for (int k = 0, n = sqlite3_column_bytes(stmt, i); k < n; ++k) {
        if (k) out.push_back(',');
        append_json_number(out, static_cast<int64_t>(p[k]));
      }
      out.push_back(']');
      return;
    }
    default:
      append_raw(out, "null");
  }
}

// True when the rest of `sql` holds only white space and comments.
bool only_blank(sqlite3* db, const char* sql) {
  Statement s;
  const char* tail = nullptr;
  return sqlite3_prepare_v2(db, sql, -1, &s.stmt, &tail) == SQLITE_OK && s.stmt == nullptr;
}

// --- migrations --------------------------------------------------------------------------

bool column_exists(sqlite3* db, const std::string& table, const std::string& column) {
  Statement s;
  std::string sql = "SELECT 1 FROM pragma_table_info(?1) WHERE lower(name) = lower(?2)";
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s.stmt, nullptr) != SQLITE_OK) throw std::runtime_error(db_error(db));
  sqlite3_bind_text(s.stmt, 1, table.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(s.stmt, 2, column.c_str(), -1, SQLITE_TRANSIENT);
  return sqlite3_step(s.stmt) == SQLITE_ROW;
}

// The length of the first complete statement of `sql` (its ';' included), or all of it.
size_t statement_length(const std::string& sql, size_t from) {
  for (size_t end = sql.find(';', from); end != std::string::npos; end = sql.find(';', end + 1)) {
    std::string candidate = sql.substr(from, end + 1 - from);
    if (sqlite3_complete(candidate.c_str())) return candidate.size();
  }
  return sql.size() - from;
}

// Runs the statements of one migration; an ADD COLUMN of a column already there is skipped.
// Returns how many statements were skipped.
int run_migration_sql(sqlite3* db, const std::string& sql) {
  static const std::regex add_column(
      R"(^\s*ALTER\s+TABLE\s+["`\[]?(\w+)["`\]]?\s+ADD\s+(?:COLUMN\s+)?["`\[]?(\w+)["`\]]?)", std::regex::icase);
  int skipped = 0;
  size_t at = 0;
  while (at < sql.size()) {
    size_t length = statement_length(sql, at);
    std::string one = sql.substr(at, length);
    at += length;
    std::smatch m;
    if (std::regex_search(one, m, add_column) && column_exists(db, m[1].str(), m[2].str())) {
      ++skipped;
      continue;
    }
    if (only_blank(db, one.c_str())) continue;
    exec(db, one.c_str());
  }
  return skipped;
}

std::set<int64_t> applied_versions(sqlite3* db) {
  exec(db, (std::string("CREATE TABLE IF NOT EXISTS ") + kLedger +
            " (version INTEGER PRIMARY KEY, description TEXT NOT NULL, installed_on TEXT NOT NULL DEFAULT "
            "CURRENT_TIMESTAMP, found_in_place INTEGER NOT NULL DEFAULT 0)")
               .c_str());
  std::set<int64_t> out;
  Statement s;
  std::string sql = std::string("SELECT version FROM ") + kLedger;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s.stmt, nullptr) != SQLITE_OK) throw std::runtime_error(db_error(db));
  while (sqlite3_step(s.stmt) == SQLITE_ROW) out.insert(sqlite3_column_int64(s.stmt, 0));
  return out;
}

void apply_migrations(sqlite3* db, std::vector<Migration> migrations) {
  std::stable_sort(migrations.begin(), migrations.end(),
                   [](const Migration& a, const Migration& b) { return a.version < b.version; });
  std::set<int64_t> applied = applied_versions(db);
  for (const Migration& m : migrations) {
    if (applied.count(m.version)) continue;
    try {
      exec(db, "BEGIN IMMEDIATE");
      int skipped = run_migration_sql(db, m.sql);
      Statement s;
      std::string sql = std::string("INSERT INTO ") + kLedger + " (version, description, found_in_place) VALUES (?1, ?2, ?3)";
      if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s.stmt, nullptr) != SQLITE_OK) throw std::runtime_error(db_error(db));
      sqlite3_bind_int64(s.stmt, 1, m.version);
      sqlite3_bind_text(s.stmt, 2, m.description.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(s.stmt, 3, skipped > 0 ? 1 : 0);
      if (sqlite3_step(s.stmt) != SQLITE_DONE) throw std::runtime_error(db_error(db));
      exec(db, "COMMIT");
      applied.insert(m.version);
      log_info(kLogTarget, "[sql] migration " + std::to_string(m.version) + " (" + m.description + ") applied" +
                               (skipped ? ", " + std::to_string(skipped) + " column(s) already present" : ""));
    } catch (const std::exception& e) {
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      throw std::runtime_error("migration " + std::to_string(m.version) + " (" + m.description + ") failed: " + e.what());
    }
  }
}

// --- connections -------------------------------------------------------------------------

// "20 s", "300 ms": how the limits read in their messages.
std::string duration_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

std::string size_text(size_t bytes) {
  if (bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " Mio";
  return std::to_string(bytes) + " octets";
}

// What one column value weighs in the answer, read before it is converted (a huge blob is
// refused before it is turned into numbers).
size_t value_weight(sqlite3_stmt* stmt, int i) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_TEXT: return static_cast<size_t>(sqlite3_column_bytes(stmt, i)) + 2;
    case SQLITE_BLOB: return static_cast<size_t>(sqlite3_column_bytes(stmt, i)) * 4 + 2;  // "255,"
    default: return 8;
  }
}

class Connection {
 public:
  Connection(const std::string& file, SqlLimits limits) : limits_(limits) {
    int rc = sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
      std::string text = db_ ? db_error(db_) : "cannot open " + file;
      sqlite3_close(db_);
      throw std::runtime_error(text);
    }
    sqlite3_busy_timeout(db_, 5000);
    sqlite3_extended_result_codes(db_, 1);
    // The pages reach this database only: no statement may open, detach or write another file.
    sqlite3_set_authorizer(db_, &Connection::authorize, this);
    sqlite3_progress_handler(db_, 1000, &Connection::progress, this);
  }
  ~Connection() {
    {
      std::lock_guard<std::mutex> l(queue_mutex_);
      stopping_ = true;
    }
    queue_cv_.notify_all();
    if (worker_.joinable()) worker_.join();  // the work queued before the close still runs
    sqlite3_close_v2(db_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void migrate(const std::vector<Migration>& migrations) {
    std::lock_guard<std::mutex> l(mutex_);
    apply_migrations(db_, migrations);
  }

  // Runs `work` on the connection's own thread after the work submitted before it, so that
  // statements waiting for their turn hold no command worker. The connection outlives the
  // work: its destruction waits for the queue to drain.
  void submit(std::function<void(Connection&)> work) {
    {
      std::lock_guard<std::mutex> l(queue_mutex_);
      queue_.push_back(std::move(work));
      if (!worker_.joinable()) worker_ = std::thread([this] { run_queue(); });
    }
    queue_cv_.notify_one();
  }

  Json execute(const std::string& query, const Json& values) {
    std::lock_guard<std::mutex> l(mutex_);
    Limited limited(*this);
    int64_t changed = 0;
    const char* at = query.c_str();
    bool ran = false;
    while (at && *at) {
      Statement s;
      const char* tail = nullptr;
      if (sqlite3_prepare_v2(db_, at, -1, &s.stmt, &tail) != SQLITE_OK) fail();
      at = tail;
      if (!s.stmt) break;  // only comments or white space left
      bind_values(db_, s.stmt, values);
      int rc;
      while ((rc = sqlite3_step(s.stmt)) == SQLITE_ROW) {
      }
      if (rc != SQLITE_DONE) fail();
      changed += sqlite3_changes64(db_);
      ran = true;
    }
    if (!ran) throw std::runtime_error("the query holds no statement");
    Json out = Json::object();
    out["rowsAffected"] = changed;
    out["lastInsertId"] = static_cast<int64_t>(sqlite3_last_insert_rowid(db_));
    return out;
  }

  // The rows as one JSON array of objects written straight into the answer's text: keys are the
  // column names in order, a repeated name keeping its first value.
  Answer select(const std::string& query, const Json& values) {
    std::lock_guard<std::mutex> l(mutex_);
    Limited limited(*this);
    Statement s;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db_, query.c_str(), -1, &s.stmt, &tail) != SQLITE_OK) fail();
    if (!s.stmt) throw std::runtime_error("the query holds no statement");
    if (tail && *tail && !only_blank(db_, tail)) throw std::runtime_error("select takes one statement");
    bind_values(db_, s.stmt, values);
    int columns = sqlite3_column_count(s.stmt);
    // Each kept column's key, written once: `"name":`, with "," before all but the first.
    std::vector<int> kept;
    std::vector<JsonText> keys;
    std::set<std::string> seen;
    size_t names_weight = 0;
    for (int i = 0; i < columns; ++i) {
      std::string name = sqlite3_column_name(s.stmt, i);
      names_weight += name.size() + 4;
      if (!seen.insert(name).second) continue;
      JsonText key;
      if (!kept.empty()) key.push_back(',');
      append_json_string(key, name);
      key.push_back(':');
      kept.push_back(i);
      keys.push_back(std::move(key));
    }
    return encoded_answer([&](JsonText& out) {
      out.push_back('[');
      size_t rows = 0, weight = 0;
      int rc;
      while ((rc = sqlite3_step(s.stmt)) == SQLITE_ROW) {
        if (rows >= limits_.max_rows)
          throw std::runtime_error("Résultat trop volumineux : la requête renvoie plus de " +
                                   std::to_string(limits_.max_rows) + " lignes ; restreignez-la (WHERE, LIMIT).");
        weight += names_weight;
        for (int i = 0; i < columns; ++i) weight += value_weight(s.stmt, i);
        if (weight > limits_.max_bytes)
          throw std::runtime_error("Résultat trop volumineux : la requête renvoie plus de " +
                                   size_text(limits_.max_bytes) + " de données ; restreignez-la (WHERE, LIMIT).");
        if (rows++) out.push_back(',');
        out.push_back('{');
        for (size_t k = 0; k < kept.size(); ++k) {
          out.insert(out.end(), keys[k].begin(), keys[k].end());
          append_column(out, s.stmt, kept[k]);
        }
        out.push_back('}');
      }
      if (rc != SQLITE_DONE) fail();
      out.push_back(']');
    });
  }

 private:
  // The time limit and the refusal flag of one page call.
  class Limited {
   public:
    explicit Limited(Connection& c) : c_(c) {
      c_.refused_ = nullptr;
      c_.timed_out_ = false;
      c_.deadline_ = std::chrono::steady_clock::now() + c_.limits_.statement_time;
      c_.limited_ = true;
    }
    ~Limited() { c_.limited_ = false; }

   private:
    Connection& c_;
  };

  // The failure of the last call, in the words the page is shown.
  [[noreturn]] void fail() {
    if (refused_)
      throw std::runtime_error(std::string("Instruction refusée : ") + refused_ +
                               " n'est pas permis, une requête n'atteint que sa propre base de données.");
    if (timed_out_)
      throw std::runtime_error("Requête interrompue : elle a dépassé la limite de " +
                               duration_text(limits_.statement_time) + ".");
    throw std::runtime_error(db_error(db_));
  }

  static int authorize(void* self, int action, const char* first, const char*, const char*, const char*) {
    auto* c = static_cast<Connection*>(self);
    // The file of an ATTACH is its first argument when written as a literal (none for an
    // expression or a parameter); VACUUM INTO attaches its target the same way, while a plain
    // VACUUM attaches an unnamed temporary database (''), which stays allowed.
    if (action == SQLITE_ATTACH && !(first && *first == '\0')) {
      c->refused_ = "ATTACH (ou VACUUM INTO)";
      return SQLITE_DENY;
    }
    if (action == SQLITE_DETACH) {
      c->refused_ = "DETACH";
      return SQLITE_DENY;
    }
    return SQLITE_OK;
  }

  static int progress(void* self) {
    auto* c = static_cast<Connection*>(self);
    if (!c->limited_ || std::chrono::steady_clock::now() < c->deadline_) return 0;
    c->timed_out_ = true;
    return 1;  // the statement stops with SQLITE_INTERRUPT
  }

  void run_queue() {
    set_thread_name("sql-worker");
    std::unique_lock<std::mutex> l(queue_mutex_);
    for (;;) {
      queue_cv_.wait(l, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, nothing left
      auto work = std::move(queue_.front());
      queue_.pop_front();
      l.unlock();
      work(*this);  // answers its call; never throws
      l.lock();
    }
  }

  SqlLimits limits_;
  std::mutex mutex_;  // the database handle
  sqlite3* db_ = nullptr;
  // Per call, under mutex_ (the callbacks run inside the call).
  const char* refused_ = nullptr;
  bool timed_out_ = false;
  bool limited_ = false;
  std::chrono::steady_clock::time_point deadline_;

  std::mutex queue_mutex_;
  std::condition_variable queue_cv_;
  std::deque<std::function<void(Connection&)>> queue_;
  bool stopping_ = false;
  std::thread worker_;
};

class SqlState {
 public:
  explicit SqlState(SqlOptions options) : options_(std::move(options)) {}

  const std::vector<Migration>& migrations_of(const std::string& address) const {
    static const std::vector<Migration> none;
    for (const auto& d : options_.databases)
      if (d.address == address) return d.migrations;
    return none;
  }
  const std::vector<std::string>& preload() const { return options_.preload; }

  std::string load(const std::string& address) {
    std::string file;
    try {
      file = sql_database_file(address);
    } catch (const std::invalid_argument& e) {
      throw CommandError(e.what());
    }
    std::lock_guard<std::mutex> l(mutex_);  // one load at a time: a database is migrated once
    if (open_.count(address)) return address;
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ec);
    auto connection = std::make_shared<Connection>(file, options_.limits);
    connection->migrate(migrations_of(address));
    open_.emplace(address, std::move(connection));
    return address;
  }

  std::shared_ptr<Connection> get(const std::string& address) {
    std::lock_guard<std::mutex> l(mutex_);
    auto it = open_.find(address);
    if (it == open_.end()) throw CommandError("database " + address + " not loaded");
    return it->second;
  }

  bool close(const std::optional<std::string>& address) {
    std::lock_guard<std::mutex> l(mutex_);
    if (!address) {
      bool any = !open_.empty();
      open_.clear();
      return any;
    }
    return open_.erase(*address) > 0;
  }

 private:
  SqlOptions options_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Connection>> open_;
};

Json values_of(Invocation& call) {
  const Json& args = call.args();
  if (!args.is_object() || !args.contains("values") || args["values"].is_null()) return Json::array();
  return call.read("values", [](const Json& v) {
    if (!v.is_array()) throw std::runtime_error("invalid type: expected a sequence");
    return v;
  });
}

// Turns the library's failures into the plug-in's error texts.
template <class F>
auto guarded(F f) -> decltype(f()) {
  try {
    return f();
  } catch (const CommandError&) {
    throw;
  } catch (const std::exception& e) {
    throw CommandError(e.what());
  }
}

Answer as_answer(Json value) { return Answer{true, std::move(value)}; }
Answer as_answer(Answer answer) { return answer; }

// Queues a statement on its connection's thread and answers the call from there.
template <class F>
Json run_on_connection(Invocation& call, Connection& connection, F statement) {
  Responder respond = call.defer();
  connection.submit([respond, statement = std::move(statement)](Connection& c) {
    Answer answer;
    try {
      answer = as_answer(guarded([&] { return statement(c); }));
    } catch (const CommandError& e) {
      answer = Answer{false, e.value};
    } catch (const std::exception& e) {
      answer = Answer{false, Json(std::string(e.what()))};
    }
    respond(std::move(answer));
  });
  return Json(nullptr);
}

class SqlPlugin : public Plugin {
 public:
  explicit SqlPlugin(SqlOptions options) : state_(std::make_shared<SqlState>(std::move(options))) {}
  std::string name() const override { return "sql"; }

  void register_commands(PluginCommands& c) override {
    auto state = state_;
    c.add_async("load", [state](Invocation& call) {
      std::string db = call.str("db");
      return guarded([&] { return Json(state->load(db)); });
    });
    c.add_async("execute", [state](Invocation& call) {
      std::string db = call.str("db"), query = call.str("query");
      Json values = values_of(call);
      auto connection = state->get(db);
      return run_on_connection(call, *connection,
                               [query, values](Connection& c) { return c.execute(query, values); });
    });
    c.add_async("select", [state](Invocation& call) {
      std::string db = call.str("db"), query = call.str("query");
      Json values = values_of(call);
      auto connection = state->get(db);
      return run_on_connection(call, *connection,
                               [query, values](Connection& c) { return c.select(query, values); });
    });
    c.add_async("close", [state](Invocation& call) { return Json(state->close(call.opt_str("db"))); });
  }

  // Preloaded databases are open and migrated before any page runs.
  void setup(AppContext&) override {
    for (const std::string& address : state_->preload()) state_->load(address);
  }

 private:
  std::shared_ptr<SqlState> state_;
};

}  // namespace

std::string sql_database_file(const std::string& address) {
  const std::string prefix = "sqlite:";
  if (address.rfind(prefix, 0) != 0) throw std::invalid_argument("invalid database address: " + address);
  std::filesystem::path name(address.substr(prefix.size()));
  bool inside = !name.empty() && name.is_relative();
  for (const auto& part : name)
    if (part == ".." || part == ".") inside = false;
  if (!inside) throw std::invalid_argument("invalid database address: " + address);
  return (std::filesystem::path(app_paths().config) / name).string();
}

void migrate_database_file(const std::string& file, const std::vector<Migration>& migrations) {
  Connection connection(file, SqlLimits{});
  connection.migrate(migrations);
}

std::shared_ptr<Plugin> make_sql_plugin(SqlOptions options) { return std::make_shared<SqlPlugin>(std::move(options)); }

void register_sql_plugin(AppContext& app, SqlOptions options) { app.plugins().add(app, make_sql_plugin(std::move(options))); }

}  // namespace vm::host
