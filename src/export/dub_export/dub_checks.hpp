// What a dub export's settings must hold before anything is staged or started: finite times
// and gains, a duration above zero that does not reach past what the base and the takes hold
// (FFmpeg reads "-t 0" as no limit at all, and a silent base of 10⁹ s fills the disk), and
// sources that are regular files. Each refusal names the field (export_output::SettingError)
// or the file (export_output::SourceError).
#pragma once
#include <optional>
#include <string>

#include "export/dub_export/mix_graph.hpp"

namespace vm::dub_export {

// How far past the base's and the takes' end a render may go: the interface measures the
// film's length on its own player, which need not agree with FFprobe to the frame.
inline constexpr double kReachMarginSec = 5.0;

// The takes' numbers: finite gains and pans (as 32-bit floats), a finite duration above 0,
// a finite start.
void check_dub_values(double duration_sec, std::optional<double> start_sec, const std::vector<DubTakeInput>& takes);

// Every take's file and `others` (the base) are regular files.
void check_dub_sources(const std::vector<DubTakeInput>& takes, const std::vector<std::string>& others);

// Where a take ends in the mix, in seconds; none when its file's length cannot be told.
std::optional<double> take_end_sec(const DubTakeInput& take, const std::string& ffprobe);

// `durationSec` within the base's length after `startSec` (the source's for the voices, when
// it is given) or the takes' end, plus the margin; a start inside the base. Unknown lengths
// bound nothing.
void check_dub_audio_reach(const DubAudioExportConfig& c, const std::string& ffprobe);

}  // namespace vm::dub_export
