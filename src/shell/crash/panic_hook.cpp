/*
 * Catches fatal signals and uncaught exceptions, reports them once and lets the process die as it
 * would have. Installation fills the globals and saves the earlier handlers; after that a signal
 * goes through on_fatal_signal and an exception through on_terminate, and both meet in
 * report_panic. That redacts the texts, then writes to the log, to standard error and, on a beta
 * build, to a record file. The terminate path ends in an abort, which comes back as SIGABRT, so a
 * flag keeps it from being reported twice.
 */
#include "shell/crash/panic_hook.hpp"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <exception>
#include <string>

#include "shell/crash/code_location.hpp"
#include "shell/crash/signal_safe_text.hpp"
#include "shell/logging/capture.hpp"
#include "shell/logging/log_file.hpp"
#include "shell/logging/log_format.hpp"
#include "shell/logging/redaction.hpp"
#include "velmaris/base/thread_name.hpp"

namespace vm::crash {
namespace {

// Everything below the install runs inside a signal handler or a dying terminate handler: no
// allocation, no locks, only async-signal-safe calls, fixed buffers.
constexpr size_t kPathMax = 4096;
// A plain array, so that a handler can read the folder without touching a std::string. Empty means
// that no record file is written.
char g_dir[kPathMax];
std::atomic<bool> g_beta{false};
std::atomic<bool> g_installed{false};
std::atomic<bool> g_terminate_reported{false};
std::terminate_handler g_previous_terminate = nullptr;

// The previous actions are stored at the same index as their signal. A new signal also needs a
// larger array below and a higher bound in the two loops that run to 4.
constexpr int kSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE};
struct sigaction g_previous_actions[4];

constexpr size_t kAltStackSize = 256 * 1024;

// Keeps only valid UTF-8 in the record: invalid bytes become '?'.
void sanitize_utf8(char* s) {
  for (size_t i = 0; s[i];) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t need = c < 0x80 ? 0 : (c >= 0xC2 && c <= 0xDF) ? 1 : (c >= 0xE0 && c <= 0xEF) ? 2 : (c >= 0xF0 && c <= 0xF4) ? 3 : 99;
    bool ok = need != 99;
    for (size_t k = 1; ok && k <= need; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    if (!ok) {
      s[i++] = '?';
      continue;
    }
    i += need + 1;
  }
}

const char* current_thread_name() {
  const char* name = vm::thread_name_for_crash();
  if (name[0] != '\0') return name;
  // On Linux the main thread's id equals the process id.
  return ::syscall(SYS_gettid) == ::getpid() ? "main" : "unnamed";
}

void mkdir_all(const char* dir) {
  char path[kPathMax];
  const size_t n = std::strlen(dir);
  if (n == 0 || n >= sizeof path) return;
  std::memcpy(path, dir, n + 1);
  // Starts at 1 so that a leading slash is not cut to an empty path, and runs to n so that the
  // last folder is made too. "/a/b" makes "/a", then "/a/b"; a folder that already exists just
  // fails its mkdir.
  for (size_t i = 1; i <= n; ++i) {
    if (path[i] == '/' || path[i] == '\0') {
      const char saved = path[i];
      path[i] = '\0';
      ::mkdir(path, 0755);
      path[i] = saved;
    }
  }
}

void write_record_file(const char* record, size_t len) {
  if (g_dir[0] == '\0') return;
  mkdir_all(g_dir);
  char final_path[kPathMax + 64];
  char temp_path[kPathMax + 96];
  Buf f{final_path, sizeof final_path};
  f.put(g_dir);
  f.put("/");
  f.put(kPendingPanicFile);
  Buf t{temp_path, sizeof temp_path};
  t.put(final_path);
  t.put(".");
  // The thread id keeps two crashing threads from writing into the same temporary file.
  t.put_uint(static_cast<uint64_t>(::syscall(SYS_gettid)));
  t.put(".tmp");
  const int fd = ::open(temp_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  write_all(fd, record, len);
  ::fsync(fd);
  ::close(fd);
  // The rename replaces the old record in one step, so a process that dies while writing leaves
  // the earlier record whole.
  if (::rename(temp_path, final_path) != 0) ::unlink(temp_path);
}

// Logs the panic, prints the report when standard error still reaches a terminal, and records
// it on a pre-release build.
void report_panic(const char* raw_message, const char* raw_location) {
  static char msg[2048], msg_scratch[2048], loc[1024], loc_scratch[1024];
  // Two threads crashing at once take turns (the last record stays); the wait is bounded so
  // that a reporter stuck for good cannot hold the other back forever.
  static std::atomic_flag busy = ATOMIC_FLAG_INIT;
  // 200 waits of 10 ms, about 2 seconds. A fault inside a report begun by on_terminate would
  // otherwise wait for its own thread forever.
  for (int i = 0; i < 200 && busy.test_and_set(); ++i) {
    struct timespec pause {0, 10 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
  }
  logging::redact_into(raw_message, msg, msg_scratch, sizeof msg);
  logging::redact_into(raw_location, loc, loc_scratch, sizeof loc);
  const char* thread = current_thread_name();

  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);

  static char line[4096];
  Buf l{line, sizeof line};
  const int log_fd = logging::crash_log_fd();
  if (log_fd >= 0) {
    char time_text[48];
    const size_t n = logging::format_rfc3339(time_text, now.tv_sec, static_cast<uint32_t>(now.tv_nsec),
                                             logging::crash_utc_offset());
    l.put("[");
    l.put(time_text, n);
    l.put("][ERROR][native] PANIC: ");
    l.put(msg);
    l.put(" @ ");
    l.put(loc);
    l.put("\n");
    write_all(log_fd, line, l.len);
  }
  if (!logging::stderr_captured()) {
    l.len = 0;
    l.put("thread '");
    l.put(thread);
    l.put("' panicked at ");
    l.put(loc);
    l.put(":\n");
    l.put(msg);
    l.put("\n");
    write_all(STDERR_FILENO, line, l.len);
  }
  if (g_beta.load()) {
    static char record[8192];
    const size_t len = format_panic_record(record, sizeof record, now.tv_sec, static_cast<uint32_t>(now.tv_nsec), msg,
                                           loc, thread);
    write_record_file(record, len);
  }
  busy.clear();
}

// Fixed texts, because strsignal is not async-signal-safe.
const char* signal_text(int sig) {
  switch (sig) {
    case SIGSEGV: return "fatal signal SIGSEGV (segmentation fault)";
    case SIGABRT: return "fatal signal SIGABRT (aborted)";
    case SIGBUS: return "fatal signal SIGBUS (bus error)";
    case SIGFPE: return "fatal signal SIGFPE (arithmetic exception)";
  }
  return "fatal signal";
}

// The interrupted instruction is read from the saved registers, as the handler's own stack would
// name the handler. Zero, also the result of a call through a null pointer, is reported as
// "unknown".
uintptr_t faulting_pc(void* context) {
  if (!context) return 0;
  auto* uc = static_cast<ucontext_t*>(context);
#if defined(__x86_64__)
  return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return static_cast<uintptr_t>(uc->uc_mcontext.pc);
#else
  (void)uc;
  return 0;
#endif
}

void on_fatal_signal(int sig, siginfo_t* info, void* context) {
  // An abort that follows a reported uncaught exception is the same panic: keep its record.
  if (!(sig == SIGABRT && g_terminate_reported.load())) {
    static char where[1200];
    Buf w{where, sizeof where};
    const uintptr_t pc = faulting_pc(context);
    if (pc != 0) location_of(pc, w);
    else w.put("unknown");
    report_panic(signal_text(sig), where);
  }
  // Hand the signal on as if no capture were in place.
  for (size_t i = 0; i < 4; ++i) {
    if (kSignals[i] != sig) continue;
    const struct sigaction& previous = g_previous_actions[i];
    if ((previous.sa_flags & SA_SIGINFO) && previous.sa_sigaction) {
      previous.sa_sigaction(sig, info, context);
      return;
    }
    // SIG_DFL and SIG_IGN are markers, not functions to call. Both lead to the default action
    // below, so an earlier "ignore" doesn't keep the process alive.
    if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN && previous.sa_handler) {
      previous.sa_handler(sig);
      return;
    }
  }
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  ::raise(sig);  // delivered when the handler returns: the default action ends the process
}

[[noreturn]] void on_terminate() {
  static std::atomic<bool> entered{false};
  // Only the first entry reports; a later one, from another thread or from a failure in here, goes
  // straight to the previous handler.
  if (!entered.exchange(true)) {
    std::string message = "unknown panic";
    // Null when std::terminate was called with no exception in flight, which leaves "unknown
    // panic". Rethrowing is how the type is found, and the last catch keeps foreign types from
    // escaping.
    if (std::exception_ptr current = std::current_exception()) {
      try {
        std::rethrow_exception(current);
      } catch (const std::exception& e) {
        message = e.what();
      } catch (const std::string& s) {
        message = s;
      } catch (const char* s) {
        if (s) message = s;
      } catch (...) {
      }
    }
    const std::string location = throw_site();
    report_panic(message.c_str(), location.c_str());
    // Set before the previous handler aborts, so that the SIGABRT handler finds it and skips its
    // report.
    g_terminate_reported.store(true);
  }
  if (g_previous_terminate) g_previous_terminate();  // prints the exception, then aborts
  std::abort();
}

}  // namespace

// "2.0.0-beta.3" counts, "2.0.0-alpha.1" does not.
bool is_beta_version(std::string_view version) { return version.find("-beta") != std::string_view::npos; }

size_t format_panic_record(char* out, size_t cap, int64_t seconds, uint32_t nanos, const char* message,
                           const char* location, const char* thread) {
  // One caller at a time (the crash reporter takes turns; tests call it from one thread).
  static char fields[3][2][2048];
  const char* raw[3] = {message, location, thread};
  for (int i = 0; i < 3; ++i) {
    // The second half of each pair is the redactor's scratch space. Cleaning UTF-8 comes last, so
    // it covers whatever the redaction leaves; a null text becomes an empty one.
    logging::redact_into(raw[i] ? raw[i] : "", fields[i][0], fields[i][1], sizeof fields[i][0]);
    sanitize_utf8(fields[i][0]);
  }
  Buf b{out, cap};
  b.put("{\"timestamp\":");
  // A negative time would turn into a huge number in the unsigned cast below.
  if (seconds < 0) {
    b.put_json("unknown");
  } else {
    char ts[40];
    Buf t{ts, sizeof ts};
    t.put_uint(static_cast<uint64_t>(seconds));
    t.put_char('.');
    // Nine digits keep the fraction true: 5 s and 42 ns give "5.000000042", not "5.42".
    t.put_uint(nanos, 9);
    b.put_json(ts);
  }
  b.put(",\"message\":");
  b.put_json(fields[0][0]);
  b.put(",\"location\":");
  b.put_json(fields[1][0]);
  b.put(",\"thread\":");
  b.put_json(fields[2][0]);
  b.put("}");
  return b.len;
}

void install_panic_hook(const std::string& directory, bool beta_build) {
  // A path that does not fit is dropped rather than cut, as a shortened one would name another
  // folder.
  const size_t n = directory.size() < kPathMax - 1 ? directory.size() : 0;
  std::memcpy(g_dir, directory.data(), n);
  g_dir[n] = '\0';
  g_beta.store(beta_build);
  // A later call changes only the folder and the beta flag. Installing twice would save our own
  // handlers as the previous ones, and they would then call themselves without end.
  if (g_installed.exchange(true)) return;

  // Load the unwinder now: backtrace() loads libgcc_s on first use, which allocates.
  void* warm[2];
  (void)::backtrace(warm, 2);

  // A thread that has overflowed its stack has no room left for a handler, so SA_ONSTACK below
  // moves it here. sigaltstack applies to the calling thread only, and the memory is kept until
  // the process ends.
  static char* alt_stack = new char[kAltStackSize];
  stack_t ss{};
  ss.ss_sp = alt_stack;
  ss.ss_size = kAltStackSize;
  ::sigaltstack(&ss, nullptr);

  for (size_t i = 0; i < 4; ++i) {
    struct sigaction action {};
    action.sa_sigaction = on_fatal_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    ::sigaction(kSignals[i], &action, &g_previous_actions[i]);
  }
  g_previous_terminate = std::set_terminate(on_terminate);
}

}  // namespace vm::crash
