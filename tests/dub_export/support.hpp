// Fixtures of the dub export tests: WAV files written by hand or by FFmpeg, FFmpeg's decoding of
// an output to float samples, and an application with the dub export's state and commands.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "../video_export/support.hpp"
#include "export/dub_export/dub_run.hpp"

namespace vm {
void register_dub_export_commands(host::CommandTable&);
void manage_dub_export_state(host::StateRegistry&);
}  // namespace vm

namespace vm::test {

// A RIFF/WAVE file with one "fmt " chunk (extensible when `mask` is given) and `data`.
inline std::string wav_bytes(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, const std::string& data,
                             std::optional<uint32_t> mask = std::nullopt) {
  auto u16 = [](uint16_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; };
  auto u32 = [](uint32_t v) { return std::string{char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)}; };
  const uint16_t align = static_cast<uint16_t>(channels * bits / 8);
  std::string fmt = u16(mask ? 0xFFFE : tag) + u16(channels) + u32(rate) + u32(rate * align) + u16(align) + u16(bits);
  if (mask) {
    fmt += u16(22) + u16(bits) + u32(*mask) + u16(tag);
    fmt += std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
  }
  const std::string body = "WAVE" + std::string("fmt ") + u32(uint32_t(fmt.size())) + fmt + "LIST" + u32(4) + "INFO" +
                           "data" + u32(uint32_t(data.size())) + data;
  return "RIFF" + u32(uint32_t(body.size())) + body;
}

inline std::string float_bytes(const std::vector<float>& v) {
  std::string s(v.size() * sizeof(float), '\0');
  std::memcpy(s.data(), v.data(), s.size());
  return s;
}

// Interleaved stereo float samples of any audio file, decoded by FFmpeg at 48 kHz.
inline std::vector<float> decode_stereo(const std::string& path) {
  SpawnOptions o;
  o.argv = {system_ffmpeg().ffmpeg, "-nostdin", "-hide_banner", "-loglevel", "error", "-i", path,
            "-f", "f32le", "-ac", "2", "-ar", "48000", "-"};
  const RunResult r = run_with_timeout(o, std::chrono::seconds(120), OutputCaps{256u << 20, 1 << 16});
  if (!r.status || !r.status->success()) throw std::runtime_error("decoding failed: " + r.err);
  std::vector<float> out(r.out.size() / sizeof(float));
  std::memcpy(out.data(), r.out.data(), out.size() * sizeof(float));
  return out;
}

// One FFprobe field of the first audio stream ("codec_name", "sample_rate", ...).
inline std::string probe_field(const std::string& path, const std::string& field) {
  SpawnOptions o;
  o.argv = {system_ffmpeg().ffprobe, "-v", "error", "-select_streams", "a:0", "-show_entries", "stream=" + field,
            "-of", "default=nw=1:nk=1", path};
  const RunResult r = run_with_timeout(o, std::chrono::seconds(30));
  std::string v = r.out;
  while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
  return v;
}

struct DubApp {
  host::AppContext app{4, 8};
  EventLog events;
  explicit DubApp(std::optional<FfmpegPaths> paths = system_ffmpeg()) {
    app.states().manage(std::make_shared<FfmpegState>());
    manage_dub_export_state(app.states());
    register_dub_export_commands(app.commands());
    if (paths) app.states().try_get<FfmpegState>()->store(*paths);
    events.attach(app.events());
  }
  std::shared_ptr<dub_export::DubExportState> state() { return app.states().try_get<dub_export::DubExportState>(); }
  std::future<host::Answer> start(const std::string& name, Json args) {
    auto p = std::make_shared<std::promise<host::Answer>>();
    host::dispatch(app, name, std::move(args), {}, "main", [p](host::Answer a) { p->set_value(std::move(a)); });
    return p->get_future();
  }
  // The error text of an export ("" for success).
  std::string export_audio(const Json& config) {
    const host::Answer a = start("export_dub_audio", Json{{"config", config}}).get();
    return a.ok ? "" : a.value.get<std::string>();
  }
};

}  // namespace vm::test
