/*
 * Keeps the running FFmpeg jobs in a registry of slots and follows each one from reservation to
 * release. A slot is reserved under a job id, filled once the child process runs, emptied by
 * await_job_end when the child exits, and removed by release_job_slot. Reader threads turn the
 * child's pipes into error lines and progress figures, and a watcher announces when the output can
 * be played. These threads are detached but counted, so shutdown can wait for them. Destroying a
 * TranscodeJob kills its child, so jobs are moved out of the registry under its lock and destroyed
 * after it is released.
 */
#include "media/proxy/jobs.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <thread>

#include "engines/ffmpeg/error_summary.hpp"
#include "media/proxy/cache.hpp"
#include "media/proxy/error.hpp"
#include "media/proxy/master_playlist.hpp"
#include "velmaris/base/detached_thread.hpp"
#include "velmaris/base/log.hpp"
#include "velmaris/base/text.hpp"
#include "velmaris/host/commands.hpp"

namespace fs = std::filesystem;

namespace vm::proxy {

namespace {

// Turns a poisoned lock into a ProxyError with the same text, the error type whose message is
// handed to the interface.
template <class G>
auto lock_or_throw(G& guard) {
  try {
    return guard.lock();
  } catch (const PoisonedError& e) {
    throw ProxyError(e.what());
  }
}

constexpr const char* kNotRecorded = "Le proxy n'a pas pu être enregistré dans le cache : ";
// How long a job's end waits for its progress reader to reach the end of the pipe.
constexpr auto kProgressDrainWait = std::chrono::seconds(5);

// True for anything stat can reach, folders included; a link whose target is missing counts as
// absent.
bool file_exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

TranscodeJob::~TranscodeJob() { kill_job(*this); }

void kill_job(TranscodeJob& job) {
  // Set before the kill, so a thread that shares the flag sees the stop no later than the child's
  // end.
  job.cancelled->store(true);
  try {
    // Errors are swallowed because the destructor calls this function, and an exception leaving a
    // destructor would end the program.
    job.child.kill_and_reap();
  } catch (...) {
  }
}

// The flag stays set, so a wait that begins after the reader has finished returns at once.
void ReaderDone::set() {
  std::lock_guard l(mutex_);
  done_ = true;
  cv_.notify_all();
}

// Returns false when the time runs out first. The predicate guards against spurious wake-ups.
bool ReaderDone::wait(std::chrono::milliseconds timeout) {
  std::unique_lock l(mutex_);
  return cv_.wait_for(l, timeout, [this] { return done_; });
}

// Joining twice with the same project keeps one entry, and the order of first joining is kept.
void ShareAudience::join(const std::string& project_id) {
  std::lock_guard l(mutex_);
  for (const auto& id : ids_)
    if (id == project_id) return;
  ids_.push_back(project_id);
}

// Returns a copy, so the caller can go through it without holding the mutex.
std::vector<std::string> ShareAudience::project_ids() const {
  std::lock_guard l(mutex_);
  return ids_;
}

void JobThreads::started() {
  std::lock_guard l(mutex_);
  ++running_;
}

void JobThreads::ended() {
  std::lock_guard l(mutex_);
  if (--running_ == 0) idle_.notify_all();
}

// Returns false if threads are still running at the timeout; they are not stopped by it.
bool JobThreads::wait_idle(std::chrono::milliseconds timeout) {
  std::unique_lock l(mutex_);
  return idle_.wait_for(l, timeout, [this] { return running_ == 0; });
}

bool ProxyState::shutdown(std::chrono::milliseconds timeout) {
  try {
    // Cleared before the jobs are killed, so that a supervisor waking up on a vanished job finds
    // no queued request to start.
    queue->lock()->clear();
  } catch (const PoisonedError&) {
  }
  std::map<std::string, JobSlot> slots;
  try {
    // The swap empties the registry in one step: supervisors then find their job gone and stop,
    // and the lock is not held during the kills.
    slots.swap(*registry->lock());
  } catch (const PoisonedError&) {
  }
  slots.clear();  // kills and reaps, outside the lock
  return threads->wait_idle(timeout);
}

// ---------------------------------------------------------------------------------------------
// Registry

Reservation reserve_slot(JobRegistry& registry, const std::string& job_id, JobSlot slot, bool require_empty) {
  // One lock covers the checks and the insertion, so two requests for the same folder cannot both
  // get a slot. A job already writing that folder is reported before the busy case, with its id,
  // so the caller can refer to it.
  auto map = lock_or_throw(registry);
  for (const auto& [id, existing] : *map)
    if (existing.folder_name == slot.folder_name) return {Reserve::InFlight, id};
  if (require_empty && !map->empty()) return {Reserve::Busy, {}};
  (*map)[job_id] = std::move(slot);
  return {Reserve::Reserved, job_id};
}

bool fill_slot(JobRegistry& registry, const std::string& job_id, std::unique_ptr<TranscodeJob> job) {
  {
    auto map = lock_or_throw(registry);
    auto it = map->find(job_id);
    // The slot may have been taken while the child was being started. The new job is then refused
    // and its destruction kills the child, so a cancel in that gap still works.
    if (it != map->end() && !it->second.job && !it->second.finishing) {
      it->second.job = std::move(job);
      return true;
    }
  }
  return false;  // `job` dies here, after the lock
}

// The slot is handed to the caller instead of being destroyed here, so killing a child it still
// holds happens after the lock is released.
std::optional<JobSlot> take_slot(JobRegistry& registry, const std::string& job_id) {
  auto map = lock_or_throw(registry);
  auto it = map->find(job_id);
  if (it == map->end()) return std::nullopt;
  JobSlot slot = std::move(it->second);
  map->erase(it);
  return slot;
}

// The answer can be outdated as soon as the lock is released. To reserve only when nothing runs,
// use reserve_slot with require_empty, which checks and inserts under one lock.
bool registry_empty(JobRegistry& registry) { return lock_or_throw(registry)->empty(); }

// ---------------------------------------------------------------------------------------------
// Threads

void start_thread(const std::shared_ptr<JobThreads>& threads, std::function<void()> body) {
  // Counted before the thread exists: if the thread counted itself, wait_idle could see zero
  // between the spawn and its first step.
  threads->started();
  try {
    spawn_detached("proxy-job", [threads, body = std::move(body)] {
      try {
        // An exception must not escape the thread, which would end the program, nor skip the
        // ended() call that wait_idle depends on.
        body();
      } catch (const std::exception& e) {
        log_error("velmaris::proxy", std::string("[proxy] job thread failed: ") + e.what());
      } catch (...) {
        log_error("velmaris::proxy", "[proxy] job thread failed");
      }
      threads->ended();
    });
  } catch (const std::system_error&) {
    // No thread will run to take the count back, so it is undone here.
    threads->ended();
    throw std::runtime_error("failed to spawn thread");
  }
}

// Takes charge of fd: it is closed here if the thread cannot start, so the caller must not close
// it again after an exception.
void start_stderr_reader(const std::shared_ptr<JobThreads>& threads, int fd,
                         std::shared_ptr<Guarded<FfmpegErrorTail>> tail, std::shared_ptr<ReaderDone> done) {
  try {
    start_thread(threads, [fd, tail, done] {
      // Signals completion however the body ends, so last_error_lines does not wait out its full
      // limit after a failure. Declared before the line reader, it fires after that reader is
      // destroyed.
      struct Finish {
        ReaderDone& d;
        ~Finish() { d.set(); }
      } finish{*done};
      auto lines = lossy_lines(fd, true);
      while (auto line = lines.next()) {
        try {
          tail->lock()->push(std::move(*line));
        } catch (const PoisonedError&) {
          // only diagnostic lines are lost
        }
      }
    });
  } catch (...) {
    ::close(fd);
    throw;
  }
}

// Accepts digits with at most one leading plus sign; an empty text, a lone "+", a minus sign or
// "N/A" gives no value.
std::optional<uint64_t> read_out_time_us(std::string_view value) {
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Checks before multiplying that n * 10 + d still fits. 18446744073709551615 passes, while the
    // same number ending in 6 is refused.
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

uint64_t parse_out_time_us(std::string_view value) { return read_out_time_us(value).value_or(0); }

void OutputTime::update(std::string_view value) {
  // The time never goes backwards, and an unreadable value leaves it alone: after 5000000, both
  // "N/A" and 4000000 keep 5000000.
  if (auto v = read_out_time_us(value)) us_ = std::max(us_, *v);
}

ProgressFigures progress_figures(uint64_t out_time_us, double duration_sec, double elapsed_sec) {
  // The floor avoids a division by zero when the duration is unknown or zero.
  const double d = std::max(duration_sec, 0.001);
  const double t = static_cast<double>(out_time_us) / 1'000'000.0;
  double percent = 100.0 * t / d;
  // Written as a negation so that NaN becomes 0 as well.
  if (!(percent >= 0)) percent = 0;
  if (percent > 100) percent = 100;
  // Assumes the rest runs at the average speed so far: 30 s written of 120 s after 10 s gives 25
  // %, and 75 * 10 / 25 = 30 s left. Up to 0.5 % the estimate would be too unsteady, so 0 is
  // given.
  const double eta = percent > 0.5 ? (100.0 - percent) * elapsed_sec / percent : 0.0;
  return {t, percent, eta};
}

void start_progress_reader(const std::shared_ptr<JobThreads>& threads, int fd,
                           std::shared_ptr<std::atomic<bool>> cancelled, double duration_sec,
                           ProgressHandler handler, std::shared_ptr<ReaderDone> done) {
  try {
    start_thread(threads, [fd, cancelled, duration_sec, handler = std::move(handler), done] {
      struct Finish {
        ReaderDone& d;
        ~Finish() { d.set(); }
      } finish{*done};
      // Elapsed time counts from the start of this reader, not from the child's own start.
      const auto t0 = std::chrono::steady_clock::now();
      OutputTime out;
      // The stop flag also ends a read that waits: a cancelled job's reader returns at once.
      auto lines = lossy_lines(fd, true, cancelled.get());
      while (auto line = lines.next()) {
        if (cancelled->load()) break;
        const std::string_view l = *line;
        if (l.starts_with("out_time_us=")) {
          // 12 is the length of "out_time_us=".
          out.update(l.substr(12));
        } else if (l.starts_with("progress=")) {
          // FFmpeg closes each block of progress keys with this line, so the handler runs once per
          // block with the latest time read.
          const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
          const ProgressFigures f = progress_figures(out.us(), duration_sec, elapsed);
          handler(f.current_sec, f.percent, f.eta_sec);
        }
      }
    });
  } catch (...) {
    ::close(fd);
    throw;
  }
}

void start_live_watcher(host::AppContext& app, const std::shared_ptr<JobThreads>& threads, WatchTarget target,
                        std::shared_ptr<std::atomic<bool>> cancelled, std::chrono::milliseconds interval) {
  host::AppContext* ctx = &app;
  start_thread(threads, [ctx, target = std::move(target), cancelled, interval] {
    // After two minutes the watcher gives up without an event; the job itself is not affected.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
      if (cancelled->load()) return;
      if (std::chrono::steady_clock::now() > deadline) return;
      // The playlist can exist before there is anything to play, so the first video segment must
      // be there too, and the first audio segment when sound is expected.
      const bool playable = file_exists(target.master_path) &&
                            file_exists(target.folder + "/segment_video_000.ts") &&
                            (!target.expects_audio || file_exists(target.folder + "/segment_emb_0_000.ts")) &&
                            master_playlist_complete(target.master_path);
      if (playable) {
        Json p = Json::object();
        p["jobId"] = target.job_id;
        p["proxyPath"] = lossy_utf8(target.master_path);
        p["sourceKey"] = target.key;
        emit_event(*ctx, "proxy:livePlayable", std::move(p));
        // The event is sent once per watcher.
        return;
      }
      std::this_thread::sleep_for(interval);
    }
  });
}

// ---------------------------------------------------------------------------------------------
// Shared pieces

std::string exit_status_text(const ExitStatus& status) { return vm::exit_status_text(status.code); }

void record_rendition(host::AppContext& app, const std::string& key, const std::string& folder,
                      const std::string& source, const std::string& project_id,
                      const std::optional<std::string>& mp4) {
  auto cache = app.states().try_get<CacheState>();
  if (!cache) throw ProxyError(kNotRecorded + std::string("cache absent"));
  auto src = file_stamp(source);
  // errno still holds the reason from the failed stat inside file_stamp, so no other call may come
  // between the two.
  if (!src) throw ProxyError(kNotRecorded + os_error_text(errno));
  CacheEntry e;
  // Relative to the cache folder: key "abc" gives "abc/master.m3u8".
  e.proxy_filename = key + "/master.m3u8";
  e.source_path = lossy_utf8(source);
  e.source_mtime = src->mtime;
  e.source_size = src->size;
  e.last_used = now_secs();
  e.size_bytes = dir_size(folder);
  e.project_ids = {project_id};
  e.proxy_duration_sec = sum_playlist_duration(folder + "/output_video.m3u8");
  e.mp4_filename = mp4;
  try {
    cache->record(key, std::move(e));
  } catch (const std::exception& ex) {
    // The rendition's folder is left in place on failure; complete_rendition has it removed
    // through fail_rendition.
    throw ProxyError(kNotRecorded + std::string(ex.what()));
  }
  try {
    cache->evict_to_fit({key});
  } catch (const std::exception&) {
    // the new entry stands; the next recording evicts again
  }
}

std::string last_error_lines(Guarded<FfmpegErrorTail>& tail, ReaderDone& done) {
  // The result is ignored on purpose: if the reader is still busy after 2 s, the summary uses the
  // lines it has so far.
  done.wait(std::chrono::seconds(2));
  try {
    return ffmpeg_error_summary(tail.lock()->lines());
  } catch (const PoisonedError&) {
    return "";
  }
}

void emit_event(host::AppContext& app, const std::string& name, Json payload) {
  // A failed event is dropped, so it cannot interrupt a job's ending or keep the queue from moving
  // on.
  try {
    app.events().emit(name, std::move(payload));
  } catch (...) {
  }
}

Json proxy_error_payload(const std::string& job_id, const std::string& kind, const std::string& message) {
  Json p = Json::object();
  p["jobId"] = job_id;
  p["kind"] = kind;
  p["message"] = message;
  return p;
}

void remove_tree(const std::string& path) {
  std::error_code ec;
  // This overload reports errors through ec, which is ignored, so a folder that is already gone or
  // cannot be removed does not stop the caller.
  fs::remove_all(path, ec);
}

std::optional<FileStamp> file_stamp(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  FileStamp s;
  // Whole seconds only; a time before 1970 becomes 0, since the field is unsigned.
  s.mtime = st.st_mtim.tv_sec > 0 ? static_cast<uint64_t>(st.st_mtim.tv_sec) : 0;
  s.size = static_cast<uint64_t>(st.st_size);
  return s;
}

bool is_regular_file(const std::string& path) {
  struct stat st {};
  // stat follows links, so a link to a regular file counts, while a folder does not.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace vm::proxy

namespace vm::proxy {

JobWait await_job_end(JobRegistry& registry, const std::string& job_id, std::chrono::milliseconds poll,
                      JobEnd& end) {
  // Between two checks the supervisor sleeps until the child ends, `poll` at most: the end of a
  // run is seen at once rather than up to a poll interval later.
  std::optional<ExitWatch> exit_watch;
  for (;;) {
    std::unique_ptr<TranscodeJob> ended;
    {
      std::optional<JobRegistry::Lock> map;
      try {
        map.emplace(registry.lock());
      } catch (const PoisonedError&) {
        return JobWait::Poisoned;
      }
      auto it = (*map)->find(job_id);
      // A slot that is reserved but not yet filled also counts as gone, so supervision must start
      // after fill_slot has succeeded.
      if (it == (*map)->end() || !it->second.job) return JobWait::Gone;
      if (auto st = it->second.job->child.try_wait()) {
        end.status = *st;
        // Read before the job is dropped, because its destructor sets this same flag and every job
        // would then look cancelled.
        end.cancelled = it->second.job->cancelled->load();
        end.tail = it->second.job->stderr_tail;
        end.tail_done = it->second.job->stderr_done;
        ended = std::move(it->second.job);
        // The slot stays without its job, so its folder remains reserved until the ending calls
        // release_job_slot, and fill_slot refuses to put a new job in it.
        it->second.finishing = true;
      } else if (!exit_watch) {
        // Until the child is reaped its pid cannot be reused, so the watch is tied to the right
        // process. It is created once and kept for later rounds.
        exit_watch.emplace(it->second.job->child.pid());  // not reaped yet: held under the lock
      }
    }
    if (ended) {
      // The blocks FFmpeg wrote before it ended are still to be read: dropping the job stops
      // the reader. Bounded, as a process the child left may hold the pipe open.
      ended->progress_done->wait(kProgressDrainWait);
      return JobWait::Ended;  // reaped already; dropped here, outside the lock
    }
    // The watch exists here: a round without an ended child has either just created it or kept the
    // earlier one.
    exit_watch->wait(poll);
  }
}

void release_job_slot(JobRegistry& registry, const std::string& job_id) {
  try {
    // A slot already taken by a cancel is no error. The returned slot is destroyed at the end of
    // this statement, after take_slot has released the lock.
    take_slot(registry, job_id);
  } catch (const std::exception&) {
  }
}

}  // namespace vm::proxy
