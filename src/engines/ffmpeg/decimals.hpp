// Times, gains and factors as the FFmpeg command lines of the exports write them: fixed-point
// with a given number of decimals ("%.3f": 12.5 becomes 12.500), no grouping.
#pragma once
#include <cstdio>
#include <string>

namespace vm::ffmpeg_text {

inline std::string decimals(double v, int places = 3) {
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.*f", places, v);
  return buf;
}

}  // namespace vm::ffmpeg_text
