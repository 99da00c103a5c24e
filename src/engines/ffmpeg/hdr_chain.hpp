// The filter chains that bring an HDR or wide-gamut picture to BT.709, shared by the proxy
// transcode, the thumbnails and the exports so that every render of one source looks the same.
#pragma once
#include <string>
#include <string_view>

namespace vm::hdr {

// A source's transfer characteristics as they decide the conversion. PQ and HLG are tone-mapped;
// an SDR BT.2020 picture (bt2020-10/12) only changes primaries and matrix.
enum class ColorTransfer { Sdr, Pq, Hlg, Bt2020_10, Bt2020_12 };

// FFprobe's `color_transfer` name: "smpte2084", "arib-std-b67", "bt2020-10", "bt2020-12";
// anything else (untagged included) is Sdr.
ColorTransfer color_transfer_of(std::string_view ffprobe_name);

bool tone_mapped(ColorTransfer t);

// zscale to linear light from the BT.2020 source: "transferin=arib-std-b67" for HLG, smpte2084
// otherwise.
std::string linearize(ColorTransfer t);

// After linearize: Hable tone mapping, then zscale to BT.709 with the output matrix `matrix`
// ("bt709" for video, "bt470bg" for JPEG), ending in yuv420p.
std::string tonemap_to_bt709(std::string_view matrix);

// BT.2020 primaries and matrix to BT.709 without tone mapping (the transfer named for zscale is
// bt2020-12 for Bt2020_12, bt2020-10 otherwise). Without zscale FFmpeg's colorspace filter does it.
std::string bt2020_to_bt709(ColorTransfer t, bool zscale);

// The whole conversion with zscale: bt2020-10/12 converted, HLG and PQ tone-mapped; a source
// said to be HDR without a usable tag is taken as PQ.
std::string hdr_to_bt709(ColorTransfer t, std::string_view matrix);

// Without zscale an HDR picture cannot be converted: it is only re-tagged as BT.709.
inline constexpr const char* kRetagBt709 = "setparams=color_primaries=bt709:color_trc=bt709:colorspace=bt709";

}  // namespace vm::hdr
