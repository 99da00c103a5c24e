#include "velmaris/audio/decode.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numeric>
#include <random>
#include <set>
#include <span>
#include <system_error>

#include "velmaris/base/log.hpp"
#include "velmaris/base/text.hpp"
#include "velmaris/base/thread_name.hpp"

namespace vm::audio {

namespace {

constexpr const char* kLogTarget = "velmaris::audio";
constexpr const char* kPartialFrame = "Le décodeur a produit une trame audio incomplète.";

AudioError failed(std::string m) { return {AudioErrorCode::DecodeFailed, std::move(m)}; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string fixed12(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.12f", v);
  return buf;
}

// Where a decode seeks to for `start`: half a second before it, on an instant that is a whole
// number of samples at both the medium's rate and the output rate. The first decoded sample then
// has an exact timestamp and the resampler starts in the phase a decode from 0 has there, so both
// place every sample alike.
double seek_point(double start, uint32_t media_rate, uint32_t rate) {
  const double early = std::max(start - 0.5, 0.0);
  const double grid = static_cast<double>(std::gcd(media_rate, rate));
  return std::floor(early * grid + 1e-6) / grid;
}

// Raw AC-3 and E-AC-3 streams are timed in 1/90,000 s with each frame's duration rounded down
// (1536 samples at 44.1 kHz last 3134.69 ticks, counted 3134): after a seek the first frame's
// timestamp is early by the rounding of every frame before it (a decode from 0 counts samples
// and is not).
bool accumulated_timestamps(const MediaInput& input) {
  if (!input.is_local()) return false;
  std::string ext = std::get<0>(input.where).extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".ac3" || ext == ".eac3" || ext == ".ec3";
}

// Matroska keeps times in milliseconds, so after a seek the first frame's time is off by up to
// half of one (22 samples at 44.1 kHz). Where every frame of the codec holds the same number of
// samples, that frame goes back on its frame count from the medium's zero.
bool millisecond_frames(const StreamFormat& f) {
  if (f.container.find("matroska") == std::string::npos) return false;
  static const char* const fixed[] = {"ac3", "eac3", "aac", "mp2", "mp3", "flac", "opus"};
  return f.codec.rfind("pcm_", 0) == 0 || std::find(std::begin(fixed), std::end(fixed), f.codec) != std::end(fixed);
}

// The first filter for a decode from a seek at `pre` whose first frame is put back on its frame
// count from `origin` (the stream's first frame): only that frame's time places the decode (the
// resampler takes the samples as they come from there), so every frame is timed from it by the
// samples before it. A move of more than a millisecond is no rounding and is left alone.
std::string frame_count_placement(double pre, double media_start, double origin) {
  const std::string t = "STARTPTS*TB";
  const std::string on_count =
      "(" + fixed12(origin) + "+round((" + t + "-(" + fixed12(origin) + "))*SR/NB_SAMPLES)*NB_SAMPLES/SR)";
  const std::string first = "if(lte(abs(" + on_count + "-" + t + ")\\,0.001)\\," + on_count + "\\," + t + ")";
  return "asetpts=round((st(0\\,if(eq(N\\,0)\\," + first + "\\,ld(0)))+N/SR-(" + fixed12(pre + media_start) +
         "))/TB)";
}

bool regular_file(const std::filesystem::path& p) {
  std::error_code ec;
  return p.is_absolute() && std::filesystem::is_regular_file(p, ec);
}

}  // namespace

std::optional<Uuid> parse_uuid(std::string_view t) {
  if (t.size() != 36) return std::nullopt;
  Uuid out{};
  size_t k = 0;
  for (size_t i = 0; i < 36;) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (t[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    const int hi = hex_digit(t[i]), lo = hex_digit(t[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[k++] = static_cast<uint8_t>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

std::string uuid_text(const Uuid& id) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  s.reserve(36);
  for (size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
    s.push_back(digits[id[i] >> 4]);
    s.push_back(digits[id[i] & 15]);
  }
  return s;
}

std::string new_uuid_v4() {
  thread_local std::random_device device;
  Uuid id{};
  for (size_t i = 0; i < 16; i += 4) {
    const uint32_t r = device();
    std::memcpy(&id[i], &r, 4);
  }
  id[6] = static_cast<uint8_t>((id[6] & 0x0f) | 0x40);
  id[8] = static_cast<uint8_t>((id[8] & 0x3f) | 0x80);
  return uuid_text(id);
}

uint64_t saturate_u64(double v) {
  if (!(v > 0)) return 0;
  if (v >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<uint64_t>(v);
}

uint64_t frames_at(double seconds, uint32_t rate, double speed) {
  return saturate_u64(std::round(static_cast<double>(rate) * seconds / speed));
}

Result<RelayInput> RelayInput::create(uint16_t port, std::string_view session, std::string_view name) {
  if (port == 0) return failed(kInvalidRelay);
  const size_t dot = name.find('.');
  const std::string_view head = name.substr(0, dot);
  if (!parse_uuid(head)) return failed(kInvalidRelay);
  if (dot != std::string_view::npos) {
    const std::string_view ext = name.substr(dot + 1);
    if (ext != "m3u8" && ext != "ts" && ext != "m4s" && ext != "mp4" && ext != "aac" && ext != "key")
      return failed(kInvalidRelay);
  }
  auto id = parse_uuid(session);
  if (!id) return failed(kInvalidRelay);
  return RelayInput{port, *id, std::string(name)};
}

std::string RelayInput::url() const {
  return "http://127.0.0.1:" + std::to_string(port) + "/_native_audio/" + uuid_text(session) + "/" + name;
}

std::string MediaInput::location() const {
  if (const auto* p = std::get_if<std::filesystem::path>(&where)) return p->native();
  return std::get<RelayInput>(where).url();
}

bool MediaInput::same_as(const MediaInput& o) const {
  if (where.index() != o.where.index()) return false;
  if (is_local()) return std::get<0>(where).compare(std::get<0>(o.where)) == 0;
  return std::get<1>(where) == std::get<1>(o.where);
}

Status DecodeRequest::validate() const {
  const AudioError bad = failed(kInvalidDecode);
  if (generation < 1 || generation > 9'007'199'254'740'991ull) return bad;
  if (rate < 8000 || rate > 384000 || media_rate < 8000 || media_rate > 384000) return bad;
  if (!std::isfinite(start) || start < 0) return bad;
  if (!std::isfinite(speed) || speed < 0.05 || speed > 4) return bad;
  const double product = speed * static_cast<double>(rate);
  if (std::fabs(product - std::round(product)) > 1e-6) return bad;
  if (!std::isfinite(media_start)) return bad;
  if (start * static_cast<double>(rate) / speed > 9'007'199'254'740'991.0) return bad;
  return {};
}

Result<std::vector<std::string>> DecodeRequest::input_args(const MediaInput& input) const {
  if (auto v = validate(); !v) return std::move(v).error();
  if (input.is_local() && !regular_file(std::get<0>(input.where))) return failed(kLocalMediaMissing);
  const double pre = from_beginning ? 0.0 : seek_point(start, media_rate, rate);

  std::vector<std::string> filters;
  const bool on_frame_count = pre > 0 && millisecond_frames(format);
  const bool recount = pre > 0 && !on_frame_count && accumulated_timestamps(input);
  if (on_frame_count) {
    filters.push_back(frame_count_placement(pre, media_start, std::isfinite(format.start) ? format.start : media_start));
    filters.push_back("atrim=start=0");
  } else if (recount) {
    // Only the first frame's timestamp places the decode (the resampler takes the samples as
    // they come from there): it goes back on the frame count its ticks stand for, whole frames
    // arrive (no accurate seek, which would cut them on the early timestamps) and the cut at
    // the seek point is made here, on whole input samples.
    filters.push_back("asetpts=round(round(STARTPTS*TB*90000/floor(NB_SAMPLES*90000/SR+0.000001))*NB_SAMPLES/SR/TB+"
                      "(PTS-STARTPTS)-(" +
                      fixed12(pre + media_start) + ")/TB)");
    filters.push_back("atrim=start=0");
  } else {
    filters.push_back("asetpts=PTS-(" + fixed12(pre + media_start) + ")/TB");
  }
  filters.push_back("aresample=" + std::to_string(rate) +
                    ":out_chlayout=stereo:center_mix_level=0.7071067811865476:surround_mix_level=0.7071067811865476"
                    ":lfe_mix_level=0:rematrix_maxval=0:first_pts=0");
  if (std::fabs(speed - 1.0) > 2.220446049250313e-16) {
    if (preserve_pitch) {
      double v = speed;
      while (v < 0.5) {
        filters.push_back("atempo=0.5");
        v *= 2;
      }
      while (v > 2) {
        filters.push_back("atempo=2");
        v /= 2;
      }
      filters.push_back("atempo=" + fixed12(v));
    } else {
      filters.push_back("asetrate=" + std::to_string(std::llround(static_cast<double>(rate) * speed)));
      filters.push_back("aresample=" + std::to_string(rate));
    }
  }
  filters.push_back("atrim=start_sample=" +
                    std::to_string(saturate_u64(std::round(static_cast<double>(rate) * (start - pre) / speed))));
  filters.push_back("asetpts=N/SR/TB");
  std::string chain;
  for (size_t i = 0; i < filters.size(); ++i) {
    if (i) chain += ',';
    chain += filters[i];
  }

  // -nostdin leads every FFmpeg command line of the application.
  std::vector<std::string> args{"-nostdin", "-hide_banner", "-loglevel", "error", "-copyts"};
  if (pre > 0) {
    args.push_back("-ss");
    args.push_back(fixed12(pre));
    // Whole frames arrive (an accurate seek would cut them on their coarse times) and the cut
    // at the seek point is made in the filters, on whole input samples.
    if (recount || on_frame_count) args.push_back("-noaccurate_seek");
  }
  if (!input.is_local()) {
    args.push_back("-rw_timeout");
    args.push_back("30000000");
  }
  args.push_back("-protocol_whitelist");
  args.push_back(input.is_local() ? "file,pipe,crypto" : "http,tcp,crypto");
  for (const char* a : {"-threads", "1", "-i"}) args.push_back(a);
  args.push_back(input.location());
  args.push_back("-map");
  args.push_back("0:a:" + std::to_string(stream));
  for (const char* a : {"-vn", "-sn", "-dn", "-af"}) args.push_back(a);
  args.push_back(chain);
  for (const char* a : {"-f", "f32le", "-acodec", "pcm_f32le", "pipe:1"}) args.push_back(a);
  return args;
}

namespace {

// Non-finite samples become silence; answers how many there were.
uint64_t silence_non_finite(std::span<StereoFrame> frames) {
  uint64_t bad = 0;
  for (StereoFrame& f : frames) {
    for (float* v : {&f.left, &f.right}) {
      if (!std::isfinite(*v)) {
        *v = 0.0f;
        ++bad;
      }
    }
  }
  return bad;
}

}  // namespace

Result<std::vector<StereoFrame>> parse_pcm(std::string_view bytes, uint64_t* replaced) {
  if (bytes.size() % 8 != 0) return failed(kPartialFrame);
  std::vector<StereoFrame> frames(bytes.size() / 8);
  std::memcpy(frames.data(), bytes.data(), bytes.size());  // little-endian host
  const uint64_t bad = silence_non_finite(frames);
  if (replaced) *replaced += bad;
  return frames;
}

void note_invalid_samples(const std::string& location) {
  // Once per medium for the life of the process: seeks respawn decoders of the same file.
  static std::mutex m;
  static std::set<std::string> noted;
  {
    std::lock_guard lock(m);
    if (!noted.insert(location).second) return;
  }
  vm::log_warn(kLogTarget, "[native-audio] non-finite samples decoded from " + vm::debug_quoted(location) +
                               " were replaced by silence");
}

// The one-message channel from the reader thread.
struct Decoder::Channel {
  struct End {};
  using Message = std::variant<std::vector<StereoFrame>, End, AudioError>;
  std::mutex m;
  std::condition_variable cv;
  std::optional<Message> slot;
  bool receiver_gone = false;
  bool sender_gone = false;
};

namespace {

// Puts the message in the channel, retrying every 5 ms while it is full; false to stop.
bool send(Decoder::Channel& ch, const std::atomic<bool>& stop, Decoder::Channel::Message msg) {
  for (;;) {
    if (stop.load()) return false;
    {
      std::lock_guard lock(ch.m);
      if (ch.receiver_gone) return false;
      if (!ch.slot) {
        ch.slot = std::move(msg);
        ch.cv.notify_all();
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void read_pcm(int fd, std::shared_ptr<Decoder::Channel> ch, std::shared_ptr<std::atomic<bool>> stop, uint32_t rate,
              std::string location) {
  bool noted = false;
  // The blocks are read straight into the frames they are sent as.
  for (uint64_t k = 0;; ++k) {
    const unsigned shift = k == 0 ? 3 : k == 1 ? 2 : k == 2 ? 1 : 0;
    const size_t want = static_cast<size_t>(std::max<uint32_t>(rate >> shift, 1)) * 8;
    std::vector<StereoFrame> frames(want / 8);
    char* bytes = reinterpret_cast<char*>(frames.data());
    size_t filled = 0;
    bool eof = false, stopped = false;
    while (filled < want) {
      if (stop->load()) {
        stopped = true;
        break;
      }
      const ssize_t n = ::read(fd, bytes + filled, want - filled);
      if (n < 0) {
        if (errno == EINTR) continue;
        send(*ch, *stop, failed("Lecture PCM interrompue : " + vm::os_error_text(errno)));
        stopped = true;
        break;
      }
      if (n == 0) {
        eof = true;
        break;
      }
      filled += static_cast<size_t>(n);
    }
    if (stopped) break;
    if (filled == 0) {
      send(*ch, *stop, Decoder::Channel::End{});
      break;
    }
    if (filled % 8 != 0) {
      send(*ch, *stop, failed(kPartialFrame));
      break;
    }
    frames.resize(filled / 8);
    if (filled < want) frames.shrink_to_fit();  // the stream's last block: keep only what it holds
    const uint64_t replaced = silence_non_finite(frames);
    if (replaced && !noted) {
      noted = true;
      note_invalid_samples(location);
    }
    if (!send(*ch, *stop, std::move(frames))) break;
    if (eof) {
      send(*ch, *stop, Decoder::Channel::End{});
      break;
    }
  }
  ::close(fd);
  std::lock_guard lock(ch->m);
  ch->sender_gone = true;
  ch->cv.notify_all();
}

void keep_errors(int fd, std::shared_ptr<std::string> kept) {
  std::string tail;
  char buf[1024];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    tail.append(buf, static_cast<size_t>(n));
    if (tail.size() > 8192) tail.erase(0, tail.size() - 8192);
  }
  ::close(fd);
  *kept = std::move(tail);
}

std::string trimmed(std::string s) {
  const char* ws = " \t\r\n\f\v";
  const size_t a = s.find_first_not_of(ws);
  if (a == std::string::npos) return {};
  const size_t b = s.find_last_not_of(ws);
  return s.substr(a, b - a + 1);
}

}  // namespace

Result<std::unique_ptr<Decoder>> Decoder::spawn_input(ProcessCommand command, const MediaInput& input,
                                                      const DecodeRequest& request) {
  auto args = request.input_args(input);
  if (!args) return std::move(args).error();
  ProcessCommand program = command;
  const bool seeks = std::find(args->begin(), args->end(), "-ss") != args->end();
  for (std::string& a : *args) command.argv.push_back(std::move(a));
  auto d = spawn_prepared(std::move(command), request, input.location());
  if (d && seeks) (*d)->retry_.emplace(Retry{std::move(program), input});
  return d;
}

Result<std::unique_ptr<Decoder>> Decoder::spawn_prepared(ProcessCommand command, const DecodeRequest& request) {
  std::string location = command.argv.empty() ? std::string() : command.argv.back();
  return spawn_prepared(std::move(command), request, std::move(location));
}

Result<std::unique_ptr<Decoder>> Decoder::spawn_prepared(ProcessCommand command, const DecodeRequest& request,
                                                         std::string location) {
  if (auto v = request.validate(); !v) return std::move(v).error();
  command.capture_stdout = true;
  command.capture_stderr = true;
  std::unique_ptr<Decoder> d(new Decoder());
  try {
    d->child_ = ChildProcess::spawn(command);
  } catch (const std::system_error& e) {
    return failed("Impossible de démarrer le décodeur : " + vm::os_error_text(e.code().value()));
  }
  d->request_ = request;
  d->location_ = location;
  d->stop_ = std::make_shared<std::atomic<bool>>(false);
  d->channel_ = std::make_shared<Channel>();
  d->kept_ = std::make_shared<std::string>();
  const int out_fd = d->child_.take_stdout_fd();
  const int err_fd = d->child_.take_stderr_fd();
  try {
    d->reader_ = vm::spawn_named("audio-pcm-read",
                                 [fd = out_fd, ch = d->channel_, stop = d->stop_, rate = request.rate,
                                  location = std::move(location)] { read_pcm(fd, ch, stop, rate, location); });
  } catch (const std::system_error& e) {
    ::close(out_fd);
    ::close(err_fd);
    d->child_.kill_and_reap();
    d->finished_ = true;
    return failed(vm::os_error_text(e.code().value()));
  }
  try {
    d->keeper_ = vm::spawn_named("audio-pcm-stderr", [fd = err_fd, kept = d->kept_] { keep_errors(fd, kept); });
  } catch (const std::system_error& e) {
    ::close(err_fd);
    d->stop_->store(true);
    d->child_.kill_and_reap();
    {
      std::lock_guard lock(d->channel_->m);
      d->channel_->receiver_gone = true;
    }
    if (d->reader_.joinable()) d->reader_.join();
    d->finished_ = true;
    return failed(vm::os_error_text(e.code().value()));
  }
  d->next_frame_ = d->first_frame_ = frames_at(request.start, request.rate, request.speed);
  return d;
}

Decoder::~Decoder() { shutdown(); }

void Decoder::join_threads() {
  if (reader_.joinable()) reader_.join();
  if (keeper_.joinable()) keeper_.join();
}

void Decoder::shutdown() {
  stop();
  if (fallback_) fallback_->shutdown();
  child_.kill_and_reap();
  join_threads();
  finished_ = true;
}

void Decoder::stop() noexcept {
  if (fallback_) fallback_->stop();
  if (stop_) stop_->store(true);
  if (channel_) {
    std::lock_guard lock(channel_->m);
    channel_->receiver_gone = true;
    channel_->slot.reset();
  }
  if (child_.running()) {
    child_.kill_group();
    ::kill(child_.pid(), SIGKILL);  // an unreaped child keeps its pid: this reaches no other process
  }
}

bool Decoder::exited() const { return (!fallback_ || fallback_->exited()) && child_.has_exited(); }

uint64_t Decoder::next_frame() const { return fallback_ ? fallback_->next_frame() : next_frame_; }

pid_t Decoder::pid() const { return fallback_ ? fallback_->pid() : child_.pid(); }

Result<DecodeStep> Decoder::poll_block(const std::atomic<bool>& cancel, std::chrono::nanoseconds timeout) {
  if (fallback_) {
    auto step = fallback_->poll_block(cancel, timeout);
    if (!step && step.error().code == AudioErrorCode::DecodeFailed) return failed(unreadable(step.error().message));
    return step;
  }
  auto step = poll_own(cancel, timeout);
  if (!step || step->kind != DecodeStep::Kind::Finished || !retry_) return step;
  if (next_frame_ != first_frame_) {
    retry_.reset();
    return step;
  }
  // The seek gave nothing although the decode began inside the medium (FFmpeg could not seek in
  // it, and says so only as a warning): decode it again from its beginning.
  Retry retry = std::move(*retry_);
  retry_.reset();
  DecodeRequest again = request_;
  again.from_beginning = true;
  auto d = spawn_input(std::move(retry.program), retry.input, again);
  if (!d) return failed(unreadable(d.error().message));
  vm::log_warn(kLogTarget, "[native-audio] no audio after seeking in " + vm::debug_quoted(retry.input.location()) +
                               "; decoding it from its beginning");
  fallback_ = std::move(*d);
  return DecodeStep{DecodeStep::Kind::Pending, {}};
}

std::string Decoder::unreadable(const std::string& why) const {
  const std::filesystem::path path(location_);
  const std::string name = path.has_filename() ? path.filename().string() : location_;
  char at[32];
  std::snprintf(at, sizeof at, "%.3f", request_.start);
  return "Impossible de décoder « " + name + " » à partir de " + at + " s : " + why;
}

Result<DecodeStep> Decoder::poll_own(const std::atomic<bool>& cancel, std::chrono::nanoseconds timeout) {
  if (finished_) return DecodeStep{DecodeStep::Kind::Finished, {}};
  if (cancel.load()) {
    shutdown();
    return AudioError{AudioErrorCode::StaleGeneration, "Préparation audio annulée."};
  }
  if (!ended_) {
    std::optional<Channel::Message> msg;
    bool gone = false;
    {
      std::unique_lock lock(channel_->m);
      channel_->cv.wait_for(lock, timeout, [&] { return channel_->slot.has_value() || channel_->sender_gone; });
      if (channel_->slot) {
        msg = std::move(channel_->slot);
        channel_->slot.reset();
      } else {
        gone = channel_->sender_gone;
      }
    }
    if (!msg && !gone) return DecodeStep{DecodeStep::Kind::Pending, {}};
    if (!msg) {
      shutdown();
      return failed("Le lecteur PCM a été interrompu.");
    }
    if (auto* e = std::get_if<AudioError>(&*msg)) {
      AudioError err = std::move(*e);
      shutdown();
      return err;
    }
    if (auto* frames = std::get_if<std::vector<StereoFrame>>(&*msg)) {
      DecodeStep step{DecodeStep::Kind::Block, {}};
      step.block.generation = request_.generation;
      step.block.start = next_frame_;
      step.block.source = request_.source;
      step.block.frames = std::move(*frames);
      next_frame_ += step.block.length();
      return step;
    }
    ended_ = true;
  }
  // The child usually exits a moment after its output ends: the wait (bounded like a sleep of
  // the same length) ends as soon as it has, rather than always sleeping the whole bound.
  std::optional<ExitStatus> status;
  try {
    status = child_.wait_for(std::chrono::floor<std::chrono::milliseconds>(
        std::min<std::chrono::nanoseconds>(timeout, std::chrono::milliseconds(25))));
  } catch (const std::system_error& e) {
    shutdown();
    return failed(vm::os_error_text(e.code().value()));
  }
  if (!status) return DecodeStep{DecodeStep::Kind::Pending, {}};
  finished_ = true;
  join_threads();
  if (status->success() && !status->signal) return DecodeStep{DecodeStep::Kind::Finished, {}};
  return failed("Décodage audio refusé : " + trimmed(vm::lossy_utf8(*kept_)));
}

}  // namespace vm::audio
