// The engines' registrations. FFmpeg's readiness comes right after the windows in the table; the
// grammar server and the local stem separator come after the exports.
//
// Files: ffmpeg/ (registry, install, supervision helpers, hdr_chain), downloads/ (the resumable .part loop,
// addresses), local_separation/ (manifest, runtime, model, run, acquire, gc, install_locks),
// grammar/ (GrammarServer).
#pragma once
#include "velmaris/host/commands.hpp"

namespace vm {

// ffmpeg/: ffmpeg_ensure_ready.
void register_engines_ffmpeg_commands(host::CommandTable& table);
// grammar/, local_separation/: their runtimes, models and runs.
void register_engines_runtime_commands(host::CommandTable& table);

}  // namespace vm
