/*
 * Writes a ZIP file to a descriptor as a forward stream, then goes back to fill in what was
 * unknown at the start. Opening an entry puts a header with zero checksum and sizes, writing feeds
 * data through optional compression, and finishing the entry patches that header in place. The
 * descriptor must therefore be seekable. The entry list gathered on the way becomes the central
 * directory in finish, which has to be called last, as without it the file has no directory.
 */
#include "storage/archives/zip_writer.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "storage/project/errors.hpp"

namespace vm::archives {

using storage::throw_errno;

namespace {

constexpr uint32_t kLocalSig = 0x04034b50;
constexpr uint32_t kCentralSig = 0x02014b50;
constexpr uint32_t kEndSig = 0x06054b50;
constexpr uint32_t kZip64EndSig = 0x06064b50;
constexpr uint32_t kZip64LocatorSig = 0x07064b50;
constexpr uint16_t kDosTime = 0;
// DOS dates pack day, month and years since 1980: 1 + (1 << 5) = 0x21. A fixed date keeps the
// headers free of the current time.
constexpr uint16_t kDosDate = 0x0021;  // 1980-01-01
// The upper half of the external attributes holds the Unix mode.
constexpr uint32_t kUnixFile0644 = 0100644u << 16;
constexpr uint16_t kMadeByUnix = 3 << 8;
// Doubles as the marker for "see the ZIP64 field", so a real value equal to it must also move
// there.
constexpr uint32_t kMax32 = 0xFFFFFFFFu;
constexpr size_t kOutBuffer = 8 * 1024;

// Builds a record byte by byte, low byte first as ZIP requires, whatever the machine's byte order
// or struct padding.
class Bytes {
 public:
  Bytes& u16(uint16_t v) {
    b_.push_back(static_cast<char>(v & 0xFF));
    b_.push_back(static_cast<char>(v >> 8));
    return *this;
  }
  Bytes& u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) b_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return *this;
  }
  Bytes& u64(uint64_t v) {
    for (int i = 0; i < 8; ++i) b_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return *this;
  }
  Bytes& raw(const std::string& s) {
    b_.insert(b_.end(), s.begin(), s.end());
    return *this;
  }
  const char* data() const { return b_.data(); }
  size_t size() const { return b_.size(); }

 private:
  std::vector<char> b_;
};

bool ascii(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// ZIP64 needs version 4.5 of the format, deflate 2.0, written as ten times the number.
uint16_t version_needed(bool zip64) { return zip64 ? 45 : 20; }

}  // namespace

ZipWriter::ZipWriter(int fd) : fd_(fd) { buffer_.reserve(kOutBuffer); }

// Frees compression state left by an entry that was not finished; it neither completes the archive
// nor closes the descriptor.
ZipWriter::~ZipWriter() {
  if (deflate_) deflateEnd(deflate_.get());
}

void ZipWriter::write_all(const char* p, size_t left) {
  while (left > 0) {
    ssize_t w = ::write(fd_, p, left);
    if (w < 0) {
      if (errno == EINTR) continue;
      throw_errno(errno);
    }
    p += w;
    left -= static_cast<size_t>(w);
  }
}

void ZipWriter::flush() {
  write_all(buffer_.data(), buffer_.size());
  buffer_.clear();
}

void ZipWriter::put(const void* data, size_t size) {
  auto* p = static_cast<const char*>(data);
  // Counts buffered bytes too, so offset_ is the logical end of the archive, not what has reached
  // the descriptor.
  offset_ += size;
  // Flushing first keeps the order: with 8000 bytes buffered, 300 more exceed 8192, so the old
  // bytes go out and the 300 are buffered. A block of 8192 or more finds the buffer empty and is
  // written directly.
  if (buffer_.size() + size > kOutBuffer) flush();
  if (size >= kOutBuffer) return write_all(p, size);
  buffer_.insert(buffer_.end(), p, p + size);
}

// pwrite leaves the file position alone, so appending carries on at the end after a patch.
void ZipWriter::pwrite_at(uint64_t offset, const void* data, size_t size) {
  auto* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t w = ::pwrite(fd_, p, size, static_cast<off_t>(offset));
    if (w < 0) {
      if (errno == EINTR) continue;
      throw_errno(errno);
    }
    p += w;
    size -= static_cast<size_t>(w);
    offset += static_cast<uint64_t>(w);
  }
}

void ZipWriter::start_entry(const std::string& name, Method method, bool zip64) {
  // Starting an entry closes the previous one, so callers need no explicit call in between.
  if (open_entry_) finish_entry();
  if (names_.count(name)) throw ZipWriteError("invalid argument: duplicate file name: " + name);
  if (name.size() > 0xFFFF) throw ZipWriteError("invalid argument: file name too long");
  names_.insert(name);
  // offset_ is taken before the header is put, so it marks the header's first byte, the base for
  // later patches.
  entries_.push_back({name, method, zip64, offset_});
  Bytes h;
  h.u32(kLocalSig)
      .u16(version_needed(zip64))
      .u16(ascii(name) ? 0 : 0x0800)
      .u16(static_cast<uint16_t>(method))
      .u16(kDosTime)
      .u16(kDosDate)
      .u32(0)  // CRC, patched
      .u32(zip64 ? kMax32 : 0)
      .u32(zip64 ? kMax32 : 0)
      .u16(static_cast<uint16_t>(name.size()))
      .u16(zip64 ? 20 : 0)
      .raw(name);
  // The extra field takes 20 bytes: 2 for the id, 2 for the length, 16 for two sizes. The 32-bit
  // size fields hold the marker instead.
  if (zip64) h.u16(0x0001).u16(16).u64(0).u64(0);  // sizes, patched
  put(h.data(), h.size());
  if (method == Method::Deflate) {
    deflate_ = std::make_unique<z_stream>();
    std::memset(deflate_.get(), 0, sizeof(z_stream));
    // Negative window bits select raw deflate, without the zlib header and trailer that ZIP does
    // not allow.
    if (deflateInit2(deflate_.get(), 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      deflate_.reset();
      throw ZipWriteError("deflate initialisation failed");
    }
  }
  open_entry_ = true;
}

void ZipWriter::write(const char* data, size_t size) {
  if (!open_entry_) throw ZipWriteError("no entry started");
  Entry& e = entries_.back();
  // The checksum covers the uncompressed data, so it is updated before compression.
  e.crc = static_cast<uint32_t>(crc32_z(e.crc, reinterpret_cast<const Bytef*>(data), size));
  e.uncompressed += size;
  if (e.method == Method::Stored) {
    put(data, size);
    e.compressed += size;
    return;
  }
  char out[16384];
  z_stream& z = *deflate_;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  z.avail_in = static_cast<uInt>(size);
  // A completely filled output buffer may mean more is waiting, so the loop runs until one comes
  // back partly empty. zlib may still hold input back, which finish_entry drains.
  do {
    z.next_out = reinterpret_cast<Bytef*>(out);
    z.avail_out = sizeof out;
    deflate(&z, Z_NO_FLUSH);
    size_t n = sizeof out - z.avail_out;
    put(out, n);
    e.compressed += n;
  } while (z.avail_out == 0);
}

void ZipWriter::finish_entry() {
  Entry& e = entries_.back();
  if (e.method == Method::Deflate) {
    char out[16384];
    z_stream& z = *deflate_;
    z.next_in = nullptr;
    z.avail_in = 0;
    int rc;
    // Z_OK means output is still pending; the end of the stream returns another code and stops the
    // loop.
    do {
      z.next_out = reinterpret_cast<Bytef*>(out);
      z.avail_out = sizeof out;
      rc = deflate(&z, Z_FINISH);
      size_t n = sizeof out - z.avail_out;
      put(out, n);
      e.compressed += n;
    } while (rc == Z_OK);
    deflateEnd(&z);
    deflate_.reset();
  }
  open_entry_ = false;
  // The choice of ZIP64 was fixed in the local header, so sizes that reach the marker value cannot
  // be stored afterwards.
  if (!e.zip64 && (e.compressed >= kMax32 || e.uncompressed >= kMax32))
    throw ZipWriteError("large file option has not been set");
  flush();  // the header may still sit in the buffer
  Bytes crc;
  crc.u32(e.crc);
  // The checksum follows 14 bytes of signature, version, flags, method, time and date. Were the
  // header still buffered, appending it later would overwrite the patch with zeros.
  pwrite_at(e.header_offset + 14, crc.data(), crc.size());
  if (e.zip64) {
    Bytes sizes;
    sizes.u64(e.uncompressed).u64(e.compressed);
    // Skips the 30-byte fixed header, the name and the extra field's id and length: for
    // "manifest.json", 30 + 13 + 4 = 47. This field puts the uncompressed size first, the reverse
    // of the 32-bit fields below.
    pwrite_at(e.header_offset + 30 + e.name.size() + 4, sizes.data(), sizes.size());
  } else {
    Bytes sizes;
    sizes.u32(static_cast<uint32_t>(e.compressed)).u32(static_cast<uint32_t>(e.uncompressed));
    pwrite_at(e.header_offset + 18, sizes.data(), sizes.size());
  }
}

void ZipWriter::finish() {
  if (open_entry_) finish_entry();
  // The directory starts where the last entry's data ends, so that entry must be finished first.
  uint64_t cd_offset = offset_;
  for (const Entry& e : entries_) {
    // Sizes go to the ZIP64 extra when the entry was written in that form (as in its local
    // header) or when they overflow; the offset only when it overflows.
    bool big_sizes = e.zip64 || e.compressed >= kMax32 || e.uncompressed >= kMax32;
    bool big_offset = e.header_offset >= kMax32;
    Bytes extra;
    if (big_sizes || big_offset) {
      Bytes fields;
      if (big_sizes) fields.u64(e.uncompressed).u64(e.compressed);
      if (big_offset) fields.u64(e.header_offset);
      // The length varies with what is present: 16 for sizes, 8 for the offset, 24 for both.
      // Readers rely on the markers to know which values follow.
      extra.u16(0x0001).u16(static_cast<uint16_t>(fields.size()));
      extra.raw(std::string(fields.data(), fields.size()));
    }
    bool zip64 = e.zip64 || big_sizes || big_offset;
    Bytes c;
    c.u32(kCentralSig)
        .u16(kMadeByUnix | version_needed(zip64))
        .u16(version_needed(zip64))
        .u16(ascii(e.name) ? 0 : 0x0800)
        .u16(static_cast<uint16_t>(e.method))
        .u16(kDosTime)
        .u16(kDosDate)
        .u32(e.crc)
        .u32(big_sizes ? kMax32 : static_cast<uint32_t>(e.compressed))
        .u32(big_sizes ? kMax32 : static_cast<uint32_t>(e.uncompressed))
        .u16(static_cast<uint16_t>(e.name.size()))
        .u16(static_cast<uint16_t>(extra.size()))
        .u16(0)   // comment
        .u16(0)   // disk
        .u16(0)   // internal attributes
        .u32(kUnixFile0644)
        .u32(big_offset ? kMax32 : static_cast<uint32_t>(e.header_offset))
        .raw(e.name)
        .raw(std::string(extra.data(), extra.size()));
    put(c.data(), c.size());
  }
  uint64_t cd_size = offset_ - cd_offset;
  uint64_t count = entries_.size();
  // Any one value reaching its marker requires the ZIP64 records; 65535 entries is already too
  // many for the 16-bit count.
  bool zip64_end = count >= 0xFFFF || cd_size >= kMax32 || cd_offset >= kMax32;
  if (zip64_end) {
    uint64_t record_offset = offset_;
    Bytes r;
    // 44 is the record's length after its signature and the length field itself: 2 + 2 + 4 + 4 + 4
    // × 8.
    r.u32(kZip64EndSig).u64(44).u16(kMadeByUnix | 45).u16(45).u32(0).u32(0).u64(count).u64(count).u64(cd_size).u64(
        cd_offset);
    // The locator gives the record's position, saved before put moved offset_.
    r.u32(kZip64LocatorSig).u32(0).u64(record_offset).u32(1);
    put(r.data(), r.size());
  }
  Bytes end;
  uint16_t n16 = count >= 0xFFFF ? 0xFFFF : static_cast<uint16_t>(count);
  end.u32(kEndSig)
      .u16(0)
      .u16(0)
      .u16(n16)
      .u16(n16)
      .u32(cd_size >= kMax32 ? kMax32 : static_cast<uint32_t>(cd_size))
      .u32(cd_offset >= kMax32 ? kMax32 : static_cast<uint32_t>(cd_offset))
      .u16(0);
  put(end.data(), end.size());
  // Pushes the remaining bytes to the descriptor; syncing and closing are left to its owner.
  flush();
}

}  // namespace vm::archives
