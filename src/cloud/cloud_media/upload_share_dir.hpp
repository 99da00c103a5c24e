// Which folder an upload may pack: a finished share rendition of the proxy cache and nothing
// else (no other folder of the user's leaves the machine through this command).
#pragma once
#include <string>

namespace vm::cloud_media {

// The canonical form of `share_dir`, which must be the folder "share-{share_media_key}" directly
// in the canonical `proxy_cache` with its completion marker "share-{share_media_key}.complete"
// (a regular file) beside it. Throws Refused with `share_dir` as given.
std::string checked_share_dir(const std::string& share_dir, const std::string& share_media_key,
                              const std::string& proxy_cache);

}  // namespace vm::cloud_media
