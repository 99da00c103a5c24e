/*
 * Computes the range's times and writes the filter text that uses them. The chains for the seeked
 * source must receive in_start and in_end, and an unseeked input start and end. Both chains shift
 * their cut to begin at zero, which keeps sound and picture aligned.
 */
#include "export/dub_export/video_times.hpp"

#include <cmath>

#include "engines/ffmpeg/decimals.hpp"
#include "velmaris/base/text.hpp"

namespace vm::dub_export {

using ffmpeg_text::decimals;

DubVideoTimes dub_video_times(std::optional<double> start_sec, double duration_sec, bool copy_mode, double preroll) {
  DubVideoTimes t;
  t.start = start_sec && *start_sec > 0 ? *start_sec : 0.0;
  t.end = t.start + duration_sec;
  if (!copy_mode) {
    const double seek = t.start - preroll;
    t.seek = seek > 0 ? std::round(seek * 1000.0) / 1000.0 : 0.0;
  }
  // Taken from the rounded seek, so the rounding is made up for by the trim: start 45.1234 with a
  // pre-roll of 30 seeks to 15.123 and trims from 30.0004.
  t.in_start = t.start - t.seek;
  t.in_end = t.end - t.seek;
  return t;
}

std::string base_range_chain(const std::string& label, double from, double to) {
  return label + "atrim=start=" + decimals(from) + ":end=" + decimals(to) + ",asetpts=PTS-" + decimals(from) +
         "/TB,aresample=48000:first_pts=0[dbase_range];";
}

std::string video_preview_chain(double in_start, double in_end) {
  return "[0:v:0]trim=start=" + decimals(in_start) + ":end=" + decimals(in_end) + ",setpts=PTS-" + decimals(in_start) +
         "/TB,split=2[venc][vprevin];[vprevin]fps=3,scale=480:-2[vprev]";
}

std::string preview_pattern(const std::string& folder) {
  std::string escaped;
  for (char c : lossy_utf8(folder)) {
    escaped += c;
    if (c == '%') escaped += '%';
  }
  return escaped + "/p-%06d.jpg";
}

}  // namespace vm::dub_export
