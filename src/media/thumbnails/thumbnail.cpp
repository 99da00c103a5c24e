/*
 * Makes 480 x 270 JPEG thumbnails by running FFprobe and FFmpeg as child processes, and reads and
 * writes the short gen and lock texts kept for each project. An automatic pick starts from the
 * video's duration and colour facts, which give the candidate times and the filter graph; each run
 * then writes a temporary sibling that is renamed over the target. Failed runs surface as
 * ThumbnailError, while the duration fallback answers nullopt. No lock is taken here, so callers
 * must keep two runs for one target apart.
 */
#include "media/thumbnails/thumbnail.hpp"

#include "engines/ffmpeg/hdr_chain.hpp"

#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <system_error>

#include "engines/ffmpeg/error_summary.hpp"
#include "engines/ffmpeg/text.hpp"
#include "engines/ffmpeg/utils.hpp"
#include "media/proxy/error.hpp"
#include "media/proxy/probe.hpp"
#include "storage/project/fs_util.hpp"
#include "media/thumbnails/thumbnail_paths.hpp"
#include "velmaris/base/child_process.hpp"
#include "velmaris/base/json.hpp"
#include "velmaris/base/text.hpp"
#include "velmaris/host/atomic_file.hpp"

namespace vm::thumbnails {

namespace {

// Local inputs only: a crafted file must not lead FFmpeg to other files or the network.
const std::vector<std::string> kLocalInput{"-protocol_whitelist", "file,pipe,crypto"};

std::string three_decimals(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  return buf;
}

const std::regex& duration_re() {
  static const std::regex re(R"(Duration:\s*(\d{2}):(\d{2}):(\d{2})\.(\d{1,3}))");
  return re;
}

// JPEG keeps the BT.470BG matrix its decoders assume.
std::string hdr_graph(const std::string& transfer) { return hdr::hdr_to_bt709(hdr::color_transfer_of(transfer), "bt470bg"); }

// The sibling FFmpeg writes into: it picks the output format by the ".jpg" ending.
std::string jpeg_sibling(const std::string& out) { return host::temporary_sibling(out) + ".jpg"; }

// The rename replaces an earlier picture in one step, so a reader that takes no lock finds either
// the old file or the complete new one. Both names must lie on one file system, or the rename
// fails.
void publish(const std::string& tmp, const std::string& out) {
  std::error_code ec;
  std::filesystem::rename(tmp, out, ec);
  if (ec) {
    std::filesystem::remove(tmp, ec);
    throw ThumbnailError("rename thumbnail: " + os_error_text(ec.value()));
  }
}

}  // namespace

// Only the first two lines count: "4\n/v/a.mp4" gives generation 4 and source "/v/a.mp4". A first
// line that is no unsigned number gives 0, and an empty second line leaves the source unset.
ThumbnailGen parse_thumbnail_gen(const std::string& text) {
  std::vector<std::string_view> lines;
  std::string_view rest(text);
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  ThumbnailGen gen;
  if (!lines.empty()) gen.generation = ffmpeg_text::parse_unsigned<uint32_t>(ffmpeg_text::trim(lines[0])).value_or(0);
  if (lines.size() > 1) {
    const std::string_view source = ffmpeg_text::trim(lines[1]);
    if (!source.empty()) gen.source = std::string(source);
  }
  return gen;
}

ThumbnailGen read_thumbnail_gen(const std::string& project_id) {
  try {
    return parse_thumbnail_gen(lossy_utf8(storage::read_whole_file(resolve_thumbnail_gen_path(project_id))));
  } catch (const std::exception&) {
    return {};
  }
}

void write_thumbnail_gen(const std::string& project_id, const std::optional<std::string>& source) {
  const std::string path = resolve_thumbnail_gen_path(project_id);
  std::string text = std::to_string(kThumbnailGeneration);
  if (source) text += "\n" + lossy_utf8(*source);
  try {
    host::write_file_atomic(path, text);
  } catch (const std::system_error& e) {
    throw ThumbnailError("write thumbnail gen: " + os_error_text(e.code().value()));
  }
}

bool is_thumbnail_usable(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) >= kUsableThumbnailBytes;
}

std::string frame_lock_text(double seconds) {
  // 512 bytes hold any finite double in fixed notation: the largest has 309 digits before the
  // point, and the tiniest need fewer than 350 characters. 12.5 becomes "frame:12.5".
  char buf[512];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, seconds, std::chars_format::fixed);
  if (ec != std::errc()) return "frame:" + three_decimals(seconds);
  return "frame:" + std::string(buf, end);
}

std::optional<double> parse_frame_lock(const std::string& text) {
  if (text.rfind("frame:", 0) != 0) return std::nullopt;
  const std::string_view t = ffmpeg_text::trim(std::string_view(text).substr(6));
  double v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // from_chars stops at the first character it cannot use, so comparing `end` with the end of the
  // text refuses "frame:12.5s" instead of reading it as 12.5.
  if (ec != std::errc() || end != t.data() + t.size() || t.empty()) return std::nullopt;
  return v;
}

ThumbnailProbe probe_thumbnail_video(const std::string& video, const std::string& ffprobe) {
  SpawnOptions options;
  options.argv = ffprobe_argv(ffprobe, {"-v", "error", "-protocol_whitelist", "file,pipe,crypto", "-print_format",
                                        "json", "-show_format", "-show_streams", video});
  RunResult run;
  try {
    run = run_with_timeout(options, kThumbnailRunTimeout);
  } catch (const std::system_error& e) {
    throw ThumbnailError("ffprobe spawn: " + os_error_text(e.code().value()));
  }
  // An empty status means the run was ended at the time limit, so this test must come before
  // `run.status` is dereferenced.
  if (!run.status) throw ThumbnailError("ffprobe failed: timed out after 15 s");
  if (!run.status->success()) throw ThumbnailError("ffprobe failed: " + std::string(ffmpeg_text::trim(lossy_utf8(run.err))));
  try {
    const Json doc = Json::parse(lossy_utf8(run.out));
    const proxy::VideoInfo info = proxy::parse_video_info(doc);
    ThumbnailProbe probe;
    probe.duration_sec = info.duration_sec;
    probe.hdr = info.hdr;
    probe.transfer = proxy::parse_color_transfer(doc);
    return probe;
  } catch (const proxy::ProxyError& e) {
    // Caught ahead of the general handler so that its text goes out without the "ffprobe JSON
    // parse:" prefix.
    throw ThumbnailError(e.what());
  } catch (const std::exception& e) {
    throw ThumbnailError(std::string("ffprobe JSON parse: ") + e.what());
  }
}

std::optional<double> parse_duration_seconds(const std::string& ffmpeg_stderr) {
  std::smatch m;
  const std::string text = lossy_utf8(ffmpeg_stderr);
  if (!std::regex_search(text, m, duration_re())) return std::nullopt;
  try {
    // "01:02:03.45" gives 3600 + 120 + 3 + 0.45 = 3723.45. Putting "0." before the last group
    // makes one to three digits work alike: "5" is 0.5 and "450" is 0.45.
    return std::stod(m[1].str()) * 3600 + std::stod(m[2].str()) * 60 + std::stod(m[3].str()) +
           std::stod("0." + m[4].str());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<double> probe_duration(const std::string& ffmpeg, const std::string& video,
                                     std::chrono::milliseconds timeout) {
  if (!is_valid_utf8(video)) return std::nullopt;
  SpawnOptions options;
  // Given an input and no output, FFmpeg prints the file's details and exits with an error, so the
  // exit status is not tested below. "-loglevel error" must stay out: it would hide the Duration
  // line.
  std::vector<std::string> args{"-hide_banner"};
  args.insert(args.end(), kLocalInput.begin(), kLocalInput.end());
  args.insert(args.end(), {"-i", video});
  options.argv = ffmpeg_argv(ffmpeg, args);
  options.capture_stdout = false;
  try {
    const RunResult run = run_with_timeout(options, timeout);
    if (!run.status) return std::nullopt;  // ended at the bound: no duration
    return parse_duration_seconds(run.err);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string thumbnail_graph(bool hdr, const std::string& transfer, bool has_zscale, bool pick) {
  // The pick comes first, so only the chosen frame goes through the colour conversion and scaling.
  // An HDR video without zscale gets the plain scaling.
  std::string graph = pick ? "thumbnail=50," : "";
  if (hdr && has_zscale) graph += hdr_graph(transfer) + ",";
  return graph + kScalePadGraph;
}

std::vector<double> thumbnail_candidates(double d) {
  // For 100 s this gives 10, 30, 50 and 75; for an hour the caps give 30, 180, 600 and 1200. Short
  // videos can repeat a time: 2 s gives 1, 1, 1 and 1.5.
  if (d > 0)
    return {std::min(30.0, std::max(1.0, 0.1 * d)), std::min(180.0, std::max(1.0, 0.3 * d)),
            std::min(600.0, std::max(1.0, 0.5 * d)), std::min(1200.0, std::max(1.0, 0.75 * d))};
  return {5, 10, 30, 60};
}

std::vector<std::string> single_frame_args(const std::string& video, const std::string& out, double t,
                                           const std::string& graph) {
  // Seeks in two steps: the -ss before -i jumps in the input to 2 s before the target, and the -ss
  // after it drops the rest while decoding. t = 10 gives 8.000 and 2.000; t = 1 gives 0.000 and
  // 1.000, as the first seek is kept from going negative.
  const double pre = std::max(t - 2, 0.0);
  const double post = t - pre;
  std::vector<std::string> args{"-hide_banner", "-loglevel", "error", "-ss", three_decimals(pre)};
  args.insert(args.end(), kLocalInput.begin(), kLocalInput.end());
  // "-update 1": the output is one file named as given, never an image sequence pattern (a "%d"
  // in the cache path would otherwise be replaced by a frame number).
  args.insert(args.end(), {"-i", video, "-ss", three_decimals(post), "-frames:v", "1", "-vf", graph, "-q:v", "2",
                           "-update", "1", "-y", out});
  return args;
}

void run_ffmpeg_capture(const std::string& ffmpeg, const std::vector<std::string>& args,
                        std::chrono::milliseconds timeout) {
  SpawnOptions options;
  options.argv = ffmpeg_argv(ffmpeg, args);
  options.capture_stdout = false;
  RunResult run;
  try {
    run = run_with_timeout(options, timeout);
  } catch (const std::system_error& e) {
    throw ThumbnailError("ffmpeg spawn: " + os_error_text(e.code().value()));
  }
  if (!run.status) throw ThumbnailError("timeout");
  if (!run.status->success())
    throw ThumbnailError("ffmpeg failed: " + ffmpeg_error_summary(lossy_utf8(run.err)));
}

namespace {

// One run into a ".jpg" sibling, renamed over `out` when FFmpeg succeeded; false when it wrote
// no frame (a time past the end).
bool run_into(const std::string& ffmpeg, const std::string& video, const std::string& out, double t,
              const std::string& graph) {
  const std::string tmp = jpeg_sibling(out);
  try {
    run_ffmpeg_capture(ffmpeg, single_frame_args(video, tmp, t, graph));
  } catch (...) {
    std::error_code ec;
    std::filesystem::remove(tmp, ec);
    throw;
  }
  if (!storage::exists_follow(tmp)) return false;
  publish(tmp, out);
  return true;
}

}  // namespace

void run_ffmpeg_single_frame(const std::string& ffmpeg, const std::string& video, const std::string& out, double t,
                             const VideoFacts& facts) {
  if (!is_valid_utf8(video)) throw ThumbnailError("video path not utf-8");
  if (!is_valid_utf8(out)) throw ThumbnailError("out path not utf-8");
  // The pick filter is off, so the frame comes from `t` itself and is not chosen among 50.
  run_into(ffmpeg, video, out, t, thumbnail_graph(facts.hdr, facts.transfer, facts.has_zscale, false));
}

void extract_thumbnail(const std::string& ffmpeg, const std::string& video, const std::string& out,
                       double duration_sec, const VideoFacts& facts) {
  const std::string graph = thumbnail_graph(facts.hdr, facts.transfer, facts.has_zscale, true);
  std::optional<std::string> last_error;
  // A run that yields a frame replaces `out` even when the picture is under 8192 bytes; the loop
  // then goes on to the next time. A ThumbnailError is remembered and also moves on, so one bad
  // position does not end the pick.
  for (double t : thumbnail_candidates(duration_sec)) {
    try {
      if (!is_valid_utf8(video)) throw ThumbnailError("video path not utf-8");
      if (!is_valid_utf8(out)) throw ThumbnailError("cache path not utf-8");
      if (run_into(ffmpeg, video, out, t, graph) && is_thumbnail_usable(out)) return;
    } catch (const ThumbnailError& e) {
      last_error = e.what();
    }
  }
  // Reached when no candidate gave a large enough picture: a small one in `out` is accepted, and
  // the last error is thrown only if no file is there.
  if (storage::exists_follow(out)) return;
  throw ThumbnailError(last_error.value_or("thumbnail generation failed"));
}

std::vector<double> distribute_frame_timestamps(uint32_t count, double d) {
  const uint32_t n = count == 0 ? 1 : count;
  std::vector<double> times;
  times.reserve(n);
  // Splits the video into n + 1 equal parts and takes the inner borders, which leaves out the
  // start and the end: 3 frames of 100 s come at 25, 50 and 75. Without a duration they come at 5,
  // 15 and 25.
  for (uint32_t i = 0; i < n; ++i)
    times.push_back(d > 0 ? (i + 1) * d / (n + 1) : 10.0 * i + 5);
  return times;
}

}  // namespace vm::thumbnails
