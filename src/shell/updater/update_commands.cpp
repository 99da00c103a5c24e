/*
 * Runs the update commands: check a channel, download the release, install it and restart the
 * program. The steps follow a fixed order on an Updater created for the call: endpoint, optional
 * version test, build, check, download, install. UpdateEnvironment supplies the settings, the log
 * output and the restart function, so these can be replaced by a caller. Progress goes out as
 * events whose failures are ignored, while update errors travel up as UpdateError and become
 * CommandError at the command boundary.
 */
#include "shell/updater/update_commands.hpp"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "velmaris/base/text.hpp"

namespace vm::updater {

namespace {

constexpr const char* kTag = "[Updater-Native] ";

// Events are informational, so an exception from the bus is swallowed instead of stopping an
// update halfway.
void emit_quietly(host::EventBus& events, const std::string& name, Json payload) {
  try {
    events.emit(name, std::move(payload));
  } catch (...) {
  }
}

// Logging follows the same rule: an empty `write_line` is skipped and an exception from it is
// dropped.
void line(const UpdateEnvironment& env, const std::string& text) {
  try {
    if (env.write_line) env.write_line(kTag + text);
  } catch (...) {
  }
}

Json available(const std::string& version) { return Json{{"version", version}}; }

// A returned string means failure, and the message then says that the update is already installed.
// With restart_application a successful restart does not return, so the null answer is reached
// only with another restart function or with none.
Json restart(const UpdateEnvironment& env) {
  if (!env.restart) return nullptr;
  if (auto failure = env.restart())
    throw UpdateError("mise à jour installée, mais le redémarrage a échoué (" + *failure + ") : relancez Velmaris");
  return nullptr;
}

std::optional<std::string> channel_arg(host::Invocation& inv) { return inv.opt_str("channel"); }

// Errors reach the page as their text, unchanged.
template <class F>
Json answer(F&& f) {
  // Converts UpdateError alone; other exceptions pass through unchanged.
  try {
    return f();
  } catch (const UpdateError& e) {
    throw host::CommandError(std::string(e.what()));
  }
}

}  // namespace

void DownloadProgress::chunk(std::size_t length, std::optional<uint64_t> total) {
  // "Started" is sent once, just before the first "Progress", because the total size arrives with
  // the chunks. An unknown total is sent as null. `started_` is not reset, so a DownloadProgress
  // serves one download.
  if (!started_) {
    started_ = true;
    emit_quietly(events_, "update-download-progress",
                 Json{{"event", "Started"}, {"data", Json{{"contentLength", total ? Json(*total) : Json(nullptr)}}}});
  }
  emit_quietly(events_, "update-download-progress", Json{{"event", "Progress"}, {"data", Json{{"chunkLength", length}}}});
}

void DownloadProgress::finished() { emit_quietly(events_, "update-download-progress", Json{{"event", "Finished"}}); }

// Any channel other than "beta" leads to latest.json, including an unknown name.
std::string endpoint_for(const std::string& origin, const std::string& channel) {
  return origin + "/" + (channel == "beta" ? "latest-beta" : "latest") + ".json";
}

UpdateEnvironment default_update_environment() {
  UpdateEnvironment env;
  env.settings = default_updater_settings();
  env.write_line = [](const std::string& text) {
    std::fputs((text + "\n").c_str(), stdout);
    // Flushed per line so that the text shows up at once when stdout is a pipe or a file, and is
    // not lost at the restart.
    std::fflush(stdout);
  };
  env.restart = restart_application;
  return env;
}

Json check_and_install_update(host::EventBus& events, const UpdateEnvironment& env, std::optional<std::string> channel) {
  // The version is logged only when no channel was given; an explicit "stable" gives the same
  // endpoint without that line.
  if (!channel) {
    line(env, "Version du binaire : " + env.settings.current_version);
    channel = "stable";
  }
  Updater updater(env.settings);
  const std::string endpoint = endpoint_for(env.settings.download_origin, *channel);
  updater.set_endpoint(endpoint);  // an address that does not parse is answered, nothing written
  line(env, "Endpoint résolu : " + endpoint);
  line(env, "Construction de l'updater...");
  // The steps from here on share one pattern: log which step failed, then rethrow the same
  // exception so the caller still gets the original text.
  try {
    updater.build();
  } catch (const UpdateError& e) {
    line(env, std::string("Erreur build() : ") + e.what());
    throw;
  }
  line(env, "Vérification des mises à jour...");
  std::optional<Release> release;
  try {
    release = updater.check();
  } catch (const UpdateError& e) {
    line(env, std::string("Erreur check() : ") + e.what());
    throw;
  }
  // No update is a normal result, answered with null, and no event is sent.
  if (!release) {
    line(env, "Aucune mise à jour disponible");
    return nullptr;
  }
  line(env, "Mise à jour disponible : v" + env.settings.current_version + " -> v" + release->version);
  emit_quietly(events, "update-available", available(release->version));
  line(env, "Début du téléchargement...");
  // The callbacks hold `progress` by reference, so it is declared outside the try block and
  // outlives the download.
  DownloadProgress progress(events);
  std::string bytes;
  try {
    bytes = updater.download(
        *release, [&](std::size_t n, std::optional<uint64_t> total) { progress.chunk(n, total); },
        [&] {
          line(env, "Téléchargement terminé");
          progress.finished();
        });
  } catch (const UpdateError& e) {
    line(env, std::string("Erreur download() : ") + e.what());
    throw;
  }
  line(env, "Installation en cours...");
  try {
    // Takes the complete download from memory, so a failed transfer never reaches the
    // installation.
    updater.install(*release, bytes);
  } catch (const UpdateError& e) {
    line(env, std::string("Erreur install() : ") + e.what());
    throw;
  }
  line(env, "Redémarrage...");
  return restart(env);
}

// Answers with the version text or null. It sends no events, writes no log lines and downloads no
// release.
Json check_for_update_only(const UpdateEnvironment& env, std::optional<std::string> channel) {
  Updater updater(env.settings);
  updater.set_endpoint(endpoint_for(env.settings.download_origin, channel.value_or("stable")));
  updater.build();
  auto release = updater.check();
  if (!release) return nullptr;
  return release->version;
}

Json force_install_channel(host::EventBus& events, const UpdateEnvironment& env, const std::string& channel) {
  Updater updater(env.settings);
  updater.set_endpoint(endpoint_for(env.settings.download_origin, channel));
  // Accepts any pair of versions, so a switch of channel can also install an older or equal
  // release. It has to be set before check(), which selects the release.
  updater.set_version_test([](const Version&, const Version&) { return true; });
  updater.build();
  auto release = updater.check();
  if (!release) return nullptr;
  emit_quietly(events, "update-available", available(release->version));
  DownloadProgress progress(events);
  std::string bytes = updater.download(
      *release, [&](std::size_t n, std::optional<uint64_t> total) { progress.chunk(n, total); },
      [&] { progress.finished(); });
  // Exceptions from these steps leave directly, without the log lines that
  // check_and_install_update writes.
  updater.install(*release, bytes);
  return restart(env);
}

std::optional<std::string> restart_application() {
  // The arguments this process was started with, as raw bytes.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string cmdline((std::istreambuf_iterator<char>(in)), {});
  std::vector<std::string> args;
  // Arguments are separated by NUL bytes, and empty ones are kept: "a\0\0b\0" gives "a", "" and
  // "b". A last piece without a NUL is accepted and ends the loop.
  for (std::size_t at = 0; at < cmdline.size();) {
    const auto end = cmdline.find('\0', at);
    args.push_back(cmdline.substr(at, end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  std::string program;
  // Inside an AppImage, /proc/self/exe points into the temporary mount, so the path of the image
  // file itself is preferred. An empty variable counts as unset.
  if (const char* appimage = std::getenv("APPIMAGE"); appimage && *appimage) {
    program = appimage;
  } else {
    char buf[PATH_MAX];
    // readlink adds no NUL, so the string is built from the returned length.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "exécutable introuvable : " + os_error_text(errno);
    program.assign(buf, static_cast<std::size_t>(n));
  }
  // When the command line could not be read, the program path serves as argv[0].
  if (args.empty()) args.push_back(program);
  // The pointers refer to the strings in `args`, which must not change before execv. execv also
  // needs the null pointer at the end of the list.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // execv replaces the process without flushing stdio, so buffered output would be lost.
  std::fflush(stdout);
  std::fflush(stderr);
  ::execv(program.c_str(), argv.data());
  // Reached only when execv fails; on success this code no longer exists in the process.
  return os_error_text(errno);
}

// The channel is read before `answer` is entered, so an exception from reading it is not
// converted. The inner lambdas can capture it by reference because `answer` runs them immediately.
// The environment is created anew for each call.
void register_commands(host::CommandTable& table) {
  table.add_async("check_and_install_update", [](host::Invocation& inv) {
    auto channel = channel_arg(inv);
    return answer([&] { return check_and_install_update(inv.app().events(), default_update_environment(), channel); });
  });
  table.add_async("check_for_update_only", [](host::Invocation& inv) {
    auto channel = channel_arg(inv);
    return answer([&] { return check_for_update_only(default_update_environment(), channel); });
  });
  table.add_async("force_install_channel", [](host::Invocation& inv) {
    const std::string channel = inv.str("channel");
    return answer([&] { return force_install_channel(inv.app().events(), default_update_environment(), channel); });
  });
}

}  // namespace vm::updater
