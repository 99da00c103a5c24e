// velmaris-asset: local files for the interface.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <system_error>
#include <velmaris/host/asset_protocol.hpp>
#include <velmaris/host/assets.hpp>
#include <velmaris/host/scope.hpp>

namespace vm::host {

namespace {

// Closes its descriptor on scope exit, which covers the early returns of serve_asset_file. Copying
// is deleted because two owners would close the same descriptor number twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Gives up ownership: with fd_ at -1 the destructor closes nothing, and the caller must see that
  // the descriptor gets closed.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

FileResponse plain(int status, std::string text) {
  FileResponse r;
  r.status = status;
  r.headers["Content-Type"] = "text/plain";
  // The length has to be taken before the text is moved into the body.
  r.headers["Content-Length"] = std::to_string(text.size());
  r.body = std::move(text);
  return r;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Decimal digits only; values past 2^64 saturate.
std::optional<std::uint64_t> parse_count(std::string_view s) {
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars leaves v unmodified on overflow, so the largest value is returned explicitly;
  // parse_range then treats it like any other number past the end of the file.
  if (ec == std::errc::result_out_of_range) return UINT64_MAX;
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

struct Range {
  enum Kind { Whole, Part, Unsatisfiable } kind = Whole;
  std::uint64_t first = 0, last = 0;  // inclusive
};

// One "bytes=" range against a file of `size` bytes. Anything that is not a single well-formed
// byte range is ignored and the whole file served, as HTTP allows.
Range parse_range(std::optional<std::string_view> header, std::uint64_t size) {
  Range r;
  if (!header) return r;
  std::string_view h = trim(*header);
  if (h.size() < 6) return r;
  std::string unit;
  for (char c : h.substr(0, 6)) unit.push_back(lower(c));
  if (unit != "bytes=") return r;
  std::string_view spec = trim(h.substr(6));
  if (spec.find(',') != std::string_view::npos) return r;
  std::size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return r;
  std::string_view a = trim(spec.substr(0, dash)), b = trim(spec.substr(dash + 1));
  // Suffix form, counting from the end: `bytes=-500` on 2000 bytes gives 1500 to 1999, and on 300
  // bytes the whole 0 to 299. A zero count or an empty file leaves no byte to send.
  if (a.empty()) {
    auto n = parse_count(b);
    if (!n) return r;
    if (*n == 0 || size == 0) return Range{Range::Unsatisfiable};
    r.kind = Range::Part;
    r.first = *n >= size ? 0 : size - *n;
    r.last = size - 1;
    return r;
  }
  auto first = parse_count(a);
  if (!first) return r;
  // An open end such as `bytes=100-` keeps this maximum until it is clamped to the last byte
  // below.
  std::uint64_t last = UINT64_MAX;
  if (!b.empty()) {
    auto l = parse_count(b);
    // A reversed range like `bytes=9-5` counts as malformed, so the whole file is served instead
    // of a 416.
    if (!l || *l < *first) return r;
    last = *l;
  }
  // This also catches every range on an empty file, so size - 1 below cannot wrap around.
  if (*first >= size) return Range{Range::Unsatisfiable};
  r.kind = Range::Part;
  r.first = *first;
  r.last = std::min(last, size - 1);
  return r;
}

// Reads [offset, offset + count) or up to the end of the file if it is shorter now.
bool read_at(int fd, std::uint64_t offset, std::uint64_t count, std::string& out) {
  out.resize(count);
  std::uint64_t done = 0;
  while (done < count) {
    // pread may return fewer bytes than asked, hence the loop. It takes its own offset and leaves
    // the descriptor's file position alone, so reading the head does not disturb whoever uses the
    // descriptor next.
    ssize_t n = ::pread(fd, out.data() + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    done += static_cast<std::uint64_t>(n);
  }
  // Drops the unread tail when the file ended early, so out.size() is the number of bytes really
  // read.
  out.resize(done);
  return true;
}

std::string lower_extension(std::string_view path) {
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  // A leading dot marks a hidden file, not an extension: `.png` has none, while `a.PNG` gives
  // `png`.
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string ext;
  for (char c : name.substr(dot + 1)) ext.push_back(lower(c));
  return ext;
}

}  // namespace

std::string asset_file_content_type(std::string_view path, std::string_view head) {
  // The content outranks the name: a PNG stored as `photo.txt` is reported as image/png. The
  // extension table is consulted only when the first bytes match no known signature.
  std::string sniffed = sniff_content_type(head);
  if (!sniffed.empty()) return sniffed;
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {"mp4", "video/mp4"},       {"m4v", "video/mp4"},
      {"mov", "video/quicktime"}, {"mkv", "video/x-matroska"},
      {"webm", "video/webm"},     {"avi", "video/x-msvideo"},
      {"ts", "video/mp2t"},       {"m3u8", "application/vnd.apple.mpegurl"},
      {"wav", "audio/wav"},       {"mp3", "audio/mpeg"},
      {"ogg", "audio/ogg"},       {"oga", "audio/ogg"},
      {"opus", "audio/opus"},     {"flac", "audio/x-flac"},
      {"m4a", "audio/m4a"},       {"aac", "audio/aac"},
      {"png", "image/png"},       {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},     {"gif", "image/gif"},
      {"webp", "image/webp"},     {"bmp", "image/bmp"},
      {"svg", "image/svg+xml"},   {"ico", "image/vnd.microsoft.icon"},
      {"pdf", "application/pdf"}, {"json", "application/json"},
      {"txt", "text/plain"},      {"srt", "text/plain"},
      {"vtt", "text/vtt"},        {"csv", "text/csv"},
      {"html", "text/html"},      {"css", "text/css"},
      {"js", "text/javascript"},  {"mjs", "text/javascript"},
      {"woff", "font/woff"},      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},        {"otf", "font/otf"},
  };
  std::string ext = lower_extension(path);
  for (const auto& [e, type] : kTypes)
    if (e == ext) return std::string(type);
  return "application/octet-stream";
}

std::string asset_url_path(std::string_view absolute_path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "/";
  for (unsigned char c : absolute_path) {
    // Slashes are escaped too, so the path travels as one segment: `/home/a b` becomes
    // `/%2Fhome%2Fa%20b`. serve_asset_file removes the first slash and decodes the rest back to
    // the same path.
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '_' || c == '.' || c == '~';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

FileResponse serve_asset_file(const std::vector<std::string>& scope_patterns, std::string_view url_path,
                              std::optional<std::string_view> range_header) {
  // The query and fragment are cut before decoding, so an escaped `%3F` or `%23` stays part of the
  // file name.
  std::size_t cut = url_path.find_first_of("?#");
  if (cut != std::string_view::npos) url_path = url_path.substr(0, cut);
  if (!url_path.empty() && url_path.front() == '/') url_path.remove_prefix(1);
  std::string path = percent_decode(url_path);
  // open() stops at the first NUL, so a decoded `%00` would make it open another name than the one
  // checked against the scope.
  if (path.empty() || path.find('\0') != std::string::npos) return plain(400, "invalid asset path");
  // Accepts an unescaped address as well: `/home/x` has lost its slash above and gets it back
  // here.
  if (path.front() != '/') path.insert(path.begin(), '/');

  Scope scope;
  try {
    for (const auto& p : scope_patterns) scope.allow_path(p);
  } catch (const std::exception& e) {
    return plain(500, std::string("asset scope does not compile: ") + e.what());
  }

  // The check is made on the canonical form, so ".." and links cannot lead out of an allowed
  // folder; a missing file is judged by where it would be, so a 404 never tells what exists
  // outside the scope.
  std::string canonical;
  try {
    canonical = canonical_path(path);
  } catch (const std::exception&) {
    return plain(403, "asset not allowed: " + path);
  }
  if (!scope.allows_canonical_path(canonical)) return plain(403, "asset not allowed: " + path);

  // O_NOFOLLOW makes a link in the last component fail with ELOOP, answered as 403 below.
  // O_NONBLOCK keeps the open from hanging on a FIFO without a writer, and O_NOCTTY keeps a
  // terminal device from becoming the controlling terminal.
  int raw = ::open(canonical.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (raw < 0) {
    // errno is saved at once because later library calls may overwrite it.
    int err = errno;
    if (err == ENOENT || err == ENOTDIR) return plain(404, "asset not found: " + path);
    if (err == EACCES || err == EPERM || err == ELOOP) return plain(403, "asset not allowed: " + path);
    return plain(500, "asset cannot be opened: " + path);
  }
  Fd fd(raw);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return plain(500, "asset cannot be read: " + path);
  // Folders, FIFOs and devices can be opened too; they are answered as if no file were there.
  if (!S_ISREG(st.st_mode)) return plain(404, "asset not found: " + path);
  // A folder on the way may have been swapped for a link since the check: the file actually
  // opened must still be the one that was allowed.
  if (!opened_as(fd.get(), st, canonical)) return plain(403, "asset not allowed: " + path);

  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  std::string head;
  if (!read_at(fd.get(), 0, std::min<std::uint64_t>(size, 64), head)) return plain(500, "asset cannot be read: " + path);

  FileResponse r;
  r.headers["Content-Type"] = asset_file_content_type(canonical, head);
  r.headers["Accept-Ranges"] = "bytes";
  Range range = parse_range(range_header, size);
  switch (range.kind) {
    case Range::Unsatisfiable:
      r.status = 416;
      r.headers["Content-Range"] = "bytes */" + std::to_string(size);
      r.headers["Content-Length"] = "0";
      return r;
    case Range::Whole:
      r.status = 200;
      r.headers["Content-Length"] = std::to_string(size);
      // release() hands the descriptor to the body, which outlives this function; otherwise Fd
      // would close it on return.
      r.file = std::make_shared<FileBody>(fd.release(), size);
      return r;
    case Range::Part: {
      // A long range is cut to kMaxRangeBytes. The headers state the range after the cut, so with
      // first 100 and a count of 50 they say 100-149 and the client can ask for the rest from 150.
      std::uint64_t count = std::min<std::uint64_t>(range.last - range.first + 1, kMaxRangeBytes);
      r.status = 206;
      r.headers["Content-Range"] = "bytes " + std::to_string(range.first) + "-" +
                                   std::to_string(range.first + count - 1) + "/" + std::to_string(size);
      r.headers["Content-Length"] = std::to_string(count);
      r.file = std::make_shared<FileBody>(fd.release(), count, range.first);
      return r;
    }
  }
  return r;
}

}  // namespace vm::host
