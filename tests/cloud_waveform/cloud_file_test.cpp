// The cloud waveform file: the source path rewrite, the check a downloaded file passes before it
// is stored, and the reuse test of a local cache file.
#include <gtest/gtest.h>

#include "cloud/cloud_waveform/cloud_file.hpp"
#include "support.hpp"
#include "media/waveform/waveform_cache.hpp"
#include "media/waveform/waveform_peaks.hpp"

namespace vm::cloud_waveform {
namespace {

using test::rywv;

// Builds waveform files in memory, damages chosen bytes and checks the source rewrite, the reason
// for refusing a download and the reuse of a local file. The offsets used here follow the layout:
// magic at 0, version at 4, tile count at 5, source length at 17, source text from 21, then one
// 32-bit length per tile and the peaks. set_u32 overwrites four existing bytes, so at + 4 must not
// pass the end of the string. A refused download yields a reason, while an unusable local file
// simply yields nothing.
void set_u32(std::string& b, size_t at, uint32_t v) {
  // Lowest byte first: 14999 is 0x3A97 and is stored as 97 3A 00 00.
  for (int k = 0; k < 4; ++k) b[at + k] = static_cast<char>((v >> (8 * k)) & 0xFF);
}

TEST(CloudWaveformFile, RewriteKeepsTheFixedPrefixAndTheTail) {
  const std::string before = rywv("/home/u/film.mp4", {15000, 40});
  const std::string after = rewrite_source_path(before, "cloud:key-1");
  // The old source has 16 characters and the new one 11, so the headers end at 37 and 32 and
  // everything after them moves forward by five bytes.
  const size_t old_header = 21 + std::string("/home/u/film.mp4").size();
  const size_t new_header = 21 + std::string("cloud:key-1").size();
  EXPECT_EQ(after.substr(0, 17), before.substr(0, 17));
  // The length field must change with the text: 0x0b is 11, the length of "cloud:key-1". A stale
  // 16 would make a reader take five bytes of the tile table as source.
  EXPECT_EQ(after.substr(17, 4), std::string("\x0b\x00\x00\x00", 4));
  EXPECT_EQ(after.substr(21, 11), "cloud:key-1");
  EXPECT_EQ(after.substr(new_header), before.substr(old_header));
  EXPECT_EQ(waveform::read_header_info(after).info.source_path, "cloud:key-1");
  // The result is an optional reason, so false means the file is valid.
  EXPECT_FALSE(validate_cloud_waveform(after, "cloud:key-1"));
  // An empty sentinel and back again.
  EXPECT_EQ(rewrite_source_path(rewrite_source_path(before, ""), "/home/u/film.mp4"), before);
  // Three bytes cannot even hold the magic, and the rewrite throws where the validation would
  // return a reason.
  EXPECT_THROW(rewrite_source_path("RYW", "x"), waveform::WaveformCacheError);
}

TEST(CloudWaveformFile, ValidationTable) {
  const std::string good = rywv("cloud:k", {15000, 15000, 2500});
  std::string bad_version = good;
  bad_version[4] = 2;
  std::string cut = good;
  cut.pop_back();
  std::string too_many_tiles = good;  // the header claims a fourth tile the table lacks
  // The fourth length is then read from the first peak bytes.
  set_u32(too_many_tiles, 5, 4);
  std::string too_few_tiles = good;   // one tile fewer: its length entry reads as data
  set_u32(too_few_tiles, 5, 2);
  std::string lying_count = good;     // counts moved between tiles: same total, one tile too long
  // With the 7 characters of "cloud:k" the table starts at 28, and the second entry is at 32. The
  // sum stays 14999 + 15001 = 30000, so the file size still fits and only the limit of 15000 peaks
  // per tile can refuse it.
  set_u32(lying_count, 21 + 7, 14999);
  set_u32(lying_count, 21 + 7 + 4, 15001);
  struct Case {
    const char* name;
    std::string bytes;
    std::string expected_source;
    // nullopt means the file must be accepted, which includes a file with no tiles.
    std::optional<std::string> reason;
  } cases[] = {
      {"empty body", "", "cloud:k", "unexpected EOF at offset 0"},
      {"cut magic", "RYW", "cloud:k", "unexpected EOF at offset 0"},
      {"html page", "<html>", "cloud:k", "invalid magic: expected RYWV, got \"<htm\""},
      {"binary magic", std::string("\xff\xfe\x00\x01", 4), "cloud:k", "invalid magic: expected RYWV, got \"<invalid utf8>\""},
      {"version", bad_version, "cloud:k", "unsupported version: 2"},
      {"cut tile count", good.substr(0, 7), "cloud:k", "unexpected EOF at offset 5"},
      {"cut source", good.substr(0, 24), "cloud:k", "unexpected EOF at offset 21"},
      {"other sentinel", good, "cloud-voice:k",
       "waveform source mismatch: expected cloud-voice:k, got cloud:k"},
      {"local grid", rywv("cloud:k", {60}, 30, 2), "cloud:k", "waveform grid mismatch: tile_duration=30 peaks_per_sec=2"},
      {"other tile length", rywv("cloud:k", {500}, 1, 500), "cloud:k",
       "waveform grid mismatch: tile_duration=1 peaks_per_sec=500"},
      {"cut last peak", cut, "cloud:k", "waveform layout mismatch"},
      {"padded", good + "x", "cloud:k", "waveform layout mismatch"},
      {"header only", good.substr(0, 28), "cloud:k", "waveform layout mismatch"},
      {"more tiles than the table", too_many_tiles, "cloud:k", "waveform layout mismatch"},
      {"fewer tiles than the table", too_few_tiles, "cloud:k", "waveform layout mismatch"},
      {"tile over 30 s of peaks", rywv("cloud:k", {15001}), "cloud:k", "waveform layout mismatch"},
      {"counts moved", lying_count, "cloud:k", "waveform layout mismatch"},
      {"valid", good, "cloud:k", std::nullopt},
      {"one empty tile", rywv("cloud:k", {0}), "cloud:k", std::nullopt},
      {"no tile at all", rywv("cloud:k", {}), "cloud:k", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(validate_cloud_waveform(c.bytes, c.expected_source), c.reason) << c.name;
}

TEST(CloudWaveformFile, ReuseTable) {
  test::ScratchHome home;
  const std::string path = home.tmp.sub("p.waveform");
  const std::string good = rywv("/v.mp4", {15000, 10});
  std::string cut = good;
  // The header and the tile table stay whole, so reuse has to compare the file's real size with
  // the table.
  cut.resize(good.size() - 4);
  struct Case {
    const char* name;
    std::optional<std::string> file;  // nullopt: no file
    std::string identity;
    bool reused;
  } cases[] = {
      {"valid", good, "/v.mp4", true},
      {"no file", std::nullopt, "/v.mp4", false},
      {"other identity", good, "/w.mp4", false},
      {"identity differs in case", good, "/V.mp4", false},
      {"local grid", rywv("/v.mp4", {60}, 30, 2), "/v.mp4", false},
      {"bad header", std::string("RYWV\x02", 5), "/v.mp4", false},
      {"cut after the header", cut, "/v.mp4", false},
      {"empty file", std::string(), "/v.mp4", false},
  };
  for (const auto& c : cases) {
    // Clears the previous case's file, or "no file" would find it; removing a missing file is no
    // error.
    std::filesystem::remove(path);
    // Tests whether a string is present, not whether it has content, so the "empty file" case does
    // write a file of zero bytes.
    if (c.file) test::write_file(path, *c.file);
    const auto got = read_valid_local_cache(path, c.identity);
    EXPECT_EQ(got.has_value(), c.reused) << c.name;
    if (got) {
      // A reused cache comes back byte for byte, with its header.
      EXPECT_EQ(*got, *c.file) << c.name;
    }
  }
  // A folder in the file's place is no cache either.
  std::filesystem::remove(path);
  std::filesystem::create_directories(path);
  EXPECT_FALSE(read_valid_local_cache(path, "/v.mp4"));
}

}  // namespace
}  // namespace vm::cloud_waveform
