/*
 * Runs FFprobe on a file, turns its JSON into the typed description used by playback and the proxy
 * jobs, and remembers recent successes. A request first asks the process-wide memo; on a miss it
 * notes the versions of the source and of FFprobe, runs the tool, reads the document twice (video
 * description and transfer characteristics) and stores the result under those versions. The small
 * JSON readers treat a missing member and one of the wrong type alike, so odd output falls back to
 * defaults except where parse_video_info throws. The memo is shared between threads and guarded by
 * its own mutex, which is not held while FFprobe runs.
 */
#include "media/proxy/probe.hpp"

#include <sys/stat.h>

#include <cmath>
#include <mutex>
#include <limits>
#include <system_error>

#include "engines/ffmpeg/frame_rate.hpp"
#include "engines/ffmpeg/text.hpp"
#include "engines/ffmpeg/utils.hpp"
#include "media/proxy/error.hpp"
#include "media/proxy/numbers.hpp"
#include "velmaris/base/child_process.hpp"
#include "velmaris/base/text.hpp"

namespace vm::proxy {

namespace {

Json opt_text(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

// A member of an object, or nullptr (also when `v` is not an object).
const Json* member(const Json& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

std::optional<std::string> text_member(const Json& v, const char* key) {
  const Json* m = member(v, key);
  if (m && m->is_string()) return m->get<std::string>();
  return std::nullopt;
}

std::optional<std::string> tag(const Json& stream, const char* key) {
  const Json* tags = member(stream, "tags");
  return tags ? text_member(*tags, key) : std::nullopt;
}

// A non-negative JSON integer.
std::optional<uint64_t> non_negative_integer(const Json* m) {
  // is_number_integer also holds for unsigned numbers. Those are read as unsigned first, since a
  // value above the signed 64-bit maximum would turn negative through int64_t.
  if (!m || !m->is_number_integer()) return std::nullopt;
  if (m->is_number_unsigned()) return m->get<uint64_t>();
  const int64_t v = m->get<int64_t>();
  return v >= 0 ? std::optional<uint64_t>(static_cast<uint64_t>(v)) : std::nullopt;
}

// A non-negative JSON integer, kept to its low 32 bits; 0 otherwise.
uint32_t u32_member(const Json& v, const char* key) {
  return static_cast<uint32_t>(non_negative_integer(member(v, key)).value_or(0));
}

// A missing "disposition" or flag gives an empty optional, which differs from 1, so the answer is
// false. A JSON true is not an integer and gives false too.
bool disposition_is_one(const Json& stream, const char* key) {
  const Json* d = member(stream, "disposition");
  return non_negative_integer(d ? member(*d, key) : nullptr) == std::optional<uint64_t>(1);
}

// Takes a JSON number or a number written as text. The text is trimmed first because parse_decimal
// refuses surrounding white space.
std::optional<double> rotation_value(const Json& v) {
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) return parse_decimal(ffmpeg_text::trim(v.get_ref<const std::string&>()));
  return std::nullopt;
}

// Side data wins over the "rotate" tag: with a side data rotation of -90 and a tag of "180" the
// result is -90. The tag is read only when no element has a rotation or the first one found cannot
// be read.
std::optional<double> rotation_degrees(const Json& stream) {
  if (const Json* list = member(stream, "side_data_list"); list && list->is_array()) {
    for (const auto& element : *list) {
      const Json* r = member(element, "rotation");
      if (!r) continue;
      if (auto v = rotation_value(*r)) return v;
      break;  // the first element carrying a rotation decides; an unreadable one falls through
    }
  }
  if (auto rotate = tag(stream, "rotate")) return parse_decimal(ffmpeg_text::trim(*rotate));
  return std::nullopt;
}

// The angle rounded (halves away from zero), saturated to 64 bits and brought into 0..359.
int64_t normalized_angle(double degrees) {
  const double r = std::round(degrees);
  int64_t whole = 0;
  // NaN and the range limits are tested before the cast, because converting a double that does not
  // fit into int64_t is undefined behaviour.
  if (std::isnan(r)) whole = 0;
  else if (r >= 9.2233720368547758e18) whole = std::numeric_limits<int64_t>::max();
  else if (r <= -9.2233720368547758e18) whole = std::numeric_limits<int64_t>::min();
  else whole = static_cast<int64_t>(r);
  // The remainder keeps the sign of the dividend: -90 stays -90 and becomes 270 by the addition,
  // while 450 gives 90 directly.
  int64_t angle = whole % 360;
  if (angle < 0) angle += 360;
  return angle;
}

// Divides the two halves of a ratio: "30000/1001" gives about 29.97. The text "0/0" gives 0,
// because the denominator must be above zero; written as !(x > 0), the test also turns away NaN.
double frame_rate(const Json& stream) {
  const auto rate = text_member(stream, "avg_frame_rate");
  if (!rate) return 0;
  const auto slash = rate->find('/');
  if (slash == std::string::npos) return 0;
  const auto num = parse_decimal(std::string_view(*rate).substr(0, slash));
  const auto den = parse_decimal(std::string_view(*rate).substr(slash + 1));
  if (!num || !den || !(*den > 0)) return 0;
  return *num / *den;
}

bool is_hdr_transfer(const std::optional<std::string>& t) {
  return t && (*t == "smpte2084" || *t == "arib-std-b67" || *t == "bt2020-10" || *t == "bt2020-12");
}

bool is_text_subtitle(const std::optional<std::string>& codec) {
  return codec && (*codec == "ass" || *codec == "ssa" || *codec == "mov_text" || *codec == "subrip" ||
                   *codec == "webvtt");
}

bool codec_type_is(const Json& stream, const char* type) {
  const Json* t = member(stream, "codec_type");
  return t && t->is_string() && t->get_ref<const std::string&>() == type;
}

}  // namespace

Json to_json(const AudioTrackInfo& t) {
  Json j = Json::object();
  j["audioIndex"] = t.audio_index;
  j["codec"] = t.codec;
  j["language"] = opt_text(t.language);
  j["channels"] = t.channels;
  j["channelLayout"] = opt_text(t.channel_layout);
  j["default"] = t.is_default;
  j["title"] = opt_text(t.title);
  return j;
}

Json to_json(const SubtitleTrackInfo& t) {
  Json j = Json::object();
  j["subtitleIndex"] = t.subtitle_index;
  j["codec"] = t.codec;
  j["language"] = opt_text(t.language);
  j["title"] = opt_text(t.title);
  j["default"] = t.is_default;
  j["forced"] = t.forced;
  return j;
}

Json to_json(const VideoInfo& v) {
  Json j = Json::object();
  j["container"] = v.container;
  j["videoCodec"] = v.video_codec;
  j["durationSec"] = v.duration_sec;
  j["width"] = v.width;
  j["height"] = v.height;
  j["fps"] = v.fps;
  j["hdr"] = v.hdr;
  Json audio = Json::array();
  for (const auto& t : v.audio_tracks) audio.push_back(to_json(t));
  j["audioTracks"] = std::move(audio);
  Json subs = Json::array();
  for (const auto& t : v.subtitle_tracks) subs.push_back(to_json(t));
  j["subtitleTracks"] = std::move(subs);
  j["needsRemux"] = v.needs_remux;
  return j;
}

VideoInfo parse_video_info(const Json& doc) {
  const Json* format = member(doc, "format");
  if (!format) throw ProxyError("missing 'format' in ffprobe output");
  VideoInfo info;
  auto format_name = text_member(*format, "format_name");
  if (!format_name) throw ProxyError("missing format_name");
  info.container = std::move(*format_name);
  // A missing or unreadable duration is no error and leaves 0, unlike the format name above, which
  // must be there.
  if (auto d = text_member(*format, "duration"))
    if (auto v = parse_decimal(*d)) info.duration_sec = *v;

  const Json* streams = member(doc, "streams");
  if (!streams || !streams->is_array()) throw ProxyError("missing 'streams' array");

  // The first video stream alone supplies codec, size, rotation, rate and HDR flag. The remux maps
  // the same stream with "0:v:0".
  const Json* video = nullptr;
  for (const auto& s : *streams)
    if (codec_type_is(s, "video")) {
      video = &s;
      break;
    }
  if (!video) throw ProxyError("no video stream found");

  info.video_codec = text_member(*video, "codec_name").value_or("");
  info.width = u32_member(*video, "width");
  info.height = u32_member(*video, "height");
  if (auto degrees = rotation_degrees(*video)) {
    const int64_t angle = normalized_angle(*degrees);
    // A quarter turn exchanges the sides: 1920x1080 with a rotation of -90 has the angle 270 and
    // is reported as 1080x1920. A turn of 180 keeps the size, but the angle is still recorded.
    if (angle == 90 || angle == 270) std::swap(info.width, info.height);
    info.rotation = static_cast<uint32_t>(angle);
  }
  const auto declared = text_member(*video, "r_frame_rate");
  info.fps = ffmpeg_rate::programme_rate(frame_rate(*video), declared ? ffmpeg_rate::parse_ratio(*declared) : std::nullopt);
  info.hdr = is_hdr_transfer(text_member(*video, "color_transfer"));

  uint32_t audio_index = 0;
  uint32_t subtitle_index = 0;
  for (const auto& s : *streams) {
    if (codec_type_is(s, "audio")) {
      AudioTrackInfo t;
      // Counts audio streams only, and each one is listed, so the number equals the position in
      // `audio_tracks` and the n of FFmpeg's "0:a:n".
      t.audio_index = audio_index++;
      t.codec = text_member(s, "codec_name").value_or("");
      t.language = tag(s, "language");
      t.channels = u32_member(s, "channels");
      if (auto layout = text_member(s, "channel_layout")) {
        const std::string_view trimmed = ffmpeg_text::trim(*layout);
        if (!trimmed.empty() && trimmed != "unknown") t.channel_layout = std::string(trimmed);
      }
      t.is_default = disposition_is_one(s, "default");
      t.title = tag(s, "title");
      info.audio_tracks.push_back(std::move(t));
    } else if (codec_type_is(s, "subtitle")) {
      // Taken before the codec test so that skipped streams still use up a number: with an image
      // subtitle first and a "subrip" stream second, the only listed track has index 1.
      const uint32_t index = subtitle_index++;
      auto codec = text_member(s, "codec_name");
      if (!is_text_subtitle(codec)) continue;  // image subtitles keep their number, unlisted
      SubtitleTrackInfo t;
      t.subtitle_index = index;
      t.codec = std::move(*codec);
      t.language = tag(s, "language");
      t.title = tag(s, "title");
      t.is_default = disposition_is_one(s, "default");
      t.forced = disposition_is_one(s, "forced");
      info.subtitle_tracks.push_back(std::move(t));
    }
  }
  info.needs_remux = false;
  return info;
}

namespace {

Json run_ffprobe_json(const std::string& source, const std::string& ffprobe, std::chrono::milliseconds timeout) {
  SpawnOptions options;
  // Only local files: a document naming "concat:" or a network address reaches nothing else.
  options.argv = ffprobe_argv(ffprobe, {"-v", "error", "-print_format", "json", "-show_format", "-show_streams",
                                        "-protocol_whitelist", "file,pipe,crypto", source});
  RunResult run;
  try {
    run = run_with_timeout(options, timeout);
  } catch (const std::system_error& e) {
    // A tool that could not be started is told apart from one that ran and failed, so each case
    // has its own text.
    throw ProxyError("ffprobe spawn: " + os_error_text(e.code().value()));
  }
  // No exit status means the run was ended at the time limit; this must be tested before `status`
  // is dereferenced.
  if (!run.status) {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(timeout).count();
    throw ProxyError("ffprobe failed: timed out after " + std::to_string(secs) + " s");
  }
  if (!run.status->success())
    throw ProxyError("ffprobe failed: " + std::string(ffmpeg_text::trim(lossy_utf8(run.err))));
  try {
    // Tags of odd files can hold bytes that are not UTF-8; they must not fail the whole probe.
    return Json::parse(lossy_utf8(run.out));
  } catch (const std::exception& e) {
    throw ProxyError(std::string("ffprobe JSON parse: ") + e.what());
  }
}

}  // namespace

// Gives "" where parse_video_info would throw. It reads the same first video stream, so both
// results describe one stream.
std::string parse_color_transfer(const Json& doc) {
  const Json* streams = member(doc, "streams");
  if (!streams || !streams->is_array()) return "";
  for (const auto& s : *streams)
    if (codec_type_is(s, "video")) return text_member(s, "color_transfer").value_or("");
  return "";
}

namespace {

// What identifies one version of a file: a file rewritten in place changes its time or size.
struct FileVersion {
  dev_t dev = 0;
  // A file replaced by renaming another over it normally gets a new inode, even when size and
  // modification time agree.
  ino_t ino = 0;
  off_t size = 0;
  int64_t mtime_ns = 0;
  // The change time also moves when a program rewrites the content and then sets the modification
  // time back.
  int64_t ctime_ns = 0;
  bool operator==(const FileVersion&) const = default;
};

// Follows symbolic links, so the version is that of the target. Nothing is returned when the path
// cannot be examined, and the memo then neither finds nor keeps an entry; this also holds for an
// FFprobe given as a bare name that is no file in the working directory.
std::optional<FileVersion> file_version(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  auto ns = [](const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
  return FileVersion{st.st_dev, st.st_ino, st.st_size, ns(st.st_mtim), ns(st.st_ctim)};
}

// Opening a video probes it for the playback decision and again, a moment later, when its remux
// or proxy job starts: a successful answer is kept a short while for the same file and the same
// FFprobe, unchanged on disk.
class ProbeMemo {
 public:
  static constexpr auto kKeepFor = std::chrono::seconds(30);
  static constexpr size_t kEntries = 16;

  std::optional<ProbedVideo> find(const std::string& source, const std::string& ffprobe) {
    // Both files are examined before the lock is taken, so a slow volume does not hold up other
    // threads at the mutex.
    const auto file = file_version(source);
    const auto tool = file_version(ffprobe);
    if (!file || !tool) return std::nullopt;
    std::lock_guard l(mutex_);
    // The steady clock keeps the age of an entry right when the system time is changed.
    const auto now = std::chrono::steady_clock::now();
    for (const auto& e : entries_)
      if (e.source == source && e.ffprobe == ffprobe && e.file == *file && e.tool == *tool && now - e.at < kKeepFor)
        return e.probe;
    return std::nullopt;
  }

  // `file` and `tool` as they were before the run: a change during it makes the entry miss.
  void keep(const std::string& source, const std::string& ffprobe, const std::optional<FileVersion>& file,
            const std::optional<FileVersion>& tool, const ProbedVideo& probe) {
    if (!file || !tool) return;
    std::lock_guard l(mutex_);
    // Dropping the former entry of the same pair first keeps one entry per source and FFprobe, and
    // a renewed answer does not push out that of another video.
    std::erase_if(entries_, [&](const Entry& e) { return e.source == source && e.ffprobe == ffprobe; });
    // New entries go to the end, so the first is the oldest: with 16 kept, the next one drops it.
    if (entries_.size() >= kEntries) entries_.erase(entries_.begin());
    entries_.push_back({source, ffprobe, *file, *tool, std::chrono::steady_clock::now(), probe});
  }

 private:
  struct Entry {
    std::string source, ffprobe;
    FileVersion file, tool;
    std::chrono::steady_clock::time_point at;
    ProbedVideo probe;
  };
  std::mutex mutex_;
  std::vector<Entry> entries_;
};

// The local static is built once, on first use, even when several threads arrive together.
ProbeMemo& probe_memo() {
  static ProbeMemo memo;
  return memo;
}

}  // namespace

VideoInfo probe_video_info(const std::string& source, const std::string& ffprobe, std::chrono::milliseconds timeout) {
  return probe_video(source, ffprobe, timeout).info;
}

// The timeout is not part of what the memo compares, so a kept answer serves a call with any
// limit. Failures leave by exception before keep and are tried afresh on the next call. Two
// threads that miss at the same moment both run FFprobe, and the later result replaces the
// earlier.
ProbedVideo probe_video(const std::string& source, const std::string& ffprobe, std::chrono::milliseconds timeout) {
  if (auto kept = probe_memo().find(source, ffprobe)) return *kept;
  // Noted before the run on purpose. If the source changes while FFprobe reads it, the entry
  // carries the old version and the next find compares it with the new one and misses; noted
  // afterwards, a stale answer would look current.
  const auto file = file_version(source);
  const auto tool = file_version(ffprobe);
  const Json doc = run_ffprobe_json(source, ffprobe, timeout);
  // Braces evaluate from left to right, so the errors of parse_video_info come before the second
  // reading.
  ProbedVideo out{parse_video_info(doc), parse_color_transfer(doc)};
  probe_memo().keep(source, ffprobe, file, tool, out);
  return out;
}

}  // namespace vm::proxy
