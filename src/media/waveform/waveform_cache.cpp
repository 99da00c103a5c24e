/*
 * Converts waveform tiles between Base64 text and the binary cache file, and registers the
 * commands that save, inspect, read and delete that file. Saving builds the whole file in memory
 * before writing it; reading loads the whole file, parses the header and, for tiles, walks the
 * table of peak counts to find where each tile lies. The format routines work on bytes alone and
 * throw WaveformCacheError, while the commands resolve the path and turn errors into CommandError.
 * No state is kept between calls, so each command starts again from the file.
 */
#include "media/waveform/waveform_cache.hpp"

#include <climits>
#include <cstring>
#include <system_error>

#include "media/waveform/base64.hpp"
#include "storage/project/errors.hpp"
#include "storage/project/fs_util.hpp"
#include "velmaris/base/log.hpp"
#include "velmaris/base/text.hpp"
#include "velmaris/host/arg_fields.hpp"
#include "velmaris/host/atomic_file.hpp"
#include "media/waveform/waveform_paths.hpp"

namespace vm::waveform {

namespace {

// Writes the lowest byte first whatever the host's byte order: 258 becomes 02 01 00 00.
void put_u32(std::string& out, uint32_t v) {
  for (int k = 0; k < 4; ++k) out += static_cast<char>((v >> (8 * k)) & 0xFF);
}

// The caller must have checked that four bytes exist at `at`. The cast through unsigned char keeps
// a byte above 0x7F from being sign-extended over the higher bits.
uint32_t get_u32(std::string_view b, std::size_t at) {
  uint32_t v = 0;
  for (int k = 0; k < 4; ++k) v |= static_cast<uint32_t>(static_cast<unsigned char>(b[at + k])) << (8 * k);
  return v;
}

// Where UTF-8 validation fails, in words: "invalid utf-8 sequence of {n} bytes from index {i}"
// or "incomplete utf-8 byte sequence from index {i}"; nullopt for valid text.
std::optional<std::string> utf8_fault(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t need;
    // Range allowed for the second byte. The four special leads narrow it to shut out overlong
    // forms (E0, F0), surrogates (ED) and code points above U+10FFFF (F4); C0 and C1 could only
    // start overlong forms and are refused as leads.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) need = 1;
    else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return "invalid utf-8 sequence of 1 bytes from index " + std::to_string(i);
    }
    for (std::size_t k = 1; k <= need; ++k) {
      // Running out of text is told apart from a wrong byte: E2 82 at the end is incomplete from
      // index 0, while E2 82 41 is an invalid sequence of 2 bytes from index 0.
      if (i + k >= n) return "incomplete utf-8 byte sequence from index " + std::to_string(i);
      const unsigned char b = p[i + k];
      const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
      if (b < l || b > h) return "invalid utf-8 sequence of " + std::to_string(k) + " bytes from index " + std::to_string(i);
    }
    i += need + 1;
  }
  return std::nullopt;
}

}  // namespace

WaveformCachePayload read_waveform_cache_payload(const Json& v) {
  WaveformCachePayload p;
  host::read_record(v, {"WaveformCachePayload", false},
                    {{"sourcePath", p.source_path},
                     {"tileDuration", p.tile_duration},
                     {"peaksPerSec", p.peaks_per_sec},
                     {"tiles", p.tiles}});
  return p;
}

Json to_json(const WaveformCacheInfo& info) {
  Json j = Json::object();
  j["sourcePath"] = info.source_path;
  j["tileDuration"] = info.tile_duration;
  j["peaksPerSec"] = info.peaks_per_sec;
  j["totalTiles"] = info.total_tiles;
  return j;
}

std::string serialize_payload(const WaveformCachePayload& payload) {
  // The table of counts comes before the peaks in the file, so the size of every tile must be
  // known before the output is built.
  std::vector<std::string> decoded;
  decoded.reserve(payload.tiles.size());
  std::size_t data_bytes = 0;
  for (std::size_t i = 0; i < payload.tiles.size(); ++i) {
    std::string fault;
    auto bytes = base64_decode(payload.tiles[i], fault);
    if (!bytes) throw WaveformCacheError("tile " + std::to_string(i) + " base64 decode: " + fault);
    // A peak is a 4-byte float, so any other length would leave a broken peak and a rounded count
    // in the table.
    if (bytes->size() % 4 != 0)
      throw WaveformCacheError("tile " + std::to_string(i) + " byte length " + std::to_string(bytes->size()) +
                               " not multiple of 4");
    data_bytes += bytes->size();
    decoded.push_back(std::move(*bytes));
  }
  std::string out;
  // 21 is the fixed part of the header: 4 bytes of magic, 1 of version and four u32 fields of 4
  // bytes.
  out.reserve(21 + payload.source_path.size() + 4 * decoded.size() + data_bytes);
  out += "RYWV";
  out += '\x01';
  put_u32(out, static_cast<uint32_t>(decoded.size()));
  put_u32(out, payload.peaks_per_sec);
  put_u32(out, payload.tile_duration);
  put_u32(out, static_cast<uint32_t>(payload.source_path.size()));
  out += payload.source_path;
  // The table counts peaks, not bytes: a tile of 1600 bytes is entered as 400.
  for (const auto& t : decoded) put_u32(out, static_cast<uint32_t>(t.size() / 4));
  for (const auto& t : decoded) out += t;
  return out;
}

HeaderInfo read_header_info(std::string_view b) {
  // The offset reported is where the field that does not fit begins, not where the file ends.
  auto eof = [](std::size_t at) { return WaveformCacheError("unexpected EOF at offset " + std::to_string(at)); };
  if (b.size() < 4) throw eof(0);
  const std::string_view magic = b.substr(0, 4);
  if (magic != "RYWV")
    throw WaveformCacheError("invalid magic: expected RYWV, got " +
                             (is_valid_utf8(magic) ? debug_quoted(magic) : std::string("\"<invalid utf8>\"")));
  if (b.size() < 5) throw eof(4);
  const unsigned version = static_cast<unsigned char>(b[4]);
  if (version != 1) throw WaveformCacheError("unsupported version: " + std::to_string(version));
  // Checked in file order, so the first field cut off is the one named: a file of 15 bytes fails
  // at offset 13. After this loop the four reads below stay in range.
  for (std::size_t at : {5, 9, 13, 17})
    if (b.size() < at + 4) throw eof(at);
  HeaderInfo h;
  h.info.total_tiles = get_u32(b, 5);
  h.info.peaks_per_sec = get_u32(b, 9);
  h.info.tile_duration = get_u32(b, 13);
  // Held in 64 bits so that 21 + len cannot wrap, even for the largest u32.
  const uint64_t len = get_u32(b, 17);
  if (b.size() < 21 + len) throw eof(21);
  const std::string_view source = b.substr(21, static_cast<std::size_t>(len));
  if (auto fault = utf8_fault(source)) throw WaveformCacheError("source_path utf8: " + *fault);
  h.info.source_path = std::string(source);
  h.header_len = static_cast<std::size_t>(21 + len);
  return h;
}

// The header must come from read_header_info on the same bytes: that ensures header_len is no
// larger than the file, so the subtraction below cannot wrap.
void check_tile_layout(std::string_view b, const HeaderInfo& h) {
  const WaveformCacheError mismatch("waveform layout mismatch");
  const uint64_t after_header = b.size() - h.header_len;
  const uint64_t total = h.info.total_tiles;
  // The table must fit before its entries are read; this also bounds the loop by the file's size,
  // whatever tile count the header claims.
  if (4 * total > after_header) throw mismatch;
  // Two u32 values multiplied in 64 bits cannot overflow. 30 s at 100 peaks per second allows 3000
  // peaks in a tile.
  const uint64_t most_peaks = static_cast<uint64_t>(h.info.tile_duration) * h.info.peaks_per_sec;
  uint64_t peaks = 0;
  for (uint64_t i = 0; i < total; ++i) {
    const uint64_t count = get_u32(b, static_cast<std::size_t>(h.header_len + 4 * i));
    if (count > most_peaks) throw mismatch;
    peaks += count;
    if (peaks > after_header / 4) throw mismatch;  // also keeps the sum from overflowing
  }
  // Two tiles of 3 and 1 peaks need exactly 4 * 2 + 4 * 4 = 24 bytes after the header.
  if (4 * total + 4 * peaks != after_header) throw mismatch;
}

std::vector<std::optional<std::string>> get_tiles_from_bytes(std::string_view b, const std::vector<uint32_t>& indices) {
  // Nothing asked for means the bytes are not looked at, so even a malformed file gives an empty
  // list here.
  if (indices.empty()) return {};
  const HeaderInfo h = read_header_info(b);
  const uint64_t total = h.info.total_tiles;
  const uint64_t lengths_end = h.header_len + 4 * total;
  // Must come before the ranges are allocated: it limits the tile count to what the file can hold.
  // Unlike check_tile_layout, this function accepts extra bytes after the last tile.
  if (b.size() < lengths_end) throw WaveformCacheError("unexpected EOF reading tile_lengths");
  // Byte range of every stored tile; a cut tile fails the request even when not asked for.
  std::vector<std::pair<uint64_t, uint64_t>> ranges(static_cast<std::size_t>(total));
  // Tiles have no stored offsets, so each start is the sum of the sizes before it: with the table
  // ending at 40 and counts 3 and 1, the tiles start at 40 and 52.
  uint64_t offset = lengths_end;
  for (uint64_t i = 0; i < total; ++i) {
    const uint64_t bytes = 4ull * get_u32(b, static_cast<std::size_t>(h.header_len + 4 * i));
    if (offset + bytes > b.size()) throw WaveformCacheError("unexpected EOF reading tile " + std::to_string(i) + " peaks");
    ranges[static_cast<std::size_t>(i)] = {offset, bytes};
    offset += bytes;
  }
  std::vector<std::optional<std::string>> out;
  out.reserve(indices.size());
  for (uint32_t index : indices) {
    // An empty entry keeps the answer aligned with the request. A repeated index is encoded again
    // for each time it is asked for.
    if (index >= total) {
      out.emplace_back(std::nullopt);
      continue;
    }
    const auto [at, len] = ranges[index];
    out.emplace_back(base64_encode(b.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(len))));
  }
  return out;
}

}  // namespace vm::waveform

namespace vm {

namespace {

using waveform::WaveformCacheError;

std::string kind_of(const host::Invocation& inv) { return inv.opt_str("kind").value_or("mix"); }

std::string read_cache_file(const std::string& path) {
  try {
    return storage::read_whole_file(path);
  } catch (const std::exception& e) {
    throw host::CommandError("read waveform cache: " + storage::io_error_text(e));
  }
}

std::vector<uint32_t> read_indices(const Json& v) { return host::read_list(v, host::read_u32); }

// Storage and format errors become the command's plain error text.
template <class F>
Json answer(F f) {
  // The path is resolved inside `f`, so a refused project id and a folder that cannot be created
  // are converted here too.
  try {
    return f();
  } catch (const storage::StorageError& e) {
    throw host::CommandError(e.what());
  } catch (const WaveformCacheError& e) {
    throw host::CommandError(e.what());
  }
}

}  // namespace

void register_waveform_cache_commands(host::CommandTable& table) {
  table.add_async("save_waveform_cache", [](host::Invocation& inv) -> Json {
    const std::string project = inv.str("projectId");
    const auto payload = inv.read("payload", waveform::read_waveform_cache_payload);
    const std::string kind = kind_of(inv);
    return answer([&]() -> Json {
      const std::string path = waveform::resolve_waveform_path(project, kind);
      // Serialised before the file is touched, so a malformed payload leaves the earlier cache as
      // it was.
      const std::string bytes = waveform::serialize_payload(payload);
      // A cut write must never leave a matching header over failing tiles: the new file goes
      // to a sibling and replaces the old one whole.
      try {
        host::write_file_atomic(path, bytes);
      } catch (const std::exception& e) {
        throw host::CommandError("write waveform cache: " + storage::io_error_text(e));
      }
      return nullptr;
    });
  });

  table.add_async("get_waveform_cache_info", [](host::Invocation& inv) -> Json {
    const std::string project = inv.str("projectId");
    const std::string kind = kind_of(inv);
    return answer([&]() -> Json {
      const std::string path = waveform::resolve_waveform_path(project, kind);
      // No file is an ordinary answer of null, not an error. A corrupt header below gives null as
      // well, so the page sees both as no cache; a failed read still fails the command.
      if (!storage::is_regular_follow(path)) return nullptr;
      const std::string bytes = read_cache_file(path);
      try {
        // Only the header is examined, so a file cut inside its tiles still gives its info here
        // and fails when tiles are requested.
        return waveform::to_json(waveform::read_header_info(bytes).info);
      } catch (const WaveformCacheError& e) {
        log_warn("velmaris::waveform_cache", "[waveform_cache] corrupt header for " + project + ": " + e.what());
        return nullptr;
      }
    });
  });

  table.add_async("get_waveform_tiles", [](host::Invocation& inv) -> Json {
    const std::string project = inv.str("projectId");
    const std::vector<uint32_t> indices = inv.read("tileIndices", read_indices);
    const std::string kind = kind_of(inv);
    return answer([&]() -> Json {
      const std::string path = waveform::resolve_waveform_path(project, kind);
      const std::string bytes = read_cache_file(path);
      Json tiles = Json::array();
      // An index past the last tile becomes null at its own place in the array.
      for (auto& t : waveform::get_tiles_from_bytes(bytes, indices)) tiles.push_back(t ? Json(std::move(*t)) : Json());
      Json out = Json::object();
      out["tiles"] = std::move(tiles);
      return out;
    });
  });

  table.add_async("delete_waveform_cache", [](host::Invocation& inv) -> Json {
    const std::string project = inv.str("projectId");
    return answer([&]() -> Json {
      const std::string mix = waveform::resolve_waveform_path(project, "mix");
      // A project without a mix file is not an error, so deleting twice succeeds.
      if (storage::is_regular_follow(mix)) {
        std::error_code ec;
        std::filesystem::remove(mix, ec);
        if (ec) throw host::CommandError("delete waveform cache: " + os_error_text(ec.value()));
      }
      try {
        // The voice file is removed on a best-effort basis: neither an error code nor an exception
        // changes the answer. It is reached only once the mix file is gone, so a failed delete
        // above leaves the voice file in place.
        std::error_code ec;
        std::filesystem::remove(waveform::resolve_waveform_path(project, "voice"), ec);
      } catch (const std::exception&) {
      }
      return nullptr;
    });
  });
}

}  // namespace vm
