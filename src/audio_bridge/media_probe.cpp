/*
 * Runs FFprobe as a child process under a time bound and turns its JSON answer into what the audio
 * engine needs to open a medium. The three public probes follow one path: build the arguments,
 * run, look at how the run ended, parse, then read the fields leniently or strictly depending on
 * how much the caller depends on them. Project and cloud probes collect the rate of each audio
 * stream, while the single-file probe keeps the first picture and the first sound. Failed runs,
 * bad JSON and missing required fields come back as DecodeFailed errors. No state is kept between
 * calls.
 */
#include "audio_bridge/media_probe.hpp"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <system_error>

#include "engines/ffmpeg/frame_rate.hpp"
#include "velmaris/base/child_process.hpp"
#include "velmaris/base/text.hpp"

namespace vm::native_audio_playback {

namespace {

using audio::AudioError;
using audio::AudioErrorCode;

AudioError failed(std::string m) { return AudioError{AudioErrorCode::DecodeFailed, std::move(m)}; }

// How one run ended: its output, or why there is none.
struct Run {
  // Callers test this before they parse, because `out` is filled for a failed run too and may then
  // hold a partial answer.
  enum class End { Ok, NotStarted, Failed } end = End::Ok;
  std::string out;
  std::string os_error;  // NotStarted
};

// Only a std::system_error becomes NotStarted; another exception from the run passes through to
// the caller. The arguments are taken by value so that they can be moved into argv behind the
// program's own path.
Run run_ffprobe(const std::string& ffprobe, std::vector<std::string> args, std::chrono::milliseconds bound) {
  SpawnOptions o;
  o.argv.push_back(ffprobe);
  for (auto& a : args) o.argv.push_back(std::move(a));
  Run run;
  try {
    RunResult r = run_with_timeout(o, bound);
    // A run killed at its bound counts as a failed run.
    if (!r.status || !r.status->success()) run.end = Run::End::Failed;
    run.out = std::move(r.out);
  } catch (const std::system_error& e) {
    run.end = Run::End::NotStarted;
    // The local probes show this text to the user; the cloud probe replaces it with a fixed
    // message.
    run.os_error = os_error_text(e.code().value());
  }
  return run;
}

// The pointer leads into `object`, so it is good only while the parsed answer lives. Null covers
// both a missing key and a parent that is no object, which lets the readers descend without
// checking each level.
const Json* field(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A value FFprobe writes as a string; any other JSON type counts as absent.
std::optional<std::string> text_field(const Json& object, const char* key) {
  const Json* v = field(object, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// The whole string must be a number: "12.5" gives 12.5, while "12.5s" and "N/A" give nothing.
// strtod would skip leading blanks by itself, hence the test on the first character. It also
// accepts "inf" and "nan", so callers check that the result is finite.
std::optional<double> decimal(const std::string& s) {
  if (s.empty() || std::isspace(static_cast<unsigned char>(s.front()))) return std::nullopt;
  const char* begin = s.c_str();
  char* end = nullptr;
  const double v = std::strtod(begin, &end);
  if (end != begin + s.size()) return std::nullopt;
  return v;
}

// A start that is absent, unreadable or not finite counts as 0 and the probe goes on. Negative
// starts are kept as they are.
double start_time(const Json& answer) {
  const Json* format = field(answer, "format");
  if (!format) return 0;
  auto t = text_field(*format, "start_time");
  auto v = t ? decimal(*t) : std::nullopt;
  return v && std::isfinite(*v) ? *v : 0;
}

// An unsigned 32-bit decimal with an optional leading "+".
std::optional<uint32_t> u32_text(std::string_view s) {
  // from_chars takes no plus sign, so one is removed first: "+44100" gives 44100, and a lone "+"
  // becomes empty and is refused. A minus sign is refused by from_chars itself for an unsigned
  // type.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint32_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Two different failures: "4294967296" does not fit and sets `ec`, while "48000 Hz" parses but
  // leaves `p` short of the end.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// Turns the strict parser's exception into an empty result. `why` may be null, as when the cloud
// probe answers with its own wording.
std::optional<Json> parse(const std::string& out, std::string* why) {
  try {
    return parse_json_strict(out);
  } catch (const std::exception& e) {
    if (why) *why = e.what();
    return std::nullopt;
  }
}

}  // namespace

// Positions count audio streams only: a picture followed by sounds at 44100 and 48000 gives
// [44100, 48000]. A missing stream list is an error, but a list without sound is a success with no
// rates, and the caller decides whether that will do. One audio stream with an unreadable or zero
// rate fails the whole medium, since skipping it would shift the positions after it.
audio::Result<std::vector<uint32_t>> audio_rates(const Json& answer, const char* missing_list) {
  const Json* streams = field(answer, "streams");
  if (!streams || !streams->is_array()) return failed(missing_list);
  std::vector<uint32_t> rates;
  for (const Json& s : *streams) {
    auto type = text_field(s, "codec_type");
    if (!type || *type != "audio") continue;
    auto text = text_field(s, "sample_rate");
    auto rate = text ? u32_text(*text) : std::nullopt;
    if (!rate || *rate == 0) return failed(kRateUnavailable);
    rates.push_back(*rate);
  }
  return rates;
}

namespace {

// The container's name, and each audio stream's codec and first time.
audio::StreamFormat format_of(const Json& answer, const Json& stream) {
  // Missing names become empty strings, and `start` keeps its default unless the stream states a
  // finite time, so this step cannot fail a probe.
  audio::StreamFormat f;
  if (const Json* format = field(answer, "format")) f.container = text_field(*format, "format_name").value_or("");
  f.codec = text_field(stream, "codec_name").value_or("");
  auto t = text_field(stream, "start_time");
  if (auto v = t ? decimal(*t) : std::nullopt; v && std::isfinite(*v)) f.start = *v;
  return f;
}

// Uses the same filter and order as audio_rates, so formats[i] and rates[i] describe the same
// stream. Change one and the other must follow.
void note_formats(const Json& answer, audio::MediaInfo& info) {
  const Json* streams = field(answer, "streams");
  if (!streams || !streams->is_array()) return;
  for (const Json& s : *streams)
    if (text_field(s, "codec_type") == "audio") info.formats.push_back(format_of(answer, s));
}

}  // namespace

audio::Result<audio::MediaInfo> probe_local(const std::string& ffprobe, const std::filesystem::path& path,
                                            const ProbeBounds& bounds) {
  // The protocol list keeps FFprobe on local files, even when the file is a playlist that points
  // to a network address.
  Run run = run_ffprobe(ffprobe,
                        {"-v", "error", "-protocol_whitelist", "file,pipe,crypto", "-show_entries",
                         "format=start_time,format_name:stream=codec_type,codec_name,sample_rate,start_time", "-of", "json", path.string()},
                        bounds.local);
  if (run.end == Run::End::NotStarted) return failed(run.os_error);
  if (run.end == Run::End::Failed) return failed(kProjectTrackUnreadable);
  std::string why;
  auto answer = parse(run.out, &why);
  if (!answer) return failed(why);
  const double start = start_time(*answer);
  // An empty rate list is accepted here: a project file without sound probes successfully, unlike
  // in probe_cloud.
  auto rates = audio_rates(*answer, "Pistes audio indisponibles.");
  if (!rates) return std::move(rates).error();
  audio::MediaInfo info{start, std::move(*rates), {}};
  note_formats(*answer, info);
  return info;
}

audio::Result<audio::MediaInfo> probe_cloud(const std::string& ffprobe, const audio::MediaInput& input,
                                            const ProbeBounds& bounds) {
  // rw_timeout counts microseconds, so a single stalled read gives up after 30 s, ahead of the
  // default bound on the whole run. A remote input must be plain http, because neither https nor
  // tls is in the protocol list.
  Run run = run_ffprobe(ffprobe,
                        {"-v", "error", "-rw_timeout", "30000000", "-protocol_whitelist",
                         input.is_local() ? "file,pipe,crypto" : "http,tcp,crypto", "-show_entries",
                         "format=start_time,format_name:stream=codec_type,codec_name,sample_rate,start_time", "-of", "json", input.location()},
                        bounds.cloud);
  if (run.end == Run::End::NotStarted) return failed("Impossible de préparer la piste en ligne.");
  if (run.end == Run::End::Failed) return failed(kCloudTrackUnavailable);
  auto answer = parse(run.out, nullptr);
  if (!answer) return failed("Métadonnées audio en ligne invalides.");
  auto rates = audio_rates(*answer, "Piste en ligne absente.");
  if (!rates) return std::move(rates).error();
  if (rates->empty()) return failed("La piste en ligne ne contient pas de son.");
  audio::MediaInfo info{start_time(*answer), std::move(*rates), {}};
  note_formats(*answer, info);
  return info;
}

audio::Result<audio::LocalMedia> media(const std::filesystem::path& canonical, const std::string& ffprobe,
                                       const ProbeBounds& bounds) {
  Run run = run_ffprobe(ffprobe,
                        {"-v", "error", "-protocol_whitelist", "file,pipe,crypto", "-show_entries",
                         "format=start_time,duration,format_name:stream=codec_type,codec_name,sample_rate,start_time,avg_frame_rate,r_frame_rate", "-of", "json",
                         canonical.string()},
                        bounds.local);
  if (run.end == Run::End::NotStarted) return failed(run.os_error);
  if (run.end == Run::End::Failed) return failed(kLocalMediaUnreadable);
  std::string why;
  auto answer = parse(run.out, &why);
  if (!answer) return failed(why);

  // An answer without a format section has no duration either, so it ends at the duration error
  // below.
  const Json* format = field(*answer, "format");
  auto duration_text = format ? text_field(*format, "duration") : std::nullopt;
  auto duration = duration_text ? decimal(*duration_text) : std::nullopt;
  // The finite test is needed beside the sign test, because NaN <= 0 is false and would pass.
  if (!duration || !std::isfinite(*duration) || *duration <= 0) return failed("Durée du média indisponible.");

  const Json* streams = field(*answer, "streams");
  if (!streams || !streams->is_array()) return failed("Aucune piste dans ce média.");
  const Json* video = nullptr;
  const Json* sound = nullptr;
  // The first stream of each kind wins. Both pointers lead into `answer`, which must stay alive
  // and unchanged until the source is filled in.
  for (const Json& s : *streams) {
    auto type = text_field(s, "codec_type");
    if (!type) continue;
    if (*type == "video" && !video) video = &s;
    if (*type == "audio" && !sound) sound = &s;
  }
  if (!video && !sound) return failed("Ce fichier ne contient ni piste audio ni vidéo.");

  // Stays at 25 when there is no picture or its average rate cannot be used.
  double fps = 25;
  if (video) {
    if (auto rate = text_field(*video, "avg_frame_rate")) {
      const auto slash = rate->find('/');
      if (slash != std::string::npos) {
        auto num = decimal(rate->substr(0, slash));
        auto den = decimal(rate->substr(slash + 1));
        if (num && den) {
          // "30000/1001" gives about 29.97. "0/0" gives NaN and "25/0" infinity; both fail the
          // next test and leave 25.
          const double q = *num / *den;
          if (std::isfinite(q) && q > 0) {
            const auto declared = text_field(*video, "r_frame_rate");
            fps = ffmpeg_rate::programme_rate(q, declared ? ffmpeg_rate::parse_ratio(*declared) : std::nullopt);
          }
        }
      }
    }
  }

  audio::LocalMedia m;
  m.duration = *duration;
  m.fps = fps;
  if (sound) {
    audio::LocalSource s;
    s.input = audio::MediaInput::local(canonical);
    // This is the container's start; the sound stream's own start goes into `format`.
    s.media_start = start_time(*answer);
    s.source = 0;
    s.stream = 0;
    auto rate_text = text_field(*sound, "sample_rate");
    auto rate = rate_text ? u32_text(*rate_text) : std::nullopt;
    // More lenient than audio_rates: a sample rate that is missing or unreadable becomes 48000 and
    // the file still opens.
    s.media_rate = rate.value_or(48000);
    s.preserve_pitch = true;
    s.format = format_of(*answer, *sound);
    m.sources.push_back(std::move(s));
  }
  return m;
}

}  // namespace vm::native_audio_playback
