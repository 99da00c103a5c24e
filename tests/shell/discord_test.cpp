#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>
#include <regex>

#include "shell/discord/presence_worker.hpp"
#include "discord_ipc.hpp"
#include "shell_test_support.hpp"
#include "velmaris/host/commands.hpp"

namespace vm {
void register_discord_commands(host::CommandTable&);
}

namespace {

using namespace std::chrono_literals;
using vm::Json;
using vm::discord::DiscordActivityPayload;
using vm::discord::Msg;
using vm::fakes::FakeDiscord;

// The worker against a fake socket, with the retry delay shortened from 15 s.
struct Presence {
  vm::test::ScratchDir scratch;
  FakeDiscord discord{(scratch.path / "discord-ipc-0").string()};
  std::mutex mutex;
  std::vector<bool> statuses;
  std::vector<std::string> reports;
  std::chrono::milliseconds retry = 300ms;
  std::shared_ptr<vm::discord::DiscordRpcState> state;

  void spawn() {
    vm::discord::PresenceOptions options;
    const std::string missing = (scratch.path / "discord-ipc-1").string();
    options.socket_paths = [path = discord.path(), missing] { return std::vector<std::string>{missing, path}; };
    options.retry_delay = retry;
    options.reply_timeout = 2s;
    options.on_status = [this](bool c) {
      std::lock_guard l(mutex);
      statuses.push_back(c);
    };
    options.report = [this](const std::string& line) {
      std::lock_guard l(mutex);
      reports.push_back(line);
    };
    state = vm::discord::spawn_worker(std::move(options));
  }
  std::vector<bool> status_list() {
    std::lock_guard l(mutex);
    return statuses;
  }
  std::vector<std::string> report_list() {
    std::lock_guard l(mutex);
    return reports;
  }
  void apply(std::optional<DiscordActivityPayload> a) { state->send(Msg{Msg::Kind::Apply, std::move(a)}); }
  void shutdown() { state->send(Msg{Msg::Kind::Shutdown, std::nullopt}); }
  ~Presence() { state.reset(); }
};

DiscordActivityPayload editing() {
  return DiscordActivityPayload{"Édition de la bande", "Projet « Le Voyage »", 1700000000123};
}

TEST(Discord, HandshakeThenActivity) {
  Presence p;
  p.discord.start();
  p.spawn();
  p.apply(editing());
  ASSERT_TRUE(p.discord.wait_frames(2, 5s));
  const auto frames = p.discord.frames();
  EXPECT_EQ(frames[0].opcode, 0u);
  EXPECT_EQ(vm::to_compact(frames[0].body), R"({"v":1,"client_id":")" + std::string(vm::discord::kDiscordApplicationId) + "\"}");
  EXPECT_EQ(std::string(vm::discord::kDiscordApplicationId).size(), 19u);
  EXPECT_EQ(frames[1].opcode, 1u);
  const Json& cmd = frames[1].body;
  EXPECT_EQ(cmd["cmd"], "SET_ACTIVITY");
  EXPECT_EQ(cmd["args"]["pid"], static_cast<int64_t>(::getpid()));
  EXPECT_EQ(vm::to_compact(cmd["args"]["activity"]),
            R"({"details":"Édition de la bande","state":"Projet « Le Voyage »","timestamps":{"start":1700000000123},)"
            R"("assets":{"large_image":"velmaris","large_text":"Velmaris"}})");
  EXPECT_TRUE(std::regex_match(cmd["nonce"].get<std::string>(),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  ASSERT_TRUE(vm::test::eventually([&] { return p.status_list() == std::vector<bool>{true}; }));

  // A payload without keys still shows the image; a null activity clears without disconnecting;
  // quick successive applies go out in order.
  p.apply(DiscordActivityPayload{});
  p.apply(std::nullopt);
  p.apply(DiscordActivityPayload{"a", std::nullopt, std::nullopt});
  p.apply(DiscordActivityPayload{"b", std::nullopt, std::nullopt});
  ASSERT_TRUE(p.discord.wait_frames(6, 5s));
  const auto later = p.discord.frames();
  EXPECT_EQ(vm::to_compact(later[2].body["args"]["activity"]), R"({"assets":{"large_image":"velmaris","large_text":"Velmaris"}})");
  EXPECT_FALSE(later[3].body["args"].contains("activity"));
  EXPECT_EQ(later[4].body["args"]["activity"]["details"], "a");
  EXPECT_EQ(later[5].body["args"]["activity"]["details"], "b");
  EXPECT_EQ(p.discord.connections(), 1);
  EXPECT_EQ(p.status_list(), std::vector<bool>{true});
  EXPECT_TRUE(p.report_list().empty());
}

TEST(Discord, AbsentClientIsReportedOnceAndReconnectAfterTheDelay) {
  Presence p;
  p.spawn();
  p.apply(editing());
  std::this_thread::sleep_for(p.retry * 3 + 100ms);  // a few silent retries
  EXPECT_EQ(p.report_list().size(), 1u);
  ASSERT_FALSE(p.report_list().empty());
  EXPECT_EQ(p.report_list()[0].rfind("[discord_rpc] connect failed: ", 0), 0u) << p.report_list()[0];
  EXPECT_TRUE(p.status_list().empty());

  // The client starts: the next retry connects and sends what is wanted.
  p.discord.start();
  ASSERT_TRUE(p.discord.wait_frames(2, 5s));
  EXPECT_EQ(p.discord.frames()[1].body["args"]["activity"]["details"], "Édition de la bande");
  ASSERT_TRUE(vm::test::eventually([&] { return p.status_list() == std::vector<bool>{true}; }));

  // The client quits while connected: the next send fails, the state goes false, and the worker
  // connects again only after the retry delay, sending the wanted activity again.
  p.discord.drop_client();
  std::this_thread::sleep_for(100ms);
  const auto failed_at = std::chrono::steady_clock::now();
  p.apply(DiscordActivityPayload{"après", std::nullopt, std::nullopt});
  ASSERT_TRUE(vm::test::eventually([&] { return p.status_list().size() == 2; }));
  EXPECT_EQ(p.status_list(), (std::vector<bool>{true, false}));
  ASSERT_TRUE(p.discord.wait_frames(4, 5s));
  EXPECT_GE(std::chrono::steady_clock::now() - failed_at, p.retry - 50ms);
  const auto frames = p.discord.frames();
  EXPECT_EQ(frames[2].opcode, 0u);
  EXPECT_EQ(frames[3].body["args"]["activity"]["details"], "après");
  ASSERT_TRUE(vm::test::eventually([&] { return p.status_list().size() == 3; }));
  EXPECT_EQ(p.status_list(), (std::vector<bool>{true, false, true}));
  const auto reports = p.report_list();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[1].rfind("[discord_rpc] set/clear activity failed: ", 0), 0u) << reports[1];
}

TEST(Discord, ShutdownClearsClosesAndApplyReconnects) {
  Presence p;
  p.discord.start();
  p.spawn();
  p.shutdown();  // not connected: nothing new to report
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(p.status_list().empty());
  EXPECT_EQ(p.discord.connections(), 0);

  p.apply(editing());
  ASSERT_TRUE(p.discord.wait_frames(2, 5s));
  p.shutdown();
  ASSERT_TRUE(p.discord.wait_frames(4, 5s));
  const auto frames = p.discord.frames();
  EXPECT_EQ(frames[2].opcode, 1u);
  EXPECT_FALSE(frames[2].body["args"].contains("activity"));  // cleared
  EXPECT_EQ(frames[3].opcode, 2u);                            // closed
  ASSERT_TRUE(vm::test::eventually([&] { return p.status_list().size() == 2; }));

  // Idle after a shutdown: no retries.
  std::this_thread::sleep_for(p.retry * 2);
  EXPECT_EQ(p.discord.connections(), 1);

  p.apply(editing());
  ASSERT_TRUE(p.discord.wait_frames(6, 5s));
  ASSERT_TRUE(vm::test::eventually([&] { return p.status_list().size() == 3; }));
  EXPECT_EQ(p.status_list(), (std::vector<bool>{true, false, true}));
  EXPECT_EQ(p.discord.connections(), 2);
}

vm::host::Answer call(vm::host::AppContext& app, const std::string& name, const std::string& args) {
  vm::host::Answer answer{false, Json()};
  vm::host::dispatch(app, name, vm::parse_json_strict(args), {}, "main", [&](vm::host::Answer a) { answer = std::move(a); });
  return answer;
}

TEST(Discord, CommandsReadTheirArgumentsAndOnlyQueue) {
  Presence p;
  p.discord.start();
  p.spawn();
  vm::host::AppContext app;
  vm::register_discord_commands(app.commands());

  auto unmanaged = call(app, "discord_rpc_apply", "{}");
  EXPECT_FALSE(unmanaged.ok);
  EXPECT_EQ(unmanaged.value.get<std::string>().rfind("state not managed for field `state` on command `discord_rpc_apply`", 0), 0u);

  app.states().manage(p.state);
  auto bad = call(app, "discord_rpc_apply", R"({"activity":{"details":5}})");
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.value, "invalid args `activity` for command `discord_rpc_apply`: invalid type: integer `5`, expected a string");

  for (const char* args : {R"({"activity":null})", R"({"activity":{"details":"x","state":null,"startTimestamp":12}})", "{}"}) {
    auto answer = call(app, "discord_rpc_apply", args);
    EXPECT_TRUE(answer.ok) << args << " " << answer.value.dump();
    EXPECT_TRUE(answer.value.is_null());
  }
  EXPECT_TRUE(call(app, "discord_rpc_shutdown", "{}").ok);
  ASSERT_TRUE(p.discord.wait_frames(6, 5s));
  const auto frames = p.discord.frames();
  EXPECT_FALSE(frames[1].body["args"].contains("activity"));
  EXPECT_EQ(vm::to_compact(frames[2].body["args"]["activity"]),
            R"({"details":"x","timestamps":{"start":12},"assets":{"large_image":"velmaris","large_text":"Velmaris"}})");
  EXPECT_FALSE(frames[3].body["args"].contains("activity"));
  EXPECT_FALSE(frames[4].body["args"].contains("activity"));  // the shutdown's clear
  EXPECT_EQ(frames[5].opcode, 2u);
}

}  // namespace
