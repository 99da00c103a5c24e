/*
 * Turns project JSON into typed plans and envelope updates, then checks them and converts frame
 * counts into seconds for playback. The work has two stages with different failure styles: the
 * `read` functions throw through `refuse` when the JSON has the wrong shape, while the `resolve`
 * functions return an error in a `Result` when well-formed values are unacceptable. Objects and
 * arrays both go through `read_record`, which hands each value to a callback by its position in a
 * key list, so the order of that list must match the callback's `switch`. Envelope points pass
 * through `parse_envelope` whether they arrive inside a plan or as a separate update.
 */
#include "velmaris/audio/project.hpp"

#include <cmath>
#include <set>

namespace vm::audio {

namespace {

// Below this bound every integer converts to double exactly, which the frame-to-seconds arithmetic
// in `ProjectPlan::resolve` depends on.
constexpr uint64_t kFrameLimit = 9'007'199'254'740'992ull;  // 2^53

// Leaves by throwing, so code after a failed check can assume the check passed.
[[noreturn]] void refuse(const std::string& what) { throw JsonError(what); }

std::string key_list(const std::vector<const char*>& keys) {
  std::string s;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i) s += ", ";
    s += std::string("`") + keys[i] + "`";
  }
  return s;
}

uint64_t read_unsigned(const Json& v, const char* key, uint64_t max) {
  // The sign is tested only for values stored as signed. Reading a huge unsigned value as
  // `int64_t` could turn it negative and reject a valid number. A float such as 3.0 is refused
  // too, because it isn't stored as an integer.
  if (!v.is_number_integer() || (v.is_number_integer() && !v.is_number_unsigned() && v.get<int64_t>() < 0))
    refuse("invalid type: " + json_type_text(v) + ", expected an unsigned integer for `" + key + "`");
  const uint64_t u = v.get<uint64_t>();
  if (u > max) refuse("invalid value: integer `" + std::to_string(u) + "`, out of range for `" + key + "`");
  return u;
}

double read_f64(const Json& v, const char* key) {
  if (!v.is_number()) refuse("invalid type: " + json_type_text(v) + ", expected f64 for `" + key + "`");
  return v.get<double>();
}

// Only the type is checked here; ranges wait until `ProjectPlan::resolve`, which sees the value
// already rounded to float.
float read_f32(const Json& v, const char* key) { return static_cast<float>(read_f64(v, key)); }

std::string read_text(const Json& v, const char* key) {
  if (!v.is_string()) refuse("invalid type: " + json_type_text(v) + ", expected a string for `" + key + "`");
  return v.get<std::string>();
}

bool read_flag(const Json& v, const char* key) {
  if (!v.is_boolean()) refuse("invalid type: " + json_type_text(v) + ", expected a boolean for `" + key + "`");
  return v.get<bool>();
}

std::optional<EnvelopeInput> read_points(const Json& v) {
  // Null means no envelope, while an empty array yields a present but empty list; the two stay
  // distinct from here on.
  if (v.is_null()) return std::nullopt;
  if (!v.is_array()) refuse("invalid type: " + json_type_text(v) + ", expected a sequence for `envelope`");
  EnvelopeInput points;
  points.reserve(v.size());
  for (const Json& p : v) {
    if (!p.is_array() || p.size() != 2 || !p[0].is_number() || !p[1].is_number())
      refuse("invalid value: " + json_type_text(p) + ", expected an envelope point [time, gain]");
    points.emplace_back(p[0].get<double>(), p[1].get<double>());
  }
  return points;
}

// Gives each field of `keys` its value, in object or array form.
template <class Set>
void read_record(const Json& value, const char* what, const std::vector<const char*>& keys, size_t optional_tail,
                 Set set) {
  // Object form accepts fields in any order and looks up each key's index, so the callback sees
  // the same indices as in array form.
  if (value.is_object()) {
    std::vector<bool> seen(keys.size(), false);
    for (auto it = value.begin(); it != value.end(); ++it) {
      size_t i = 0;
      while (i < keys.size() && it.key() != keys[i]) ++i;
      if (i == keys.size()) refuse("unknown field `" + it.key() + "`, expected one of " + key_list(keys));
      seen[i] = true;
      set(i, it.value());
    }
    // Only the leading fields are mandatory. With 10 keys and a tail of 1, indices 0 to 8 must be
    // present and index 9 may be absent. Adding the tail to `i` avoids an unsigned subtraction
    // that could wrap.
    for (size_t i = 0; i + optional_tail < keys.size(); ++i)
      if (!seen[i]) refuse(std::string("missing field `") + keys[i] + "`");
    return;
  }
  if (value.is_array()) {
    // The tail is given whole or left out whole: 10 keys with a tail of 1 accept 10 or 9 elements.
    // Fields left out never reach `set` and keep their defaults.
    if (value.size() != keys.size() && value.size() + optional_tail != keys.size())
      refuse("invalid length " + std::to_string(value.size()) + ", expected " + what);
    for (size_t i = 0; i < value.size(); ++i) set(i, value[i]);
    return;
  }
  refuse("invalid type: " + json_type_text(value) + ", expected " + what);
}

AudioError invalid_plan() { return {AudioErrorCode::DecodeFailed, "Plan audio invalide."}; }

}  // namespace

AudioError foreign_project() { return {AudioErrorCode::MediaUnauthorized, "Ce plan appartient à un autre projet."}; }

ProjectSource ProjectSource::read(const Json& value) {
  static const std::vector<const char*> keys{"id",        "mediaKey", "audioIndex", "startFrame",    "sourceStartFrame",
                                             "frameCount", "gain",     "pan",        "preservePitch", "envelope"};
  ProjectSource s;
  read_record(value, "a source of 9 or 10 elements", keys, 1, [&](size_t i, const Json& v) {
    switch (i) {
      case 0: s.id = read_text(v, "id"); break;
      case 1: s.media_key = read_text(v, "mediaKey"); break;
      // The maximum passed to `read_unsigned` is what makes the narrowing cast lossless.
      case 2: s.audio_index = static_cast<uint32_t>(read_unsigned(v, "audioIndex", UINT32_MAX)); break;
      case 3: s.start_frame = read_unsigned(v, "startFrame", UINT64_MAX); break;
      case 4: s.source_start_frame = read_unsigned(v, "sourceStartFrame", UINT64_MAX); break;
      case 5: s.frame_count = read_unsigned(v, "frameCount", UINT64_MAX); break;
      case 6: s.gain = read_f32(v, "gain"); break;
      case 7: s.pan = read_f32(v, "pan"); break;
      case 8: s.preserve_pitch = read_flag(v, "preservePitch"); break;
      default: s.envelope = read_points(v); break;
    }
  });
  return s;
}

ProjectPlan ProjectPlan::read(const Json& value) {
  static const std::vector<const char*> keys{"generation",     "projectId",  "sampleRate", "speed",
                                             "durationFrames", "masterGain", "muted",      "sources"};
  ProjectPlan p;
  read_record(value, "a plan of 8 elements", keys, 0, [&](size_t i, const Json& v) {
    switch (i) {
      case 0: p.generation = read_unsigned(v, "generation", UINT64_MAX); break;
      case 1: p.project_id = read_text(v, "projectId"); break;
      case 2: p.sample_rate = static_cast<uint32_t>(read_unsigned(v, "sampleRate", UINT32_MAX)); break;
      case 3: p.speed = read_f64(v, "speed"); break;
      case 4: p.duration_frames = read_unsigned(v, "durationFrames", UINT64_MAX); break;
      case 5: p.master_gain = read_f32(v, "masterGain"); break;
      case 6: p.muted = read_flag(v, "muted"); break;
      default:
        if (!v.is_array()) refuse("invalid type: " + json_type_text(v) + ", expected a sequence for `sources`");
        p.sources.clear();
        p.sources.reserve(v.size());
        // A malformed source throws out of the whole read, so no partly filled plan is returned.
        for (const Json& s : v) p.sources.push_back(ProjectSource::read(s));
        break;
    }
  });
  return p;
}

ProjectEnvelope ProjectEnvelope::read(const Json& value) {
  static const std::vector<const char*> keys{"projectId", "sourceId", "envelope"};
  ProjectEnvelope e;
  bool array_form = value.is_array();
  // `read_record` alone would accept two elements because the envelope is its optional tail. Array
  // form must therefore spell out a null envelope, whereas object form may omit the key.
  if (array_form && value.size() != 3) refuse("invalid length " + std::to_string(value.size()) + ", expected 3");
  read_record(value, "an envelope update of 3 elements", keys, 1, [&](size_t i, const Json& v) {
    switch (i) {
      case 0: e.project_id = read_text(v, "projectId"); break;
      case 1: e.source_id = read_text(v, "sourceId"); break;
      default: e.envelope = read_points(v); break;
    }
  });
  return e;
}

// Accepts points in time order and stops at the first bad one. An empty list gives a non-null
// envelope with no points, unlike the null one used for an absent envelope.
Result<TimedEnvelope> parse_envelope(const EnvelopeInput& points) {
  const AudioError bad{AudioErrorCode::DecodeFailed, "Enveloppe audio invalide."};
  if (points.size() > kMaxEnvelopePoints) return bad;
  auto out = std::make_shared<std::vector<TimedPoint>>();
  out->reserve(points.size());
  double previous = 0;
  for (const auto& [time, gain] : points) {
    // Starting `previous` at 0 also rejects negative times. Equal times are allowed, so 0, 1, 1, 2
    // passes and can describe a sudden gain change, but 0, 2, 1 fails at the third point.
    if (!std::isfinite(time) || time < previous) return bad;
    if (!std::isfinite(gain) || gain < 0 || gain > 4) return bad;
    out->push_back({time, static_cast<float>(gain)});
    previous = time;
  }
  return TimedEnvelope(std::move(out));
}

Result<LocalMedia> ProjectPlan::resolve(const std::string& player_project, double duration, double fps,
                                        const MediaLookup& lookup) const {
  // Tested first, so a plan for another project gets that error whatever else is wrong with it.
  if (project_id != player_project) return foreign_project();
  // The finite checks are needed because NaN compares false against both limits and would slip
  // through. `master_gain` is only validated here and isn't copied into the returned media.
  if (generation == 0 || sample_rate < 8000 || sample_rate > 384000 || !std::isfinite(speed) || speed < 0.05 ||
      speed > 4 || !std::isfinite(master_gain) || master_gain < 0 || master_gain > 1 ||
      sources.size() > kMaxPlanSources)
    return invalid_plan();
  // One output frame covers `speed / sample_rate` seconds of the timeline. At 48000 Hz and speed
  // 2, 480000 frames cover 20 seconds, and the player's duration may differ from that by at most
  // one frame's worth, 1/24000 s.
  const double step = speed / static_cast<double>(sample_rate);
  if (std::fabs(static_cast<double>(duration_frames) * step - duration) > step) return invalid_plan();

  LocalMedia media;
  media.duration = duration;
  media.fps = fps;
  // Makes the placement list present even when the plan has no sources, so the result holds an
  // empty list instead of none.
  media.placements.emplace();
  std::set<std::string> ids;
  for (size_t i = 0; i < sources.size(); ++i) {
    const ProjectSource& s = sources[i];
    // `insert` reports false for an id already seen, so ids are unique within a plan.
    if (s.id.empty() || !ids.insert(s.id).second) return invalid_plan();
    if (!std::isfinite(s.gain) || s.gain < 0.0f) return invalid_plan();
    if (!std::isfinite(s.pan) || std::fabs(s.pan) > 1.0f) return invalid_plan();
    if (s.start_frame >= kFrameLimit || s.source_start_frame >= kFrameLimit || s.frame_count >= kFrameLimit)
      return invalid_plan();
    TimedEnvelope envelope;
    if (s.envelope) {
      auto parsed = parse_envelope(*s.envelope);
      if (!parsed) return std::move(parsed).error();
      envelope = std::move(*parsed);
    }
    // Runs once per source, after that source's own values have passed, so two sources with the
    // same key are looked up twice. A failure drops everything gathered so far.
    auto bound = lookup(s.media_key, s.audio_index);
    if (!bound) return std::move(bound).error();
    // Each pass appends one source and one placement, so this index is valid in both lists and
    // links the placement to its source.
    const uint32_t index = static_cast<uint32_t>(i);
    media.sources.push_back(
        LocalSource{std::move(bound->input), bound->media_start, index, s.audio_index, bound->media_rate, s.preserve_pitch,
                    std::move(bound->format)});
    SourcePlacement p;
    p.id = s.id;
    p.envelope = std::move(envelope);
    p.source = index;
    // Multiplying by speed turns output frames into timeline seconds: frame 48000 at 48000 Hz and
    // speed 0.5 starts at 0.5 s.
    p.start = static_cast<double>(s.start_frame) * speed / sample_rate;
    p.source_start = static_cast<double>(s.source_start_frame) * speed / sample_rate;
    p.length = static_cast<double>(s.frame_count) * speed / sample_rate;
    p.gain = s.gain;
    p.pan = s.pan;
    media.placements->push_back(std::move(p));
  }
  return media;
}

Result<std::pair<std::string, TimedEnvelope>> ProjectEnvelope::resolve(const std::string& player_project) const {
  if (project_id != player_project) return foreign_project();
  // A null envelope is a successful result, paired with the source id. Whether that id belongs to
  // a known source isn't checked here.
  if (!envelope) return std::pair<std::string, TimedEnvelope>{source_id, nullptr};
  auto parsed = parse_envelope(*envelope);
  if (!parsed) return std::move(parsed).error();
  return std::pair<std::string, TimedEnvelope>{source_id, std::move(*parsed)};
}

}  // namespace vm::audio
