// The updater plug-in ("plugin:updater|..."), the pages' own access to the same updater: a
// check hands back the offered release as a resource, which is then downloaded and installed.
// It never restarts the application.
//
// Commands (asynchronous):
//   check                {allowDowngrades?}  -> null, or {rid, currentVersion, version, date, body, rawJson}
//                        tries the configured manifests in order (/latest.json, then
//                        /latest-beta.json) until one answers; allowDowngrades accepts any version
//   download             {rid}   -> null  "update-download-progress" events as the download goes
//   install              {rid}   -> null  installs the downloaded package (signature checked again)
//   download_and_install {rid}   -> null
#pragma once
#include <functional>
#include <memory>

#include "shell/updater/updater.hpp"
#include "velmaris/host/plugin.hpp"

namespace vm::updater {

// `settings` is read at every check (tests hand in their own).
std::shared_ptr<host::Plugin> make_updater_plugin(std::function<UpdaterSettings()> settings = default_updater_settings);

}  // namespace vm::updater
