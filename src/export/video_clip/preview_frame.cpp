/*
 * Builds and runs the FFmpeg command that answers one preview picture as a data URL. The request
 * becomes an argument list whose filter gains an HDR conversion when the source is HDR and zscale
 * is present. The transfer for that conversion comes from hdr_transfer_of, whose process-wide
 * cache, guarded by a mutex, spares repeated probes of an unchanged file. run_preview_frame then
 * holds the picture in memory and throws when the run gave none or an incomplete one.
 */
#include "export/video_clip/preview_frame.hpp"

#include <sys/stat.h>

#include <map>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "export/export_output/input_args.hpp"
#include "engines/ffmpeg/decimals.hpp"
#include "engines/ffmpeg/text.hpp"
#include "engines/ffmpeg/utils.hpp"
#include "media/proxy/probe.hpp"
#include "velmaris/base/text.hpp"
#include "velmaris/host/arg_fields.hpp"
#include "media/waveform/base64.hpp"

namespace vm::video_clip {

using ffmpeg_text::decimals;

PreviewFrameArgs read_preview_frame_args(const Json& v) {
  PreviewFrameArgs a;
  host::read_record(v, {"PreviewFrameArgs", true},
                    {{"srcPath", a.src_path}, {"timeSec", a.time_sec}, {"width", a.width}});
  return a;
}

std::string preview_frame_filter(uint32_t width, bool tone_map, hdr::ColorTransfer transfer) {
  // Widths 0 to 16 all become 16. The -2 lets FFmpeg derive an even height that keeps the aspect
  // ratio.
  const std::string scale = "scale=" + std::to_string(width < 17 ? 16u : width) + ":-2:flags=bilinear";
  if (!tone_map) return scale;
  return hdr::hdr_to_bt709(transfer, "bt470bg") + "," + scale;
}

std::vector<std::string> build_preview_frame_args(const PreviewFrameArgs& a, bool source_is_hdr, bool has_zscale,
                                                  hdr::ColorTransfer transfer) {
  // Written as a positive test so that NaN, like a negative time, becomes 0.
  const double t = a.time_sec > 0 ? a.time_sec : 0.0;
  // Seeks in two steps: a quick jump to 2 s before the target, then decoding up to it. For 10.5 s
  // the first -ss is 8.5 and the second 2; for 1.2 s they are 0 and 1.2.
  const double input_seek = t - 2 > 0 ? t - 2 : 0.0;
  std::vector<std::string> args{"-nostdin", "-hide_banner", "-loglevel", "error", "-ss", decimals(input_seek)};
  // Input options apply to the next -i, so these have to stand before it.
  for (auto& w : export_output::local_input_whitelist()) args.push_back(w);
  args.insert(args.end(), {"-i", a.src_path, "-ss", decimals(t - input_seek), "-frames:v", "1", "-vf",
                           preview_frame_filter(a.width, source_is_hdr && has_zscale, transfer), "-q:v", "4", "-f",
                           "mjpeg", "pipe:1"});
  return args;
}

namespace {

struct TransferEntry {
  off_t size;
  struct timespec mtime;
  hdr::ColorTransfer transfer;
};

constexpr size_t kTransferCacheEntries = 256;

}  // namespace

hdr::ColorTransfer hdr_transfer_of(const std::string& path, const std::string& ffprobe) {
  static std::mutex mutex;
  static std::map<std::string, TransferEntry> cache;
  struct stat st {};
  // A file that cannot be read is neither probed nor cached.
  if (::stat(path.c_str(), &st) != 0) return hdr::ColorTransfer::Pq;
  const auto same = [&](const TransferEntry& e) {
    return e.size == st.st_size && e.mtime.tv_sec == st.st_mtim.tv_sec && e.mtime.tv_nsec == st.st_mtim.tv_nsec;
  };
  {
    // The lock covers the lookup and not the probe, so a slow FFprobe does not block other files.
    // Two calls for one new file may both probe it.
    std::lock_guard lock(mutex);
    auto it = cache.find(path);
    if (it != cache.end() && same(it->second)) return it->second.transfer;
  }
  hdr::ColorTransfer transfer = hdr::ColorTransfer::Pq;
  bool probed = false;
  try {
    const hdr::ColorTransfer tagged = hdr::color_transfer_of(proxy::probe_video(path, ffprobe).color_transfer);
    // An SDR tag leaves PQ in place, and that answer is cached too, since the probe itself
    // succeeded.
    if (tagged != hdr::ColorTransfer::Sdr) transfer = tagged;
    probed = true;
  } catch (const std::exception&) {
    // an unreadable file keeps the PQ chain; it is probed again next time
  }
  if (probed) {
    std::lock_guard lock(mutex);
    // At 256 entries the whole map is dropped; the cost is one new probe per file.
    if (cache.size() >= kTransferCacheEntries) cache.clear();
    // The size and time were read before the probe, so a file changed meanwhile mismatches on the
    // next call and is probed again.
    cache[path] = TransferEntry{st.st_size, st.st_mtim, transfer};
  }
  return transfer;
}

std::string run_preview_frame(const std::string& ffmpeg, const std::vector<std::string>& args,
                              std::chrono::milliseconds timeout) {
  SpawnOptions o;
  o.argv = ffmpeg_argv(ffmpeg, args);
  RunResult r;
  try {
    r = run_with_timeout(o, timeout, OutputCaps{256u << 20, 1u << 20});
  } catch (const std::system_error& e) {
    throw std::runtime_error("Lancement de FFmpeg impossible: " + os_error_text(e.code().value()));
  }
  const std::string failed = "FFmpeg a échoué (image d'aperçu).\n";
  if (!r.status)
    throw std::runtime_error(failed + "délai dépassé (" +
                             std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()) + " s)");
  // FFmpeg can exit with success and no picture, for instance when the time lies past the end, so
  // empty output counts as a failure.
  if (!r.status->success() || r.out.empty() || r.out_truncated)
    throw std::runtime_error(failed + std::string(ffmpeg_text::trim(lossy_utf8(r.err))));
  return "data:image/jpeg;base64," + waveform::base64_encode(r.out);
}

}  // namespace vm::video_clip
