// The proxy job registry: every running FFmpeg job of the media proxies (transcodes, remuxes,
// share renditions) under its job id, the first-in first-out queue of waiting transcode
// requests, and the threads that follow one FFmpeg child (error-output reader, progress reader,
// live-playable watcher). The job kinds' own supervisors live in transcode, remux and share.
//
// Locks: the registry, the queue and each job's error tail each have their own mutex and no
// code path holds two of them at once. A job is killed and reaped only after the registry lock
// is released.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engines/ffmpeg/utils.hpp"
#include "velmaris/base/child_process.hpp"
#include "velmaris/base/guarded.hpp"
#include "velmaris/base/json.hpp"

namespace vm::host {
class AppContext;
}

namespace vm::proxy {

// Set once by a reader thread at the end of its pipe; waited for with a bound.
class ReaderDone {
 public:
  void set();
  bool wait(std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
};

// One running FFmpeg child of a proxy job. Destroying it kills and reaps the child first.
struct TranscodeJob {
  std::string master_playlist;
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<Guarded<FfmpegErrorTail>> stderr_tail = std::make_shared<Guarded<FfmpegErrorTail>>(FfmpegErrorTail(200));
  // The error-output reader has read the pipe to its end: the tail then holds FFmpeg's last
  // lines, which its end can otherwise outrun.
  std::shared_ptr<ReaderDone> stderr_done = std::make_shared<ReaderDone>();
  // The progress reader has read the pipe to its end (or stopped): the job's end waits for it,
  // since dropping the job raises the cancel flag, which would cut off the last blocks unread.
  std::shared_ptr<ReaderDone> progress_done = std::make_shared<ReaderDone>();
  ChildProcess child;

  TranscodeJob() = default;
  TranscodeJob(const TranscodeJob&) = delete;
  TranscodeJob& operator=(const TranscodeJob&) = delete;
  ~TranscodeJob();
};

// Sets the cancel flag, kills the child and reaps it; failures ignored.
void kill_job(TranscodeJob& job);

// Called from the progress reader once per -progress block: current output time (s),
// percentage (0..100), estimated seconds left.
using ProgressHandler = std::function<void(double current_sec, double percent, double eta_sec)>;

enum class JobKind { Transcode, Remux, Share };

// The projects that follow one share rendition: a later request for the same rendition joins
// the running job instead of starting another, and every joined project hears its events.
class ShareAudience {
 public:
  explicit ShareAudience(std::string first) : ids_{std::move(first)} {}
  void join(const std::string& project_id);
  std::vector<std::string> project_ids() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> ids_;
};

// A registry slot. It is reserved (job still null) before its folder is touched, so one entry
// folder never has two writers; it stays, job gone, while the supervisor finishes (MP4 copy,
// recording), so a new request for that entry cannot empty the folder meanwhile.
struct JobSlot {
  JobKind kind = JobKind::Transcode;
  std::string folder_name;  // the entry folder's name in the cache directory: the key, or "share-<key>"
  std::string key;          // the cache key (share: the share media key)
  std::string folder;       // the entry folder's path
  std::string source_path;  // as requested
  std::string project_id;
  std::unique_ptr<TranscodeJob> job;  // null while starting and while finishing
  bool finishing = false;
  std::shared_ptr<ShareAudience> audience;  // share jobs only
};

// A transcode request waiting for its turn.
struct QueuedJob {
  std::string job_id;
  std::string source_path;
  std::string project_id;
  uint32_t max_height = 0;
  uint32_t crf = 0;
  bool video_only = false;
  std::string key;  // the playback key, computed when it was queued
};

using JobRegistry = Guarded<std::map<std::string, JobSlot>>;
using JobQueue = Guarded<std::deque<QueuedJob>>;

// Counts the job threads still running, so a test (or an orderly exit) can wait for them.
class JobThreads {
 public:
  void started();
  void ended();
  // True when every job thread has ended within `timeout`.
  bool wait_idle(std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  size_t running_ = 0;
};

// Managed state: the job registry and the transcode queue, shared with every job thread.
class ProxyState {
 public:
  std::shared_ptr<JobRegistry> registry = std::make_shared<JobRegistry>();
  std::shared_ptr<JobQueue> queue = std::make_shared<JobQueue>();
  std::shared_ptr<JobThreads> threads = std::make_shared<JobThreads>();

  // Empties the queue, kills every registered job and waits (bounded) for the job threads.
  // Answers whether they all ended.
  bool shutdown(std::chrono::milliseconds timeout = std::chrono::seconds(10));
};

// ---------------------------------------------------------------------------------------------
// Registry operations (each takes the registry lock briefly; a poisoned lock throws ProxyError
// "poisoned lock: another task failed inside").

enum class Reserve { Reserved, InFlight, Busy };
struct Reservation {
  Reserve outcome = Reserve::Reserved;
  std::string job_id;  // InFlight: the id of the job that already works on the entry
};
// Reserves `slot` under `job_id`, unless a job already works on the same entry folder (then
// InFlight with that job's id) or, with `require_empty`, any job is registered (Busy).
Reservation reserve_slot(JobRegistry& registry, const std::string& job_id, JobSlot slot, bool require_empty);
// Puts the started job into its reserved slot. False when the slot is gone (it was cancelled
// meanwhile): the job is then killed, outside the lock.
bool fill_slot(JobRegistry& registry, const std::string& job_id, std::unique_ptr<TranscodeJob> job);
// Removes a slot and answers it; its job (if any) dies when the caller drops it.
std::optional<JobSlot> take_slot(JobRegistry& registry, const std::string& job_id);

// How a supervised job's child ended.
struct JobEnd {
  ExitStatus status;
  bool cancelled = false;
  std::shared_ptr<Guarded<FfmpegErrorTail>> tail;
  std::shared_ptr<ReaderDone> tail_done;
};
enum class JobWait { Ended, Gone, Poisoned };
// Polls the registry every `poll` until the child of `job_id` has exited, then takes the job out
// of its slot (the slot stays reserved, marked finishing, until the supervisor releases it) and
// drops it outside the lock. Gone: the job left the registry meanwhile (a cancel took it).
JobWait await_job_end(JobRegistry& registry, const std::string& job_id, std::chrono::milliseconds poll,
                      JobEnd& end);
// Frees the job's entry folder for the next job (a poisoned registry is left as it is).
void release_job_slot(JobRegistry& registry, const std::string& job_id);
bool registry_empty(JobRegistry& registry);

// ---------------------------------------------------------------------------------------------
// Job threads. Each is detached and counted in `threads`; failing to start one throws
// std::runtime_error "failed to spawn thread".

void start_thread(const std::shared_ptr<JobThreads>& threads, std::function<void()> body);

// Reads FFmpeg's error output (taking ownership of `fd`) into the tail until the pipe ends.
void start_stderr_reader(const std::shared_ptr<JobThreads>& threads, int fd,
                         std::shared_ptr<Guarded<FfmpegErrorTail>> tail, std::shared_ptr<ReaderDone> done);
// Reads FFmpeg's -progress output (taking ownership of `fd`) and calls `handler` per block,
// until the pipe ends or the cancel flag is raised; then sets `done`.
void start_progress_reader(const std::shared_ptr<JobThreads>& threads, int fd,
                           std::shared_ptr<std::atomic<bool>> cancelled, double duration_sec,
                           ProgressHandler handler, std::shared_ptr<ReaderDone> done);

// "out_time_us=" values: an optional leading "+", then digits only; anything else (empty, a
// sign alone, "-", "N/A", an overflow) gives nothing, or 0 from parse_out_time_us.
std::optional<uint64_t> read_out_time_us(std::string_view value);
uint64_t parse_out_time_us(std::string_view value);
// The output time a job has reached: FFmpeg writes "N/A" in some blocks (and can step back a
// little), so an unreadable or smaller value keeps the time already reached and the progress
// never goes backwards.
class OutputTime {
 public:
  void update(std::string_view value);
  uint64_t us() const { return us_; }

 private:
  uint64_t us_ = 0;
};
struct ProgressFigures {
  double current_sec;
  double percent;
  double eta_sec;
};
// The figures of one block: output time `out_time_us`, duration D (raised to 0.001 s), and the
// seconds since the reader started.
ProgressFigures progress_figures(uint64_t out_time_us, double duration_sec, double elapsed_sec);

struct WatchTarget {
  std::string job_id;
  std::string key;
  std::string folder;
  std::string master_path;
  bool expects_audio = false;
};
// Sends "proxy:livePlayable" once the partial output can be played (master names a variant,
// first video segment and, when audio is expected, first audio segment present). Checks at once
// and then every `interval`, for at most 120 s, while the cancel flag is down.
void start_live_watcher(host::AppContext& app, const std::shared_ptr<JobThreads>& threads, WatchTarget target,
                        std::shared_ptr<std::atomic<bool>> cancelled, std::chrono::milliseconds interval);

// ---------------------------------------------------------------------------------------------
// Small shared pieces

// "Some(n)" for an exit code, "None" for an end by a signal.
std::string exit_status_text(const ExitStatus& status);
// Files a finished rendition in the managed cache under `key` (entry folder `folder`), then
// evicts down to the limit keeping it. Throws ProxyError "Le proxy n'a pas pu être enregistré
// dans le cache : {}" when no entry could be written (no cache, unreadable source, failed save).
void record_rendition(host::AppContext& app, const std::string& key, const std::string& folder,
                      const std::string& source, const std::string& project_id,
                      const std::optional<std::string>& mp4);
// The tail's lines that tell the cause (ffmpeg_error_summary), once its reader has drained the
// pipe (at most 2 s after FFmpeg ended); "" when its lock is poisoned.
std::string last_error_lines(Guarded<FfmpegErrorTail>& tail, ReaderDone& done);
// Emits to every window; a failure is ignored.
void emit_event(host::AppContext& app, const std::string& name, Json payload);
Json proxy_error_payload(const std::string& job_id, const std::string& kind, const std::string& message);
// Removes a folder with everything in it; failures ignored.
void remove_tree(const std::string& path);
// The source's modification time (whole Unix seconds, 0 before the epoch) and size; nullopt
// when its metadata cannot be read.
struct FileStamp {
  uint64_t mtime = 0;
  uint64_t size = 0;
};
std::optional<FileStamp> file_stamp(const std::string& path);
bool is_regular_file(const std::string& path);

}  // namespace vm::proxy
