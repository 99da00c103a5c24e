// Slow outside calls must not freeze the other asynchronous commands: fetches to a server that
// holds its response head back, and SQL statements, wait without holding the runtime's workers.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "host_test_support.hpp"
#include "velmaris/host/permissions.hpp"
#include "velmaris/host/plugins.hpp"
#include "velmaris/host/sql.hpp"

using namespace vm::host;
using vm::Json;
using namespace std::chrono_literals;

namespace {

// Far above what any of these calls takes normally; reached only when a call is starved.
constexpr auto kStarved = 30s;

// The application's permission set, with the HTTP scopes also reaching the local server.
std::shared_ptr<PermissionSet> permissions_with_loopback_http() {
  auto set = std::make_shared<PermissionSet>(*PermissionSet::standard());
  for (const char* c : {"fetch", "fetch_send", "fetch_read_body", "fetch_cancel", "fetch_cancel_body"}) {
    for (const Grant& g : *set->grants_of(std::string("plugin:http|") + c)) {
      if (!g.scope_id) continue;
      Scope scope = *set->command_scope(g.scope_id);
      scope.allow(Json{{"url", "http://127.0.0.1:*/**"}});
      set->set_command_scope(g.scope_id, scope);
    }
  }
  return set;
}

class StalledCalls : public vm::host::testing::AppFolders {
 protected:
  void SetUp() override {
    AppFolders::SetUp();
    // Answers its head only once released; counts the requests waiting in it.
    server_.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock<std::mutex> l(mutex_);
      ++waiting_;
      cv_.notify_all();
      cv_.wait(l, [this] { return released_; });
      res.set_content("enfin", "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(2ms);
    app.set_permissions(permissions_with_loopback_http());
    register_host_plugins(app);
    SqlOptions sql;
    sql.databases.push_back({"sqlite:notes.db", {{1, "notes", "CREATE TABLE notes (body TEXT NOT NULL);"}}});
    register_sql_plugin(app, std::move(sql));
  }
  void TearDown() override {
    release();
    app.runtime().join();
    server_.stop();
    thread_.join();
    AppFolders::TearDown();
  }
  void release() {
    std::lock_guard<std::mutex> l(mutex_);
    released_ = true;
    cv_.notify_all();
  }
  bool wait_for_waiting(int n) {
    std::unique_lock<std::mutex> l(mutex_);
    return cv_.wait_for(l, kStarved, [&] { return waiting_ >= n; });
  }
  // Dispatches without waiting for the answer.
  std::future<Answer> start(const std::string& name, Json args) {
    auto p = std::make_shared<std::promise<Answer>>();
    auto f = p->get_future();
    dispatch(app, name, std::move(args), {}, CallOrigin{"main", true}, [p](Answer a) { p->set_value(std::move(a)); });
    return f;
  }
  // The answer, or a failure naming the call when it does not come before kStarved.
  Answer answer_of(const std::string& name, Json args) {
    auto f = start(name, std::move(args));
    if (f.wait_for(kStarved) != std::future_status::ready) {
      ADD_FAILURE() << name << " was not answered while the fetches stalled";
      return Answer{false, Json("no answer")};
    }
    return f.get();
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable cv_;
  int waiting_ = 0;
  bool released_ = false;
  AppContext app;  // four command workers, as in the application
};

TEST_F(StalledCalls, SavesFilesAndSqlAnswerWhileFourFetchesWaitForTheirHead) {
  Answer loaded = answer_of("plugin:sql|load", {{"db", "sqlite:notes.db"}});
  ASSERT_TRUE(loaded.ok) << loaded.value;

  std::vector<std::future<Answer>> heads;
  for (int i = 0; i < 4; ++i) {
    Answer rid = answer_of("plugin:http|fetch", {{"clientConfig", {{"url", "http://127.0.0.1:" + std::to_string(port_) + "/stall"}}}});
    ASSERT_TRUE(rid.ok) << rid.value;
    heads.push_back(start("plugin:http|fetch_send", {{"rid", rid.value}}));
  }
  ASSERT_TRUE(wait_for_waiting(4)) << "the four requests did not reach the server";

  const std::string doc = home + "/film.rezeru";
  Answer saved = answer_of("plugin:fs|write_text_file", {{"path", doc}, {"data", "{\"v\":1}"}});
  EXPECT_TRUE(saved.ok) << saved.value;
  EXPECT_EQ(read(doc), "{\"v\":1}");
  EXPECT_EQ(answer_of("plugin:fs|exists", {{"path", doc}}).value, Json(true));
  Answer written = answer_of("plugin:sql|execute", {{"db", "sqlite:notes.db"}, {"query", "INSERT INTO notes VALUES ($1)"}, {"values", {"a"}}});
  EXPECT_TRUE(written.ok) << written.value;
  EXPECT_EQ(answer_of("plugin:sql|select", {{"db", "sqlite:notes.db"}, {"query", "SELECT body FROM notes"}}).value,
            Json::parse(R"([{"body":"a"}])"));

  // The fetches were really waiting all along, and answer once the server does.
  for (auto& h : heads) EXPECT_EQ(h.wait_for(0s), std::future_status::timeout);
  release();
  for (auto& h : heads) {
    ASSERT_EQ(h.wait_for(kStarved), std::future_status::ready);
    Answer a = h.get();
    ASSERT_TRUE(a.ok) << a.value;
    EXPECT_EQ(a.value["status"], 200);
  }
}

}  // namespace
