// The SQL plug-in through the dispatcher: parameters bound, rows as objects, the migration
// ledger on a generic schema, and the database address rule.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>

#include "host_test_support.hpp"
#include "velmaris/host/encoded_answer.hpp"
#include "velmaris/host/plugins.hpp"
#include "velmaris/host/sql.hpp"

using namespace vm::host;
using vm::Json;

namespace {

// Version 1 tolerates an existing table through IF NOT EXISTS. SQLite's ADD COLUMN has no such
// form, so on a file that already has weight the runner must notice the column first. The trailing
// comment and newline also leave text after the last statement that holds none.
const std::vector<Migration> kNotes = {
    {1, "create notes", "CREATE TABLE IF NOT EXISTS notes (id INTEGER PRIMARY KEY, body TEXT NOT NULL);"},
    {2, "add weight", "ALTER TABLE notes ADD COLUMN weight REAL; -- a comment\n"},
};

// Each test gets a fresh fixture object, so application and limits start anew. Commands travel
// through the dispatcher as "plugin:sql|" plus a name, and a database answers only after "load"
// has been sent for it. ok() and error() state the expected outcome and return the value for
// closer checks.
class SqlPlugin : public vm::host::testing::AppFolders {
 protected:
  void SetUp() override {
    AppFolders::SetUp();
    register_host_plugins(app);
    // The limits are handed over here, so a derived fixture has to set them before SetUp runs.
    register_sql_plugin(app, {{{"sqlite:notes.db", kNotes}}, {}, limits});
  }
  Answer sql(const std::string& cmd, Json args) { return vm::host::testing::call(app, "plugin:sql|" + cmd, std::move(args)); }
  Json ok(const std::string& cmd, Json args) {
    // args is copied, not moved, because the failure message below still prints it.
    Answer a = sql(cmd, args);
    EXPECT_TRUE(a.ok) << cmd << " " << args.dump() << " -> " << a.value.dump();
    return a.value;
  }
  std::string error(const std::string& cmd, Json args) {
    Answer a = sql(cmd, args);
    EXPECT_FALSE(a.ok) << cmd << " " << args.dump();
    return a.value.is_string() ? a.value.get<std::string>() : a.value.dump();
  }
  SqlLimits limits;
  AppContext app;
};

// Bounds small enough to reach in a test.
class SqlPluginLimits : public SqlPlugin {
 protected:
  // googletest calls SetUp after construction, so these values are in place when the plug-in is
  // registered. The refusal texts expected below quote them: 300 ms, 1000 rows and 64 * 1024 =
  // 65536 bytes.
  SqlPluginLimits() { limits = SqlLimits{std::chrono::milliseconds(300), 1000, 64 * 1024}; }
};

TEST_F(SqlPlugin, BindsNumberedParametersNeverSplicingThem) {
  EXPECT_EQ(ok("load", {{"db", "sqlite:notes.db"}}), "sqlite:notes.db");
  EXPECT_TRUE(std::filesystem::exists(paths.config + "/notes.db"));
  // Quotes, a statement terminator and a comment marker stay data.
  const std::string nasty = "it's \"quoted\"; DROP TABLE notes; --";
  Json w = ok("execute", {{"db", "sqlite:notes.db"},
                          {"query", "INSERT INTO notes (body, weight) VALUES ($1, $2)"},
                          {"values", {nasty, 1.5}}});
  EXPECT_EQ(w, (Json{{"rowsAffected", 1}, {"lastInsertId", 1}}));
  // Bare ? marks take the values in order, and a JSON null becomes SQL NULL, which weight accepts.
  ok("execute", {{"db", "sqlite:notes.db"}, {"query", "INSERT INTO notes (body, weight) VALUES (?, ?)"}, {"values", {"b", nullptr}}});
  // $1 used twice takes the same value; keys follow the column order.
  Json rows = ok("select", {{"db", "sqlite:notes.db"},
                            {"query", "SELECT id, body, weight FROM notes WHERE body = $1 OR body = $1 || 'x'"},
                            {"values", {nasty}}});
  // || binds tighter than =, so the second condition looks for the text followed by x, which no
  // row holds; the row matches through the first one alone.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(vm::to_compact(rows[0]), R"({"id":1,"body":"it's \"quoted\"; DROP TABLE notes; --","weight":1.5})");
  rows = ok("select", {{"db", "sqlite:notes.db"}, {"query", "SELECT * FROM notes ORDER BY id"}});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(rows[1]["weight"].is_null());
  Json u = ok("execute", {{"db", "sqlite:notes.db"}, {"query", "UPDATE notes SET weight = $1"}, {"values", {true}}});
  EXPECT_EQ(u["rowsAffected"], 2);
}

// A caller that sends answers on as text gets the rows written once as compact JSON; it reads
// exactly as the same values built as a Json tree, whatever the column types and texts.
TEST_F(SqlPlugin, RowsAreWrittenAsTheCompactTextOfTheirValues) {
  ok("load", {{"db", "sqlite:notes.db"}});
  // The columns cover integers, reals, text, blobs and NULL. C3 opens a two-byte UTF-8 sequence
  // that FF cannot continue, so bad holds two invalid bytes before the A. The last column reuses
  // the name i with another value, to show which one is kept.
  const std::string query =
      "SELECT 1 AS i, -9223372036854775808 AS low, 1.0 AS one, 0.1 AS tenth, 1e300 AS huge, "
      "'a\"b\\c' || char(10, 9, 1, 31, 127) AS t, 'é€😀' AS u, CAST(x'C3FF41' AS TEXT) AS bad, "
      "x'00ff7f' AS b, x'' AS empty, NULL AS n, 2 AS i";
  Json expected_row = Json::object();
  expected_row["i"] = 1;  // a repeated name keeps its first value
  // The smallest 64-bit integer must stay an integer; a detour through double would change its
  // text.
  expected_row["low"] = INT64_MIN;
  expected_row["one"] = 1.0;
  expected_row["tenth"] = 0.1;
  expected_row["huge"] = 1e300;
  expected_row["t"] = "a\"b\\c\n\t\x01\x1f\x7f";
  expected_row["u"] = "é€😀";
  // The literal is split because a hex escape takes in the hex digits that follow: "\xFFA" would
  // be one value too large for a char.
  expected_row["bad"] = "\xC3\xFF" "A";
  // A blob is answered as its byte numbers: 00 ff 7f gives 0, 255, 127. An empty one must give []
  // and not null, though SQLite returns a null pointer for a zero-length blob.
  expected_row["b"] = Json::array({0, 255, 127});
  expected_row["empty"] = Json::array();
  expected_row["n"] = nullptr;
  // UNION ALL keeps the duplicate row that UNION would merge, so the text also has to separate two
  // rows.
  const Json args = {{"db", "sqlite:notes.db"}, {"query", query + " UNION ALL " + query}};
  auto as_text = [&](const Json& a) {
    std::promise<Answer> p;
    auto f = p.get_future();
    dispatch_text_encoded(app, "plugin:sql|select", vm::to_compact(a), {"main", true},
                          [&p](Answer answer) { p.set_value(std::move(answer)); });
    Answer answer = f.get();
    EXPECT_TRUE(is_encoded(answer)) << answer.value.dump();
    // An answer that is not encoded was reported above; the empty text then makes the comparison
    // fail as well.
    const vm::JsonText text = is_encoded(answer) ? take_encoded(answer) : vm::JsonText{};
    return std::string(text.begin(), text.end());
  };
  EXPECT_EQ(as_text(args), vm::to_compact(Json{{"ok", Json::array({expected_row, expected_row})}}));
  // Any other caller receives the value itself (the invalid bytes read back as U+FFFD).
  EXPECT_EQ(vm::to_compact(ok("select", args)), vm::to_compact(Json::array({expected_row, expected_row})));
  EXPECT_EQ(as_text({{"db", "sqlite:notes.db"}, {"query", "SELECT * FROM notes"}}), R"({"ok":[]})");
}

TEST_F(SqlPlugin, ErrorsNameTheDatabaseTheConstraintOrTheMissingValue) {
  EXPECT_EQ(error("select", {{"db", "sqlite:notes.db"}, {"query", "SELECT 1"}}), "database sqlite:notes.db not loaded");
  ok("load", {{"db", "sqlite:notes.db"}});
  ok("execute", {{"db", "sqlite:notes.db"}, {"query", "INSERT INTO notes (id, body) VALUES ($1, $2)"}, {"values", {7, "a"}}});
  // 1555 is SQLite's extended code for a primary key conflict, 19 + 6 * 256; the primary code
  // alone would be 19.
  EXPECT_EQ(error("execute", {{"db", "sqlite:notes.db"}, {"query", "INSERT INTO notes (id, body) VALUES ($1, $2)"}, {"values", {7, "b"}}}),
            "error returned from database: (code: 1555) UNIQUE constraint failed: notes.id");
  // The number itself counts, not how many parameters appear: $2 alone needs two values.
  EXPECT_EQ(error("select", {{"db", "sqlite:notes.db"}, {"query", "SELECT * FROM notes WHERE id = $2"}, {"values", {7}}}),
            "the query uses parameter $2 but 1 values were given");
  // rfind at position 0 compares the start only; SQLite's wording after the code is left open.
  EXPECT_EQ(error("select", {{"db", "sqlite:notes.db"}, {"query", "SELEC nothing"}}).rfind("error returned from database: (code: 1)", 0), 0u);
  // The last address starts with an ordinary folder, yet a/../../x.db comes out as ../x.db, so
  // looking at its first part is not enough.
  for (const char* bad : {"notes.db", "sqlite:", "sqlite:/etc/passwd", "sqlite:../x.db", "sqlite:a/../../x.db"})
    EXPECT_EQ(error("load", {{"db", bad}}), std::string("invalid database address: ") + bad);
  EXPECT_EQ(ok("close", {{"db", "sqlite:notes.db"}}), true);
  EXPECT_EQ(ok("close", {{"db", "sqlite:notes.db"}}), false);
}

TEST_F(SqlPlugin, PageStatementsReachNoOtherFile) {
  ok("load", {{"db", "sqlite:notes.db"}});
  const std::string other = paths.config + "/other.db", copy = root + "/copy.db";
  const std::string refused_attach =
      "Instruction refusée : ATTACH (ou VACUUM INTO) n'est pas permis, une requête n'atteint que sa propre base de données.";
  // The file name is a bound value here and a URI inside the SQL below, so looking for a path in
  // the query text would miss the first form.
  EXPECT_EQ(error("execute", {{"db", "sqlite:notes.db"}, {"query", "ATTACH DATABASE $1 AS other"}, {"values", {other}}}),
            refused_attach);
  EXPECT_EQ(error("execute", {{"db", "sqlite:notes.db"}, {"query", "ATTACH DATABASE 'file:" + other + "?mode=ro' AS o"}}),
            refused_attach);
  EXPECT_EQ(error("execute", {{"db", "sqlite:notes.db"}, {"query", "VACUUM INTO '" + copy + "'"}}), refused_attach);
  EXPECT_EQ(error("select", {{"db", "sqlite:notes.db"}, {"query", "VACUUM INTO '" + copy + "'"}}), refused_attach);
  EXPECT_EQ(error("execute", {{"db", "sqlite:notes.db"}, {"query", "DETACH DATABASE temp"}}),
            "Instruction refusée : DETACH n'est pas permis, une requête n'atteint que sa propre base de données.");
  EXPECT_FALSE(std::filesystem::exists(other));
  EXPECT_FALSE(std::filesystem::exists(copy));
  // The database's own maintenance still runs, and the connection stays usable.
  ok("execute", {{"db", "sqlite:notes.db"}, {"query", "VACUUM"}});
  EXPECT_EQ(ok("select", {{"db", "sqlite:notes.db"}, {"query", "SELECT count(*) AS n FROM notes"}}), Json::parse(R"([{"n":0}])"));
}

TEST_F(SqlPluginLimits, EndlessOrHugeAnswersAreRefusedAndTheDatabaseStaysUsable) {
  ok("load", {{"db", "sqlite:notes.db"}});
  // count(*) must read the whole endless recursion before it gives its single row, so the row and
  // byte limits are not reached and the time limit has to stop it.
  const std::string endless = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c";
  EXPECT_EQ(error("select", {{"db", "sqlite:notes.db"}, {"query", endless}}),
            "Requête interrompue : elle a dépassé la limite de 300 ms.");
  EXPECT_EQ(error("execute", {{"db", "sqlite:notes.db"}, {"query", "INSERT INTO notes (body) " + endless}}),
            "Requête interrompue : elle a dépassé la limite de 300 ms.");
  EXPECT_EQ(ok("select", {{"db", "sqlite:notes.db"}, {"query", "SELECT count(*) AS n FROM notes"}}), Json::parse(R"([{"n":0}])"));

  const std::string rows = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c LIMIT $1) SELECT x FROM c";
  // The bound is inclusive: 1000 rows pass, and row 1001 turns the whole answer into an error
  // instead of a shortened list.
  EXPECT_EQ(ok("select", {{"db", "sqlite:notes.db"}, {"query", rows}, {"values", {1000}}}).size(), 1000u);
  EXPECT_EQ(error("select", {{"db", "sqlite:notes.db"}, {"query", rows}, {"values", {1001}}}),
            "Résultat trop volumineux : la requête renvoie plus de 1000 lignes ; restreignez-la (WHERE, LIMIT).");
  const std::string too_much =
      "Résultat trop volumineux : la requête renvoie plus de 65536 octets de données ; restreignez-la (WHERE, LIMIT).";
  // 20000 raw bytes are under 65536, so a blob must be charged for more than its length. It is
  // answered as an array of numbers, where one byte can take four characters ("255,").
  EXPECT_EQ(error("select", {{"db", "sqlite:notes.db"}, {"query", "SELECT zeroblob(20000) AS b"}}), too_much);
  EXPECT_EQ(error("select", {{"db", "sqlite:notes.db"}, {"query", "SELECT printf('%.*c', 70000, 'x') AS t"}}), too_much);

  // A parameter number past any count names itself.
  EXPECT_EQ(error("select", {{"db", "sqlite:notes.db"}, {"query", "SELECT $99999999999"}}),
            "the query uses parameter $99999999999 but 0 values were given");
  // This number does not fit in 64 bits, so the message has to keep the digits as written. $1 has
  // its value and is not the cause.
  EXPECT_EQ(error("select", {{"db", "sqlite:notes.db"}, {"query", "SELECT $1, $99999999999999999999999"}, {"values", {1}}}),
            "the query uses parameter $99999999999999999999999 but 1 values were given");
  EXPECT_EQ(ok("select", {{"db", "sqlite:notes.db"}, {"query", "SELECT 1 AS one"}}), Json::parse(R"([{"one":1}])"));
}

TEST_F(SqlPlugin, MigrationsRunOnceEachAndSkipColumnsAlreadyThere) {
  std::string file = paths.config + "/legacy.db";
  {
    // An older release's file: the later column already there, no ledger.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT NOT NULL, weight REAL);"
                               "INSERT INTO notes (body, weight) VALUES ('kept', 2);",
                           nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  migrate_database_file(file, kNotes);
  migrate_database_file(file, kNotes);  // nothing left to do
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  // db is captured by reference, so the helper keeps working after db is opened again further
  // down.
  auto scalar = [&](const char* sql) {
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), SQLITE_OK) << sql;
    // The text belongs to the statement and is gone after sqlite3_finalize, so it is copied first.
    // No row gives an empty string.
    std::string out = sqlite3_step(st) == SQLITE_ROW ? reinterpret_cast<const char*>(sqlite3_column_text(st, 0)) : "";
    sqlite3_finalize(st);
    return out;
  };
  // Version 1 was run, its CREATE doing nothing on the existing table; version 2 was recorded as
  // found in place. The second run added no rows.
  EXPECT_EQ(scalar("SELECT group_concat(version || ':' || found_in_place, ',') FROM _velmaris_migrations"), "1:0,2:1");
  EXPECT_EQ(scalar("SELECT body || '/' || weight FROM notes"), "kept/2.0");
  sqlite3_close(db);

  // A failing migration leaves nothing of itself behind and is not recorded.
  std::vector<Migration> broken = kNotes;
  // The first statement would succeed on its own and the second fails, which shows whether both
  // are undone together.
  broken.push_back({3, "half done", "ALTER TABLE notes ADD COLUMN extra TEXT; INSERT INTO missing VALUES (1);"});
  try {
    migrate_database_file(file, broken);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("migration 3 (half done) failed: error returned from database: (code: 1) no such table: missing", 0), 0u)
        << e.what();
  }
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  // The ADD COLUMN went away with the failed INSERT: SQLite can roll back schema changes too.
  EXPECT_EQ(scalar("SELECT count(*) FROM pragma_table_info('notes') WHERE name = 'extra'"), "0");
  EXPECT_EQ(scalar("SELECT max(version) FROM _velmaris_migrations"), "2");
  sqlite3_close(db);
}

}  // namespace
