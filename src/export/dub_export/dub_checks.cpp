/*
 * Tests a dub export's settings in three steps, from cheap to costly: the numbers alone, then the
 * files on disk, then the lengths measured from those files. The steps share no state and refuse
 * by throwing; a normal return means no objection. The reach check compares times and relies on
 * the finite values that check_dub_values ensures, so it belongs after it.
 */
#include "export/dub_export/dub_checks.hpp"

#include <algorithm>
#include <cmath>

#include "export/dub_export/take_premix.hpp"
#include "export/export_output/settings_reader.hpp"
#include "export/export_output/source_facts.hpp"
#include "engines/ffmpeg/decimals.hpp"

namespace vm::dub_export {

using export_output::SettingError;

namespace {

std::string take_field(size_t i, const char* key) { return "takes[" + std::to_string(i) + "]." + key; }

std::string seconds_text(double s) { return ffmpeg_text::decimals(s) + " s"; }

// A file whose layout the pre-mix reader understands is measured by its frame count; FFprobe is
// asked only about the others.
std::optional<double> file_seconds(const std::string& path, const std::string& ffprobe) {
  if (const auto layout = read_premix_layout(path)) return static_cast<double>(layout->frames) / kMixRate;
  return export_output::probe_source_facts(ffprobe, path).duration_sec;
}

}  // namespace

void check_dub_values(double duration_sec, std::optional<double> start_sec, const std::vector<DubTakeInput>& takes) {
  if (!std::isfinite(duration_sec) || !(duration_sec > 0))
    throw SettingError("durationSec", "une durée finie et supérieure à 0 est attendue");
  if (start_sec && !std::isfinite(*start_sec)) throw SettingError("startSec", "un temps fini est attendu");
  for (size_t i = 0; i < takes.size(); ++i) {
    // A gain or pan too large for a float arrives from the JSON reader as an infinity and is
    // refused here under its own field name.
    if (!std::isfinite(takes[i].gain)) throw SettingError(take_field(i, "gain"), "un nombre fini est attendu");
    if (!std::isfinite(takes[i].pan)) throw SettingError(take_field(i, "pan"), "un nombre fini est attendu");
  }
}

void check_dub_sources(const std::vector<DubTakeInput>& takes, const std::vector<std::string>& others) {
  for (const std::string& path : others) export_output::require_regular_source(path);
  for (const DubTakeInput& t : takes) export_output::require_regular_source(t.file_path);
}

std::optional<double> take_end_sec(const DubTakeInput& take, const std::string& ffprobe) {
  double length = static_cast<double>(take.duration_ms) / 1000.0;
  // A zero duration means the take plays to the end of its file. With a delay of 2000 ms, a trim
  // of 500 ms and a file of 3 s, it ends at 2 + 2.5 = 4.5 s. A trim past the file's end gives a
  // length of 0, not a negative one.
  if (take.duration_ms == 0) {
    const auto file = file_seconds(take.file_path, ffprobe);
    if (!file) return std::nullopt;
    length = std::max(0.0, *file - static_cast<double>(take.trim_ms) / 1000.0);
  }
  return static_cast<double>(take.delay_ms) / 1000.0 + length;
}

void check_dub_audio_reach(const DubAudioExportConfig& c, const std::string& ffprobe) {
  const double start = std::max(c.start_sec.value_or(0.0), 0.0);
  double reach = 0;
  const std::optional<std::string>& base = c.base_stem_path ? c.base_stem_path : c.source_path;
  const bool mix = c.scope == "mix";
  // The voices are laid over silence: the source, when the interface names it, says how long
  // the film is; the base of a mix is the stem (or the source).
  const std::optional<std::string>& film = mix ? base : c.source_path;
  if (film) {
    const auto length = export_output::probe_source_facts(ffprobe, *film).duration_sec;
    // One unknown length ends the whole check, because a reach computed without it could refuse a
    // valid duration.
    if (!length) return;
    if (mix && c.start_sec && start >= *length)
      throw SettingError("startSec", "le début est au-delà de la fin de la base (" + seconds_text(*length) + ")");
    // Take ends are not shifted by the start, as their delays count from the start of the render.
    // A 60 s base started at 50 s leaves 10 s; a take ending at 12 s raises the reach to 12, so
    // durations up to 17 s pass with the margin.
    reach = std::max(reach, *length - start);
  }
  for (const DubTakeInput& t : c.takes) {
    const auto end = take_end_sec(t, ffprobe);
    if (!end) return;
    reach = std::max(reach, *end);
  }
  if (c.duration_sec > reach + kReachMarginSec)
    throw SettingError("durationSec", seconds_text(c.duration_sec) + " dépasse ce que la base et les prises couvrent (" +
                                          seconds_text(reach) + ")");
}

}  // namespace vm::dub_export
