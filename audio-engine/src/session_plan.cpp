// Plan binding (seconds to output frames) and the session's wire types.
#include <cmath>
#include <sstream>

#include "velmaris/audio/session.hpp"

namespace vm::audio {

namespace {

// Equal to 2^53 - 1, the end of the range in which a double holds each whole number exactly, so
// frame counts computed in double do not lose single frames.
constexpr double kMaxFrames = 9'007'199'254'740'991.0;

// Converts media seconds to output frames, so a higher speed gives fewer of them: 10 s at rate
// 48000 and speed 2 is 240000. A speed of zero yields infinity or NaN, which the finite test
// refuses. On failure out keeps its old value.
bool frame_value(double seconds, uint32_t rate, double speed, uint64_t& out) {
  const double v = seconds * static_cast<double>(rate) / speed;
  if (!std::isfinite(v) || v < 0 || v > kMaxFrames) return false;
  out = static_cast<uint64_t>(std::llround(v));
  return true;
}

}  // namespace

AudioError session::error(std::string message) { return {AudioErrorCode::DecodeFailed, std::move(message)}; }

ProcessCommand session::process(const std::string& program) { return process_command(program); }

// Uses the same conversion as the placements, so gain points and sources stay aligned at any
// speed. One bad point refuses the whole envelope, and an empty list gives an empty envelope
// rather than an error.
Result<Envelope> envelope_frames(const std::vector<TimedPoint>& points, uint32_t rate, double speed) {
  const AudioError bad = session::error("Enveloppe audio invalide.");
  if (points.size() > kMaxEnvelopePoints) return bad;
  auto out = std::make_shared<std::vector<EnvPoint>>();
  out->reserve(points.size());
  for (const TimedPoint& p : points) {
    uint64_t f = 0;
    if (!frame_value(p.time, rate, speed, f)) return bad;
    if (!std::isfinite(p.gain) || p.gain < 0.0f || p.gain > 4.0f) return bad;
    // Order is tested on rounded frames, and equal frames pass, which allows a sudden gain step.
    // At rate 48000 and speed 1, 0.5 s and 0.50001 s both land on frame 24000.
    if (!out->empty() && f < out->back().frame) return bad;
    out->push_back({f, p.gain});
  }
  return Envelope(std::move(out));
}

// Builds the mix in output frames for one generation, rate and speed. A change of rate or speed
// needs a new plan, because each stored position already has both folded in.
Result<MixPlan> session::plan(const LocalMedia& media, uint64_t generation, uint32_t rate, double speed) {
  const double total = std::round(static_cast<double>(rate) * media.duration / speed);
  // The total is already rounded, so less than half a frame has become 0 and is refused here; a
  // returned plan has at least one frame.
  if (!std::isfinite(total) || total < 1 || total > kMaxFrames) return error("Durée de média invalide.");
  MixPlan plan;
  plan.generation = generation;
  plan.end = static_cast<uint64_t>(total);
  plan.rate = rate;
  plan.gain = 1.0f;
  plan.muted = false;
  // Without placements each source starts at frame 0 and spans the whole plan. A list that is
  // present but empty takes the other path and gives a plan with no sources.
  if (!media.placements) {
    for (const LocalSource& s : media.sources) {
      MixSource m;
      m.start = 0;
      m.offset = 0;
      m.length = plan.end;
      m.source = s.source;
      plan.sources.push_back(std::move(m));
    }
    return plan;
  }
  for (const SourcePlacement& p : *media.placements) {
    MixSource m;
    // The offset is divided by speed too, so it counts frames of the sped-up sound, not of the
    // media: source_start 4 s at speed 2 and rate 48000 is 96000. WindowDecoder::start multiplies
    // by speed to get back to seconds.
    if (!frame_value(p.start, rate, speed, m.start) || !frame_value(p.source_start, rate, speed, m.offset) ||
        !frame_value(p.length, rate, speed, m.length))
      return error("Placement audio invalide.");
    if (p.envelope) {
      auto env = envelope_frames(*p.envelope, rate, speed);
      if (!env) return std::move(env).error();
      m.envelope = std::move(*env);
    }
    m.source = p.source;
    m.gain = p.gain;
    m.pan = p.pan;
    plan.sources.push_back(std::move(m));
  }
  return plan;
}

// Turns the clock's frame position back into media seconds, the inverse of frame_value: 96000
// frames at rate 48000 and speed 1.5 is 3 s.
double head(const playback::Status& status, uint64_t generation, uint32_t rate, double speed, double fallback,
            double duration) {
  double position = fallback;
  // A clock from another generation counts frames of another plan, so it must not be read with
  // this rate and speed; the fallback stands in for it, and also while preparing.
  if (auto c = status.read_clock(); c && c->generation == generation && c->phase != PlaybackPhase::Preparing) {
    uint64_t frames = c->position;
    // While the sound runs, the audible position is preferred to the clock's own when there is
    // one. Paused and ended phases use the clock's own position.
    if (c->phase != PlaybackPhase::Paused && c->phase != PlaybackPhase::Ended && c->audible) frames = *c->audible;
    position = static_cast<double>(frames) * speed / static_cast<double>(rate);
  }
  // A NaN duration means the length is not known, so no upper limit applies.
  if (std::isnan(duration)) return position;
  return std::min(position, duration);
}

// ---- SessionCommand ----

namespace {

using Kind = SessionCommand::Kind;

// The order of fields matters: the array form of a command gives its values in this order, while
// the object form matches them by name.
struct KindInfo {
  const char* name;
  Kind kind;
  std::vector<const char*> fields;
};

const std::vector<KindInfo>& kinds() {
  // Built once and kept for the life of the program, so the references handed out by kind_named
  // stay valid.
  static const std::vector<KindInfo> k{
      {"play", Kind::Play, {}},
      {"pause", Kind::Pause, {}},
      {"seek", Kind::Seek, {"seconds"}},
      {"rate", Kind::Rate, {"speed"}},
      {"videoReady", Kind::VideoReady, {"generation", "ready"}},
      {"videoAnchor", Kind::VideoAnchor, {"generation", "seconds", "age"}},
      {"syncTempo", Kind::SyncTempo, {"generation", "factor"}},
      {"loop", Kind::Loop, {"range"}},
      {"gain", Kind::Gain, {"gain"}},
      {"stopAt", Kind::StopAt, {"seconds"}},
  };
  return k;
}

// Joins names for error messages: three fields give `generation`, `seconds` or `age`.
std::string list_of(const std::vector<const char*>& names) {
  std::string s;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) s += i + 1 == names.size() ? " or " : ", ";
    s += std::string("`") + names[i] + "`";
  }
  return s;
}

[[noreturn]] void refuse(const std::string& what) { throw JsonError(what); }

// Checks the type only, so a negative or very large number passes through to whoever runs the
// command.
double number(const Json& v, const char* field) {
  if (!v.is_number()) refuse("invalid type: " + json_type_text(v) + ", expected f64 for `" + field + "`");
  return v.get<double>();
}

uint64_t unsigned_value(const Json& v, const char* field) {
  // A non-negative integer passes even if it is stored as signed. A number stored as floating
  // point, such as 5.0, is refused.
  if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<int64_t>() >= 0))
    refuse("invalid type: " + json_type_text(v) + ", expected u64 for `" + field + "`");
  return v.get<uint64_t>();
}

// Relies on read having matched the field name against the table first: the last branch of each
// kind takes whatever name is left, without testing it.
void set_field(SessionCommand& c, std::string_view field, const Json& v) {
  switch (c.kind) {
    case Kind::Seek:
      c.seconds = number(v, "seconds");
      break;
    case Kind::Rate:
      c.speed = number(v, "speed");
      break;
    case Kind::VideoReady:
      if (field == "generation")
        c.generation = unsigned_value(v, "generation");
      else if (!v.is_boolean())
        refuse("invalid type: " + json_type_text(v) + ", expected a boolean for `ready`");
      else
        c.ready = v.get<bool>();
      break;
    case Kind::VideoAnchor:
      if (field == "generation")
        c.generation = unsigned_value(v, "generation");
      else if (field == "seconds")
        c.seconds = number(v, "seconds");
      else
        c.age = number(v, "age");
      break;
    case Kind::SyncTempo:
      if (field == "generation")
        c.generation = unsigned_value(v, "generation");
      else
        c.factor = number(v, "factor");
      break;
    case Kind::Loop:
      // Null clears the range. For an array only the shape is checked here, not that the first
      // number is below the second.
      if (v.is_null()) {
        c.range.reset();
      } else if (v.is_array() && v.size() == 2 && v[0].is_number() && v[1].is_number()) {
        c.range = std::pair{v[0].get<double>(), v[1].get<double>()};
      } else {
        refuse("invalid value: " + json_type_text(v) + ", expected null or an array of two numbers for `range`");
      }
      break;
    case Kind::Gain:
      c.gain = static_cast<float>(number(v, "gain"));
      break;
    case Kind::StopAt:
      if (v.is_null())
        c.stop.reset();
      else
        c.stop = number(v, "seconds");
      break;
    default:
      break;
  }
}

// Matching is exact, including case. Both failures throw through refuse, which is why no return
// follows them.
const KindInfo& kind_named(const Json& v) {
  std::vector<const char*> names;
  for (const auto& k : kinds()) names.push_back(k.name);
  if (v.is_string()) {
    const std::string s = v.get<std::string>();
    for (const auto& k : kinds())
      if (s == k.name) return k;
    refuse("unknown variant `" + s + "`, expected one of " + list_of(names));
  }
  refuse("invalid type: " + json_type_text(v) + ", expected one of " + list_of(names));
}

std::string num(double v) {
  std::ostringstream o;
  // Seventeen significant digits are enough to tell any two doubles apart, at the cost of longer
  // text: 0.1 prints as 0.10000000000000001.
  o.precision(17);
  o << v;
  return o.str();
}

}  // namespace

// Accepts an object with named fields, such as kind seek with seconds 12.5, or an array such as
// ["seek", 12.5]. Anything malformed throws JsonError, so a caller never gets a half-filled
// command.
SessionCommand SessionCommand::read(const Json& value) {
  SessionCommand c;
  if (value.is_object()) {
    // The kind may stand anywhere among the keys, so the other fields are set aside until it is
    // known. The pointers refer into value, which outlives them.
    const Json* kind = nullptr;
    std::vector<std::pair<std::string, const Json*>> rest;
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (it.key() == "kind")
        kind = &it.value();
      else
        rest.emplace_back(it.key(), &it.value());
    }
    if (!kind) refuse("missing field `kind`");
    const KindInfo& info = kind_named(*kind);
    c.kind = info.kind;
    // Returns before the leftover keys are looked at, so extra fields on play or pause are
    // ignored, not refused.
    if (info.fields.empty()) return c;
    std::vector<bool> seen(info.fields.size(), false);
    for (const auto& [key, v] : rest) {
      size_t i = 0;
      while (i < info.fields.size() && key != info.fields[i]) ++i;
      if (i == info.fields.size()) refuse("unknown field `" + key + "`, expected " + list_of(info.fields));
      seen[i] = true;
      set_field(c, key, *v);
    }
    for (size_t i = 0; i < info.fields.size(); ++i) {
      if (seen[i]) continue;
      if (c.kind == Kind::Loop || c.kind == Kind::StopAt) continue;  // absent reads as null
      refuse(std::string("missing field `") + info.fields[i] + "`");
    }
    return c;
  }
  if (value.is_array()) {
    if (value.empty()) refuse("invalid length 0, expected a command kind");
    const KindInfo& info = kind_named(value[0]);
    c.kind = info.kind;
    // The array form has no optional elements: ["loop", null] needs its null, whereas the object
    // form may leave range out.
    if (value.size() != info.fields.size() + 1)
      refuse("invalid length " + std::to_string(value.size()) + ", expected " +
             std::to_string(info.fields.size() + 1) + " elements");
    for (size_t i = 0; i < info.fields.size(); ++i) set_field(c, info.fields[i], value[i + 1]);
    return c;
  }
  refuse("invalid type: " + json_type_text(value) + ", expected a command object");
}

std::string SessionCommand::text() const {
  switch (kind) {
    case Kind::Play:
      return "Play";
    case Kind::Pause:
      return "Pause";
    case Kind::Seek:
      return "Seek { seconds: " + num(seconds) + " }";
    case Kind::Rate:
      return "Rate { speed: " + num(speed) + " }";
    case Kind::VideoReady:
      return "VideoReady { generation: " + std::to_string(generation) + ", ready: " + (ready ? "true" : "false") +
             " }";
    case Kind::VideoAnchor:
      return "VideoAnchor { generation: " + std::to_string(generation) + ", seconds: " + num(seconds) +
             ", age: " + num(age) + " }";
    case Kind::SyncTempo:
      return "SyncTempo { generation: " + std::to_string(generation) + ", factor: " + num(factor) + " }";
    case Kind::Loop:
      return "Loop { range: " + (range ? "Some((" + num(range->first) + ", " + num(range->second) + "))" : "None") +
             " }";
    case Kind::Gain:
      return "Gain { gain: " + num(gain) + " }";
    case Kind::StopAt:
      return "StopAt { seconds: " + (stop ? "Some(" + num(*stop) + ")" : std::string("None")) + " }";
  }
  // Reached only if kind holds a value outside the cases above.
  return {};
}

// ---- SessionSnapshot ----

std::string_view phase_text(PlaybackPhase p) {
  // Indexed by the enumerator's numeric value, so the names must keep the enum's order, and a new
  // phase needs its name at the matching place.
  static constexpr std::string_view names[] = {"preparing", "paused", "playing", "buffering", "ended", "error"};
  return names[static_cast<size_t>(p)];
}

std::string_view outcome_text(StartOutcome o) {
  // Follows the same rule as phase_text: position in the array equals the numeric value of the
  // outcome.
  static constexpr std::string_view names[] = {"none", "joined", "stale", "bounds", "pcm", "latency"};
  return names[static_cast<size_t>(o)];
}

namespace {
// JSON has no NaN or infinity, so an unknown duration, for instance, goes out as null.
Json finite_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }
Json opt_finite(const std::optional<double>& v) { return v ? finite_or_null(*v) : Json(nullptr); }
}  // namespace

// Absent optional values are written as null, not left out, so a reader finds the same keys in
// each snapshot.
Json to_json(const SessionSnapshot& s) {
  Json j = Json::object();
  j["generation"] = s.generation;
  j["phase"] = std::string(phase_text(s.phase));
  j["position"] = finite_or_null(s.position);
  j["audibleSeconds"] = opt_finite(s.audible_seconds);
  j["clockAgeSeconds"] = opt_finite(s.clock_age_seconds);
  j["advancing"] = s.advancing;
  j["speed"] = finite_or_null(s.speed);
  j["clockRate"] = finite_or_null(s.clock_rate);
  j["loopIteration"] = s.loop_iteration;
  j["duration"] = finite_or_null(s.duration);
  j["fps"] = finite_or_null(s.fps);
  j["wantsPlay"] = s.wants_play;
  j["underruns"] = s.underruns;
  j["startOffset"] = opt_finite(s.start_offset);
  j["startOutcome"] = s.start_outcome ? Json(std::string(outcome_text(*s.start_outcome))) : Json(nullptr);
  j["error"] = s.error ? to_json(*s.error) : Json(nullptr);
  j["effective"] = to_json(s.effective);
  j["lateSources"] = s.late_sources;
  return j;
}

}  // namespace vm::audio
