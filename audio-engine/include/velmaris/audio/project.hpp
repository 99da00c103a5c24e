// The project mix plan as the interface sends it: sources placed on the project timeline in
// plan frames (a count f stands for f × speed ÷ sampleRate seconds), each a registered medium
// with gain, pan, an optional envelope and pitch handling. `ProjectPlan::resolve` validates a plan
// and binds each source to its medium, giving the `LocalMedia` that the session installs.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velmaris/audio/session.hpp"
#include "velmaris/base/json.hpp"

namespace vm::audio {

using EnvelopeInput = std::vector<std::pair<double, double>>;

struct ProjectSource {
  std::string id;
  std::string media_key;
  uint32_t audio_index = 0;
  uint64_t start_frame = 0;
  uint64_t source_start_frame = 0;
  uint64_t frame_count = 0;
  float gain = 1.0f;
  float pan = 0.0f;
  bool preserve_pitch = true;
  std::optional<EnvelopeInput> envelope;

  static ProjectSource read(const Json& value);
};

// What the caller's lookup answers for (media key, audio stream index).
struct BoundMedium {
  MediaInput input;
  double media_start = 0;
  uint32_t media_rate = 48000;
  StreamFormat format;
};
using MediaLookup = std::function<Result<BoundMedium>(const std::string& key, uint32_t audio_index)>;

struct ProjectPlan {
  uint64_t generation = 0;
  std::string project_id;
  uint32_t sample_rate = 48000;
  double speed = 1;
  uint64_t duration_frames = 0;
  float master_gain = 1;
  bool muted = false;
  std::vector<ProjectSource> sources;

  // Object or array form; throws vm::JsonError naming what was expected.
  static ProjectPlan read(const Json& value);
  Result<LocalMedia> resolve(const std::string& project_id, double duration, double fps,
                             const MediaLookup& lookup) const;
};

struct ProjectEnvelope {
  std::string project_id;
  std::string source_id;
  std::optional<EnvelopeInput> envelope;

  static ProjectEnvelope read(const Json& value);
  Result<std::pair<std::string, TimedEnvelope>> resolve(const std::string& project_id) const;
};

Result<TimedEnvelope> parse_envelope(const EnvelopeInput& points);
AudioError foreign_project();

}  // namespace vm::audio
