// The local separation run: the downloaded separator started on a prepared WAV with one model
// or a pipeline, its progress lines forwarded, its two stems checked; and its cancel.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "engines/downloads/http_get.hpp"
#include "engines/local_separation/state.hpp"
#include "velmaris/base/json.hpp"
#include "velmaris/host/events.hpp"

namespace vm::local_separation {

inline constexpr const char* kProgressEvent = "local-separation://progress";

struct StartArgs {
  std::string project_id;
  std::string model_id;
  std::string in_wav;
  std::string stem_id;
  std::optional<std::string> pipeline_id;
};

// One progress line of the engine as the seven-key payload, or nullopt when it is not one.
std::optional<Json> parse_sidecar_event(std::string_view line);

// "velmaris-pipeline-{stemId}.json" in the system temporary folder.
std::string pipeline_file_path(const std::string& stem_id);

// {"instrumental","vocals"} or throws LocalSepError with the run's texts.
// `start_local_separation`.
Json start_separation(host::EventBus& events, const downloads::ServerConfig& server, LocalSepChild& slot,
                      const StartArgs& args);

// Raises the cancel flag, takes the run out of the slot, kills its engine and deletes its outputs.
// `cancel_local_separation`.
void cancel_separation(LocalSepChild& slot, LocalSepCancel& cancel);

}  // namespace vm::local_separation
