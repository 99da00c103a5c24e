// The transcription audio: FFmpeg's command line, a real extraction (Ffmpeg*), the multipart
// upload against the service fake, the guarded deletion and the day-old sweep.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "audio_jobs/transcription/transcription.hpp"
#include "support.hpp"

namespace vm::transcription {
namespace {

using test::slurp;
using test::spit;
namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// Covers the transcription audio from extraction to clean-up. Pure tests check the FFmpeg
// arguments and the reading of a duration; the fixture tests call the commands, which extract a
// sound track into the cache folder, upload such a file to the service in one multipart request,
// delete a single file, and sweep old ones. The upload and the deletion share a rule with the
// tests' own file placing: a path must lie inside the transcription cache once links are resolved.
TEST(TranscriptionArgs, TimesStandAfterTheInputAsOutputOptions) {
  const struct {
    std::optional<double> in, out;
    uint32_t index;
    Args middle;  // between the input path and "-ac"
  } cases[] = {
      {3.0, 12.5, 0, {"-ss", "3", "-to", "12.5", "-map", "0:a:0"}},
      {std::nullopt, std::nullopt, 2, {"-map", "0:a:2"}},
      {std::nullopt, 7.25, 1, {"-to", "7.25", "-map", "0:a:1"}},
      {0.0000001, -1.0, 0, {"-ss", "0.0000001", "-to", "-1", "-map", "0:a:0"}},
  };
  for (const auto& c : cases) {
    // The path with a space stays one argument and needs no quoting. The whitelist stands before
    // "-i" because it applies to the input.
    Args expected{"-y", "-protocol_whitelist", "file,pipe,crypto", "-i", "/m/a b.mkv"};
    expected.insert(expected.end(), c.middle.begin(), c.middle.end());
    expected.insert(expected.end(), {"-ac", "1", "-ar", "16000", "-c:a", "aac", "-b:a", "64k", "-movflags", "+faststart", "/c/o.m4a"});
    EXPECT_EQ(extraction_args(ExtractRequest{"/m/a b.mkv", c.index, c.in, c.out}, "/c/o.m4a"), expected);
  }
  // Large values must be written out in full digits as well, never with an exponent.
  EXPECT_EQ(plain_decimal(1e21), "1000000000000000000000");
}

TEST(TranscriptionArgs, DurationOnlyFromADecimalText) {
  EXPECT_DOUBLE_EQ(probe_duration(R"({"format":{"duration":"9.500000"}})"), 9.5);
  // A number instead of a text, a missing field, a trailing unit and a non-object root all give 0,
  // meaning no known duration. Text that is not JSON at all throws instead, as the last check
  // shows.
  for (const char* json : {R"({"format":{"duration":9.5}})", R"({"format":{}})", R"({})", R"({"format":{"duration":"N/A"}})",
                           R"({"format":{"duration":"9.5s"}})", R"([])"})
    EXPECT_EQ(probe_duration(json), 0) << json;
  EXPECT_THROW(probe_duration("not json"), std::exception);
}

struct Transcription : test::CloudApp {};
// An empty fixture of its own gives the tests that need a real FFmpeg a distinct name prefix, by
// which a test filter can select or skip them.
struct FfmpegTranscription : Transcription {};

// Mono 16 kHz AAC with its index before the media data, cut on the input's timeline.
TEST_F(FfmpegTranscription, ExtractionCutsAndEncodes) {
  // The base fixture registers an empty FFmpeg state; this fills it, and without it the command
  // would answer that FFmpeg is not initialized.
  test::ready(*app.states().try_get<FfmpegState>());
  const std::string source = dir.sub("two-streams.mkv");
  // Both tracks are forced to stereo and use rates other than 16000, so the mono 16 kHz result
  // below proves a conversion. Their lengths, 15 and 4 seconds, tell which one was taken.
  test::run_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=300:duration=15:sample_rate=48000", "-f", "lavfi", "-i",
                    "sine=frequency=900:duration=4:sample_rate=44100", "-map", "0:a", "-map", "1:a", "-ac", "2",
                    "-c:a", "pcm_s16le", source});
  const auto a = call("extract_audio_for_transcription",
                      Json{{"inputPath", source}, {"audioIndex", 0}, {"inSeconds", 3.0}, {"outSeconds", 12.5}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  const std::string out = a.value["path"];
  EXPECT_EQ(fs::path(out).parent_path(), fs::path(transcription_cache()));
  EXPECT_TRUE(out.ends_with(".m4a"));
  // The cut from 3.0 to 12.5 lasts 9.5 seconds. The tolerance leaves room for AAC's whole frames:
  // 1024 samples at 16000 Hz are 0.064 seconds.
  EXPECT_NEAR(a.value["duration_seconds"].get<double>(), 9.5, 0.1);
  EXPECT_EQ(a.value["bytes"], fs::file_size(out));
  SpawnOptions probe;
  probe.argv = {test::system_ffmpeg().ffprobe, "-v", "error", "-show_streams", "-print_format", "json", out};
  const RunResult r = run_with_timeout(probe, std::chrono::seconds(60));
  const Json streams = parse_json_strict(r.out)["streams"];
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0]["codec_name"], "aac");
  EXPECT_EQ(streams[0]["channels"], 1);
  EXPECT_EQ(streams[0]["sample_rate"], "16000");
  const std::string bytes = slurp(out);
  ASSERT_NE(bytes.find("moov"), std::string::npos);
  // The "moov" index must come before the "mdat" media data, which is what the faststart option
  // arranges, so a reader can start without seeking to the end.
  EXPECT_LT(bytes.find("moov"), bytes.find("mdat"));

  // The second stream is 4 s long; a missing one fails with FFmpeg's own words.
  const auto second = call("extract_audio_for_transcription", Json{{"inputPath", source}, {"audioIndex", 1}});
  ASSERT_TRUE(second.ok) << second.value.dump();
  EXPECT_NEAR(second.value["duration_seconds"].get<double>(), 4.0, 0.1);
  // Each extraction gets its own file name, so a second one from the same source does not
  // overwrite the first.
  EXPECT_NE(second.value["path"], a.value["path"]);
  const auto none = call("extract_audio_for_transcription", Json{{"inputPath", source}, {"audioIndex", 5}});
  ASSERT_FALSE(none.ok);
  EXPECT_TRUE(none.value.get<std::string>().starts_with("ffmpeg exit exit status: ")) << none.value;
  // A network address is not a local input.
  const auto remote = call("extract_audio_for_transcription", Json{{"inputPath", "http://127.0.0.1:1/a.wav"}, {"audioIndex", 0}});
  ASSERT_FALSE(remote.ok);
  // FFmpeg itself turns the address down, as http is not among the protocols passed on the command
  // line; the wording shows that it was not a failed connection.
  EXPECT_NE(remote.value.get<std::string>().find("not on whitelist"), std::string::npos) << remote.value;
}

TEST_F(Transcription, NotReadyIsTheRegistryMessage) {
  const auto a = call("extract_audio_for_transcription", Json{{"inputPath", "/x"}, {"audioIndex", 0}});
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.value, "FFmpeg not yet initialized (ffmpeg_ensure_ready not called?)");
}

TEST_F(Transcription, UploadSendsPayloadThenAudio) {
  const std::string audio = transcription_cache("a.m4a");
  std::string bytes(20'000, 'x');
  spit(audio, bytes);
  const std::string payload = R"({"language":"fr", "diarize":true})";
  const auto a = call("upload_audio_for_transcription",
                      Json{{"audioPath", audio}, {"bearerToken", "tok"}, {"payloadJson", payload}, {"baseUrl", service.origin() + "///"}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(a.value["jobId"], "tr-1");
  const auto seen = service.seen();
  // Transcription has no upload-url step: the one request already holds payload and audio.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/api/v1/transcriptions");
  EXPECT_EQ(seen[0].authorization, "Bearer tok");
  EXPECT_FALSE(seen[0].content_length.empty());
  ASSERT_EQ(seen[0].parts.size(), 2u);
  EXPECT_EQ(seen[0].parts[0].name, "payload");
  EXPECT_EQ(seen[0].parts[0].content, payload);
  EXPECT_EQ(seen[0].parts[1].filename, "audio.m4a");
  EXPECT_EQ(seen[0].parts[1].content_type, "audio/mp4");
  EXPECT_EQ(seen[0].parts[1].content, bytes);
  const auto p = events.named(kUploadProgressEvent);
  ASSERT_FALSE(p.empty());
  // The first event follows 8192 bytes, and 8192 * 100 / 20000 = 40.96 is rounded down to 40.
  EXPECT_EQ(p.front().payload, parse_json_strict(R"({"bytes_sent":8192,"total_bytes":20000,"percent":40})"));
  EXPECT_EQ(p.back().payload["percent"], 100);

  service.script("transcriptions", {{409, R"({"code":"job_in_progress","activeJobId":"t9"})"}, {413, ""}});
  // The payload is forwarded without being parsed, so this text still reaches the service and
  // draws the two scripted answers. The separation upload, by contrast, refuses a malformed
  // payload.
  Json args{{"audioPath", audio}, {"bearerToken", "tok"}, {"payloadJson", "not even json"}, {"baseUrl", service.origin()}};
  EXPECT_EQ(to_compact(call("upload_audio_for_transcription", args).value), R"({"kind":"JobInProgress","active_job_id":"t9"})");
  EXPECT_EQ(to_compact(call("upload_audio_for_transcription", args).value), R"({"kind":"AudioTooLarge"})");
  const std::string outside = dir.sub("data/x.m4a");
  spit(outside, "x");
  for (const auto& [key, value] : {std::pair{"audioPath", outside}, std::pair{"baseUrl", std::string("https://other.example")}}) {
    Json refused = args;
    refused[key] = value;
    EXPECT_EQ(to_compact(call("upload_audio_for_transcription", refused).value),
              to_compact(Json{{"kind", "Network"}, {"message", "refused: " + value}}));
  }
  // One accepted upload and two scripted refusals make three; the two calls with a foreign path or
  // base sent nothing.
  EXPECT_EQ(service.seen().size(), 3u);
}

TEST_F(Transcription, DeletionStaysInsideTheCache) {
  const std::string outside = dir.sub("data/keep.m4a");
  spit(outside, "x");
  spit(transcription_cache("a.m4a"), "a");
  ::symlink(outside.c_str(), transcription_cache("link.m4a").c_str());
  spit(dir.sub("cache/app.velmaris/transcription-old/b.m4a"), "b");
  // A file that is already gone counts as deleted, even with a path outside the cache, so
  // repeating a deletion does no harm.
  EXPECT_TRUE(call("delete_temp_audio", Json{{"path", "/nowhere/at/all.m4a"}}).ok);
  EXPECT_TRUE(call("delete_temp_audio", Json{{"path", transcription_cache("a.m4a")}}).ok);
  EXPECT_FALSE(fs::exists(transcription_cache("a.m4a")));
  // The three paths are a plain outside file, a link inside the cache that leads out, and a file
  // in a sibling folder whose name merely begins like the cache folder's.
  for (const std::string& p : {outside, transcription_cache("link.m4a"), dir.sub("cache/app.velmaris/transcription-old/b.m4a")})
    EXPECT_EQ(call("delete_temp_audio", Json{{"path", p}}).value, "refused to delete outside cache: " + p);
  EXPECT_TRUE(fs::exists(outside));
  // The cache folder passes the containment check, so the error comes from the deletion itself: a
  // folder is not removed as if it were a file.
  const auto folder = call("delete_temp_audio", Json{{"path", transcription_cache()}});
  EXPECT_TRUE(folder.value.get<std::string>().starts_with("delete: ")) << folder.value;
}

TEST_F(Transcription, SweepRemovesWhatIsOlderThanADay) {
  const auto now = std::chrono::system_clock::now();
  // Sets a path's times to a given age before the fixed "now", which makes the boundary cases
  // exact. A negative age puts the file in the future.
  auto at = [&](const std::string& path, std::chrono::nanoseconds age) {
    const auto when = now - age;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    // Splits the nanoseconds into whole seconds and a remainder, for example 1,500,000,000 into 1
    // and 500,000,000; the two entries are the access and the modification time.
    struct timespec times[2] = {{ns / 1'000'000'000, ns % 1'000'000'000}, {ns / 1'000'000'000, ns % 1'000'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  };
  using std::chrono::seconds;
  spit(transcription_cache("day.m4a"), "1");
  at(transcription_cache("day.m4a"), seconds(86400));
  spit(transcription_cache("older.m4a"), "2");
  at(transcription_cache("older.m4a"), seconds(86401));
  spit(transcription_cache("just.m4a"), "3");
  // One microsecond past the day is enough for removal, while exactly 86400 seconds is not, so the
  // age is compared strictly and below whole seconds.
  at(transcription_cache("just.m4a"), seconds(86400) + std::chrono::nanoseconds(1000));
  spit(transcription_cache("future.m4a"), "4");
  at(transcription_cache("future.m4a"), -seconds(3600));
  // Much older than a day yet kept, since the sweep takes files and leaves folders alone.
  fs::create_directories(transcription_cache("old-folder"));
  at(transcription_cache("old-folder"), seconds(200000));
  EXPECT_EQ(cleanup_transcription_cache_orphans(now), 3u);
  EXPECT_TRUE(fs::exists(transcription_cache("day.m4a")));
  EXPECT_FALSE(fs::exists(transcription_cache("older.m4a")));
  EXPECT_FALSE(fs::exists(transcription_cache("just.m4a")));
  EXPECT_TRUE(fs::exists(transcription_cache("future.m4a")));
  EXPECT_TRUE(fs::exists(transcription_cache("old-folder")));
  fs::remove_all(transcription_cache());
  // With the folder gone the sweep has nothing to remove and creates it again instead of failing.
  EXPECT_EQ(call("cleanup_transcription_cache_orphans", Json::object()).value, 0);
  EXPECT_TRUE(fs::is_directory(transcription_cache()));
}

}  // namespace
}  // namespace vm::transcription
