// What an FFprobe JSON answer says of its first audio stream.
#pragma once
#include <cstdint>

#include "velmaris/base/json.hpp"

namespace vm::audio_separation {

struct AudioProbe {
  uint32_t channels = 2;       // 2 when the stream gives none
  uint32_t sample_rate = 48000;  // 48000 when the stream gives none (or a non-numeric one)
  double duration = 0;         // the format's, else the stream's, else 0
};

// Throws std::runtime_error "ffprobe: aucun flux" (no stream list) or "fichier sans piste audio".
AudioProbe parse_audio_probe(const Json& doc);

}  // namespace vm::audio_separation
