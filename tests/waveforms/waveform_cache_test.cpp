// The RYWV cache file: its bytes, its readers' refusals, and the four commands over a scratch
// application cache, a write cut midway included.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include "media/waveform/waveform_cache.hpp"
#include "support.hpp"

namespace vm::waveform {
namespace {

// Writes two lowercase digits for each byte, high half first, so 0x57 becomes "57". The loop
// variable is unsigned char because a byte such as 0x80 held in a signed char would be negative
// and index outside the digit table.
std::string hex(std::string_view b) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : b) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// One tile of two peaks, one empty and one of a single peak, so the tests can tell an empty tile
// from a missing one. Each tile is base64 over little-endian 32-bit floats. The offsets and sizes
// below (27 header bytes, 51 in all) follow from this payload, so changing it means recomputing
// them.
WaveformCachePayload fixed_payload() {
  WaveformCachePayload p;
  p.source_path = "/v.mp4";
  p.tile_duration = 30;
  p.peaks_per_sec = 2;
  p.tiles = {"AAAAPwAAgD8=", "", "AACAPg=="};  // [0.5, 1.0], [], [0.25]
  return p;
}

// Returns the reader's message, or an empty string when the header is accepted. Other exception
// types are not caught and would fail the calling test.
std::string error_of(std::string_view bytes) {
  try {
    read_header_info(bytes);
    return "";
  } catch (const WaveformCacheError& e) {
    return e.what();
  }
}

TEST(WaveformCache, GoldenBytesAndTiles) {
  const std::string bytes = serialize_payload(fixed_payload());
  // Magic, version byte 1, then four little-endian 32-bit fields: tile count 3, peaks per second
  // 2, tile duration 30 and path length 6. After the path comes one length per tile, counted in
  // floats and not bytes (2, 0, 1), then the floats of all tiles back to back.
  EXPECT_EQ(hex(bytes),
            "52595756"  "01" "03000000" "02000000" "1e000000" "06000000" + hex("/v.mp4") +
                "02000000" "00000000" "01000000" "0000003f" "0000803f" "0000803e");
  const HeaderInfo h = read_header_info(bytes);
  // 4 magic + 1 version + 4 * 4 fields + 6 path bytes = 27, which is where the tile lengths begin.
  EXPECT_EQ(h.header_len, 27u);
  EXPECT_EQ(to_compact(to_json(h.info)), R"({"sourcePath":"/v.mp4","tileDuration":30,"peaksPerSec":2,"totalTiles":3})");
  // The answer has one entry per requested index, in request order and with duplicates kept. Index
  // 5 is past the three tiles and gives no value, while the empty tile 1 gives an empty string.
  auto tiles = get_tiles_from_bytes(bytes, {5, 0, 5, 1, 2});
  ASSERT_EQ(tiles.size(), 5u);
  EXPECT_FALSE(tiles[0]);
  EXPECT_EQ(*tiles[1], "AAAAPwAAgD8=");
  EXPECT_FALSE(tiles[2]);
  EXPECT_EQ(*tiles[3], "");
  EXPECT_EQ(*tiles[4], "AACAPg==");
  // With no index requested, even bytes that the header reader would refuse give an empty result
  // and no exception.
  EXPECT_TRUE(get_tiles_from_bytes("", {}).empty());

  // Without tiles there is neither a length table nor peak data, so the file is the header alone.
  WaveformCachePayload empty = fixed_payload();
  empty.tiles.clear();
  EXPECT_EQ(serialize_payload(empty).size(), 27u);
}

TEST(WaveformCache, Refusals) {
  // The cuts below are measured against this valid file. The offset in an error is where the
  // unreadable field starts, not where the bytes run out: 12 bytes end inside the field at 9..12,
  // so the message names 9. Literals containing zero bytes pass their length explicitly, since the
  // string would otherwise stop at the first zero.
  const std::string good = serialize_payload(fixed_payload());
  struct Case {
    std::string bytes;
    std::string error;
  } cases[] = {
      {"", "unexpected EOF at offset 0"},
      {"RIF", "unexpected EOF at offset 0"},
      {"RIFF\x01", "invalid magic: expected RYWV, got \"RIFF\""},
      {std::string("\xff\xfe\x01\x02", 4), "invalid magic: expected RYWV, got \"<invalid utf8>\""},
      {"RYWV", "unexpected EOF at offset 4"},
      {std::string("RYWV\x02", 5), "unsupported version: 2"},
      {std::string("RYWV\x01\x00\x00\x00", 8), "unexpected EOF at offset 5"},
      {good.substr(0, 12), "unexpected EOF at offset 9"},
      {good.substr(0, 16), "unexpected EOF at offset 13"},
      {good.substr(0, 20), "unexpected EOF at offset 17"},
      {good.substr(0, 26), "unexpected EOF at offset 21"},
      {good.substr(0, 21) + "\xc3(\x41\x41\x41\x41", "source_path utf8: invalid utf-8 sequence of 1 bytes from index 0"},
  };
  // The hex dump on failure identifies the case, as some inputs are not printable.
  for (const auto& c : cases) EXPECT_EQ(error_of(c.bytes), c.error) << hex(c.bytes);

  // Asks for tile 0 alone, so an error about another tile shows that the whole layout is checked.
  // Both returns must be std::string for the lambda's return type to be deduced.
  auto tiles_error = [](std::string_view b) {
    try {
      get_tiles_from_bytes(b, {0});
      return std::string();
    } catch (const WaveformCacheError& e) {
      return std::string(e.what());
    }
  };
  // The length table needs 3 * 4 bytes after the 27 of the header, up to offset 39. Thirty bytes
  // leave only 3 of them.
  EXPECT_EQ(tiles_error(good.substr(0, 30)), "unexpected EOF reading tile_lengths");
  // Tile 2 is cut: the request for tile 0 fails too.
  EXPECT_EQ(tiles_error(good.substr(0, good.size() - 1)), "unexpected EOF reading tile 2 peaks");

  WaveformCachePayload bad = fixed_payload();
  // '*' is character 42 and stands at offset 2; the message carries both numbers and the tile
  // index.
  bad.tiles[1] = "AA*A";
  try {
    serialize_payload(bad);
    FAIL();
  } catch (const WaveformCacheError& e) {
    EXPECT_EQ(std::string(e.what()), "tile 1 base64 decode: Invalid symbol 42, offset 2.");
  }
  // Valid base64, but two bytes cannot hold a 32-bit float, so the length check after decoding has
  // to refuse it.
  bad.tiles[1] = "AAA=";  // two bytes
  try {
    serialize_payload(bad);
    FAIL();
  } catch (const WaveformCacheError& e) {
    EXPECT_EQ(std::string(e.what()), "tile 1 byte length 2 not multiple of 4");
  }
}

// Members are built in declaration order and destroyed in reverse, so the scratch home is in place
// before the AppContext is constructed and outlives it.
struct App {
  test::ScratchHome home;
  host::AppContext app{1, 1};
  App() { register_waveform_cache_commands(app.commands()); }
  host::Answer call(const std::string& name, Json args) { return test::call_wait(app, name, std::move(args)); }
  // Spells out the command's camelCase keys by hand, so a renamed key on the command side shows up
  // as a failing test.
  Json payload_json(const WaveformCachePayload& p) {
    return {{"sourcePath", p.source_path}, {"tileDuration", p.tile_duration}, {"peaksPerSec", p.peaks_per_sec}, {"tiles", p.tiles}};
  }
};

TEST(WaveformCache, Commands) {
  App a;
  const std::string dir = a.home.cache() + "/waveforms";
  // A missing file is an ordinary answer for the header command, ok with null, but an error for
  // the tile command, even when no index is requested.
  host::Answer r = a.call("get_waveform_cache_info", {{"projectId", "p1"}});
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.value.is_null());
  EXPECT_EQ(test::error_text(a.call("get_waveform_tiles", {{"projectId", "p1"}, {"tileIndices", Json::array()}})).rfind(
                "read waveform cache: No such file or directory", 0),
            0u);

  // "Voice" is not "voice": the mix file is written.
  ASSERT_TRUE(a.call("save_waveform_cache", {{"projectId", "p1"}, {"payload", a.payload_json(fixed_payload())}, {"kind", "Voice"}}).ok);
  EXPECT_EQ(test::read_file(dir + "/p1.waveform"), serialize_payload(fixed_payload()));
  EXPECT_FALSE(test::exists(dir + "/p1.voice.waveform"));
  ASSERT_TRUE(a.call("save_waveform_cache", {{"projectId", "p1"}, {"payload", a.payload_json(fixed_payload())}, {"kind", "voice"}}).ok);
  EXPECT_TRUE(test::exists(dir + "/p1.voice.waveform"));

  // A null kind means the same as an absent one and selects the mix file.
  r = a.call("get_waveform_cache_info", {{"projectId", "p1"}, {"kind", nullptr}});
  EXPECT_EQ(to_compact(r.value), R"({"sourcePath":"/v.mp4","tileDuration":30,"peaksPerSec":2,"totalTiles":3})");
  r = a.call("get_waveform_tiles", {{"projectId", "p1"}, {"tileIndices", {5, 0, 5}}});
  EXPECT_EQ(to_compact(r.value), R"({"tiles":[null,"AAAAPwAAgD8=",null]})");

  // A payload that does not decode changes nothing.
  WaveformCachePayload bad = fixed_payload();
  // Tiles 0 and 1 still decode and only the last one fails, so the old file survives only if the
  // whole payload is converted before the file is replaced.
  bad.tiles[2] = "!!!!";
  r = a.call("save_waveform_cache", {{"projectId", "p1"}, {"payload", a.payload_json(bad)}});
  EXPECT_EQ(test::error_text(r), "tile 2 base64 decode: Invalid symbol 33, offset 0.");
  EXPECT_EQ(test::read_file(dir + "/p1.waveform"), serialize_payload(fixed_payload()));

  // A damaged header: null from the header command, the header's error from the tile command.
  test::write_file(dir + "/p2.waveform", "RIFFxxxx");
  {
    test::LogCapture log;
    r = a.call("get_waveform_cache_info", {{"projectId", "p2"}});
    EXPECT_TRUE(r.ok && r.value.is_null());
    EXPECT_TRUE(log.has("[waveform_cache] corrupt header for p2: invalid magic: expected RYWV, got \"RIFF\""));
  }
  EXPECT_EQ(test::error_text(a.call("get_waveform_tiles", {{"projectId", "p2"}, {"tileIndices", {0}}})),
            "invalid magic: expected RYWV, got \"RIFF\"");

  // Each of the four commands must refuse ids that could leave the directory or are not a plain
  // file name, and echo the id unchanged. For the empty id the message ends after the space.
  for (const char* id : {"..", ".", "a/b", "a:b", ""}) {
    const std::string want = std::string("invalid project_id: ") + id;
    EXPECT_EQ(test::error_text(a.call("get_waveform_cache_info", {{"projectId", id}})), want);
    EXPECT_EQ(test::error_text(a.call("get_waveform_tiles", {{"projectId", id}, {"tileIndices", {0}}})), want);
    EXPECT_EQ(test::error_text(a.call("save_waveform_cache", {{"projectId", id}, {"payload", a.payload_json(fixed_payload())}})), want);
    EXPECT_EQ(test::error_text(a.call("delete_waveform_cache", {{"projectId", id}})), want);
  }

  // One delete without a kind removes both the mix and the voice file. Deleting a project that has
  // no files also succeeds, and the directory stays.
  ASSERT_TRUE(a.call("delete_waveform_cache", {{"projectId", "p1"}}).ok);
  EXPECT_FALSE(test::exists(dir + "/p1.waveform"));
  EXPECT_FALSE(test::exists(dir + "/p1.voice.waveform"));
  ASSERT_TRUE(a.call("delete_waveform_cache", {{"projectId", "nothing"}}).ok);
  EXPECT_TRUE(test::exists(dir));
}

TEST(WaveformCache, AWriteCutMidwayLeavesTheOldFileWhole) {
  App a;
  const std::string path = a.home.cache() + "/waveforms/p1.waveform";
  ASSERT_TRUE(a.call("save_waveform_cache", {{"projectId", "p1"}, {"payload", a.payload_json(fixed_payload())}}).ok);
  const std::string before = test::read_file(path);

  // A big payload under a file-size limit: the write fails part of the way through.
  WaveformCachePayload big = fixed_payload();
  // 8000 base64 characters decode to 6000 bytes, or 1500 floats. 64 such tiles make 384000 bytes,
  // well over the 100000 limit set below.
  big.tiles.assign(64, std::string(8000, 'A'));
  struct rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  // By default SIGXFSZ ends the process. With the signal ignored, the write returns an error that
  // the command can report.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Only the soft limit is lowered; the hard limit stays, so the old value can be set again
  // without privileges. Both limit and handler are restored before the checks, because they apply
  // to the whole test process.
  small.rlim_cur = 100000;
  ::setrlimit(RLIMIT_FSIZE, &small);
  host::Answer r = a.call("save_waveform_cache", {{"projectId", "p1"}, {"payload", a.payload_json(big)}});
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(test::error_text(r).rfind("write waveform cache: File too large", 0), 0u) << test::error_text(r);
  EXPECT_EQ(test::read_file(path), before);
  // The listing also proves that no partly written file is left beside the old one under another
  // name.
  EXPECT_EQ(test::list_names(a.home.cache() + "/waveforms"), std::vector<std::string>{"p1.waveform"});
}

}  // namespace
}  // namespace vm::waveform
