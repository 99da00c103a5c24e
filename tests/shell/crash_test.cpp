#include <gtest/gtest.h>
#include <signal.h>

#include <regex>
#include <stdexcept>
#include <thread>

#include "shell/crash/analytics_queue.hpp"
#include "shell/crash/panic_hook.hpp"
#include "shell/logging/log_file.hpp"
#include "shell_test_support.hpp"
#include "velmaris/base/json.hpp"
#include "velmaris/base/thread_name.hpp"
#include "velmaris/host/commands.hpp"

namespace {

namespace fs = std::filesystem;
using vm::crash::format_panic_record;

// The child's side of a crash test: the log and the hook over `dir`, then `crash` on a thread
// named `thread_name` (empty: unnamed).
[[noreturn]] void crash_in_child(const fs::path& dir, bool beta, const std::string& thread_name,
                                 const std::function<void()>& crash) {
  vm::logging::LogFileOptions options;
  options.dir = (dir / "logs").string();
  vm::logging::install_log_file(options);
  vm::crash::install_panic_hook(dir.string(), beta);
  std::thread t([&] {
    if (!thread_name.empty()) vm::set_thread_name(thread_name);
    crash();
  });
  t.join();
  std::_Exit(0);  // not reached
}

void segfault() {
  volatile uintptr_t address = 16;  // an unmapped page, read at run time
  *reinterpret_cast<volatile int*>(address) = 1;
}

vm::Json read_record(const fs::path& dir) {
  const std::string text = vm::test::read_text(dir / "pending-panic.json");
  EXPECT_EQ(text.find('\n'), std::string::npos) << "no line break";
  return vm::parse_json_strict(text);
}

std::vector<std::string> keys_of(const vm::Json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

// Each crash runs in a child that re-executes this test (the "threadsafe" death-test style): the
// child finds the parent's folder in the environment.
class Crash : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (const char* inherited = std::getenv("VELMARIS_CRASH_TEST_DIR")) {
      dir = inherited;
      return;
    }
    owned = std::make_unique<vm::test::ScratchDir>();
    dir = owned->path;
    ::setenv("VELMARIS_CRASH_TEST_DIR", dir.c_str(), 1);
  }
  void TearDown() override {
    if (owned) ::unsetenv("VELMARIS_CRASH_TEST_DIR");
  }
  fs::path dir;
  std::unique_ptr<vm::test::ScratchDir> owned;
};

TEST_F(Crash, FatalSignalInNamedThreadLeavesRecordAndLogLine) {
  // An earlier record is replaced whole.
  vm::test::write_text(dir / "pending-panic.json", R"({"timestamp":"1.000000000","message":"old"})");
  EXPECT_EXIT(crash_in_child(dir, true, "discord-rpc-worker", segfault), ::testing::KilledBySignal(SIGSEGV), "");

  const vm::Json record = read_record(dir);
  EXPECT_EQ(keys_of(record), (std::vector<std::string>{"timestamp", "message", "location", "thread"}));
  EXPECT_TRUE(std::regex_match(record["timestamp"].get<std::string>(), std::regex(R"(\d+\.\d{9})")));
  EXPECT_EQ(record["message"], "fatal signal SIGSEGV (segmentation fault)");
  EXPECT_EQ(record["thread"], "discord-rpc-worker");
  EXPECT_NE(record["location"].get<std::string>().find("test_shell+0x"), std::string::npos) << record.dump();

  const std::string log = vm::test::read_text(dir / "logs" / "velmaris.log");
  EXPECT_NE(log.find("][ERROR][native] PANIC: fatal signal SIGSEGV (segmentation fault) @ "), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(dir / "pending-panic.json.tmp"));
}

TEST_F(Crash, UncaughtExceptionRecordIsRedacted) {
  EXPECT_EXIT(crash_in_child(dir, true, "cloud-sync-worker-with-a-long-name",
                             [] {
                               throw std::runtime_error(
                                   "refresh failed for jean.dupont@example.com: Bearer abc.def token=xyz");
                             }),
              ::testing::KilledBySignal(SIGABRT), "");
  const vm::Json record = read_record(dir);
  EXPECT_EQ(record["message"], "refresh failed for j***@example.com: Bearer *** token=***");
  // The full name, not the 15 bytes the kernel keeps.
  EXPECT_EQ(record["thread"], "cloud-sync-worker-with-a-long-name");
  EXPECT_NE(record["location"].get<std::string>().find("+0x"), std::string::npos) << record.dump();

  const std::string log = vm::test::read_text(dir / "logs" / "velmaris.log");
  EXPECT_NE(log.find("PANIC: refresh failed for j***@example.com: Bearer *** token=*** @ "), std::string::npos) << log;
  EXPECT_EQ(log.find("jean.dupont"), std::string::npos) << log;
  EXPECT_EQ(log.find("xyz"), std::string::npos) << log;
}

TEST_F(Crash, NonTextPayloadInUnnamedThread) {
  EXPECT_EXIT(crash_in_child(dir, true, "", [] { throw 42; }), ::testing::KilledBySignal(SIGABRT), "");
  const vm::Json record = read_record(dir);
  EXPECT_EQ(record["message"], "unknown panic");
  EXPECT_EQ(record["thread"], "unnamed");
}

TEST_F(Crash, ReleaseBuildLogsWithoutRecord) {
  EXPECT_EXIT(crash_in_child(dir, false, "w", [] { ::raise(SIGBUS); }), ::testing::KilledBySignal(SIGBUS), "");
  EXPECT_FALSE(fs::exists(dir / "pending-panic.json"));
  EXPECT_NE(vm::test::read_text(dir / "logs" / "velmaris.log").find("PANIC: fatal signal SIGBUS"), std::string::npos);
}

TEST(CrashRecord, FormatAndBetaFlag) {
  char out[1024];
  const size_t n = format_panic_record(out, sizeof out, 1700000000, 5, "bad \"quote\"\n", "a.cpp:1:2", "main");
  EXPECT_EQ(std::string(out, n),
            R"({"timestamp":"1700000000.000000005","message":"bad \"quote\"\n","location":"a.cpp:1:2","thread":"main"})");
  format_panic_record(out, sizeof out, -1, 0, "m", "l", "t");
  EXPECT_EQ(vm::parse_json_strict(out)["timestamp"], "unknown");

  EXPECT_FALSE(vm::crash::is_beta_version("1.10.0"));
  EXPECT_TRUE(vm::crash::is_beta_version("1.11.0-beta.2"));
}

TEST(AnalyticsQueue, DumpAnswersTheFileAsItIs) {
  vm::test::ScratchDir scratch;
  EXPECT_EQ(vm::crash::read_analytics_queue(scratch.path.string()), "");
  const std::string lines = "{\"e\":1}\n{\"e\":2}\n{\"e\":\"été\"}\n";
  vm::test::write_text(scratch.path / "analytics-queue.ndjson", lines);
  EXPECT_EQ(vm::crash::read_analytics_queue(scratch.path.string()), lines);
  EXPECT_EQ(vm::test::read_text(scratch.path / "analytics-queue.ndjson"), lines);  // left as it was
  vm::test::write_text(scratch.path / "analytics-queue.ndjson", "\xff\xfe");
  try {
    vm::crash::read_analytics_queue(scratch.path.string());
    FAIL() << "invalid UTF-8 accepted";
  } catch (const vm::host::CommandError& e) {
    EXPECT_EQ(e.text, "stream did not contain valid UTF-8");
  }
}

}  // namespace
