// An application with the cloud job commands, its folders redirected into a scratch folder, the
// service and presigned-store fakes, short time-outs, and event capture.
#pragma once
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "../video_clip/job_app.hpp"
#include "audio_jobs/audio_separation/cloud_commands.hpp"
#include "job_service.hpp"
#include "presigned_store.hpp"
#include "audio_jobs/transcription/commands.hpp"

namespace vm::test {

namespace fs = std::filesystem;

// Gives the cloud job tests file helpers, predictable WAV bytes and a fixture that runs commands
// against local fakes. The fixture redirects the data and cache folders, points the configuration
// at the service fake and registers the commands; tests then place files, script the fakes, call
// by name and read the recorded events.
inline std::string slurp(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void spit(const std::string& p, const std::string& data) {
  fs::create_directories(fs::path(p).parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

// A WAV file's bytes: a RIFF/WAVE head and `size` bytes after it.
inline std::string wav_bytes(size_t size, const char* riff = "RIFF") {
  // The explicit length keeps the three zero bytes, making the head 4 + 4 + 8 = 16 bytes. The
  // filler starts after it, and its size field stays the same for any length.
  std::string s = std::string(riff) + std::string("\x24\x00\x00\x00", 4) + "WAVEfmt ";
  s.resize(s.size() + size);
  for (size_t i = 16; i < s.size(); ++i) s[i] = static_cast<char>(i * 31);
  return s;
}

struct CloudApp : ::testing::Test {
  TempDir dir;
  // Both folders are redirected before the application is built, and the store precedes the
  // service that refers to it.
  ScopedEnv data{"XDG_DATA_HOME", dir.sub("data")};
  ScopedEnv cache{"XDG_CACHE_HOME", dir.sub("cache")};
  FakePresignedStore store;
  FakeJobService service{store};
  audio_separation::CloudJobConfig config;
  host::AppContext app{4, 8};
  EventLog events;

  CloudApp() {
    config.cloud_origin = service.origin();
    config.allow_loopback = true;
    config.download_chunk = std::chrono::seconds(30);
    config.download_progress_every = std::chrono::milliseconds(0);
    app.states().manage(std::make_shared<FfmpegState>());
    // The provider returns a copy of the current member, so a test may change the configuration
    // between calls.
    audio_separation::register_cloud_separation_commands(app.commands(), [this] { return config; });
    transcription::register_transcription_commands(app.commands(), [this] { return config; });
    events.attach(app.events());
  }
  host::Answer call(const std::string& name, Json args) { return test::call(app, name, std::move(args)); }
  std::string separation_cache(const std::string& name = "") const {
    return dir.sub("cache/app.velmaris/separation") + (name.empty() ? "" : "/" + name);
  }
  std::string transcription_cache(const std::string& name = "") const {
    return dir.sub("cache/app.velmaris/transcription") + (name.empty() ? "" : "/" + name);
  }
  std::string stems(const std::string& project) const { return dir.sub("data/app.velmaris/media/stems/" + project); }
};

}  // namespace vm::test
