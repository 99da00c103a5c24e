/*
 * Decides which ffmpeg and ffprobe pair the application uses, and publishes that decision.
 * ensure_ready tries the system's pair, then the one in the app data folder, then a download, and
 * falls back to a system pair without zscale if the download fails. The choice is stored in
 * FfmpegState, from which other code reads immutable snapshots. ffmpeg_ensure_ready wraps this for
 * the command table: it runs one call at a time, returns an earlier decision straight away and
 * writes the splash lines. The rest registers the commands and handles quitting.
 */
#include "engines/ffmpeg/setup.hpp"

#include <sys/stat.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>

#include "engines/ffmpeg/install.hpp"
#include "engines/ffmpeg/text.hpp"
#include "velmaris/base/guarded.hpp"
#include "velmaris/base/log.hpp"
#include "velmaris/base/text.hpp"
#include "velmaris/host/paths.hpp"
#include "velmaris/host/settings.hpp"

namespace vm {

namespace {

constexpr std::string_view kLogTarget = "velmaris::ffmpeg_setup";

std::string poisoned_text() { return PoisonedError().what(); }

bool is_regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Anchors a relative path to the current directory, so the stored path keeps its meaning if that
// directory changes later. An absolute path is returned as it is, without normalising.
std::string absolute_path(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  std::error_code ec;
  auto abs = std::filesystem::absolute(path, ec);
  return ec ? path : abs.lexically_normal().string();
}

// The "[splash-boot]" lines go straight to the standard streams, tag first: the splash
// diagnostics look for the tag at the start of the line, where the logger's own prefix would sit.
std::atomic<std::FILE*> g_splash_progress{nullptr};  // null: standard output

void splash_line(std::FILE* stream, const std::string& text) {
  // Only standard output can be redirected; lines meant for stderr go there whatever stream was
  // chosen.
  if (stream == stdout)
    if (std::FILE* chosen = g_splash_progress.load()) stream = chosen;
  // The newline is joined on first so the line goes out in one fwrite, and the flush makes it
  // visible to a reader at once.
  const std::string line = text + "\n";
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

// Elapsed time with its unit, e.g. "843.217ms" or "12.402s".
std::string elapsed_text(std::chrono::steady_clock::time_point start) {
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  char buf[64];
  if (ms < 1000.0)
    std::snprintf(buf, sizeof buf, "%.3fms", ms);
  else
    std::snprintf(buf, sizeof buf, "%.3fs", ms / 1000.0);
  return buf;
}

std::optional<std::string> locate(const std::string& name, const FfmpegSetupConfig& config) {
  // The search path wins over the fixed folders, which are tried in order. For those only a
  // regular file is required; whether it runs is found out by validate_binary.
  if (auto p = which_in_path(name, config.path_env)) return p;
  for (const auto& dir : config.fixed_dirs) {
    const std::string candidate = dir + "/" + name;
    if (is_regular_file(candidate)) return absolute_path(candidate);
  }
  return std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Records

const char* ffmpeg_source_json(FfmpegSource source) {
  switch (source) {
    case FfmpegSource::System: return "system";
    case FfmpegSource::AppData: return "appdata";
    case FfmpegSource::Downloaded: return "downloaded";
  }
  // Reached only by a value outside the enumerators.
  return "system";
}

const char* ffmpeg_source_name(FfmpegSource source) {
  switch (source) {
    case FfmpegSource::System: return "System";
    case FfmpegSource::AppData: return "AppData";
    case FfmpegSource::Downloaded: return "Downloaded";
  }
  return "System";
}

Json ffmpeg_ready_payload(const FfmpegPaths& paths) {
  Json j = Json::object();
  // The file paths and the zscale flag are left out of what the front end receives.
  j["version"] = paths.version;
  j["source"] = ffmpeg_source_json(paths.source);
  return j;
}

// ---------------------------------------------------------------------------------------------
// FfmpegState

void FfmpegState::store(FfmpegPaths paths) {
  // Built before the lock is taken, to keep the locked part short. The record is const, so readers
  // holding an older snapshot are unaffected when a new one replaces it.
  auto record = std::make_shared<const FfmpegPaths>(std::move(paths));
  std::shared_ptr<const FfmpegPaths> previous;
  {
    std::unique_lock lock(mutex_);
    if (poisoned_) throw FfmpegError("FfmpegState write lock poisoned: " + poisoned_text());
    previous = std::exchange(paths_, std::move(record));
  }
  // `previous` is released here, outside the lock.
}

std::shared_ptr<const FfmpegPaths> FfmpegState::snapshot() const {
  // Readers share the lock and leave with their own reference, so the record outlives the lock.
  std::shared_lock lock(mutex_);
  if (poisoned_) throw FfmpegError("FfmpegState read lock poisoned: " + poisoned_text());
  if (!paths_) throw FfmpegError(kFfmpegNotInitialized);
  return paths_;
}

// Each accessor takes its own snapshot. A caller that needs a matching pair should take one
// snapshot and read both paths from it, as a store could fall between two calls.
std::string FfmpegState::ffmpeg_path() const { return snapshot()->ffmpeg; }
std::string FfmpegState::ffprobe_path() const { return snapshot()->ffprobe; }

bool FfmpegState::has_zscale() const noexcept {
  try {
    return snapshot()->has_zscale;
  } catch (...) {
    // With nothing stored, or a poisoned state, the answer is that zscale is not available, so
    // callers take the path that does not need it.
    return false;
  }
}

// ---------------------------------------------------------------------------------------------
// Discovery

FfmpegSetupConfig default_ffmpeg_setup_config() {
  FfmpegSetupConfig c;
  // An unset PATH leaves path_env empty, and which_in_path then finds nothing.
  if (const char* path = std::getenv("PATH")) c.path_env = std::string(path);
  c.fixed_dirs = ffmpeg_fixed_dirs();
  try {
    c.app_data_dir = host::app_data_dir();
  } catch (const std::exception& e) {
    c.app_data_error = e.what();  // no folder: nothing is looked for or written there
  }
  const auto& settings = host::deployment_settings();
  c.download_origin = settings.download_origin;
  c.archive_sha256 = settings.ffmpeg_archive_sha256;
  // A configured search folder replaces both PATH and the fixed folders. It must be applied after
  // the defaults are filled in, or they would overwrite it.
  if (settings.ffmpeg_search_dir) {
    c.path_env = *settings.ffmpeg_search_dir;
    c.fixed_dirs.clear();
  }
  return c;
}

std::optional<std::string> which_in_path(const std::string& name, const std::optional<std::string>& path_env) {
  if (!path_env) return std::nullopt;
  std::string_view rest = *path_env;
  for (;;) {
    const auto colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    // Empty entries are skipped instead of being read as the current directory: "/a::/b" looks in
    // /a and /b only.
    if (!entry.empty()) {
      const std::string candidate = std::string(entry) + "/" + name;
      struct stat st {};
      // One execute bit of any class is enough; whether this user may run the file is not tested
      // here.
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0)
        return absolute_path(candidate);
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

std::optional<std::string> parse_ffmpeg_version(std::string_view version_output) {
  // The views below point into this copy, so it has to live until the function returns; the result
  // is a string of its own.
  const std::string text = lossy_utf8(version_output);
  std::string_view line = text;
  if (const auto lf = line.find('\n'); lf != std::string_view::npos) {
    line = line.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  }
  std::string_view rest;
  if (line.rfind("ffmpeg version ", 0) == 0)
    rest = line.substr(std::string_view("ffmpeg version ").size());
  else if (line.rfind("ffprobe version ", 0) == 0)
    rest = line.substr(std::string_view("ffprobe version ").size());
  else
    return std::nullopt;
  std::string_view word = ffmpeg_text::first_word(rest);
  if (word.empty()) return std::nullopt;
  // Cuts build suffixes and then a leading "n": "n7.1-12-gabc" becomes "n7.1" and then "7.1".
  word = word.substr(0, word.find('-'));
  if (!word.empty() && word.front() == 'n') word.remove_prefix(1);
  // A development build named like "N-118000-gabc" is reduced to "N" and refused here, having no
  // release number to compare.
  if (word.empty() || word.front() < '0' || word.front() > '9') return std::nullopt;

  const auto dot = word.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view after = word.substr(dot + 1);
  const auto major = ffmpeg_text::parse_unsigned<uint32_t>(word.substr(0, dot));
  // The minor number ends at the next dot, so "7.1.1" is read as 7 and 1.
  const auto minor = ffmpeg_text::parse_unsigned<uint32_t>(after.substr(0, after.find('.')));
  if (!major || !minor) return std::nullopt;
  // The minimum is 7.1: "7.0.2" is refused, "7.1" and "8.0" pass. The returned text keeps its
  // patch number.
  if (*major > 7 || (*major == 7 && *minor >= 1)) return std::string(word);
  return std::nullopt;
}

std::optional<std::string> validate_binary(const std::string& path, FfmpegTool tool,
                                           std::chrono::milliseconds timeout) {
  SpawnOptions o;
  o.argv = tool == FfmpegTool::Ffmpeg ? ffmpeg_argv(path, {"-version"}) : ffprobe_argv(path, {"-version"});
  o.capture_stdout = true;
  o.capture_stderr = true;
  try {
    // The time limit and the output caps keep a program that hangs or prints without end from
    // holding up the search.
    const RunResult r = run_with_timeout(o, timeout, OutputCaps{kVersionProbeCap, kVersionProbeCap});
    // A run without a status counts as a failure, just like an unsuccessful one, whatever was
    // printed.
    if (!r.status || !r.status->success()) return std::nullopt;
    return parse_ffmpeg_version(r.out);
  } catch (...) {
    return std::nullopt;
  }
}

bool detect_zscale(const std::string& ffmpeg, std::chrono::milliseconds timeout) {
  SpawnOptions o;
  o.argv = ffmpeg_argv(ffmpeg, {"-hide_banner", "-filters"});
  o.capture_stdout = true;
  o.capture_stderr = false;
  try {
    // What the probe printed counts even when it had to be ended: the status is ignored.
    const RunResult r = run_with_timeout(o, timeout, OutputCaps{kFiltersProbeCap, 0});
    // A plain search for the name in the filter list. A run that could not be made gives false, as
    // does a list without it.
    return lossy_utf8(r.out).find("zscale") != std::string::npos;
  } catch (...) {
    return false;
  }
}

std::optional<FfmpegPaths> check_path_for_ffmpeg(const FfmpegSetupConfig& config) {
  // The tools are located separately and may come from different folders, but one without the
  // other is not accepted.
  const auto ffmpeg = locate("ffmpeg", config);
  const auto ffprobe = locate("ffprobe", config);
  if (!ffmpeg || !ffprobe) return std::nullopt;
  auto version = validate_binary(*ffmpeg, FfmpegTool::Ffmpeg, config.probe_timeout);
  if (!version) return std::nullopt;
  if (!validate_binary(*ffprobe, FfmpegTool::Ffprobe, config.probe_timeout)) return std::nullopt;
  // A pair without zscale is still returned with the flag false; ensure_ready decides what that
  // means.
  const bool zscale = detect_zscale(*ffmpeg, config.probe_timeout);
  return FfmpegPaths{*ffmpeg, *ffprobe, std::move(*version), FfmpegSource::System, zscale};
}

std::string appdata_ffmpeg_dir(const FfmpegSetupConfig& config) {
  // Only an absolute folder is accepted, so nothing is looked for or installed relative to the
  // current directory. The error repeats why the folder could not be determined, if that is known.
  if (config.app_data_dir.empty() || config.app_data_dir.front() != '/')
    throw FfmpegError("app_data_dir: " + (config.app_data_error.empty() ? std::string(host::kUnknownPath)
                                                                          : config.app_data_error));
  return config.app_data_dir + "/runtime/bin/ffmpeg";
}

std::optional<FfmpegPaths> check_appdata_for_ffmpeg(const FfmpegSetupConfig& config) {
  std::string dir;
  try {
    dir = appdata_ffmpeg_dir(config);
  } catch (const std::exception&) {
    // With no usable folder there is simply no install to find. The same error surfaces later,
    // when download_ffmpeg asks for the folder.
    return std::nullopt;
  }
  const std::string ffmpeg = dir + "/ffmpeg";
  const std::string ffprobe = dir + "/ffprobe";
  // Checked before any process is started, so the usual case of no install costs two stat calls at
  // most.
  if (!is_regular_file(ffmpeg) || !is_regular_file(ffprobe)) return std::nullopt;
  auto version = validate_binary(ffmpeg, FfmpegTool::Ffmpeg, config.probe_timeout);
  if (!version) return std::nullopt;
  if (!validate_binary(ffprobe, FfmpegTool::Ffprobe, config.probe_timeout)) return std::nullopt;
  const bool zscale = detect_zscale(ffmpeg, config.probe_timeout);
  return FfmpegPaths{ffmpeg, ffprobe, std::move(*version), FfmpegSource::AppData, zscale};
}

void emit_phase(host::EventBus& events, const char* phase) {
  Json payload = Json::object();
  payload["phase"] = phase;
  // The phases sent from here have no byte counts; null tells them apart from a download that
  // stands at 0.
  payload["bytes"] = nullptr;
  payload["total"] = nullptr;
  try {
    events.emit("ffmpeg-progress", std::move(payload));
  } catch (...) {
    // A lost progress event never fails the command.
  }
}

// ---------------------------------------------------------------------------------------------
// The decision

std::shared_ptr<const FfmpegPaths> ensure_ready(host::EventBus& events, FfmpegState& state,
                                                const FfmpegSetupConfig& config) {
  emit_phase(events, "checking_path");
  // Kept beyond this test: a system pair without zscale is passed over for now but remains the
  // last resort.
  std::optional<FfmpegPaths> system = check_path_for_ffmpeg(config);
  if (system && system->has_zscale) {
    state.store(*system);
    return state.snapshot();
  }

  emit_phase(events, "checking_appdata");
  // An install found here is taken whatever its zscale flag says, and so comes before a system
  // pair without zscale.
  if (auto appdata = check_appdata_for_ffmpeg(config)) {
    state.store(std::move(*appdata));
    return state.snapshot();
  }

  std::optional<FfmpegPaths> downloaded;
  std::string download_error;
  try {
    downloaded = download_ffmpeg(events, config);
  } catch (const std::exception& e) {
    // The text is needed on both remaining paths, in the warning of the fallback and as the final
    // error.
    download_error = e.what();
  }
  if (downloaded) {
    state.store(std::move(*downloaded));
    return state.snapshot();
  }

  // A working pair without zscale is better than none. The warning tells the user that HDR sources
  // will look washed out.
  if (system) {
    log_warn(kLogTarget, "[ffmpeg] téléchargement du build avec zscale échoué (" + download_error +
                             "); repli sur le ffmpeg système sans zscale (sources HDR délavées)");
    state.store(std::move(*system));
    return state.snapshot();
  }
  throw FfmpegError(download_error);
}

// The stream is borrowed, so it must stay open for as long as splash lines may be written. Null
// switches back to standard output.
void set_splash_progress_stream(std::FILE* stream) { g_splash_progress.store(stream); }

Json ffmpeg_ensure_ready(host::EventBus& events, FfmpegState& state, const FfmpegSetupConfig& config) {
  splash_line(stdout, "[splash-boot] ffmpeg_ensure_ready entered");
  // Taken before the lock, so the time reported includes waiting for another call.
  const auto start = std::chrono::steady_clock::now();
  // Overlapping calls (the splash never makes them) would share the temporary archive and the
  // install folder: the later one waits and then finds the decision made.
  static std::mutex one_at_a_time;
  std::lock_guard serial(one_at_a_time);

  std::shared_ptr<const FfmpegPaths> existing;
  try {
    // Read only after the lock is held; otherwise a waiting call would miss the decision made
    // meanwhile and start a second search.
    existing = state.snapshot();
  } catch (...) {
    // Empty or poisoned: no decision yet.
  }
  if (existing) {
    // This path sends no progress events and starts no process.
    splash_line(stdout, "[splash-boot] ffmpeg_ensure_ready already initialized");
    return ffmpeg_ready_payload(*existing);
  }

  try {
    const auto chosen = ensure_ready(events, state, config);
    splash_line(stdout, "[splash-boot] ffmpeg_ensure_ready ok in " + elapsed_text(start) + " (source " +
                            ffmpeg_source_name(chosen->source) + ", version " + chosen->version + ")");
    return ffmpeg_ready_payload(*chosen);
  } catch (const std::exception& e) {
    splash_line(stderr, "[splash-boot] ffmpeg_ensure_ready failed in " + elapsed_text(start) + ": " + e.what());
    // Callers see a single exception type with the same text, whichever kind was caught.
    throw FfmpegError(e.what());
  }
}

// ---------------------------------------------------------------------------------------------
// quit_app

namespace {

// Being a function-local static, the mutex is built on first use and is ready even if a handler is
// set during static initialisation. The handler below must be touched only while holding it.
std::mutex& quit_mutex() {
  static std::mutex m;
  return m;
}
QuitAppHandler& quit_handler() {
  static QuitAppHandler h;
  return h;
}

}  // namespace

void set_quit_app_handler(QuitAppHandler handler) {
  std::lock_guard l(quit_mutex());
  quit_handler() = std::move(handler);
}

void quit_app() {
  QuitAppHandler handler;
  {
    std::lock_guard l(quit_mutex());
    // Copied under the lock and called after it is released, so a handler that itself calls
    // set_quit_app_handler does not deadlock.
    handler = quit_handler();
  }
  if (handler) {
    // The same exit code as the headless path below. Here quit_app returns and the handler is left
    // to end the application.
    handler(1);
    return;
  }
  // Headless: no loop to end. Static destructors are skipped because runtime threads may still
  // be running; the streams are flushed first so nothing already written is lost.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  // Skips atexit handlers too, so anything that must happen before the end has to be done above.
  std::_Exit(1);
}

// ---------------------------------------------------------------------------------------------
// Registration

void register_ffmpeg_commands(host::CommandTable& table) {
  // Hands over the function and not its result, so the settings are read afresh for each command.
  register_ffmpeg_commands(table, default_ffmpeg_setup_config);
}

void register_ffmpeg_commands(host::CommandTable& table, std::function<FfmpegSetupConfig()> config) {
  table.add_async("ffmpeg_ensure_ready", [config = std::move(config)](host::Invocation& inv) -> Json {
    auto state = inv.state<FfmpegState>("state");
    host::AppContext& app = inv.app();
    // The probes and above all the download can take minutes: they run on the runtime's
    // blocking pool, which the context joins before it goes, and the command worker is free.
    auto respond = inv.defer();
    // app is captured by reference and relies on that join to stay valid; the other captures are
    // the task's own copies.
    app.runtime().spawn_blocking([&app, state, config, respond] {
      try {
        // config() is called inside the try, so an error while the settings are read becomes a
        // failed answer too.
        respond(host::Answer{true, ffmpeg_ensure_ready(app.events(), *state, config())});
      } catch (const std::exception& e) {
        respond(host::Answer{false, Json(std::string(e.what()))});
      } catch (...) {
        // Catches what is not a std::exception, so that the caller still gets an answer and
        // nothing escapes into the pool.
        respond(host::Answer{false, Json("unknown error in command ffmpeg_ensure_ready")});
      }
    });
    return nullptr;
  });
  table.add_sync("quit_app", [](host::Invocation&) -> Json {
    // Comes back only when a quit handler is set; otherwise the process ends inside the call.
    quit_app();
    return nullptr;
  });
}

// Registers an empty state. The ffmpeg_ensure_ready command looks it up by type and fills it on
// its first success.
void manage_ffmpeg_state(host::StateRegistry& states) { states.manage(std::make_shared<FfmpegState>()); }

}  // namespace vm
