// The dubbed video's encoder choice and the decoding that goes with it.
#include <gtest/gtest.h>

#include "export/dub_export/video_encoder.hpp"

namespace vm::dub_export {
namespace {

using encoder_detection::DetectedEncoders;
using Args = std::vector<std::string>;

// The pointer to member lets a table row name the one encoder it turns on.
DetectedEncoders only(bool DetectedEncoders::*flag) {
  DetectedEncoders d;
  d.*flag = true;
  return d;
}

// Each row gives the encoders found and the request, and expects the full argument list, so both
// the rung chosen and its rate are checked.
TEST(DubVideoEncoder, LadderRungsAndRates) {
  DetectedEncoders soft;
  soft.software = soft.software_hevc = true;
  struct Case {
    DetectedEncoders found;
    uint32_t w, h;
    const char* quality;
    double fps;
    const char* codec;
    // A fixed rate in kbps replaces the quality's own: 8000 gives "-b:v 8000k", even for libx264,
    // which otherwise uses -crf. Unset and 0 both leave the quality in charge, and copy ignores
    // it.
    std::optional<uint32_t> fixed;
    Args expected;
  };
  // The hardware rates fit width x height x fps times a factor. For 1920x1080 at 25, which is
  // 51,840,000 pixels a second, high gives 0.15 for H.264 (7776k) and 0.1 for HEVC (5184k), and
  // low gives 0.06 (3110k) and 0.045 (2333k, rounded). 1280x720 at low would come to about 1382k
  // and is raised to the floor of 2000k. An H.264-only qsv or amf is passed over for libx264, and
  // the unknown quality "best" gets the same crf 18 as "high".
  const Case cases[] = {
      {only(&DetectedEncoders::videotoolbox_hevc), 1920, 1080, "high", 25, "auto", std::nullopt,
       {"-c:v", "hevc_videotoolbox", "-b:v", "5184k", "-tag:v", "hvc1"}},
      {only(&DetectedEncoders::nvenc_hevc), 1920, 1080, "low", 25, "hevc", std::nullopt,
       {"-c:v", "hevc_nvenc", "-rc", "vbr", "-b:v", "2333k", "-preset", "p5", "-tag:v", "hvc1"}},
      {only(&DetectedEncoders::amf_hevc), 1920, 1080, "high", 25, "auto", std::nullopt,
       {"-c:v", "hevc_amf", "-rc", "vbr_peak", "-b:v", "5184k", "-tag:v", "hvc1"}},
      {only(&DetectedEncoders::qsv_hevc), 1920, 1080, "high", 25, "auto", 8000,
       {"-c:v", "hevc_qsv", "-b:v", "8000k", "-tag:v", "hvc1"}},
      {soft, 1920, 1080, "medium", 25, "auto", std::nullopt,
       {"-c:v", "libx265", "-crf", "25", "-preset", "medium", "-tag:v", "hvc1"}},
      {soft, 1920, 1080, "ultra", 25, "h264", std::nullopt,
       {"-c:v", "libx264", "-crf", "14", "-preset", "medium", "-pix_fmt", "yuv420p"}},
      {soft, 1920, 1080, "high", 25, "h264", 8000,
       {"-c:v", "libx264", "-b:v", "8000k", "-preset", "medium", "-pix_fmt", "yuv420p"}},
      {soft, 1920, 1080, "high", 25, "h264", 0,
       {"-c:v", "libx264", "-crf", "18", "-preset", "medium", "-pix_fmt", "yuv420p"}},
      {only(&DetectedEncoders::videotoolbox), 1920, 1080, "high", 25, "auto", std::nullopt,
       {"-c:v", "h264_videotoolbox", "-b:v", "7776k"}},
      {only(&DetectedEncoders::nvenc), 1920, 1080, "low", 25, "h264", std::nullopt,
       {"-c:v", "h264_nvenc", "-rc", "vbr", "-b:v", "3110k", "-preset", "p4"}},
      {only(&DetectedEncoders::nvenc), 1280, 720, "low", 25, "h264", std::nullopt,
       {"-c:v", "h264_nvenc", "-rc", "vbr", "-b:v", "2000k", "-preset", "p4"}},
      {only(&DetectedEncoders::nvenc), 1920, 1080, "high", 0.5, "h264", std::nullopt,
       {"-c:v", "h264_nvenc", "-rc", "vbr", "-b:v", "2000k", "-preset", "p4"}},
      {only(&DetectedEncoders::nvenc), 3840, 2160, "HIGH", 0.5, "h264", std::nullopt,
       {"-c:v", "h264_nvenc", "-rc", "vbr", "-b:v", "2000k", "-preset", "p4"}},
      {only(&DetectedEncoders::nvenc), 3840, 2160, "", 30, "h264", std::nullopt,
       {"-c:v", "h264_nvenc", "-rc", "vbr", "-b:v", "37325k", "-preset", "p4"}},
      {only(&DetectedEncoders::qsv), 1920, 1080, "high", 25, "auto", std::nullopt,
       {"-c:v", "libx264", "-crf", "18", "-preset", "medium", "-pix_fmt", "yuv420p"}},
      {only(&DetectedEncoders::amf), 1920, 1080, "best", 25, "h264", std::nullopt,
       {"-c:v", "libx264", "-crf", "18", "-preset", "medium", "-pix_fmt", "yuv420p"}},
      {soft, 1920, 1080, "high", 25, "copy", 8000, {"-c:v", "copy"}},
  };
  // The message names the row by size, quality and codec, since all rows share one assertion.
  for (const auto& c : cases)
    EXPECT_EQ(dub_video_encoder_args(c.found, c.w, c.h, c.quality, c.fps, c.codec, c.fixed), c.expected)
        << c.w << "x" << c.h << " " << c.quality << " " << c.codec;
}

// The decoder follows the encoder already chosen, so frames can be decoded on the same hardware
// that encodes them.
TEST(DubVideoEncoder, HardwareDecodingForTheChosenEncoder) {
  struct Case {
    Args encoder;
    // The source's codec matters in the qsv rows, where a decoder is named per codec: h264 gives
    // h264_qsv and mpeg2video gives mpeg2_qsv, while prores gets nothing.
    std::string codec;
    Args expected;
  };
  // Software encoders and copy add no options. A list that ends after "-c:v", with no encoder
  // name, must also give an empty answer.
  const Case cases[] = {
      {{"-c:v", "hevc_videotoolbox"}, "", {"-hwaccel", "videotoolbox"}},
      {{"-c:v", "h264_nvenc"}, "", {"-hwaccel", "cuda"}},
      {{"-c:v", "hevc_amf"}, "", {}},  // d3d11va does not exist in Linux builds
      {{"-c:v", "hevc_qsv"}, "h264", {"-c:v:0", "h264_qsv"}},
      {{"-c:v", "hevc_qsv"}, "mpeg2video", {"-c:v:0", "mpeg2_qsv"}},
      {{"-c:v", "hevc_qsv"}, "prores", {}},
      {{"-c:v", "hevc_qsv"}, "", {}},
      {{"-c:v", "libx265"}, "h264", {}},
      {{"-c:v", "copy"}, "", {}},
      {{"-c:v"}, "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(hwaccel_for(c.encoder, c.codec), c.expected) << c.encoder.back();
}

}  // namespace
}  // namespace vm::dub_export
