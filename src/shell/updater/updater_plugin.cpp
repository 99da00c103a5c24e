/*
 * Offers the updater to the pages as four commands tied together by a resource id. A check stores
 * the offered release, with the settings it was found under, in a PendingUpdate and answers its
 * id. Download looks that resource up and puts the verified package in it; install takes the
 * package from there and clears it once written. An Updater is built afresh for each step, so what
 * lasts between commands lives in the PendingUpdate, under its mutex.
 */
#include "shell/updater/updater_plugin.hpp"

#include <mutex>

#include "shell/updater/update_commands.hpp"
#include "velmaris/host/resources.hpp"

namespace vm::updater {

namespace {

// An offered release, with its package once downloaded.
class PendingUpdate : public host::Resource {
 public:
  PendingUpdate(UpdaterSettings s, Release r) : settings(std::move(s)), release(std::move(r)) {}
  const UpdaterSettings settings;
  const Release release;
  std::mutex mutex;  // one download or install at a time
  std::optional<std::string> package;
};

// The endpoint comes before build, which throws when there is none. Endpoint and version test
// matter to Updater::check alone; download and install take the address and signature from the
// release, so their callers may pass any valid channel.
Updater built(const UpdaterSettings& settings, const std::string& endpoint, bool any_version) {
  Updater u(settings);
  u.set_endpoint(endpoint);
  if (any_version) u.set_version_test([](const Version&, const Version&) { return true; });
  u.build();
  return u;
}

class UpdaterPlugin : public host::Plugin {
 public:
  explicit UpdaterPlugin(std::function<UpdaterSettings()> settings) : settings_(std::move(settings)) {}
  std::string name() const override { return "updater"; }

  void register_commands(host::PluginCommands& c) override {
    // Captures this to reach settings_, so the plug-in must outlive the registered command. The
    // other three work on the resource alone.
    c.add_async("check", [this](host::Invocation& inv) { return guarded([&] { return check(inv); }); });
    c.add_async("download", [](host::Invocation& inv) {
      return guarded([&] {
        download(inv, *pending(inv));
        return Json(nullptr);
      });
    });
    c.add_async("install", [](host::Invocation& inv) {
      return guarded([&] {
        install(*pending(inv));
        return Json(nullptr);
      });
    });
    c.add_async("download_and_install", [](host::Invocation& inv) {
      return guarded([&] {
        // Both calls lock the resource's mutex themselves; it is not recursive, so it must not be
        // held here.
        auto p = pending(inv);
        download(inv, *p);
        install(*p);
        return Json(nullptr);
      });
    });
  }

 private:
  // Turns an UpdateError into the CommandError that carries its text; other exceptions pass
  // through unchanged.
  template <class F>
  static Json guarded(F&& f) {
    try {
      return f();
    } catch (const UpdateError& e) {
      throw host::CommandError(std::string(e.what()));
    }
  }

  Json check(host::Invocation& inv) {
    const bool any_version = inv.opt_boolean("allowDowngrades").value_or(false);
    const UpdaterSettings settings = settings_();
    std::optional<UpdateError> last;
    for (const char* channel : {"stable", "beta"}) {
      try {
        Updater u = built(settings, endpoint_for(settings.download_origin, channel), any_version);
        auto release = u.check();
        // A valid answer with nothing to offer ends the search: if /latest.json gives 204, the
        // beta manifest is not asked. Only an UpdateError moves on to the next channel.
        if (!release) return nullptr;
        Json out = Json::object();
        auto resource = std::make_shared<PendingUpdate>(settings, *release);
        out["rid"] = host::resource_table(inv.app())->add(resource);
        out["currentVersion"] = settings.current_version;
        out["version"] = release->version;
        out["date"] = release->pub_date ? Json(*release->pub_date) : Json(nullptr);
        out["body"] = release->notes ? Json(*release->notes) : Json(nullptr);
        out["rawJson"] = release->manifest;
        return out;
      } catch (const UpdateError& e) {
        last = e;  // the next manifest may answer
      }
    }
    // Reached only when both channels failed, so last is set and holds the beta channel's error.
    throw *last;
  }

  static std::shared_ptr<PendingUpdate> pending(host::Invocation& inv) {
    const uint64_t rid = inv.uinteger("rid");
    // The range test comes before the cast, which would otherwise turn 4294967296 into 0 and could
    // find another resource.
    auto p = rid <= UINT32_MAX ? host::resource_table(inv.app())->get_as<PendingUpdate>(static_cast<uint32_t>(rid)) : nullptr;
    if (!p) throw host::CommandError("aucune mise à jour proposée sous l'identifiant " + std::to_string(rid));
    return p;
  }

  static void download(host::Invocation& inv, PendingUpdate& p) {
    std::lock_guard<std::mutex> l(p.mutex);
    Updater u = built(p.settings, endpoint_for(p.settings.download_origin, "stable"), true);
    DownloadProgress progress(inv.app().events());
    // Assigned only after the signature check has passed; a failed download throws first and
    // leaves an earlier package in place.
    p.package = u.download(
        p.release, [&](std::size_t n, std::optional<uint64_t> total) { progress.chunk(n, total); },
        [&] { progress.finished(); });
  }

  static void install(PendingUpdate& p) {
    std::lock_guard<std::mutex> l(p.mutex);
    if (!p.package) throw UpdateError("la mise à jour " + p.release.version + " n'est pas encore téléchargée");
    Updater u = built(p.settings, endpoint_for(p.settings.download_origin, "stable"), true);
    u.install(p.release, *p.package);
    p.package.reset();  // installed: the bytes need not stay in memory
  }

  std::function<UpdaterSettings()> settings_;
};

}  // namespace

std::shared_ptr<host::Plugin> make_updater_plugin(std::function<UpdaterSettings()> settings) {
  return std::make_shared<UpdaterPlugin>(std::move(settings));
}

}  // namespace vm::updater
