/*
 * Checks how raw output becomes log entries, first one line at a time and then through a real
 * descriptor. The table test passes text straight to captured_line and compares level and text.
 * The descriptor test installs a log file, redirects a descriptor into it, writes to that
 * descriptor and reads the file back. The log file has to be installed before the capture starts,
 * and the sink is global state that the test clears at the end.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "shell/logging/capture.hpp"
#include "shell/logging/log_file.hpp"
#include "shell_test_support.hpp"

namespace {

using namespace vm::logging;
using vm::LogLevel;

TEST(Capture, LineHandling) {
  struct Case {
    std::string raw;
    bool logged;
    LogLevel level;
    std::string text;
  };
  // Trailing CR and LF characters are all stripped, and a line left empty gives no entry. A panic
  // message is raised to Error although Info was passed in, and the invalid byte 0xFF becomes
  // U+FFFD, encoded as EF BF BD.
  const std::vector<Case> cases = {
      {"hello\n", true, LogLevel::Info, "hello"},
      {"x\r\r\n", true, LogLevel::Info, "x"},
      {"\r\n\r\n", false, LogLevel::Info, ""},
      {"\n", false, LogLevel::Info, ""},
      {"last line without end", true, LogLevel::Info, "last line without end"},
      {"thread 'w' panicked at src/a.cpp:3:1:\n", true, LogLevel::Error, "thread 'w' panicked at src/a.cpp:3:1:"},
      {"bad \xff byte\n", true, LogLevel::Info, "bad \xef\xbf\xbd byte"},
  };
  for (const Case& c : cases) {
    auto line = captured_line(c.raw, LogLevel::Info);
    ASSERT_EQ(line.has_value(), c.logged) << c.raw;
    if (!line) continue;
    EXPECT_EQ(line->level, c.level) << c.raw;
    EXPECT_EQ(line->text, c.text) << c.raw;
  }
}

// A descriptor of this process captured as the set-up captures standard output: what is written
// to it lands in the log file, line by line, redacted.
TEST(Capture, DescriptorGoesToTheLogFile) {
  vm::test::ScratchDir scratch;
  LogFileOptions options;
  options.dir = scratch.path.string();
  auto file = install_log_file(options);
  ASSERT_TRUE(file);

  const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(spawn_capture_unix(fd, LogLevel::Warn), std::nullopt);
  // What is already written is in the file once the drain before exit returns.
  const std::string first = "[update] installing 1.11.0\n";
  ASSERT_EQ(::write(fd, first.data(), first.size()), static_cast<ssize_t>(first.size()));
  drain_captured_output(std::chrono::seconds(5));
  // Read once without polling, since the drain has to have delivered the line by the time it
  // returns.
  EXPECT_NE(vm::test::read_text(file->path()).find("[WARN][native] [update] installing 1.11.0"), std::string::npos);

  const std::string written =
      "[deep-link] reçu : 1 URL(s) [velmaris://auth]\n\r\n"
      "x\r\r\n"
      "thread 'main' panicked at src/a.cpp:1:2:\n"
      "[auth] callback velmaris://auth/callback/x?token=y\n"
      "tail without line feed";
  ASSERT_EQ(::write(fd, written.data(), written.size()), static_cast<ssize_t>(written.size()));
  ::close(fd);  // the reader sees the end of its stream, logs the last line and stops

  std::string text;
  // No drain follows the close, so the file is polled until the last line appears; lines are
  // logged in order, so the earlier ones are there by then.
  ASSERT_TRUE(vm::test::eventually([&] {
    text = vm::test::read_text(file->path());
    return text.find("tail without line feed") != std::string::npos;
  })) << text;
  std::vector<std::string> lines;
  std::stringstream ss(text);
  // Cuts each line after its first ']', which drops the leading bracketed field. With no ']' in
  // the line, npos + 1 wraps to 0 and the line is kept whole.
  for (std::string l; std::getline(ss, l);) lines.push_back(l.substr(l.find(']') + 1));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "[WARN][native] [update] installing 1.11.0",
                       "[WARN][native] [deep-link] reçu : 1 URL(s) [velmaris://auth]",
                       "[WARN][native] x",
                       "[ERROR][native] thread 'main' panicked at src/a.cpp:1:2:",
                       "[WARN][native] [auth] callback velmaris://auth/callback/x?token=***",
                       "[WARN][native] tail without line feed",
                   }));
  // Detaches the log file so that later tests in this process do not write to it.
  vm::set_log_sink(nullptr);
}

}  // namespace
