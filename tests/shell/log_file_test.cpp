#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <set>

#include "shell/logging/log_file.hpp"
#include "shell/logging/log_format.hpp"
#include "shell_test_support.hpp"
#include "velmaris/host/commands.hpp"
#include "velmaris/host/plugins.hpp"

namespace {

using namespace vm::logging;
using vm::LogLevel;
namespace fs = std::filesystem;

int64_t utc(int y, int mo, int d, int h, int mi, int s) {
  struct tm tm {};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return static_cast<int64_t>(timegm(&tm));
}

std::string rfc3339(int64_t seconds, uint32_t nanos, int64_t offset) {
  char buf[64];
  return std::string(buf, format_rfc3339(buf, seconds, nanos, offset));
}

TEST(LogFormat, TimeFieldAndLineLayout) {
  const int64_t t = utc(2026, 3, 2, 13, 5, 9);
  EXPECT_EQ(rfc3339(t, 510000000, 3600), "2026-03-02T14:05:09.51+01:00");
  EXPECT_EQ(rfc3339(t, 0, 0), "2026-03-02T13:05:09Z");
  EXPECT_EQ(rfc3339(t, 5, -(5 * 3600 + 30 * 60)), "2026-03-02T07:35:09.000000005-05:30");
  EXPECT_EQ(rfc3339(utc(1969, 12, 31, 23, 59, 59), 0, 0), "1969-12-31T23:59:59Z");
  EXPECT_EQ(rfc3339(utc(2024, 2, 29, 23, 30, 0), 0, 3600), "2024-03-01T00:30:00+01:00");
  // Outside the years 0..9999 the field is empty and the line still written.
  EXPECT_EQ(rfc3339(utc(9999, 12, 31, 23, 59, 59) + 1, 0, 0), "");
  EXPECT_EQ(format_log_line(utc(9999, 12, 31, 23, 59, 59) + 1, 0, 0, LogLevel::Warn, "velmaris::proxy", "[proxy] x"),
            "[][WARN][velmaris::proxy] [proxy] x");
  EXPECT_EQ(format_log_line(t, 0, 0, LogLevel::Info, "native", "login jean.dupont@example.com token=abc"),
            "[2026-03-02T13:05:09Z][INFO][native] login j***@example.com token=***");
}

struct FakeClock {
  std::chrono::system_clock::time_point now = std::chrono::system_clock::from_time_t(1772456709);
  std::chrono::system_clock::time_point operator()() const { return now; }
};

std::vector<std::string> dir_names(const fs::path& dir) {
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(LogFile, LevelsPerComponentAndRedactedLines) {
  vm::test::ScratchDir scratch;
  LogFileOptions options;
  options.dir = (scratch.path / "logs").string();
  LogFile file(options);
  file.write(LogLevel::Info, "velmaris::proxy", "[proxy] ready");
  file.write(LogLevel::Debug, "velmaris::proxy", "[proxy] hidden debug");
  file.write(LogLevel::Trace, "webview", "hidden trace");
  file.write(LogLevel::Info, kSqlTarget, "hidden sql info");
  file.write(LogLevel::Info, "velmaris::sql::sqlite::pool", "hidden nested sql info");
  file.write(LogLevel::Warn, kSqliteTarget, "sql warning");
  file.write(LogLevel::Info, kHttp2Target, "hidden h2 info");
  file.write(LogLevel::Info, "velmaris::httpd", "a different component");
  file.write(LogLevel::Info, kUpdaterTarget, "updater info");
  file.write(LogLevel::Error, "webview", "[boot-error] Authorization: Bearer abc (/index.html)");

  const std::string text = vm::test::read_text(file.path());
  EXPECT_EQ(fs::path(file.path()).filename(), "velmaris.log");
  std::vector<std::string> lines;
  std::stringstream ss(text);
  for (std::string l; std::getline(ss, l);) lines.push_back(l.substr(l.find(']') + 1));  // drop the time
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "[INFO][velmaris::proxy] [proxy] ready",
                       "[WARN][velmaris::sql::sqlite] sql warning",
                       "[INFO][velmaris::httpd] a different component",
                       "[INFO][velmaris::updater] updater info",
                       "[ERROR][webview] [boot-error] Authorization: Bearer *** (/index.html)",
                   }));
  EXPECT_EQ(text.front(), '[');
  EXPECT_TRUE(file.enabled(LogLevel::Warn, kHttpClientTarget));
  EXPECT_FALSE(file.enabled(LogLevel::Info, kTlsTarget));
}

TEST(LogFile, RotatesToDatedFilesAndKeepsTwo) {
  vm::test::ScratchDir scratch;
  FakeClock clock;
  LogFileOptions options;
  options.dir = scratch.path.string();
  options.max_bytes = 120;
  options.now = [&clock] { return clock(); };
  LogFile file(options);
  const std::string message(50, 'm');  // each line is about 90 bytes: every write after the first rotates
  for (int i = 0; i < 5; ++i) {
    file.write(LogLevel::Info, "t", message + std::to_string(i));
    clock.now += std::chrono::seconds(i == 2 ? 0 : 1);  // two rotations in the same second once
  }
  const auto names = dir_names(scratch.path);
  ASSERT_EQ(names.size(), 3u) << ::testing::PrintToString(names);
  EXPECT_EQ(names[0], "velmaris.log");
  // The live file holds the last line only; the two newest dated files the two before.
  EXPECT_NE(vm::test::read_text(file.path()).find(message + "4"), std::string::npos);
  EXPECT_EQ(names[1].rfind("velmaris_", 0), 0u);
  EXPECT_EQ(names[2].rfind("velmaris_", 0), 0u);
  std::string rotated = vm::test::read_text(scratch.path / names[1]) + vm::test::read_text(scratch.path / names[2]);
  EXPECT_NE(rotated.find(message + "2"), std::string::npos);
  EXPECT_NE(rotated.find(message + "3"), std::string::npos);
  EXPECT_EQ(rotated.find(message + "1"), std::string::npos);
  EXPECT_EQ(rotated_log_name("velmaris", clock.now).size(), std::string("velmaris_2026-03-02_13-05-09.log").size());

  // A line larger than the limit still goes into a file of its own.
  file.write(LogLevel::Info, "t", std::string(500, 'x'));
  EXPECT_NE(vm::test::read_text(file.path()).find(std::string(500, 'x')), std::string::npos);
}

void touch(const fs::path& p, int64_t mtime) {
  vm::test::write_text(p, "x");
  struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

TEST(LogFile, PruningKeepsTheFiveNewest) {
  vm::test::ScratchDir scratch;
  const fs::path& d = scratch.path;
  touch(d / "velmaris.log", 1700000700);
  touch(d / "velmaris_2026-01-01_00-00-01.log", 1700000100);  // oldest: deleted
  touch(d / "velmaris_2026-01-01_00-00-02.log", 1700000200);  // deleted
  touch(d / "velmaris_2026-01-01_00-00-03.log", 1700000300);
  touch(d / "velmaris_2026-01-01_00-00-04.log", 1700000400);
  touch(d / "velmaris_2026-01-01_00-00-05.log", 1700000500);
  touch(d / "velmaris-old.log", 1700000600);
  // Never candidates: other letter case, prefix or extension.
  touch(d / "VELMARIS.log", 1);
  touch(d / "other-velmaris.log", 1);
  touch(d / "velmaris.txt", 1);
  touch(d / "velmaris.log.1", 1);
  prune_old_logs(d.string(), 5);
  EXPECT_EQ(dir_names(d), (std::vector<std::string>{"VELMARIS.log", "other-velmaris.log", "velmaris-old.log",
                                                    "velmaris.log", "velmaris.log.1", "velmaris.txt",
                                                    "velmaris_2026-01-01_00-00-03.log",
                                                    "velmaris_2026-01-01_00-00-04.log",
                                                    "velmaris_2026-01-01_00-00-05.log"}));

  // A matching entry that is not a file stays (its deletion fails silently); a missing folder
  // is no error.
  fs::create_directory(d / "velmaris-dir.log");
  struct timespec old_time[2] = {{1, 0}, {1, 0}};
  ::utimensat(AT_FDCWD, (d / "velmaris-dir.log").c_str(), old_time, 0);
  prune_old_logs(d.string(), 5);
  EXPECT_TRUE(fs::is_directory(d / "velmaris-dir.log"));
  EXPECT_TRUE(fs::exists(d / "velmaris_2026-01-01_00-00-03.log"));
  prune_old_logs((d / "missing").string(), 5);
}

}  // namespace

namespace {

// The interface's console lines come through the log plug-in's command into the same file,
// filtered by level and redacted like every other record.
TEST(LogFile, InterfaceLogCallsReachTheFile) {
  vm::test::ScratchDir scratch;
  LogFileOptions options;
  options.dir = scratch.path.string();
  auto file = install_log_file(options);
  ASSERT_TRUE(file);
  vm::host::AppContext app;
  vm::host::register_host_plugins(app);
  auto call = [&](const char* args) {
    bool ok = false;
    vm::host::dispatch(app, "plugin:log|log", vm::parse_json_strict(args), {}, vm::host::CallOrigin{"main", true},
                       [&](vm::host::Answer a) { ok = a.ok; });
    return ok;
  };
  EXPECT_TRUE(call(R"({"level":2,"message":"[boot] debug line"})"));
  EXPECT_TRUE(call(R"({"level":3,"message":"[auth] retour velmaris://auth/callback/x?token=y","location":"/"})"));
  EXPECT_TRUE(call(R"({"level":5,"message":"[boot-error] jean.dupont@example.com","location":"/splashscreen"})"));
  // A page's JSON keeps no secret field, and its line breaks cannot forge a record of their own.
  EXPECT_TRUE(call(R"({"level":3,"message":"[sync] {\"token\":\"t1\",\"password\":\"p1\"}"})"));
  EXPECT_TRUE(call(R"({"level":4,"message":"fin\n[2026-01-01T00:00:00Z][ERROR][velmaris::vault] forged\r\nx"})"));
  vm::set_log_sink(nullptr);
  std::vector<std::string> lines;
  std::stringstream ss(vm::test::read_text(file->path()));
  for (std::string l; std::getline(ss, l);) lines.push_back(l.substr(l.find(']') + 1));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "[INFO][webview] [auth] retour velmaris://auth/callback/x?token=*** (/)",
                       "[ERROR][webview] [boot-error] j***@example.com (/splashscreen)",
                       R"([INFO][webview] [sync] {"token":"***","password":"***"})",
                       R"([WARN][webview] fin\n[2026-01-01T00:00:00Z][ERROR][velmaris::vault] forged\r\nx)",
                   }));
}

}  // namespace
