// The upload computing its peaks with the real FFmpeg over lavfi media: the cloud grid, the
// local cache it leaves, the voice subtraction, a source without sound, and FFmpeg's failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "cloud/cloud_waveform/cloud_file.hpp"
#include "cloud/cloud_waveform/extraction.hpp"
#include "support.hpp"
#include "media/waveform/waveform_cache.hpp"
#include "media/waveform/waveform_paths.hpp"

namespace vm::test {
namespace {

// Uploads waveforms to a fake cloud service with a real FFmpeg reading small generated sources,
// then compares the answer, the cache file left on disk and the PUT body the service recorded. The
// upload tests make a source in the scratch folder, send the arguments built by args() and read
// the tiles back through layout_of. The FfmpegState is shared with the application, so storing
// another path in it changes what the next upload runs. The last test calls the extraction
// directly, with neither command nor service.
const char* kUploadRoute = R"(/api/v1/projects/([^/]+)/media/waveform)";

// Tile counts and the largest peak of a cache file.
struct Layout {
  // Peaks held by each tile, in file order; a tile without sound counts 0.
  std::vector<uint32_t> counts;
  float loudest = 0;
};
// Relies on the file being a header, then one 32-bit count per tile, then the peaks of all tiles
// as one run of floats.
Layout layout_of(const std::string& bytes) {
  const auto h = waveform::read_header_info(bytes);
  Layout out;
  size_t at = h.header_len;
  for (uint32_t i = 0; i < h.info.total_tiles; ++i, at += 4) {
    uint32_t n;
    // Copied rather than cast, since an offset inside a string need not be aligned for a 32-bit
    // read.
    std::memcpy(&n, bytes.data() + at, 4);
    out.counts.push_back(n);
  }
  // The counts are not consulted here: everything up to the end is read as peaks, and a tail
  // shorter than 4 bytes is ignored.
  for (; at + 4 <= bytes.size(); at += 4) {
    float f;
    std::memcpy(&f, bytes.data() + at, 4);
    out.loudest = std::max(out.loudest, std::fabs(f));
  }
  return out;
}

// The machine's pair with another FFmpeg in it.
FfmpegPaths with_ffmpeg(const std::string& ffmpeg) {
  FfmpegPaths p = system_ffmpeg();
  p.ffmpeg = ffmpeg;
  return p;
}

struct FfmpegCloudWaveform : SyncApp {
  FfmpegCloudWaveform() {
    ready(*ffmpeg);
    // Accepts every upload by default; a test that wants a refusal registers the same route again
    // with another status.
    answer("PUT", kUploadRoute, 200);
  }
  std::string sine(const std::string& name, int seconds) {
    const std::string path = scratch.sub(name);
    // The duration alone fixes the peak count, at 500 per second; the low sample rate just keeps
    // the file small.
    run_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=" + std::to_string(seconds), "-ar", "8000", path});
    return path;
  }
  Json args(const std::string& source) {
    // Gives neither "kind" nor a secondary source, and such a request leaves its cache at
    // mix_file().
    return {{"projectId", "p1"},        {"sourcePath", source}, {"sentinel", "cloud:key-1"},
            {"shareMediaKey", "key-1"}, {"bearerToken", kToken}, {"baseUrl", service.origin()}};
  }
  std::string mix_file() { return waveform::resolve_waveform_path("p1", "mix"); }
};

TEST_F(FfmpegCloudWaveform, SixtyFiveSecondsGiveThreeTilesOnTheCloudGrid) {
  const std::string source = sine("tone.wav", 65);
  const host::Answer r = call("upload_cloud_waveform", args(source));
  ASSERT_TRUE(r.ok) << error_text(r);
  const std::string local = read_file(mix_file());
  const auto h = waveform::read_header_info(local);
  EXPECT_EQ(h.info.source_path, source);
  EXPECT_EQ(h.info.tile_duration, 30u);
  EXPECT_EQ(h.info.peaks_per_sec, 500u);
  const Layout l = layout_of(local);
  // 65 s at 500 peaks per second make 32500 peaks; a 30 s tile holds 15000, so the third gets the
  // remaining 2500.
  EXPECT_EQ(l.counts, (std::vector<uint32_t>{15000, 15000, 2500}));
  EXPECT_GT(l.loudest, 0.05f);  // lavfi's sine is at 1/8 of full scale
  const auto puts = calls("PUT");
  ASSERT_EQ(puts.size(), 1u);
  // The two copies differ in the source they name: the local one keeps the real path, the sent one
  // carries the sentinel.
  EXPECT_EQ(puts[0].body, cloud_waveform::rewrite_source_path(local, "cloud:key-1"));
  EXPECT_FALSE(cloud_waveform::validate_cloud_waveform(puts[0].body, "cloud:key-1"));

  // The second upload reuses the file: FFmpeg is not needed any more.
  ffmpeg->store(with_ffmpeg("/nonexistent/ffmpeg"));
  ASSERT_TRUE(call("upload_cloud_waveform", args(source)).ok);
  EXPECT_EQ(calls("PUT").back().body, puts[0].body);
}

TEST_F(FfmpegCloudWaveform, CutLocalCacheIsComputedAgain) {
  const std::string source = sine("tone.wav", 3);
  ASSERT_TRUE(call("upload_cloud_waveform", args(source)).ok);
  const std::string whole = read_file(mix_file());
  // Ten bytes are two and a half floats. The header and counts stay whole, so only the missing
  // length gives the cut away.
  write_file(mix_file(), whole.substr(0, whole.size() - 10));
  const host::Answer r = call("upload_cloud_waveform", args(source));
  ASSERT_TRUE(r.ok) << error_text(r);
  EXPECT_EQ(read_file(mix_file()), whole);
  EXPECT_EQ(calls("PUT").back().body, cloud_waveform::rewrite_source_path(whole, "cloud:key-1"));
}

TEST_F(FfmpegCloudWaveform, VoiceSubtractsTheSecondaryAndNamesTheIdentity) {
  const std::string source = sine("tone.wav", 2);
  Json a = args(source);
  a["kind"] = "voice";
  a["secondarySourcePath"] = source;  // the whole sound as accompaniment leaves silence
  // The identity takes the place of the source path in the local header, which ties the cache to
  // both inputs.
  a["cacheIdentity"] = "derived:" + source + "|inst";
  a["sentinel"] = "cloud-voice:key-1";
  const host::Answer r = call("upload_cloud_waveform", a);
  ASSERT_TRUE(r.ok) << error_text(r);
  const std::string local = read_file(waveform::resolve_waveform_path("p1", "voice"));
  EXPECT_EQ(waveform::read_header_info(local).info.source_path, "derived:" + source + "|inst");
  const Layout l = layout_of(local);
  EXPECT_EQ(l.counts, std::vector<uint32_t>{1000});
  // The tone alone would peak near 0.125, so this bound proves the subtraction while leaving room
  // for rounding.
  EXPECT_LT(l.loudest, 0.01f);
  EXPECT_EQ(calls("PUT").back().target, "/api/v1/projects/p1/media/waveform?shareMediaKey=key-1&kind=voice");
  EXPECT_FALSE(exists(mix_file()));
}

TEST_F(FfmpegCloudWaveform, SourceWithoutSoundGivesOneEmptyTile) {
  const std::string video = scratch.sub("silent.mp4");
  run_ffmpeg(cat({video_src(), {"-c:v", "mpeg4", video}}));
  const host::Answer r = call("upload_cloud_waveform", args(video));
  ASSERT_TRUE(r.ok) << error_text(r);
  const std::string local = read_file(mix_file());
  // The missing sound is no error: the file still has a tile, with a count of 0 and no peaks
  // behind it.
  EXPECT_EQ(layout_of(local).counts, std::vector<uint32_t>{0});
  EXPECT_EQ(calls("PUT").size(), 1u);
}

TEST_F(FfmpegCloudWaveform, LocalWriteFailureStillUploads) {
  const std::string source = sine("tone.wav", 2);
  // Neither opening for writing nor renaming a file onto this path can succeed while a folder
  // holds it.
  std::filesystem::create_directories(mix_file());  // a folder where the file goes
  const host::Answer r = call("upload_cloud_waveform", args(source));
  ASSERT_TRUE(r.ok) << error_text(r);
  EXPECT_EQ(layout_of(calls("PUT").at(0).body).counts, std::vector<uint32_t>{1000});
}

TEST_F(FfmpegCloudWaveform, ServiceRefusalKeepsTheComputedCache) {
  answer("PUT", kUploadRoute, 500);
  const std::string source = sine("tone.wav", 2);
  EXPECT_EQ(error_text(call("upload_cloud_waveform", args(source))), "upload waveform: HTTP 500");
  // The cache outlives the refusal, so a later upload of the same source can start from it.
  EXPECT_TRUE(cloud_waveform::read_valid_local_cache(mix_file(), source));
}

TEST_F(FfmpegCloudWaveform, MissingSourcesAreNamed) {
  const std::string source = sine("tone.wav", 1);
  EXPECT_EQ(error_text(call("upload_cloud_waveform", args(scratch.sub("none.wav")))),
            "source file not found: " + scratch.sub("none.wav"));
  // The main source exists here, so the error can only come from the secondary one.
  Json a = args(source);
  a["secondarySourcePath"] = scratch.sub("inst.wav");
  EXPECT_EQ(error_text(call("upload_cloud_waveform", a)), "source file not found: " + scratch.sub("inst.wav"));
  a["secondarySourcePath"] = scratch.path();  // a folder is no source either
  EXPECT_EQ(error_text(call("upload_cloud_waveform", a)), "source file not found: " + scratch.path());
  // Both paths are checked before anything is sent.
  EXPECT_TRUE(service.calls().empty());
}

// FFmpeg stands in as a script that keeps its arguments and fails: the upload answers its error,
// stores and sends nothing, and the token was never on its command line.
TEST_F(FfmpegCloudWaveform, FailedRunIsAnsweredAndNothingIsStored) {
  const std::string source = sine("tone.wav", 1);
  const std::string argv_file = scratch.sub("argv");
  ffmpeg->store(
      with_ffmpeg(fake_ffmpeg(scratch, "ffmpeg-fails", "echo \"$@\" > " + argv_file + "\necho 'decoder exploded' >&2\nexit 3")));
  StderrCapture err(scratch.sub("stderr"));
  const std::string e = error_text(call("upload_cloud_waveform", args(source)));
  const std::string log = err.text();
  // Searching backwards from position 0 makes this a prefix test; FFmpeg's own message follows the
  // status line.
  EXPECT_EQ(e.rfind("ffmpeg exited with exit status: 3\n", 0), 0u) << e;
  EXPECT_TRUE(holds(e, "decoder exploded")) << e;
  EXPECT_FALSE(exists(mix_file()));
  EXPECT_TRUE(service.calls().empty());
  const std::string argv = read_file(argv_file);
  // Shows that the script ran and kept its arguments; on an empty file the token check below would
  // pass for nothing.
  EXPECT_TRUE(holds(argv, source)) << argv;
  EXPECT_FALSE(holds(argv, kToken));
  EXPECT_FALSE(holds(log, kToken));
}

TEST_F(FfmpegCloudWaveform, ExtractionGathersEveryTileInOrder) {
  const std::string source = sine("tone.wav", 61);
  const auto p = cloud_waveform::extract_waveform_payload(source, std::nullopt, system_ffmpeg().ffmpeg);
  EXPECT_EQ(p.source_path, source);
  EXPECT_EQ(p.tile_duration, 30u);
  EXPECT_EQ(p.peaks_per_sec, 500u);
  ASSERT_EQ(p.tiles.size(), 3u);
  // 61 s leave one second for the last tile, which is 500 peaks; a tile out of place would change
  // this list.
  EXPECT_EQ(layout_of(waveform::serialize_payload(p)).counts, (std::vector<uint32_t>{15000, 15000, 500}));
}

}  // namespace
}  // namespace vm::test
