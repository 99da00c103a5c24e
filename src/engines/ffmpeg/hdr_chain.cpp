/*
 * Maps FFprobe's transfer name to an enum and builds from it the comma-joined FFmpeg filter text
 * that brings the picture to BT.709.
 */
#include "engines/ffmpeg/hdr_chain.hpp"

namespace vm::hdr {

ColorTransfer color_transfer_of(std::string_view t) {
  if (t == "smpte2084") return ColorTransfer::Pq;
  if (t == "arib-std-b67") return ColorTransfer::Hlg;
  if (t == "bt2020-10") return ColorTransfer::Bt2020_10;
  if (t == "bt2020-12") return ColorTransfer::Bt2020_12;
  return ColorTransfer::Sdr;
}

bool tone_mapped(ColorTransfer t) { return t == ColorTransfer::Pq || t == ColorTransfer::Hlg; }

std::string linearize(ColorTransfer t) {
  return std::string("zscale=t=linear:npl=203:matrixin=bt2020nc:primariesin=bt2020:transferin=") +
         (t == ColorTransfer::Hlg ? "arib-std-b67" : "smpte2084");
}

std::string tonemap_to_bt709(std::string_view matrix) {
  // The tonemap filter works on linear-light float RGB, so this part must follow linearize and
  // converts to gbrpf32le first; yuv420p comes last, once the values are back in BT.709.
  return "format=gbrpf32le,tonemap=hable:desat=0,zscale=t=bt709:m=" + std::string(matrix) + ":p=bt709,format=yuv420p";
}

std::string bt2020_to_bt709(ColorTransfer t, bool zscale) {
  if (!zscale) return "colorspace=all=bt709:iall=bt2020:format=yuv420p";
  return std::string("zscale=matrixin=bt2020nc:primariesin=bt2020:transferin=") +
         (t == ColorTransfer::Bt2020_12 ? "bt2020-12" : "bt2020-10") + ":m=bt709:p=bt709:t=bt709,format=yuv420p";
}

std::string hdr_to_bt709(ColorTransfer t, std::string_view matrix) {
  if (t == ColorTransfer::Bt2020_10 || t == ColorTransfer::Bt2020_12) return bt2020_to_bt709(t, true);
  // Only Hlg keeps its own tag; Pq and Sdr both enter linearize as Pq and give
  // transferin=smpte2084.
  return linearize(t == ColorTransfer::Hlg ? ColorTransfer::Hlg : ColorTransfer::Pq) + "," + tonemap_to_bt709(matrix);
}

}  // namespace vm::hdr
