/*
 * Builds the FFmpeg options that describe an export's input and asks FFprobe about local files.
 * The codec probe goes through probe_local_source, which reports launch, timeout, exit and parsing
 * failures as a runtime_error opening with the caller's text. The codec name it returns is what
 * hwaccel_input_args looks up, so for qsv the probe has to come first.
 */
#include "export/export_output/input_args.hpp"

#include <cstdio>
#include <stdexcept>
#include <system_error>

#include "engines/ffmpeg/text.hpp"
#include "engines/ffmpeg/utils.hpp"
#include "velmaris/base/child_process.hpp"
#include "velmaris/base/json.hpp"
#include "velmaris/base/text.hpp"

namespace vm::export_output {

namespace {

constexpr const char* kProbeError = "Analyse du codec vidéo pour QSV : ";
constexpr const char* kNoCodec = "Aucun codec vidéo trouvé pour l'export QSV";

}  // namespace

std::vector<std::string> local_input_whitelist() { return {"-protocol_whitelist", "file,pipe,crypto"}; }

std::vector<std::string> hwaccel_input_args(const std::string& family, const std::optional<std::string>& codec) {
  if (family == "videotoolbox") return {"-hwaccel", "videotoolbox"};
  if (family == "nvenc") return {"-hwaccel", "cuda"};
  if (family != "qsv" || !codec) return {};
  // The decoder name can't be made by adding "_qsv" to the codec: "mpeg2video" maps to
  // "mpeg2_qsv".
  static const std::pair<const char*, const char*> kDecoders[] = {
      {"h264", "h264_qsv"}, {"hevc", "hevc_qsv"},   {"av1", "av1_qsv"}, {"vp9", "vp9_qsv"},
      {"vp8", "vp8_qsv"},   {"mjpeg", "mjpeg_qsv"}, {"vc1", "vc1_qsv"}, {"mpeg2video", "mpeg2_qsv"}};
  for (const auto& [name, decoder] : kDecoders)
    if (*codec == name) return {"-c:v:0", decoder};
  // A codec outside the table, such as "prores", gets no option, which leaves the choice of
  // decoder to FFmpeg.
  return {};
}

Json probe_local_source(const std::string& ffprobe, std::vector<std::string> args, const std::string& source,
                        std::chrono::milliseconds timeout, const std::string& failed) {
  // The whitelist is an input option, so it has to stand before the source path, which comes last.
  for (auto& a : local_input_whitelist()) args.push_back(a);
  args.push_back(source);
  SpawnOptions o;
  o.argv = ffprobe_argv(ffprobe, args);
  RunResult r;
  try {
    r = run_with_timeout(o, timeout, OutputCaps{4 << 20, 64 << 10});
  } catch (const std::system_error& e) {
    throw std::runtime_error(failed + os_error_text(e.code().value()));
  }
  // An empty status is taken as the time limit and must be ruled out before the next line
  // dereferences it.
  if (!r.status) throw std::runtime_error(failed + "délai dépassé");
  if (!r.status->success()) throw std::runtime_error(failed + std::string(ffmpeg_text::trim(lossy_utf8(r.err))));
  try {
    return parse_json_strict(lossy_utf8(r.out));
  } catch (const std::exception& e) {
    throw std::runtime_error(failed + "JSON invalide (" + e.what() + ")");
  }
}

std::string probe_export_video_codec(const std::string& ffprobe, const std::string& source,
                                     std::chrono::milliseconds timeout) {
  const Json doc = probe_local_source(
      ffprobe, {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=codec_name", "-of", "json"}, source,
      timeout, kProbeError);
  // Each test guards the one after it. A source without video ends here, since "v:0" then selects
  // no stream.
  if (!doc.is_object() || !doc.contains("streams") || !doc["streams"].is_array() || doc["streams"].empty())
    throw std::runtime_error(kNoCodec);
  const Json& first = doc["streams"][0];
  if (!first.is_object() || !first.contains("codec_name") || !first["codec_name"].is_string())
    throw std::runtime_error(kNoCodec);
  std::string codec = first["codec_name"].get<std::string>();
  if (codec.empty()) throw std::runtime_error(kNoCodec);
  return codec;
}

std::vector<std::string> source_seek_args(double seconds) {
  // Written as a negation so that NaN, for which every comparison is false, also gives no option.
  if (!(seconds > 0)) return {};
  char buf[64];
  // Rounds to the millisecond: 12.3456 becomes "12.346".
  std::snprintf(buf, sizeof buf, "%.3f", seconds);
  return {"-ss", buf};
}

}  // namespace vm::export_output
