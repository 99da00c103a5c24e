/*
 * Turns the interface's band description into the files of one export's working folder: a raw RGBA
 * strip, a sidebar PNG and a watermark. create_band_writer comes first; it checks the geometry,
 * makes the folder, sizes and maps the strip and paints the columns around the band. The write
 * functions for tiles, sidebar and watermark then work on that BandWriter. Tiles go through the
 * strip's descriptor, so they have to be written before unmap() closes it.
 */
#include "export/video_export/band_data.hpp"

#include <fcntl.h>
#include <png.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "velmaris/base/text.hpp"
#include "velmaris/host/arg_fields.hpp"
#include "export/video_export/export_config.hpp"

namespace vm::video_export {

namespace {

std::array<uint8_t, 3> read_rgb(const Json& v) {
  if (!v.is_array()) throw JsonError("invalid type: " + json_type_text(v) + ", expected an array of length 3");
  if (v.size() != 3) throw JsonError("invalid length " + std::to_string(v.size()) + ", expected an array of length 3");
  return {read_u8(v[0]), read_u8(v[1]), read_u8(v[2])};
}

uint64_t unix_ms() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  // A clock set before 1970 gives a negative count, which the cast would turn into a huge number;
  // 0 is used instead.
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

std::string temp_folder() {
  std::error_code ec;
  auto dir = std::filesystem::temp_directory_path(ec);
  return ec ? std::string("/tmp") : dir.string();
}

// Assembled byte by byte, so the result does not depend on the machine's byte order: E8 03 00 00
// gives 1000. Each byte is widened before its shift, which keeps a high top byte out of a signed
// int's sign bit.
uint32_t read_le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Gives the strip's whole length its blocks now, so that a full disk answers at set-up instead
// of as a SIGBUS when the background is painted or the strip is shrunk through the mapping. A
// file system without the call keeps the sparse file. errno on failure, 0 on success.
int reserve_blocks(int fd, uint64_t bytes) {
  // fallocate rejects a zero length with EINVAL.
  if (bytes == 0) return 0;
  int rc;
  do rc = ::fallocate(fd, 0, 0, static_cast<off_t>(bytes));
  while (rc != 0 && errno == EINTR);
  if (rc == 0 || errno == EOPNOTSUPP || errno == ENOSYS) return 0;
  return errno;
}

// Columns are counted in pixels and `to` is exclusive, so equal bounds paint nothing.
void paint(uint8_t* row, uint64_t from, uint64_t to, uint32_t pixel) {
  auto* px = reinterpret_cast<uint32_t*>(row);  // the mapping is page-aligned, offsets are whole pixels
  std::fill(px + from, px + to, pixel);
}

}  // namespace

BandMetadata read_band_metadata(const Json& v) {
  BandMetadata m;
  host::read_record(v, {"BandMetadata", true},
                    {{"bandHeight", m.band_height},
                     {"viewportWidth", m.viewport_width},
                     {"sidebarWidth", m.sidebar_width},
                     {"pixelsPerSecond", m.pixels_per_second},
                     {"playheadRatio", m.playhead_ratio},
                     {"playheadColor", m.playhead_color, read_rgb},
                     {"playheadWidth", m.playhead_width},
                     {"backgroundColor", m.background_color, read_rgb},
                     {"rangeStart", m.range_start},
                     {"rangeEnd", m.range_end}});
  return m;
}

BandGeometry band_geometry(const BandMetadata& m) {
  // Refuses an empty or reversed range first, so the subtraction below cannot wrap and range_len
  // is at least 1.
  if (m.band_height == 0 || m.range_start >= m.range_end || !std::isfinite(m.playhead_ratio) ||
      !std::isfinite(m.pixels_per_second))
    throw BandDataError(kInvalidBandMetadata);
  BandGeometry g;
  g.range_len = m.range_end - m.range_start;
  const double whole = static_cast<double>(uint64_t(m.viewport_width) + m.sidebar_width);
  // The columns needed before the range so that its start can sit under the playhead. With a
  // viewport of 1920, a sidebar of 200 and a ratio of 0.5: 2120 × 0.5 − 200 = 860.
  const double margin = std::floor(whole * m.playhead_ratio - static_cast<double>(m.sidebar_width));
  // Clamped before the cast, because converting an out-of-range double to an integer is undefined.
  // A margin clamped to the top is refused below, since range_len adds at least 1.
  const uint64_t left = !(margin > 0) ? 0 : margin >= 4294967295.0 ? 4294967295u : static_cast<uint64_t>(margin);
  // Leaves room for the range plus a full viewport, or plus the margin when that is larger. A
  // range of 5000 in the example above gives 5000 + 1920 = 6920 columns, 1060 of them after the
  // band.
  const uint64_t width = uint64_t(g.range_len) + std::max<uint64_t>(m.viewport_width, left);
  if (width > UINT32_MAX) throw BandDataError(kInvalidBandMetadata);
  g.left_margin = static_cast<uint32_t>(left);
  g.strip_width = static_cast<uint32_t>(width);
  uint64_t bytes = 0;
  // Two 32-bit factors fit in 64 bits, but the four bytes per pixel can push the product over, so
  // each step is checked.
  if (__builtin_mul_overflow(uint64_t(g.strip_width), uint64_t(m.band_height), &bytes) ||
      __builtin_mul_overflow(bytes, uint64_t(4), &bytes))
    throw BandDataError(kInvalidBandMetadata);
  g.strip_bytes = bytes;
  return g;
}

BandWriter::~BandWriter() { unmap(); }

int BandWriter::flush() {
  if (!map_) return 0;
  return ::msync(map_, map_len_, MS_SYNC) == 0 ? 0 : errno;
}

// Resets the fields so that a second call does nothing: the failure path of create_band_writer
// calls it and the destructor calls it again. Pointers taken from pixels() are invalid afterwards.
void BandWriter::unmap() {
  if (map_) ::munmap(map_, map_len_);
  if (fd_ >= 0) ::close(fd_);
  map_ = nullptr;
  map_len_ = 0;
  fd_ = -1;
}

std::string make_private_temp_folder(const std::string& prefix) {
  std::string tmpl = temp_folder() + "/" + prefix + std::to_string(unix_ms()) + "-XXXXXX";
  // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated copy.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) throw BandDataError("Création du dossier temp impossible: " + os_error_text(errno));
  return std::string(buf.data());
}

void remove_folder(const std::string& folder) {
  if (folder.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

std::unique_ptr<BandWriter> create_band_writer(const BandMetadata& meta) {
  // Checked before the folder is made, so invalid metadata leaves nothing on disk.
  const BandGeometry g = band_geometry(meta);
  auto band = std::make_unique<BandWriter>();
  band->meta = meta;
  band->strip_width = g.strip_width;
  band->left_margin = g.left_margin;
  band->folder = make_private_temp_folder("velmaris-export-");
  band->strip_path = band->folder + "/band_strip.rgba";
  // Ends by throwing in every case. unmap() closes a descriptor the writer already owns; before
  // attach() the caller has to close fd itself.
  const auto fail = [&](const std::string& text) {
    band->unmap();
    remove_folder(band->folder);
    throw BandDataError(text);
  };
  // A shared writable mapping needs a descriptor open for reading as well as writing. O_CLOEXEC
  // keeps the strip's descriptor out of programs started later.
  const int fd = ::open(band->strip_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) fail("Ouverture " + band->strip_path + " impossible: " + os_error_text(errno));
  // off_t is signed, so a size above INT64_MAX would turn negative in the cast.
  int size_errno = g.strip_bytes > uint64_t(INT64_MAX) ? EFBIG : 0;
  if (!size_errno && ::ftruncate(fd, static_cast<off_t>(g.strip_bytes)) != 0) size_errno = errno;
  // Runs after ftruncate, so the file has its full length even where blocks cannot be reserved.
  if (!size_errno) size_errno = reserve_blocks(fd, g.strip_bytes);
  if (size_errno) {
    ::close(fd);
    fail("Allocation de " + std::to_string(g.strip_bytes) + " octets pour band_strip.rgba impossible: " +
         os_error_text(size_errno));
  }
  void* map = ::mmap(nullptr, g.strip_bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  // Saved at once, because the close below may overwrite errno.
  const int map_errno = errno;
  if (map == MAP_FAILED) {
    ::close(fd);
    fail("mmap de band_strip.rgba impossible: " + os_error_text(map_errno));
  }
  // From here the writer owns the mapping and the descriptor, and its destructor releases both.
  band->attach(static_cast<uint8_t*>(map), g.strip_bytes, fd);

  const uint64_t band_end = uint64_t(g.left_margin) + g.range_len;
  if (g.left_margin > 0 || band_end < g.strip_width) {
    const uint8_t bytes[4] = {meta.background_color[0], meta.background_color[1], meta.background_color[2], 255};
    uint32_t pixel;
    // Copying the bytes keeps them as R, G, B, 255 in memory whatever the byte order.
    std::memcpy(&pixel, bytes, 4);
    const uint64_t row_bytes = uint64_t(g.strip_width) * 4;
    for (uint64_t y = 0; y < meta.band_height; ++y) {
      uint8_t* row = band->pixels() + y * row_bytes;
      paint(row, 0, g.left_margin, pixel);
      // In the 6920-column example this paints 5860 to 6919 and the call before it 0 to 859. The
      // band's own columns stay zero until tiles arrive.
      paint(row, band_end, g.strip_width, pixel);
    }
  }
  return band;
}

TileHeader read_tile_header(const std::vector<uint8_t>& body) {
  if (body.size() < 8) throw BandDataError("En-tête de tuile manquant");
  return {read_le32(body.data()), read_le32(body.data() + 4)};
}

void write_tile(BandWriter& band, const std::vector<uint8_t>& body) {
  const TileHeader t = read_tile_header(body);
  const uint64_t row_bytes = uint64_t(t.width) * 4;
  const uint64_t need = row_bytes * band.meta.band_height;  // < 2^66 cannot happen: width, height < 2^32
  const uint64_t available = body.size() - 8;
  // Bytes beyond the need are ignored; a short body is refused before any row is written.
  if (available < need)
    throw BandDataError("Tuile incomplète: " + std::to_string(available) + " octets disponibles, " + std::to_string(need) +
                        " requis");
  // range_end is exclusive, so a tile may end exactly on it. The sum is made in 64 bits and cannot
  // wrap back into the range.
  if (t.start_x < band.meta.range_start || uint64_t(t.start_x) + t.width > band.meta.range_end)
    throw BandDataError("Tuile hors plage: start_x=" + std::to_string(t.start_x) + " width=" + std::to_string(t.width) +
                        " range=[" + std::to_string(band.meta.range_start) + ".." + std::to_string(band.meta.range_end) +
                        "]");
  // Moves from range coordinates to strip columns: with a range start of 1000 and a margin of 860,
  // start_x 1500 lands in column 1360.
  const uint64_t column = uint64_t(t.start_x - band.meta.range_start) + band.left_margin;
  const uint64_t stride = uint64_t(band.strip_width) * 4;
  // Written through the file rather than copied through the mapping: the same page cache, so the
  // mapping and FFmpeg see the bytes, without a page fault for every new page of the strip (a
  // fault costs several times the pwrite of that page), and an I/O failure answers an error
  // instead of a SIGBUS.
  for (uint64_t r = 0; r < band.meta.band_height && row_bytes > 0; ++r) {
    // Rows are packed one after another behind the 8-byte header, while in the strip they lie a
    // full stride apart.
    const uint8_t* from = body.data() + 8 + r * row_bytes;
    uint64_t done = 0;
    while (done < row_bytes) {
      // pwrite may write part of a row; the loop resumes at `done`, which moves the source and the
      // file offset together.
      const ssize_t w = ::pwrite(band.strip_fd(), from + done, row_bytes - done,
                                 static_cast<off_t>(r * stride + column * 4 + done));
      if (w < 0 && errno == EINTR) continue;
      // A write of zero bytes is reported as a full disk, otherwise the loop could repeat forever.
      if (w <= 0) throw BandDataError("Écriture band_strip.rgba impossible: " + os_error_text(w < 0 ? errno : ENOSPC));
      done += static_cast<uint64_t>(w);
    }
  }
}

void write_sidebar_png_from_pixels(std::span<const uint8_t> pixels, uint32_t width, uint32_t height, const std::string& path) {
  uint64_t need = 0;
  // The width limit is 536,870,911, because the row length of width × 4 is passed to libpng as a
  // signed 32-bit value.
  if (__builtin_mul_overflow(uint64_t(width) * 4, uint64_t(height), &need) || pixels.size() < need ||
      width > INT32_MAX / 4)
    throw BandDataError("Impossible de créer l'image sidebar depuis les pixels RGBA");
  png_image image;
  // libpng expects the structure zeroed before its version and sizes are set.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGBA;
  if (!png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), static_cast<png_int_32>(width * 4), nullptr)) {
    const std::string why = image.message[0] ? image.message : os_error_text(errno);
    png_image_free(&image);
    throw BandDataError("Ecriture sidebar.png impossible: " + why);
  }
}

void write_sidebar(BandWriter& band, const std::vector<uint8_t>& body) {
  if (band.meta.sidebar_width == 0 || band.meta.band_height == 0) throw BandDataError("Sidebar de dimensions nulles");
  const uint64_t need = uint64_t(band.meta.sidebar_width) * band.meta.band_height * 4;
  if (body.size() < need)
    throw BandDataError("Sidebar incomplète: " + std::to_string(body.size()) + " octets disponibles, " +
                        std::to_string(need) + " requis");
  const std::string path = band.folder + "/sidebar.png";
  // Cut to the needed length, so extra bytes at the end of the body are ignored.
  write_sidebar_png_from_pixels(std::span<const uint8_t>(body.data(), static_cast<size_t>(need)), band.meta.sidebar_width,
                                band.meta.band_height, path);
  // Recorded last, so a failed write does not leave a new path in the writer.
  band.sidebar_path = path;
}

void write_watermark(BandWriter& band, const std::vector<uint8_t>& body) {
  const std::string path = band.folder + "/watermark.png";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) throw BandDataError("Écriture watermark.png impossible: " + os_error_text(errno));
  size_t done = 0;
  while (done < body.size()) {
    const ssize_t w = ::write(fd, body.data() + done, body.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      // Kept before close, which may change errno.
      const int e = errno;
      ::close(fd);
      throw BandDataError("Écriture watermark.png impossible: " + os_error_text(e));
    }
    done += static_cast<size_t>(w);
  }
  // Some file systems report a write error only at close, so the path is recorded after this
  // check.
  if (::close(fd) != 0) throw BandDataError("Écriture watermark.png impossible: " + os_error_text(errno));
  band.watermark_path = path;
}

}  // namespace vm::video_export
