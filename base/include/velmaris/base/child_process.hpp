// Child processes: posix_spawn (never a shell), standard input from /dev/null, close-on-exec
// pipes, a parent-death signal so no child outlives the app, bounded waits, SIGKILL and reap.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vm {

struct SpawnOptions {
  std::vector<std::string> argv;          // argv[0] is the program; a path, or a name looked up on PATH
  std::optional<std::string> cwd;         // working folder of the child
  std::map<std::string, std::string> env_set;  // added to / replacing the parent's environment
  std::vector<std::string> env_unset;
  bool capture_stdout = true;             // else /dev/null
  bool capture_stderr = true;             // else /dev/null
  bool die_with_parent = true;            // SIGKILL the child when the app goes away
  // The child leads a process group of its own, so that whatever it starts in turn can be
  // ended with it (kill_group, kill_and_reap) and terminal signals meant for the app skip it.
  bool own_process_group = true;
  // A descriptor of the caller's that the child sees as its descriptor 3 (FFmpeg's "pipe:3"),
  // e.g. one end of a socket pair; -1 for none. The caller keeps (and closes) its own copy.
  int child_fd3 = -1;
  // The child's soft limit of open files raised to its hard limit (the child only: the app keeps
  // its own), for a child that opens one file per input.
  bool raise_open_file_limit = false;
};

struct ExitStatus {
  std::optional<int> code;    // exit code, none when killed by a signal
  std::optional<int> signal;  // the terminating signal
  bool success() const { return code && *code == 0; }
};

// A running child. Destruction kills (SIGKILL) and reaps a child still running.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(ChildProcess&&) noexcept;
  ChildProcess& operator=(ChildProcess&&) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  // Throws std::system_error when the program cannot be started (message names the program:
  // what() is "cannot start `ffmpeg`: No such file or directory"; for the system's reason
  // alone, as in "ffmpeg spawn: {}", use os_error_text(e.code().value())).
  //
  // die_with_parent: the kernel's parent-death signal fires when the *thread* that created
  // the child ends, not when the process does. spawn() therefore creates such children on one
  // internal thread that lives as long as the process, so it may be called from any thread
  // (short-lived workers included) and any thread may wait on or kill the child afterwards.
  // The signal is armed by the small `velmaris-exec` program (found next to the running
  // executable, else through VELMARIS_EXEC_TRAMPOLINE), which then execs the real program
  // under the same pid; without it the child is started directly and a warning is logged.
  static ChildProcess spawn(const SpawnOptions& options);

  pid_t pid() const { return pid_; }
  int stdout_fd() const { return out_fd_; }  // -1 when not captured; owned by this object
  int stderr_fd() const { return err_fd_; }
  // Hands over a pipe; the caller then owns (and closes) the descriptor.
  int take_stdout_fd();
  int take_stderr_fd();

  // Non-blocking check; the status once the child has ended.
  std::optional<ExitStatus> try_wait();
  // Waits at most `timeout`; nullopt when it is still running then.
  std::optional<ExitStatus> wait_for(std::chrono::milliseconds timeout);
  // Waits until the child ends or `cancelled()` returns true (polled every `poll`); on cancel
  // the child is killed and reaped, and the status of the killed child is returned.
  ExitStatus wait_until(const std::function<bool()>& cancelled,
                        std::chrono::milliseconds poll = std::chrono::milliseconds(20));
  ExitStatus wait();  // unbounded; use only where the child is known to end
  // SIGKILL and reap; safe to call twice or after the child ended. A child leading its own
  // process group takes the rest of its group with it.
  ExitStatus kill_and_reap();
  // SIGKILL to what is left of the child's process group (processes it started that still run),
  // the child included. Only while the child is not yet reaped, since its pid names the group:
  // an exited but unreaped child keeps the pid from being reused.
  void kill_group();
  // Whether the child has ended, without reaping it (its pid stays reserved).
  bool has_exited() const;
  bool running() const { return pid_ > 0 && !status_; }

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  bool own_group_ = false;
  std::optional<ExitStatus> status_;
};

// Wakes a waiter when a child ends, without reaping it: for a loop that checks a child it does not
// hold between checks (the child lives behind a lock). Made while the child is known not to be
// reaped yet, so its pid still names it; without a pidfd (an older kernel) wait() just sleeps.
class ExitWatch {
 public:
  ExitWatch() = default;
  explicit ExitWatch(pid_t pid);
  ExitWatch(const ExitWatch&) = delete;
  ExitWatch& operator=(const ExitWatch&) = delete;
  ~ExitWatch();
  bool watching() const { return fd_ >= 0; }
  // Returns once the child has ended, or after `timeout` at most.
  void wait(std::chrono::milliseconds timeout) const;

 private:
  int fd_ = -1;
};

// Runs a child to its end with a bound: output collected (stdout, stderr) or nullopt-status
// on time-out (the child is then killed and reaped).
struct RunResult {
  std::optional<ExitStatus> status;  // nullopt: timed out and killed
  std::string out;
  std::string err;
  bool out_truncated = false;  // the child printed more than the cap; the rest was dropped
  bool err_truncated = false;
};
// How much of each stream run_with_timeout keeps; what comes beyond is read and dropped.
struct OutputCaps {
  std::size_t out = SIZE_MAX;
  std::size_t err = SIZE_MAX;
};
// Both streams are drained together, so a child filling either pipe cannot stall. The run ends
// when the child has exited, not when its pipes close: what the pipes already hold is read, then
// whatever the child left running in its process group is killed, so a background process
// holding the pipes open neither holds the caller up nor outlives it. Spawn failures throw as
// ChildProcess::spawn does.
RunResult run_with_timeout(const SpawnOptions& options, std::chrono::milliseconds timeout, OutputCaps caps = {});

// Finds a program name on PATH (as execvp would); nullopt when not found.
std::optional<std::string> find_on_path(const std::string& name);

}  // namespace vm
