/*
 * Chooses how the web view gets a video and looks in the cache for a rendition already made. The
 * source is probed, the decision picks one of three ways, and the cache key belonging to that way
 * is looked up and checked against the probed duration. No job is started here: a missing
 * rendition comes back as "pending" together with the key it was looked for under. A matching hint
 * from an earlier proxy answer ends the call before the decision is taken.
 */
#include "media/proxy/playback.hpp"

#include <sys/stat.h>

#include "engines/ffmpeg/setup.hpp"
#include "media/proxy/allowlist.hpp"
#include "media/proxy/cache.hpp"
#include "media/proxy/error.hpp"
#include "velmaris/base/text.hpp"

namespace vm::proxy {

namespace {

bool is_regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}


PlaybackResolution cached_or_pending(std::string kind, std::string key, const std::optional<std::string>& found) {
  PlaybackResolution r;
  r.kind = std::move(kind);
  r.source_key = std::move(key);
  if (found) {
    r.path = lossy_utf8(*found);
    r.proxy_state = "cached";
  } else {
    r.proxy_state = "pending";
  }
  return r;
}

}  // namespace

Json to_json(const PlaybackResolution& r) {
  Json j = Json::object();
  j["kind"] = r.kind;
  j["path"] = r.path ? Json(*r.path) : Json(nullptr);
  j["proxyState"] = r.proxy_state ? Json(*r.proxy_state) : Json(nullptr);
  j["sourceKey"] = r.source_key;
  j["videoInfo"] = r.video_info ? to_json(*r.video_info) : Json(nullptr);
  j["directPlayable"] = r.direct_playable;
  j["defaultAudioPlayable"] = r.default_audio_playable;
  return j;
}

std::string source_not_found_text(const std::string& source) {
  return "Le fichier source est introuvable. Il a peut-être été déplacé ou son volume déconnecté:\n" + source;
}

PlaybackResolution proxy_resolve_video_for_playback(CacheState& cache, const FfmpegState& ffmpeg,
                                                    const std::string& source, const std::optional<ProxyHint>& hint,
                                                    const std::vector<StemPathArg>& stems, bool video_only) {
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0) throw ProxyError(source_not_found_text(source));

  // The hint counts only if the key computed now equals the remembered one. Otherwise, or when the
  // cache lookup misses, the full resolution below runs, and there a failed probe does throw.
  if (hint) {
    const std::string key = compute_playback_key(source, video_only);
    if (key == hint->source_key) {
      const std::string ffprobe = ffmpeg.ffprobe_path();
      double duration = 0;
      try {
        duration = probe_video_info(source, ffprobe).duration_sec;
      } catch (const ProxyError&) {
        // Only the duration was wanted: without it the truncation test is skipped.
      }
      if (auto found = cache.lookup_validated(key, duration)) {
        PlaybackResolution r;
        r.kind = "proxy";
        r.path = lossy_utf8(*found);
        r.proxy_state = "cached";
        r.source_key = key;
        r.direct_playable = false;
        r.default_audio_playable = true;
        return r;
      }
    }
  }

  const std::string ffprobe = ffmpeg.ffprobe_path();
  VideoInfo info = probe_video_info(source, ffprobe);
  const PlaybackDecision decision = decide(info);
  const std::string key = compute_playback_key(source, video_only);
  // A file without audio counts as playable, and with several tracks only the first is judged.
  const bool default_audio = info.audio_tracks.empty() || audio_codec_playable(info.audio_tracks.front().codec);
  const bool direct = !info.needs_remux && container_supported(info.container) && video_codec_playable(info.video_codec);

  PlaybackResolution r;
  switch (decision) {
    case PlaybackDecision::Transcode:
      r = cached_or_pending("proxy", key, cache.lookup_validated(key, info.duration_sec));
      break;
    case PlaybackDecision::Remux: {
      std::vector<StemInput> inputs;
      // Must stay the same filter and order as in proxy_start_remux: the stems go into the remux
      // key, so a difference would make a finished remux be looked for under another key and stay
      // "pending".
      if (!video_only)
        for (const auto& s : stems)
          if (is_regular_file(s.path)) inputs.push_back({s.stem_id, s.path});
      const std::string remux_key = compute_playback_remux_key(source, inputs, video_only);
      r = cached_or_pending("remux", remux_key, cache.lookup_validated(remux_key, info.duration_sec));
      break;
    }
    case PlaybackDecision::Native:
      r.kind = "native";
      r.path = source;
      r.proxy_state = std::nullopt;
      r.source_key = key;
      break;
  }
  // Set after the switch because two of its cases replace `r` as a whole. `info` is moved last,
  // once its duration and codecs have been used.
  r.direct_playable = direct;
  r.default_audio_playable = default_audio;
  r.video_info = std::move(info);
  return r;
}

}  // namespace vm::proxy
