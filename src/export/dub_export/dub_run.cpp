/*
 * Runs FFmpeg as a child process and ties its life to a cancel that may come from another thread.
 * begin() takes the busy mark and hands out a Ticket whose destruction gives it back. In between,
 * run_ffmpeg_with_progress parks the child in the state's slot and drains its two outputs, while a
 * further thread feeds the pre-mix if there is one. The mutex guards the busy mark and the slot;
 * the cancel flag is atomic and is raised without it. Staging comes before the run and publication
 * after it.
 */
#include "export/dub_export/dub_run.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "engines/ffmpeg/error_summary.hpp"
#include "engines/ffmpeg/exit_status.hpp"
#include "engines/ffmpeg/text.hpp"
#include "engines/ffmpeg/utils.hpp"
#include "velmaris/base/log.hpp"
#include "velmaris/base/text.hpp"

namespace vm::dub_export {

namespace {

constexpr size_t kTailLines = 12;
// The error output kept in memory: its end, which holds the lines reported.
constexpr size_t kErrorOutputKept = 1 << 20;
constexpr auto kExitPoll = std::chrono::milliseconds(10);

struct Fd {
  int fd = -1;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

Json progress_payload(const std::string& phase, double percent) {
  Json p = Json::object();
  p["phase"] = phase;
  p["percent"] = percent;
  return p;
}

std::string read_error_output(int fd) {
  std::string all;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    all.append(buf, static_cast<size_t>(n));
    // Trimming waits until the text passes twice the limit, so the costly front erase is rare:
    // above 2 MiB it is cut back to the last 1 MiB.
    if (all.size() > 2 * kErrorOutputKept) all.erase(0, all.size() - kErrorOutputKept);
  }
  // The cut may fall inside a multi-byte character, which the lossy conversion tolerates.
  return lossy_utf8(all);
}

}  // namespace

DubExportState::Ticket::~Ticket() {
  // A moved-from ticket holds null and must not free the slot its successor still owns.
  if (!state_) return;
  std::lock_guard lock(state_->mutex_);
  state_->busy_ = false;
}

DubExportState::Ticket DubExportState::begin() {
  std::lock_guard lock(mutex_);
  if (busy_) throw DubExportError(kDubExportBusy);
  busy_ = true;
  // A cancel left over from an earlier export, or sent while none ran, must not stop this one.
  cancel_->store(false);
  return Ticket(*this);
}

void DubExportState::cancel() {
  // The flag goes up before the mutex is taken. Either kill_child() finds the child in the slot,
  // or hold_child() stores it later and sees the flag; in the reverse order a starting child could
  // escape both.
  cancel_->store(true);
  kill_child();
}

void DubExportState::throw_if_cancelled() {
  // The exchange consumes the cancel, so it is reported once.
  if (cancel_->exchange(false)) throw DubExportError(kCancelled);
}

void DubExportState::hold_child(ChildProcess child) {
  std::lock_guard lock(mutex_);
  child_.emplace(std::move(child));
  // A cancel that came while the child was starting found nothing to kill.
  if (cancel_->load()) child_->kill_group();
}

std::optional<ChildProcess> DubExportState::take_exited_child() {
  std::lock_guard lock(mutex_);
  // The exit test and the removal share one lock with kill_child(). Once out of the slot, the
  // child can be reaped without a late cancel signalling a reused process id.
  if (!child_ || !child_->has_exited()) return std::nullopt;
  std::optional<ChildProcess> out(std::move(*child_));
  child_.reset();
  return out;
}

void DubExportState::kill_child() {
  std::lock_guard lock(mutex_);
  if (child_) child_->kill_group();
}

std::optional<double> progress_percent(const std::string& line, double total_sec) {
  if (line.size() < 12 || line.compare(0, 12, "out_time_ms=") != 0) return std::nullopt;
  const std::string value(ffmpeg_text::trim(std::string_view(line).substr(12)));
  if (value.empty()) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(value.c_str(), &end);
  if (end != value.c_str() + value.size()) return std::nullopt;
  if (!(total_sec > 0)) return 0.0;
  // Despite its name, FFmpeg's out_time_ms counts microseconds. With a total of 20 s,
  // "out_time_ms=5000000" is 5 s, hence 25 percent. A value such as "N/A" has already been turned
  // away by the full-parse test.
  const double percent = v / 1'000'000.0 / total_sec * 100.0;
  return std::min(std::max(percent, 0.0), 99.0);
}

std::string last_lines(const std::string& text, size_t n) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    const bool has_nl = nl != std::string::npos;
    if (!has_nl) nl = text.size();
    std::string line = text.substr(at, nl - at);
    if (has_nl && !line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    at = nl + 1;
  }
  const size_t from = lines.size() > n ? lines.size() - n : 0;
  std::string out;
  for (size_t i = from; i < lines.size(); ++i) out += (i > from ? "\n" : "") + lines[i];
  return out;
}

std::string run_ffmpeg_with_progress(host::EventBus& events, DubExportState& state, const std::string& ffmpeg,
                              const std::vector<std::string>& args, const std::string& phase, double total_sec,
                              RunExtras extras) {
  std::vector<std::string> full = args;
  full.insert(full.end(), {"-progress", "pipe:1"});
  // A cancel that came during the preparation stops here, before any process is started.
  state.throw_if_cancelled();

  Fd ours, theirs;
  if (extras.premix) {
    int sv[2];
    // Close-on-exec keeps both ends out of other programs started meanwhile. A stray copy of the
    // child's end would leave the writer blocked after FFmpeg has gone.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
      throw DubExportError("ffmpeg spawn: " + os_error_text(errno));
    ours.fd = sv[0];
    theirs.fd = sv[1];
    ::shutdown(ours.fd, SHUT_RD);
  }
  SpawnOptions o;
  o.argv = ffmpeg_argv(ffmpeg, full);
  o.capture_stdout = true;
  o.capture_stderr = true;
  o.child_fd3 = theirs.fd;
  o.raise_open_file_limit = extras.raise_open_file_limit;
  ChildProcess child;
  try {
    child = ChildProcess::spawn(o);
  } catch (const std::system_error& e) {
    throw DubExportError("ffmpeg spawn: " + os_error_text(e.code().value()));
  }
  // The parent's copy of the child's end must go too, so that writes fail once FFmpeg exits
  // instead of filling a socket nobody reads.
  theirs.reset();
  const int out_fd = child.take_stdout_fd();
  const int err_fd = child.take_stderr_fd();
  // The descriptors are taken out first because the child moves into the slot, where a cancel can
  // reach it from now on.
  state.hold_child(std::move(child));

  std::atomic<bool> writer_stop{false};
  std::string premix_error;
  std::thread writer;
  if (extras.premix) {
    writer = std::thread([&, fd = ours.fd] {
      try {
        write_premix(extras.premix->takes, extras.premix->frames, fd, writer_stop);
      } catch (const std::exception& e) {
        premix_error = e.what();
        // Killing FFmpeg closes its error output and so releases the read below. The message is
        // looked at only after the writer is joined, so it needs no lock.
        state.kill_child();
      }
      ::shutdown(fd, SHUT_WR);
    });
  }
  // Maps this run's percent onto its share of the export: with a share of 50 to 100, 40 becomes
  // 70.
  const auto spanned = [from = extras.percent_from, to = extras.percent_to](double p) { return from + p * (to - from) / 100; };
  // Standard output needs its own thread, as FFmpeg would stall on a full pipe if the two outputs
  // were read one after the other.
  std::thread progress([&events, out_fd, phase, total_sec, spanned] {
    auto lines = lossy_lines(out_fd, true);
    while (auto line = lines.next())
      if (const auto percent = progress_percent(*line, total_sec)) {
        try {
          events.emit(kProgressEvent, progress_payload(phase, spanned(*percent)));
        } catch (...) {
          // a failed emission is not the run's failure
        }
      }
  });

  const std::string error_output = read_error_output(err_fd);
  ::close(err_fd);
  // The exit is polled rather than awaited so the child stays in the slot, within reach of a
  // cancel, until it has ended.
  std::optional<ChildProcess> ended;
  while (!(ended = state.take_exited_child())) std::this_thread::sleep_for(kExitPoll);
  const ExitStatus status = ended->wait();
  progress.join();
  // FFmpeg may end before it has read the whole pre-mix; the stop mark tells the writer to give up
  // so the join can return.
  writer_stop.store(true);
  if (writer.joinable()) writer.join();

  // The cancel is tested before the status, since a killed FFmpeg also looks like a failed one.
  state.throw_if_cancelled();
  if (status.success() && premix_error.empty()) {
    events.emit(kProgressEvent, progress_payload(phase, spanned(100.0)));
    return error_output;
  }
  // The pre-mix error comes first: it is the cause, and the failed status is only the result of
  // the kill.
  if (!premix_error.empty()) throw DubExportError(premix_error);
  // The whole output, banner and configuration included, goes to the log; the answer keeps the
  // lines that say what went wrong.
  log_warn("velmaris::dub_export", "[dub-export] ffmpeg failed (" + exit_status_description(status) + "):\n" + error_output);
  throw DubExportError("ffmpeg a échoué:\n" + last_lines(without_ffmpeg_banner(error_output), kTailLines));
}

export_output::ExportOutput stage_dub_output(const std::string& destination, bool audio) {
  try {
    return export_output::ExportOutput::for_destination(
        destination, audio ? export_output::OutputKind::Audio : export_output::OutputKind::Video);
  } catch (const std::exception& e) {
    throw DubExportError(e.what());
  }
}

void publish_dub_output(export_output::ExportOutput output, const std::string& destination,
                        std::atomic<bool>& cancel) {
  try {
    output.publish(destination, cancel);
  } catch (const std::exception& e) {
    // A cancel that comes too late to make publish() throw is not looked at here, and the export
    // counts as done.
    if (cancel.exchange(false)) throw DubExportError(kCancelled);
    throw DubExportError(e.what());
  }
}

}  // namespace vm::dub_export
