/*
 * Follows a child process from its argument list to its result: splitting standard error into
 * lines, parsing progress lines, keeping the newest error lines, and waiting until the child exits
 * or is cancelled. Small shell scripts take the place of FFmpeg, so a test decides what is
 * printed, when the pipe closes and how the process ends. In the Supervision fixture, one cancel
 * flag and one list of lines link the test body, its helper thread and the line callback.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "engines/ffmpeg/utils.hpp"
#include "test_support.hpp"
#include "velmaris/base/text.hpp"

namespace vm {
namespace {

using test::TempDir;
using Clock = std::chrono::steady_clock;

// Feeds the bytes through a real pipe and collects what the reader makes of them. Writing happens
// on a second thread because a pipe holds a limited amount: an input larger than that would block
// the write before any read began. Closing the write end is what ends the read loop.
std::vector<std::string> read_all_lines(const std::string& bytes) {
  int p[2];
  EXPECT_EQ(::pipe(p), 0);
  std::thread writer([&] {
    std::size_t off = 0;
    while (off < bytes.size()) {
      // A write may accept only part of the data, so the offset moves by the returned count.
      const ssize_t n = ::write(p[1], bytes.data() + off, bytes.size() - off);
      if (n <= 0) break;
      off += static_cast<std::size_t>(n);
    }
    ::close(p[1]);
  });
  std::vector<std::string> lines;
  LossyLineReader reader(p[0], true);
  while (auto l = reader.next()) lines.push_back(std::move(*l));
  writer.join();
  return lines;
}

TEST(FfmpegLines, LossyUtf8AndLineEndings) {
  // The invalid byte becomes U+FFFD (EF BF BD) and both carriage returns before the newline go.
  // The literal is split because "\xFFb" would be read as one longer hex escape.
  EXPECT_EQ(read_all_lines("a\xFF"
                           "b\r\r\n"),
            std::vector<std::string>{"a\xEF\xBF\xBD"
                                     "b"});
  // Carriage returns inside a line are kept, so the three frm updates arrive as one line, and a
  // last line without a newline still counts.
  EXPECT_EQ(read_all_lines("one\n\nthree\r\nfrm=1\rfrm=2\rfrm=3\nlast"),
            (std::vector<std::string>{"one", "", "three", "frm=1\rfrm=2\rfrm=3", "last"}));
  EXPECT_EQ(read_all_lines(""), std::vector<std::string>{});
  EXPECT_EQ(read_all_lines("\n"), std::vector<std::string>{""});
  // E2 82 is the start of a three-byte character; the cut sequence gives one replacement
  // character, not one per byte.
  EXPECT_EQ(read_all_lines("cut \xE2\x82"), std::vector<std::string>{"cut \xEF\xBF\xBD"});

  // A line longer than the read buffer arrives whole.
  const std::string long_line(3 * LossyLineReader::kBufferSize + 17, 'z');
  EXPECT_EQ(read_all_lines(long_line + "\r\nnext\n"), (std::vector<std::string>{long_line, "next"}));
}

TEST(FfmpegLines, StopDropsTheUnfinishedLine) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  const std::string bytes = "whole\nunfinished";
  ASSERT_EQ(::write(p[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  std::atomic<bool> stop = false;
  auto lines = lossy_lines(p[0], true, &stop);
  EXPECT_EQ(lines.next(), "whole");
  // The delay gives the next call time to block on the empty pipe, so the flag has to end a wait
  // already in progress.
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop = true;
  });
  // The writer keeps the pipe open: only the stop ends the sequence, without the partial line.
  EXPECT_EQ(lines.next(), std::nullopt);
  // Once stopped, the sequence stays ended and does not bring back the partial line.
  EXPECT_EQ(lines.next(), std::nullopt);
  stopper.join();
  ::close(p[1]);
}

// White space before the key is skipped and the value may be empty, but the key itself must be
// non-empty and free of spaces, brackets and accented letters. That keeps a log line such as
// "[libx264 @ 0x55] frame=12" from passing as progress.
TEST(FfmpegProgressProtocol, KeyValueLines) {
  struct Case {
    const char* line;
    bool kv;
  } cases[] = {
      {"out_time_us=1000", true},
      {"   frame=12", true},
      {"\xE2\x80\x83speed=1.5x", true},  // Unicode space before the key
      {"progress=", true},
      {"total_size=N/A  ", true},
      {"=12", false},
      {"bit rate=5", false},
      {"frame =1", false},
      {"[libx264 @ 0x55] frame=12", false},
      {"no equals sign", false},
      {"", false},
      {"clé=1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_ffmpeg_progress_kv(c.line), c.kv) << c.line;
}

TEST(FfmpegProgressProtocol, BlocksAreHandedOverOnTheProgressLine) {
  FfmpegProgressBlock acc;
  for (const char* line : {"fps=0.00", "speed=N/A", "total_size=N/A", "out_time_us=-5000"})
    EXPECT_FALSE(acc.feed(line));
  auto block = acc.feed("progress=continue");
  ASSERT_TRUE(block);
  // The negative time of -5000 microseconds is raised to 0.0 and still counts as a time, whereas
  // an fps of 0.00 and the N/A values read as absent.
  EXPECT_EQ(block->out_time_sec, 0.0);
  EXPECT_FALSE(block->fps);
  EXPECT_FALSE(block->speed);
  EXPECT_FALSE(block->total_size);
  EXPECT_TRUE(block->has_out_time());

  // The accumulator starts the next block empty; out_time_us wins over out_time_ms.
  for (const char* line : {"  fps= 29.97 ", "speed=  2.5x", "total_size=+1048576", "out_time_us=2000000",
                           "out_time_ms=9000000", "bitrate=1.2kbits/s", "garbage"})
    EXPECT_FALSE(acc.feed(line));
  block = acc.feed("progress=end");
  ASSERT_TRUE(block);
  EXPECT_FLOAT_EQ(*block->fps, 29.97f);
  EXPECT_FLOAT_EQ(*block->speed, 2.5f);
  EXPECT_EQ(block->total_size, 1048576u);
  // 2000000 microseconds make 2.0 seconds; the out_time_ms line came later and would have given
  // 9.0.
  EXPECT_DOUBLE_EQ(*block->out_time_sec, 2.0);

  // Despite its name, out_time_ms is read as microseconds too: 3000000 gives 3.0 seconds.
  EXPECT_FALSE(acc.feed("out_time_ms=3000000"));
  block = acc.feed("progress=continue");
  ASSERT_TRUE(block);
  EXPECT_DOUBLE_EQ(*block->out_time_sec, 3.0);

  // An unusable value clears what an earlier line of the block set.
  EXPECT_FALSE(acc.feed("fps=25"));
  EXPECT_FALSE(acc.feed("fps=inf"));
  EXPECT_FALSE(acc.feed("out_time_us=abc"));
  block = acc.feed("progress=continue");
  EXPECT_FALSE(block->fps);
  EXPECT_FALSE(block->out_time_sec);
}

TEST(FfmpegErrorTail, KeepsTheNewestLines) {
  FfmpegErrorTail tail(3);
  for (const char* l : {"a", "b", "c", "d", "e"}) tail.push(l);
  EXPECT_EQ(tail.size(), 3u);
  EXPECT_EQ(tail.last_lines(2), "d\ne");
  // With room for three lines, "a" and "b" have been pushed out, and asking for ten returns just
  // the three that remain.
  EXPECT_EQ(tail.last_lines(10), "c\nd\ne");
  EXPECT_EQ(FfmpegErrorTail().last_lines(10), "");
}

TEST(FfmpegSpawn, FfmpegGetsNostdinFirstAndDevNullInput) {
  EXPECT_EQ(ffmpeg_argv("/x/ffmpeg", {"-i", "in.mov"}), (std::vector<std::string>{"/x/ffmpeg", "-nostdin", "-i", "in.mov"}));
  // A list that already begins with -nostdin does not get a second one.
  EXPECT_EQ(ffmpeg_argv("/x/ffmpeg", {"-nostdin", "-y"}), (std::vector<std::string>{"/x/ffmpeg", "-nostdin", "-y"}));
  EXPECT_EQ(ffprobe_argv("/x/ffprobe", {"-v", "error"}), (std::vector<std::string>{"/x/ffprobe", "-v", "error"}));

  TempDir tmp;
  // The script prints its arguments one per line, then the target of its own descriptor 0. An
  // argument such as "a b" therefore shows whether it was split on the way.
  test::write_file(tmp.sub("tool"),
                   "#!/bin/sh\nprintf '%s\\n' \"$@\" >&2\nreadlink /proc/$$/fd/0 >&2\n", 0755);
  for (bool probe : {false, true}) {
    std::atomic<bool> cancel = false;
    std::vector<std::string> lines;
    ChildProcess child = probe ? spawn_ffprobe(tmp.sub("tool"), {"-i", "a b"}) : spawn_ffmpeg(tmp.sub("tool"), {"-i", "a b"});
    const auto outcome = wait_for_ffmpeg_process(child, cancel, [&](std::string l) { lines.push_back(std::move(l)); });
    EXPECT_FALSE(outcome.cancelled());
    EXPECT_TRUE(outcome.status.success());
    if (probe)
      EXPECT_EQ(lines, (std::vector<std::string>{"-i", "a b", "/dev/null"}));
    else
      EXPECT_EQ(lines, (std::vector<std::string>{"-nostdin", "-i", "a b", "/dev/null"}));
  }
}

// The app ends through _Exit, which runs no destructors, so ChildProcess gets no chance to stop
// the child and its death has to come from elsewhere.
TEST(FfmpegSpawnDeathTest, FfmpegChildDiesWithTheApp) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The death-test child is a fresh run of this binary started by this process: it finds the
  // shared folder through its parent's pid.
  const auto folder = [](pid_t owner) {
    return (std::filesystem::temp_directory_path() / ("velmaris-ffmpeg-app-death-" + std::to_string(owner))).string();
  };
  const std::string dir = folder(::getpid());
  // The re-run child executes this line as well, but with its own pid, so it does not clear the
  // folder its parent will read.
  std::filesystem::remove_all(dir);
  // The "app" spawns FFmpeg, waits until it runs, and ends without reaping or killing it.
  EXPECT_EXIT(
      {
        const std::string d = folder(::getppid());
        const std::string pid_file = d + "/pid";
        test::write_file(d + "/tool", "#!/bin/sh\necho $$ > \"" + pid_file + ".tmp\"\nmv \"" + pid_file + ".tmp\" \"" +
                                          pid_file + "\"\nexec sleep 30\n", 0755);
        ChildProcess child = spawn_ffmpeg(d + "/tool", {});
        for (int i = 0; i < 500 && !test::exists(pid_file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::_Exit(test::exists(pid_file) ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
  ASSERT_TRUE(test::exists(dir + "/pid"));
  // The script renames a finished temporary file into place, so an existing pid file is complete.
  // Its exec keeps the same pid for the sleep.
  const pid_t pid = std::stoi(test::read_file(dir + "/pid"));
  std::filesystem::remove_all(dir);
  // Dead once it no longer exists or is a zombie waiting for whichever process adopted it.
  const auto dead = [&] {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    const std::string stat = test::read_file("/proc/" + std::to_string(pid) + "/stat");
    // The command name in parentheses may itself contain ')', so the last one is searched for. In
    // "123 (sleep) Z 1" it is at index 10 and the state letter at 12.
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
  };
  bool gone = false;
  // 300 rounds of 10 ms give about 3 seconds, far less than the 30-second sleep, so a natural end
  // cannot pass for success.
  for (int i = 0; i < 300 && !gone; ++i) {
    gone = dead();
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!gone) ::kill(pid, SIGKILL);
  EXPECT_TRUE(gone) << "FFmpeg outlived the app";
}

// ---------------------------------------------------------------------------------------------
// wait_for_ffmpeg_process

struct Supervision : ::testing::Test {
  TempDir tmp;
  std::atomic<bool> cancel = false;
  std::vector<std::string> lines;

  ChildProcess start(const std::string& body) {
    test::write_file(tmp.sub("fake-ffmpeg"), "#!/bin/sh\n" + body, 0755);
    return spawn_ffmpeg(tmp.sub("fake-ffmpeg"), {});
  }
  FfmpegWaitOutcome supervise(ChildProcess& child) {
    return wait_for_ffmpeg_process(child, cancel, [&](std::string l) { lines.push_back(std::move(l)); });
  }
  // A zombie still owns its pid and accepts signal 0, so this is true only after the process has
  // been reaped.
  static bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }
};

TEST_F(Supervision, CancelKillsAWriterThatNeverStopsWithin100ms) {
  ChildProcess child = start("while :; do echo 'frame=  12 fps=25 q=28.0 size=  256kB time=00:00:01.00' >&2; done\n");
  const pid_t pid = child.pid();
  Clock::time_point raised;
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Written before the flag is raised and read after the join, so this plain variable needs no
    // lock.
    raised = Clock::now();
    cancel = true;
  });
  const auto outcome = supervise(child);
  // Taken before the join, so the time to join the helper thread is not counted against the limit.
  const auto returned = Clock::now();
  canceller.join();
  EXPECT_TRUE(outcome.cancelled());
  EXPECT_LT(returned - raised, std::chrono::milliseconds(100));
  EXPECT_FALSE(child.running());
  EXPECT_TRUE(gone(pid));  // reaped, not a zombie
  EXPECT_GT(lines.size(), 10u);
}

TEST_F(Supervision, CancelIsPromptEvenWhenAnotherProcessKeepsThePipeOpen) {
  // The background sleep inherits standard error and outlives the killed shell.
  ChildProcess child = start("sleep 3 &\nwhile :; do echo busy >&2; done\n");
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    cancel = true;
  });
  const auto t0 = Clock::now();
  const auto outcome = supervise(child);
  canceller.join();
  EXPECT_TRUE(outcome.cancelled());
  // The limit lies well under the 3 seconds for which the background sleep holds the pipe, so
  // waiting for end of file would fail here.
  EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(1500));
}

TEST_F(Supervision, AlreadyRaisedFlagCancelsAtOnce) {
  cancel = true;
  // With exec the sleep replaces the shell, so killing the child leaves no sleeper behind.
  ChildProcess child = start("exec sleep 30\n");
  const auto t0 = Clock::now();
  EXPECT_TRUE(supervise(child).cancelled());
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(2));
  EXPECT_FALSE(child.running());
}

TEST_F(Supervision, ChildThatClosesStderrIsPolledUntilItEnds) {
  // Standard error reaches its end about 0.4 seconds before the exit, so end of file must not be
  // taken for the end of the child.
  ChildProcess child = start("echo one >&2\nexec 2>&-\nsleep 0.4\nexit 3\n");
  const auto t0 = Clock::now();
  const auto outcome = supervise(child);
  EXPECT_FALSE(outcome.cancelled());
  EXPECT_EQ(outcome.status.code, 3);
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(350));
  EXPECT_EQ(lines, std::vector<std::string>{"one"});
}

TEST_F(Supervision, EveryLineReachesTheCallbackBeforeExited) {
  // More lines than the channel holds, with a slow callback so the reader has to wait.
  ChildProcess child = start("i=0; while [ $i -lt 300 ]; do echo \"line $i\" >&2; i=$((i+1)); done\nexit 0\n");
  // Doubles as the next expected line number, so a lost, repeated or reordered line fails the
  // comparison.
  int seen = 0;
  const auto outcome = wait_for_ffmpeg_process(child, cancel, [&](std::string l) {
    EXPECT_EQ(l, "line " + std::to_string(seen));
    ++seen;
    if (seen % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  });
  EXPECT_EQ(outcome.kind, FfmpegWaitOutcome::Kind::Exited);
  EXPECT_TRUE(outcome.status.success());
  EXPECT_EQ(seen, 300);
}

TEST_F(Supervision, StandardErrorIsReadOnTheNamedThread) {
  ChildProcess child = start("echo hello >&2\nsleep 0.3\nexit 0\n");  // the reader is still waiting
  bool named = false;
  const auto outcome = wait_for_ffmpeg_process(child, cancel, [&](std::string) {
    // Linux lists one folder per thread here, and each comm file holds the thread's name followed
    // by a newline.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
      if (test::read_file(task.path().string() + "/comm") == "ffmpeg-stderr\n") named = true;
  });
  EXPECT_FALSE(outcome.cancelled());
  EXPECT_TRUE(named);
}

TEST_F(Supervision, FlagRaisedAsTheChildEndsCountsAsCancelled) {
  ChildProcess child = start("echo first >&2\necho last >&2\nexit 0\n");
  const auto outcome = wait_for_ffmpeg_process(child, cancel, [&](std::string l) {
    // Raised from inside the callback on the final line, so the flag must still be checked after
    // the output has been handled, and it outweighs an exit code of 0.
    if (l == "last") cancel = true;
    lines.push_back(std::move(l));
  });
  EXPECT_TRUE(outcome.cancelled());
  EXPECT_FALSE(child.running());
  EXPECT_EQ(lines, (std::vector<std::string>{"first", "last"}));
}

TEST_F(Supervision, FailureStatusAndSignalAreReportedAsExited) {
  ChildProcess failing = start("echo 'Error opening input' >&2\nexit 1\n");
  auto outcome = supervise(failing);
  EXPECT_FALSE(outcome.cancelled());
  EXPECT_EQ(outcome.status.code, 1);
  EXPECT_EQ(exit_status_text(outcome.status.code), "Some(1)");

  ChildProcess killed = start("kill -9 $$\n");
  outcome = supervise(killed);
  EXPECT_FALSE(outcome.cancelled());
  // The flag was not raised, so death by a signal counts as an exit; it carries a signal but no
  // code, hence "None".
  EXPECT_EQ(outcome.status.signal, SIGKILL);
  EXPECT_EQ(exit_status_text(outcome.status.code), "None");
}

TEST_F(Supervision, MissingStderrPipeIsAnError) {
  test::write_file(tmp.sub("quiet"), "#!/bin/sh\nexec sleep 30\n", 0755);
  FfmpegSpawnOptions o;
  o.capture_stderr = false;
  ChildProcess child = spawn_ffmpeg(tmp.sub("quiet"), {}, o);
  try {
    supervise(child);
    FAIL();
  } catch (const FfmpegError& e) {
    EXPECT_STREQ(e.what(), "stderr FFmpeg indisponible");
  }
  // The script would sleep for 30 seconds, so the wait must have ended it before the error reached
  // the caller.
  EXPECT_FALSE(child.running());
}

TEST_F(Supervision, ThrowingCallbackStillKillsAndReaps) {
  ChildProcess child = start("while :; do echo x >&2; done\n");
  const pid_t pid = child.pid();
  EXPECT_THROW(wait_for_ffmpeg_process(child, cancel, [](std::string) { throw std::runtime_error("caller bug"); }),
               std::runtime_error);
  // The child object is still in scope, so the clean-up happened in the wait itself and not in a
  // destructor.
  EXPECT_TRUE(gone(pid));
}

}  // namespace
}  // namespace vm
