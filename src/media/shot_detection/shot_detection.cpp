/*
 * Finds the cuts in a video by running FFmpeg's scene filter and reading the times it logs. The
 * command checks the address, then a blocking worker detects the hardware decoder, opens a relay
 * lease if the video is remote, and runs the pass. Cut times and progress arrive on the same
 * stderr pipe and are parsed line by line. A cancel flag shared through the managed state links
 * the two commands: one sets it, the other polls it.
 */
#include "media/shot_detection/shot_detection.hpp"

#include <charconv>
#include <cstdio>
#include <regex>
#include <system_error>

#include "engines/ffmpeg/setup.hpp"
#include "engines/ffmpeg/utils.hpp"
#include "engines/ffmpeg/exit_status.hpp"
#include "velmaris/base/child_process.hpp"
#include "velmaris/base/text.hpp"

namespace vm::shot_detection {

namespace {

// How long FFmpeg may take to exit after closing its error output before it is killed.
constexpr auto kExitWait = std::chrono::seconds(10);

}  // namespace

Json to_json(const ProgressPayload& p) {
  Json j = Json::object();
  j["progress"] = p.progress;
  j["foundCount"] = p.found_count;
  return j;
}

std::string scene_filter(float threshold) {
  // Limits the threshold to 0.01 through 0.99 and prints three decimals, so 0.3 becomes
  // "gt(scene,0.300)". The quotes keep the comma from splitting the filter; showinfo then logs
  // only the selected frames.
  const float t = std::min(std::max(threshold, 0.01f), 0.99f);  // NaN becomes 0.01
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", static_cast<double>(t));
  return std::string("select='gt(scene,") + buf + ")',showinfo";
}

// The first match wins, so the order is the preference. AMF is tested before QSV and adds no
// option, which leaves decoding on the CPU even if QSV is present too.
std::vector<std::string> hwaccel_args(const encoder_detection::DetectedEncoders& e) {
  if (e.videotoolbox) return {"-hwaccel", "videotoolbox"};
  if (e.nvenc) return {"-hwaccel", "cuda"};
  if (e.amf) return {};
  if (e.qsv) return {"-hwaccel", "qsv"};
  return {};
}

// The whitelist keeps a playlist from leading FFmpeg to another kind of source: a remote one
// cannot open local files, and a local one cannot reach the network. These are input options, so
// they must stand before "-i". The timeout is in microseconds, 15 seconds here.
std::vector<std::string> build_input_args(const std::string& input, bool remote) {
  if (remote)
    return {"-protocol_whitelist", "http,tcp,crypto", "-rw_timeout", "15000000", "-reconnect", "1",
            "-reconnect_streamed", "1", "-reconnect_delay_max", "5", "-i", input};
  return {"-protocol_whitelist", "file,pipe,crypto", "-i", input};
}

std::vector<double> run_detection(const ShotJob& job, const std::atomic<bool>& cancel,
                                  const std::function<void(const ProgressPayload&)>& on_progress) {
  std::vector<std::string> args{"-hide_banner", "-nostats"};
  args.insert(args.end(), job.decode_args.begin(), job.decode_args.end());
  args.insert(args.end(), job.input_args.begin(), job.input_args.end());
  // No file is written: the null output only drives the decoder. Progress is sent to pipe 2, so
  // one reader sees both the showinfo lines and the progress lines.
  args.insert(args.end(), {"-vf", scene_filter(job.threshold), "-an", "-f", "null", "-", "-progress", "pipe:2"});
  FfmpegSpawnOptions options;
  options.capture_stdout = false;
  options.capture_stderr = true;
  ChildProcess child;
  try {
    child = spawn_ffmpeg(job.ffmpeg, args, options);
  } catch (const std::system_error& e) {
    throw ShotDetectionError("ffmpeg spawn: " + os_error_text(e.code().value()));
  }
  const int err = child.take_stderr_fd();
  if (err < 0) {
    // The child is already running at this point, so it is ended and reaped before the error is
    // thrown.
    child.kill_and_reap();
    throw ShotDetectionError("ffmpeg stderr unavailable");
  }

  static const std::regex pts_re(R"(pts_time:(\d+(?:\.\d+)?))");
  static const std::regex out_re(R"(out_time_ms=(\d+))");
  std::vector<double> cuts;
  std::optional<int64_t> last_emitted_ms;
  auto lines = lossy_lines(err, true);
  while (auto line = lines.next()) {
    // Looked at once per line read, so a cancel takes effect with FFmpeg's next line of output.
    if (cancel.load()) {
      child.kill_and_reap();
      throw ShotDetectionError("cancelled");
    }
    std::smatch m;
    // The plain search runs first to spare the regular expression on the many lines that cannot
    // match.
    if (line->find("pts_time:") != std::string::npos && std::regex_search(*line, m, pts_re)) {
      double t = 0;
      const std::string s = m[1].str();
      auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), t);
      // A time counts only when the whole text was parsed; otherwise the line is ignored and the
      // pass goes on.
      if (ec == std::errc() && end == s.data() + s.size()) cuts.push_back(t);
    }
    if (line->find("out_time_ms=") != std::string::npos && std::regex_search(*line, m, out_re)) {
      int64_t us = 0;
      const std::string s = m[1].str();
      auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), us);
      if (ec == std::errc() && end == s.data() + s.size()) {
        const int64_t ms = us / 1000;  // FFmpeg's out_time_ms is in microseconds
        // Limits events to one per 200 ms of video time, not of real time. For example, 5000000
        // gives ms = 5000, and with a duration of 20 seconds the progress is 0.25. An unknown
        // duration reports 0.
        if (!last_emitted_ms || ms >= *last_emitted_ms + 200) {
          ProgressPayload p;
          p.progress = job.duration_seconds > 0 ? std::min(static_cast<double>(ms) / 1000.0 / job.duration_seconds, 1.0) : 0.0;
          p.found_count = cuts.size();
          last_emitted_ms = ms;
          on_progress(p);
        }
      }
    }
  }
  // The end of the error output does not mean the process has exited, so its status is awaited
  // separately.
  auto status = child.wait_for(kExitWait);
  if (!status) status = child.kill_and_reap();
  // A failed pass may have logged some cuts before it stopped: answering them would replace the
  // editor's automatic bookmarks with a partial list, so any failure is an error.
  if (!status->success())
    throw ShotDetectionError(ffmpeg_exited_text(*status));
  return cuts;
}

}  // namespace vm::shot_detection

namespace vm {

void register_shot_detection_commands(host::CommandTable& table) {
  table.add_async("detect_shots", [](host::Invocation& inv) -> Json {
    using namespace shot_detection;
    const std::string video = inv.str("videoPath");
    const double threshold = inv.number("threshold");
    const double duration = inv.number("durationSeconds");
    (void)inv.opt_str("bearerToken");  // accepted for the interface; the relay holds the credential
    auto state = inv.state<ShotDetectionState>("state");
    auto ffmpeg_state = inv.state<FfmpegState>("ffmpegState");
    // Clears a cancel left from an earlier run, which would otherwise stop this one at its first
    // line.
    state->cancel->store(false);
    const std::string ffmpeg = ffmpeg_state->ffmpeg_path();

    // The address is checked before anything starts.
    const std::optional<RemoteVideo> remote = classify_video_address(video);
    std::shared_ptr<RelayPort> relay;
    if (remote) {
      auto relay_state = inv.app().states().try_get<ShotRelayState>();
      relay = relay_state ? relay_state->port : nullptr;
      if (!relay) throw ShotDetectionError(kRelayUnavailable);
      // The relay answers for a single origin, so an address on another host is refused even when
      // its path has the right form.
      if (remote->origin != relay->base_origin()) throw ShotDetectionError(kRemoteVideoNotAllowed);
    }

    host::AppContext* app = &inv.app();
    auto cancel = state->cancel;
    // The worker gets copies, including a shared pointer to the cancel flag. The handler waits on
    // the future below, so the application pointer stays valid for the run.
    auto future = inv.app().runtime().run_blocking([=]() -> std::vector<double> {
      ShotJob job;
      job.ffmpeg = ffmpeg;
      job.decode_args = hwaccel_args(encoder_detection::detect_video_encoders_cached(ffmpeg));
      job.threshold = static_cast<float>(threshold);
      job.duration_seconds = duration;
      std::unique_ptr<RelayLeaseHandle> lease;  // held for the whole run
      if (remote) {
        lease = relay->open(remote->project, remote->bundle, remote->name);
        job.input_args = build_input_args(lease->url(), true);
      } else {
        job.input_args = build_input_args(video, false);
      }
      return run_detection(job, *cancel, [app](const ProgressPayload& p) {
        app->events().emit("shot-detection-progress", to_json(p));
      });
    });
    std::vector<double> cuts;
    // Detection errors keep their own text, "cancelled" included; other exceptions are wrapped as
    // a command error.
    try {
      cuts = future.get();
    } catch (const ShotDetectionError&) {
      throw;
    } catch (const std::exception& e) {
      throw host::CommandError(std::string("join wait: ") + e.what());
    }
    // Sent once more at the end because the last regular event may fall short of 1.0 or miss the
    // final cuts.
    ProgressPayload last;
    last.progress = 1.0;
    last.found_count = cuts.size();
    app->events().emit("shot-detection-progress", to_json(last));
    Json out = Json::array();
    for (double t : cuts) out.push_back(t);
    return out;
  });

  table.add_sync("cancel_shot_detection", [](host::Invocation& inv) -> Json {
    // Only raises the flag and returns at once; the running detection stops FFmpeg itself and
    // answers with the error.
    inv.state<shot_detection::ShotDetectionState>("state")->cancel->store(true);
    return nullptr;
  });
}

// Must run before either command is used, since both look up this state.
void manage_shot_detection_state(host::StateRegistry& states) {
  states.manage(std::make_shared<shot_detection::ShotDetectionState>());
}

}  // namespace vm
