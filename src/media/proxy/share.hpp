// Share renditions: the HLS rendition of a project's video (picture copied, or re-encoded at
// most 720 lines high) with its stems, made in the proxy cache's folder "share-<key>" before
// the cloud upload sends that folder whole. Reported through "cloud-media://gen-progress".
//
// A share folder counts as finished only when its completion marker "share-<key>.complete"
// stands beside it (not inside: the folder is uploaded as it is). The marker is written when
// FFmpeg succeeded and removed with the folder, so a rendition still running, cancelled or cut
// short by a crash is never taken for a finished one.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "media/proxy/jobs.hpp"
#include "media/proxy/keys.hpp"
#include "media/proxy/playback.hpp"

namespace vm {
class FfmpegState;
}
namespace vm::host {
class AppContext;
}

namespace vm::proxy {

class CacheState;
class HwAccelState;

inline constexpr const char* kShareProfile = "share-h264-720-crf23-v1";

// SHA-256 of "share1:<source key>|share-h264-720-crf23-v1|<stem texts>", the stem texts
// "<id>:<mtime>:<size>" sorted and joined by ",". Throws ProxyError: the source key's texts, or
// the system's reason when a stem file's metadata cannot be read.
std::string compute_share_media_key(const std::string& source, const std::vector<StemInput>& stems);
// True (re-encode) unless the codec is "h264" in any letter case and the size at most 500 MiB.
bool decide_share_codec(const std::string& video_codec, uint64_t size);
std::string share_folder(const std::string& cache_dir, const std::string& key);
std::string share_marker(const std::string& cache_dir, const std::string& key);

struct StartShareProxyArgs {
  std::string source_path;
  std::string project_id;
  std::vector<StemPathArg> stem_paths;
};
StartShareProxyArgs read_start_share_proxy_args(const Json& v);

struct ShareProxyResult {
  std::string share_media_key;
  std::string master_path;
  bool was_cached = false;
};
Json to_json(const ShareProxyResult& r);

// `proxy_start_share_generation`: a finished rendition, the running job of the same rendition
// (the project joins it and hears its events), or a new job under "share-<key>" in the job
// registry. Throws ProxyError / FfmpegError with the interface's texts.
ShareProxyResult proxy_start_share_generation(host::AppContext& app, ProxyState& state, HwAccelState& hwaccel,
                                              CacheState& cache, const FfmpegState& ffmpeg,
                                              const StartShareProxyArgs& args);

// The end of a share job stopped by `proxy_cancel_generation` (its FFmpeg already killed):
// the folder goes and every following project gets the final event with the error "cancelled".
void cancel_share_rendition(host::AppContext& app, const JobSlot& slot);

}  // namespace vm::proxy
