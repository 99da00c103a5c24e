/*
 * Turns an outside audio file into a project stem in two passes: FFprobe describes the source,
 * then FFmpeg converts its first audio stream to a temporary file that is published under the
 * stem's name. Checks run before anything is written, and each failure is thrown as a
 * std::runtime_error for the caller to show.
 */
#include "audio_jobs/audio_separation/audio_import.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

#include "audio_jobs/audio_separation/audio_probe.hpp"
#include "audio_jobs/audio_separation/ffmpeg_run.hpp"
#include "audio_jobs/audio_separation/center_cut.hpp"
#include "engines/ffmpeg/setup.hpp"
#include "engines/ffmpeg/text.hpp"
#include "storage/stems/stem_id.hpp"
#include "storage/stems/stem_temporaries.hpp"
#include "storage/stems/stems_dir.hpp"
#include "velmaris/base/text.hpp"

namespace vm::audio_separation {

Json ImportedAudioInfo::to_json() const {
  return Json{{"filePath", file_path}, {"channels", channels}, {"sampleRate", sample_rate}, {"duration", duration}};
}

// Order matters to FFmpeg: options apply to the next file named, so the conversion options sit
// between the input and the output, which comes last. "-y" lets it overwrite a temporary left by
// an earlier run instead of asking.
std::vector<std::string> build_import_args(const std::string& src_path, const std::string& output) {
  std::vector<std::string> args{"-y"};
  for (auto& s : local_input(src_path)) args.push_back(s);
  // The output is a temporary sibling whose name tells FFmpeg no format.
  args.insert(args.end(), {"-map", "0:a:0", "-vn", "-ac", "2", "-ar", "48000", "-c:a", "pcm_s16le", "-f", "wav", output});
  return args;
}

ImportedAudioInfo import_audio_track(const std::string& project_id, const std::string& src_path,
                                     const std::string& stem_id, const FfmpegState& ffmpeg_state) {
  // Checked first because the id becomes part of a file path below.
  stems::validate_stem_id(stem_id);
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file is accepted, while a folder, pipe or
  // device is refused.
  if (::stat(src_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    throw std::runtime_error("fichier introuvable: " + src_path);

  const std::string ffprobe = ffmpeg_state.ffprobe_path();
  const ProbeRun probe = run_ffprobe(ffprobe, {"-v", "error", "-print_format", "json", "-show_format", "-show_streams",
                                               "-protocol_whitelist", "file,pipe,crypto", src_path});
  if (!probe.success) throw std::runtime_error("ffprobe failed: " + std::string(ffmpeg_text::trim(probe.err)));
  Json doc;
  try {
    // Tags copied from the source may hold bytes that are not UTF-8, which the JSON parser would
    // reject; they are replaced first.
    doc = Json::parse(lossy_utf8(probe.out));
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("ffprobe JSON parse: ") + e.what());
  }
  // A file without an audio stream throws here, before FFmpeg is started.
  const AudioProbe facts = parse_audio_probe(doc);

  // FFmpeg writes a temporary sibling renamed over the stem once complete: an import cut short
  // (a kill included) never leaves a partial stem, nor destroys an earlier one of that id.
  const std::string output = stems::stems_dir(project_id) + "/" + stem_id + ".wav";
  const std::string tmp = output + stems::kStemTemporarySuffix;
  const std::string ffmpeg = ffmpeg_state.ffmpeg_path();
  const FfmpegRun run = run_ffmpeg_collect(ffmpeg, build_import_args(src_path, tmp));
  if (!run.status.success()) {
    ::unlink(tmp.c_str());
    throw std::runtime_error("ffmpeg transcode: " + ffmpeg_failure_text(run.err));
  }
  stems::publish_stem_file(tmp, output);
  // These facts describe the source, not the stem: a 6-channel 44100 Hz file answers 6 and 44100,
  // although the stem is stereo at 48000 Hz.
  return {lossy_utf8(output), facts.channels, facts.sample_rate, facts.duration};
}

}  // namespace vm::audio_separation
