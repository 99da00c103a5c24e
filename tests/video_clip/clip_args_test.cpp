// The clip's FFmpeg command line, the name rules and the preview frame's command line.
#include <gtest/gtest.h>

#include "storage/clips/clips_dir.hpp"
#include "export/video_clip/clip_args.hpp"
#include "export/video_clip/preview_frame.hpp"

namespace vm::video_clip {
namespace {

using proxy::HwEncoder;
using Args = std::vector<std::string>;

// Checks the argument lists built for FFmpeg, and the rules for clip names, by comparing exact
// strings; FFmpeg itself is never started, so the media paths need not exist. This helper supplies
// a clip request with fixed project, source and file name, leaving the range and the HDR flag to
// each test. The tests share no state, and the order of arguments counts, because FFmpeg applies
// an option to the input or output that follows it.
VideoClipArgs clip(double start, double end, bool hdr = false) {
  return VideoClipArgs{"p1", "/media/source.mov", "extrait-1.mp4", start, end, hdr};
}

TEST(ClipArgs, WholeCommandLineForASoftwareSdrClip) {
  // The range 12.5 to 20 becomes a start and a duration, 20 - 12.5 = 7.500, not an end time. Both
  // stand after -i, so they act on the output. The question mark in 0:a? lets a source without
  // sound through instead of failing.
  EXPECT_EQ(build_clip_args(clip(12.5, 20), HwEncoder::Cpu, "/out/extrait-1.mp4"),
            (Args{"-y", "-nostdin", "-hide_banner", "-protocol_whitelist", "file,pipe,crypto", "-i",
                  "/media/source.mov", "-ss", "12.500", "-t", "7.500", "-map", "0:v:0", "-map", "0:a?", "-c:v",
                  "libx264", "-preset", "medium", "-crf", "18", "-pix_fmt", "yuv420p", "-af",
                  "aformat=channel_layouts=mono|stereo|5.1|7.1", "-c:a", "aac", "-b:a", "256k", "-sn", "-movflags",
                  "+faststart", "-progress", "pipe:2", "-nostats", "/out/extrait-1.mp4"}));
}

TEST(ClipArgs, EncoderOptionsBySourceKindAndFamily) {
  struct Case {
    bool hdr;
    HwEncoder encoder;
    Args expected;
  };
  // Shared by four of the HDR rows: only VideoToolbox keeps its hardware encoder for HDR, and the
  // other families fall back to this software one.
  const Args x265{"-c:v", "libx265", "-preset", "medium", "-crf", "20", "-pix_fmt", "yuv420p10le", "-tag:v", "hvc1"};
  // Each of the five encoders appears once with HDR and once without, so a new encoder needs two
  // rows.
  const Case cases[] = {
      {true, HwEncoder::Videotoolbox,
       {"-c:v", "hevc_videotoolbox", "-profile:v", "main10", "-q:v", "65", "-pix_fmt", "p010le", "-color_primaries",
        "bt2020", "-color_trc", "smpte2084", "-colorspace", "bt2020nc", "-tag:v", "hvc1"}},
      {true, HwEncoder::Nvenc, x265},
      {true, HwEncoder::Qsv, x265},
      {true, HwEncoder::Amf, x265},
      {true, HwEncoder::Cpu, x265},
      {false, HwEncoder::Videotoolbox, {"-c:v", "h264_videotoolbox", "-q:v", "62", "-pix_fmt", "yuv420p"}},
      {false, HwEncoder::Nvenc, {"-c:v", "h264_nvenc", "-preset", "p5", "-rc", "vbr", "-cq", "20", "-pix_fmt", "yuv420p"}},
      {false, HwEncoder::Qsv, {"-c:v", "h264_qsv", "-global_quality", "20", "-pix_fmt", "nv12"}},
      {false, HwEncoder::Amf,
       {"-c:v", "h264_amf", "-rc", "cqp", "-qp_i", "20", "-qp_p", "20", "-pix_fmt", "yuv420p"}},
      {false, HwEncoder::Cpu, {"-c:v", "libx264", "-preset", "medium", "-crf", "18", "-pix_fmt", "yuv420p"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(clip_video_encoder_args(c.hdr, c.encoder), c.expected)
        << "hdr " << c.hdr << " " << proxy::hw_encoder_name(c.encoder);
}

TEST(ClipArgs, RangeIsClampedToZero) {
  struct Case {
    double start, end;
    const char *ss, *t;
  };
  // A start of -3 is raised to 0 before the duration is taken, giving 10 and not 13. An end at or
  // before the start gives 0, never a negative. 0.0004 prints as 0.000 and its duration of 0.9996
  // as 1.000, since times are rounded to milliseconds.
  const Case cases[] = {{-3, 10, "0.000", "10.000"}, {5, 5, "5.000", "0.000"}, {8, 2, "8.000", "0.000"},
                        {0.0004, 1, "0.000", "1.000"}};
  for (const auto& c : cases) {
    const Args a = build_clip_args(clip(c.start, c.end), HwEncoder::Cpu, "o.mp4");
    // Positions 8 and 10 are the values after -ss and -t; an argument added ahead of them shifts
    // both.
    EXPECT_EQ(a[8], c.ss) << c.start;
    EXPECT_EQ(a[10], c.t) << c.start << " " << c.end;
  }
  EXPECT_EQ(clip_duration(clip(-3, 10)), 10);
  EXPECT_EQ(clip_duration(clip(8, 2)), 0);
}

TEST(ClipNames, DestinationAndSafeNameRules) {
  struct Case {
    std::string name;
    bool dest_ok;  // run_video_clip_extract's destination rule
    bool safe;     // is_safe_clip_filename (ids and deletions)
  };
  using namespace std::string_literals;
  // The two rules differ on one row only: a colon is accepted in a destination but not as a safe
  // name. The s suffix keeps the embedded NUL in the string, which a plain literal would cut
  // short.
  const Case cases[] = {
      {"", false, false},
      {"extrait-0192f3a4-7b6c-7d8e-9f00-112233445566.mp4", true, true},
      {"0192f3a4-7b6c-7d8e-9f00-112233445566", true, true},
      {"a.b.c", true, true},
      {"a..b", false, false},
      {"..mp4", false, false},
      {"..", false, false},
      {".", false, false},
      {"12:30.mp4", true, false},
      {"a/b.mp4", false, false},
      {"clip/", false, false},
      {"a\\b", false, false},
      {"clip\\", false, false},
      {"line\nfeed.mp4", false, false},
      {"nul\0.mp4"s, false, false},
      {"\0"s, false, false},
      {"blank name.mp4", true, true},
  };
  for (const auto& c : cases) {
    // The function returns the error text, so an empty result means the name is accepted.
    EXPECT_EQ(!dest_filename_error(c.name).has_value(), c.dest_ok) << "[" << c.name << "]";
    EXPECT_EQ(clips::is_safe_clip_filename(c.name), c.safe) << "[" << c.name << "]";
  }
  // An ordinary or empty name is put in the message as it is; one with a line feed is quoted and
  // escaped, which keeps the message on one line.
  EXPECT_EQ(*dest_filename_error(""), "invalid dest_filename: ");
  EXPECT_EQ(*dest_filename_error("a\nb"), "invalid dest_filename: \"a\\nb\"");
}

TEST(PreviewFrameArgs, SeeksWidthAndToneMapping) {
  struct Case {
    double time;
    uint32_t width;
    bool hdr, zscale;
    const char *input_seek, *output_seek;
    std::string filter;
  };
  // Ends with a comma because the scale filter is appended to it: tone mapping comes first, at the
  // source size, and the resize last.
  const std::string tone =
      "zscale=t=linear:npl=203:matrixin=bt2020nc:primariesin=bt2020:transferin=smpte2084,format=gbrpf32le,"
      "tonemap=hable:desat=0,zscale=t=bt709:m=bt470bg:p=bt709,format=yuv420p,";
  // The seek is split in two: the input jumps to two seconds before the wanted time, never below
  // 0, and the output covers the rest. Time 10 gives 8 and 2, 1.5 gives 0 and 1.5, and -5 gives 0
  // twice. Widths under 16 are raised to 16, while 17 passes unchanged. Tone mapping needs both an
  // HDR source and zscale; with either missing, the frame is only scaled.
  const Case cases[] = {
      {1.5, 640, false, true, "0.000", "1.500", "scale=640:-2:flags=bilinear"},
      {10, 640, false, false, "8.000", "2.000", "scale=640:-2:flags=bilinear"},
      {-5, 640, false, false, "0.000", "0.000", "scale=640:-2:flags=bilinear"},
      {3, 0, false, false, "1.000", "2.000", "scale=16:-2:flags=bilinear"},
      {3, 1, false, false, "1.000", "2.000", "scale=16:-2:flags=bilinear"},
      {3, 16, false, false, "1.000", "2.000", "scale=16:-2:flags=bilinear"},
      {3, 17, false, false, "1.000", "2.000", "scale=17:-2:flags=bilinear"},
      {3, 640, true, false, "1.000", "2.000", "scale=640:-2:flags=bilinear"},
      {3, 640, true, true, "1.000", "2.000", tone + "scale=640:-2:flags=bilinear"},
  };
  for (const auto& c : cases) {
    const Args a = build_preview_frame_args({"/v.mkv", c.time, c.width}, c.hdr, c.zscale);
    // The first -ss, ahead of -i, seeks in the file; the second decodes and drops frames up to the
    // exact time. The JPEG goes to standard output, so no file is written.
    EXPECT_EQ(a, (Args{"-nostdin", "-hide_banner", "-loglevel", "error", "-ss", c.input_seek, "-protocol_whitelist",
                       "file,pipe,crypto", "-i", "/v.mkv", "-ss", c.output_seek, "-frames:v", "1", "-vf", c.filter,
                       "-q:v", "4", "-f", "mjpeg", "pipe:1"}))
        << c.time << " " << c.width;
  }
  // For HLG only transferin changes, from smpte2084 to arib-std-b67; the rest of the chain matches
  // the PQ one above.
  EXPECT_EQ(preview_frame_filter(640, true, hdr::ColorTransfer::Hlg),
            "zscale=t=linear:npl=203:matrixin=bt2020nc:primariesin=bt2020:transferin=arib-std-b67,format=gbrpf32le,"
            "tonemap=hable:desat=0,zscale=t=bt709:m=bt470bg:p=bt709,format=yuv420p,scale=640:-2:flags=bilinear");
}

}  // namespace
}  // namespace vm::video_clip
