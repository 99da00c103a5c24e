// The media proxies' IPC commands and the set-up steps that open the cache and start the
// encoder detection.
#pragma once
#include <optional>
#include <vector>

#include "media/proxy/cache.hpp"
#include "media/proxy/playback.hpp"
#include "velmaris/base/json.hpp"
#include "velmaris/host/commands.hpp"

namespace vm::proxy {

// Argument readers (they throw JsonError with the reader's texts). A hint or a stem is an object
// with its keys (others ignored) or an array of its two texts in order.
ProxyHint read_proxy_hint(const Json& v);
std::vector<StemPathArg> read_stem_paths(const Json& v);

// Rows of proxy_list_cache, most recently used first.
Json cache_list_json(const CacheState& cache, const std::vector<std::pair<std::string, CacheEntry>>& entries);

// Set-up steps, in the order the application's set-up calls them.
// Opens the cache under <app cache>/proxy, manages it and sweeps its orphan folders. Nothing
// happens when the application cache folder is unknown.
void open_proxy_cache(host::AppContext& app);
// Starts the thread that waits for FFmpeg and stores the encoder choice. Throws
// std::runtime_error "failed to spawn thread".
void start_hwaccel_detection(host::AppContext& app);

}  // namespace vm::proxy

namespace vm {
void register_proxy_commands(host::CommandTable& table);
void manage_proxy_state(host::StateRegistry& states);
}  // namespace vm
