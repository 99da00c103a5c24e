// The master playlist of an HLS rendition and the stem audio renditions added to a cached remux:
// the "names a variant" test, the #EXT-X-MEDIA edit, the stem encodes and the command that adds
// a stem to a remux and moves it to the key of its new stem set.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

// True when the file names a variant: some line beginning "#EXT-X-STREAM-INF" followed later by
// a line that, trimmed, is neither empty nor a comment. False when unreadable.
bool master_playlist_complete(const std::string& master_path);

// Adds the audio rendition line of group "group_audio" for `name` before the first
// "#EXT-X-STREAM-INF" line (at the end when there is none); the text comes back unchanged when
// a NAME="<name>" or a URI="<uri>" is already in it (FFmpeg names the renditions of a remux
// "audio_<n>", so a stem muxed by the remux is known by its address). The result uses line
// feeds only.
std::string insert_audio_media_line(const std::string& master, const std::string& name, const std::string& uri);

// A stem id as it may appear in FFmpeg's -var_stream_map, in FFmpeg file patterns and in
// playlist text: the id itself when made only of ASCII letters, digits, "_" and "-" (at most 64),
// else "h" and 32 hexadecimal digits of its SHA-256, so no id can change what FFmpeg or a player
// reads there.
std::string stem_alias(const std::string& stem_id);
// "stem_<alias>": the variant name, the rendition NAME and the file stem of the stem's files.
std::string stem_variant_name(const std::string& stem_id);

// The stem file a rendition was made from, kept beside it ("<variant>.source": "<mtime>:<size>")
// so a modified stem is encoded again. Failures to write are ignored.
void write_stem_stamp(const std::string& folder, const std::string& stem_id, const std::string& stem_path);
void write_stem_stamp(const std::string& folder, const std::string& stem_id, uint64_t mtime, uint64_t size);

// For each stem in order: leaves a complete rendition of the same stem file alone, encodes the
// others into HLS audio in `folder`, and lists every stem in the master playlist, which is
// replaced (temporary sibling, fsync, rename) only when every stem succeeded. Throws ProxyError
// "read master: {}", "ffmpeg spawn: {}", "stem rendition ffmpeg failed: {}",
// "write master tmp: {}", "rename master: {}".
void ensure_audio_renditions(const std::string& folder, const std::vector<StemInput>& stems,
                             const std::string& ffmpeg);

struct AddStemRenditionArgs {
  std::string source_key;
  std::string source_path;
  std::string stem_id;
  std::string stem_path;
  std::vector<StemPathArg> all_stems;
};
// An object with its keys ("allStems" may be absent: no stems) or an array of the five values.
AddStemRenditionArgs read_add_stem_rendition_args(const Json& v);

// The body of `proxy_add_stem_rendition`: adds the stem (and any listed stem the remux lacks) to the cached remux
// `source_key` in `cache.dir()`, then moves the folder and its entry to the new remux key and
// answers it. Throws ProxyError (or the registry's FfmpegError) with the interface's texts.
std::string add_stem_rendition(host::AppContext& app, CacheState& cache, const FfmpegState& ffmpeg,
                               const AddStemRenditionArgs& args);

}  // namespace vm::proxy
