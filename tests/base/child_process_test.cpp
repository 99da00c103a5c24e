#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <system_error>
#include <thread>

#include "velmaris/base/child_process.hpp"
#include "velmaris/base/text.hpp"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

vm::SpawnOptions cmd(std::vector<std::string> argv, bool die_with_parent = true) {
  vm::SpawnOptions o;
  o.argv = std::move(argv);
  o.die_with_parent = die_with_parent;
  return o;
}

std::set<std::string> open_fds(pid_t pid) {
  std::set<std::string> fds;
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') fds.insert(e->d_name);
    closedir(d);
  }
  return fds;
}

// The child's descriptors once its program has started: the dynamic loader briefly holds a
// descriptor of its own (ld.so.cache, a library) right after exec, so wait for it to settle.
std::set<std::string> settled_fds(pid_t pid) {
  std::set<std::string> fds = open_fds(pid);
  for (int i = 0; i < 200 && fds.size() > 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    fds = open_fds(pid);
  }
  return fds;
}

std::string fd_target(pid_t pid, int fd) {
  char buf[PATH_MAX] = {};
  const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
  const ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// Each test runs in both modes: through the trampoline (default) and spawned directly.
class ChildProcessModes : public ::testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(Base, ChildProcessModes, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "DieWithParent" : "Direct"; });

TEST_P(ChildProcessModes, StdinIsDevNullAndArgvUnchanged) {
  const auto start = Clock::now();
  auto cat = vm::run_with_timeout(cmd({"cat"}, GetParam()), 10s);  // ends at once on /dev/null
  ASSERT_TRUE(cat.status);
  EXPECT_TRUE(cat.status->success());
  EXPECT_EQ(cat.out, "");
  EXPECT_LT(Clock::now() - start, 5s);

  auto link = vm::run_with_timeout(cmd({"readlink", "/proc/self/fd/0"}, GetParam()), 10s);
  EXPECT_EQ(link.out, "/dev/null\n");
  // The child sees exactly the argv it was given (no trampoline arguments left over).
  auto self = vm::run_with_timeout(cmd({"cat", "/proc/self/cmdline"}, GetParam()), 10s);
  EXPECT_EQ(self.out, std::string("cat\0/proc/self/cmdline\0", 23));
}

TEST_P(ChildProcessModes, MissingProgramThrowsNamingIt) {
  char dir[] = "/tmp/velmaris-spawn-XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  const std::string not_exec = std::string(dir) + "/not-executable";
  std::ofstream(not_exec) << "#!/bin/sh\nexit 0\n";
  const std::pair<std::string, int> cases[] = {
      {"velmaris-no-such-program", ENOENT},
      {"/nonexistent/velmaris-tool", ENOENT},
      {not_exec, EACCES},
  };
  for (const auto& [program, err] : cases) {
    try {
      vm::ChildProcess::spawn(cmd({program, "arg"}, GetParam()));
      ADD_FAILURE() << program << " started";
    } catch (const std::system_error& e) {
      EXPECT_NE(std::string(e.what()).find(program), std::string::npos) << e.what();
      EXPECT_EQ(e.code().value(), err) << e.what();
    }
  }
  unlink(not_exec.c_str());
  rmdir(dir);
  EXPECT_THROW(vm::ChildProcess::spawn(cmd({}, GetParam())), std::system_error);
}

TEST_P(ChildProcessModes, ExitCodesAndSignals) {
  const struct {
    std::vector<std::string> argv;
    std::optional<int> code, signal;
  } cases[] = {
      {{"true"}, 0, std::nullopt},
      {{"false"}, 1, std::nullopt},
      {{"sh", "-c", "exit 42"}, 42, std::nullopt},
      {{"sh", "-c", "kill -TERM $$"}, std::nullopt, SIGTERM},
      {{"sh", "-c", "kill -KILL $$"}, std::nullopt, SIGKILL},
  };
  for (const auto& c : cases) {
    auto child = vm::ChildProcess::spawn(cmd(c.argv, GetParam()));
    const auto status = child.wait_for(10s);
    ASSERT_TRUE(status) << c.argv.back();
    EXPECT_EQ(status->code, c.code) << c.argv.back();
    EXPECT_EQ(status->signal, c.signal) << c.argv.back();
    EXPECT_EQ(status->success(), c.code == 0);
    EXPECT_FALSE(child.running());
    EXPECT_EQ(child.try_wait()->code, c.code);  // the status is kept once reaped
  }
}

TEST_P(ChildProcessModes, BoundedWaitThenKillAndReap) {
  auto child = vm::ChildProcess::spawn(cmd({"sleep", "30"}, GetParam()));
  const pid_t pid = child.pid();
  auto start = Clock::now();
  EXPECT_FALSE(child.wait_for(200ms));
  EXPECT_GE(Clock::now() - start, 190ms);
  EXPECT_LT(Clock::now() - start, 3s);
  EXPECT_FALSE(child.try_wait());
  EXPECT_TRUE(child.running());
  start = Clock::now();
  const auto status = child.kill_and_reap();
  EXPECT_LT(Clock::now() - start, 2s);
  EXPECT_EQ(status.signal, SIGKILL);
  EXPECT_FALSE(status.code);
  EXPECT_EQ(vm::exit_status_text(status.code), "None");
  EXPECT_EQ(child.kill_and_reap().signal, SIGKILL);  // twice is fine
  EXPECT_EQ(kill(pid, 0), -1);                         // reaped: no zombie left
  EXPECT_EQ(errno, ESRCH);
}

TEST_P(ChildProcessModes, WaitUntilCancelKillsWithinBound) {
  auto child = vm::ChildProcess::spawn(cmd({"sleep", "30"}, GetParam()));
  std::atomic<bool> cancel{false};
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    cancel = true;
  });
  const auto start = Clock::now();
  const auto status = child.wait_until([&] { return cancel.load(); }, 10ms);
  canceller.join();
  EXPECT_LT(Clock::now() - start, 2s);
  EXPECT_EQ(status.signal, SIGKILL);

  auto quick = vm::ChildProcess::spawn(cmd({"true"}, GetParam()));
  EXPECT_EQ(quick.wait_until([] { return false; }).code, 0);
}

// A watcher that does not hold the child: woken by its end, it leaves the status to be reaped.
TEST_P(ChildProcessModes, ExitWatchWakesAtTheEndWithoutReaping) {
  auto child = vm::ChildProcess::spawn(cmd({"sh", "-c", "sleep 0.3; exit 3"}, GetParam()));
  const vm::ExitWatch watch(child.pid());
  EXPECT_TRUE(watch.watching());
  watch.wait(10ms);  // a bounded wait while it runs
  EXPECT_TRUE(child.running());
  const auto start = Clock::now();
  watch.wait(60s);
  EXPECT_LT(Clock::now() - start, 30s);
  EXPECT_TRUE(child.has_exited());
  EXPECT_TRUE(child.running());  // not reaped by the watch
  const auto status = child.try_wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 3);
  watch.wait(60s);  // an ended child keeps waking it at once
  EXPECT_LT(Clock::now() - start, 30s);
}

TEST_P(ChildProcessModes, DestructorKillsAndReaps) {
  pid_t pid;
  {
    auto child = vm::ChildProcess::spawn(cmd({"sleep", "30"}, GetParam()));
    pid = child.pid();
    vm::ChildProcess moved = std::move(child);
    EXPECT_EQ(child.pid(), -1);
    EXPECT_TRUE(moved.running());
    vm::ChildProcess other = vm::ChildProcess::spawn(cmd({"sleep", "30"}, GetParam()));
    const pid_t other_pid = other.pid();
    other = std::move(moved);  // the child `other` held ends here
    EXPECT_EQ(kill(other_pid, 0), -1);
    EXPECT_EQ(other.pid(), pid);
  }
  EXPECT_EQ(kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST_P(ChildProcessModes, NoInheritedDescriptors) {
  int leaky[2], cloexec[2];
  ASSERT_EQ(pipe(leaky), 0);  // deliberately without O_CLOEXEC
  ASSERT_EQ(pipe2(cloexec, O_CLOEXEC), 0);
  auto child = vm::ChildProcess::spawn(cmd({"sleep", "30"}, GetParam()));
  EXPECT_EQ(settled_fds(child.pid()), (std::set<std::string>{"0", "1", "2"}));
  EXPECT_EQ(fd_target(child.pid(), 0), "/dev/null");
  EXPECT_EQ(fd_target(child.pid(), 1).rfind("pipe:", 0), 0u);
  EXPECT_EQ(fd_target(child.pid(), 2).rfind("pipe:", 0), 0u);
  child.kill_and_reap();

  auto quiet = cmd({"sleep", "30"}, GetParam());
  quiet.capture_stdout = quiet.capture_stderr = false;
  auto silent = vm::ChildProcess::spawn(quiet);
  EXPECT_EQ(silent.stdout_fd(), -1);
  EXPECT_EQ(settled_fds(silent.pid()), (std::set<std::string>{"0", "1", "2"}));
  EXPECT_EQ(fd_target(silent.pid(), 1), "/dev/null");
  for (int fd : {leaky[0], leaky[1], cloexec[0], cloexec[1]}) close(fd);
}

TEST_P(ChildProcessModes, EnvironmentAndWorkingFolder) {
  setenv("VELMARIS_TEST_DROPPED", "1", 1);
  setenv("VELMARIS_TEST_REPLACED", "old", 1);
  auto o = cmd({"env"}, GetParam());
  o.env_set = {{"VELMARIS_TEST_REPLACED", "new"}, {"VELMARIS_TEST_ADDED", "a=b"}};
  o.env_unset = {"VELMARIS_TEST_DROPPED"};
  const auto env = vm::run_with_timeout(o, 10s).out;
  EXPECT_NE(env.find("\nVELMARIS_TEST_REPLACED=new\n"), std::string::npos);
  EXPECT_EQ(env.find("VELMARIS_TEST_REPLACED=old"), std::string::npos);
  EXPECT_NE(env.find("\nVELMARIS_TEST_ADDED=a=b\n"), std::string::npos);
  EXPECT_EQ(env.find("VELMARIS_TEST_DROPPED"), std::string::npos);
  EXPECT_NE(env.find("\nPATH="), std::string::npos);  // the rest is inherited

  auto pwd = cmd({"pwd"}, GetParam());
  pwd.cwd = "/tmp";
  EXPECT_EQ(vm::run_with_timeout(pwd, 10s).out, "/tmp\n");
  unsetenv("VELMARIS_TEST_DROPPED");
  unsetenv("VELMARIS_TEST_REPLACED");
}

TEST_P(ChildProcessModes, RunWithTimeoutDrainsBothLargeStreams) {
  // The error stream is filled first: a reader that waited for the end of standard output
  // before reading standard error would deadlock here.
  const auto r = vm::run_with_timeout(
      cmd({"sh", "-c",
           "head -c 3000000 /dev/zero | tr '\\0' e >&2; head -c 2500000 /dev/zero | tr '\\0' o; "
           "echo tail >&2; exit 3"},
          GetParam()),
      30s);
  ASSERT_TRUE(r.status);
  EXPECT_EQ(r.status->code, 3);
  EXPECT_EQ(r.out.size(), 2500000u);
  EXPECT_EQ(r.err.size(), 3000005u);
  EXPECT_EQ(r.out.find_first_not_of('o'), std::string::npos);
  EXPECT_EQ(r.err.substr(r.err.size() - 5), "tail\n");
}

TEST_P(ChildProcessModes, RunWithTimeoutKillsOnTimeOut) {
  // The bound leaves a loaded machine the time to start the child and have it write; the run
  // ends there, long before the child would.
  const auto start = Clock::now();
  const auto r = vm::run_with_timeout(cmd({"sh", "-c", "echo started; exec sleep 30"}, GetParam()), 2s);
  EXPECT_FALSE(r.status);
  EXPECT_EQ(r.out, "started\n");  // what came before the time-out is kept
  EXPECT_LT(Clock::now() - start, 20s);
}

TEST_P(ChildProcessModes, RunWithTimeoutKeepsAtMostTheCapOfEachStream) {
  // A child that prints without end: the run keeps the cap of each stream, drains and drops the
  // rest until its bound, and ends it there. The error stream gets more than its cap before the
  // endless writers start, so what it keeps does not depend on when a loaded machine runs the
  // background writer; the bound leaves such a machine the time to reach the writers at all.
  vm::OutputCaps caps;
  caps.out = 65536;
  caps.err = 1000;
  const auto r = vm::run_with_timeout(
      cmd({"sh", "-c", "yes err | head -c 5000 >&2; yes err >&2 & exec yes out"}, GetParam()), 2s, caps);
  EXPECT_FALSE(r.status);
  EXPECT_EQ(r.out.size(), 65536u);
  EXPECT_EQ(r.err.size(), 1000u);
  EXPECT_TRUE(r.out_truncated);
  EXPECT_TRUE(r.err_truncated);
  EXPECT_EQ(r.out.substr(0, 8), "out\nout\n");

  // Under the cap nothing is marked.
  const auto small = vm::run_with_timeout(cmd({"sh", "-c", "echo hello"}, GetParam()), 5s, caps);
  ASSERT_TRUE(small.status);
  EXPECT_EQ(small.out, "hello\n");
  EXPECT_FALSE(small.out_truncated);
}

TEST_P(ChildProcessModes, RunWithTimeoutEndsWhenTheChildExitsAndKillsWhatItLeft) {
  // The child leaves a background process that holds both pipes open: the run ends with the
  // child, not at the end of the pipes, and that process does not outlive it.
  char dir_tmpl[] = "/tmp/velmaris-run-XXXXXX";
  ASSERT_NE(mkdtemp(dir_tmpl), nullptr);
  const std::string pid_file = std::string(dir_tmpl) + "/bg";
  const auto start = Clock::now();
  const auto r = vm::run_with_timeout(
      cmd({"sh", "-c", "sleep 30 & echo $! > " + pid_file + "; echo ffmpeg version 8.1.1; exit 0"}, GetParam()),
      10s);
  EXPECT_LT(Clock::now() - start, 3s);
  ASSERT_TRUE(r.status);
  EXPECT_EQ(r.status->code, 0);
  EXPECT_EQ(r.out, "ffmpeg version 8.1.1\n");
  std::ifstream in(pid_file);
  pid_t bg = 0;
  in >> bg;
  ASSERT_GT(bg, 0);
  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i) {
    // Gone, or a zombie waiting for its adoptive parent.
    std::ifstream stat("/proc/" + std::to_string(bg) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    gone = text.empty() || (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z');
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  if (!gone) ::kill(bg, SIGKILL);
  EXPECT_TRUE(gone) << "the background process outlived the run";
  std::filesystem::remove_all(dir_tmpl);
}

TEST_P(ChildProcessModes, ChildrenLeadTheirOwnProcessGroup) {
  auto o = cmd({"sleep", "30"}, GetParam());
  vm::ChildProcess child = vm::ChildProcess::spawn(o);
  EXPECT_EQ(::getpgid(child.pid()), child.pid());
  EXPECT_FALSE(child.has_exited());
  child.kill_and_reap();

  o.own_process_group = false;
  vm::ChildProcess shared = vm::ChildProcess::spawn(o);
  EXPECT_EQ(::getpgid(shared.pid()), ::getpgrp());
}

TEST(ChildProcess, DiesWhenItsParentProcessDies) {
  // Become the reaper of orphaned descendants so the grandchild's end can be observed.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t middle = fork();
  ASSERT_GE(middle, 0);
  if (middle == 0) {
    close(report[0]);
    pid_t pid = -1;
    try {
      auto child = vm::ChildProcess::spawn(cmd({"sleep", "60"}));
      pid = child.pid();
      (void)!write(report[1], &pid, sizeof pid);
      _exit(0);  // no destructor runs: only the parent-death signal can end the child
    } catch (...) {
      (void)!write(report[1], &pid, sizeof pid);
      _exit(1);
    }
  }
  close(report[1]);
  pid_t grandchild = -1;
  ASSERT_EQ(read(report[0], &grandchild, sizeof grandchild), static_cast<ssize_t>(sizeof grandchild));
  close(report[0]);
  int st;
  ASSERT_EQ(waitpid(middle, &st, 0), middle);
  ASSERT_GT(grandchild, 0);
  const auto start = Clock::now();
  pid_t r = 0;
  while (Clock::now() - start < 3s && (r = waitpid(grandchild, &st, WNOHANG)) == 0)
    std::this_thread::sleep_for(5ms);
  const auto took = Clock::now() - start;
  if (r == 0) kill(grandchild, SIGKILL), waitpid(grandchild, &st, 0);
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  ASSERT_EQ(r, grandchild) << "the child outlived its parent";
  EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL);
  EXPECT_LT(took, 1s);
}

TEST(ChildProcess, OutlivesTheThreadThatSpawnedIt) {
  // The parent-death signal follows the spawning thread; a worker thread that ends must not
  // take its children with it.
  std::optional<vm::ChildProcess> child;
  std::thread([&] { child = vm::ChildProcess::spawn(cmd({"sleep", "30"})); }).join();
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(child->try_wait()) << "killed with the thread that spawned it";
  EXPECT_EQ(child->kill_and_reap().signal, SIGKILL);
}

TEST(ChildProcess, ConcurrentSpawnsFromManyThreads) {
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 15; ++i) {
        const auto r = vm::run_with_timeout(cmd({"sh", "-c", "echo $0", std::to_string(t * 100 + i)}, t % 2 == 0), 20s);
        if (r.status && r.status->success() && r.out == std::to_string(t * 100 + i) + "\n") ++ok;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 8 * 15);
}

TEST(ChildProcess, TakenPipeBelongsToCaller) {
  auto child = vm::ChildProcess::spawn(cmd({"sh", "-c", "printf abc"}));
  const int fd = child.take_stdout_fd();
  EXPECT_EQ(child.stdout_fd(), -1);
  char buf[8] = {};
  size_t got = 0;
  ssize_t n;
  while ((n = read(fd, buf + got, sizeof buf - 1 - got)) > 0) got += static_cast<size_t>(n);
  close(fd);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(child.wait_for(10s)->code, 0);
}

TEST(FindOnPath, LooksUpLikeExecvp) {
  const auto sh = vm::find_on_path("sh");
  ASSERT_TRUE(sh);
  EXPECT_EQ(sh->substr(sh->size() - 3), "/sh");
  EXPECT_EQ(access(sh->c_str(), X_OK), 0);
  EXPECT_EQ(vm::find_on_path("velmaris-no-such-program"), std::nullopt);
  EXPECT_EQ(vm::find_on_path("/bin/sh"), "/bin/sh");
  EXPECT_EQ(vm::find_on_path("/tmp"), std::nullopt);  // a folder is not a program
  EXPECT_EQ(vm::find_on_path(""), std::nullopt);
  const std::string saved = getenv("PATH");
  setenv("PATH", "/nonexistent:/usr/bin", 1);
  EXPECT_EQ(vm::find_on_path("env"), "/usr/bin/env");
  setenv("PATH", saved.c_str(), 1);
}

}  // namespace
