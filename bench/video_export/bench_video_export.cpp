// The band video export against the same FFmpeg work run directly, in one run:
//   - a 60-s 1080p30 testsrc2 source with a 180-row band and the sub-pixel window, exported
//     through the commands (start, band hand-off, run), in frames per second, beside the
//     identical argument list run by `ffmpeg` straight (goal: overhead under 3 %) and beside a
//     plain `libx264 -crf 18 -preset medium` transcode of the source (goal: composition under 2×).
//     The export and the direct run alternate for VELMARIS_BENCH_EXPORT_ROUNDS rounds (3): the best
//     wall time of each and the median of the rounds' export/direct ratios are printed, so a load
//     change on a shared machine hits both alike; the FFmpeg CPU seconds of each and the time of
//     the export's steps are printed beside them;
//   - 500 MB of band tiles through `append_band_tile` beside the same bytes sent to the end-to-end
//     sink `e2e_sink_raw` (goal: at least 0.8×). Each call's time includes taking the bytes into
//     a fresh body, as the raw-body channel does before it dispatches; the dispatch alone is
//     printed beside it, and so are the same rows written by pwrite into a plain file of the
//     strip's size, the floor a copy into the page cache sets. In-process the sink costs next to
//     nothing, so this ratio shows the strip's writing alone; bench_tiles_page times the same
//     hand-off from the page, through velmaris-ipc, as the export sends it.
// VELMARIS_BENCH_EXPORT_SECS changes the source's length, VELMARIS_BENCH_TILE_MB the tile volume.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engines/ffmpeg/setup.hpp"
#include "engines/ffmpeg/utils.hpp"
#include "test_commands.hpp"
#include "velmaris/base/child_process.hpp"
#include "velmaris/host/commands.hpp"
#include "export/video_export/band_data.hpp"
#include "export/video_export/export_graph.hpp"

namespace vm {
void register_video_export_commands(host::CommandTable&);
void manage_video_export_state(host::StateRegistry&);
}  // namespace vm

namespace {

using Clock = std::chrono::steady_clock;
using namespace vm;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

bool run_ffmpeg(const std::string& ffmpeg, const std::vector<std::string>& args) {
  SpawnOptions o;
  o.argv = ffmpeg_argv(ffmpeg, args);
  o.capture_stdout = false;
  const RunResult r = run_with_timeout(o, std::chrono::hours(3), OutputCaps{0, 64 << 10});
  if (!r.status || !r.status->success()) std::fprintf(stderr, "ffmpeg failed: %s\n", r.err.c_str());
  return r.status && r.status->success();
}

host::Answer call(host::AppContext& app, const std::string& name, Json args) {
  std::promise<host::Answer> p;
  auto f = p.get_future();
  host::dispatch(app, name, std::move(args), {}, "main", [&p](host::Answer a) { p.set_value(std::move(a)); });
  return f.get();
}

host::Answer call_raw(host::AppContext& app, const std::string& name, std::vector<uint8_t> body) {
  std::promise<host::Answer> p;
  auto f = p.get_future();
  host::dispatch_raw(app, name, std::move(body), host::CallOrigin{"main", true},
                     [&p](host::Answer a) { p.set_value(std::move(a)); });
  return f.get();
}

// CPU seconds of the children reaped so far (FFmpeg runs, the export's included).
double children_cpu() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double load_average() {
  double l[1] = {0};
  return getloadavg(l, 1) == 1 ? l[0] : -1;
}

// When the export's events came, from the start of its run command.
struct Steps {
  std::mutex m;
  Clock::time_point encoder, first_progress, last_progress;
  void reset() {
    std::lock_guard l(m);
    encoder = first_progress = last_progress = {};
  }
  void on(const host::Event& e) {
    std::lock_guard l(m);
    const auto now = Clock::now();
    if (e.name == "video-export-encoder") encoder = now;
    if (e.name != "video-export-progress" || e.payload["fps"].is_null()) return;  // the final one is after publish
    if (first_progress == Clock::time_point{}) first_progress = now;
    last_progress = now;
  }
};

struct Timed {
  double wall = 0, cpu = 0;
};

std::vector<uint8_t> tile(uint32_t start, uint32_t width, uint32_t height) {
  std::vector<uint8_t> b(8 + uint64_t(width) * height * 4);
  for (int i = 0; i < 4; ++i) {
    b[i] = static_cast<uint8_t>(start >> (8 * i));
    b[4 + i] = static_cast<uint8_t>(width >> (8 * i));
  }
  for (size_t i = 8; i < b.size(); ++i) b[i] = static_cast<uint8_t>((i * 7 + start) & 0xff);
  return b;
}

Json metadata(uint32_t range_end) {
  return Json{{"bandHeight", 180},       {"viewportWidth", 1920}, {"sidebarWidth", 0},
              {"pixelsPerSecond", 123.4}, {"playheadRatio", 0.3},  {"playheadColor", {255, 0, 0}},
              {"playheadWidth", 3},      {"backgroundColor", {20, 20, 20}},
              {"rangeStart", 0},         {"rangeEnd", range_end}};
}

Json config(const std::string& source, const std::string& out, int secs) {
  return Json{{"videoSourcePath", source}, {"outputPath", out},   {"width", 1920},          {"height", 1080},
              {"fps", 30},                 {"encoder", "software"}, {"quality", "high"},    {"videoVolume", 1.0},
              {"totalFrames", secs * 30},  {"inPoint", 0.0},      {"bandHeight", 180},      {"bandY", 900},
              {"videoDrawX", 0},           {"videoDrawY", 0},     {"videoDrawWidth", 1600}, {"videoDrawHeight", 900},
              {"bgColorR", 0},             {"bgColorG", 0},       {"bgColorB", 0},          {"audioTrackIndices", Json::array()}};
}

}  // namespace

int main() {
  const auto ffmpeg = find_on_path("ffmpeg"), ffprobe = find_on_path("ffprobe");
  if (!ffmpeg || !ffprobe) {
    std::fprintf(stderr, "bench_video_export: ffmpeg/ffprobe not on PATH\n");
    return 1;
  }
  const int secs = env_int("VELMARIS_BENCH_EXPORT_SECS", 60);
  const int tile_mb = env_int("VELMARIS_BENCH_TILE_MB", 500);
  const std::string dir = (std::filesystem::temp_directory_path() / "velmaris-bench-export").string();
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string source = dir + "/source.mp4";
  if (!run_ffmpeg(*ffmpeg, {"-y", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                            "testsrc2=size=1920x1080:rate=30:duration=" + std::to_string(secs), "-c:v", "libx264",
                            "-preset", "ultrafast", "-crf", "18", source}))
    return 1;

  host::AppContext app(4, 8);
  auto ff = std::make_shared<FfmpegState>();
  FfmpegPaths paths;
  paths.ffmpeg = *ffmpeg;
  paths.ffprobe = *ffprobe;
  ff->store(paths);
  app.states().manage(ff);
  manage_video_export_state(app.states());
  register_video_export_commands(app.commands());
  vm::app::register_test_commands(app.commands());

  const uint32_t range = static_cast<uint32_t>(secs * 123.4) + 1920 + 1;
  const int frames = secs * 30;
  const int rounds = std::max(1, env_int("VELMARIS_BENCH_EXPORT_ROUNDS", 3));
  Steps steps;
  app.events().add_sink([&steps](const host::Event& e) { steps.on(e); });

  // The export through the commands; the steps are those of the last round.
  double handoff_s = 0, before_ffmpeg_s = 0, ffmpeg_s = 0, after_ffmpeg_s = 0;
  const auto through_commands = [&]() -> std::optional<Timed> {
    steps.reset();
    const double cpu0 = children_cpu();
    const auto t0 = Clock::now();
    if (!call(app, "start_video_export", {{"config", config(source, dir + "/export.mp4", secs)}}).ok) return {};
    if (!call(app, "init_band_data", {{"metadata", metadata(range)}}).ok) return {};
    for (uint32_t x = 0; x < range; x += 4096)
      if (!call_raw(app, "append_band_tile", tile(x, std::min(4096u, range - x), 180)).ok) return {};
    const auto run_start = Clock::now();
    const host::Answer run = call(app, "run_video_export", Json::object());
    if (!run.ok) {
      std::fprintf(stderr, "run_video_export: %s\n", run.value.dump().c_str());
      return {};
    }
    const auto t1 = Clock::now();
    const auto span = [](Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); };
    std::lock_guard l(steps.m);
    handoff_s = span(t0, run_start);
    before_ffmpeg_s = span(run_start, steps.first_progress);
    ffmpeg_s = span(steps.first_progress, steps.last_progress);
    after_ffmpeg_s = span(steps.last_progress, t1);
    return Timed{span(t0, t1), children_cpu() - cpu0};
  };
  // The identical argument list run straight, on a strip made the same way.
  const auto direct = [&]() -> std::optional<Timed> {
    const video_export::ExportConfig c = video_export::read_export_config(config(source, dir + "/direct.mp4", secs));
    auto band = video_export::create_band_writer(video_export::read_band_metadata(metadata(range)));
    for (uint32_t x = 0; x < range; x += 4096) video_export::write_tile(*band, tile(x, std::min(4096u, range - x), 180));
    band->flush();
    std::filesystem::create_directories(band->folder + "/preview");
    const auto layout = video_export::layout_of(*band);
    band.reset();
    const std::vector<std::string> args =
        video_export::build_export_args(c, layout, "software", std::nullopt, "", dir + "/direct.mp4");
    const double cpu0 = children_cpu();
    const auto t0 = Clock::now();
    const bool ok = run_ffmpeg(*ffmpeg, args);
    const Timed t{seconds_since(t0), children_cpu() - cpu0};
    video_export::remove_folder(layout.folder);
    if (!ok) return {};
    return t;
  };
  Timed best_export{1e30, 0}, best_direct{1e30, 0};
  // Each round pairs a direct run with an export run back to back; the median of the pairs'
  // ratios follows the overhead where a busy machine moves the best times of either apart.
  std::vector<double> pair_ratios;
  const double load_before = load_average();
  for (int r = 0; r < rounds; ++r) {
    const auto d = direct();
    const auto e = through_commands();
    if (!d || !e) return 1;
    pair_ratios.push_back(e->wall / d->wall);
    std::printf("  round %d: export %.1f s (%.1f CPU s), direct %.1f s (%.1f CPU s)\n", r + 1, e->wall, e->cpu, d->wall,
                d->cpu);
    if (e->wall < best_export.wall) best_export = *e;
    if (d->wall < best_direct.wall) best_direct = *d;
  }

  const double cpu0 = children_cpu();
  auto t0 = Clock::now();
  if (!run_ffmpeg(*ffmpeg, {"-y", "-hide_banner", "-loglevel", "error", "-i", source, "-c:v", "libx264", "-crf", "18",
                            "-preset", "medium", dir + "/plain.mp4"}))
    return 1;
  const Timed plain{seconds_since(t0), children_cpu() - cpu0};

  std::printf("video export %ds 1080p30 (best of %d, load %.1f then %.1f): %.1f fps; same arguments by ffmpeg: %.1f fps "
              "(overhead %.1f %%, goal < 3 %%; FFmpeg CPU %.1f s vs %.1f s); plain libx264 transcode: %.1f fps "
              "(composition %.2fx, goal < 2x; direct composition %.2fx)\n",
              secs, rounds, load_before, load_average(), frames / best_export.wall, frames / best_direct.wall,
              (best_export.wall / best_direct.wall - 1) * 100, best_export.cpu, best_direct.cpu, frames / plain.wall,
              best_export.wall / plain.wall, best_direct.wall / plain.wall);
  std::sort(pair_ratios.begin(), pair_ratios.end());
  const size_t n = pair_ratios.size();
  const double median_ratio = n % 2 ? pair_ratios[n / 2] : (pair_ratios[n / 2 - 1] + pair_ratios[n / 2]) / 2;
  std::printf("  overhead over %zu back-to-back pairs: median %.1f %% (goal < 3 %%)\n", n, (median_ratio - 1) * 100);
  std::printf("  export steps (last round): hand-off %.2f s, run to FFmpeg's first progress %.2f s, FFmpeg %.2f s, "
              "last progress to answer %.2f s\n",
              handoff_s, before_ffmpeg_s, ffmpeg_s, after_ffmpeg_s);

  // Tiles: the hand-off beside a sink that only takes the bytes.
  const uint32_t tiles = static_cast<uint32_t>((uint64_t(tile_mb) << 20) / (4096ull * 180 * 4)) + 1;
  const uint32_t tile_range = tiles * 4096;
  if (!call(app, "start_video_export", {{"config", config(source, dir + "/unused.mp4", secs)}}).ok) return 1;
  if (!call(app, "init_band_data", {{"metadata", metadata(tile_range)}}).ok) return 1;
  std::vector<std::vector<uint8_t>> bodies;
  for (uint32_t i = 0; i < 8; ++i) bodies.push_back(tile(i * 4096, 4096, 180));
  const auto body_at = [&](uint32_t i) {
    std::vector<uint8_t> b = bodies[i % bodies.size()];
    const uint32_t start = i * 4096;
    for (int k = 0; k < 4; ++k) b[k] = static_cast<uint8_t>(start >> (8 * k));
    return b;
  };
  // The floor under the hand-off: the same rows written with pwrite into a plain file of the
  // strip's size, without a command, alternating with the calls.
  const video_export::BandGeometry geometry =
      video_export::band_geometry(video_export::read_band_metadata(metadata(tile_range)));
  const std::string plain_path = dir + "/plain_strip.rgba";
  const int plain_fd = ::open(plain_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (plain_fd < 0 || ::ftruncate(plain_fd, static_cast<off_t>(geometry.strip_bytes)) != 0) return 1;
  const auto write_plain = [&](const std::vector<uint8_t>& body, uint32_t i) {
    const uint64_t row = 4096ull * 4, stride = uint64_t(geometry.strip_width) * 4;
    const uint64_t column = uint64_t(i) * 4096 + geometry.left_margin;
    for (uint64_t r = 0; r < 180; ++r)
      if (::pwrite(plain_fd, body.data() + 8 + r * row, row, static_cast<off_t>(r * stride + column * 4)) !=
          static_cast<ssize_t>(row))
        return false;
    return true;
  };
  // Each call takes its bytes into a fresh body first, as the raw-body channel does.
  double sink_s = 0, tile_s = 0, sink_dispatch_s = 0, tile_dispatch_s = 0, plain_s = 0;
  for (uint32_t i = 0; i < tiles; ++i) {
    const std::vector<uint8_t> bytes = body_at(i);
    auto t = Clock::now();
    std::vector<uint8_t> a(bytes.begin(), bytes.end());
    auto d = Clock::now();
    if (!call_raw(app, "e2e_sink_raw", std::move(a)).ok) return 1;
    sink_dispatch_s += seconds_since(d);
    sink_s += seconds_since(t);
    t = Clock::now();
    std::vector<uint8_t> b(bytes.begin(), bytes.end());
    d = Clock::now();
    if (!call_raw(app, "append_band_tile", std::move(b)).ok) return 1;
    tile_dispatch_s += seconds_since(d);
    tile_s += seconds_since(t);
    t = Clock::now();
    if (!write_plain(bytes, i)) return 1;
    plain_s += seconds_since(t);
  }
  ::close(plain_fd);
  call(app, "cancel_video_export", Json::object());
  const double mb = double(tiles) * 4096 * 180 * 4 / 1e6;
  std::printf("band tiles %.0f MB (load %.1f): append_band_tile %.0f MB/s; e2e_sink_raw %.0f MB/s (ratio %.2f, goal >= 0.8); "
              "dispatch alone: %.0f MB/s beside %.0f MB/s (ratio %.2f)\n",
              mb, load_average(), mb / tile_s, mb / sink_s, sink_s / tile_s, mb / tile_dispatch_s, mb / sink_dispatch_s,
              sink_dispatch_s / tile_dispatch_s);
  std::printf("  the same rows by pwrite into a plain file: %.0f MB/s; the hand-off's time is %.2f of the sink's plus "
              "that write\n",
              mb / plain_s, tile_s / (sink_s + plain_s));
  std::filesystem::remove_all(dir);
  app.runtime().join();
  return 0;
}
