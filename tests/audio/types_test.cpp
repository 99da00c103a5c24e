/*
 * Pins the JSON form of the audio types in both directions. The reader tests feed accepted and
 * refused texts to the parsers and expect either an exact value or a JsonError. The writer tests
 * compare to_text output character by character, so key order, explicit nulls and number
 * formatting are all part of the contract. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "velmaris/audio/types.hpp"

namespace vm::audio {
namespace {

// `expected` matters only when `accepted` is true; refused rows leave it at its default.
struct ReadCase {
  const char* text;
  bool accepted;
  BufferRequest expected{};
};

TEST(BufferRequestReader, AcceptsAndRefusesTheDocumentedForms) {
  // The accepted rows show where the reader is lenient: an unknown key is ignored, "frames" beside
  // "default" is ignored, key order is free, and zero frames is read as given. 4294967295 is the
  // largest 32-bit value, so 4294967296 is refused. In array form "default" tolerates extra
  // elements, while "fixed" needs exactly one number after it. Kinds are case-sensitive, and a
  // bare string is not a request.
  const ReadCase cases[] = {
      {R"({"kind":"default"})", true, BufferRequest::default_size()},
      {R"({"kind":"fixed","frames":256})", true, BufferRequest::fixed(256)},
      {R"({"kind":"fixed","frames":256,"note":1})", true, BufferRequest::fixed(256)},
      {R"({"kind":"default","frames":512})", true, BufferRequest::default_size()},
      {R"({"frames":0,"kind":"fixed"})", true, BufferRequest::fixed(0)},
      {R"({"kind":"fixed","frames":4294967295})", true, BufferRequest::fixed(4294967295u)},
      {R"(["fixed",256])", true, BufferRequest::fixed(256)},
      {R"(["default",1,2])", true, BufferRequest::default_size()},
      {R"(["default"])", true, BufferRequest::default_size()},
      {R"({"kind":"fixed"})", false},
      {R"({"kind":"Fixed","frames":1})", false},
      {R"({"kind":"fixed","frames":4294967296})", false},
      {R"({"kind":"fixed","frames":-1})", false},
      {R"({"kind":"fixed","frames":1.5})", false},
      {R"({"kind":"fixed","frames":"256"})", false},
      {R"({"frames":256})", false},
      {R"({"kind":3})", false},
      {R"([])", false},
      {R"(["fixed"])", false},
      {R"(["fixed",1,2])", false},
      {R"("default")", false},
      {R"(null)", false},
  };
  for (const auto& c : cases) {
    // Names the JSON text in a failure message, since all rows share the same two checks.
    SCOPED_TRACE(c.text);
    if (c.accepted) {
      EXPECT_EQ(read_buffer_request(parse_json_strict(c.text)), c.expected);
    } else {
      EXPECT_THROW(read_buffer_request(parse_json_strict(c.text)), JsonError);
    }
  }
}

// Repeating "kind" with the same value is refused too, so it is the repetition that counts and not
// a conflict. These cases go through the whole selection parser, starting from raw text.
TEST(BufferRequestReader, RefusesKindOrFramesGivenTwice) {
  EXPECT_THROW(parse_output_selection(
                   R"({"host":"alsa","channels":[0,1],"buffer":{"kind":"fixed","kind":"fixed","frames":1}})"),
               JsonError);
  EXPECT_THROW(parse_output_selection(
                   R"({"host":"alsa","channels":[0,1],"buffer":{"kind":"fixed","frames":1,"frames":2}})"),
               JsonError);
}

TEST(OutputSelectionReader, ObjectAndArrayForms) {
  const auto full = parse_output_selection(
      R"({"host":"alsa","deviceKey":"alsa:hw:1","channels":[2,3],"sampleRate":44100,"buffer":{"kind":"fixed","frames":128}})");
  EXPECT_EQ(full.host, AudioHost::Alsa);
  // Comparing an optional with a plain value also fails when the optional is empty, so no separate
  // presence check is needed.
  EXPECT_EQ(full.device_key, "alsa:hw:1");
  EXPECT_EQ(full.channels, (std::array<uint16_t, 2>{2, 3}));
  EXPECT_EQ(full.sample_rate, 44100u);
  EXPECT_EQ(full.buffer, BufferRequest::fixed(128));

  // Only the device key and the sample rate may be left out; both then read as empty.
  const auto minimal = parse_output_selection(R"({"host":"alsa","channels":[0,1],"buffer":{"kind":"default"}})");
  EXPECT_EQ(minimal.device_key, std::nullopt);
  EXPECT_EQ(minimal.sample_rate, std::nullopt);

  // The array form is positional: host, device key, channels, sample rate, buffer. Null keeps the
  // place of an absent value, so the result equals the object that omits those keys.
  EXPECT_EQ(parse_output_selection(R"(["alsa",null,[0,1],null,{"kind":"default"}])"), minimal);
  // A host may also be written as an object with one key and a null value, and the nested buffer
  // may use its own array form.
  EXPECT_EQ(parse_output_selection(R"({"host":{"alsa":null},"channels":[0,1],"buffer":["default"]})"), minimal);
  // Reading does not judge whether a selection is playable: the same channel twice and a rate of 0
  // both pass.
  EXPECT_EQ(parse_output_selection(R"({"host":"wasapi","channels":[1,1],"buffer":{"kind":"default"},"sampleRate":0})")
                .host,
            AudioHost::Wasapi);
}

TEST(OutputSelectionReader, RefusesMalformedSelections) {
  // Each row must fail as a whole, with no partial selection returned. Unlike the buffer object, a
  // selection refuses unknown keys such as "label". Channels must be exactly two integers that fit
  // 16 bits, so 70000, -1 and even 0.0 are refused. The array form needs all five places, and text
  // after the closing brace is an error.
  const char* refused[] = {
      R"({"host":"alsa","channels":[0,1],"buffer":{"kind":"default"},"label":"x"})",
      R"({"host":"alsa","channels":[0,1]})",
      R"({"channels":[0,1],"buffer":{"kind":"default"}})",
      R"({"host":"alsa","buffer":{"kind":"default"}})",
      R"({"host":"ALSA","channels":[0,1],"buffer":{"kind":"default"}})",
      R"({"host":"pulse","channels":[0,1],"buffer":{"kind":"default"}})",
      R"({"host":{"alsa":1},"channels":[0,1],"buffer":{"kind":"default"}})",
      R"({"host":{"alsa":null,"asio":null},"channels":[0,1],"buffer":{"kind":"default"}})",
      R"({"host":3,"channels":[0,1],"buffer":{"kind":"default"}})",
      R"({"host":"alsa","channels":[0],"buffer":{"kind":"default"}})",
      R"({"host":"alsa","channels":[0,1,2],"buffer":{"kind":"default"}})",
      R"({"host":"alsa","channels":[70000,1],"buffer":{"kind":"default"}})",
      R"({"host":"alsa","channels":[-1,1],"buffer":{"kind":"default"}})",
      R"({"host":"alsa","channels":[0.0,1],"buffer":{"kind":"default"}})",
      R"({"host":"alsa","channels":"0,1","buffer":{"kind":"default"}})",
      R"({"host":"alsa","deviceKey":5,"channels":[0,1],"buffer":{"kind":"default"}})",
      R"({"host":"alsa","sampleRate":"48000","channels":[0,1],"buffer":{"kind":"default"}})",
      R"({"host":"alsa","sampleRate":4294967296,"channels":[0,1],"buffer":{"kind":"default"}})",
      R"({"host":"alsa","channels":[0,1],"buffer":{"kind":"default"},"host":"alsa"})",
      R"({"Host":"alsa","channels":[0,1],"buffer":{"kind":"default"}})",
      R"(["alsa",null,[0,1],null])",
      R"(["alsa",null,[0,1],null,{"kind":"default"},1])",
      R"(["alsa",[0,1],{"kind":"default"}])",
      R"("alsa")",
      R"({"host":"alsa","channels":[0,1],"buffer":{"kind":"default"}} x)",
  };
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    EXPECT_THROW(parse_output_selection(text), JsonError);
  }
}

TEST(OutputSelectionReader, ReadsSampleRateBounds) {
  // Both upper limits are inclusive: 65535 for a 16-bit channel and 4294967295 for a 32-bit rate.
  // The table above holds the first rate beyond it, 4294967296.
  EXPECT_EQ(parse_output_selection(R"({"host":"alsa","channels":[0,65535],"sampleRate":4294967295,"buffer":{"kind":"default"}})")
                .sample_rate,
            4294967295u);
  // A rate of 0 is a present value, distinct from null, which reads as empty.
  EXPECT_EQ(parse_output_selection(R"({"host":"alsa","channels":[0,1],"sampleRate":0,"buffer":{"kind":"default"}})")
                .sample_rate,
            0u);
}

// Names match exactly, including the capital in "coreAudio".
TEST(AudioHostReader, ReadsTheFourHostsAndNothingElse) {
  EXPECT_EQ(parse_audio_host(R"("wasapi")"), AudioHost::Wasapi);
  EXPECT_EQ(parse_audio_host(R"("asio")"), AudioHost::Asio);
  EXPECT_EQ(parse_audio_host(R"("coreAudio")"), AudioHost::CoreAudio);
  EXPECT_EQ(parse_audio_host(R"("alsa")"), AudioHost::Alsa);
  EXPECT_EQ(parse_audio_host(R"({"coreAudio":null})"), AudioHost::CoreAudio);
  EXPECT_THROW(parse_audio_host(R"("coreaudio")"), JsonError);
  EXPECT_THROW(parse_audio_host(R"(3)"), JsonError);
  EXPECT_THROW(parse_audio_host(R"(null)"), JsonError);
}

TEST(WireText, SelectionRoundTripsInTheInterfaceKeyOrder) {
  // The input already has the writer's key order and spells out its nulls, so reading and writing
  // must return the very same text. A reordered key or a dropped null would break the equality.
  const char* text = R"({"host":"alsa","deviceKey":null,"channels":[0,1],"sampleRate":null,"buffer":{"kind":"default"}})";
  EXPECT_EQ(to_text(parse_output_selection(text)), text);
  // The "alsa:" key under the coreAudio host shows that the reader does not match a key's prefix
  // against the host.
  const char* fixed =
      R"({"host":"coreAudio","deviceKey":"alsa:hw:0,0","channels":[3,2],"sampleRate":96000,"buffer":{"kind":"fixed","frames":64}})";
  EXPECT_EQ(to_text(parse_output_selection(fixed)), fixed);
}

TEST(WireText, GoldenTexts) {
  EXPECT_EQ(to_text(AudioError{AudioErrorCode::StaleGeneration, "Ce choix audio a été remplacé."}),
            R"({"code":"staleGeneration","message":"Ce choix audio a été remplacé."})");

  // The order follows the numeric values of AudioErrorCode, 0 to 10, because the loop casts the
  // index. Inserting or reordering an enumerator shifts the texts, and a new one needs a row here
  // and a higher loop bound.
  const char* codes[] = {"hostUnavailable", "unsupportedPlatform", "unsupportedConfig", "deviceMissing",
                         "deviceAmbiguous", "deviceBusy",          "recordingActive",   "decodeFailed",
                         "mediaUnauthorized", "staleGeneration",   "backendFailed"};
  for (uint8_t i = 0; i < 11; ++i) EXPECT_EQ(code_text(static_cast<AudioErrorCode>(i)), codes[i]);

  EXPECT_EQ(to_text(std::vector<OutputDevice>{}), "[]");
  // Quotes inside a name are escaped while the accents around them are kept.
  EXPECT_EQ(to_text(std::vector<OutputDevice>{{"alsa:default", "Défaut \"système\"", AudioHost::Alsa, true, false}}),
            R"([{"key":"alsa:default","name":"Défaut \"système\"","host":"alsa","isDefault":true,"ambiguous":false}])");

  OutputCapabilities caps;
  caps.formats.push_back({2, 8000, 192000, 32, 8192, "f32"});
  // Unknown buffer limits must appear as null instead of vanishing from the object.
  caps.formats.push_back({8, 44100, 48000, std::nullopt, std::nullopt, "dsdu8"});
  caps.default_rate = 48000;
  caps.default_channels = 2;
  EXPECT_EQ(to_text(caps),
            R"({"formats":[{"channels":2,"minRate":8000,"maxRate":192000,"minBuffer":32,"maxBuffer":8192,"sampleFormat":"f32"},)"
            R"({"channels":8,"minRate":44100,"maxRate":48000,"minBuffer":null,"maxBuffer":null,"sampleFormat":"dsdu8"}],)"
            R"("defaultRate":48000,"defaultChannels":2,"driverPanel":false})");

  // Host, channels and buffer are left untouched, so the expected text also fixes the defaults of
  // a new selection: alsa, channels 0 and 1, default buffer.
  EffectiveOutput eff;
  eff.requested.device_key = std::nullopt;
  eff.device_key = "alsa:default";
  eff.sample_rate = 48000;
  eff.callback_frames = 512;
  eff.channels = 2;
  EXPECT_EQ(to_text(eff),
            R"({"requested":{"host":"alsa","deviceKey":null,"channels":[0,1],"sampleRate":null,"buffer":{"kind":"default"}},)"
            R"("deviceKey":"alsa:default","sampleRate":48000,"callbackFrames":512,"channels":2})");
  // An unknown callback size is written as null; the other keys were checked just above, so a
  // search is enough.
  eff.callback_frames.reset();
  EXPECT_NE(to_text(eff).find(R"("callbackFrames":null)"), std::string::npos);
}

TEST(WireText, StateAndLatencyAlwaysCarryEveryKey) {
  AudioState empty;
  EXPECT_EQ(to_text(empty),
            R"({"generation":0,"phase":"closed","effective":null,"latency":null,"recording":false,"playbackActive":false,"error":null})");
  // The phase is derived, not stored: an error without an effective output reads as "error", and
  // neither of them as "closed".
  AudioState failed;
  failed.generation = 3;
  failed.error = AudioError{AudioErrorCode::DeviceMissing, "x"};
  EXPECT_EQ(to_text(failed),
            R"({"generation":3,"phase":"error","effective":null,"latency":null,"recording":false,"playbackActive":false,"error":{"code":"deviceMissing","message":"x"}})");

  LatencyReport r;
  r.generation = 7;
  r.observed_seconds = 0.5;
  EXPECT_EQ(to_text(r),
            R"({"generation":7,"bufferMs":null,"outputMedianMs":null,"outputMinMs":null,"outputMaxMs":null,"observedSeconds":0.5,"underruns":null,"reportedIncidents":0,"realtimeDenied":false})");
  // 256 frames at 48000 Hz last 256 * 1000 / 48000 = 5.333333333333333 ms, written with enough
  // digits to read back the same double. A whole value such as 2.0 keeps its decimal point.
  r.buffer_ms = 256 * 1000.0 / 48000;
  r.output_median_ms = 2.0;
  r.output_min_ms = 1.5;
  // JSON has no infinity, so a non-finite number must come out as null.
  r.output_max_ms = std::numeric_limits<double>::infinity();
  r.reported_incidents = 4;
  r.realtime_denied = true;
  r.observed_seconds = 12.25;
  EXPECT_EQ(to_text(r),
            R"({"generation":7,"bufferMs":5.333333333333333,"outputMedianMs":2.0,"outputMinMs":1.5,"outputMaxMs":null,"observedSeconds":12.25,"underruns":null,"reportedIncidents":4,"realtimeDenied":true})");

  // With both an output and an error present, the output wins and the phase is "ready".
  AudioState ready;
  ready.effective = EffectiveOutput{};
  ready.error = AudioError{};
  EXPECT_EQ(ready.phase(), "ready");
}

}  // namespace
}  // namespace vm::audio
