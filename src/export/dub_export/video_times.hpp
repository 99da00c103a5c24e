// The pieces of a dubbed-video command line that do not depend on the takes: the times of the
// range in the seeked source, the video chain with its preview branch, the base range of the mix
// and the preview output's pattern.
#pragma once
#include <optional>
#include <string>

namespace vm::dub_export {

// Seconds: start = max(startSec, 0) (0 when absent); end = start + duration; seek = 0 in copy
// mode, else max(start − pre-roll, 0) to the nearest millisecond (halves away from zero);
// in_start and in_end are start and end in the seeked source.
struct DubVideoTimes {
  double start = 0;
  double end = 0;
  double seek = 0;
  double in_start = 0;
  double in_end = 0;
};
DubVideoTimes dub_video_times(std::optional<double> start_sec, double duration_sec, bool copy_mode, double preroll);

// "{label}atrim=start={from}:end={to},asetpts=PTS-{from}/TB,aresample=48000:first_pts=0[dbase_range];"
std::string base_range_chain(const std::string& label, double from, double to);

// "[0:v:0]trim=start={s}:end={e},setpts=PTS-{s}/TB,split=2[venc][vprevin];[vprevin]fps=3,scale=480:-2[vprev]"
std::string video_preview_chain(double in_start, double in_end);

// The preview folder joined with "p-%06d.jpg", as text (invalid UTF-8 replaced); a "%" of the
// folder is doubled so that FFmpeg's image2 pattern reads it as itself.
std::string preview_pattern(const std::string& folder);

}  // namespace vm::dub_export
