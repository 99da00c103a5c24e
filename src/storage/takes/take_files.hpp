// One voice take's WAV file in <data>/recordings/<projectId>/<takeId>.wav: written from the
// interface's upload as it arrives, and removed only from that folder whatever path a take
// record names.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmaris/host/checked_folder.hpp"
#include "velmaris/host/commands.hpp"

namespace vm::storage {

// The header line of a take upload: {projectId, takeId}, and for a take sent in several parts
// `offset` (the bytes of the file the earlier parts carried, 0 for the first) and `more` (true on
// every part but the last); the first part may carry `take`, an object saying where the take
// goes in its project (kept as its compact text). Throws StorageError "en-tête de prise
// illisible: {why}" for anything else.
struct TakeUpload {
  std::string project_id;
  std::string take_id;
  std::uint64_t offset = 0;
  bool more = false;
  std::optional<std::string> placement;
};
TakeUpload read_take_header(const std::string& line);

// The upload's body (the header line, then the WAV bytes) in blocks of any size: once the header
// line is in, the bytes go to "<takeId>.wav.part" in the project's folder (created when missing);
// finish() fsyncs it, renames it to "<takeId>.wav" and answers that path. Both ids pass the
// storage id rule; the recordings folders must be real folders, not links. A failure is kept
// and thrown by finish() as StorageError; a sink that is not finished leaves no file behind.
// A part with `more` leaves the ".part" file for the next one and finish() answers no path; a part
// with an offset continues that file, which must hold exactly `offset` bytes. A failed part
// removes the ".part" file: the take is sent again from its first part.
// The first part's `take` is written, before any byte of the take, into "<takeId>.take.json"
// beside the part: should the app stop before the file is in place, the take can be found again
// and placed (take_recovery.hpp). It goes with the part, and once the file is in place.
class TakeFileSink final : public host::BodySink {
 public:
  TakeFileSink() = default;
  ~TakeFileSink() override;
  TakeFileSink(const TakeFileSink&) = delete;
  TakeFileSink& operator=(const TakeFileSink&) = delete;

  void write(const std::uint8_t* data, std::size_t size) noexcept override;
  // The file's path; none after a part with more to come.
  std::optional<std::string> finish();

 private:
  void open_part(const TakeUpload& up);
  void write_placement(const std::string& text);
  void write_bytes(const std::uint8_t* data, std::size_t size);
  void discard() noexcept;

  std::string header_;
  bool header_done_ = false;
  std::optional<std::string> error_;
  std::unique_ptr<host::CheckedFolder> folder_;
  int fd_ = -1;
  std::string part_;
  std::string name_;
  std::string placement_;
  std::string dir_;
  bool more_ = false;
  bool finished_ = false;
};

// The body of `write_take_file`: the take's bytes as the transport streamed them into `streamed`
// (a TakeFileSink), or, when the body came whole (headless callers), `whole` written through a
// sink of its own; the file's path, or none after a part with more to come.
std::optional<std::string> write_take_file(const std::shared_ptr<host::BodySink>& streamed,
                                           const std::vector<std::uint8_t>& whole);

// The placement file's name beside a take's part: "<takeId>.take.json".
std::string take_placement_name(const std::string& take_id);

// An entry of recordings/<projectId>/ named by `path`: the folder's canonical path and the entry's
// name, when `path` lies directly inside that folder (by its usual or its canonical name, with no
// link on the way); nullopt otherwise. The project id passes the id rule (else StorageError).
struct TakeEntry {
  std::string folder;
  std::string name;
};
std::optional<TakeEntry> take_entry(const std::string& project_id, const std::string& path);

// Removes the file when `path` names a regular file directly inside recordings/<projectId>/
// reached without any link; answers true when it was removed, false when it is missing or lies
// anywhere else (nothing is touched then). The project id passes the id rule (else StorageError).
bool delete_take_file(const std::string& project_id, const std::string& path);

}  // namespace vm::storage
