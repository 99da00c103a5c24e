/*
 * Mixes one surround track of a video down to a stereo stem without its centre. The filter and
 * argument builders are pure; extract_center_cut_track checks the request, runs FFmpeg into a
 * temporary file, renames it over the stem and then probes the result for its duration. FFmpeg's
 * error output is condensed into a short message on failure, with the full text logged.
 */
#include "audio_jobs/audio_separation/center_cut.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "audio_jobs/audio_separation/audio_probe.hpp"
#include "audio_jobs/audio_separation/ffmpeg_run.hpp"
#include "engines/ffmpeg/error_summary.hpp"
#include "engines/ffmpeg/setup.hpp"
#include "engines/ffmpeg/text.hpp"
#include "storage/stems/stem_id.hpp"
#include "storage/stems/stems_dir.hpp"
#include "velmaris/base/log.hpp"
#include "velmaris/base/text.hpp"

namespace vm::audio_separation {

Json CenterCutInfo::to_json() const { return Json{{"filePath", file_path}, {"duration", duration}}; }

// The aformat step has to come before the pan, which looks up its channels by name in the layout
// it receives. The "<" in the pan rescales the gains to sum to 1, so the added channels do not
// cause clipping.
std::string build_center_cut_filter(const std::optional<std::string>& assume_layout) {
  if (!assume_layout) return kCenterCutPan;
  if (*assume_layout == "5.1" || *assume_layout == "7.1")
    return "aformat=channel_layouts=" + *assume_layout + "," + kCenterCutPan;
  throw std::runtime_error("assume_layout non supporté: " + debug_quoted(*assume_layout));
}

// The index counts audio streams only: 1 gives "0:a:1", the second audio stream, wherever it
// stands among the file's streams. The format is named explicitly because the temporary's ".tmp"
// ending tells FFmpeg nothing, and `tmp` must stay last so that the preceding options apply to it.
std::vector<std::string> build_center_cut_args(const CenterCutArgs& a, const std::string& filter, const std::string& tmp,
                                               bool progress) {
  std::vector<std::string> args{"-y"};
  for (auto& s : local_input(a.video_path)) args.push_back(s);
  args.insert(args.end(), {"-map", "0:a:" + std::to_string(a.audio_index), "-vn", "-af", filter, "-ac", "2", "-ar",
                           "48000", "-c:a", "pcm_s16le", "-f", "wav"});
  if (progress)
    for (auto& s : progress_args()) args.push_back(s);
  args.push_back(tmp);
  return args;
}

std::string last_error_lines(const std::string& text) {
  const std::vector<std::string> lines = ffmpeg_text::split_lines(text);
  // With 5 lines the copy starts at index 2 and keeps 2, 3 and 4; the test avoids an unsigned wrap
  // when there are fewer than 3.
  const size_t first = lines.size() > 3 ? lines.size() - 3 : 0;
  std::string out;
  for (size_t i = first; i < lines.size(); ++i) {
    if (i > first) out += " | ";
    out += lines[i];
  }
  return out;
}

std::string ffmpeg_failure_text(const std::string& output) {
  // The whole output stays in the log; the user reads the cause, or FFmpeg's own last words.
  log_warn("velmaris_lib::audio_separation", "[audio-separation] ffmpeg: " + output);
  const std::string cause = ffmpeg_known_cause(output);
  return cause.empty() ? last_error_lines(ffmpeg_error_summary(output)) : cause;
}

CenterCutInfo extract_center_cut_track(const CenterCutArgs& a, const FfmpegState& ffmpeg_state, host::EventBus& events) {
  stems::validate_stem_id(a.stem_id);
  struct stat st {};
  if (::stat(a.video_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    throw std::runtime_error("fichier introuvable: " + a.video_path);
  // Built ahead of the run so that an unsupported layout is refused before FFmpeg starts.
  const std::string filter = build_center_cut_filter(a.assume_layout);
  const std::string dir = stems::stems_dir(a.project_id);
  const std::string output = dir + "/" + a.stem_id + ".wav";
  const std::string tmp = output + ".tmp";
  const std::string ffmpeg = ffmpeg_state.ffmpeg_path();
  // Resolved before the conversion, although used after it, so that a failure to find FFprobe does
  // not come after a long run.
  const std::string ffprobe = ffmpeg_state.ffprobe_path();

  // A total that is absent, zero, negative or NaN selects the plain run, since no percentage can
  // be drawn from it.
  const bool progress = a.total_duration_seconds && *a.total_duration_seconds > 0;
  // Both runners signal failure by throwing, and the exception's text is what ffmpeg_failure_text
  // condenses.
  try {
    const auto args = build_center_cut_args(a, filter, tmp, progress);
    if (progress)
      run_ffmpeg_with_progress(ffmpeg, args, events, kCenterCutEvent, *a.total_duration_seconds);
    else
      run_ffmpeg_plain(ffmpeg, args);
  } catch (const std::exception& e) {
    ::unlink(tmp.c_str());
    throw std::runtime_error(std::string("ffmpeg (coupe du canal central): ") + ffmpeg_failure_text(e.what()));
  }
  // Both names are in the same folder, so the rename replaces an earlier stem in one step and
  // readers never see a half-written file.
  if (::rename(tmp.c_str(), output.c_str()) != 0) throw std::runtime_error("rename: " + os_error_text(errno));

  CenterCutInfo info{lossy_utf8(output), 0};
  // The stem is already in place here, so an unsuccessful probe only leaves the duration at 0.
  const ProbeRun probe = run_ffprobe(ffprobe, {"-v", "error", "-print_format", "json", "-show_format", "-show_streams",
                                               "-protocol_whitelist", "file,pipe,crypto", output});
  if (probe.success) {
    try {
      info.duration = parse_audio_probe(Json::parse(lossy_utf8(probe.out))).duration;
    } catch (const std::exception&) {
      info.duration = 0;  // unreadable: the file is still the answer
    }
  }
  return info;
}

}  // namespace vm::audio_separation
