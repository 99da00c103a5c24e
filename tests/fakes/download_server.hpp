// A stand-in for the product's download server on 127.0.0.1, for tests of the downloads: each
// path answers what the test set up (a body with or without Content-Length, a status, a stall),
// and unknown paths answer 404. Also builds small ZIP archives byte by byte, so tests can serve
// entry names no archiver would write.
#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace vm::fakes {

struct ZipEntry {
  std::string name;
  std::string data;                      // stored (no compression)
  std::optional<uint32_t> unix_mode;     // full st_mode (e.g. 0100755); none: no attributes
  bool corrupt_crc = false;              // records a wrong CRC-32 for the data
  std::optional<uint32_t> dos_attributes = std::nullopt;  // made on DOS with these attributes (unix_mode unset)
  uint16_t method = 0;                   // recorded compression method; the data stays stored
};

// A ZIP archive (stored entries, Unix "made by" when a mode is given, UTF-8 flag on every name).
std::string make_zip(const std::vector<ZipEntry>& entries);

struct FakeFile {
  enum class Length {
    Announced,  // Content-Length
    None,       // no Content-Length, the connection closes at the end
    Chunked,    // chunked transfer encoding
  };
  enum class Stall {
    None,
    BeforeHeaders,  // accepts the request and never answers
    AfterBytes,     // sends the headers and `stall_after` bytes of the body, then nothing
  };
  int status = 200;
  std::string body;
  Length length = Length::Announced;
  Stall stall = Stall::None;
  std::size_t stall_after = 0;
  std::chrono::milliseconds pace{0};  // pause between 64 KiB pieces of the body
  std::string location;               // a Location header (with a 3xx status: a redirect)
};

class FakeDownloadServer {
 public:
  FakeDownloadServer();  // listening on 127.0.0.1, a free port
  ~FakeDownloadServer();
  FakeDownloadServer(const FakeDownloadServer&) = delete;
  FakeDownloadServer& operator=(const FakeDownloadServer&) = delete;

  std::string origin() const;  // "http://127.0.0.1:<port>"
  void serve(const std::string& path, FakeFile file);
  std::size_t hits(const std::string& path) const;

 private:
  std::optional<FakeFile> find(const std::string& path);
  bool stopping() const { return stopping_->load(); }

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::shared_ptr<std::atomic<bool>> stopping_;
  mutable std::mutex mutex_;
  std::map<std::string, FakeFile> files_;
  std::map<std::string, std::size_t> hits_;
};

}  // namespace vm::fakes
