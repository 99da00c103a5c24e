// Where the media bundle's TAR waits while it is sent: "cloud-media" under the application cache,
// one file per upload named by a fresh UUID v7 and ".tar", removed when the call ends. Files a
// process that ended mid-upload left there are swept by a later upload once they are a day old.
#pragma once
#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>

namespace vm::cloud_media {

// The staging folder, created with its missing parents. Throws StagingFolderError with the texts
// of the upload's Network error: "app_cache_dir failed: {}" or "mkdir cache failed: {}".
struct StagingFolderError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
std::string staging_folder();

// "{folder}/{uuid v7}.tar".
std::string new_staging_path(const std::string& folder);

// Removes the staging TARs of `folder` (regular files named "{uuid}.tar", links never followed)
// last written more than `max_age` ago. Answers how many went; failures are ignored.
size_t sweep_stale_staging(const std::string& folder, std::chrono::seconds max_age);

// Deletes the staging file when the upload's call ends, however it ends; a failure is ignored.
class StagingFile {
 public:
  explicit StagingFile(std::string path) : path_(std::move(path)) {}
  ~StagingFile();
  StagingFile(const StagingFile&) = delete;
  StagingFile& operator=(const StagingFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace vm::cloud_media
