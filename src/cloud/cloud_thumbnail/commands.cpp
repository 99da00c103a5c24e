/*
 * Moves a project's thumbnail between the local cache and the cloud service, one command for each
 * direction. Each command reads its arguments when invoked, then runs its transfer on the blocking
 * pool, asking for the configuration anew on each call. Upload settles the address, reads the
 * cached file, checks how it begins and sends it. Download applies the same check to what arrived,
 * rewrites the cached image only if the bytes differ, and then writes the lock and generation
 * files. Upload answers null, download an object with `ok` and `changed`.
 */
#include "cloud/cloud_thumbnail/commands.hpp"

#include <cstdio>
#include <stdexcept>

#include "cloud/cloud_media/request_checks.hpp"
#include "cloud/cloud_media/sync_requests.hpp"
#include "cloud/cloud_thumbnail/jpeg_check.hpp"
#include "storage/project/errors.hpp"
#include "storage/project/fs_util.hpp"
#include "media/thumbnails/thumbnail.hpp"
#include "media/thumbnails/thumbnail_paths.hpp"
#include "velmaris/host/arg_fields.hpp"
#include "velmaris/host/atomic_file.hpp"
#include "velmaris/host/blocking_answer.hpp"

namespace vm::cloud_thumbnail {

namespace {

using namespace std::chrono_literals;

// The whole exchange of either command; a thumbnail is a small JPEG.
const cloud_media::SyncLimits kLimits{60'000ms, 30'000ms, 30'000ms, 32u << 20};
constexpr const char* kCloudLock = "cloud";

// Carries the messages composed in this file; what the request and address helpers throw passes
// through unchanged.
struct ThumbnailSyncError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One whole line on standard error, which the log keeps as a warning.
void diagnostic(const std::string& text) {
  // Built whole first, so that a single fwrite, which locks the stream while it runs, keeps other
  // threads' stdio output out of the middle of the line.
  const std::string line = "[cloud_thumbnail] " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// `changed` can be true only together with `ok`. Both false means that no usable picture came
// back, which is an answer and not an error.
Json download_result(bool ok, bool changed) {
  Json out = Json::object();
  out["ok"] = ok;
  out["changed"] = changed;
  return out;
}

std::string read_cached_jpeg(const std::string& path) {
  // Tested apart from the read, so a thumbnail that was never made gets its own message instead of
  // an I/O text.
  if (!storage::is_regular_follow(path)) throw ThumbnailSyncError("thumbnail not cached");
  try {
    return storage::read_whole_file(path);
  } catch (const std::exception& e) {
    throw ThumbnailSyncError("read thumbnail cache: " + storage::io_error_text(e));
  }
}

Json upload(const UploadCloudThumbnailArgs& a, const audio_separation::CloudJobConfig& config) {
  const std::string path = thumbnails::resolve_thumbnail_path(a.project_id);
  // Every value of the address is checked before anything is read or sent.
  const std::string address = cloud_media::checked_base_url(a.base_url, config) + "/api/v1/projects/" +
                              cloud_media::path_segment(a.project_id) + "/media/thumbnail?shareMediaKey=" +
                              cloud_media::query_value(a.share_media_key);
  const std::string image = read_cached_jpeg(path);
  // Bad bytes end an upload with an error, whereas a download only logs them and answers `ok`
  // false.
  if (auto fault = jpeg_fault(image)) throw ThumbnailSyncError(*fault);
  cloud_media::put_file(address, a.bearer_token, "image/jpeg", image, kLimits, config, "upload thumbnail");
  diagnostic("vignette uploadée pour " + a.project_id);
  return nullptr;
}

// A missing or unreadable cached file counts as different, so the download goes on to write it.
bool same_bytes_cached(const std::string& path, const std::string& image) {
  try {
    return storage::read_whole_file(path) == image;
  } catch (const std::exception&) {
    return false;
  }
}

Json download(const DownloadCloudThumbnailArgs& a, const audio_separation::CloudJobConfig& config) {
  // The address and the target path are settled before the request, so a refused value costs no
  // transfer.
  const std::string url = cloud_media::checked_service_url(a.url, config);
  const std::string path = thumbnails::resolve_thumbnail_path(a.project_id);
  const std::optional<std::string> body = cloud_media::get_file(url, a.bearer_token, kLimits, config, "download thumbnail");
  if (!body) return download_result(false, false);
  if (auto fault = jpeg_fault(*body)) {
    diagnostic("fichier en ligne invalide, ignoré: " + *fault);
    return download_result(false, false);
  }
  // With identical bytes the image stays untouched, yet the side files below are still written. A
  // cached picture that was not locked thus becomes locked, and the answer is `ok` true, `changed`
  // false.
  const bool changed = !same_bytes_cached(path, *body);
  // The image first, whole; only then the side files that make the thumbnail command keep it,
  // so a crash between them leaves a picture the automatic pick may still replace.
  if (changed) {
    try {
      host::write_file_atomic(path, *body);
    } catch (const std::exception& e) {
      throw ThumbnailSyncError("write thumbnail cache: " + storage::io_error_text(e));
    }
  }
  const std::string lock_path = thumbnails::resolve_thumbnail_lock_path(a.project_id);
  // Best effort: the image is already in place, so a lock that cannot be written does not turn the
  // download into a failure.
  try {
    host::write_file_atomic(lock_path, kCloudLock);
  } catch (const std::exception&) {
  }
  // Handlers are tried in order, so the specific one stands first: a StorageError leaves the
  // command as an error, while other standard exceptions are dropped like those of the lock.
  try {
    thumbnails::write_thumbnail_gen(a.project_id, std::nullopt);
  } catch (const storage::StorageError&) {
    throw;  // the id or the folder, as for the other two paths
  } catch (const std::exception&) {
  }
  return download_result(true, changed);
}

}  // namespace

UploadCloudThumbnailArgs read_upload_args(const Json& v) {
  UploadCloudThumbnailArgs a;
  // The list ties each JSON key to the field it fills, so a new field needs an entry here as well
  // as in the struct.
  host::read_record(v, {"UploadCloudThumbnailArgs", false},
                    {{"projectId", a.project_id},
                     {"shareMediaKey", a.share_media_key},
                     {"bearerToken", a.bearer_token},
                     {"baseUrl", a.base_url}});
  return a;
}

DownloadCloudThumbnailArgs read_download_args(const Json& v) {
  DownloadCloudThumbnailArgs a;
  host::read_record(v, {"DownloadCloudThumbnailArgs", false},
                    {{"projectId", a.project_id}, {"url", a.url}, {"bearerToken", a.bearer_token}});
  return a;
}

void register_cloud_thumbnail_commands(host::CommandTable& table, audio_separation::CloudConfigSource config) {
  table.add_async("upload_cloud_thumbnail", [config](host::Invocation& inv) -> Json {
    // Read before the work is handed to the pool, so malformed arguments fail without starting a
    // transfer. The inner lambda copies the arguments and the configuration source and does not
    // depend on this frame.
    const UploadCloudThumbnailArgs a = inv.read("args", read_upload_args);
    return host::answer_from_blocking_pool(inv, [a, config]() -> Json { return upload(a, config()); });
  });
  table.add_async("download_cloud_thumbnail", [config](host::Invocation& inv) -> Json {
    const DownloadCloudThumbnailArgs a = inv.read("args", read_download_args);
    return host::answer_from_blocking_pool(inv, [a, config]() -> Json { return download(a, config()); });
  });
}

}  // namespace vm::cloud_thumbnail
