/*
 * Cuts one audio stream into an m4a file in the transcription cache, uploads it as a multipart
 * request, and removes such files singly or by age. Extraction runs FFmpeg, then ffprobe on the
 * result, and answers with path, duration and size; the upload accepts only a path inside that
 * same cache folder. Extraction, deletion and sweep throw std::runtime_error, whereas the upload
 * turns its expected failures into UploadError values.
 */
#include "audio_jobs/transcription/transcription.hpp"

#include <sys/stat.h>

#include <atomic>
#include <charconv>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "audio_jobs/audio_separation/cloud_request.hpp"
#include "engines/ffmpeg/exit_status.hpp"
#include "engines/ffmpeg/utils.hpp"
#include "storage/project/errors.hpp"
#include "storage/project/fs_util.hpp"
#include "velmaris/base/text.hpp"
#include "velmaris/base/uuid.hpp"
#include "velmaris/host/paths.hpp"

namespace vm::transcription {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Bounds of the children: an extraction decodes the whole stream once; the probe reads a header.
constexpr std::chrono::milliseconds kFfmpegBound = 4h;
constexpr std::chrono::milliseconds kFfprobeBound = 60s;
// Limits the captured output of each child to 1 MiB per stream, for the probe's JSON as well as
// for error text.
constexpr size_t kStderrCap = 1u << 20;

// Only builds the path and creates nothing, which is enough for the upload's containment check;
// cache_dir adds the creation.
std::string cache_folder_path() {
  try {
    return host::app_cache_dir() + "/transcription";
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("app_cache_dir failed: ") + e.what());
  }
}

std::string sys_text(const std::error_code& ec) { return storage::io_error_text(std::system_error(ec)); }

}  // namespace

std::string cache_dir() {
  const std::string dir = cache_folder_path();
  try {
    storage::create_dirs(dir);
  } catch (const std::exception& e) {
    throw std::runtime_error("mkdir cache failed: " + storage::io_error_text(e));
  }
  return dir;
}

Json to_json(const ExtractedAudio& a) {
  return Json{{"path", a.path}, {"duration_seconds", a.duration_seconds}, {"bytes", a.bytes}};
}

Json to_json(const UploadProgress& p) {
  return Json{{"bytes_sent", p.bytes_sent}, {"total_bytes", p.total_bytes}, {"percent", p.percent}};
}

std::string plain_decimal(double v) {
  // 512 bytes are enough for any finite double in fixed notation: the longest shortest-form text
  // stays under 330 characters.
  char buf[512];
  // The fixed format rules out an exponent, and leaving out a precision gives the shortest text
  // that reads back to the same value.
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buf, end);
}

std::vector<std::string> extraction_args(const ExtractRequest& r, const std::string& output) {
  std::vector<std::string> a{"-y", "-protocol_whitelist", "file,pipe,crypto", "-i", r.input_path};
  // Both cut options follow "-i" and so apply to the output: FFmpeg decodes from the start and
  // drops what comes before the in point. With in 10 and out 25 the file lasts 15 s, since "-to"
  // is a position and not a length.
  if (r.in_seconds) a.insert(a.end(), {"-ss", plain_decimal(*r.in_seconds)});
  if (r.out_seconds) a.insert(a.end(), {"-to", plain_decimal(*r.out_seconds)});
  // "0:a:N" counts audio streams only, from 0, so index 1 is the second audio stream whatever
  // video streams precede it. The output path must stay last, after the options that apply to it.
  a.insert(a.end(), {"-map", "0:a:" + std::to_string(r.audio_index), "-ac", "1", "-ar", "16000", "-c:a", "aac",
                     "-b:a", "64k", "-movflags", "+faststart", output});
  return a;
}

double probe_duration(const std::string& ffprobe_json) {
  const Json doc = parse_json_strict(ffprobe_json);
  // A missing or non-string duration leaves this default, which parses to 0; only malformed JSON
  // throws.
  std::string text = "0";
  if (doc.is_object()) {
    auto f = doc.find("format");
    if (f != doc.end() && f->is_object()) {
      auto d = f->find("duration");
      if (d != f->end() && d->is_string()) text = d->get<std::string>();
    }
  }
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be consumed: "12.5" gives 12.5, but "12.5s" and "N/A" give 0.
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

ExtractedAudio extract_audio_for_transcription(const ExtractRequest& r, const std::string& ffmpeg,
                                               const std::string& ffprobe) {
  // A fresh UUID per call keeps simultaneous extractions from writing to the same file. After a
  // later throw the file stays in the cache until the sweep finds it more than a day old.
  const std::string output = cache_dir() + "/" + uuid_v7() + ".m4a";
  SpawnOptions run;
  run.argv = ffmpeg_argv(ffmpeg, extraction_args(r, output));
  RunResult done;
  try {
    done = run_with_timeout(run, kFfmpegBound, OutputCaps{kStderrCap, kStderrCap});
  } catch (const std::system_error& e) {
    throw std::runtime_error("ffmpeg spawn: " + os_error_text(e.code().value()));
  }
  // An empty status must be handled before the dereference below; it is reported as an end by
  // signal 9.
  if (!done.status) throw std::runtime_error("ffmpeg exit signal: 9 (SIGKILL): " + lossy_utf8(done.err));
  if (!done.status->success())
    throw std::runtime_error("ffmpeg exit " + exit_status_description(*done.status) + ": " + lossy_utf8(done.err));

  SpawnOptions probe;
  // Probes the finished output and not the input, so the duration is that of the cut.
  probe.argv = ffprobe_argv(ffprobe, {"-v", "error", "-protocol_whitelist", "file,pipe,crypto", "-print_format",
                                      "json", "-show_format", "-select_streams", "a:0", "-show_streams", output});
  RunResult probed;
  try {
    probed = run_with_timeout(probe, kFfprobeBound, OutputCaps{kStderrCap, kStderrCap});
  } catch (const std::system_error& e) {
    throw std::runtime_error("ffprobe spawn: " + os_error_text(e.code().value()));
  }
  // This covers both a probe without a status and one with a failing exit.
  if (!probed.status || !probed.status->success()) throw std::runtime_error("ffprobe failed on extracted audio");
  double duration = 0;
  try {
    duration = probe_duration(probed.out);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("ffprobe parse: ") + e.what());
  }
  std::error_code ec;
  const auto size = fs::file_size(output, ec);
  if (ec) throw std::runtime_error("stat: " + sys_text(ec));
  return ExtractedAudio{lossy_utf8(output), duration, static_cast<uint64_t>(size)};
}

CreateResult upload_audio_for_transcription(const TranscriptionUploadArgs& args, host::EventBus& events,
                                            const CloudJobConfig& config) {
  using namespace audio_separation;
  std::string base;
  std::string audio;
  try {
    // Both checks come before the file is opened or a request is built; a refusal by either
    // becomes a Network error.
    base = checked_service_base(args.base_url, config);
    audio = checked_inside(args.audio_path, cache_folder_path());
  } catch (const std::runtime_error& e) {
    return UploadError::network(e.what());
  }
  // The request below keeps a pointer to this file, so it must stay in place until perform
  // returns.
  std::optional<UploadFile> opened;
  try {
    opened.emplace(open_upload_file(audio));
  } catch (const std::system_error& e) {
    return UploadError::network(e.what());
  }
  // The progress callback refers to this counter and to the event bus, so it is valid only while
  // this function runs.
  std::atomic<uint64_t> sent{0};
  const uint64_t total = opened->size;
  CloudRequest req;
  req.method = "POST";
  req.url = base + "/api/v1/transcriptions";
  req.bearer_token = args.bearer_token;
  req.multipart = CloudRequest::Multipart{
      "payload", args.payload_json, "audio.m4a", "audio", "audio/mp4",
      StreamedPart{&*opened, [&events, &sent, total, gate = std::make_shared<ProgressGate>()](uint64_t length) {
                     // fetch_add returns the old value, so the length is added again to get the
                     // running total: after 65,536 bytes, a block of 1,000 gives 66,536.
                     const uint64_t now = sent.fetch_add(length) + length;
                     // The gate is shared by pointer, so copies of the callback keep one common
                     // pacing state.
                     if (!gate->due(now, total)) return;
                     try {
                       // UploadProgress here is this namespace's own record, with snake_case keys:
                       // it hides the one that the using directive above brings in, while
                       // upload_percent comes from there.
                       events.emit(kUploadProgressEvent, to_json(UploadProgress{now, total, upload_percent(now, total)}));
                     } catch (...) {
                       // a lost progress event does not stop the upload
                     }
                   }}};
  req.total_timeout = config.transcription_timeout;
  CloudAnswer answer;
  try {
    answer = perform(req, config);
  } catch (const TransportFailure& e) {
    return UploadError::network(e.what());
  }
  // Any HTTP status that was received is mapped here; only a TransportFailure becomes a Network
  // error.
  return map_create_response(static_cast<uint16_t>(answer.status), std::move(answer.body));
}

void delete_temp_audio(const std::string& path) {
  struct stat st {};
  // A path that cannot be examined counts as already gone, which makes a repeated deletion
  // harmless.
  if (::stat(path.c_str(), &st) != 0) return;
  const std::string dir = cache_dir();
  std::error_code ec;
  const fs::path root = fs::canonical(dir, ec);
  if (ec) throw std::runtime_error("canonicalize cache: " + sys_text(ec));
  const fs::path target = fs::canonical(path, ec);
  if (ec) throw std::runtime_error("canonicalize path: " + sys_text(ec));
  auto r = root.begin();
  auto t = target.begin();
  // Compares whole path components of the two resolved paths, so a sibling folder such as
  // transcription2 does not pass as transcription. The folder itself does match, and then fails at
  // unlink because it is a directory.
  for (; r != root.end(); ++r, ++t)
    if (t == target.end() || *r != *t) throw std::runtime_error("refused to delete outside cache: " + path);
  if (::unlink(target.c_str()) != 0) throw std::runtime_error("delete: " + os_error_text(errno));
}

uint32_t cleanup_transcription_cache_orphans(std::chrono::system_clock::time_point now) {
  const std::string dir = cache_dir();
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) throw std::runtime_error("readdir: " + sys_text(ec));
  uint32_t count = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) throw std::runtime_error("readdir entry: " + sys_text(ec));
    struct stat st {};
    // lstat looks at a link itself, so the age of its target plays no part.
    if (::lstat(it->path().c_str(), &st) != 0) throw std::runtime_error("stat: " + os_error_text(errno));
    const auto modified = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                        std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    if (modified > now) continue;
    // Strictly older: at exactly 86,400 s an entry stays, at 86,401 s it is unlinked.
    if (now - modified > std::chrono::seconds(86400)) {
      ::unlink(it->path().c_str());
      // Counts the attempt, whether or not the unlink succeeded.
      ++count;
    }
  }
  // A failing increment turns the iterator into the end iterator and so leaves the loop; this test
  // reports the failure instead of returning a short count.
  if (ec) throw std::runtime_error("readdir entry: " + sys_text(ec));
  return count;
}

}  // namespace vm::transcription
