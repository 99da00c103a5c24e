/*
 * Lists ALSA playback devices, reports what they accept and opens one as a running output. A
 * selection is resolved to a PCM id, the id to its capabilities, and those to one stream
 * configuration whose runtime sample format picks a templated handler. The stream's thread calls
 * that handler, which fills samples and records errors in telemetry shared with the output object.
 * With a render callback, a return ring also links the two, so the stream must end before the ring
 * is drained.
 */
#include "velmaris/audio/alsa.hpp"

#include <unordered_map>

#include "alsa_pcm.hpp"
#include "velmaris/audio/callback.hpp"
#include "velmaris/audio/selection.hpp"

namespace vm::audio {
namespace {

using alsa::Device;
using alsa::SampleFormat;

// Call this only on a failed result: the error is alternative 1, and std::get throws if a value is
// held instead.
template <class T>
AudioError fail(alsa::Lib<T>&& r) {
  return platform::failure(std::get<1>(std::move(r)));
}

Result<std::vector<Device>> playable_devices() {
  if (auto e = alsa::open_host()) return platform::failure(std::move(*e));
  auto listed = alsa::list_devices();
  if (alsa::failed(listed)) return fail(std::move(listed));
  return std::get<0>(std::move(listed));
}

// Listing, lookup and the effective output all build keys here, so a listed key leads back to its
// PCM; "default" becomes "alsa:default".
std::string key_of(const std::string& id) { return "alsa:" + id; }

LibraryError missing_identifier() {
  return LibraryError{LibraryErrorKind::BackendSpecific, "an ALSA device hint carries no NAME"};
}

}  // namespace

namespace platform {

// The device a selection names: the host default, or the one listed device with its key.
Result<std::string> device(const OutputSelection& selection) {
  if (selection.host != AudioHost::Alsa) return AudioError{AudioErrorCode::HostUnavailable, kHostUnavailable};
  // The default-device path never reaches playable_devices, so the host must be opened here too.
  if (auto e = alsa::open_host()) return platform::failure(std::move(*e));
  if (!selection.device_key) {
    auto d = alsa::default_device();
    if (!d || !d->id) return AudioError{AudioErrorCode::DeviceMissing, kNoDefaultOutput};
    return *d->id;
  }
  auto devices = playable_devices();
  if (!devices) return std::move(devices).error();
  std::vector<std::string> keys;
  // Keys keep the order of the devices, so an index into one fits the other. One hint without an
  // id fails the whole lookup, which is why the id can be dereferenced unchecked at the end.
  for (const auto& d : *devices) {
    if (!d.id) return platform::failure(missing_identifier());
    keys.push_back(key_of(*d.id));
  }
  auto index = resolve_device_index(keys, *selection.device_key);
  if (!index) return std::move(index).error();
  return *(*devices)[*index].id;
}

// Opens the PCM twice in turn, so a busy device can fail here. The defaults are what ALSA settles
// on when asked for about 2 channels and 48000 Hz.
Result<OutputCapabilities> caps(const std::string& id) {
  auto def = alsa::default_config(id);
  if (alsa::failed(def)) return fail(std::move(def));
  auto ranges = alsa::supported_ranges(id);
  if (alsa::failed(ranges)) return fail(std::move(ranges));
  OutputCapabilities caps;
  caps.formats = std::get<0>(std::move(ranges));
  caps.default_rate = std::get<0>(def).rate;
  caps.default_channels = std::get<0>(def).channels;
  caps.driver_panel = false;
  return caps;
}

}  // namespace platform

namespace {

// T must have the byte size of the stream's format, because data() casts the raw period buffer to
// it. An exception leaving a callback would end the process.
template <class T>
class Handler final : public alsa::StreamHandler {
 public:
  Handler(std::shared_ptr<Telemetry> telemetry, size_t channels, uint32_t rate, uint16_t left, uint16_t right,
          Convert<T> conv, std::unique_ptr<ReturningPlayback> playback)
      : errors_(telemetry), state_(std::move(telemetry), channels, rate, left, right, conv, std::move(playback)) {}

  // The count covers all channels: a stereo period of 480 frames arrives as 960 samples.
  void data(void* buffer, size_t samples, StreamInstant callback, StreamInstant playback) noexcept override {
    state_.process(std::span<T>(static_cast<T*>(buffer), samples), callback, playback);
  }
  void error(LibraryErrorKind kind) noexcept override { record_stream_error(*errors_, kind); }
  void stalled() noexcept override {
    errors_->mark_stalled();
    record_stream_error(*errors_, LibraryErrorKind::StreamInvalidated);
  }

 private:
  // Must stay declared before state_: members initialise in this order, so the pointer is copied
  // here before it is moved into state_.
  std::shared_ptr<Telemetry> errors_;
  CallbackState<T> state_;
};

class AlsaOutput final : public ActiveOutput {
 public:
  AlsaOutput(EffectiveOutput effective, std::unique_ptr<alsa::Stream> stream, std::shared_ptr<Telemetry> telemetry,
             std::shared_ptr<ReturnRing> returned)
      : effective_(std::move(effective)),
        stream_(std::move(stream)),
        telemetry_(std::move(telemetry)),
        returned_(std::move(returned)) {}

  ~AlsaOutput() override {
    // The stream goes first: its thread ends and its callback state hands the playback buffer
    // back through the ring, which is then emptied here, off the real-time thread.
    stream_.reset();
    if (returned_) drain_returned(*returned_);
  }

  const EffectiveOutput& effective() const override { return effective_; }
  std::shared_ptr<Telemetry> telemetry() const override { return telemetry_; }
  alsa::Stream& stream() { return *stream_; }

 private:
  EffectiveOutput effective_;
  std::unique_ptr<alsa::Stream> stream_;
  std::shared_ptr<Telemetry> telemetry_;
  std::shared_ptr<ReturnRing> returned_;
};

struct Built {
  std::unique_ptr<alsa::Stream> stream;
  std::shared_ptr<ReturnRing> returned;
};

}  // namespace

namespace platform {
namespace {

// Prepares the stream but starts no thread. The ring is shared by the playback wrapper and the
// result, so it can still be drained once the handler is gone.
template <class T>
Result<Built> build_typed(const std::string& id, SampleFormat format, const alsa::StreamConfig& config,
                          std::array<uint16_t, 2> pair, const std::shared_ptr<Telemetry>& telemetry,
                          std::unique_ptr<PlaybackCallback> render, Convert<T> conv) {
  Built out;
  std::unique_ptr<ReturningPlayback> playback;
  if (render) {
    out.returned = std::make_shared<ReturnRing>();
    playback = std::make_unique<ReturningPlayback>(std::make_unique<PlaybackBuffer>(std::move(render)), out.returned);
  }
  auto handler = std::make_unique<Handler<T>>(telemetry, config.channels, config.rate, pair[0], pair[1], conv,
                                              std::move(playback));
  auto stream = alsa::Stream::build(id, format, config, std::move(handler), kStreamTimeoutMs);
  if (alsa::failed(stream)) {
    // The handler, with the buffer and the render side, went with the failed build; anything the
    // ring caught is freed here.
    if (out.returned) drain_returned(*out.returned);
    return fail(std::move(stream));
  }
  out.stream = std::get<0>(std::move(stream));
  return out;
}

}  // namespace

Result<Built> build(const std::string& id, SampleFormat format, const alsa::StreamConfig& config,
                    std::array<uint16_t, 2> pair, const std::shared_ptr<Telemetry>& telemetry,
                    std::unique_ptr<PlaybackCallback> render) {
  switch (format) {
    case SampleFormat::I8: return build_typed<int8_t>(id, format, config, pair, telemetry, std::move(render), convert::i8);
    case SampleFormat::U8: return build_typed<uint8_t>(id, format, config, pair, telemetry, std::move(render), convert::u8);
    case SampleFormat::I16: return build_typed<int16_t>(id, format, config, pair, telemetry, std::move(render), convert::i16);
    case SampleFormat::U16: return build_typed<uint16_t>(id, format, config, pair, telemetry, std::move(render), convert::u16);
    // I24 samples sit in 4-byte containers, hence int32_t as for I32; only the converter differs.
    case SampleFormat::I24: return build_typed<int32_t>(id, format, config, pair, telemetry, std::move(render), convert::i24);
    case SampleFormat::I32: return build_typed<int32_t>(id, format, config, pair, telemetry, std::move(render), convert::i32);
    case SampleFormat::U32: return build_typed<uint32_t>(id, format, config, pair, telemetry, std::move(render), convert::u32);
    // ALSA has no 64-bit integer samples, so Stream::build refuses this format and U64 as
    // unsupported.
    case SampleFormat::I64: return build_typed<int64_t>(id, format, config, pair, telemetry, std::move(render), convert::i64);
    case SampleFormat::U64: return build_typed<uint64_t>(id, format, config, pair, telemetry, std::move(render), convert::u64);
    case SampleFormat::F32: return build_typed<float>(id, format, config, pair, telemetry, std::move(render), convert::f32);
    case SampleFormat::F64: return build_typed<double>(id, format, config, pair, telemetry, std::move(render), convert::f64);
    // U24 and the DSD formats end here, although supported_ranges can list them.
    default: return AudioError{AudioErrorCode::UnsupportedConfig, kFormatNotPlayed};
  }
}

}  // namespace platform

Result<std::vector<OutputDevice>> PlatformDriver::enumerate(AudioHost host) const {
  if (host != AudioHost::Alsa) return AudioError{AudioErrorCode::HostUnavailable, kHostUnavailable};
  auto devices = playable_devices();
  if (!devices) return std::move(devices).error();
  std::optional<std::string> default_id;
  // A missing default is not an error here; no device is then marked.
  if (auto d = alsa::default_device(); d && d->id) default_id = d->id;
  std::vector<OutputDevice> out;
  std::unordered_map<std::string, size_t> counts;
  for (const auto& d : *devices) {
    if (!d.id) return platform::failure(missing_identifier());
    OutputDevice o;
    o.key = key_of(*d.id);
    o.name = d.name.empty() ? o.key : d.name;
    o.host = host;
    o.is_default = default_id && *default_id == *d.id;
    // Counted before the move below takes the key out of o.
    ++counts[o.key];
    out.push_back(std::move(o));
  }
  // Needs a second pass, since a duplicate may come later: two hints with the same id count 2, and
  // both are marked.
  for (auto& o : out) o.ambiguous = counts[o.key] >= 2;
  return out;
}

Result<OutputCapabilities> PlatformDriver::capabilities(const OutputSelection& selection) const {
  auto id = platform::device(selection);
  if (!id) return std::move(id).error();
  return platform::caps(*id);
}

Result<std::unique_ptr<ActiveOutput>> PlatformDriver::open(const OutputSelection& selection) const {
  return open_selected(selection, nullptr);
}

Result<std::unique_ptr<ActiveOutput>> PlatformDriver::open_playback(const OutputSelection& selection,
                                                                    std::unique_ptr<PlaybackCallback> render) const {
  return open_selected(selection, std::move(render));
}

Result<std::unique_ptr<ActiveOutput>> open_selected(const OutputSelection& selection,
                                                    std::unique_ptr<PlaybackCallback> render) {
  auto id = platform::device(selection);
  if (!id) return std::move(id).error();
  auto caps = platform::caps(*id);
  if (!caps) return std::move(caps).error();
  if (auto v = validate_selection(selection, *caps); !v) return std::move(v).error();
  // Without a requested rate the device default applies; if that is 48000, the render callback
  // must produce 48000 too, or the open is refused.
  const uint32_t rate = selection.sample_rate.value_or(caps->default_rate);
  if (render && render->output_rate() != rate)
    return AudioError{AudioErrorCode::UnsupportedConfig, kPlanRateMismatch};
  // The ranges are read again: the device may have changed since the capabilities were read.
  auto ranges = alsa::supported_ranges(*id);
  if (alsa::failed(ranges)) return fail(std::move(ranges));
  const auto& list = std::get<0>(ranges);
  // The result is an index into list, which refers into ranges, so ranges must not be moved or
  // changed while range is in use.
  auto chosen = choose_range(list, selection, rate);
  if (!chosen) return std::move(chosen).error();
  const OutputFormat& range = list[*chosen];

  alsa::StreamConfig config;
  config.channels = range.channels;
  config.rate = rate;
  // If left unset, Stream::build asks for about 10 ms, for example 480 frames at 48000 Hz.
  if (selection.buffer.is_fixed()) config.period_frames = selection.buffer.frames;
  auto telemetry = std::make_shared<Telemetry>();

  const auto format = alsa::format_from_name(range.sample_format);
  if (!format || !played_format(range.sample_format))
    return AudioError{AudioErrorCode::UnsupportedConfig, kFormatNotPlayed};
  auto built = platform::build(*id, *format, config, selection.channels, telemetry, std::move(render));
  if (!built) return std::move(built).error();

  EffectiveOutput effective;
  effective.requested = selection;
  effective.device_key = key_of(*id);
  effective.sample_rate = rate;
  // Read before the stream is moved out below. This is the period ALSA granted, which can differ
  // from a fixed request because the nearest size is taken.
  effective.callback_frames = built->stream->period_frames();
  effective.channels = range.channels;
  auto out = std::make_unique<AlsaOutput>(std::move(effective), std::move(built->stream), telemetry,
                                          std::move(built->returned));
  // The output already owns the stream and ring, so resetting it on failure runs the normal
  // teardown; the error in e outlives it.
  if (auto e = out->stream().start()) {
    out.reset();
    return platform::failure(std::move(*e));
  }
  return std::unique_ptr<ActiveOutput>(std::move(out));
}

}  // namespace vm::audio
