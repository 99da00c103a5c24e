// velmaris-exec [--fd3=N] [--nofile] <parent-pid> <program-path> <argv0> [args...]
//
// --fd3=N: descriptor N becomes the program's descriptor 3 (N itself is closed); the status pipe
// then moves out of the way first. --nofile: the soft limit of open files is raised to the hard
// limit for the program (a failure leaves it as it was).
//
// posix_spawn cannot run code in the child before exec, so children that must die with the
// app are started through this program: it arms the parent-death signal, makes sure the
// parent did not already go away in between, then execs the real program in place (same
// pid, so the caller sees the real program's exit status). When exec fails, its errno goes
// to the close-on-exec status pipe on fd 3; a successful exec closes that pipe unwritten.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

static int status_fd = 3;

static void report(int err) {
  if (fcntl(status_fd, F_GETFD) == -1) return;
  const char* p = (const char*)&err;
  size_t left = sizeof err;
  while (left > 0) {
    ssize_t n = write(status_fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= (size_t)n;
  }
}

int main(int argc, char** argv) {
  int fd3 = -1;
  int nofile = 0;
  while (argc > 1 && strncmp(argv[1], "--", 2) == 0) {
    if (strncmp(argv[1], "--fd3=", 6) == 0)
      fd3 = (int)strtol(argv[1] + 6, NULL, 10);
    else if (strcmp(argv[1], "--nofile") == 0)
      nofile = 1;
    else
      return 127;
    ++argv;
    --argc;
  }
  if (argc < 4) return 127;
  if (fcntl(3, F_GETFD) != -1) fcntl(3, F_SETFD, FD_CLOEXEC);
  if (fd3 > 3) {
    const int moved = fcntl(3, F_DUPFD_CLOEXEC, fd3 + 1);
    if (moved >= 0) status_fd = moved;
    if (dup2(fd3, 3) != 3) {
      report(errno);
      return 127;
    }
    close(fd3);
  }
  if (nofile) {
    struct rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
      rl.rlim_cur = rl.rlim_max;
      setrlimit(RLIMIT_NOFILE, &rl);
    }
  }
  const pid_t expected_parent = (pid_t)strtol(argv[1], NULL, 10);
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
    report(errno);
    return 127;
  }
  if (getppid() != expected_parent) return 127;  // the parent is already gone
  execv(argv[2], argv + 3);
  report(errno);
  return 127;
}
