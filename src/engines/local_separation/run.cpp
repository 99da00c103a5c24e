/*
 * Runs one external separation engine at a time and turns its output into progress events and a
 * pair of stem paths. A start puts a tokened record in the shared slot, builds a command line from
 * one model or from a pipeline of the server's manifest, spawns the engine under the slot's mutex,
 * and reads its pipes without that mutex until both close. Whoever takes the record out decides
 * the outcome: the run takes it to wait for the exit status, a cancel takes it to kill the engine.
 * The run thus learns of a cancel by finding its record gone.
 */
#include "engines/local_separation/run.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "engines/downloads/engine_dirs.hpp"
#include "engines/local_separation/files.hpp"
#include "engines/local_separation/install_locks.hpp"
#include "engines/local_separation/manifest.hpp"
#include "engines/local_separation/runtime.hpp"
#include "storage/stems/stems_dir.hpp"
#include "velmaris/base/text.hpp"
#include "velmaris/host/atomic_file.hpp"
#include "velmaris/host/paths.hpp"

namespace vm::local_separation {

namespace {

// Standard error is kept whole up to this size; beyond it only its last part is kept.
constexpr std::size_t kStderrKeep = 8 * 1024 * 1024;

// Reads a whole number from 0 to 4294967295 and throws for anything else, so 12.5, -1, "3" and
// 4294967296 are all refused. An absent optional key gives 0, but a key present with null is still
// a type error.
std::optional<uint32_t> u32_field(const Json& obj, const char* key, bool required) {
  const auto it = obj.find(key);
  if (it == obj.end()) {
    if (required) throw JsonError("missing");
    return uint32_t{0};
  }
  if (!it->is_number_unsigned() && !(it->is_number_integer() && it->get<int64_t>() >= 0))
    throw JsonError("type");
  const uint64_t v = it->get<uint64_t>();
  if (v > UINT32_MAX) throw JsonError("range");
  return static_cast<uint32_t>(v);
}

// For id "m1" and ".ckpt" this gives models/m1/m1.ckpt: the id names both the folder and the file,
// which is why callers validate it first.
std::string model_file(const std::string& models, const std::string& id, const char* ext) {
  return models + "/" + id + "/" + id + ext;
}

bool non_empty_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

void delete_outputs(const std::string& instrumental, const std::string& vocals) {
  for (const std::string& p : {instrumental + ".part", instrumental, vocals + ".part", vocals}) ::unlink(p.c_str());
}

// Takes the record of `token` out of the slot; nullopt when a cancel took it first.
std::optional<RunRecord> take_own(LocalSepChild& slot, uint64_t token) {
  std::lock_guard l(slot.mutex);
  if (!slot.slot || slot.slot->token != token) return std::nullopt;
  // Moving from an optional leaves it engaged with a moved-from record, so the reset is what
  // really frees the slot; without it the next start would be refused as already running.
  std::optional<RunRecord> out = std::move(slot.slot);
  slot.slot.reset();
  return out;
}

// Both pipes at once, so the engine never blocks on a full one: stdout lines to `on_line`,
// stderr collected.
void drain(int out_fd, int err_fd, const std::function<void(std::string_view)>& on_line, std::string& err_text) {
  std::string pending;
  char buf[65536];
  bool out_open = out_fd >= 0, err_open = err_fd >= 0;
  while (out_open || err_open) {
    pollfd fds[2];
    nfds_t n = 0;
    if (out_open) fds[n++] = {out_fd, POLLIN, 0};
    if (err_open) fds[n++] = {err_fd, POLLIN, 0};
    if (::poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (nfds_t i = 0; i < n; ++i) {
      // POLLHUP leads to a read too: a closed pipe may still hold data, and only a read of 0 marks
      // its end.
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const bool is_out = fds[i].fd == out_fd && out_open;
      const ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        (is_out ? out_open : err_open) = false;
        continue;
      }
      if (is_out) {
        pending.append(buf, static_cast<std::size_t>(r));
        std::size_t start = 0, nl;
        while ((nl = pending.find('\n', start)) != std::string::npos) {
          std::string_view line(pending.data() + start, nl - start);
          if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
          on_line(line);
          start = nl + 1;
        }
        // The views given to on_line point into pending, so the consumed part is erased only after
        // the last complete line has been handled. When a read ends in the middle of a line, that
        // piece stays here and is joined with the next read.
        pending.erase(0, start);
      } else {
        err_text.append(buf, static_cast<std::size_t>(r));
        // Trimming waits until more than 16 MiB have piled up and then cuts to the last 8 MiB, so
        // the costly shift of the text happens about once per 8 MiB and not on every read.
        if (err_text.size() > 2 * kStderrKeep) err_text.erase(0, err_text.size() - kStderrKeep);
      }
    }
  }
  if (!pending.empty()) {
    std::string_view line(pending);
    if (line.back() == '\r') line.remove_suffix(1);
    on_line(line);
  }
}

}  // namespace

// Rebuilds the event from known keys instead of forwarding the engine's object, so extra keys are
// dropped. phase, chunk, chunkCount and percent must be there; stage and stageCount default to 0
// and stageLabel to empty text. One field of the wrong type discards the whole line.
std::optional<Json> parse_sidecar_event(std::string_view line) {
  try {
    const Json obj = parse_json_strict(line);
    if (!obj.is_object()) return std::nullopt;
    const auto phase = obj.find("phase");
    if (phase == obj.end() || !phase->is_string()) return std::nullopt;
    Json out = Json::object();
    out["phase"] = *phase;
    out["chunk"] = *u32_field(obj, "chunk", true);
    out["chunkCount"] = *u32_field(obj, "chunkCount", true);
    out["percent"] = *u32_field(obj, "percent", true);
    out["stage"] = *u32_field(obj, "stage", false);
    out["stageCount"] = *u32_field(obj, "stageCount", false);
    const auto label = obj.find("stageLabel");
    if (label != obj.end() && !label->is_string()) return std::nullopt;
    out["stageLabel"] = label == obj.end() ? std::string() : label->get<std::string>();
    return out;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string pipeline_file_path(const std::string& stem_id) {
  return host::app_temp_dir() + "/velmaris-pipeline-" + stem_id + ".json";
}

namespace {

// `taken` is set once the run has taken its record back from the slot (after that a slot
// found empty no longer means a cancel).
Json run_engine(host::EventBus& events, const downloads::ServerConfig& server, LocalSepChild& slot, uint64_t token,
                const StartArgs& args, bool& taken) {
  downloads::validate_id(args.stem_id);
  const std::string folder = stems::stems_dir(args.project_id);
  const std::string instrumental = folder + "/" + args.stem_id + ".wav";
  const std::string vocals = folder + "/" + args.stem_id + "-vocals.wav";
  wait_for_purge();
  const auto exe = runtime_exe_path();
  if (!exe) throw LocalSepError("runtime not installed (run ensure_runtime first)");

  std::vector<std::string> argv{*exe};
  std::optional<std::string> pipeline_file;
  if (!args.pipeline_id) {
    downloads::validate_id(args.model_id);
    const std::string models = downloads::models_dir();
    const std::string yaml = model_file(models, args.model_id, ".yaml");
    const std::string ckpt = model_file(models, args.model_id, ".ckpt");
    if (!regular_file(yaml) || !regular_file(ckpt)) throw LocalSepError("model not installed (run ensure_model first)");
    argv.insert(argv.end(), {"--model", yaml, "--ckpt", ckpt});
  } else {
    const Manifest manifest = fetch_manifest(server);
    const Pipeline* pipeline = nullptr;
    for (const auto& p : manifest.pipelines)
      if (p.id == *args.pipeline_id) {
        pipeline = &p;
        break;
      }
    if (!pipeline) throw LocalSepError("pipeline not found: " + *args.pipeline_id);
    Json steps = pipeline->steps;
    const std::string models = downloads::models_dir();
    if (steps.is_array()) {
      for (Json& step : steps) {
        if (!step.is_object()) continue;
        const auto op = step.find("op");
        if (op == step.end() || *op != "separate") continue;
        const auto model = step.find("model");
        if (model == step.end() || !model->is_string()) throw LocalSepError("pipeline separate step missing model");
        const std::string id = model->get<std::string>();
        downloads::validate_id(id);
        const std::string yaml = model_file(models, id, ".yaml");
        const std::string ckpt = model_file(models, id, ".ckpt");
        if (!regular_file(yaml) || !regular_file(ckpt)) throw LocalSepError("model not installed: " + id);
        // The engine gets files, not ids: a step with model m1 leaves here with yaml
        // models/m1/m1.yaml and ckpt models/m1/m1.ckpt, and without its model key.
        step["yaml"] = lossy_utf8(yaml);
        step["ckpt"] = lossy_utf8(ckpt);
        step.erase("model");
      }
    }
    Json doc = Json::object();
    doc["steps"] = std::move(steps);
    std::string text;
    try {
      text = to_compact(doc);
    } catch (const std::exception& e) {
      throw LocalSepError(std::string("pipeline json: ") + e.what());
    }
    pipeline_file = pipeline_file_path(args.stem_id);
    try {
      host::write_file_atomic(*pipeline_file, text);
    } catch (const std::exception& e) {
      throw LocalSepError(std::string("write pipeline tmp: ") + e.what());
    }
    argv.insert(argv.end(), {"--pipeline", *pipeline_file});
  }
  argv.insert(argv.end(), {"--in", args.in_wav, "--out", instrumental, "--out-vocals", vocals});
  const auto drop_pipeline = [&] {
    if (pipeline_file) ::unlink(pipeline_file->c_str());
  };

  int out_fd = -1, err_fd = -1;
  {
    // Check and spawn share one lock. A cancel that comes first has emptied the slot, so no engine
    // is started; one that comes during the spawn waits for the mutex and then finds the child and
    // the output names it needs to kill and delete.
    std::lock_guard l(slot.mutex);
    if (!slot.slot || slot.slot->token != token) {
      drop_pipeline();
      throw LocalSepError("canceled");
    }
    SpawnOptions options;
    options.argv = argv;
    ChildProcess child;
    try {
      child = ChildProcess::spawn(options);
    } catch (const std::system_error& e) {
      throw LocalSepError("spawn sidecar: " + os_error_text(e.code().value()));
    }
    // The descriptors are taken out before the child moves into the slot, so this thread can read
    // them while a cancel owns the child. They must then be closed here.
    out_fd = child.take_stdout_fd();
    err_fd = child.take_stderr_fd();
    slot.slot->child = std::move(child);
    slot.slot->instrumental = instrumental;
    slot.slot->vocals = vocals;
  }
  if (out_fd < 0 || err_fd < 0) {
    if (out_fd >= 0) ::close(out_fd);
    if (err_fd >= 0) ::close(err_fd);
    drop_pipeline();
    throw LocalSepError(out_fd < 0 ? "no stdout" : "no stderr");
  }

  std::string err_text;
  drain(
      out_fd, err_fd,
      [&](std::string_view raw) {
        const std::string_view line = trim_unicode(raw);
        if (line.empty() || line.front() != '{') return;
        if (auto event = parse_sidecar_event(line)) downloads::emit_quietly(events, kProgressEvent, std::move(*event));
      },
      err_text);
  ::close(out_fd);
  ::close(err_fd);

  // After this the slot is free again, so a new start is accepted while this one is still waiting,
  // and a cancel no longer finds this engine to kill.
  std::optional<RunRecord> record = take_own(slot, token);
  taken = record.has_value();
  if (!record) {
    drop_pipeline();
    throw LocalSepError("canceled");
  }
  ExitStatus status;
  std::optional<std::string> wait_error;
  try {
    status = record->child->wait();  // it closed both pipes: it is ending
  } catch (const std::exception& e) {
    wait_error = std::string("wait: ") + e.what();
  }
  // The steps file is kept until the wait is over, since the engine may read it at any point of
  // its run.
  drop_pipeline();
  if (wait_error) throw LocalSepError(*wait_error);
  if (!status.success()) throw LocalSepError("sidecar failed: " + std::string(trim_unicode(lossy_utf8(err_text))));
  // An engine that says it succeeded without both stems has not.
  if (!non_empty_file(instrumental) || !non_empty_file(vocals)) throw LocalSepError("sidecar failed: outputs missing");
  Json out = Json::object();
  out["instrumental"] = lossy_utf8(instrumental);
  out["vocals"] = lossy_utf8(vocals);
  return out;
}

}  // namespace

Json start_separation(host::EventBus& events, const downloads::ServerConfig& server, LocalSepChild& slot,
                      const StartArgs& args) {
  // The slot is taken at once, so a cancel sent before the engine exists is not lost.
  uint64_t token = 0;
  {
    std::lock_guard l(slot.mutex);
    if (slot.slot) throw LocalSepError("separation already running");
    // Tokens tell runs apart. If run 1 is canceled and run 2 starts while run 1 still drains its
    // pipes, run 1 looks for token 1, finds token 2, and reports "canceled" without touching the
    // record of run 2.
    token = slot.next_token++;
    slot.slot = RunRecord{token, std::nullopt, {}, {}};
  }
  bool taken = false;
  try {
    return run_engine(events, server, slot, token, args, taken);
  } catch (...) {
    // A start whose record a cancel took answers "canceled", whatever step it was at.
    if (!taken && !take_own(slot, token)) throw LocalSepError("canceled");
    throw;
  }
}

void cancel_separation(LocalSepChild& slot, LocalSepCancel& cancel) {
  cancel.flag.store(true);
  std::optional<RunRecord> record;
  {
    std::lock_guard l(slot.mutex);
    // From here on the run's own take_own gives nullopt, so only this call reaps the engine. In
    // the starting phase there is no child yet, and removing the record is enough to stop the run
    // before its spawn.
    record = std::move(slot.slot);
    slot.slot.reset();
  }
  if (!record || !record->child) return;
  // The engine and every worker it started (they share its process group).
  record->child->kill_group();
  ::kill(record->child->pid(), SIGKILL);
  delete_outputs(record->instrumental, record->vocals);
  record->child->kill_and_reap();
}

}  // namespace vm::local_separation
