#include "alsa_pcm.hpp"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <system_error>

#include "velmaris/base/log.hpp"
#include "velmaris/base/thread_name.hpp"

namespace vm::audio::alsa {
namespace {

// Every channel count up to this one is listed on its own; a device that takes more lists its
// largest count as well, so each pair of its channels can be chosen (the stream then opens that
// many). Soft PCMs accept thousands of counts and are not walked one by one.
constexpr unsigned kEachChannelCountUpTo = 32;
constexpr unsigned kDefaultPeriodUs = 10'000;
constexpr unsigned kPeriods = 3;
// A PCM whose whole buffer is free again right after each period has been written, for this
// many periods in a row without an xrun, has no clock behind it (a chain over a null or file
// PCM): the stream then keeps time itself.
constexpr unsigned kClocklessPeriods = 4;
// Back-off when the PCM refuses data it says it has room for, so that the thread does not spin.
constexpr uint64_t kRefusedRetryNs = 500'000;

// alsa-lib prints its own diagnostics to standard error, and evaluating the configuration for
// device hints prints many that describe nothing wrong (cards that are absent). Every failure we
// act on comes back as an error code and is reported with the failed call in its text, so the
// library's own printing is silenced.
void alsa_error_handler(const char*, int, const char*, int, const char*, ...) {}

LibraryErrorKind kind_of_errno(int err) {
  switch (err < 0 ? -err : err) {
    case EBUSY:
    case EAGAIN: return LibraryErrorKind::DeviceBusy;
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ENOTTY: return LibraryErrorKind::DeviceNotAvailable;
    case EINVAL: return LibraryErrorKind::InvalidArgument;
    case EACCES:
    case EPERM: return LibraryErrorKind::PermissionDenied;
    case ENOMEM:
    case EMFILE:
    case ENFILE:
    case ENOSPC: return LibraryErrorKind::ResourceLimit;
    case EPIPE: return LibraryErrorKind::Xrun;
    case ESTRPIPE:
    case EBADFD: return LibraryErrorKind::StreamInvalidated;
    case ENOSYS:
    case EOPNOTSUPP: return LibraryErrorKind::UnsupportedOperation;
    default: return LibraryErrorKind::BackendSpecific;
  }
}

LibraryError lib_error(int err, const std::string& what) {
  return LibraryError{kind_of_errno(err), what + ": " + snd_strerror(err)};
}

// Failures while fixing the parameters: the device refusing the values is an unsupported
// configuration; anything else (the device gone, busy, ...) keeps the kind of its errno.
LibraryError config_error(int err, const std::string& what) {
  const int e = err < 0 ? -err : err;
  const LibraryErrorKind kind = e == EINVAL ? LibraryErrorKind::UnsupportedConfig : kind_of_errno(err);
  return LibraryError{kind, what + ": " + snd_strerror(err)};
}

struct HwParams {
  snd_pcm_hw_params_t* p = nullptr;
  HwParams() { snd_pcm_hw_params_malloc(&p); }
  ~HwParams() {
    if (p) snd_pcm_hw_params_free(p);
  }
  HwParams(const HwParams&) = delete;
  HwParams& operator=(const HwParams&) = delete;
};

struct SwParams {
  snd_pcm_sw_params_t* p = nullptr;
  SwParams() { snd_pcm_sw_params_malloc(&p); }
  ~SwParams() {
    if (p) snd_pcm_sw_params_free(p);
  }
};

struct PcmHandle {
  snd_pcm_t* pcm = nullptr;
  ~PcmHandle() {
    if (pcm) snd_pcm_close(pcm);
  }
};

std::optional<LibraryError> open_pcm(PcmHandle& h, const std::string& id) {
  const int err = snd_pcm_open(&h.pcm, id.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
  if (err < 0) {
    h.pcm = nullptr;
    return lib_error(err, "snd_pcm_open " + id);
  }
  return std::nullopt;
}

constexpr std::array<std::pair<SampleFormat, snd_pcm_format_t>, 13> kListedFormats = {{
    {SampleFormat::I8, SND_PCM_FORMAT_S8},
    {SampleFormat::I16, SND_PCM_FORMAT_S16},
    {SampleFormat::I24, SND_PCM_FORMAT_S24},
    {SampleFormat::I32, SND_PCM_FORMAT_S32},
    {SampleFormat::U8, SND_PCM_FORMAT_U8},
    {SampleFormat::U16, SND_PCM_FORMAT_U16},
    {SampleFormat::U24, SND_PCM_FORMAT_U24},
    {SampleFormat::U32, SND_PCM_FORMAT_U32},
    {SampleFormat::F32, SND_PCM_FORMAT_FLOAT},
    {SampleFormat::F64, SND_PCM_FORMAT_FLOAT64},
    {SampleFormat::DsdU8, SND_PCM_FORMAT_DSD_U8},
    {SampleFormat::DsdU16, SND_PCM_FORMAT_DSD_U16_LE},
    {SampleFormat::DsdU32, SND_PCM_FORMAT_DSD_U32_LE},
}};

std::optional<snd_pcm_format_t> to_alsa(SampleFormat f) {
  for (const auto& [ours, theirs] : kListedFormats)
    if (ours == f) return theirs;
  return std::nullopt;  // ALSA has no 64-bit integer samples
}

uint32_t clamp_u32(unsigned long v) {
  return v > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t>(v);
}

std::string hint_text(void* hint, const char* field) {
  char* v = snd_device_name_get_hint(hint, field);
  if (!v) return {};
  std::string s(v);
  std::free(v);
  return s;
}

bool hint_present(void* hint, const char* field) {
  char* v = snd_device_name_get_hint(hint, field);
  if (!v) return false;
  std::free(v);
  return true;
}

uint64_t mono_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(ts.tv_nsec);
}

StreamInstant instant_of(uint64_t ns) {
  return StreamInstant{ns / 1'000'000'000u, static_cast<uint32_t>(ns % 1'000'000'000u)};
}

}  // namespace

std::string_view format_name(SampleFormat f) {
  static constexpr std::array<std::string_view, 15> kNames = {"i8",  "i16", "i24", "i32", "i64",
                                                              "u8",  "u16", "u24", "u32", "u64",
                                                              "f32", "f64", "dsdu8", "dsdu16", "dsdu32"};
  return kNames[static_cast<size_t>(f)];
}

std::optional<SampleFormat> format_from_name(std::string_view name) {
  for (uint8_t i = 0; i < 15; ++i)
    if (format_name(static_cast<SampleFormat>(i)) == name) return static_cast<SampleFormat>(i);
  return std::nullopt;
}

size_t format_bytes(SampleFormat f) {
  switch (f) {
    case SampleFormat::I8:
    case SampleFormat::U8:
    case SampleFormat::DsdU8: return 1;
    case SampleFormat::I16:
    case SampleFormat::U16:
    case SampleFormat::DsdU16: return 2;
    case SampleFormat::I64:
    case SampleFormat::U64:
    case SampleFormat::F64: return 8;
    default: return 4;
  }
}

std::optional<LibraryError> open_host() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(&alsa_error_handler); });
  const int err = snd_config_update();
  if (err < 0)
    return LibraryError{LibraryErrorKind::HostUnavailable, std::string("snd_config_update: ") + snd_strerror(err)};
  return std::nullopt;
}

Lib<std::vector<Device>> list_devices() {
  void** hints = nullptr;
  const int err = snd_device_name_hint(-1, "pcm", &hints);
  if (err < 0) return lib_error(err, "snd_device_name_hint pcm");
  std::vector<Device> out;
  for (void** h = hints; *h; ++h) {
    // A hint without a direction serves both; only playback-capable PCMs are outputs.
    if (hint_present(*h, "IOID") && hint_text(*h, "IOID") != "Output") continue;
    Device d;
    if (hint_present(*h, "NAME")) d.id = hint_text(*h, "NAME");
    std::string desc = hint_text(*h, "DESC");
    for (auto& c : desc)
      if (c == '\n') c = ' ';
    d.name = desc.empty() ? d.id.value_or("") : desc;
    out.push_back(std::move(d));
  }
  snd_device_name_free_hint(hints);
  return out;
}

std::optional<Device> default_device() {
  // A reference to the global configuration: another thread may update it meanwhile.
  snd_config_t* top = nullptr;
  if (snd_config_update_ref(&top) < 0 || !top) return std::nullopt;
  snd_config_t* node = nullptr;
  const bool defined = snd_config_search(top, "pcm.default", &node) >= 0;
  snd_config_unref(top);
  if (!defined) return std::nullopt;
  Device d{std::string("default"), "Sortie par défaut du système"};
  if (auto listed = list_devices(); !failed(listed)) {
    for (const auto& l : std::get<0>(listed))
      if (l.id && *l.id == "default" && !l.name.empty()) d.name = l.name;
  }
  return d;
}

Lib<DefaultConfig> default_config(const std::string& id) {
  PcmHandle h;
  if (auto e = open_pcm(h, id)) return *e;
  HwParams hw;
  int err = snd_pcm_hw_params_any(h.pcm, hw.p);
  if (err < 0) return lib_error(err, "snd_pcm_hw_params_any " + id);
  unsigned channels = 2;
  unsigned rate = 48000;
  err = snd_pcm_hw_params_set_channels_near(h.pcm, hw.p, &channels);
  if (err < 0) return config_error(err, "snd_pcm_hw_params_set_channels_near " + id);
  err = snd_pcm_hw_params_set_rate_near(h.pcm, hw.p, &rate, nullptr);
  if (err < 0) return config_error(err, "snd_pcm_hw_params_set_rate_near " + id);
  return DefaultConfig{rate, static_cast<uint16_t>(std::min(channels, 65535u))};
}

Lib<std::vector<OutputFormat>> supported_ranges(const std::string& id) {
  PcmHandle h;
  if (auto e = open_pcm(h, id)) return *e;
  HwParams hw;
  int err = snd_pcm_hw_params_any(h.pcm, hw.p);
  if (err < 0) return lib_error(err, "snd_pcm_hw_params_any " + id);
  unsigned cmin = 0, cmax = 0;
  if ((err = snd_pcm_hw_params_get_channels_min(hw.p, &cmin)) < 0 ||
      (err = snd_pcm_hw_params_get_channels_max(hw.p, &cmax)) < 0)
    return lib_error(err, "snd_pcm_hw_params_get_channels " + id);
  std::vector<unsigned> counts;
  for (unsigned ch = std::max(cmin, 1u); ch <= cmax && ch <= kEachChannelCountUpTo; ++ch) counts.push_back(ch);
  if (cmax > kEachChannelCountUpTo && cmax >= std::max(cmin, 1u)) counts.push_back(cmax);
  std::vector<OutputFormat> out;
  HwParams by_channels, by_format;
  for (unsigned ch : counts) {
    snd_pcm_hw_params_copy(by_channels.p, hw.p);
    if (snd_pcm_hw_params_set_channels(h.pcm, by_channels.p, ch) < 0) continue;
    for (const auto& [ours, theirs] : kListedFormats) {
      if (snd_pcm_hw_params_test_format(h.pcm, by_channels.p, theirs) < 0) continue;
      snd_pcm_hw_params_copy(by_format.p, by_channels.p);
      if (snd_pcm_hw_params_set_format(h.pcm, by_format.p, theirs) < 0) continue;
      unsigned rmin = 0, rmax = 0;
      if (snd_pcm_hw_params_get_rate_min(by_format.p, &rmin, nullptr) < 0 ||
          snd_pcm_hw_params_get_rate_max(by_format.p, &rmax, nullptr) < 0)
        continue;
      OutputFormat f;
      f.channels = static_cast<uint16_t>(std::min(ch, 65535u));
      f.min_rate = rmin;
      f.max_rate = rmax;
      snd_pcm_uframes_t pmin = 0, pmax = 0;
      if (snd_pcm_hw_params_get_period_size_min(by_format.p, &pmin, nullptr) >= 0 &&
          snd_pcm_hw_params_get_period_size_max(by_format.p, &pmax, nullptr) >= 0) {
        f.min_buffer = clamp_u32(pmin);
        f.max_buffer = clamp_u32(pmax);
      }
      f.sample_format = std::string(format_name(ours));
      out.push_back(std::move(f));
    }
  }
  return out;
}

struct Stream::Pcm {
  PcmHandle handle;
  size_t frame_bytes = 0;
};

Lib<std::unique_ptr<Stream>> Stream::build(const std::string& id, SampleFormat format, const StreamConfig& config,
                                           std::unique_ptr<StreamHandler> handler, int timeout_ms) {
  const auto alsa_format = to_alsa(format);
  if (!alsa_format)
    return LibraryError{LibraryErrorKind::UnsupportedConfig,
                        "sample format " + std::string(format_name(format)) + " has no ALSA equivalent"};
  std::unique_ptr<Stream> s(new Stream());
  s->pcm_ = std::make_unique<Pcm>();
  snd_pcm_t*& pcm = s->pcm_->handle.pcm;
  if (auto e = open_pcm(s->pcm_->handle, id)) return *e;

  HwParams hw;
  int err = snd_pcm_hw_params_any(pcm, hw.p);
  if (err < 0) return lib_error(err, "snd_pcm_hw_params_any " + id);
  if ((err = snd_pcm_hw_params_set_access(pcm, hw.p, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0)
    return config_error(err, "snd_pcm_hw_params_set_access interleaved " + id);
  if ((err = snd_pcm_hw_params_set_format(pcm, hw.p, *alsa_format)) < 0)
    return config_error(err, "snd_pcm_hw_params_set_format " + std::string(format_name(format)) + " " + id);
  if ((err = snd_pcm_hw_params_set_channels(pcm, hw.p, config.channels)) < 0)
    return config_error(err, "snd_pcm_hw_params_set_channels " + std::to_string(config.channels) + " " + id);
  if ((err = snd_pcm_hw_params_set_rate(pcm, hw.p, config.rate, 0)) < 0)
    return config_error(err, "snd_pcm_hw_params_set_rate " + std::to_string(config.rate) + " " + id);
  if (config.period_frames) {
    snd_pcm_uframes_t frames = *config.period_frames;
    if ((err = snd_pcm_hw_params_set_period_size_near(pcm, hw.p, &frames, nullptr)) < 0)
      return config_error(err, "snd_pcm_hw_params_set_period_size_near " + std::to_string(*config.period_frames));
  } else {
    unsigned us = kDefaultPeriodUs;
    if ((err = snd_pcm_hw_params_set_period_time_near(pcm, hw.p, &us, nullptr)) < 0)
      return config_error(err, "snd_pcm_hw_params_set_period_time_near " + id);
  }
  unsigned periods = kPeriods;
  if ((err = snd_pcm_hw_params_set_periods_near(pcm, hw.p, &periods, nullptr)) < 0)
    return config_error(err, "snd_pcm_hw_params_set_periods_near " + id);
  if ((err = snd_pcm_hw_params(pcm, hw.p)) < 0) return config_error(err, "snd_pcm_hw_params " + id);

  snd_pcm_uframes_t period = 0, buffer = 0;
  if ((err = snd_pcm_hw_params_get_period_size(hw.p, &period, nullptr)) < 0)
    return lib_error(err, "snd_pcm_hw_params_get_period_size " + id);
  if ((err = snd_pcm_hw_params_get_buffer_size(hw.p, &buffer)) < 0)
    return lib_error(err, "snd_pcm_hw_params_get_buffer_size " + id);
  if (period == 0 || period > (1u << 20))
    return LibraryError{LibraryErrorKind::UnsupportedConfig, "unusable period of " + std::to_string(period) + " frames"};

  SwParams sw;
  if ((err = snd_pcm_sw_params_current(pcm, sw.p)) < 0) return lib_error(err, "snd_pcm_sw_params_current " + id);
  snd_pcm_sw_params_set_start_threshold(pcm, sw.p, buffer - buffer % period);
  snd_pcm_sw_params_set_avail_min(pcm, sw.p, period);
  if ((err = snd_pcm_sw_params(pcm, sw.p)) < 0) return lib_error(err, "snd_pcm_sw_params " + id);
  if ((err = snd_pcm_prepare(pcm)) < 0) return lib_error(err, "snd_pcm_prepare " + id);

  const auto type = snd_pcm_type(pcm);
  s->paced_ = type == SND_PCM_TYPE_NULL || type == SND_PCM_TYPE_FILE;
  s->buffer_ = static_cast<uint32_t>(buffer);
  s->format_ = format;
  s->channels_ = config.channels;
  s->rate_ = config.rate;
  s->period_ = static_cast<uint32_t>(period);
  s->periods_ = static_cast<uint32_t>(std::max<snd_pcm_uframes_t>(buffer / period, 1));
  s->timeout_ms_ = timeout_ms;
  s->pcm_->frame_bytes = format_bytes(format) * config.channels;
  s->period_buf_.assign(s->pcm_->frame_bytes * period, 0);
  s->wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (s->wake_fd_ < 0) return lib_error(-errno, "eventfd");
  s->handler_ = std::move(handler);
  return s;
}

std::optional<LibraryError> Stream::start() {
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error& e) {
    return LibraryError{LibraryErrorKind::ResourceLimit, std::string("output thread: ") + e.what()};
  }
  return std::nullopt;
}

Stream::~Stream() {
  stop_.store(true);
  if (wake_fd_ >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof one);
  }
  if (thread_.joinable()) thread_.join();
  if (pcm_ && pcm_->handle.pcm) {
    snd_pcm_drop(pcm_->handle.pcm);
    snd_pcm_close(pcm_->handle.pcm);
    pcm_->handle.pcm = nullptr;
  }
  handler_.reset();
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void Stream::run() noexcept {
  vm::set_thread_name("native-audio-output");
  sched_param sp{};
  sp.sched_priority = std::min(sched_get_priority_max(SCHED_FIFO), 70);
  if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp) != 0) handler_->error(LibraryErrorKind::RealtimeDenied);
  if (paced_)
    run_paced();
  else
    run_timed();
}

// Null and file PCMs accept data as fast as it comes; the thread keeps a virtual device clock
// instead, writing each period when the one a few periods before it would start playing.
void Stream::run_paced() noexcept {
  const uint64_t ahead = std::max<uint32_t>(periods_ - 1, 1);
  auto offset = [&](uint64_t k) -> uint64_t {
    return static_cast<uint64_t>(static_cast<unsigned __int128>(k) * period_ * 1'000'000'000u / rate_);
  };
  uint64_t t0 = mono_ns();
  uint64_t k = 0;
  pollfd wake{wake_fd_, POLLIN, 0};
  while (!stop_.load(std::memory_order_acquire)) {
    const uint64_t due = t0 + (k >= ahead ? offset(k - ahead) : 0);
    const uint64_t now = mono_ns();
    if (now < due) {
      const uint64_t wait = due - now;
      timespec ts{static_cast<time_t>(wait / 1'000'000'000u), static_cast<long>(wait % 1'000'000'000u)};
      ppoll(&wake, 1, &ts, nullptr);
      continue;
    }
    // Far behind (the process was stopped): start the virtual clock again instead of bursting.
    if (now - due > 500'000'000u) t0 = now - (k >= ahead ? offset(k - ahead) : 0);
    const uint64_t play = t0 + offset(k);
    handler_->data(period_buf_.data(), static_cast<size_t>(period_) * channels_, instant_of(now), instant_of(play));
    if (!write_period(period_buf_.data())) return;
    ++k;
  }
}

uint64_t Stream::stall_ns() const { return static_cast<uint64_t>(std::max(timeout_ms_, 1)) * 1'000'000u; }

bool Stream::sleep_or_stop(uint64_t ns) noexcept {
  pollfd wake{wake_fd_, POLLIN, 0};
  const timespec ts{static_cast<time_t>(ns / 1'000'000'000u), static_cast<long>(ns % 1'000'000'000u)};
  ::ppoll(&wake, 1, &ts, nullptr);
  return stop_.load(std::memory_order_acquire);
}

// After a suspend: resume in place while the device asks to wait, within the stall bound, else
// start again from a prepared state.
void Stream::resume_after_suspend() noexcept {
  snd_pcm_t* pcm = pcm_->handle.pcm;
  const uint64_t until = mono_ns() + stall_ns();
  int e;
  while ((e = snd_pcm_resume(pcm)) == -EAGAIN && mono_ns() < until)
    if (sleep_or_stop(10'000'000)) return;
  if (e < 0) snd_pcm_prepare(pcm);
}

// A PCM that keeps time: each period is written once the device has room for it. Every way of
// waiting follows one rule: when the device takes nothing for the whole timeout, the stream is
// reported invalidated, once, and the thread ends.
void Stream::run_timed() noexcept {
  snd_pcm_t* pcm = pcm_->handle.pcm;
  const int count = snd_pcm_poll_descriptors_count(pcm);
  if (count <= 0 || count > static_cast<int>(fds_.size()) - 1) {
    handler_->error(LibraryErrorKind::BackendSpecific);
    return;
  }
  fds_[0] = pollfd{wake_fd_, POLLIN, 0};
  if (snd_pcm_poll_descriptors(pcm, fds_.data() + 1, static_cast<unsigned>(count)) < 0) {
    handler_->error(LibraryErrorKind::BackendSpecific);
    return;
  }
  fd_count_ = count + 1;
  last_progress_ = mono_ns();
  unsigned all_free = 0;  // periods in a row written into a buffer that was entirely free
  while (!stop_.load(std::memory_order_acquire)) {
    const snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm);
    if (avail < 0) {
      all_free = 0;
      if (avail == -EPIPE) {
        handler_->error(LibraryErrorKind::Xrun);
        snd_pcm_prepare(pcm);
        last_progress_ = mono_ns();
        continue;
      }
      if (avail == -ESTRPIPE) {
        resume_after_suspend();
        last_progress_ = mono_ns();
        continue;
      }
      handler_->error(kind_of_errno(static_cast<int>(avail)));
      return;
    }
    if (static_cast<snd_pcm_uframes_t>(avail) < period_) {
      all_free = 0;
      const uint64_t now = mono_ns();
      const uint64_t waited = now - last_progress_;
      if (waited >= stall_ns()) {
        // The device has taken nothing for the whole timeout: the stream must be rebuilt.
        handler_->stalled();
        return;
      }
      const int wait_ms = static_cast<int>((stall_ns() - waited + 999'999) / 1'000'000);
      const int r = poll(fds_.data(), static_cast<nfds_t>(fd_count_), wait_ms);
      if (r < 0) {
        if (errno == EINTR) continue;
        handler_->error(LibraryErrorKind::BackendSpecific);
        return;
      }
      if (fds_[0].revents) return;
      if (r == 0) continue;  // the bound is looked at again above
      unsigned short revents = 0;
      snd_pcm_poll_descriptors_revents(pcm, fds_.data() + 1, static_cast<unsigned>(count), &revents);
      if (revents & (POLLERR | POLLNVAL)) {
        const auto state = snd_pcm_state(pcm);
        if (state == SND_PCM_STATE_XRUN) {
          handler_->error(LibraryErrorKind::Xrun);
          snd_pcm_prepare(pcm);
          last_progress_ = mono_ns();
        } else if (state == SND_PCM_STATE_DISCONNECTED) {
          handler_->error(LibraryErrorKind::DeviceNotAvailable);
          return;
        } else if (state == SND_PCM_STATE_SUSPENDED) {
          resume_after_suspend();
          last_progress_ = mono_ns();
        }
      }
      continue;
    }
    // (A card never shows its whole buffer free twice in a row: what was just written is still
    // queued, or it ran dry and reported an xrun. A chain over null stays PREPARED for ever.)
    if (static_cast<snd_pcm_uframes_t>(avail) >= buffer_) {
      if (++all_free >= kClocklessPeriods) {
        // Nothing behind the chain plays in time: keep time here instead of spinning.
        paced_.store(true, std::memory_order_release);
        run_paced();
        return;
      }
    } else {
      all_free = 0;
    }
    const uint64_t now = mono_ns();
    snd_pcm_sframes_t delay = 0;
    uint64_t play = now;
    if (snd_pcm_delay(pcm, &delay) == 0 && delay > 0)
      play = now + static_cast<uint64_t>(static_cast<unsigned __int128>(delay) * 1'000'000'000u / rate_);
    handler_->data(period_buf_.data(), static_cast<size_t>(period_) * channels_, instant_of(now), instant_of(play));
    if (!write_period(period_buf_.data())) return;
  }
}

bool Stream::write_period(const void* data) noexcept {
  snd_pcm_t* pcm = pcm_->handle.pcm;
  const auto* p = static_cast<const uint8_t*>(data);
  snd_pcm_uframes_t left = period_;
  while (left > 0 && !stop_.load(std::memory_order_acquire)) {
    const snd_pcm_sframes_t r = snd_pcm_writei(pcm, p, left);
    if (r >= 0) {
      if (r == 0 && paced_.load(std::memory_order_relaxed)) return true;
      if (r > 0) last_progress_ = mono_ns();
      p += static_cast<size_t>(r) * pcm_->frame_bytes;
      left -= static_cast<snd_pcm_uframes_t>(r);
      continue;
    }
    switch (-r) {
      case EAGAIN: {
        if (paced_.load(std::memory_order_relaxed)) return true;  // a PCM without a clock that is full drops the rest
        // The stall rule holds here too: a device that keeps refusing is reported once.
        const uint64_t now = mono_ns();
        const uint64_t waited = now - last_progress_;
        if (waited >= stall_ns()) {
          handler_->stalled();
          return false;
        }
        const int wait_ms = static_cast<int>((stall_ns() - waited + 999'999) / 1'000'000);
        const snd_pcm_sframes_t room = snd_pcm_avail_update(pcm);
        if (room < 0 || static_cast<snd_pcm_uframes_t>(room) >= std::min<snd_pcm_uframes_t>(left, period_) ||
            fd_count_ == 0) {
          // Room, yet refused (or an error the next write reports): retry shortly, no spinning.
          if (sleep_or_stop(kRefusedRetryNs)) return false;
        } else {
          const int w = poll(fds_.data(), static_cast<nfds_t>(fd_count_), wait_ms);
          if (w > 0 && fds_[0].revents) return false;
        }
        continue;
      }
      case EPIPE:
        handler_->error(LibraryErrorKind::Xrun);
        snd_pcm_prepare(pcm);
        last_progress_ = mono_ns();
        continue;
      case ESTRPIPE:
        resume_after_suspend();
        last_progress_ = mono_ns();
        continue;
      case EINTR: continue;
      default: handler_->error(kind_of_errno(static_cast<int>(r))); return false;
    }
  }
  return true;
}

}  // namespace vm::audio::alsa
