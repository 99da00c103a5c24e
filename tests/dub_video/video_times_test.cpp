// The range times, the video and base-range chains and the preview pattern of a dubbed video.
#include <gtest/gtest.h>

#include "export/dub_export/video_times.hpp"

namespace vm::dub_export {
namespace {

// Apart from the negative start, which counts as 0, seek plus in_start gives back the start asked
// for.
TEST(DubVideoTimes, SeekAndInFileRange) {
  struct Case {
    std::optional<double> start;
    double duration;
    bool copy;
    double seek, in_start, in_end;
  };
  // The seek is kept to whole milliseconds and the rest stays in the range: 30.2504 less the lead
  // of 30 seeks to 0.25 and leaves 30.0004, while 30.0004 seeks to 0. Copy does not seek at all,
  // so 100 stays 100 to 120.
  const Case cases[] = {
      {std::nullopt, 20, false, 0, 0, 20},   {10, 20, false, 0, 10, 30},      {100, 20, false, 70, 30, 50},
      {-5, 20, false, 0, 0, 20},             {100, 20, true, 0, 100, 120},    {30.0004, 1, false, 0, 30.0004, 31.0004},
      {30.2504, 1, false, 0.25, 30.0004, 31.0004},
  };
  for (const auto& c : cases) {
    const DubVideoTimes t = dub_video_times(c.start, c.duration, c.copy, 30);
    EXPECT_DOUBLE_EQ(t.seek, c.seek) << c.start.value_or(-1);
    // Differences such as 30.2504 - 0.25 need not be exact in binary, hence the tolerance.
    EXPECT_NEAR(t.in_start, c.in_start, 1e-9);
    EXPECT_NEAR(t.in_end, c.in_end, 1e-9);
  }
}

TEST(DubVideoTimes, ChainsAndPattern) {
  EXPECT_EQ(video_preview_chain(30, 50),
            "[0:v:0]trim=start=30.000:end=50.000,setpts=PTS-30.000/TB,split=2[venc][vprevin];"
            "[vprevin]fps=3,scale=480:-2[vprev]");
  EXPECT_EQ(base_range_chain("[0:a:0]", 30, 50),
            "[0:a:0]atrim=start=30.000:end=50.000,asetpts=PTS-30.000/TB,aresample=48000:first_pts=0[dbase_range];");
  EXPECT_EQ(base_range_chain("[1:a]", 100, 120),
            "[1:a]atrim=start=100.000:end=120.000,asetpts=PTS-100.000/TB,aresample=48000:first_pts=0[dbase_range];");
  EXPECT_EQ(preview_pattern("/home/u/.cache/app.velmaris/dub-export-preview"),
            "/home/u/.cache/app.velmaris/dub-export-preview/p-%06d.jpg");
  // ffmpeg reads % in an image pattern as the start of the frame number, so one in the folder's
  // name must be doubled.
  EXPECT_EQ(preview_pattern("/home/100%/c/dub-export-preview"), "/home/100%%/c/dub-export-preview/p-%06d.jpg");
}

}  // namespace
}  // namespace vm::dub_export
