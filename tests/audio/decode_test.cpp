// The FFmpeg PCM decoder: argument lists, decoded PCM against the sine it came from, the errors
// of a failing FFmpeg (a small shell script standing in for it), and clean shutdown.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <complex>
#include <fstream>
#include <sstream>
#include <tuple>

#include "mixing_support.hpp"
#include "velmaris/audio/decode.hpp"
#include "velmaris/base/log.hpp"

namespace vm::audio {
namespace {

using namespace std::chrono_literals;
using testing::ffmpeg_path;
using testing::sine_fixture;

// Output and media rates are both 48,000 Hz here, so a test with a medium at another rate must set
// media_rate itself. Fields not set here keep their defaults.
DecodeRequest request(double start, double speed = 1.0) {
  DecodeRequest r;
  r.start = start;
  r.speed = speed;
  r.rate = 48000;
  r.media_rate = 48000;
  return r;
}

// Returns the filter graph that follows the first "-af", or an empty string if there is none.
// Testing i + 1 < size() keeps args[i + 1] in range and also copes with an empty list, where
// size() - 1 would wrap around.
std::string filters_of(const std::vector<std::string>& args) {
  for (size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == "-af") return args[i + 1];
  return {};
}

TEST(Relay, InputChecks) {
  const std::string id = "0190a0b8-5f2e-7c3d-9a4b-112233445566";
  const std::string session = "4f1c9a3e-8b2d-4e5f-a6b7-c8d9e0f1a2b3";
  EXPECT_TRUE(RelayInput::create(8080, session, id).ok());
  EXPECT_TRUE(RelayInput::create(8080, session, id + ".m3u8").ok());
  // Each row spoils one thing: port zero, an upper-case extension, a doubled extension, a
  // malformed session, a name with no identifier. All five must give the same message, so callers
  // can't tell the reasons apart.
  for (auto [port, s, name] : std::vector<std::tuple<uint16_t, std::string, std::string>>{
           {0, session, id + ".ts"}, {1, session, id + ".TS"}, {1, session, id + ".m3u8.ts"}, {1, "nope", id},
           {1, session, "x.ts"}}) {
    auto r = RelayInput::create(port, s, name);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, kInvalidRelay);
  }
  // The session goes in upper case and the URL must carry it in lower case, so create() normalises
  // it as well as accepting it.
  auto r = *RelayInput::create(9000, "4F1C9A3E-8B2D-4E5F-A6B7-C8D9E0F1A2B3", id + ".ts");
  EXPECT_EQ(r.url(), "http://127.0.0.1:9000/_native_audio/" + session + "/" + id + ".ts");
}

TEST(DecodeArgs, GoldenLocalAt12_25) {
  const auto file = sine_fixture(440, 1.0);
  auto args = *request(12.25).input_args(MediaInput::local(file));
  // The seek lands half a second early, 12.25 - 0.5 = 11.75, and atrim then drops those 0.5 ×
  // 48,000 = 24,000 samples to start exactly at 12.25 s. Because -copyts keeps the medium's own
  // timestamps, the first asetpts has to subtract 11.75 s before first_pts=0 can line the stream
  // up with zero. The whole vector is compared, so a change in the order of arguments fails too.
  const std::vector<std::string> expected{
      "-nostdin", "-hide_banner", "-loglevel", "error", "-copyts", "-ss", "11.750000000000",
      "-protocol_whitelist", "file,pipe,crypto", "-threads", "1", "-i", file.string(), "-map", "0:a:0", "-vn",
      "-sn", "-dn", "-af",
      "asetpts=PTS-(11.750000000000)/TB,aresample=48000:out_chlayout=stereo:center_mix_level=0.7071067811865476:"
      "surround_mix_level=0.7071067811865476:lfe_mix_level=0:rematrix_maxval=0:first_pts=0,"
      "atrim=start_sample=24000,asetpts=N/SR/TB",
      "-f", "f32le", "-acodec", "pcm_f32le", "pipe:1"};
  EXPECT_EQ(args, expected);
}

TEST(DecodeArgs, TempoChainsAndRelay) {
  const auto file = MediaInput::local(sine_fixture(440, 1.0));
  struct Case {
    double speed;
    bool pitch;
    std::string chain;  // the part between aresample=... and atrim
  };
  // Factors outside 0.5 to 2 are split into a chain whose product is the speed: 0.05 = 0.5 × 0.5 ×
  // 0.5 × 0.5 × 0.8, and 4 = 2 × 2. The last factor is the remainder, printed with twelve decimals
  // even when it equals a whole step. Without pitch preservation the samples are relabelled at
  // 48,000 × 1.5 = 72,000 Hz and resampled back.
  for (const Case& c : {Case{1.5, true, "atempo=1.500000000000"},
                        Case{0.05, true, "atempo=0.5,atempo=0.5,atempo=0.5,atempo=0.5,atempo=0.800000000000"},
                        Case{0.2, true, "atempo=0.5,atempo=0.5,atempo=0.800000000000"},
                        Case{4, true, "atempo=2,atempo=2.000000000000"},
                        Case{1.5, false, "asetrate=72000,aresample=48000"}}) {
    DecodeRequest r = request(0.0, c.speed);
    r.preserve_pitch = c.pitch;
    const std::string f = filters_of(*r.input_args(file));
    // The search string includes both neighbours, so it also fixes the place of the tempo filters:
    // after the resampler and before the trim.
    EXPECT_NE(f.find("first_pts=0," + c.chain + ",atrim=start_sample=0"), std::string::npos) << f;
  }
  // A start of 0.3 s is shorter than the half-second lead, so there is no seek at all and the trim
  // removes the full 0.3 × 48,000 = 14,400 samples from the beginning. Speed 1 adds no tempo
  // filter.
  const std::string plain = filters_of(*request(0.3).input_args(file));
  EXPECT_EQ(plain.find("atempo"), std::string::npos);
  EXPECT_NE(plain.find("atrim=start_sample=14400,"), std::string::npos);
  const auto early = *request(0.3).input_args(file);
  EXPECT_EQ(std::count(early.begin(), early.end(), "-ss"), 0);

  auto relay = MediaInput::relay(*RelayInput::create(8080, "4f1c9a3e-8b2d-4e5f-a6b7-c8d9e0f1a2b3",
                                                     "0190a0b8-5f2e-7c3d-9a4b-112233445566.m3u8"));
  auto ra = *request(0).input_args(relay);
  // A relay input must carry its own protocol whitelist and this extra value, while a local file
  // must get no -rw_timeout.
  EXPECT_NE(std::find(ra.begin(), ra.end(), "30000000"), ra.end());
  EXPECT_NE(std::find(ra.begin(), ra.end(), "http,tcp,crypto"), ra.end());
  auto la = *request(0).input_args(file);
  EXPECT_EQ(std::find(la.begin(), la.end(), "-rw_timeout"), la.end());
}

TEST(DecodeArgs, ValidationAndMissingFile) {
  DecodeRequest r = request(0);
  r.rate = 44100;
  // Only the speed changes between the two checks, so the first refusal comes from 1.00001 and not
  // from the rate of 44,100 Hz.
  r.speed = 1.00001;
  EXPECT_EQ(r.validate().error().message, kInvalidDecode);
  r.speed = 1.5;
  EXPECT_TRUE(r.validate().ok());
  EXPECT_EQ(request(-1).validate().error().message, kInvalidDecode);
  EXPECT_EQ(request(0).input_args(MediaInput::local("/nonexistent/a.wav")).error().message, kLocalMediaMissing);
  // A relative path is answered with the same message as an absolute path that doesn't exist.
  EXPECT_EQ(request(0).input_args(MediaInput::local("relative.wav")).error().message, kLocalMediaMissing);
}

TEST(ParsePcm, PartialFramesAreRefusedAndNonFiniteSamplesSilenced) {
  // A stereo frame is two 4-byte floats, so 12 bytes are one frame and a half. The parser must
  // refuse them all rather than return the whole frame and drop the rest.
  EXPECT_EQ(parse_pcm(std::string(12, '\0')).error().message, "Le décodeur a produit une trame audio incomplète.");
  // Six floats make three frames. Replacement is per sample, not per frame: the 0.25 beside the
  // NaN survives, and the counter reaches 3 for the NaN and the two infinities.
  const float in[6] = {0.25f, std::nanf(""), INFINITY, -INFINITY, -0.5f, 0.75f};
  uint64_t replaced = 0;
  auto frames = parse_pcm(std::string_view(reinterpret_cast<const char*>(in), sizeof in), &replaced);
  ASSERT_TRUE(frames.ok());
  ASSERT_EQ(frames->size(), 3u);
  EXPECT_EQ((*frames)[0].left, 0.25f);
  EXPECT_EQ((*frames)[0].right, 0.0f);
  EXPECT_EQ((*frames)[1].left, 0.0f);
  EXPECT_EQ((*frames)[1].right, 0.0f);
  EXPECT_EQ((*frames)[2].left, -0.5f);
  EXPECT_EQ(replaced, 3u);
  EXPECT_TRUE(parse_pcm("")->empty());
}

// Drains a decoder to its end.
Result<std::vector<StereoFrame>> drain(Decoder& d, uint64_t* first_start = nullptr) {
  // Nothing sets this flag, so the loop ends on Finished or on an error. Other steps just poll
  // again.
  std::atomic<bool> cancel{false};
  std::vector<StereoFrame> all;
  bool first = true;
  for (;;) {
    auto step = d.poll_block(cancel, 20ms);
    // An error discards the frames gathered so far, so a test can't mistake a truncated decode for
    // a complete one.
    if (!step) return std::move(step).error();
    if (step->kind == DecodeStep::Kind::Finished) return all;
    if (step->kind == DecodeStep::Kind::Block) {
      // Written when the first block arrives and left alone if none does, which is why callers
      // initialise their variable.
      if (first && first_start) *first_start = step->block.start;
      first = false;
      all.insert(all.end(), step->block.frames.begin(), step->block.frames.end());
    }
  }
}

TEST(Decoder, PcmAt12_25MatchesTheSinePhase) {
  const double freq = 440;
  const auto file = sine_fixture(freq, 13.0);
  auto d = *Decoder::spawn_input(process_command(ffmpeg_path()), MediaInput::local(file), request(12.25));
  uint64_t start = 0;
  auto pcm = *drain(*d, &start);
  EXPECT_EQ(start, 588000u);  // round(48,000 × 12.25)
  // This must stay an assertion that stops the test, since the loops below read pcm[i] up to index
  // 3,999. The upper bound is 0.75 × 48,000 = 36,000 frames plus 96 frames, or 2 ms, of slack.
  ASSERT_GT(pcm.size(), 30000u);
  EXPECT_LE(pcm.size(), 36000u + 96u);  // 0.75 s left
  // The best alignment with the ideal sine from 12.25 s is within one frame.
  int best = 0;
  double best_err = 1e9;
  for (int shift = -3; shift <= 3; ++shift) {
    double err = 0;
    // The first 100 frames are left out of the comparison, and 3,900 remain for the mean. A
    // negative shift becomes a huge unsigned number, but the sum wraps back to the intended index
    // because 588,000 + i is far larger than 3.
    for (uint64_t i = 100; i < 4000; ++i) err += std::fabs(pcm[i].left - testing::sine_value(freq, 48000, 588000 + i + shift));
    if (err < best_err) {
      best_err = err;
      best = shift;
    }
  }
  EXPECT_LE(std::abs(best), 1) << best_err;
  EXPECT_LT(best_err / 3900, 0.002);
}

// Dominant frequency by a coarse DFT scan.
double dominant(const std::vector<StereoFrame>& pcm, uint32_t rate, double lo, double hi) {
  // Starting below zero lets the first frequency win even on silence, so the result always comes
  // from the scanned range when lo <= hi.
  double best_f = 0, best_p = -1;
  // 8,192 samples at 48,000 Hz last about 0.17 s, which separates tones roughly 6 Hz apart.
  // Scanning in 1 Hz steps finds the top of that peak well enough for a single sine.
  const size_t n = std::min<size_t>(pcm.size(), 8192);
  for (double f = lo; f <= hi; f += 1.0) {
    std::complex<double> acc = 0;
    for (size_t i = 0; i < n; ++i) acc += static_cast<double>(pcm[i].left) * std::polar(1.0, -2 * M_PI * f * i / rate);
    if (std::abs(acc) > best_p) {
      best_p = std::abs(acc);
      best_f = f;
    }
  }
  return best_f;
}

TEST(Decoder, PreservePitchKeepsTheFrequency) {
  const auto file = sine_fixture(1000, 2.0);
  for (bool pitch : {true, false}) {
    DecodeRequest r = request(0, 1.5);
    r.preserve_pitch = pitch;
    auto d = *Decoder::spawn_input(process_command(ffmpeg_path()), MediaInput::local(file), r);
    auto pcm = *drain(*d);
    EXPECT_NEAR(static_cast<double>(pcm.size()), 64000.0, 1200.0);  // 2 s at 1.5× speed
    // The length is the same either way; pitch tells the modes apart. Playing 1,000 Hz at 1.5×
    // without preservation gives 1,500 Hz, and the scan from 900 to 1,600 Hz covers both answers.
    EXPECT_NEAR(dominant(pcm, 48000, 900, 1600), pitch ? 1000.0 : 1500.0, 4.0) << pitch;
  }
}

// Writes the body as an executable shell script. The counter gives each script its own path, so a
// later one can't overwrite a script that is still in use.
std::string fake_ffmpeg(const std::string& body) {
  static int n = 0;
  const auto path = testing::temp_dir() / ("fake-ffmpeg-" + std::to_string(++n) + ".sh");
  // The temporary stream closes at the end of this statement, so the script is complete before
  // anything runs it.
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  ::chmod(path.c_str(), 0755);
  return path.string();
}

TEST(Decoder, FailuresOfFFmpeg) {
  struct Case {
    std::string script;
    std::string message;
  };
  // 300 lines of 41 bytes make 12,300 bytes, more than the 8,192 allowed in the message. As "last
  // line" must still be found, it is the end of the error output that has to be kept.
  const std::string long_noise = "i=0; while [ $i -lt 300 ]; do echo 0123456789012345678901234567890123456789 >&2; "
                                 "i=$((i+1)); done; echo 'last line' >&2; exit 1";
  // The first script writes a complete 8-byte frame before failing, so the exit status counts even
  // after good audio, and the message is trimmed. The second succeeds but leaves half a frame. The
  // third shows that no output with a zero status is a normal end.
  for (const Case& c :
       {Case{"printf 'abcdefgh' ; echo '  Invalid data found  ' >&2; exit 1", "Décodage audio refusé : Invalid data found"},
        Case{"printf 'abcdefghabcd'", "Le décodeur a produit une trame audio incomplète."},
        Case{"exit 0", ""}}) {
    auto d = *Decoder::spawn_prepared(process_command(fake_ffmpeg(c.script)), request(0));
    auto r = drain(*d);
    if (c.message.empty()) {
      EXPECT_TRUE(r.ok());
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message, c.message);
    }
  }
  auto d = *Decoder::spawn_prepared(process_command(fake_ffmpeg(long_noise)), request(0));
  auto r = drain(*d);
  ASSERT_FALSE(r.ok());
  const std::string prefix = "Décodage audio refusé : ";
  EXPECT_LE(r.error().message.size(), prefix.size() + 8192);
  EXPECT_NE(r.error().message.find("last line"), std::string::npos);

  auto missing = Decoder::spawn_prepared(process_command("/nonexistent/ffmpeg"), request(0));
  ASSERT_FALSE(missing.ok());
  // rfind with position 0 tests for a prefix, leaving the system's own wording after it free to
  // vary.
  EXPECT_EQ(missing.error().message.rfind("Impossible de démarrer le décodeur : ", 0), 0u);

  // The flag is set before the first poll, so the call must report a stale generation although the
  // child is alive and has written nothing.
  std::atomic<bool> cancel{true};
  auto running = *Decoder::spawn_prepared(process_command(fake_ffmpeg("exec sleep 5")), request(0));
  EXPECT_EQ(running->poll_block(cancel, 1ms).error().code, AudioErrorCode::StaleGeneration);
}

TEST(Decoder, NonFiniteSamplesPlayAsSilenceAndAreLoggedOnceNamingTheFile) {
  std::mutex m;
  std::vector<std::string> lines;
  vm::set_log_sink([&](vm::LogLevel, std::string_view, std::string_view line) {
    // The lock covers the case of the sink being called from a thread other than the test's.
    std::lock_guard lock(m);
    lines.emplace_back(line);
  });
  // Half a second of samples, one of them NaN and one infinite, from a stand-in FFmpeg.
  const std::string script =
      "i=0; while [ $i -lt 12000 ]; do printf '\\000\\000\\200\\076\\000\\000\\200\\076'; i=$((i+1)); done; "
      "printf '\\000\\000\\300\\177\\000\\000\\200\\177'; "
      "i=0; while [ $i -lt 12000 ]; do printf '\\000\\000\\200\\076\\000\\000\\200\\076'; i=$((i+1)); done";
  // Created once, outside the loop, so both runs use the same program path and the second one
  // tests that the warning isn't repeated.
  const std::string program = fake_ffmpeg(script);
  for (int run = 0; run < 2; ++run) {
    auto d = *Decoder::spawn_prepared(process_command(program), request(0));
    auto pcm = drain(*d);
    ASSERT_TRUE(pcm.ok()) << pcm.error().message;
    // 12,000 frames, one bad frame, then 12,000 more. Index 12,000 is the bad one, and the correct
    // value at 24,000 shows that silencing keeps the frame in place rather than removing it.
    ASSERT_EQ(pcm->size(), 24001u);
    EXPECT_EQ((*pcm)[0].left, 0.25f);
    EXPECT_EQ((*pcm)[12000].left, 0.0f);
    EXPECT_EQ((*pcm)[12000].right, 0.0f);
    EXPECT_EQ((*pcm)[24000].right, 0.25f);
  }
  // The sink refers to local variables, so it is removed before they go out of scope.
  vm::set_log_sink(nullptr);
  std::lock_guard lock(m);
  const auto named = std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
    return l.find("non-finite") != std::string::npos && l.find(program) != std::string::npos;
  });
  EXPECT_EQ(named, 1) << "logged once for the medium, naming it";
}

// A medium FFmpeg cannot seek in: the stand-in gives nothing and succeeds when asked to seek,
// as FFmpeg does after its "could not seek" warning, and decodes normally otherwise.
TEST(Decoder, SeekThatGivesNothingIsDecodedAgainFromTheBeginning) {
  const double freq = 440;
  const auto file = sine_fixture(freq, 5.0, 96000, "-noseek");
  // The script looks for -ss among its arguments and exits with success and no output if it finds
  // it. Otherwise exec hands the same arguments to the real FFmpeg.
  const std::string unseekable = fake_ffmpeg("for a in \"$@\"; do [ \"$a\" = -ss ] && exit 0; done; exec " +
                                             ffmpeg_path() + " \"$@\"");
  DecodeRequest r = request(3.0);
  r.media_rate = 96000;
  auto d = *Decoder::spawn_input(process_command(unseekable), MediaInput::local(file), r);
  uint64_t start = 0;
  auto pcm = drain(*d, &start);
  ASSERT_TRUE(pcm.ok()) << pcm.error().message;
  // The block start stays at 3 × 48,000 = 144,000 after the second attempt, counted at the output
  // rate and not at the medium's 96,000 Hz.
  EXPECT_EQ(start, 144000u);
  EXPECT_NEAR(static_cast<double>(pcm->size()), 96000.0, 96.0) << "the two seconds after 3 s";
  double err = 0;
  // No shift is tried here, unlike in the sine test above: the samples must fall exactly on their
  // positions.
  for (uint64_t i = 100; i < 4000; ++i) err += std::fabs((*pcm)[i].left - testing::sine_value(freq, 48000, 144000 + i));
  EXPECT_LT(err / 3900, 0.002) << "placed as a decode from 0 places it";

  // When the decode from the beginning fails as well, the error names the file.
  const std::string broken =
      fake_ffmpeg("for a in \"$@\"; do [ \"$a\" = -ss ] && exit 0; done; echo 'Invalid data found' >&2; exit 1");
  auto failing = *Decoder::spawn_input(process_command(broken), MediaInput::local(file), r);
  auto refused = drain(*failing);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "Impossible de décoder « " + file.filename().string() +
                                         " » à partir de 3.000 s : Décodage audio refusé : Invalid data found");
  // A seek that gives audio is never decoded twice; a decode from 0 that gives nothing is the end.
  const std::string counted = fake_ffmpeg("echo run >> " + (testing::temp_dir() / "runs").string() + "; exit 0");
  // 0.2 s lies within the half-second lead, so the first run already has no -ss and there is
  // nothing to fall back to. The script appends a line per launch, so one newline means one
  // launch.
  auto once = *Decoder::spawn_input(process_command(counted), MediaInput::local(file), request(0.2));
  EXPECT_TRUE(drain(*once).ok());
  std::ifstream runs(testing::temp_dir() / "runs");
  EXPECT_EQ(std::count(std::istreambuf_iterator<char>(runs), std::istreambuf_iterator<char>(), '\n'), 1);
}

// A medium made by FFmpeg in `format` at `rate` Hz: a chirp, so that a misplacement by any
// number of frames shows.
std::filesystem::path chirp_fixture(const std::string& codec, const std::string& ext, uint32_t rate) {
  // Codec, rate and extension are all in the name, so tests can share a finished file without
  // picking up one made with other settings.
  const auto path = testing::temp_dir() / ("chirp-" + codec + "-" + std::to_string(rate) + "." + ext);
  if (std::filesystem::exists(path)) return path;
  vm::SpawnOptions o;
  // The two expressions separated by | are the left and right channels. Frequency is the slope of
  // the phase, so the left sweeps from 200 Hz to 200 + 600 × 6 = 3,800 Hz and the right from 500
  // to 1,700 Hz.
  o.argv = {ffmpeg_path(), "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
            "aevalsrc=0.3*sin(2*PI*(200+300*t)*t)|0.3*sin(2*PI*(500+100*t)*t):s=" + std::to_string(rate) + ":d=6",
            "-c:a", codec, path.string()};
  auto r = vm::run_with_timeout(o, std::chrono::seconds(60));
  EXPECT_TRUE(r.status && r.status->success()) << r.err;
  return path;
}

// The medium's and its audio stream's start times, as the application's probe reads them.
std::pair<double, double> probed_starts(const std::filesystem::path& file) {
  vm::SpawnOptions o;
  // ffprobe is taken from the directory of the ffmpeg under test, so both come from the same
  // installation.
  o.argv = {(std::filesystem::path(ffmpeg_path()).parent_path() / "ffprobe").string(), "-v", "error",
            "-show_entries", "format=start_time:stream=start_time", "-of", "default=nw=1:nk=1", file.string()};
  auto r = vm::run_with_timeout(o, std::chrono::seconds(30));
  EXPECT_TRUE(r.status && r.status->success()) << r.err;
  std::istringstream lines(r.out);
  double stream = 0, format = 0;
  // ffprobe prints the stream's value before the format's, whatever the order asked for, and the
  // pair is returned the other way round. A stream value that isn't a number leaves both at zero.
  lines >> stream >> format;
  return {format, stream};
}

// The encoder name makes the fixture while format describes the result to the decoder. The two can
// differ, as with libmp3lame and mp3.
struct PlacementCase {
  std::string encoder, ext;
  uint32_t rate;
  StreamFormat format;  // as the probe names it
};

// Every case decoded from a few seeks matches its decode from 0, sample for sample.
void expect_seeks_placed_as_from_zero(const std::vector<PlacementCase>& cases) {
  for (const PlacementCase& c : cases) {
    const auto file = chirp_fixture(c.encoder, c.ext, c.rate);
    StreamFormat format = c.format;
    double media_start = 0;
    std::tie(media_start, format.start) = probed_starts(file);
    DecodeRequest from_zero = request(0);
    from_zero.media_rate = c.rate;
    from_zero.media_start = media_start;
    from_zero.format = format;
    // The temporary result owns the decoder until the end of the full expression, so it outlives
    // the drain, which returns its frames by value.
    auto whole = drain(**Decoder::spawn_input(process_command(ffmpeg_path()), MediaInput::local(file), from_zero));
    ASSERT_TRUE(whole.ok()) << whole.error().message;
    // 3.3217 × 48,000 = 159,441.6, so this start falls between two frames and exercises rounding
    // as well.
    for (double at : {2.0, 3.3217, 4.6}) {
      DecodeRequest seek = request(at);
      seek.media_rate = c.rate;
      seek.media_start = media_start;
      seek.format = format;
      uint64_t start = 0;
      auto part = drain(**Decoder::spawn_input(process_command(ffmpeg_path()), MediaInput::local(file), seek), &start);
      ASSERT_TRUE(part.ok()) << part.error().message;
      // Both lengths are checked first because the loop indexes 9,600 frames, or 0.2 s, in each
      // vector.
      ASSERT_GT(part->size(), 9600u);
      ASSERT_GT(whole->size(), start + 9600u);
      double err = 0, level = 0;
      for (uint64_t i = 0; i < 9600; ++i) {
        // Takes the largest single difference rather than a mean, starting at the very first
        // frame, so a brief fault at the join can't be averaged away. The 1% limit is relative to
        // the loudest sample in the same stretch.
        err = std::max(err, static_cast<double>(std::fabs((*part)[i].left - (*whole)[start + i].left)));
        level = std::max(level, static_cast<double>(std::fabs((*whole)[start + i].left)));
      }
      EXPECT_LT(err, 0.01 * level) << c.encoder << " in " << c.ext << " at " << c.rate << " Hz from " << at << " s";
    }
  }
}

TEST(Decoder, DecodeFromASeekPlacesSamplesAsTheDecodeFromZero) {
  const std::string mp4 = "mov,mp4,m4a,3gp,3g2,mj2";
  expect_seeks_placed_as_from_zero({{"ac3", "ac3", 44100, {"ac3", "ac3"}},
                                    {"ac3", "ac3", 48000, {"ac3", "ac3"}},
                                    {"ac3", "mp4", 44100, {mp4, "ac3"}},
                                    {"ac3", "mp4", 48000, {mp4, "ac3"}},
                                    {"flac", "flac", 44100, {"flac", "flac"}},
                                    {"flac", "flac", 48000, {"flac", "flac"}},
                                    {"aac", "m4a", 44100, {mp4, "aac"}},
                                    {"aac", "m4a", 48000, {mp4, "aac"}}});
}

// Matroska keeps times in milliseconds.
std::vector<PlacementCase> matroska_cases(uint32_t rate) {
  std::vector<PlacementCase> cases;
  for (const auto& [encoder, codec] : std::vector<std::pair<std::string, std::string>>{
           {"ac3", "ac3"}, {"eac3", "eac3"}, {"aac", "aac"}, {"mp2", "mp2"}, {"libmp3lame", "mp3"},
           {"flac", "flac"}, {"pcm_s16le", "pcm_s16le"}})
    cases.push_back({encoder, "mkv", rate, {"matroska,webm", codec}});
  return cases;
}

TEST(Decoder, DecodeFromASeekInMatroskaAt44100PlacesSamplesAsTheDecodeFromZero) {
  // At 44,100 Hz codec frames don't last a whole number of milliseconds: 1,024 samples take 23.22
  // ms. Stored times are therefore rounded, and placement can't rely on them alone.
  expect_seeks_placed_as_from_zero(matroska_cases(44100));
}

TEST(Decoder, DecodeFromASeekInMatroskaAt48000PlacesSamplesAsTheDecodeFromZero) {
  auto cases = matroska_cases(48000);
  // Opus is added here and not in the shared list because its encoder doesn't accept 44,100 Hz.
  cases.push_back({"libopus", "mkv", 48000, {"matroska,webm", "opus"}});
  expect_seeks_placed_as_from_zero(cases);
}

TEST(Decoder, DroppingKillsTheChild) {
  // exec replaces the shell with sleep, so the pid checked below belongs to the sleeping process
  // itself and no grandchild is left behind.
  auto d = *Decoder::spawn_prepared(process_command(fake_ffmpeg("exec sleep 30")), request(0));
  const pid_t pid = d->pid();
  // Must stop the test on failure: kill() with 0 or a negative number addresses groups of
  // processes instead of one. Signal 0 below delivers nothing and just tests for existence.
  ASSERT_GT(pid, 0);
  EXPECT_EQ(::kill(pid, 0), 0);
  const auto t0 = std::chrono::steady_clock::now();
  d.reset();
  // Well under the child's 30 s, so the destructor can't have waited for it to finish by itself. A
  // killed child that nobody has waited for would still answer signal 0, so the next check proves
  // it was reaped too.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  EXPECT_NE(::kill(pid, 0), 0);  // reaped: no such process
}

}  // namespace
}  // namespace vm::audio
