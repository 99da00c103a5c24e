#include "media/proxy/commands.hpp"

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "engines/ffmpeg/setup.hpp"
#include "media/proxy/cache.hpp"
#include "media/proxy/hwaccel.hpp"
#include "media/proxy/jobs.hpp"
#include "media/proxy/master_playlist.hpp"
#include "media/proxy/probe.hpp"
#include "media/proxy/remux.hpp"
#include "media/proxy/share.hpp"
#include "media/proxy/subtitles.hpp"
#include "media/proxy/transcode.hpp"
#include "velmaris/base/detached_thread.hpp"
#include "velmaris/base/log.hpp"
#include "velmaris/base/text.hpp"
#include "velmaris/host/arg_fields.hpp"
#include "velmaris/host/paths.hpp"

namespace vm::proxy {

namespace {

constexpr std::string_view kLogTarget = "velmaris::proxy";

Json cache_row(const std::string& dir, const std::string& key, const CacheEntry& e) {
  Json row = Json::object();
  row["sourceKey"] = key;
  row["sourcePath"] = e.source_path;
  row["proxyPath"] = lossy_utf8(dir + "/" + e.proxy_filename);
  row["sizeBytes"] = e.size_bytes;
  row["lastUsed"] = e.last_used;
  row["projectIds"] = e.project_ids;
  return row;
}

// Runs a body that waits on a child process (FFprobe, bounded at 30 s) or on the disk on the
// blocking pool and answers from there: neither the window's main loop nor a command worker
// waits with it. The arguments are read before, so their error texts are answered as before.
template <class F>
Json answer_from_blocking_pool(host::Invocation& inv, F body) {
  host::Responder respond = inv.defer();
  inv.app().runtime().spawn_blocking([body = std::move(body), respond, name = inv.name()] {
    try {
      respond(host::Answer{true, body()});
    } catch (const host::CommandError& e) {
      respond(host::Answer{false, e.value});
    } catch (const std::exception& e) {
      respond(host::Answer{false, Json(std::string(e.what()))});
    } catch (...) {
      respond(host::Answer{false, Json("unknown error in command " + name)});
    }
  });
  return nullptr;
}

}  // namespace

ProxyHint read_proxy_hint(const Json& v) {
  ProxyHint hint;
  host::read_record(v, {"ProxyHint", true},
                    {{"sourceKey", hint.source_key}, {"proxyFilename", hint.proxy_filename}});
  return hint;
}

std::vector<StemPathArg> read_stem_paths(const Json& v) {
  return host::read_list(v, [](const Json& item) {
    StemPathArg stem;
    host::read_record(item, {"StemPathArg", true}, {{"stemId", stem.stem_id}, {"path", stem.path}});
    return stem;
  });
}

Json cache_list_json(const CacheState& cache, const std::vector<std::pair<std::string, CacheEntry>>& entries) {
  std::vector<const std::pair<std::string, CacheEntry>*> rows;
  rows.reserve(entries.size());
  for (const auto& e : entries) rows.push_back(&e);
  std::stable_sort(rows.begin(), rows.end(), [](auto* a, auto* b) { return a->second.last_used > b->second.last_used; });
  Json out = Json::array();
  for (const auto* r : rows) out.push_back(cache_row(cache.dir(), r->first, r->second));
  return out;
}

// ---------------------------------------------------------------------------------------------
// Set-up

void open_proxy_cache(host::AppContext& app) {
  const std::string cache_root = host::app_paths().cache;
  if (cache_root.empty()) return;
  app.states().manage(std::make_shared<CacheState>(cache_root + "/proxy"));
  auto cache = app.states().try_get<CacheState>();
  const size_t swept = cache->sweep_orphans();
  if (swept > 0) log_info(kLogTarget, "[proxy] swept " + std::to_string(swept) + " orphan partial(s)");
}

void start_hwaccel_detection(host::AppContext& app) {
  auto ffmpeg = app.states().try_get<FfmpegState>();
  auto hwaccel = app.states().try_get<HwAccelState>();
  if (!ffmpeg) return;
  try {
    spawn_detached("hwaccel-probe", [ffmpeg, hwaccel] { hwaccel_startup(*ffmpeg, hwaccel.get()); });
  } catch (const std::system_error&) {
    throw std::runtime_error("failed to spawn thread");
  }
}

}  // namespace vm::proxy

namespace vm {

using namespace vm::proxy;

void register_proxy_commands(host::CommandTable& table) {
  // The commands that run FFprobe on a file answer from the blocking pool (see
  // answer_from_blocking_pool): a slow volume or a stuck probe never freezes the window.
  table.add_async("proxy_resolve_video_for_playback", [](host::Invocation& inv) -> Json {
    auto cache = inv.state<CacheState>("cache");
    auto ffmpeg = inv.state<FfmpegState>("ffmpegState");
    const std::string source = inv.str("sourcePath");
    const std::optional<ProxyHint> hint = inv.opt_read("hint", read_proxy_hint);
    std::vector<StemPathArg> stems = inv.opt_read("stems", read_stem_paths).value_or(std::vector<StemPathArg>{});
    const bool video_only = inv.opt_boolean("videoOnly").value_or(false);
    if (video_only) stems.clear();
    return answer_from_blocking_pool(inv, [cache, ffmpeg, source, hint, stems, video_only] {
      return to_json(proxy_resolve_video_for_playback(*cache, *ffmpeg, source, hint, stems, video_only));
    });
  });

  table.add_async("proxy_probe_video", [](host::Invocation& inv) -> Json {
    auto ffmpeg = inv.state<FfmpegState>("ffmpegState");
    const std::string source = inv.str("sourcePath");
    return answer_from_blocking_pool(inv, [ffmpeg, source] { return to_json(probe_video_info(source, ffmpeg->ffprobe_path())); });
  });

  // The whole file is read for one track: the run goes to the blocking pool, the window's loop
  // and the command workers stay free, and the page still gets its one answer.
  table.add_async("proxy_extract_subtitle_track", [](host::Invocation& inv) -> Json {
    auto ffmpeg = inv.state<FfmpegState>("ffmpegState");
    const std::string source = inv.str("sourcePath");
    const uint32_t index = inv.read("subtitleIndex", host::read_u32);
    const std::string codec = inv.str("codec");
    return answer_from_blocking_pool(inv, [ffmpeg, source, index, codec] {
      return Json(proxy_extract_subtitle_track(*ffmpeg, source, index, codec));
    });
  });

  table.add_sync("proxy_list_cache", [](host::Invocation& inv) -> Json {
    auto cache = inv.state<CacheState>("cache");
    return cache_list_json(*cache, cache->list_entries());
  });

  table.add_sync("proxy_get_cache_size_limit", [](host::Invocation& inv) -> Json {
    return inv.state<CacheState>("cache")->size_limit();
  });

  table.add_sync("proxy_set_cache_size_limit", [](host::Invocation& inv) -> Json {
    auto cache = inv.state<CacheState>("cache");
    const uint64_t bytes = inv.uinteger("bytes");
    cache->set_size_limit(bytes);
    try {
      cache->evict_to_fit({});
    } catch (const std::exception&) {
      // The new limit stands; the next record or limit change evicts again.
    }
    return nullptr;
  });

  // Removing renditions walks folders of any size (thousands of segments), under the cache's
  // lock: off the main loop too. The page awaits each answer before it lists the cache again.
  table.add_async("proxy_invalidate", [](host::Invocation& inv) -> Json {
    auto cache = inv.state<CacheState>("cache");
    const std::string key = inv.str("sourceKey");
    return answer_from_blocking_pool(inv, [cache, key]() -> Json {
      cache->invalidate(key);
      return nullptr;
    });
  });

  table.add_async("proxy_purge_all", [](host::Invocation& inv) -> Json {
    auto cache = inv.state<CacheState>("cache");
    return answer_from_blocking_pool(inv, [cache]() -> Json {
      cache->purge_all();
      return nullptr;
    });
  });

  table.add_sync("proxy_start_generation", [](host::Invocation& inv) -> Json {
    auto state = inv.state<ProxyState>("state");
    auto hwaccel = inv.state<HwAccelState>("hwaccel");
    auto cache = inv.state<CacheState>("cache");
    auto ffmpeg = inv.state<FfmpegState>("ffmpegState");
    const StartProxyArgs args = inv.read("args", read_start_proxy_args);
    return proxy_start_generation(inv.app(), *state, *hwaccel, *cache, *ffmpeg, args);
  });

  table.add_sync("proxy_cancel_generation", [](host::Invocation& inv) -> Json {
    auto state = inv.state<ProxyState>("state");
    proxy_cancel_generation(inv.app(), *state, inv.str("jobId"));
    return nullptr;
  });

  // FFprobe reads the source before the remux starts; its events wait in the page until this
  // answer names the job.
  table.add_async("proxy_start_remux", [](host::Invocation& inv) -> Json {
    auto state = inv.state<ProxyState>("state");
    auto cache = inv.state<CacheState>("cache");
    auto ffmpeg = inv.state<FfmpegState>("ffmpegState");
    const StartRemuxArgs args = inv.read("args", read_start_remux_args);
    host::AppContext* app = &inv.app();
    return answer_from_blocking_pool(inv, [app, state, cache, ffmpeg, args] {
      return to_json(proxy_start_remux(*app, *state, *cache, *ffmpeg, args));
    });
  });

  // Kills and reaps the source's remux jobs and removes their folders.
  table.add_async("proxy_clear_remux", [](host::Invocation& inv) -> Json {
    auto state = inv.state<ProxyState>("state");
    auto cache = inv.state<CacheState>("cache");
    const std::string source = inv.str("sourcePath");
    host::AppContext* app = &inv.app();
    return answer_from_blocking_pool(inv, [app, state, cache, source]() -> Json {
      proxy_clear_remux(*app, *state, *cache, source);
      return nullptr;
    });
  });

  table.add_sync("proxy_start_share_generation", [](host::Invocation& inv) -> Json {
    auto state = inv.state<ProxyState>("state");
    auto hwaccel = inv.state<HwAccelState>("hwaccel");
    auto cache = inv.state<CacheState>("cache");
    auto ffmpeg = inv.state<FfmpegState>("ffmpegState");
    const StartShareProxyArgs args = inv.read("args", read_start_share_proxy_args);
    return to_json(proxy_start_share_generation(inv.app(), *state, *hwaccel, *cache, *ffmpeg, args));
  });

  // Asynchronous: the stem encodes run on the blocking pool while the interface goes on.
  table.add_async("proxy_add_stem_rendition", [](host::Invocation& inv) -> Json {
    auto cache = inv.state<CacheState>("cache");
    auto ffmpeg = inv.state<FfmpegState>("ffmpegState");
    const AddStemRenditionArgs args = inv.read("args", read_add_stem_rendition_args);
    return add_stem_rendition(inv.app(), *cache, *ffmpeg, args);
  });
}

void manage_proxy_state(host::StateRegistry& states) {
  states.manage(std::make_shared<HwAccelState>());
  states.manage(std::make_shared<ProxyState>());
}

}  // namespace vm
