// Supervision of FFmpeg children, shared by every job that runs FFmpeg: starting it the one
// safe way, reading its output pipes line by line, following its `-progress` blocks, keeping
// the tail of its error output, and the supervision loop with a cancel flag.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "velmaris/base/child_process.hpp"

namespace vm {

// The error of an FFmpeg-runtime operation; what() is the exact text callers pass on.
struct FfmpegError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------------------------------------
// Starting children

// The argument vector of an FFmpeg child: the executable, "-nostdin", then `args`. FFmpeg
// otherwise reads the terminal and can stop the app's process group or swallow its input.
// A leading "-nostdin" already in `args` is not repeated.
std::vector<std::string> ffmpeg_argv(const std::string& ffmpeg, const std::vector<std::string>& args);
// FFprobe has no -nostdin: the executable then `args` (standard input is /dev/null anyway).
std::vector<std::string> ffprobe_argv(const std::string& ffprobe, const std::vector<std::string>& args);

struct FfmpegSpawnOptions {
  bool capture_stdout = false;  // else /dev/null
  bool capture_stderr = true;   // wait_for_ffmpeg_process needs it
  std::optional<std::string> cwd;
};

// Starts FFmpeg (posix_spawn, standard input /dev/null, dies with the app, "-nostdin" first).
// Throws std::system_error as ChildProcess::spawn does when it cannot start.
ChildProcess spawn_ffmpeg(const std::string& ffmpeg, const std::vector<std::string>& args,
                          const FfmpegSpawnOptions& options = {});
// The same for FFprobe, without "-nostdin".
ChildProcess spawn_ffprobe(const std::string& ffprobe, const std::vector<std::string>& args,
                           const FfmpegSpawnOptions& options = {});

// ---------------------------------------------------------------------------------------------
// Reading output pipes

// Lines of a child's output pipe, tolerant of bytes that are not UTF-8. Only the line feed
// separates lines; every trailing CR/LF is removed (carriage returns inside a line stay), and
// invalid UTF-8 becomes U+FFFD. The end of the pipe or a read error ends the sequence (the error
// is not reported). A final line without a line feed is still yielded at the end of the pipe;
// a read error or a stop drops it.
class LossyLineReader {
 public:
  static constexpr std::size_t kBufferSize = 8192;
  // `fd` is read; the reader closes it when `owns_fd`. When `stop` is given, reads wait at most
  // 50 ms at a time and the sequence ends once *stop is true, so a pipe kept open by some other
  // process never pins the reading thread.
  explicit LossyLineReader(int fd, bool owns_fd = false, const std::atomic<bool>* stop = nullptr);
  ~LossyLineReader();
  LossyLineReader(const LossyLineReader&) = delete;
  LossyLineReader& operator=(const LossyLineReader&) = delete;
  // Moving hands over the descriptor (and its ownership) with any bytes already buffered.
  LossyLineReader(LossyLineReader&& other) noexcept;
  LossyLineReader& operator=(LossyLineReader&&) = delete;

  // The next line, or nullopt at the end of the sequence.
  std::optional<std::string> next();

 private:
  enum class Fill { Data, End, Failed };
  Fill fill();  // Failed on a read error or a stop

  int fd_;
  bool owns_;
  const std::atomic<bool>* stop_;
  bool ended_ = false;
  std::vector<char> buf_;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  std::string line_;  // raw bytes of the current line; its capacity is reused
};

// The line sequence of a child's output pipe: `while (auto line = lines.next())`.
inline LossyLineReader lossy_lines(int fd, bool owns_fd = false, const std::atomic<bool>* stop = nullptr) {
  return LossyLineReader(fd, owns_fd, stop);
}

// Decodes one raw line as LossyLineReader does (U+FFFD for invalid UTF-8, trailing CR/LF removed).
std::string lossy_line_text(std::string_view raw);

// ---------------------------------------------------------------------------------------------
// The -progress protocol

// True when `line`, leading Unicode white space removed, is `key=...` with a non-empty key of
// ASCII letters, digits and '_' only. Lets readers keep progress lines out of an error text.
bool is_ffmpeg_progress_kv(std::string_view line);

// The values of one -progress block, each absent until read with a usable value.
struct FfmpegProgressBlock {
  std::optional<double> out_time_sec;  // seconds, never negative
  std::optional<uint64_t> total_size;  // bytes
  std::optional<float> fps;            // finite, > 0
  std::optional<float> speed;          // finite, > 0

  // Accumulates one line; on the block's "progress=..." line hands over the completed block
  // and starts the next one empty. Every other line hands over nothing.
  std::optional<FfmpegProgressBlock> feed(std::string_view line);
  bool has_out_time() const { return out_time_sec.has_value(); }
};

// ---------------------------------------------------------------------------------------------
// Error tail

// The newest lines of a child's error output, oldest first, at most `capacity` of them. Not
// thread-safe: wrap it in vm::Guarded when a reader thread and a supervisor share it.
class FfmpegErrorTail {
 public:
  explicit FfmpegErrorTail(std::size_t capacity = 200) : capacity_(capacity) {}
  void push(std::string line);
  // The last `n` lines (fewer when it holds fewer), oldest first, joined with line feeds.
  std::string last_lines(std::size_t n) const;
  std::vector<std::string> lines() const { return {lines_.begin(), lines_.end()}; }
  std::size_t size() const { return lines_.size(); }

 private:
  std::size_t capacity_;
  std::deque<std::string> lines_;
};

// ---------------------------------------------------------------------------------------------
// Supervision

struct FfmpegWaitOutcome {
  enum class Kind { Exited, Cancelled };
  Kind kind = Kind::Exited;
  ExitStatus status;  // Exited: the child's status; Cancelled: that of the killed child
  bool cancelled() const { return kind == Kind::Cancelled; }
};

// Supervises one FFmpeg child (spawned with standard error piped) to its end. Standard error is
// read on the thread "ffmpeg-stderr" into a channel of 64 lines; each line goes to `on_line` on
// the calling thread, in order. The cancel flag is looked at after every line and at least every
// 50 ms; once raised the child is killed (SIGKILL). The child is always reaped and the reader
// thread joined before this returns. Cancelled when the flag is raised at the end (even if the
// child had just ended on its own), else Exited with the child's status.
// Throws FfmpegError: "stderr FFmpeg indisponible", "Lecture de FFmpeg impossible: {}",
// "Attente de FFmpeg impossible: {}", "Lecture de FFmpeg interrompue". An exception thrown by
// `on_line` propagates after the child has been killed and reaped.
FfmpegWaitOutcome wait_for_ffmpeg_process(ChildProcess& child, const std::atomic<bool>& cancel,
                                          const std::function<void(std::string)>& on_line);

}  // namespace vm
