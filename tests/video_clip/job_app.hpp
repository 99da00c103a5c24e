// An application with the FFmpeg registry, the clip, audio-export and voice-over commands, its
// folders redirected into a scratch folder (data, cache, temporary), and event capture.
#pragma once
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "../video_export/support.hpp"
#include "media/proxy/hwaccel.hpp"

namespace vm {
void register_video_clip_commands(host::CommandTable&);
void manage_video_clip_state(host::StateRegistry&);
void register_audio_export_commands(host::CommandTable&);
void manage_audio_export_state(host::StateRegistry&);
void register_custom_vo_commands(host::CommandTable&);
}  // namespace vm

namespace vm::test {

struct JobApp {
  PrivateTemp temp;  // TMPDIR: the staged exports land here
  TempDir dir;
  ScopedEnv data{"XDG_DATA_HOME", dir.sub("data")};
  ScopedEnv cache{"XDG_CACHE_HOME", dir.sub("cache")};
  host::AppContext app{4, 8};
  EventLog events;

  explicit JobApp(bool with_ffmpeg = true) {
    app.states().manage(std::make_shared<FfmpegState>());
    app.states().manage(std::make_shared<proxy::HwAccelState>());
    manage_video_clip_state(app.states());
    manage_audio_export_state(app.states());
    register_video_clip_commands(app.commands());
    register_audio_export_commands(app.commands());
    register_custom_vo_commands(app.commands());
    if (with_ffmpeg) ready(*app.states().try_get<FfmpegState>());
    events.attach(app.events());
  }
  // Registers another FFmpeg executable (a fake) beside the machine's FFprobe.
  void use_ffmpeg(const std::string& ffmpeg, bool zscale = true) {
    FfmpegPaths p = system_ffmpeg();
    p.ffmpeg = ffmpeg;
    p.has_zscale = zscale;
    app.states().try_get<FfmpegState>()->store(p);
  }
  std::future<host::Answer> start(const std::string& name, Json args) {
    auto p = std::make_shared<std::promise<host::Answer>>();
    host::dispatch(app, name, std::move(args), {}, "main", [p](host::Answer a) { p->set_value(std::move(a)); });
    return p->get_future();
  }
  host::Answer call(const std::string& name, Json args = Json::object()) { return test::call(app, name, std::move(args)); }
  std::string error(const std::string& name, Json args = Json::object()) {
    host::Answer a = call(name, std::move(args));
    return a.ok ? "" : a.value.get<std::string>();
  }
  std::string clips_dir(const std::string& project) const { return dir.sub("data/app.velmaris/media/clips/" + project); }
};

// An executable shell script; `body` follows the "#!/bin/sh" line.
inline std::string write_script(const TempDir& dir, const std::string& name, const std::string& body) {
  const std::string path = dir.sub(name);
  write_file(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
  return path;
}

// A stand-in FFmpeg that runs the machine's FFmpeg unless an argument equals `word`; then it
// writes `message` to its error output and exits 1.
inline std::string ffmpeg_failing_on(const TempDir& dir, const std::string& word, const std::string& message) {
  return write_script(dir, "ffmpeg-fails-" + word,
                      "for a in \"$@\"; do if [ \"$a\" = '" + word + "' ]; then echo '" + message +
                          "' >&2; exit 1; fi; done\nexec '" + system_ffmpeg().ffmpeg + "' \"$@\"\n");
}

// Runs FFprobe and answers one entry of the first stream of `selector` ("v:0", "a:0") or of the
// format ("format=duration").
inline std::string probe_entry(const std::string& file, const std::string& selector, const std::string& entry) {
  SpawnOptions o;
  std::vector<std::string> args{system_ffmpeg().ffprobe, "-v", "error"};
  if (!selector.empty()) args.insert(args.end(), {"-select_streams", selector});
  args.insert(args.end(), {"-show_entries", entry, "-of", "default=nw=1:nk=1", file});
  o.argv = args;
  const RunResult r = run_with_timeout(o, std::chrono::seconds(60));
  std::string out = r.out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

}  // namespace vm::test
