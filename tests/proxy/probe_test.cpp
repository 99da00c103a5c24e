// Reading FFprobe's document and the playability decision, on documents shaped like FFprobe's.
#include <gtest/gtest.h>

#include "media/proxy/allowlist.hpp"
#include "media/proxy/error.hpp"
#include "media/proxy/probe.hpp"

namespace vm::proxy {
namespace {

// Checks the way from an FFprobe document to a playback choice: parse_video_info turns the JSON
// into a VideoInfo, decide picks Native, Remux or Transcode from such a record, and to_json writes
// it out. Documents with a video stream come from doc_with, which puts that stream first, marks
// its codec_type and appends the others in their order. The decision table fills VideoInfo by
// hand, so it does not depend on the parser.
Json doc_with(Json video, Json more_streams = Json::array(), Json format = {{"format_name", "mov,mp4,m4a,3gp,3g2,mj2"}}) {
  video["codec_type"] = "video";
  Json streams = Json::array({video});
  for (auto& s : more_streams) streams.push_back(s);
  return Json{{"format", format}, {"streams", streams}};
}

TEST(ContainerSupported, FormatNameLists) {
  // FFprobe reports the pair "matroska,webm" for both kinds of file, so webm counts only when it
  // stands without matroska, in either order. Names are compared with their case, and the empty
  // entry after a trailing comma does not spoil a list that holds mp4.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"mov,mp4,m4a,3gp,3g2,mj2", true}, {"matroska,webm", false}, {"webm", true},
      {"webm,matroska", false},          {"m4v", true},            {"avi", false},
      {"MP4", false},                    {"", false},              {"mp4,", true},
  };
  for (const auto& [names, expected] : cases) EXPECT_EQ(container_supported(names), expected) << names;
}

// An unplayable video codec outweighs the rest: hevc is transcoded even with needs_remux set. With
// a playable codec, an unsupported container, needs_remux or a single unplayable audio track (ac3
// beside aac) rules out Native. Rotation matters only then: 0 gives Remux, a turned picture gives
// Transcode.
TEST(Decide, Table) {
  struct Case {
    std::string codec, container;
    std::vector<std::string> audio;
    bool needs_remux;
    PlaybackDecision expected;
    // Kept last and defaulted so that rows without a rotation can leave it out.
    uint32_t rotation = 0;
  };
  const std::string mp4 = "mov,mp4,m4a,3gp,3g2,mj2";
  const std::vector<Case> cases = {
      {"h264", mp4, {"aac"}, false, PlaybackDecision::Native},
      {"h264", mp4, {}, false, PlaybackDecision::Native},
      {"h264", mp4, {"aac", "ac3"}, false, PlaybackDecision::Remux},
      {"h264", mp4, {"ac3"}, false, PlaybackDecision::Remux},
      {"h264", "matroska,webm", {"aac"}, false, PlaybackDecision::Remux},
      {"vp9", "matroska,webm", {"opus"}, false, PlaybackDecision::Remux},
      {"av1", "webm", {"opus", "vorbis"}, false, PlaybackDecision::Native},
      {"h264", mp4, {"aac"}, true, PlaybackDecision::Remux},
      {"hevc", mp4, {"aac"}, false, PlaybackDecision::Transcode},
      {"hevc", mp4, {"aac"}, true, PlaybackDecision::Transcode},
      {"", mp4, {}, false, PlaybackDecision::Transcode},
      // A rotated picture would lose its rotation in a stream copy: transcoded instead of
      // remuxed; the web view turns it itself when it plays the file unchanged.
      {"h264", mp4, {"pcm_s16le"}, false, PlaybackDecision::Transcode, 90},
      {"h264", mp4, {"ac3"}, false, PlaybackDecision::Transcode, 270},
      {"h264", "matroska,webm", {"aac"}, false, PlaybackDecision::Transcode, 180},
      {"h264", mp4, {"aac"}, true, PlaybackDecision::Transcode, 90},
      {"h264", mp4, {"aac"}, false, PlaybackDecision::Native, 90},
      {"hevc", "matroska,webm", {"ac3"}, false, PlaybackDecision::Transcode, 90},
  };
  for (const auto& c : cases) {
    VideoInfo info;
    info.video_codec = c.codec;
    info.container = c.container;
    info.needs_remux = c.needs_remux;
    info.rotation = c.rotation;
    for (const auto& a : c.audio) {
      AudioTrackInfo track;
      track.codec = a;
      info.audio_tracks.push_back(track);
    }
    EXPECT_EQ(decide(info), c.expected) << c.codec << " " << c.container << " " << c.rotation;
  }
}

// Angles are reduced into 0..359 first for the record: -90 becomes 270, and -450 + 720 gives 270
// as well. Width and height change places for 90 and 270; a half turn keeps the shape, and 45 is
// no quarter turn.
TEST(ParseVideoInfo, RotationSwapsOnlyQuarterTurns) {
  struct Case {
    Json video;
    bool swapped;
    uint32_t rotation;
  };
  // Takes Json rather than a number, so a case can pass text or a boolean as the angle.
  auto side = [](Json rotation) { return Json::array({Json{{"side_data_type", "Display Matrix"}, {"rotation", rotation}}}); };
  // Unreadable text and a readable 0 behave differently: the first lets the rotate tag answer, the
  // second hides it. A boolean is not read as a number, so true gives 0 and not 1.
  const std::vector<Case> cases = {
      {{{"side_data_list", side(-90)}}, true, 270},
      {{{"side_data_list", side(90)}}, true, 90},
      {{{"side_data_list", side(270)}}, true, 270},
      {{{"side_data_list", side(180)}}, false, 180},
      {{{"side_data_list", side(45)}}, false, 45},
      {{{"side_data_list", side(89.6)}}, true, 90},    // rounds to 90
      {{{"side_data_list", side(" -450 ")}}, true, 270},  // text, trimmed, reduced into 0..359
      {{{"side_data_list", side(true)}}, false, 0},
      {{{"tags", {{"rotate", "270"}}}}, true, 270},
      {{{"side_data_list", side("abc")}, {"tags", {{"rotate", "90"}}}}, true, 90},  // falls through
      {{{"side_data_list", side(0)}, {"tags", {{"rotate", "90"}}}}, false, 0},     // side data decides
      {Json::object(), false, 0},
  };
  for (const auto& c : cases) {
    Json video = c.video;
    // The sides must differ, or an exchange would go unnoticed.
    video["width"] = 1920;
    video["height"] = 1080;
    const VideoInfo info = parse_video_info(doc_with(video));
    EXPECT_EQ(info.width, c.swapped ? 1080u : 1920u) << c.video.dump();
    EXPECT_EQ(info.height, c.swapped ? 1920u : 1080u) << c.video.dump();
    EXPECT_EQ(info.rotation, c.rotation) << c.video.dump();
    EXPECT_FALSE(to_json(info).contains("rotation"));  // the interface's record is unchanged
  }
}

TEST(ParseVideoInfo, FrameRateDurationAndHdr) {
  // A rate needs both parts of the ratio: "25" alone gives 0, and so does a zero denominator.
  // Unlike the rotation text, the rate is not trimmed, so " 25/1" gives 0 too.
  const std::vector<std::pair<std::string, double>> rates = {
      {"30000/1001", 30000.0 / 1001.0}, {"25/1", 25}, {"0/0", 0}, {"25", 0}, {"25/0", 0}, {" 25/1", 0}};
  for (const auto& [rate, fps] : rates) {
    const VideoInfo info = parse_video_info(doc_with({{"avg_frame_rate", rate}}));
    EXPECT_DOUBLE_EQ(info.fps, fps) << rate;
  }
  // A duration that is not a number becomes 0 instead of an error.
  Json format = {{"format_name", "mpegts"}, {"duration", "N/A"}};
  EXPECT_EQ(parse_video_info(doc_with(Json::object(), Json::array(), format)).duration_sec, 0);
  format["duration"] = "12.500000";
  EXPECT_EQ(parse_video_info(doc_with(Json::object(), Json::array(), format)).duration_sec, 12.5);
  // The transfer name is the only colour field given, so it must be enough to set the flag.
  for (const char* t : {"smpte2084", "arib-std-b67", "bt2020-10", "bt2020-12"})
    EXPECT_TRUE(parse_video_info(doc_with({{"color_transfer", t}})).hdr) << t;
  EXPECT_FALSE(parse_video_info(doc_with({{"color_transfer", "bt709"}})).hdr);
  // Widths that are not unsigned integers count as absent.
  const VideoInfo odd = parse_video_info(doc_with({{"width", -4}, {"height", 10.5}}));
  EXPECT_EQ(odd.width, 0u);
  EXPECT_EQ(odd.height, 0u);
}

// An average close to a known rate is replaced by that rate's exact value, and one too far off is
// kept. 75000/2999 is about 25.008 and becomes 25; 2910/100 is 0.9 short of its declared 30 and
// stays 29.1.
TEST(ParseVideoInfo, FrameRateIsTheProgrammeGrid) {
  struct Case {
    const char* what;
    Json average;
    Json declared;
    double fps;
  };
  // The declared rate may count fields: 25000/1001, about 24.975, beside 50/1 gives 25. With no
  // declared rate the nearest one wins: 29.99 is 0.01 from 30 but 0.02 from 30000/1001. A declared
  // rate never replaces a missing average, so the last case gives 0.
  const Case cases[] = {
      {"joined from parts, 25 declared", "75000/2999", "25/1", 25},
      {"joined, field rate declared", "25000/1001", "50/1", 25},
      {"29.97 as its ratio", "30000/1001", "30000/1001", 30000.0 / 1001.0},
      {"29.97 averaged over a gap", "2996/100", "30000/1001", 30000.0 / 1001.0},
      {"23.976 written short", "2997/125", "2997/125", 24000.0 / 1001.0},
      {"23.976 without a declared rate", "23976/1000", "0/0", 24000.0 / 1001.0},
      {"59.94 field-declared", "60000/1001", "120000/1001", 60000.0 / 1001.0},
      {"a declared rate no broadcast uses", "1251/100", "25/2", 12.5},
      {"nearest broadcast rate of two", "2999/100", nullptr, 30},
      {"variable frame rate phone clip", "17280000/603113", "90000/1", 17280000.0 / 603113.0},
      {"variable, declared 30", "2910/100", "30/1", 29.1},
      {"no average", "0/0", "25/1", 0},
  };
  for (const Case& c : cases) {
    Json video = {{"avg_frame_rate", c.average}};
    // A null leaves the key out, which tests an absent rate apart from the unusable "0/0".
    if (!c.declared.is_null()) video["r_frame_rate"] = c.declared;
    // The comparison allows only a few units in the last place, so 2997/125 (23.976) must really
    // become 24000/1001 (about 23.97602), not just lie near it.
    EXPECT_DOUBLE_EQ(parse_video_info(doc_with(video)).fps, c.fps) << c.what;
  }
}

TEST(ParseVideoInfo, AudioAndSubtitleTracks) {
  const Json more = Json::array({
      {{"codec_type", "audio"}, {"codec_name", "aac"}, {"channels", 2}, {"channel_layout", " stereo "},
       {"disposition", {{"default", 1}}}, {"tags", {{"language", "fra"}, {"title", "VF"}}}},
      {{"codec_type", "subtitle"}, {"codec_name", "hdmv_pgs_subtitle"}},
      {{"codec_type", "audio"}, {"channel_layout", "unknown"}, {"disposition", {{"default", 0}}}},
      {{"codec_type", "subtitle"}, {"codec_name", "subrip"}, {"disposition", {{"default", 1}, {"forced", 1}}},
       {"tags", {{"language", "eng"}}}},
      {{"codec_type", "audio"}, {"codec_name", "ac3"}, {"channel_layout", "   "}, {"tags", {{"language", 3}}}},
  });
  const VideoInfo info = parse_video_info(doc_with({{"codec_name", "h264"}}, more));
  const Json j = to_json(info);
  // audioIndex counts audio streams alone, passing over the video and subtitles between them. A
  // language that is not text becomes null, as does a blank or "unknown" layout, while a missing
  // codec is an empty string and missing channels are 0.
  EXPECT_EQ(to_compact(j["audioTracks"]),
            R"([{"audioIndex":0,"codec":"aac","language":"fra","channels":2,"channelLayout":"stereo","default":true,"title":"VF"},)"
            R"({"audioIndex":1,"codec":"","language":null,"channels":0,"channelLayout":null,"default":false,"title":null},)"
            R"({"audioIndex":2,"codec":"ac3","language":null,"channels":0,"channelLayout":null,"default":false,"title":null}])");
  // The hdmv_pgs_subtitle stream is dropped from the list but still uses up index 0, so subrip
  // keeps 1: the index is a place among the document's subtitle streams, not in this list.
  EXPECT_EQ(to_compact(j["subtitleTracks"]),
            R"([{"subtitleIndex":1,"codec":"subrip","language":"eng","title":null,"default":true,"forced":true}])");
  // Every key of VideoInfo, in order.
  std::vector<std::string> keys;
  // This relies on Json keeping keys as inserted; sorted storage would put audioTracks first.
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"container", "videoCodec", "durationSec", "width", "height", "fps", "hdr",
                                            "audioTracks", "subtitleTracks", "needsRemux"}));
}

TEST(ParseVideoInfo, MissingPiecesAreErrors) {
  // The order of the checks shows in documents with several gaps: the second lacks format_name and
  // also has no video stream, and format_name is what gets reported. A streams value of the wrong
  // type reads the same as an absent one.
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json{{"streams", Json::array()}}, "missing 'format' in ffprobe output"},
      {Json{{"format", Json::object()}, {"streams", Json::array()}}, "missing format_name"},
      {Json{{"format", {{"format_name", "mp4"}}}}, "missing 'streams' array"},
      {Json{{"format", {{"format_name", "mp4"}}}, {"streams", Json::object()}}, "missing 'streams' array"},
      {Json{{"format", {{"format_name", "mp3"}}}, {"streams", Json::array({{{"codec_type", "audio"}}})}},
       "no video stream found"},
  };
  for (const auto& [doc, text] : cases) {
    try {
      // Only ProxyError is caught below, so an exception of another type from the JSON access
      // would fail the test.
      parse_video_info(doc);
      ADD_FAILURE() << "accepted " << doc.dump();
    } catch (const ProxyError& e) {
      EXPECT_EQ(std::string(e.what()), text);
    }
  }
}

}  // namespace
}  // namespace vm::proxy
