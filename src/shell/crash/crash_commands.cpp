// The crash module's command and its start-up step.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "shell/crash/analytics_queue.hpp"
#include "shell/crash/panic_hook.hpp"
#include "velmaris/base/text.hpp"
#include "velmaris/host/commands.hpp"
#include "velmaris/host/paths.hpp"
#include "velmaris/host/plugins.hpp"

namespace vm {
namespace crash {

std::string read_analytics_queue(const std::string& data_dir) {
  const std::string path = data_dir + "/" + kAnalyticsQueueFile;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::string();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // Also thrown when the file vanishes between the stat and the open.
  if (fd < 0) throw host::CommandError(os_error_text(errno));
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close may overwrite errno.
      const int err = errno;
      ::close(fd);
      throw host::CommandError(os_error_text(err));
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  // Checked on the whole text, not chunk by chunk, since a character may straddle two reads of
  // 65,536 bytes.
  if (!is_valid_utf8(text)) throw host::CommandError("stream did not contain valid UTF-8");
  return text;
}

// The hook gets the data folder for its crash record, and writes that record only when the version
// carries the beta mark.
void install_crash_capture() { install_panic_hook(host::app_paths().data, is_beta_version(host::kVersion)); }

}  // namespace crash

void register_crash_commands(host::CommandTable& table) {
  // The data folder is looked up on each call, not at registration. A reading error leaves as the
  // CommandError thrown by the reader.
  table.add_sync("dump_analytics_queue",
                 [](host::Invocation&) { return Json(crash::read_analytics_queue(host::app_paths().data)); });
}

}  // namespace vm
