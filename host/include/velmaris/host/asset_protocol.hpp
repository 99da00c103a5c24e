// The velmaris-asset: scheme: local files the interface loads by path (videos, images, stems),
// limited to the asset scope of the configuration, with single-range requests for media.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmaris/host/commands.hpp"

namespace vm::host {

struct FileResponse {
  int status = 200;
  std::map<std::string, std::string> headers;  // "Content-Type", "Content-Length", "Accept-Ranges", "Content-Range"
  std::string body;                // short texts (errors); empty when `file` is set
  std::shared_ptr<FileBody> file;  // 200 and 206: the bytes, streamed from the open file
  // The body's bytes in memory, whichever form they take (tests, small callers).
  std::string content() const { return file ? file->read_all() : body; }
};

// The largest body of one 206 answer. A longer range (typically "bytes=0-" from a media
// element) is answered with its first kMaxRangeBytes and a Content-Range saying so; the client
// asks for the rest.
inline constexpr std::uint64_t kMaxRangeBytes = 8u * 1024 * 1024;

// Serves the file named by a velmaris-asset://localhost/<percent-encoded absolute path> URL.
// Nothing of the file is read into memory beyond its first bytes (for the type): 200 and 206
// answers carry the open file. `url_path` is the URL's path ("/%2Fhome%2Fu%2Fclip.mp4" or "/home/u/clip.mp4"); a query or
// fragment after it is ignored. The path is decoded, made canonical (symbolic links and ".."
// resolved) and must match a pattern of `scope` (the configuration's asset scope: "**", "*",
// "$APPCACHE", "$APPDATA", "$APPLOCALDATA"). Answers:
//   200 whole file; 206 one range of "bytes=a-b", "bytes=a-" or "bytes=-n"; 416 when that range
//   lies past the end; 403 outside the scope or unreadable; 404 missing or not a regular file;
//   400 for a path that cannot name a file. A Range header of another form is ignored.
FileResponse serve_asset_file(const std::vector<std::string>& scope, std::string_view url_path,
                              std::optional<std::string_view> range_header);

// Content type of a local file: by signature, then by extension (case-insensitive), else
// "application/octet-stream".
std::string asset_file_content_type(std::string_view path, std::string_view head);

// The URL path under which `absolute_path` is served (each byte outside A-Z a-z 0-9 -_.~
// percent-encoded, "/" included), e.g. "/%2Fhome%2Fu%2Fclip.mp4".
std::string asset_url_path(std::string_view absolute_path);

}  // namespace vm::host
