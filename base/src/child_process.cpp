#include "velmaris/base/child_process.hpp"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "velmaris/base/log.hpp"
#include "velmaris/base/thread_name.hpp"

extern char** environ;

namespace vm {
namespace {

constexpr std::string_view kLogTarget = "velmaris::child_process";

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int release() {
    const int f = fd;
    fd = -1;
    return f;
  }
};

[[noreturn]] void throw_spawn_error(int err, const std::string& program) {
  throw std::system_error(err, std::system_category(), "cannot start `" + program + "`");
}

void make_pipe(Fd& read_end, Fd& write_end, const std::string& program) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) throw_spawn_error(errno, program);
  read_end.fd = p[0];
  write_end.fd = p[1];
}

// The parent-death signal fires when the *thread* that created the child ends, not the
// process. Children are therefore created on one thread that lives as long as the process,
// so a child started from a short-lived worker thread is not killed when that worker ends.
class Spawner {
 public:
  static Spawner& instance() {
    static const int registered = pthread_atfork(
        [] { mutex().lock(); }, [] { mutex().unlock(); },
        [] {
          // The forked child has no spawner thread; the next spawn starts a new one.
          current() = nullptr;
          mutex().unlock();
        });
    (void)registered;
    std::lock_guard lock(mutex());
    if (!current()) current() = new Spawner();  // never destroyed: the thread never ends
    return *current();
  }

  // Runs `job` on the spawner thread and waits for it. `job` must not throw.
  void run(const std::function<void()>& job) {
    Task task{&job, false};
    std::unique_lock lock(m_);
    queue_.push_back(&task);
    cv_.notify_all();
    done_cv_.wait(lock, [&] { return task.done; });
  }

 private:
  struct Task {
    const std::function<void()>* job;
    bool done;
  };

  static std::mutex& mutex() {
    static std::mutex* m = new std::mutex;
    return *m;
  }
  static Spawner*& current() {
    static Spawner* s = nullptr;
    return s;
  }

  Spawner() {
    std::thread([this] { loop(); }).detach();
  }

  void loop() {
    set_thread_name("velmaris-spawner");
    std::unique_lock lock(m_);
    for (;;) {
      cv_.wait(lock, [&] { return !queue_.empty(); });
      Task* task = queue_.front();
      queue_.pop_front();
      lock.unlock();
      (*task->job)();
      lock.lock();
      task->done = true;
      done_cv_.notify_all();
    }
  }

  std::mutex m_;
  std::condition_variable cv_, done_cv_;
  std::deque<Task*> queue_;
};

std::optional<std::string> find_trampoline() {
  char self[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    std::string dir(self, static_cast<size_t>(n));
    dir.resize(dir.rfind('/') + 1);
    const std::string candidate = dir + "velmaris-exec";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  if (const char* env = std::getenv("VELMARIS_EXEC_TRAMPOLINE"); env && *env && ::access(env, X_OK) == 0)
    return std::string(env);
  log_warn(kLogTarget,
           "[child-process] velmaris-exec not found next to the executable nor in "
           "VELMARIS_EXEC_TRAMPOLINE; children will not be killed when the app dies");
  return std::nullopt;
}

const std::optional<std::string>& trampoline_path() {
  static const std::optional<std::string> path = find_trampoline();
  return path;
}

std::vector<std::string> child_environment(const SpawnOptions& o) {
  std::set<std::string, std::less<>> drop(o.env_unset.begin(), o.env_unset.end());
  for (const auto& [k, v] : o.env_set) drop.insert(k);
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    const auto eq = entry.find('=');
    if (drop.count(entry.substr(0, eq))) continue;
    env.emplace_back(entry);
  }
  std::set<std::string> unset(o.env_unset.begin(), o.env_unset.end());
  for (const auto& [k, v] : o.env_set)
    if (!unset.count(k)) env.push_back(k + "=" + v);
  return env;
}

std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

ExitStatus decode_status(int st) {
  ExitStatus s;
  if (WIFEXITED(st)) s.code = WEXITSTATUS(st);
  if (WIFSIGNALED(st)) s.signal = WTERMSIG(st);
  return s;
}

int read_full(int fd, void* buf, size_t len) {
  size_t got = 0;
  while (got < len) {
    const ssize_t n = ::read(fd, static_cast<char*>(buf) + got, len - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<int>(got);
}

int poll_ms(std::chrono::steady_clock::duration d) {
  if (d <= std::chrono::steady_clock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

}  // namespace

ChildProcess ChildProcess::spawn(const SpawnOptions& o) {
  if (o.argv.empty() || o.argv[0].empty()) throw_spawn_error(EINVAL, "");
  const std::string& program = o.argv[0];
  std::string path = program;
  if (program.find('/') == std::string::npos) {
    auto found = find_on_path(program);
    if (!found) throw_spawn_error(ENOENT, program);
    path = *found;
  }

  const std::optional<std::string>& trampoline =
      o.die_with_parent ? trampoline_path() : std::optional<std::string>();

  Fd out_r, out_w, err_r, err_w, status_r, status_w;
  if (o.capture_stdout) make_pipe(out_r, out_w, program);
  if (o.capture_stderr) make_pipe(err_r, err_w, program);
  if (trampoline) make_pipe(status_r, status_w, program);
  // The descriptor handed over as 3 is first copied above the descriptors the actions write,
  // so that no dup2 of theirs overwrites it before it is placed.
  Fd fd3_src;
  if (o.child_fd3 >= 0) {
    fd3_src.fd = ::fcntl(o.child_fd3, F_DUPFD_CLOEXEC, 10);
    if (fd3_src.fd < 0) throw_spawn_error(errno, program);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  struct Cleanup {
    posix_spawn_file_actions_t* a;
    posix_spawnattr_t* t;
    ~Cleanup() {
      posix_spawn_file_actions_destroy(a);
      posix_spawnattr_destroy(t);
    }
  } cleanup{&actions, &attr};

  int rc = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  auto route = [&](int target, const Fd& write_end) {
    if (rc != 0) return;
    rc = write_end.fd >= 0 ? posix_spawn_file_actions_adddup2(&actions, write_end.fd, target)
                           : posix_spawn_file_actions_addopen(&actions, target, "/dev/null", O_WRONLY, 0);
  };
  route(1, out_w);
  route(2, err_w);
  if (rc == 0 && trampoline) rc = posix_spawn_file_actions_adddup2(&actions, status_w.fd, 3);
  // With the trampoline the handed-over descriptor waits on 4 and the trampoline moves it to 3.
  const int fd3_slot = trampoline ? 4 : 3;
  if (rc == 0 && fd3_src.fd >= 0) rc = posix_spawn_file_actions_adddup2(&actions, fd3_src.fd, fd3_slot);
  // Descriptors opened elsewhere without O_CLOEXEC must not leak into children either.
  const int first_closed = fd3_src.fd >= 0 ? fd3_slot + 1 : (trampoline ? 4 : 3);
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, first_closed);
  if (rc == 0 && o.cwd) rc = posix_spawn_file_actions_addchdir_np(&actions, o.cwd->c_str());

  // A clean signal state: nothing blocked, SIGPIPE back to its default even if the app ignores it.
  sigset_t empty, defaults;
  sigemptyset(&empty);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &empty);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &defaults);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (o.own_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    if (rc == 0) rc = posix_spawnattr_setpgroup(&attr, 0);
  }
  if (rc == 0) rc = posix_spawnattr_setflags(&attr, flags);
  if (rc != 0) throw_spawn_error(rc, program);

  std::vector<std::string> args;
  if (trampoline) {
    args = {*trampoline};
    if (fd3_src.fd >= 0) args.push_back("--fd3=4");
    if (o.raise_open_file_limit) args.push_back("--nofile");
    args.push_back(std::to_string(::getpid()));
    args.push_back(path);
    args.insert(args.end(), o.argv.begin(), o.argv.end());
  } else {
    args = o.argv;
  }
  std::vector<std::string> env = child_environment(o);
  std::vector<char*> argv_c = c_strings(args);
  std::vector<char*> env_c = c_strings(env);
  const std::string& exec_path = trampoline ? *trampoline : path;

  pid_t pid = -1;
  const std::function<void()> job = [&] {
    rc = ::posix_spawn(&pid, exec_path.c_str(), &actions, &attr, argv_c.data(), env_c.data());
  };
  if (o.die_with_parent)
    Spawner::instance().run(job);
  else
    job();
  out_w.reset();
  err_w.reset();
  status_w.reset();
  fd3_src.reset();
  if (rc != 0) throw_spawn_error(rc, program);
  if (!trampoline && o.raise_open_file_limit) {
    // Without the trampoline the limit can only be raised from outside, just after the start.
    struct rlimit rl {};
    if (::getrlimit(RLIMIT_NOFILE, &rl) == 0) {
      rl.rlim_cur = rl.rlim_max;
      ::prlimit(pid, RLIMIT_NOFILE, &rl, nullptr);
    }
  }

  if (trampoline) {
    int child_errno = 0;
    if (read_full(status_r.fd, &child_errno, sizeof child_errno) == sizeof child_errno) {
      int st;
      while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
      }
      throw_spawn_error(child_errno, program);
    }
  }

  ChildProcess child;
  child.pid_ = pid;
  child.own_group_ = o.own_process_group;
  child.out_fd_ = out_r.release();
  child.err_fd_ = err_r.release();
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      out_fd_(std::exchange(o.out_fd_, -1)),
      err_fd_(std::exchange(o.err_fd_, -1)),
      own_group_(std::exchange(o.own_group_, false)),
      status_(std::exchange(o.status_, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
  ChildProcess taken(std::move(o));  // the old child (if any) ends with `taken`
  std::swap(pid_, taken.pid_);
  std::swap(out_fd_, taken.out_fd_);
  std::swap(err_fd_, taken.err_fd_);
  std::swap(own_group_, taken.own_group_);
  std::swap(status_, taken.status_);
  return *this;
}

ChildProcess::~ChildProcess() {
  if (out_fd_ >= 0) ::close(out_fd_);
  if (err_fd_ >= 0) ::close(err_fd_);
  out_fd_ = err_fd_ = -1;
  if (running()) kill_and_reap();
}

int ChildProcess::take_stdout_fd() { return std::exchange(out_fd_, -1); }
int ChildProcess::take_stderr_fd() { return std::exchange(err_fd_, -1); }

std::optional<ExitStatus> ChildProcess::try_wait() {
  if (status_) return status_;
  if (pid_ <= 0) return ExitStatus{};
  int st = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &st, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return std::nullopt;
  // ECHILD: reaped elsewhere (SIGCHLD ignored); the status is then unknown.
  status_ = r == pid_ ? decode_status(st) : ExitStatus{};
  return status_;
}

std::optional<ExitStatus> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  if (auto s = try_wait()) return s;
  // A pidfd becomes readable when the child ends; without one, poll with a short sleep.
  Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
  for (;;) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (pidfd.fd >= 0) {
      pollfd p{pidfd.fd, POLLIN, 0};
      ::poll(&p, 1, poll_ms(left));
    } else if (left > std::chrono::steady_clock::duration::zero()) {
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(5)));
    }
    if (auto s = try_wait()) return s;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
  }
}

ExitWatch::ExitWatch(pid_t pid) : fd_(pid > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)) : -1) {}

ExitWatch::~ExitWatch() {
  if (fd_ >= 0) ::close(fd_);
}

void ExitWatch::wait(std::chrono::milliseconds timeout) const {
  if (fd_ < 0) {
    std::this_thread::sleep_for(timeout);
    return;
  }
  pollfd p{fd_, POLLIN, 0};
  ::poll(&p, 1, poll_ms(timeout));  // a signal only ends the wait early; callers check again
}

ExitStatus ChildProcess::wait_until(const std::function<bool()>& cancelled, std::chrono::milliseconds poll) {
  for (;;) {
    if (auto s = wait_for(poll)) return *s;
    if (cancelled && cancelled()) return kill_and_reap();
  }
}

ExitStatus ChildProcess::wait() {
  if (auto s = try_wait()) return *s;
  int st = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &st, 0);
  } while (r < 0 && errno == EINTR);
  status_ = r == pid_ ? decode_status(st) : ExitStatus{};
  return *status_;
}

ExitStatus ChildProcess::kill_and_reap() {
  if (status_) return *status_;
  if (pid_ <= 0) return ExitStatus{};
  kill_group();
  ::kill(pid_, SIGKILL);
  return wait();
}

void ChildProcess::kill_group() {
  if (own_group_ && pid_ > 0 && !status_) ::kill(-pid_, SIGKILL);
}

bool ChildProcess::has_exited() const {
  if (status_) return true;
  if (pid_ <= 0) return true;
  siginfo_t info{};
  int r;
  do {
    r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (r < 0 && errno == EINTR);
  // ECHILD: reaped elsewhere (SIGCHLD ignored), so it has ended.
  return r < 0 ? errno == ECHILD : info.si_pid == pid_;
}

namespace {

// One captured stream of run_with_timeout: kept up to its cap, the rest read and dropped.
struct Capture {
  int fd = -1;
  std::string* sink = nullptr;
  std::size_t cap = SIZE_MAX;
  bool* truncated = nullptr;

  // Reads what is there; false once the stream has ended (or failed).
  bool read_some(char* buf, std::size_t size) {
    const ssize_t got = ::read(fd, buf, size);
    if (got > 0) {
      const std::size_t n = static_cast<std::size_t>(got);
      const std::size_t room = sink->size() < cap ? cap - sink->size() : 0;
      sink->append(buf, std::min(n, room));
      if (n > room) *truncated = true;
      return true;
    }
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    fd = -1;  // end of stream; the descriptor stays owned by the child object
    return false;
  }
};

}  // namespace

RunResult run_with_timeout(const SpawnOptions& options, std::chrono::milliseconds timeout, OutputCaps caps) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  ChildProcess child = ChildProcess::spawn(options);
  RunResult result;
  Capture streams[2] = {{child.stdout_fd(), &result.out, caps.out, &result.out_truncated},
                        {child.stderr_fd(), &result.err, caps.err, &result.err_truncated}};
  // A pidfd turns readable when the child ends; without one the loop looks every 20 ms.
  Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, child.pid(), 0)));
  char buf[65536];

  // Reads whatever the pipes hold right now, without waiting; bounded so a writer that never
  // stops (a process the child left behind) cannot keep it going.
  const auto drain_ready = [&] {
    for (auto& s : streams)
      if (s.fd >= 0) ::fcntl(s.fd, F_SETFL, ::fcntl(s.fd, F_GETFL) | O_NONBLOCK);
    for (int round = 0; round < 64; ++round) {
      bool any = false;
      for (auto& s : streams) {
        if (s.fd < 0) continue;
        pollfd p{s.fd, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0 || !p.revents) continue;
        const std::size_t before = s.sink->size();
        const bool was_truncated = *s.truncated;
        if (s.read_some(buf, sizeof buf) && (s.sink->size() != before || *s.truncated != was_truncated)) any = true;
      }
      if (!any) break;
    }
  };

  bool exited = false;
  for (;;) {
    pollfd fds[3];
    Capture* by_slot[3] = {nullptr, nullptr, nullptr};
    nfds_t n = 0;
    for (auto& s : streams)
      if (s.fd >= 0) {
        fds[n] = {s.fd, POLLIN, 0};
        by_slot[n++] = &s;
      }
    const nfds_t pid_slot = n;
    if (pidfd.fd >= 0) fds[n++] = {pidfd.fd, POLLIN, 0};

    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) {
      // What the child wrote before its bound is kept: end it and what it left in its group,
      // then take what the pipes still hold.
      child.kill_group();
      child.kill_and_reap();
      drain_ready();
      return result;
    }
    int wait_ms = poll_ms(left);
    if (pidfd.fd < 0) wait_ms = std::min(wait_ms, 20);
    if (::poll(fds, n, wait_ms) < 0 && errno != EINTR) break;
    for (nfds_t k = 0; k < pid_slot; ++k)
      if (fds[k].revents) by_slot[k]->read_some(buf, sizeof buf);
    if (child.has_exited()) {
      exited = true;
      break;
    }
  }

  drain_ready();
  // The child has ended: end what it left in its group, then take what they had written.
  child.kill_group();
  drain_ready();
  if (exited) {
    result.status = child.wait();
  } else {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    result.status = child.wait_for(std::max(left, std::chrono::milliseconds(0)));
    if (!result.status) child.kill_and_reap();
  }
  return result;
}

std::optional<std::string> find_on_path(const std::string& name) {
  auto runnable = [](const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
  };
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) return runnable(name) ? std::optional(name) : std::nullopt;
  const char* env = std::getenv("PATH");
  const std::string path = env ? env : "/bin:/usr/bin";
  size_t start = 0;
  for (;;) {
    const size_t end = path.find(':', start);
    std::string dir = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + name;
    if (runnable(candidate)) return candidate;
    if (end == std::string::npos) return std::nullopt;
    start = end + 1;
  }
}

}  // namespace vm
