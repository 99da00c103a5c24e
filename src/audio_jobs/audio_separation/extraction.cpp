/*
 * Turns one audio stream of a media file into a WAV in the work folder and reports its path,
 * duration and size. FFmpeg writes the file first, then FFprobe and stat examine that output
 * rather than the source, so the figures describe what was really written. A guard object removes
 * the WAV on each way out except the successful one.
 */
#include "audio_jobs/audio_separation/extraction.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "audio_jobs/audio_separation/diagnostics.hpp"
#include "audio_jobs/audio_separation/ffmpeg_run.hpp"
#include "audio_jobs/audio_separation/work_cache.hpp"
#include "engines/ffmpeg/setup.hpp"
#include "velmaris/base/text.hpp"
#include "velmaris/base/uuid.hpp"

namespace vm::audio_separation {

namespace {

// The value of format → duration when it is a text that reads as a number; else 0.
double probed_duration(const Json& doc) {
  // The text must be a number from start to end: "12.5" gives 12.5, while "12.5s" and "N/A" give
  // 0. A duration stored as a JSON number also gives 0, since only strings are read.
  std::string text = "0";
  if (doc.is_object()) {
    auto f = doc.find("format");
    if (f != doc.end() && f->is_object()) {
      auto d = f->find("duration");
      if (d != f->end() && d->is_string()) text = d->get<std::string>();
    }
  }
  try {
    size_t used = 0;
    const double v = std::stod(text, &used);
    return used == text.size() ? v : 0.0;
  } catch (const std::exception&) {
    return 0.0;
  }
}

// Removes the work file unless the extraction got to its answer.
struct RemoveUnlessKept {
  // A reference, so the path string must be declared before the guard and outlive it.
  const std::string& path;
  bool keep = false;
  ~RemoveUnlessKept() {
    if (!keep) ::unlink(path.c_str());
  }
};

}  // namespace

Json ExtractedSeparationAudio::to_json() const {
  return Json{{"path", path}, {"duration_seconds", duration_seconds}, {"bytes", bytes}};
}

bool progress_on(const ExtractArgs& a) {
  return a.progress_event && a.total_duration_seconds && *a.total_duration_seconds > 0;
}

std::vector<std::string> build_separation_extract_args(const ExtractArgs& a, const std::string& output, bool progress) {
  std::vector<std::string> args{"-y"};
  for (auto& s : local_input(a.video_path)) args.push_back(s);
  // The index counts audio streams only: 1 means the second audio stream, even if it is the file's
  // third stream overall. FFmpeg applies options to the next file named, so these must stay
  // between the input and the output.
  args.insert(args.end(), {"-map", "0:a:" + std::to_string(a.audio_index), "-ac", "2", "-ar",
                           std::to_string(a.sample_rate.value_or(48000)), "-c:a", "pcm_s16le"});
  if (progress)
    for (auto& s : progress_args()) args.push_back(s);
  args.push_back(output);
  return args;
}

ExtractedSeparationAudio extract_audio_for_separation(const ExtractArgs& a, const FfmpegState& ffmpeg_state,
                                                      host::EventBus& events) {
  diagnostic("extract_audio_for_separation | video=" + a.video_path + " audio_index=" + std::to_string(a.audio_index));
  const std::string output = cache_dir() + "/" + uuid_v7() + ".wav";
  const std::string ffmpeg = ffmpeg_state.ffmpeg_path();
  // Set up before FFmpeg starts, so a run that fails halfway leaves no partial WAV. If no file
  // exists yet, the failed unlink is ignored.
  RemoveUnlessKept cleanup{output};

  const bool progress = progress_on(a);
  const auto args = build_separation_extract_args(a, output, progress);
  if (progress)
    run_ffmpeg_with_progress(ffmpeg, args, events, *a.progress_event, *a.total_duration_seconds);
  else
    run_ffmpeg_plain(ffmpeg, args);

  const std::string ffprobe = ffmpeg_state.ffprobe_path();
  const ProbeRun probe = run_ffprobe(ffprobe, {"-v", "error", "-print_format", "json", "-show_format", "-select_streams",
                                               "a:0", "-show_streams", "-protocol_whitelist", "file,pipe,crypto", output});
  if (!probe.success) throw std::runtime_error("ffprobe failed on extracted audio");
  Json doc;
  try {
    doc = Json::parse(lossy_utf8(probe.out));
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("ffprobe parse: ") + e.what());
  }
  ExtractedSeparationAudio out;
  out.path = lossy_utf8(output);
  // An unreadable duration does not fail the extraction; the answer then carries 0.
  out.duration_seconds = probed_duration(doc);
  struct stat st {};
  if (::stat(output.c_str(), &st) != 0) throw std::runtime_error("stat: " + os_error_text(errno));
  out.bytes = static_cast<uint64_t>(st.st_size);
  diagnostic("extract OK | path=" + out.path + " duration=" + number_text(out.duration_seconds) +
             "s bytes=" + std::to_string(out.bytes));
  // Must remain the last step before the return: a throw from the probe, the parsing or stat still
  // has to remove the file.
  cleanup.keep = true;
  return out;
}

}  // namespace vm::audio_separation
