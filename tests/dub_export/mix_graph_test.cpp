// The text of a dub mix: the graph, the argument groups and the records as the interface sends them.
#include <gtest/gtest.h>

#include "export/dub_export/mix_graph.hpp"

namespace vm::dub_export {
namespace {

// Pins the exact text that the mix graph builders, the argument builders and the config reader
// return, by comparing it with literal strings. Takes built by the small helper go into
// build_mix_filter or build_mix_filter_with, whose result is one filter graph: a base chain, a
// chain per take, then amix and a last format step ending in [aout]. The argument tests compare
// whole lists, since order matters to FFmpeg. The record tests run JSON text through
// parse_json_strict and then read_dub_audio_config, checking defaults as well as the exact words
// of refusals.
DubTakeInput take(uint64_t delay, uint64_t trim, uint64_t duration, float gain, float pan, std::string path = "t.wav") {
  return DubTakeInput{std::move(path), delay, trim, duration, gain, pan};
}

// The first take has duration 0, so its atrim has a start and no end; the second uses 2500 ms and
// gets end=2.500. Only the second is panned: at -0.5 the left stays at 1.000 and the right falls
// to 0.500. The stereo aformat has to come before pan, because a mono take has no c1 to read.
// duration=first ties the length of the mix to the base, and normalize=0 stops amix from scaling
// its inputs down.
TEST(DubMixGraph, WorkedExampleMakesPannedTakesStereoBeforeThePan) {
  // The argument 1 is the input index of the first take, so the two takes read [1:a] and [2:a]
  // while their output labels count from da0.
  const std::string graph =
      build_mix_filter("[0:a]", 1, {take(1500, 200, 0, 1.0f, 0.0f), take(4000, 0, 2500, 0.8f, -0.5f)}, false);
  EXPECT_EQ(graph,
            "[0:a]aformat=sample_rates=48000:channel_layouts=stereo,asetpts=PTS-STARTPTS[dbase];"
            "[1:a]atrim=start=0.200,asetpts=PTS-STARTPTS,adelay=1500:all=1,volume=1.000,"
            "aformat=sample_rates=48000:channel_layouts=stereo[da0];"
            "[2:a]atrim=start=0.000:end=2.500,asetpts=PTS-STARTPTS,adelay=4000:all=1,volume=0.800,"
            "aformat=channel_layouts=stereo,pan=stereo|c0=1.000*c0|c1=0.500*c1,"
            "aformat=sample_rates=48000:channel_layouts=stereo[da1];"
            "[dbase][da0][da1]amix=inputs=3:duration=first:dropout_transition=0:normalize=0,"
            "aformat=sample_rates=48000:channel_layouts=stereo[aout]");
}

// With nothing to mix, the base chain runs straight on to [aout]: no [dbase] label and no amix.
// The format step therefore appears twice in the same chain.
TEST(DubMixGraph, NoTakesIsOneChainWithoutMix) {
  EXPECT_EQ(build_mix_filter("[0:a]", 1, {}, false),
            "[0:a]aformat=sample_rates=48000:channel_layouts=stereo,asetpts=PTS-STARTPTS,"
            "aformat=sample_rates=48000:channel_layouts=stereo[aout]");
}

TEST(DubMixGraph, TakeChainPieces) {
  struct Case {
    DubTakeInput take;
    std::string chain;  // the take's chain between "[1:a]" and "aformat=sample_rates..."
  };
  // Trim and duration both at 0 leave atrim and asetpts out. A pan of 0.005 either way still
  // counts as centred, while 0.0051 adds the pan step with 1 - 0.0051 = 0.995 on the left. The pan
  // is not clamped: 2.0 gives 1 - 2 = -1.000. Numbers are written with three decimals, so a gain
  // of 0.0004 reads 0.000.
  const Case cases[] = {
      {take(0, 0, 2500, 1, 0), "atrim=start=0.000:end=2.500,asetpts=PTS-STARTPTS,adelay=0:all=1,volume=1.000,"},
      {take(7, 0, 0, 1, 0), "adelay=7:all=1,volume=1.000,"},
      {take(0, 0, 0, 1, 0.005f), "adelay=0:all=1,volume=1.000,"},
      {take(0, 0, 0, 1, -0.005f), "adelay=0:all=1,volume=1.000,"},
      {take(0, 0, 0, 1, 0.0051f),
       "adelay=0:all=1,volume=1.000,aformat=channel_layouts=stereo,pan=stereo|c0=0.995*c0|c1=1.000*c1,"},
      {take(0, 0, 0, 1, 1.0f),
       "adelay=0:all=1,volume=1.000,aformat=channel_layouts=stereo,pan=stereo|c0=0.000*c0|c1=1.000*c1,"},
      {take(0, 0, 0, 1, -1.0f),
       "adelay=0:all=1,volume=1.000,aformat=channel_layouts=stereo,pan=stereo|c0=1.000*c0|c1=0.000*c1,"},
      {take(0, 0, 0, 1, 2.0f),
       "adelay=0:all=1,volume=1.000,aformat=channel_layouts=stereo,pan=stereo|c0=-1.000*c0|c1=1.000*c1,"},
      {take(0, 0, 0, 0.0004f, 0), "adelay=0:all=1,volume=0.000,"},
      {take(0, 1234, 0, 1, 0), "atrim=start=1.234,asetpts=PTS-STARTPTS,adelay=0:all=1,volume=1.000,"},
  };
  for (const Case& c : cases) {
    const std::string g = build_mix_filter("[0:a]", 1, {c.take}, false);
    // Starting at "[1:a]" and ending at "[da0]" makes the match cover the take's whole chain, so
    // an unexpected extra filter fails the case too.
    const std::string expected = "[1:a]" + c.chain + "aformat=sample_rates=48000:channel_layouts=stereo[da0]";
    EXPECT_NE(g.find(expected), std::string::npos) << "pan " << c.take.pan << " gain " << c.take.gain << "\n" << g;
  }
}

// Input numbers start at the given index and labels at zero, so take i reads input i + 1 and
// writes da<i>. Ten takes also reach a two-digit input number, [10:a].
TEST(DubMixGraph, TenTakesReadInputsOneToTen) {
  std::vector<DubTakeInput> takes(10, take(0, 0, 0, 1, 0));
  const std::string g = build_mix_filter("[0:a]", 1, takes, false);
  for (int i = 0; i < 10; ++i)
    EXPECT_NE(g.find("[" + std::to_string(i + 1) + ":a]adelay"), std::string::npos) << i;
  // amix has to be told its exact input count: ten takes and the base make 11.
  EXPECT_NE(g.find("[dbase][da0][da1][da2][da3][da4][da5][da6][da7][da8][da9]amix=inputs=11:"), std::string::npos);
}

// Loudness comes after the mix, or after the base chain when there are no takes, and the last
// aformat follows it to bring the result back to 48 kHz stereo.
TEST(DubMixGraph, LoudnessStandsBeforeTheLastFormatInBothShapes) {
  const std::string l = "loudnorm=I=-14:TP=-1.5:LRA=11,aformat=sample_rates=48000:channel_layouts=stereo[aout]";
  for (const auto& takes : {std::vector<DubTakeInput>{}, std::vector<DubTakeInput>{take(0, 0, 0, 1, 0)}}) {
    const std::string g = build_mix_filter("[0:a]", 1, takes, true);
    // Without this check, a graph shorter than the expected ending would wrap the unsigned
    // subtraction below and make substr throw.
    ASSERT_GE(g.size(), l.size());
    EXPECT_EQ(g.substr(g.size() - l.size()), l);
  }
}

// The base may be the label of an earlier filter, here [dbase_range], as well as an input. One
// extra input is enough to bring amix in even without takes, unlike the single chain of an empty
// mix.
TEST(DubMixGraph, ExtraInputsJoinTheMixAfterTheBase) {
  EXPECT_EQ(build_mix_filter_with("[dbase_range]", 2, {}, {"[2:a]"}, false),
            "[dbase_range]aformat=sample_rates=48000:channel_layouts=stereo,asetpts=PTS-STARTPTS[dbase];"
            "[dbase][2:a]amix=inputs=2:duration=first:dropout_transition=0:normalize=0,"
            "aformat=sample_rates=48000:channel_layouts=stereo[aout]");
  // Extra inputs stand between the base and the takes, and the count includes all three: one base,
  // one extra, one take.
  const std::string g = build_mix_filter_with("[0:a]", 1, {take(0, 0, 0, 1, 0)}, {"[2:a]"}, false);
  EXPECT_NE(g.find("[dbase][2:a][da0]amix=inputs=3:"), std::string::npos) << g;
}

// The mp3 bit rate is held between 64 and 320 kbit/s: 32 becomes 64k, 500 becomes 320k, and no
// value gives 320k. The format name is matched by case, so "MP3" gets the 24-bit PCM arguments.
TEST(DubMixArgs, CodecRangeSilenceAndBext) {
  using V = std::vector<std::string>;
  EXPECT_EQ(audio_codec_args("mp3", std::nullopt, std::nullopt), (V{"-c:a", "libmp3lame", "-b:a", "320k"}));
  EXPECT_EQ(audio_codec_args("mp3", std::nullopt, 32u), (V{"-c:a", "libmp3lame", "-b:a", "64k"}));
  EXPECT_EQ(audio_codec_args("mp3", std::nullopt, 500u), (V{"-c:a", "libmp3lame", "-b:a", "320k"}));
  EXPECT_EQ(audio_codec_args("mp3", std::nullopt, 192u), (V{"-c:a", "libmp3lame", "-b:a", "192k"}));
  EXPECT_EQ(audio_codec_args("MP3", std::nullopt, 192u), (V{"-c:a", "pcm_s24le", "-ar", "48000"}));
  // Only depths 16 and 32 have a codec of their own; 8, 24 and no depth share pcm_s24le. Index 1
  // in the loop is the value that follows "-c:a".
  const std::pair<std::optional<uint8_t>, const char*> depths[] = {
      {16, "pcm_s16le"}, {32, "pcm_f32le"}, {8, "pcm_s24le"}, {24, "pcm_s24le"}, {std::nullopt, "pcm_s24le"}};
  for (const auto& [depth, codec] : depths) EXPECT_EQ(audio_codec_args("wav", depth, std::nullopt)[1], codec);

  // A range needs a start and a length above zero; otherwise the list is empty and the input is
  // read without limits. The start is not checked for sign, so -2.0 is written as it is.
  EXPECT_EQ(input_range_args(12.0, 30.0), (V{"-ss", "12.000", "-t", "30.000"}));
  EXPECT_EQ(input_range_args(0.0, 12.5), (V{"-ss", "0.000", "-t", "12.500"}));
  EXPECT_EQ(input_range_args(-2.0, 1.0), (V{"-ss", "-2.000", "-t", "1.000"}));
  EXPECT_EQ(input_range_args(5.0, 0.0), V{});
  EXPECT_EQ(input_range_args(5.0, -1.0), V{});
  EXPECT_EQ(input_range_args(std::nullopt, 10.0), V{});
  EXPECT_EQ(silent_base_args(12.5),
            (V{"-f", "lavfi", "-t", "12.500", "-i", "anullsrc=channel_layout=stereo:sample_rate=48000"}));
  // Quotes, semicolons and accents stay unescaped, because each element is one argument of its own
  // and not a piece of a shell line.
  EXPECT_EQ(bwf_args({480000, "Scène 3; \"prise\" 2"}),
            (V{"-write_bext", "1", "-metadata", "time_reference=480000", "-metadata", "description=Scène 3; \"prise\" 2",
               "-metadata", "originator=Velmaris"}));
}

// A take may be an object with named fields or an array in the fixed order path, delay, trim,
// duration, gain, pan. Missing duration and pan become 0, a missing format becomes "wav", a null
// startSec counts as absent, and unknown keys are ignored.
TEST(DubMixRecords, ReadAsTheInterfaceSendsThem) {
  const Json config = parse_json_strict(
      R"({"outPath":"/o.wav","scope":"voices","takes":[{"filePath":"/t.wav","delayMs":10,"trimMs":5,"gain":0.5},)"
      R"(["/u.wav",1,2,3,0.25,-1]],"durationSec":60,"bwf":{"timeReferenceSamples":7,"description":"d"},)"
      R"("bitDepth":16,"startSec":null,"unknown":1})");
  const DubAudioExportConfig c = read_dub_audio_config(config);
  EXPECT_EQ(c.scope, "voices");
  ASSERT_EQ(c.takes.size(), 2u);
  EXPECT_EQ(c.takes[0].duration_ms, 0u);
  EXPECT_EQ(c.takes[0].pan, 0.0f);
  EXPECT_EQ(c.takes[1].duration_ms, 3u);
  EXPECT_EQ(c.takes[1].pan, -1.0f);
  EXPECT_EQ(c.format, "wav");
  EXPECT_EQ(c.bit_depth, uint8_t(16));
  // Stops the test here if the record is absent, since the next line dereferences it.
  ASSERT_TRUE(c.bwf);
  EXPECT_EQ(c.bwf->time_reference_samples, 7u);
  EXPECT_FALSE(c.start_sec);
  EXPECT_FALSE(c.loudnorm);

  // Each text has one fault: a required field left out, a negative number for an unsigned field,
  // and 300 where a u8 ends at 255. The message is compared in full, so its wording is part of the
  // contract.
  const std::pair<const char*, const char*> refused[] = {
      {R"({"outPath":"/o.wav","takes":[],"durationSec":1})", "missing field `scope`"},
      {R"({"outPath":"/o.wav","scope":"mix","takes":[{"filePath":"a","delayMs":-1,"trimMs":0,"gain":1}],"durationSec":1})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"outPath":"/o.wav","scope":"mix","takes":[],"durationSec":1,"bitDepth":300})",
       "invalid value: integer `300`, expected u8"},
  };
  for (const auto& [text, message] : refused) {
    try {
      read_dub_audio_config(parse_json_strict(text));
      // Reached only when the reader accepts the text; without it, a missing refusal would pass
      // unnoticed.
      ADD_FAILURE() << text;
    } catch (const JsonError& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
}

}  // namespace
}  // namespace vm::dub_export
