/*
 * Builds the command lines of FFmpeg and FFprobe, starts them as children, and turns their output
 * into text lines and progress records. While a run is supervised, a reader thread cuts standard
 * error into lines and passes them through a bounded channel to the calling thread. That thread
 * runs the line callback, watches the cancel flag and collects the exit status. The channel and
 * its stop flag are what the two threads share, and both must be shut before the reader is joined,
 * because it may be blocked on either.
 */
#include "engines/ffmpeg/utils.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "engines/ffmpeg/text.hpp"
#include "velmaris/base/text.hpp"
#include "velmaris/base/thread_name.hpp"

namespace vm {

namespace {

// Longest sleep in `fill` before the stop flag is read again, so a reader on a silent pipe can
// hold up its join by about this long.
constexpr auto kLineWait = std::chrono::milliseconds(50);
// The supervisor looks at the cancel flag every 10 ms between lines, and polls the exit every
// 10 ms once standard error has closed, where a 50 ms period would do for the reading alone: a
// cancel must end the child (kill and reap included) within 100 ms even when a line callback
// takes part of that, and 50 ms of waiting plus the callback and the reap can pass it. Waking
// every 10 ms costs nothing measurable next to an FFmpeg run.
constexpr auto kCancelPoll = std::chrono::milliseconds(10);
constexpr auto kExitPoll = std::chrono::milliseconds(10);
// A slow line callback fills the channel, which blocks the reader and in turn lets the pipe fill
// up, so memory stays bounded however much FFmpeg prints.
constexpr std::size_t kChannelLines = 64;

SpawnOptions child_options(std::vector<std::string> argv, const FfmpegSpawnOptions& o) {
  SpawnOptions s;
  s.argv = std::move(argv);
  s.cwd = o.cwd;
  s.capture_stdout = o.capture_stdout;
  s.capture_stderr = o.capture_stderr;
  s.die_with_parent = true;
  return s;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Starting children

std::vector<std::string> ffmpeg_argv(const std::string& ffmpeg, const std::vector<std::string>& args) {
  std::vector<std::string> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(ffmpeg);
  argv.emplace_back("-nostdin");
  // Only the first argument is compared: {"-nostdin", "-i", "a"} gives ffmpeg -nostdin -i a, with
  // the option once.
  const bool already = !args.empty() && args.front() == "-nostdin";
  argv.insert(argv.end(), args.begin() + (already ? 1 : 0), args.end());
  return argv;
}

// No -nostdin here: it is an option of ffmpeg, not of ffprobe.
std::vector<std::string> ffprobe_argv(const std::string& ffprobe, const std::vector<std::string>& args) {
  std::vector<std::string> argv;
  argv.reserve(args.size() + 1);
  argv.push_back(ffprobe);
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

ChildProcess spawn_ffmpeg(const std::string& ffmpeg, const std::vector<std::string>& args,
                          const FfmpegSpawnOptions& options) {
  return ChildProcess::spawn(child_options(ffmpeg_argv(ffmpeg, args), options));
}

ChildProcess spawn_ffprobe(const std::string& ffprobe, const std::vector<std::string>& args,
                           const FfmpegSpawnOptions& options) {
  return ChildProcess::spawn(child_options(ffprobe_argv(ffprobe, args), options));
}

// ---------------------------------------------------------------------------------------------
// LossyLineReader

LossyLineReader::LossyLineReader(int fd, bool owns_fd, const std::atomic<bool>* stop)
    : fd_(fd), owns_(owns_fd), stop_(stop), buf_(kBufferSize) {}

// The source is left with no descriptor, no ownership and `ended_` set, so its destructor closes
// nothing and its `next` returns nullopt without touching the buffer it gave away.
LossyLineReader::LossyLineReader(LossyLineReader&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      owns_(std::exchange(other.owns_, false)),
      stop_(other.stop_),
      ended_(other.ended_),
      buf_(std::move(other.buf_)),
      pos_(std::exchange(other.pos_, 0)),
      len_(std::exchange(other.len_, 0)),
      line_(std::move(other.line_)) {
  other.ended_ = true;
}

LossyLineReader::~LossyLineReader() {
  if (owns_ && fd_ >= 0) ::close(fd_);
}

// Overwrites the whole buffer, so it may run only once `pos_` has reached `len_`. With a stop flag
// it waits in short polls and reads only when the pipe has data or has hung up; without one, the
// read itself blocks until data or the end.
LossyLineReader::Fill LossyLineReader::fill() {
  if (ended_ || fd_ < 0) return Fill::End;
  for (;;) {
    if (stop_) {
      if (stop_->load()) return Fill::Failed;
      pollfd p{fd_, POLLIN, 0};
      const int r = ::poll(&p, 1, static_cast<int>(kLineWait.count()));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return Fill::Failed;
      if (r == 0) continue;  // nothing yet: look at the stop flag again
    }
    const ssize_t n = ::read(fd_, buf_.data(), buf_.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fill::Failed;
    if (n == 0) return Fill::End;
    pos_ = 0;
    len_ = static_cast<std::size_t>(n);
    return Fill::Data;
  }
}

std::optional<std::string> LossyLineReader::next() {
  if (ended_) return std::nullopt;
  // `line_` gathers the raw bytes of one line across refills: "fra" at the end of one buffer and
  // "me=1\n" in the next become one line. Decoding waits for the whole line, so a UTF-8 character
  // split between two reads is not damaged.
  line_.clear();
  for (;;) {
    if (pos_ == len_) {
      const Fill f = fill();
      if (f != Fill::Data) {
        // The end of the stream yields an unfinished line; a read error or a stop drops it.
        ended_ = true;
        if (f == Fill::Failed || line_.empty()) return std::nullopt;
        return lossy_line_text(line_);
      }
    }
    const char* start = buf_.data() + pos_;
    const void* lf = std::memchr(start, '\n', len_ - pos_);
    if (lf) {
      // The line feed is taken along and stripped by `lossy_line_text`. A blank line therefore
      // returns an empty string, which callers must tell apart from the nullopt of the end.
      const std::size_t take = static_cast<const char*>(lf) - start + 1;
      line_.append(start, take);
      pos_ += take;
      return lossy_line_text(line_);
    }
    line_.append(start, len_ - pos_);
    pos_ = len_;
  }
}

std::string lossy_line_text(std::string_view raw) {
  // Every trailing CR and LF goes, so "a\r\r\n" gives "a". A carriage return inside the line
  // stays, since only a line feed ends a line.
  std::string text = lossy_utf8(raw);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// ---------------------------------------------------------------------------------------------
// -progress

namespace {

bool is_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Decimal floats as FFmpeg writes them (and "inf"/"nan"); an optional leading sign; the whole
// text must be the number.
template <class F>
std::optional<F> parse_float(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool negative = false;
  // `from_chars` refuses a leading '+' but accepts '-', so the sign is taken off by hand. A second
  // sign is refused here, otherwise "--5" would read as 5.
  if (s.front() == '+' || s.front() == '-') {
    negative = s.front() == '-';
    s.remove_prefix(1);
    if (s.empty() || s.front() == '+' || s.front() == '-') return std::nullopt;
  }
  F value{};
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Too large reads as infinity, too small as zero, as a float parser rounds.
    const auto epos = s.find_first_of("eE");
    // The value is not usable after a range error, so the sign of the exponent decides: "1e-400"
    // becomes 0 and "1e400" infinity.
    const bool tiny = epos != std::string_view::npos && epos + 1 < s.size() && s[epos + 1] == '-';
    value = tiny ? F(0) : std::numeric_limits<F>::infinity();
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  // Holds after a range error too, where `end` still marks the end of the number: "1e400z" is
  // refused.
  if (end != s.data() + s.size()) return std::nullopt;
  return negative ? -value : value;
}

// Zero, negative, infinite and NaN readings count as unknown, so a caller can divide by a value
// that is present.
std::optional<float> positive_finite(std::optional<float> v) {
  if (v && std::isfinite(*v) && *v > 0) return v;
  return std::nullopt;
}

std::optional<double> out_time_seconds(std::string_view value) {
  const auto us = parse_float<double>(value);
  if (!us) return std::nullopt;
  // 1500000 gives 1.5. Negative times and NaN become 0, while text that is no number, such as
  // "N/A", stays unknown.
  double sec = *us / 1'000'000.0;
  if (std::isnan(sec) || sec < 0) sec = 0;
  return sec;
}

}  // namespace

bool is_ffmpeg_progress_kv(std::string_view line) {
  line = ffmpeg_text::trim_start(line);
  const auto eq = line.find('=');
  if (eq == std::string_view::npos || eq == 0) return false;
  // Only the text before the first '=' is tested, and a space is no key character: "fps=30"
  // passes, "Input a=b" does not.
  for (char c : line.substr(0, eq))
    if (!is_key_char(c)) return false;
  return true;
}

// Fields build up in this object until a "progress" line closes the block. After "speed=1.5x" and
// "out_time_us=2000000", the line "progress=continue" returns a speed of 1.5 and a time of 2
// seconds; the other lines return nullopt. A recognised key whose value does not parse clears its
// field, except that "out_time_ms" leaves a known time alone.
std::optional<FfmpegProgressBlock> FfmpegProgressBlock::feed(std::string_view line) {
  line = ffmpeg_text::trim(line);
  const auto eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  const std::string_view key = line.substr(0, eq);
  const std::string_view value = ffmpeg_text::trim(line.substr(eq + 1));

  if (key == "fps") {
    fps = positive_finite(parse_float<float>(value));
  } else if (key == "speed") {
    std::string_view v = value;
    while (!v.empty() && v.back() == 'x') v.remove_suffix(1);
    speed = positive_finite(parse_float<float>(ffmpeg_text::trim(v)));
  } else if (key == "total_size") {
    total_size = ffmpeg_text::parse_unsigned<uint64_t>(value);
  } else if (key == "out_time_us") {
    // Assigns unconditionally, so this key replaces a time taken from "out_time_ms" when that line
    // came first.
    out_time_sec = out_time_seconds(value);
  } else if (key == "out_time_ms") {
    // Microseconds too, despite the name; only a fallback for "out_time_us".
    if (!out_time_sec) out_time_sec = out_time_seconds(value);
  } else if (key == "progress") {
    // Copied before the reset, so that no value of this block leaks into the next one, whatever
    // the value of "progress" is.
    FfmpegProgressBlock done = *this;
    *this = FfmpegProgressBlock{};
    return done;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// FfmpegErrorTail

void FfmpegErrorTail::push(std::string line) {
  // Without this return, a capacity of 0 would reach `pop_front` on an empty deque, which is
  // undefined.
  if (capacity_ == 0) return;
  if (lines_.size() >= capacity_) lines_.pop_front();
  lines_.push_back(std::move(line));
}

std::string FfmpegErrorTail::last_lines(std::size_t n) const {
  // The comparison keeps the unsigned subtraction from wrapping: 5 lines with n = 2 start at index
  // 3, and 2 lines with n = 5 start at 0.
  const std::size_t from = lines_.size() > n ? lines_.size() - n : 0;
  std::string out;
  for (std::size_t i = from; i < lines_.size(); ++i) {
    if (i > from) out += '\n';
    out += lines_[i];
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// wait_for_ffmpeg_process

namespace {

// The bounded channel between the reader thread and the supervising thread.
class LineChannel {
 public:
  enum class Recv { Line, Timeout, Closed };

  // Blocks while the channel is full; false once the receiver is gone.
  bool send(std::string line) {
    std::unique_lock l(m_);
    not_full_.wait(l, [&] { return receiver_gone_ || q_.size() < kChannelLines; });
    // The wait ends for either reason, so this must be tested before queuing; the line is dropped
    // when nobody will receive it.
    if (receiver_gone_) return false;
    q_.push_back(std::move(line));
    not_empty_.notify_one();
    return true;
  }
  // Lines already queued are still delivered; `recv` reports Closed only after the last one.
  void close_sender() {
    std::lock_guard l(m_);
    sender_closed_ = true;
    not_empty_.notify_all();
  }
  // Wakes a reader blocked in `send` on a full channel, which would otherwise never end and make
  // the join hang. Undelivered lines are discarded.
  void close_receiver() {
    std::lock_guard l(m_);
    receiver_gone_ = true;
    q_.clear();
    not_full_.notify_all();
  }
  // The line reader polls this flag without taking the lock. It reaches a reader waiting on the
  // pipe, as `close_receiver` reaches one waiting in `send`, so a shutdown needs both.
  const std::atomic<bool>& receiver_gone_flag() const { return gone_flag_; }
  void raise_gone_flag() { gone_flag_ = true; }

  Recv recv(std::string& out, std::chrono::milliseconds wait) {
    std::unique_lock l(m_);
    if (!not_empty_.wait_for(l, wait, [&] { return !q_.empty() || sender_closed_; })) return Recv::Timeout;
    // The queue is looked at before the closed state, so the last lines are not lost when the
    // sender closes right after queuing them.
    if (!q_.empty()) {
      out = std::move(q_.front());
      q_.pop_front();
      not_full_.notify_one();
      return Recv::Line;
    }
    return Recv::Closed;
  }

 private:
  std::mutex m_;
  std::condition_variable not_full_, not_empty_;
  std::deque<std::string> q_;
  bool sender_closed_ = false;
  bool receiver_gone_ = false;
  std::atomic<bool> gone_flag_ = false;
};

}  // namespace

FfmpegWaitOutcome wait_for_ffmpeg_process(ChildProcess& child, const std::atomic<bool>& cancel,
                                          const std::function<void(std::string)>& on_line) {
  const int err_fd = child.take_stderr_fd();
  // With no standard error to follow, the child is ended before the throw. A failure to end it is
  // swallowed so that the caller gets the FfmpegError.
  if (err_fd < 0) {
    try {
      child.kill_and_reap();
    } catch (...) {
    }
    throw FfmpegError("stderr FFmpeg indisponible");
  }

  auto channel = std::make_shared<LineChannel>();
  auto reader_failed = std::make_shared<std::atomic<bool>>(false);
  std::thread reader;
  try {
    reader = std::thread([channel, reader_failed, err_fd] {
      set_thread_name("ffmpeg-stderr");
      try {
        // The reader owns the pipe and closes it when it ends.
        auto lines = lossy_lines(err_fd, true, &channel->receiver_gone_flag());
        while (auto line = lines.next())
          if (!channel->send(std::move(*line))) break;
      } catch (...) {
        *reader_failed = true;
      }
      // Runs after an exception as well; without it the supervisor would keep timing out on an
      // open channel and never go on to the exit status.
      channel->close_sender();
    });
  } catch (const std::system_error& e) {
    ::close(err_fd);
    try {
      child.kill_and_reap();
    } catch (...) {
    }
    throw FfmpegError("Lecture de FFmpeg impossible: " + os_error_text(e.code().value()));
  }

  // Stops the reader and reaps the child on every way out, an exception of on_line included.
  bool finished = false;
  // Declared after `reader`, so it is destroyed first: destroying a thread that is still joinable
  // would terminate the program. Errors of the kill are swallowed because this may run while
  // another exception unwinds.
  struct Cleanup {
    ChildProcess& child;
    LineChannel& channel;
    std::thread& reader;
    bool& finished;
    ~Cleanup() {
      if (finished) return;
      try {
        child.kill_and_reap();
      } catch (...) {
      }
      channel.raise_gone_flag();
      channel.close_receiver();
      if (reader.joinable()) reader.join();
    }
  } cleanup{child, *channel, reader, finished};

  enum class End { Exited, Cancelled, PollFailed };
  End end = End::Exited;
  std::string poll_error;

  const auto kill = [&] {
    try {
      child.kill_and_reap();
    } catch (...) {
    }
  };

  // A cancel that is already set ends the child before a single line reaches the callback.
  if (cancel.load()) {
    kill();
    end = End::Cancelled;
  } else {
    bool stream_open = true;
    std::string line;
    while (stream_open) {
      const auto r = channel->recv(line, kCancelPoll);
      // The callback runs on the calling thread, so the time it takes is added to the delay before
      // a cancel is seen.
      if (r == LineChannel::Recv::Line) on_line(std::move(line));
      if (cancel.load()) {
        kill();
        end = End::Cancelled;
        break;
      }
      // Comes after the cancel check: a cancel leaves `stream_open` true, and that is what skips
      // the exit polling below.
      if (r == LineChannel::Recv::Closed) stream_open = false;
    }
    // Standard error has closed: poll the child's exit.
    if (!stream_open) {
      // A closed standard error does not prove that the child has exited, so a cancel must still
      // be honoured here.
      for (;;) {
        try {
          if (child.try_wait()) {
            end = End::Exited;
            break;
          }
        } catch (const std::exception& e) {
          kill();
          poll_error = e.what();
          end = End::PollFailed;
          break;
        }
        std::this_thread::sleep_for(kExitPoll);
        if (cancel.load()) {
          kill();
          end = End::Cancelled;
          break;
        }
      }
    }
  }

  // After a cancel the reader may still be waiting on the pipe or in `send`; both steps must come
  // before the join.
  channel->raise_gone_flag();
  channel->close_receiver();
  std::optional<ExitStatus> status;
  std::string wait_error;
  try {
    status = child.wait();
  } catch (const std::exception& e) {
    // Kept rather than thrown at once, so the reader is joined first and a polling error, the
    // earlier cause, is reported ahead of this one.
    wait_error = e.what();
  }
  reader.join();
  // Set only once the child has been waited for and the reader joined; from here on `Cleanup` has
  // nothing left to do.
  finished = true;

  if (end == End::PollFailed) throw FfmpegError("Attente de FFmpeg impossible: " + poll_error);
  if (!status) throw FfmpegError("Attente de FFmpeg impossible: " + wait_error);
  if (reader_failed->load()) throw FfmpegError("Lecture de FFmpeg interrompue");
  FfmpegWaitOutcome outcome;
  outcome.status = *status;
  // The flag is read once more, so a cancel raised just as FFmpeg exits by itself is still
  // reported as Cancelled, along with the real exit status.
  outcome.kind = (end == End::Exited && !cancel.load()) ? FfmpegWaitOutcome::Kind::Exited
                                                        : FfmpegWaitOutcome::Kind::Cancelled;
  return outcome;
}

}  // namespace vm
