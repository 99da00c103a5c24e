/*
 * Writes log records to a size-limited file and cleans up old ones. install_log_file opens a
 * LogFile, remembers it, publishes its descriptor for the crash handler and routes vm::log into
 * it. Each record is filtered by target, formatted, and then appended under the file's mutex,
 * which also covers rotation. Rotation renames the live file, opens a new one and removes surplus
 * dated files; prune_old_logs is a separate sweep by modification time. The crash handler reads
 * two atomics, because it cannot take a mutex.
 */
#include "shell/logging/log_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "shell/logging/log_format.hpp"
#include "velmaris/base/text.hpp"

namespace vm::logging {
namespace {

std::atomic<int> g_crash_fd{-1};
std::atomic<int64_t> g_crash_offset{0};

std::mutex g_installed_mutex;
std::shared_ptr<LogFile> g_installed;

// The "::" test keeps the match on whole components: "velmaris::http" covers "velmaris::http::h1"
// but not "velmaris::https".
bool target_matches(std::string_view target, std::string_view prefix) {
  if (target.size() < prefix.size() || target.substr(0, prefix.size()) != prefix) return false;
  return target.size() == prefix.size() || target.substr(prefix.size(), 2) == "::";
}

// write may accept only part of the data or be interrupted, so the remainder is offered again
// until it is all out or a real error occurs.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// A dated file of this log: "<name>_<19-character stamp>[_<n>].log". Its sort key orders by
// stamp, then by the number added when two rotations fall in the same second.
bool dated_key(const std::string& file, const std::string& name, std::string& stamp, unsigned long& n) {
  const std::string prefix = name + "_";
  // The length test comes first because the cuts below rely on it: the name must have room for the
  // prefix, 19 stamp characters and ".log".
  if (file.size() < prefix.size() + 19 + 4 || file.compare(0, prefix.size(), prefix) != 0 ||
      file.compare(file.size() - 4, 4, ".log") != 0)
    return false;
  stamp = file.substr(prefix.size(), 19);
  const std::string rest = file.substr(prefix.size() + 19, file.size() - 4 - prefix.size() - 19);
  n = 0;
  if (rest.empty()) return true;
  if (rest[0] != '_' || rest.size() == 1) return false;
  for (size_t i = 1; i < rest.size(); ++i) {
    if (rest[i] < '0' || rest[i] > '9') return false;
    // The number is compared as a value, not as text, so "_10" ranks after "_9". For a rest of
    // "_12", n becomes 1, then 12.
    n = n * 10 + static_cast<unsigned long>(rest[i] - '0');
  }
  return true;
}

}  // namespace

ComponentLevels default_component_levels() {
  return {{kHttpClientTarget, LogLevel::Warn}, {kHttp1Target, LogLevel::Warn}, {kHttp2Target, LogLevel::Warn},
          {kTlsTarget, LogLevel::Warn},        {kSqlTarget, LogLevel::Warn},   {kSqliteTarget, LogLevel::Warn},
          {kUpdaterTarget, LogLevel::Info}};
}

std::string rotated_log_name(const std::string& name, std::chrono::system_clock::time_point when) {
  const time_t t = std::chrono::system_clock::to_time_t(when);
  struct tm tm {};
  localtime_r(&t, &tm);
  char stamp[32];
  // The stamp has a fixed width of 19 characters with the largest unit first, so dated_key can cut
  // it out by length and rotation can order files by comparing text.
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &tm);
  return name + "_" + stamp + ".log";
}

LogFile::LogFile(LogFileOptions options) : options_(std::move(options)) {
  std::error_code ec;
  // An error here is not reported directly: if the folder is missing, the open below fails and the
  // constructor throws.
  std::filesystem::create_directories(options_.dir, ec);
  std::lock_guard lock(mutex_);
  open_locked();
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "cannot open log file " + path());
}

LogFile::~LogFile() {
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) {
    int expected = fd_;
    // Withdraws the crash descriptor only if it is still this file's; a file published later keeps
    // its own.
    g_crash_fd.compare_exchange_strong(expected, -1);
    ::close(fd_);
  }
}

void LogFile::publish_for_crash() {
  std::lock_guard lock(mutex_);
  published_ = true;
  g_crash_fd.store(fd_);
}

std::string LogFile::path() const { return options_.dir + "/" + options_.name + ".log"; }

// The caller holds mutex_. The size starts from what the file already contains, so text from
// earlier runs counts towards the limit.
void LogFile::open_locked() {
  fd_ = ::open(path().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  size_ = 0;
  struct stat st {};
  if (fd_ >= 0 && ::fstat(fd_, &st) == 0) size_ = static_cast<uint64_t>(st.st_size);
}

bool LogFile::enabled(LogLevel level, std::string_view target) const {
  LogLevel limit = options_.level;
  size_t best = 0;
  for (const auto& [prefix, component_level] : options_.components) {
    // The longest matching prefix decides, whatever the order of the list. For
    // "velmaris::http::h1", the entries of 14 and 18 characters both match and the second sets the
    // limit.
    if (prefix.size() >= best && target_matches(target, prefix)) {
      best = prefix.size();
      limit = component_level;
    }
  }
  return static_cast<int>(level) <= static_cast<int>(limit);
}

void LogFile::write(LogLevel level, std::string_view target, std::string_view message) {
  if (!enabled(level, target)) return;
  try {
    const auto now = options_.now();
    const auto since = now.time_since_epoch();
    // Rounding down, not towards zero, keeps the nanoseconds from going negative: half a second
    // before the epoch becomes second -1 and 500,000,000 nanoseconds.
    const int64_t seconds = std::chrono::floor<std::chrono::seconds>(since).count();
    const auto nanos = static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(since - std::chrono::seconds(seconds)).count());
    const int64_t offset = local_utc_offset(seconds);
    // The line is formatted before the lock is taken, so threads wait for each other only during
    // the file work.
    std::string line = format_log_line(seconds, nanos, offset, level, target, message);
    line += '\n';

    std::lock_guard lock(mutex_);
    g_crash_offset.store(offset, std::memory_order_relaxed);
    // With a limit of 5,000,000 and 4,999,900 bytes written, a 100-byte line still fits and a
    // 101-byte line rotates first. An empty file is not rotated, so a record longer than the limit
    // is written whole.
    if (size_ > 0 && size_ + line.size() > options_.max_bytes) rotate_locked();
    if (fd_ < 0) return;
    if (write_all(fd_, line)) size_ += line.size();
  } catch (...) {
    // Out of memory or a clock failure: the record is lost, the caller goes on.
  }
}

// Called with mutex_ held, since it replaces fd_ and size_.
void LogFile::rotate_locked() {
  namespace fs = std::filesystem;
  const std::string dated = rotated_log_name(options_.name, options_.now());
  std::string target = options_.dir + "/" + dated;
  // rename would silently replace an existing file, so a taken name gets "_1", "_2" and so on
  // before ".log".
  for (unsigned n = 1; ::access(target.c_str(), F_OK) == 0; ++n)
    target = options_.dir + "/" + dated.substr(0, dated.size() - 4) + "_" + std::to_string(n) + ".log";
  // size_ is unchanged after a failed rename, so the next write tries to rotate again.
  if (::rename(path().c_str(), target.c_str()) != 0) return;  // keep writing where we are
  // The old descriptor is closed last: the crash handler must be given the new one before the old
  // number becomes invalid and open to reuse.
  const int old_fd = fd_;
  open_locked();
  if (published_) g_crash_fd.store(fd_);
  if (old_fd >= 0) ::close(old_fd);

  // Keep the newest `keep_rotated` dated files.
  struct Dated {
    std::string stamp;
    unsigned long n;
    std::string path;
  };
  std::vector<Dated> dated_files;
  std::error_code ec;
  for (fs::directory_iterator it(options_.dir, ec), end; !ec && it != end; it.increment(ec)) {
    Dated d;
    if (dated_key(it->path().filename().string(), options_.name, d.stamp, d.n)) {
      d.path = it->path().string();
      dated_files.push_back(std::move(d));
    }
  }
  std::sort(dated_files.begin(), dated_files.end(), [](const Dated& a, const Dated& b) {
    return a.stamp != b.stamp ? a.stamp > b.stamp : a.n > b.n;
  });
  // The list is newest first, so with keep_rotated at 2 the files from index 2 on are deleted.
  for (size_t i = options_.keep_rotated; i < dated_files.size(); ++i) ::unlink(dated_files[i].path.c_str());
}

std::shared_ptr<LogFile> install_log_file(LogFileOptions options) {
  std::shared_ptr<LogFile> file;
  try {
    file = std::make_shared<LogFile>(std::move(options));
  } catch (...) {
    return nullptr;
  }
  {
    std::lock_guard lock(g_installed_mutex);
    // The file is recorded before the sink is switched, so log_enabled already applies its filter
    // when records begin to reach it.
    g_installed = file;
  }
  file->publish_for_crash();
  // The sink holds its file: a record still on its way through a replaced sink finds it open.
  set_log_sink([file](LogLevel level, std::string_view target, std::string_view message) {
    file->write(level, target, message);
  });
  return file;
}

bool log_file_installed() {
  std::lock_guard lock(g_installed_mutex);
  return g_installed != nullptr;
}

bool log_enabled(LogLevel level, std::string_view target) {
  std::shared_ptr<LogFile> file;
  {
    std::lock_guard lock(g_installed_mutex);
    // Copying the pointer keeps the file alive while its filter runs outside the lock.
    file = g_installed;
  }
  return !file || file->enabled(level, target);
}

int crash_log_fd() { return g_crash_fd.load(std::memory_order_relaxed); }
int64_t crash_utc_offset() { return g_crash_offset.load(std::memory_order_relaxed); }

void prune_old_logs(const std::string& dir, size_t keep) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  struct Entry {
    std::string path;
    bool has_time;
    struct timespec mtime;
  };
  std::vector<Entry> entries;
  while (struct dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (!is_valid_utf8(name)) continue;
    // "velmaris.log" has exactly 12 characters, the shortest name accepted, so the live file takes
    // one of the kept places like the dated ones.
    if (name.size() < 12 || name.substr(0, 8) != "velmaris" || name.substr(name.size() - 4) != ".log") continue;
    Entry entry{dir + "/" + std::string(name), false, {}};
    struct stat st {};
    // A file whose time cannot be read stays in the list with has_time false, which makes it among
    // the first to be deleted.
    if (::stat(entry.path.c_str(), &st) == 0) {
      entry.has_time = true;
      entry.mtime = st.st_mtim;
    }
    entries.push_back(std::move(entry));
  }
  ::closedir(d);
  // Oldest first (unreadable times before all others), stable, then reversed: newest first.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.has_time != b.has_time) return !a.has_time;
    // Two entries without a time compare as equal; their mtime fields hold no real value.
    if (!a.has_time) return false;
    if (a.mtime.tv_sec != b.mtime.tv_sec) return a.mtime.tv_sec < b.mtime.tv_sec;
    return a.mtime.tv_nsec < b.mtime.tv_nsec;
  });
  std::reverse(entries.begin(), entries.end());
  // With keep at 5 and seven entries, indexes 5 and 6 are removed; with five or fewer, nothing is.
  for (size_t i = keep; i < entries.size(); ++i) ::unlink(entries[i].path.c_str());
}

}  // namespace vm::logging
