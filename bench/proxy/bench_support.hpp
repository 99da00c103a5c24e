// Small pieces shared by the proxy benchmarks: timing, environment knobs and a plain FFmpeg run.
#pragma once
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "engines/ffmpeg/setup.hpp"
#include "engines/ffmpeg/utils.hpp"
#include "media/proxy/cache.hpp"
#include "media/proxy/commands.hpp"
#include "velmaris/base/child_process.hpp"
#include "velmaris/host/commands.hpp"

namespace vm::bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

inline int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

// FFmpeg with `args` in `cwd` (the current folder when empty); false, with its error output on
// standard error, when it fails.
inline bool run_ffmpeg(const std::string& ffmpeg, const std::vector<std::string>& args, const std::string& cwd = "") {
  SpawnOptions o;
  o.argv = ffmpeg_argv(ffmpeg, args);
  if (!cwd.empty()) o.cwd = cwd;
  const RunResult r = run_with_timeout(o, std::chrono::hours(3));
  if (!r.status || !r.status->success()) std::fprintf(stderr, "ffmpeg failed: %s\n", r.err.c_str());
  return r.status && r.status->success();
}

// The answer of a command called as the page calls it, waited for: most proxy commands answer
// later, from the blocking pool.
inline host::Answer call(host::AppContext& app, const std::string& name, Json args) {
  auto answered = std::make_shared<std::promise<host::Answer>>();
  auto answer = answered->get_future();
  host::dispatch(app, name, std::move(args), {}, "main", [answered](host::Answer a) { answered->set_value(std::move(a)); });
  return answer.get();
}

// The proxy commands and states on `app`, as the application sets them up, with this FFmpeg
// pair and a cache in `cache_dir`. Answers the cache.
inline std::shared_ptr<proxy::CacheState> set_up_proxies(host::AppContext& app, const std::string& ffmpeg,
                                                         const std::string& ffprobe, const std::string& cache_dir) {
  register_proxy_commands(app.commands());
  manage_proxy_state(app.states());
  auto ff = std::make_shared<FfmpegState>();
  FfmpegPaths paths;
  paths.ffmpeg = ffmpeg;
  paths.ffprobe = ffprobe;
  ff->store(paths);
  app.states().manage(ff);
  auto cache = std::make_shared<proxy::CacheState>(cache_dir);
  app.states().manage(cache);
  return cache;
}

}  // namespace vm::bench
