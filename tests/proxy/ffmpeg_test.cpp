// Against the machine's FFmpeg, on media generated with lavfi (label `ffmpeg`): the decision
// matrix, rotation and frame rates, cached renditions and the hint, subtitle extraction, and
// the encoder detection.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "media/proxy/cache.hpp"
#include "media/proxy/commands.hpp"
#include "media/proxy/error.hpp"
#include "media/proxy/hwaccel.hpp"
#include "media/proxy/keys.hpp"
#include "media/proxy/playback.hpp"
#include "media/proxy/probe.hpp"
#include "media/proxy/subtitles.hpp"
#include "support.hpp"

namespace vm::proxy {
namespace {

using test::cat;

// Clips land in one folder per test, so a name identifies a clip within a test, and files written
// by hand through `tmp` sit beside them.
struct Media {
  test::TempDir tmp;
  // The output path goes last because FFmpeg applies options to the file named after them. Callers
  // therefore pass inputs first, then codec and map options, and leave the destination out.
  std::string make(const std::string& name, const std::vector<std::string>& args) {
    const std::string out = tmp.sub(name);
    test::run_ffmpeg(cat({args, {out}}));
    return out;
  }
  std::string h264_aac_mp4() {
    // Video is input 0 and audio input 1. `-shortest` stops at the shorter of the two, so neither
    // stream outlasts the other by much.
    return make("h264_aac.mp4", cat({test::video_src(), test::audio_src(), {"-c:v", "libx264", "-preset", "ultrafast",
                                                                            "-c:a", "aac", "-shortest"}}));
  }
};

// Output options: they belong after all the inputs. `ultrafast` only saves time, since the tests
// look at the codec and not at the picture.
const std::vector<std::string> kX264 = {"-c:v", "libx264", "-preset", "ultrafast"};

// The file's playlist folder in the cache, as a finished job leaves it, and its entry.
void cache_rendition(CacheState& cache, const std::string& key, const std::string& source, double seconds) {
  const std::string folder = cache.dir() + "/" + key;
  // A stream tag followed by its address is the least that `master_playlist_complete` accepts; the
  // cases in jobs_args_test.cpp show what fails.
  test::write_file(folder + "/master.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\noutput_video.m3u8\n");
  // The whole duration sits in a single entry, so `seconds` is the length the playlist claims: 1.0
  // is written as 1.000000. The segment it names is never created, so nothing here can depend on
  // its content.
  test::write_file(folder + "/output_video.m3u8",
                   "#EXTM3U\n#EXTINF:" + std::to_string(seconds) + ",\nsegment_video_000.ts\n#EXT-X-ENDLIST\n");
  // The entry describes the source as it is at this moment. Write the source before calling, and
  // set its time first if the test needs a given one.
  struct stat st {};
  ::stat(source.c_str(), &st);
  CacheEntry e;
  // The path is relative to the cache folder and starts with the key, so the folder written above
  // and the key recorded below must be the same.
  e.proxy_filename = key + "/master.m3u8";
  e.source_path = source;
  e.source_mtime = static_cast<uint64_t>(st.st_mtim.tv_sec);
  e.source_size = static_cast<uint64_t>(st.st_size);
  e.last_used = now_secs();
  // Measured after both playlists are written; taken earlier, the size would miss them.
  e.size_bytes = dir_size(folder);
  e.project_ids = {"p"};
  cache.record(key, e);
}

// Each row is resolved with no hint, no stems and a cache that stays empty, so the answer depends
// on the media alone. That is why the rows that are not native come back as "pending".
TEST(FfmpegResolve, DecisionMatrix) {
  Media m;
  FfmpegState ffmpeg;
  test::ready(ffmpeg);
  test::TempDir cache_dir;
  CacheState cache(cache_dir.path());
  // Builds an mp4 with one audio stream per codec listed, or none for an empty list. {"aac",
  // "ac3"} yields `-map 0:v -map 1:a -c:a:0 aac -map 2:a -c:a:1 ac3`.
  const auto mp4_with = [&](const std::string& name, const std::vector<std::string>& audio) {
    std::vector<std::string> args = test::video_src();
    // Kept apart from `args` because the loop adds to both, and every input must come before the
    // first map.
    std::vector<std::string> maps = {"-map", "0:v"};
    for (size_t i = 0; i < audio.size(); ++i) {
      args = cat({args, test::audio_src()});
      // Two counts run side by side: inputs start at 1 for audio, as the video is input 0, while
      // the codec option counts output audio streams from 0.
      maps = cat({maps, {"-map", std::to_string(i + 1) + ":a", "-c:a:" + std::to_string(i), audio[i]}});
    }
    return m.make(name, cat({args, maps, kX264, {"-shortest"}}));
  };
  struct Case {
    std::string name, path, kind;
    bool direct, default_audio;
  };
  // The last two columns are `direct` and `default_audio`. An ac3 track in second place is enough
  // to turn "native" into "remux", yet the default audio stays playable; in first place it does
  // not. A file without audio counts as playable audio. The same h264 picture is direct in mp4 but
  // not in Matroska, and hevc alone needs a full proxy.
  const std::vector<Case> cases = {
      {"h264/aac mp4", mp4_with("aac.mp4", {"aac"}), "native", true, true},
      {"h264 mp4 without audio", mp4_with("silent.mp4", {}), "native", true, true},
      {"h264 mp4 with ac3 first", mp4_with("ac3.mp4", {"ac3"}), "remux", true, false},
      {"h264 mp4 aac then ac3", mp4_with("aac_ac3.mp4", {"aac", "ac3"}), "remux", true, true},
      {"vp9/opus webm",
       m.make("vp9.webm", cat({test::video_src(), test::audio_src(),
                               {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-c:a", "libopus"}})),
       "remux", false, true},
      {"h264 mkv", m.make("h264.mkv", cat({test::video_src(), kX264})), "remux", false, true},
      {"hevc mp4", m.make("hevc.mp4", cat({test::video_src(), {"-c:v", "libx265", "-preset", "ultrafast",
                                                               "-x265-params", "log-level=none"}})),
       "proxy", false, true},
  };
  for (const auto& c : cases) {
    const PlaybackResolution r = proxy_resolve_video_for_playback(cache, ffmpeg, c.path, std::nullopt, {}, false);
    EXPECT_EQ(r.kind, c.kind) << c.name;
    EXPECT_EQ(r.direct_playable, c.direct) << c.name;
    EXPECT_EQ(r.default_audio_playable, c.default_audio) << c.name;
    // An assertion, not an expectation, because the next lines dereference the optional.
    ASSERT_TRUE(r.video_info) << c.name;
    EXPECT_EQ(r.video_info->width, 160u) << c.name;
    // The tolerance leaves room for containers that round the length to whole frames or audio
    // packets.
    EXPECT_NEAR(r.video_info->duration_sec, 1.0, 0.1) << c.name;
    // Only a native answer has a path at once, and it is the source itself. The others have no
    // path until a rendition exists.
    if (c.kind == "native") {
      EXPECT_EQ(r.path, c.path) << c.name;
      EXPECT_FALSE(r.proxy_state) << c.name;
    } else {
      EXPECT_FALSE(r.path) << c.name;
      EXPECT_EQ(r.proxy_state, "pending") << c.name;
    }
    // Remux answers use their own key. Native and proxy answers share the playback key, which is
    // what lets a hint point from a native file to its cached proxy in the next test.
    const std::string expected_key = c.kind == "remux" ? compute_playback_remux_key(c.path, {}, false)
                                                       : compute_playback_key(c.path, false);
    EXPECT_EQ(r.source_key, expected_key) << c.name;
  }
  // The row is picked by position, so inserting a row above the webm one means changing the index
  // here.
  EXPECT_EQ(cases[4].kind, "remux");
  const VideoInfo webm = probe_video_info(cases[4].path, test::system_ffmpeg().ffprobe);
  // FFprobe has one demuxer for both formats and gives this joint name, so the container alone
  // cannot tell webm from mkv.
  EXPECT_EQ(webm.container, "matroska,webm");
  EXPECT_EQ(webm.video_codec, "vp9");
  EXPECT_EQ(webm.audio_tracks.at(0).codec, "opus");
}

// The parts share one cache and run in order: each relies on what the previous ones recorded or
// invalidated.
TEST(FfmpegResolve, StemsVideoOnlyHintAndCachedRenditions) {
  Media m;
  FfmpegState ffmpeg;
  test::ready(ffmpeg);
  test::TempDir cache_dir;
  CacheState cache(cache_dir.path());
  // The codecs would play as they are; the Matroska container alone makes this a remux, so the
  // remux keys apply throughout the first half.
  const std::string mkv = m.make("film.mkv", cat({test::video_src(), test::audio_src(), kX264, {"-c:a", "aac"}}));
  // Text is enough, as the test only resolves and never mixes the stem.
  test::write_file(m.tmp.sub("stem.wav"), "stem");
  // The second stem's file does not exist. It must be left out quietly rather than make the call
  // fail.
  const std::vector<StemPathArg> stems = {{"s1", m.tmp.sub("stem.wav")}, {"s2", m.tmp.sub("missing.wav")}};

  // Remux keys follow the usable stems; video-only keys ignore them.
  const auto plain = proxy_resolve_video_for_playback(cache, ffmpeg, mkv, std::nullopt, {}, false);
  const auto with_stems = proxy_resolve_video_for_playback(cache, ffmpeg, mkv, std::nullopt, stems, false);
  const auto video_only = proxy_resolve_video_for_playback(cache, ffmpeg, mkv, std::nullopt, stems, true);
  EXPECT_NE(with_stems.source_key, plain.source_key);
  // Equal to the key for `s1` alone, which proves that the missing `s2` had no part in it.
  EXPECT_EQ(with_stems.source_key, compute_remux_key(mkv, {{"s1", m.tmp.sub("stem.wav")}}));
  EXPECT_EQ(video_only.source_key, compute_playback_remux_key(mkv, {}, true));
  EXPECT_NE(video_only.source_key, plain.source_key);

  // A cached remux is found under its key.
  cache_rendition(cache, plain.source_key, mkv, 1.0);
  // The same call as `plain`; only the cache has changed, so the state moves from "pending" to
  // "cached".
  const auto cached = proxy_resolve_video_for_playback(cache, ffmpeg, mkv, std::nullopt, {}, false);
  EXPECT_EQ(cached.kind, "remux");
  EXPECT_EQ(cached.proxy_state, "cached");
  EXPECT_EQ(cached.path, cache.dir() + "/" + plain.source_key + "/master.m3u8");
  EXPECT_TRUE(cached.video_info);

  // A native file with a matching hint and a cached proxy answers the proxy, without a probe
  // result; a stale hint, or a hint whose rendition is gone, gives the full answer.
  const std::string mp4 = m.h264_aac_mp4();
  const std::string key = compute_playback_key(mp4, false);
  cache_rendition(cache, key, mp4, 1.0);
  // A hint pairs the source key with the rendition's path relative to the cache folder.
  const ProxyHint hint{key, key + "/master.m3u8"};
  const auto fast = proxy_resolve_video_for_playback(cache, ffmpeg, mp4, hint, {}, false);
  // The whole text is compared, which also fixes the field names, their order and the explicit
  // null. `directPlayable` is false although the mp4 would play natively, because the fast answer
  // is about the proxy.
  EXPECT_EQ(to_compact(to_json(fast)),
            R"({"kind":"proxy","path":")" + cache.dir() + "/" + key +
                R"(/master.m3u8","proxyState":"cached","sourceKey":")" + key +
                R"(","videoInfo":null,"directPlayable":false,"defaultAudioPlayable":true})");
  // The cached proxy is still there, yet the answer is native: a proxy replaces a playable source
  // only when the hint matches.
  const auto stale = proxy_resolve_video_for_playback(cache, ffmpeg, mp4, ProxyHint{"0", ""}, {}, false);
  EXPECT_EQ(stale.kind, "native");
  // The hint's key still matches the source after this; only the rendition is gone.
  cache.invalidate(key);
  const auto gone = proxy_resolve_video_for_playback(cache, ffmpeg, mp4, hint, {}, false);
  EXPECT_EQ(gone.kind, "native");
  EXPECT_TRUE(gone.video_info);

  // 0.1 s listed for a 1 s source is within the 2 s tolerance; touching the source gives it a
  // new key, so the old hint no longer matches.
  cache_rendition(cache, key, mp4, 0.1);
  // Recording under the same key again undoes the earlier invalidation, so the old hint works once
  // more.
  EXPECT_EQ(proxy_resolve_video_for_playback(cache, ffmpeg, mp4, hint, {}, false).kind, "proxy");
  test::set_mtime(mp4, 1234);
  EXPECT_EQ(proxy_resolve_video_for_playback(cache, ffmpeg, mp4, hint, {}, false).kind, "native");
}

TEST(FfmpegResolve, MissingSourceAndRegistryErrors) {
  // Left uninitialised on purpose: the first error below must be about the source, which shows
  // that the file is checked before FFmpeg.
  FfmpegState ffmpeg;
  test::TempDir tmp;
  CacheState cache(tmp.sub("cache"));
  const std::string missing = tmp.sub("gone/film.mp4");
  try {
    proxy_resolve_video_for_playback(cache, ffmpeg, missing, std::nullopt, {}, false);
    // Reached only when nothing was thrown. The try blocks stand in for EXPECT_THROW because the
    // message is under test too.
    ADD_FAILURE();
  } catch (const ProxyError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Le fichier source est introuvable. Il a peut-être été déplacé ou son volume déconnecté:\n" + missing);
  }
  // The file exists but is no film. The error still concerns FFmpeg's state, so that check comes
  // before any reading of the content.
  test::write_file(tmp.sub("film.mp4"), "x");
  try {
    proxy_resolve_video_for_playback(cache, ffmpeg, tmp.sub("film.mp4"), std::nullopt, {}, false);
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), kFfmpegNotInitialized);
  }
  test::ready(ffmpeg);
  try {
    // The probe takes the tool's path directly and needs no state. Its error carries FFprobe's own
    // text after a fixed prefix.
    probe_video_info(missing, test::system_ffmpeg().ffprobe);
    ADD_FAILURE();
  } catch (const ProxyError& e) {
    EXPECT_EQ(std::string(e.what()), "ffprobe failed: " + missing + ": No such file or directory");
  }
  // Only local files are read: a "concat:" list naming real files is refused.
  const std::string part = tmp.sub("part.wav");
  // The part has to be real: otherwise the list could fail for a missing file and prove nothing
  // about the refusal.
  test::run_ffmpeg(cat({test::audio_src(), {part}}));
  const std::string list = "concat:" + part + "|" + part;
  try {
    probe_video_info(list, test::system_ffmpeg().ffprobe);
    ADD_FAILURE();
  } catch (const ProxyError& e) {
    // Only a fragment is matched, as the rest of the sentence is FFmpeg's wording.
    EXPECT_NE(std::string(e.what()).find("not on whitelist"), std::string::npos) << e.what();
  }
}

TEST(FfmpegProbe, RotationAndFrameRate) {
  Media m;
  const std::string base = m.make("base.mp4", cat({test::video_src(), kX264}));
  const std::string& ffprobe = test::system_ffmpeg().ffprobe;
  // Both quarter turns are tried, so the sign of the angle must not matter to the swap; a half
  // turn must leave the sides alone.
  for (const auto& [angle, swapped] : std::vector<std::pair<std::string, bool>>{{"-90", true}, {"90", true},
                                                                               {"180", false}}) {
    // `-display_rotation` is an input option and has to precede `-i`. With `-c copy` the coded
    // picture stays 160x120 and only the rotation note changes.
    const std::string rotated = m.make("rot" + angle + ".mp4", {"-display_rotation", angle, "-i", base, "-c", "copy"});
    const VideoInfo info = probe_video_info(rotated, ffprobe);
    // The probe gives the size as shown: 160x120 turned by 90 degrees is 120x160.
    EXPECT_EQ(info.width, swapped ? 120u : 160u) << angle;
    EXPECT_EQ(info.height, swapped ? 160u : 120u) << angle;
  }
  const std::string ntsc = m.make("ntsc.mp4", cat({test::video_src("30000/1001"), kX264}));
  EXPECT_NEAR(probe_video_info(ntsc, ffprobe).fps, 29.97, 0.001);
  // Stricter than the line above: the fraction has to be divided in full, 29.97002997..., and a
  // rate rounded to 29.97 would fail.
  EXPECT_DOUBLE_EQ(probe_video_info(ntsc, ffprobe).fps, 30000.0 / 1001.0);
}

TEST(FfmpegProbe, AJoinedFilmKeepsItsFrameGrid) {
  Media m;
  const std::string joined = test::joined_film(m.tmp);
  SpawnOptions o;
  // Asks FFprobe directly, bypassing the code under test, with output reduced to bare values
  // separated by "|".
  o.argv = {test::system_ffmpeg().ffprobe, "-v", "error", "-select_streams", "v:0", "-show_entries",
            "stream=avg_frame_rate,r_frame_rate", "-of", "compact=nokey=1:print_section=0", joined};
  const RunResult raw = run_with_timeout(o, std::chrono::seconds(30));
  ASSERT_TRUE(raw.status && raw.status->success()) << raw.err;
  // The fixture shows the fault: FFprobe prints "r_frame_rate|avg_frame_rate", and the average is off.
  const std::string rates = raw.out.substr(0, raw.out.find('\n'));
  EXPECT_EQ(rates.substr(0, rates.find('|')), "25/1") << rates;
  // Guards the fixture. If the average were 25/1 as well, the last check would pass whichever rate
  // the probe chose.
  EXPECT_NE(rates.substr(rates.find('|') + 1), "25/1") << rates;
  // Exact comparison is fine here, because 25/1 divides without rounding.
  EXPECT_EQ(probe_video_info(joined, test::system_ffmpeg().ffprobe).fps, 25.0);
}

// A bitmap (PGS) subtitle stream followed by a SubRip one, in Matroska.
std::string pgs_then_srt(Media& m, const std::string& video) {
  // One empty PGS display set: a presentation segment and an end segment.
  const unsigned char sup[] = {'P', 'G', 0, 0, 0, 0, 0, 0, 0, 0, 0x16, 0, 11, 0, 160, 0, 120, 0x10, 0, 0,
                               0x80, 0, 0, 0, 'P', 'G', 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0, 0};
  // The length is given explicitly because the data holds zero bytes; built from the pointer
  // alone, the string would end after "PG".
  test::write_file(m.tmp.sub("blank.sup"), std::string(reinterpret_cast<const char*>(sup), sizeof sup));
  test::write_file(m.tmp.sub("subs.srt"), "1\n00:00:00,000 --> 00:00:00,500\nBonjour\n\n");
  // The order of the maps decides the numbering: the bitmap stream becomes subtitle 0 and SubRip
  // subtitle 1. `-f sup` applies to the input right after it.
  return m.make("subs.mkv", {"-i", video, "-f", "sup", "-i", m.tmp.sub("blank.sup"), "-i", m.tmp.sub("subs.srt"), "-map",
                             "0:v", "-map", "1", "-map", "2", "-c:v", "copy", "-c:s:0", "copy", "-c:s:1", "srt"});
}

// Points the system temporary folder at a folder of the test while alive.
class TempFolderOverride {
 public:
  // The old value is copied into a string before `setenv`, since the pointer from `getenv` may not
  // survive the change.
  explicit TempFolderOverride(const std::string& dir) {
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    ::setenv("TMPDIR", dir.c_str(), 1);
  }
  // Unsets the variable if there was none, since an empty TMPDIR is not the same as a missing one.
  ~TempFolderOverride() {
    if (old_) ::setenv("TMPDIR", old_->c_str(), 1);
    else ::unsetenv("TMPDIR");
  }

 private:
  std::optional<std::string> old_;
};

TEST(FfmpegSubtitles, ImageTrackBeforeTextAndExtraction) {
  Media m;
  FfmpegState ffmpeg;
  test::ready(ffmpeg);
  const std::string video = m.make("v.mp4", cat({test::video_src(), kX264}));
  const std::string mkv = pgs_then_srt(m, video);
  const VideoInfo info = probe_video_info(mkv, test::system_ffmpeg().ffprobe);
  // Two subtitle streams are in the file and one is listed: the bitmap track is left out.
  ASSERT_EQ(info.subtitle_tracks.size(), 1u);
  // The index still counts the bitmap track. Renumbered to 0, the extraction below would be sent
  // to the PGS stream.
  EXPECT_EQ(info.subtitle_tracks[0].subtitle_index, 1u);
  EXPECT_EQ(info.subtitle_tracks[0].codec, "subrip");

  // Starts empty and serves only this test, so anything an extraction leaves in the temporary
  // folder shows up in the listings below.
  const std::string private_tmp = m.tmp.dir("private-tmp");
  TempFolderOverride tmpdir(private_tmp);
  const std::string srt = proxy_extract_subtitle_track(ffmpeg, mkv, 1, "subrip");
  EXPECT_NE(srt.find("00:00:00,000 --> 00:00:00,500"), std::string::npos) << srt;
  EXPECT_NE(srt.find("Bonjour"), std::string::npos);
  EXPECT_TRUE(test::list_names(private_tmp).empty());

  // ASS copied as it is; mov_text converted to SubRip.
  const std::string ass = m.make("ass.mkv", {"-i", video, "-i", m.tmp.sub("subs.srt"), "-map", "0", "-map", "1", "-c:v",
                                             "copy", "-c:s", "ass"});
  const std::string ass_text = proxy_extract_subtitle_track(ffmpeg, ass, 0, "ass");
  // `rfind` at position 0 tests a prefix: the text must begin with the ASS header, which a
  // conversion to SubRip would not have.
  EXPECT_EQ(ass_text.rfind("[Script Info]", 0), 0u) << ass_text;
  EXPECT_NE(ass_text.find("Bonjour"), std::string::npos);
  const std::string mov = m.make("mov.mp4", {"-i", video, "-i", m.tmp.sub("subs.srt"), "-map", "0", "-map", "1", "-c:v",
                                             "copy", "-c:s", "mov_text"});
  EXPECT_NE(proxy_extract_subtitle_track(ffmpeg, mov, 0, "mov_text").find("Bonjour"), std::string::npos);
  EXPECT_TRUE(test::list_names(private_tmp).empty());

  // An index past the streams: FFmpeg's complaint, and still nothing left behind.
  try {
    // The file has subtitles 0 and 1 only. The prefix alone is compared, since what follows comes
    // from FFmpeg.
    proxy_extract_subtitle_track(ffmpeg, mkv, 5, "subrip");
    ADD_FAILURE();
  } catch (const ProxyError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Extraction de la piste de sous-titres échouée : ", 0), 0u) << e.what();
  }
  EXPECT_TRUE(test::list_names(private_tmp).empty());

  try {
    // A missing source has its own exact message, distinct from the extraction failure above.
    proxy_extract_subtitle_track(ffmpeg, m.tmp.sub("nope.mkv"), 0, "subrip");
    ADD_FAILURE();
  } catch (const ProxyError& e) {
    EXPECT_EQ(std::string(e.what()), "Fichier source introuvable : " + m.tmp.sub("nope.mkv"));
  }
}

TEST(FfmpegCommands, ProbeAndSubtitleThroughTheDispatcher) {
  Media m;
  host::AppContext app(1, 1);
  register_proxy_commands(app.commands());
  manage_proxy_state(app.states());
  // Shared ownership lets the test make the state ready later, while the application already holds
  // it.
  auto ffmpeg = std::make_shared<FfmpegState>();
  app.states().manage(ffmpeg);
  const std::string mp4 = m.h264_aac_mp4();

  // Sent before the state is ready: a failure comes back as an answer whose value is the plain
  // message, not as an exception.
  host::Answer a = test::call(app, "proxy_probe_video", {{"sourcePath", mp4}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, kFfmpegNotInitialized);
  test::ready(*ffmpeg);
  a = test::call(app, "proxy_probe_video", {{"sourcePath", mp4}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(a.value["container"], "mov,mp4,m4a,3gp,3g2,mj2");
  EXPECT_EQ(a.value["audioTracks"][0]["codec"], "aac");
  EXPECT_EQ(a.value["audioTracks"][0]["channelLayout"], "mono");

  // 4294967296 is 2^32, one past the largest u32. Cut to 32 bits it would become 0, a plausible
  // index, so it must be refused by name and value.
  a = test::call_and_join(app, "proxy_extract_subtitle_track",
                      {{"sourcePath", mp4}, {"subtitleIndex", 4294967296ull}, {"codec", "subrip"}});
  EXPECT_EQ(a.value, "invalid args `subtitleIndex` for command `proxy_extract_subtitle_track`: invalid value: "
                     "integer `4294967296`, expected u32");

  // A cue keeps its time in the source: AC-3 makes the file start before 0 (-0.006 s), which
  // must not push a cue at 1.000 s to 1.006 s.
  test::write_file(m.tmp.sub("cue.srt"), "1\n00:00:01,000 --> 00:00:02,000\nBonjour\n\n");
  // The tone lasts 3 s so that the sound covers the cue, which runs from 1 s to 2 s. The three
  // maps keep video, sound and cue in the order of the inputs.
  const std::string early = m.make("early.mkv", cat({test::video_src(), {"-f", "lavfi", "-i", "sine=duration=3"},
                                                     {"-i", m.tmp.sub("cue.srt"), "-map", "0", "-map", "1", "-map", "2",
                                                      "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "ac3", "-c:s",
                                                      "srt"}}));
  SpawnOptions start;
  // `csv=p=0` prints the bare number, which `stod` can read directly.
  start.argv = {test::system_ffmpeg().ffprobe, "-v", "error", "-show_entries", "format=start_time", "-of", "csv=p=0", early};
  // Guards the fixture: with a start at 0 or later, the cue check below would pass without testing
  // the shift.
  EXPECT_LT(std::stod(run_with_timeout(start, std::chrono::seconds(30)).out), 0);
  a = test::call_and_join(app, "proxy_extract_subtitle_track", {{"sourcePath", early}, {"subtitleIndex", 0}, {"codec", "subrip"}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_NE(a.value.get<std::string>().find("00:00:01,000 --> 00:00:02,000"), std::string::npos) << a.value.dump();
}

TEST(FfmpegHwaccel, DetectionAnswersCpu) {
  // Presumes a machine on which no hardware encoder works; elsewhere a different encoder could be
  // the right answer.
  EXPECT_EQ(detect_hwaccel(test::system_ffmpeg().ffmpeg), HwEncoder::Cpu);
  FfmpegState ffmpeg;
  test::ready(ffmpeg);
  HwAccelState state;
  // Has to exist before the startup call, or the line it looks for would already be gone.
  test::LogCapture log;
  hwaccel_startup(ffmpeg, &state);
  // Read straight after the call, so the startup must have stored its result by the time it
  // returns.
  EXPECT_EQ(state.current(), HwEncoder::Cpu);
  EXPECT_TRUE(log.has("[hwaccel] detected encoder: Cpu"));
}

}  // namespace
}  // namespace vm::proxy
