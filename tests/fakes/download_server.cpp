/*
 * Serves files over loopback HTTP from a table filled by tests, and builds ZIP archives in memory.
 * One catch-all GET handler calls find(), which counts the hit and copies the entry under mutex_,
 * then picks the status and streams the body through a shared piecewise sender. The constructor
 * returns once the accept loop runs. The destructor raises the stopping flag before it stops the
 * server, because stalled requests wait on that flag and would otherwise hold up the join.
 */
#include "download_server.hpp"

#include <httplib.h>

#include <array>
#include <stdexcept>

namespace vm::fakes {

namespace {

// Reflected CRC-32 as ZIP uses it, with a table built on the first call. The text "123456789"
// gives 0xCBF43926.
uint32_t crc32(const std::string& data) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : data) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

void u16(std::string& out, uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void u32(std::string& out, uint32_t v) {
  u16(out, v & 0xFFFF);
  u16(out, v >> 16);
}

constexpr auto kPiece = std::size_t{65536};

}  // namespace

std::string make_zip(const std::vector<ZipEntry>& entries) {
  std::string out, central;
  // The day is in bits 0-4, the month in bits 5-8 and the years since 1980 above them, so this is
  // 33. A plain zero would mean month 0, day 0.
  const uint32_t dos_time = 0, dos_date = (1 << 5) | 1;  // 1980-01-01
  const uint32_t utf8_flag = 1u << 11;
  for (const auto& e : entries) {
    // Position of this entry's local header, which the central directory must repeat for readers
    // to find it.
    const uint32_t offset = static_cast<uint32_t>(out.size());
    uint32_t crc = crc32(e.data);
    // The altered value goes into both headers, so they agree with each other and only the data
    // contradicts them.
    if (e.corrupt_crc) crc ^= 0xDEADBEEFu;
    const auto size = static_cast<uint32_t>(e.data.size());

    u32(out, 0x04034b50);
    u16(out, 20);
    u16(out, utf8_flag);
    u16(out, e.method);
    u16(out, dos_time);
    u16(out, dos_date);
    u32(out, crc);
    // Compressed and uncompressed size are equal because the data is stored as is, even when
    // e.method records another method.
    u32(out, size);
    u32(out, size);
    u16(out, static_cast<uint32_t>(e.name.size()));
    u16(out, 0);
    out += e.name;
    out += e.data;

    const bool made_on_unix = e.unix_mode.has_value();
    u32(central, 0x02014b50);
    // The high byte names the host system, 3 for Unix and 0 for DOS, and tells a reader how to
    // interpret the external attributes below.
    u16(central, (made_on_unix ? 3u << 8 : 0u) | 20u);  // made by
    u16(central, 20);
    u16(central, utf8_flag);
    u16(central, e.method);
    u16(central, dos_time);
    u16(central, dos_date);
    u32(central, crc);
    u32(central, size);
    u32(central, size);
    u16(central, static_cast<uint32_t>(e.name.size()));
    u16(central, 0);  // extra
    u16(central, 0);  // comment
    u16(central, 0);  // disk
    u16(central, 0);  // internal attributes
    // Unix modes occupy the upper 16 bits: 0100755 is 0x81ED and is written as 0x81ED0000.
    u32(central, made_on_unix ? (*e.unix_mode << 16) : e.dos_attributes.value_or(0u));
    u32(central, offset);
    central += e.name;
  }
  // Must be taken before the central directory is appended, while out.size() is still its start.
  const uint32_t cd_offset = static_cast<uint32_t>(out.size());
  out += central;
  u32(out, 0x06054b50);
  u16(out, 0);
  u16(out, 0);
  // The entry count is written twice, for this disk and for the whole archive, which are the same
  // here.
  u16(out, static_cast<uint32_t>(entries.size()));
  u16(out, static_cast<uint32_t>(entries.size()));
  u32(out, static_cast<uint32_t>(central.size()));
  u32(out, cd_offset);
  u16(out, 0);
  return out;
}

FakeDownloadServer::FakeDownloadServer()
    : server_(std::make_unique<httplib::Server>()), stopping_(std::make_shared<std::atomic<bool>>(false)) {
  server_->set_keep_alive_max_count(1);
  server_->Get(R"(.*)", [this](const httplib::Request& req, httplib::Response& res) {
    // A copy, so a serve() call for the same path during this response affects only later
    // requests.
    auto file = find(req.path);
    if (!file) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    auto stopping = stopping_;
    if (file->stall == FakeFile::Stall::BeforeHeaders) {
      while (!stopping->load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      res.status = 503;
      return;
    }
    res.status = file->status;
    if (!file->location.empty()) res.set_header("Location", file->location);
    // A resume sends "Range: bytes=N-": the server answers 206 from N, or 416 with the size when
    // N is at or past the end (the library sends the range's bytes and its Content-Range).
    if (file->status == 200 && file->length == FakeFile::Length::Announced && req.ranges.size() == 1) {
      const auto first = req.ranges[0].first;
      // A suffix range such as "bytes=-5" has first at -1; without the sign test the cast would
      // make it huge and give 416. With a 100-byte body, "bytes=100-" gives 416 and "bytes=40-"
      // gives 206.
      if (first >= 0 && static_cast<std::size_t>(first) >= file->body.size()) {
        res.status = 416;
        res.set_header("Content-Range", "bytes */" + std::to_string(file->body.size()));
        res.set_chunked_content_provider("text/plain", [](std::size_t, httplib::DataSink& sink) {
          sink.done();
          return true;
        });
        return;
      }
      res.status = 206;
    }
    // The provider runs after this handler has returned, so the sender shares ownership of the
    // body. file->body must not be read from here on.
    auto body = std::make_shared<std::string>(std::move(file->body));
    const auto stall = file->stall;
    const std::size_t stall_after = file->stall == FakeFile::Stall::AfterBytes ? file->stall_after : body->size();
    const auto pace = file->pace;
    // Sends [offset, ...) in pieces, pausing or stalling as asked.
    auto send_from = [body, stall, stall_after, pace, stopping](std::size_t offset, httplib::DataSink& sink) {
      // Tested before the end of the body, so an unannounced body whose stall_after equals its
      // size hangs after the last byte instead of finishing.
      if (offset >= stall_after && stall == FakeFile::Stall::AfterBytes) {
        while (!stopping->load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return false;
      }
      if (offset >= body->size()) {
        sink.done();
        return true;
      }
      // Pieces also end at the stall point: 200000 bytes with stall_after 100000 go out as 0-65536
      // and 65536-100000, then the next call stalls.
      const std::size_t end = std::min({body->size(), offset + kPiece, stall_after > offset ? stall_after : body->size()});
      if (pace.count() > 0 && offset > 0) std::this_thread::sleep_for(pace);
      if (stopping->load()) return false;
      return sink.write(body->data() + offset, end - offset);
    };
    switch (file->length) {
      case FakeFile::Length::Announced:
        res.set_content_provider(body->size(), "application/zip",
                                 [send_from](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                   return send_from(offset, sink);
                                 });
        break;
      case FakeFile::Length::None:
        res.set_content_provider("application/zip", send_from);
        break;
      case FakeFile::Length::Chunked:
        res.set_chunked_content_provider("application/zip", send_from);
        break;
    }
  });
  // Binding happens before the thread starts, so the port is known and a failure can be thrown to
  // the caller.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake download server: cannot bind 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() is ignored until the accept loop runs, so a server torn down at once would never end.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeDownloadServer::~FakeDownloadServer() {
  stopping_->store(true);
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeDownloadServer::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeDownloadServer::serve(const std::string& path, FakeFile file) {
  std::lock_guard l(mutex_);
  files_[path] = std::move(file);
}

std::size_t FakeDownloadServer::hits(const std::string& path) const {
  std::lock_guard l(mutex_);
  auto it = hits_.find(path);
  return it == hits_.end() ? 0 : it->second;
}

std::optional<FakeFile> FakeDownloadServer::find(const std::string& path) {
  std::lock_guard l(mutex_);
  // Counted before the lookup, so hits() includes requests that were answered 404.
  ++hits_[path];
  auto it = files_.find(path);
  if (it == files_.end()) return std::nullopt;
  return it->second;
}

}  // namespace vm::fakes
