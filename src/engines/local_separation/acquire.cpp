/*
 * Fetches the separation runtime and the requested models and reports the phase of each item as
 * events. ensure_assets admits one run at a time, resolves the manifests before any download, then
 * gives each missing item a thread that waits its turn in OrderedSemaphore and does its work
 * through an ItemRun. Cancel and pause are shared flags: downloads receive both, and guard_cancel
 * looks at the first between steps. The threads use references to locals of ensure_assets, which
 * joins them before it reads the failures they left, one slot per item.
 */
#include "engines/local_separation/acquire.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "engines/downloads/engine_dirs.hpp"
#include "engines/downloads/resumable.hpp"
#include "engines/ffmpeg/install.hpp"
#include "engines/local_separation/install_locks.hpp"
#include "engines/local_separation/manifest.hpp"
#include "engines/local_separation/model.hpp"
#include "engines/local_separation/runtime.hpp"
#include "velmaris/base/text.hpp"
#include "velmaris/base/thread_name.hpp"

namespace vm::local_separation {

namespace fs = std::filesystem;

namespace {

// Permits granted in ticket order, so waiting items start in list order.
class OrderedSemaphore {
 public:
  explicit OrderedSemaphore(std::size_t permits) : permits_(permits) {}
  // Waits until this ticket is next and a permit is free. Tickets must run from 0 without gaps,
  // and each must be acquired, or the later ones wait for ever. With 2 permits, tickets 0 and 1
  // pass at once and ticket 2 waits for a release, even if ticket 3 asked earlier.
  void acquire(uint64_t ticket) {
    std::unique_lock l(m_);
    cv_.wait(l, [&] { return next_ == ticket && permits_ > 0; });
    ++next_;
    --permits_;
    // Moving next_ on may let the following ticket through while permits remain, so the waiters
    // must look again.
    cv_.notify_all();
  }
  void release() {
    {
      std::lock_guard l(m_);
      ++permits_;
    }
    // Wakes all waiters: a single wake-up could reach a thread whose ticket is not next, and the
    // permit would lie idle.
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::size_t permits_;
  uint64_t next_ = 0;
};

// Cancellation travels as an ordinary LocalSepError with the downloader's own text, so it ends an
// item by the same path as a failure.
void guard_cancel(const LocalSepCancel& cancel) {
  if (cancel.flag.load()) throw LocalSepError(downloads::kCanceled);
}

// The work on one item, done on that item's thread. It holds references only, so the item, the
// flags and the server settings must outlive it.
struct ItemRun {
  host::EventBus& events;
  const downloads::ServerConfig& server;
  const AcquireItem& item;
  LocalSepCancel& cancel;
  LocalSepPause& pause;

  void send(const std::string& phase, uint32_t percent, uint64_t bytes) const {
    downloads::emit_quietly(events, kAcquireEvent, acquire_item_json(item, phase, percent, bytes, std::nullopt));
  }

  // (done, total) -> an event at most every 100 ms, and always at the total; percent capped at 100.
  // `bytes_of_done`: the event's bytes are the count reported (downloads) or the item's total.
  downloads::ByteCallback reporter(const std::string& phase, bool bytes_of_done) const {
    // Shared by pointer so that copies of the callback keep one clock. It starts at the present
    // time, so a first partial report within 100 ms is dropped.
    auto last = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
    // The callback captures this and must not be used after the ItemRun is gone. A total of 0 is
    // never throttled, as done < total is then false.
    return [this, phase, bytes_of_done, last](uint64_t done, uint64_t total) {
      const auto now = std::chrono::steady_clock::now();
      if (done < total && now - *last < std::chrono::milliseconds(100)) return;
      *last = now;
      send(phase, std::min<uint32_t>(downloads::percent_of(done, total), 100), bytes_of_done ? done : item.bytes_total);
    };
  }

  template <class F>
  void on_pool(const char* prefix, F work) const {
    // Runs the work on the calling thread. LocalSepError and FfmpegError pass with their texts
    // unchanged; other standard exceptions become a LocalSepError with the prefix in front.
    try {
      work();
    } catch (const LocalSepError&) {
      throw;
    } catch (const FfmpegError&) {
      throw;
    } catch (const std::exception& e) {
      throw LocalSepError(std::string(prefix) + e.what());
    }
  }

  void place_plain(const std::string& folder, const std::string& name, const downloads::FileRef& file,
                   bool with_progress) const {
    // Beside the destination, so the rename that places the file stays within one folder and
    // readers see the old file or the whole new one.
    const std::string temp = folder + "/" + name + ".dl.tmp";
    downloads::ByteCallback progress =
        with_progress ? reporter("downloading", true) : downloads::ByteCallback([](uint64_t, uint64_t) {});
    // Outside the try block below: when the transfer stops here, or a cancel is seen just after
    // it, this method leaves the temporary file for a later resume.
    downloads::download_with_resume(file.url, file.bytes, temp, progress, cancel.flag, pause.flag, server.policy);
    if (with_progress) {
      guard_cancel(cancel);
      send("verifying", 0, item.bytes_total);
    }
    const std::string dest = folder + "/" + name;
    // From here a failure removes the temporary file, since its contents may be what failed. The
    // rename comes after the digest check, so an unverified file never gets the final name.
    try {
      on_pool("verify task: ", [&] {
        const auto verify =
            with_progress ? reporter("verifying", false) : downloads::ByteCallback([](uint64_t, uint64_t) {});
        verify_sha256_file_with_progress(temp, file.sha256, verify);
        if (::rename(temp.c_str(), dest.c_str()) != 0) throw LocalSepError("place " + dest + ": " + os_error_text(errno));
      });
    } catch (const std::exception& e) {
      ::unlink(temp.c_str());
      throw LocalSepError(e.what());
    }
  }

  void acquire_model(const ModelEntry& entry, const std::string& models) const {
    const std::string folder = models + "/" + entry.id;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw LocalSepError("mkdir: " + os_error_text(ec.value()));
    guard_cancel(cancel);
    // Held until the marker is written, so two installs of the same model cannot mix their files.
    std::lock_guard lock(model_install_lock(entry.id));
    send("downloading", 0, 0);
    place_plain(folder, entry.id + ".yaml", entry.files.yaml, false);
    place_plain(folder, entry.id + ".ckpt", entry.files.ckpt, true);
    // Written last: a failure in either file leaves before the folder is marked with this version.
    write_version_marker(folder, entry.version, "write .version: ");
    send("done", 100, item.bytes_total);
  }

  void acquire_runtime(const downloads::FileRef& file, const std::string& version_dir) const {
    const std::string variant_folder = version_dir + "/" + kRuntimeVariant;
    std::error_code ec;
    fs::create_directories(version_dir, ec);
    if (ec) throw LocalSepError("mkdir: " + os_error_text(ec.value()));
    const std::string archive = version_dir + "/" + kAcquireTempArchive;
    guard_cancel(cancel);
    std::lock_guard lock(runtime_install_lock());
    send("downloading", 0, 0);
    downloads::download_with_resume(file.url, file.bytes, archive, reporter("downloading", true), cancel.flag, pause.flag,
                                    server.policy);
    guard_cancel(cancel);
    send("verifying", 0, item.bytes_total);
    on_pool("verify task: ", [&] { verify_sha256_file_with_progress(archive, file.sha256, reporter("verifying", false)); });
    // The last look at the cancel flag; unpack_variant is not given it, so a later cancel does not
    // interrupt the unpacking.
    guard_cancel(cancel);
    send("installing", 0, item.bytes_total);
    // The failure is kept aside so that the archive is deleted whether or not the unpacking
    // worked, and is thrown afterwards.
    std::optional<std::string> failure;
    try {
      on_pool("install task: ", [&] { unpack_variant(archive, variant_folder, reporter("installing", false), "mkdir: "); });
    } catch (const std::exception& e) {
      failure = e.what();
    }
    ::unlink(archive.c_str());
    if (failure) throw LocalSepError(*failure);
    send("done", 100, item.bytes_total);
  }
};

}  // namespace

Json acquire_item_json(const AcquireItem& item, const std::string& phase, uint32_t percent, uint64_t bytes,
                       const std::optional<std::string>& error) {
  Json j = Json::object();
  j["id"] = item.id;
  j["label"] = item.label;
  j["kind"] = item.kind;
  j["phase"] = phase;
  j["percent"] = percent;
  j["bytes"] = bytes;
  j["bytesTotal"] = item.bytes_total;
  // The key is present in every event, null when there is no error.
  j["error"] = error ? Json(*error) : Json(nullptr);
  return j;
}

void ensure_assets(host::EventBus& events, const downloads::ServerConfig& server, AcquireFlags flags,
                   const std::vector<std::string>& model_ids) {
  // The exchange tests and claims the flag in one step. A refused call throws before Done exists,
  // so it cannot clear the flag of the run in progress.
  if (flags.running.running.exchange(true)) throw LocalSepError("acquisition already running");
  struct Done {
    LocalSepAcquisition& a;
    ~Done() { a.running.store(false); }
  } done{flags.running};
  // Reset after the claim, so a cancel or pause left from an earlier run does not stop this one,
  // and a refused call cannot undo those of a running one.
  flags.cancel.flag.store(false);
  flags.pause.flag.store(false);
  wait_for_purge();

  const RuntimeManifest runtime_manifest = fetch_runtime_manifest(server);
  // A reference into runtime_manifest, which therefore has to stay alive until the threads are
  // joined.
  const downloads::FileRef& runtime_file = checked_variant(runtime_manifest, false);
  const std::string version_dir = downloads::runtime_dir() + "/" + kRuntimeFolder + "/" + kRuntimeVersion;
  const bool runtime_installed = installed_variant_in(version_dir).has_value();
  // Another version must never be installed under the expected version's name.
  if (!runtime_installed) checked_variant(runtime_manifest, true);

  const Manifest catalog = fetch_manifest(server);
  // Pointers into catalog.models, which is const and so never reallocates under them.
  std::vector<const ModelEntry*> entries;
  for (const auto& id : model_ids) {
    const auto it = std::find_if(catalog.models.begin(), catalog.models.end(), [&](const ModelEntry& m) { return m.id == id; });
    if (it == catalog.models.end()) throw LocalSepError("model not in manifest: " + id);
    // The id becomes a folder and file name further on, so it is checked before any path is built
    // from it.
    downloads::validate_id(id);
    entries.push_back(&*it);
  }
  const std::string models = downloads::models_dir();

  std::vector<AcquireItem> items;
  // The runtime has to stay first: item 0 is the runtime and item i is entries[i - 1]. A model's
  // size counts its ckpt file alone, the one whose download is reported.
  items.push_back({"runtime", "Moteur", "runtime", runtime_file.bytes, runtime_installed});
  for (const ModelEntry* e : entries)
    items.push_back({e->id, e->display_name, "model", e->files.ckpt.bytes, model_is_current(models, *e)});
  for (const auto& item : items)
    downloads::emit_quietly(events, kAcquireEvent,
                            item.installed ? acquire_item_json(item, "done", 100, item.bytes_total, std::nullopt)
                                           : acquire_item_json(item, "pending", 0, 0, std::nullopt));

  OrderedSemaphore permits(kAcquirePermits);
  // Sized once before the threads start; each thread writes its own slot, so no lock is needed,
  // and the slots are read after the joins.
  std::vector<std::optional<std::string>> failures(items.size());
  std::vector<std::thread> threads;
  uint64_t ticket = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].installed) continue;
    // i and t are copied because the loop goes on changing them. Installed items take no ticket:
    // with the runtime installed and two models missing, the models get tickets 0 and 1.
    threads.emplace_back([&, i, t = ticket++] {
      set_thread_name("local-sep-acquire");
      permits.acquire(t);
      ItemRun run{events, server, items[i], flags.cancel, flags.pause};
      // An exception leaving a thread would end the program, so both handlers turn it into text.
      // One item's failure does not stop the others.
      try {
        if (i == 0) run.acquire_runtime(runtime_file, version_dir);
        else run.acquire_model(*entries[i - 1], models);
      } catch (const std::exception& e) {
        failures[i] = e.what();
      } catch (...) {
        failures[i] = "unknown error";
      }
      if (failures[i])
        downloads::emit_quietly(events, kAcquireEvent, acquire_item_json(items[i], "error", 0, 0, failures[i]));
      // Reached after success and after a caught failure alike; without it the items still waiting
      // could be stuck.
      permits.release();
    });
  }
  for (auto& t : threads) t.join();
  // The caller gets the first failure in list order, not in time; the others were told through
  // their error events.
  for (const auto& f : failures)
    if (f) throw LocalSepError(*f);
}

}  // namespace vm::local_separation
