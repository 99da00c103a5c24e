// velmaris-exec <parent-pid> <program-path> <argv0> [args...]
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
#include <sys/prctl.h>
#include <unistd.h>

static void report(int err) {
  if (fcntl(3, F_GETFD) == -1) return;
  const char* p = (const char*)&err;
  size_t left = sizeof err;
  while (left > 0) {
    ssize_t n = write(3, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= (size_t)n;
  }
}

int main(int argc, char** argv) {
  if (argc < 4) return 127;
  if (fcntl(3, F_GETFD) != -1) fcntl(3, F_SETFD, FD_CLOEXEC);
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
