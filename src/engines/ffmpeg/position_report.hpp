// FFmpeg's position reports of "-progress": "out_time_us=N" and "out_time_ms=N", both carrying
// microseconds (the "_ms" key is a historical misnomer).
#pragma once
#include <optional>
#include <string_view>

namespace vm {

// True for a line of at least 12 bytes beginning with "out_time_us=" or "out_time_ms=".
bool is_position_report(std::string_view line);

// The position in seconds of such a line: its value, trimmed of white space and read as a
// decimal number, divided by 1,000,000. nullopt for other lines and for values that do not
// parse ("N/A" before FFmpeg has a time).
std::optional<double> position_report_seconds(std::string_view line);

}  // namespace vm
