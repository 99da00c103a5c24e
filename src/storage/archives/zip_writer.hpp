// A ZIP writer with a fixed byte layout, for project archives: entries carry the DOS time
// 1980-01-01 00:00:00, Unix as the maker, mode 0644, no comment; names in UTF-8 (flag bit 11 on
// names outside ASCII). Stored entries may take the ZIP64 form from their local header on
// (an extra field with both sizes), so media of 4 GiB and more fit. Sizes and CRC are patched
// into the local header once an entry is complete, so no data descriptor is written.
#pragma once
#include <zlib.h>

#include <cstdint>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace vm::archives {

struct ZipWriteError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class ZipWriter {
 public:
  enum class Method { Stored = 0, Deflate = 8 };

  // Writes into `fd` (not owned) through an 8 KiB output buffer, from offset 0.
  explicit ZipWriter(int fd);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Throws ZipWriteError for a name already in the archive; std::system_error on I/O.
  void start_entry(const std::string& name, Method method, bool zip64);
  void write(const char* data, size_t size);
  // Central directory and end records (their ZIP64 forms where the classic fields overflow).
  void finish();

 private:
  struct Entry {
    std::string name;
    Method method;
    bool zip64;
    uint64_t header_offset;
    uint32_t crc = 0;
    uint64_t compressed = 0;
    uint64_t uncompressed = 0;
  };
  void finish_entry();
  void put(const void* data, size_t size);
  void flush();
  void write_all(const char* data, size_t size);
  void pwrite_at(uint64_t offset, const void* data, size_t size);

  int fd_;
  std::vector<char> buffer_;
  uint64_t offset_ = 0;
  std::vector<Entry> entries_;
  std::set<std::string> names_;
  bool open_entry_ = false;
  std::unique_ptr<z_stream> deflate_;
};

}  // namespace vm::archives
