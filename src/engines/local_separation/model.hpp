// Separation models: <models>/<id>/ with "<id>.yaml", "<id>.ckpt" and the version marker
// ".version"; the single-model install and the sample rate a model expects.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engines/downloads/file_ref.hpp"
#include "engines/downloads/http_get.hpp"
#include "velmaris/host/events.hpp"

namespace vm::local_separation {

inline constexpr const char* kModelDownloadEvent = "local-separation://model-download-progress";

// The first line that, trimmed, is "sample_rate:" followed by an unsigned 32-bit decimal
// (an optional "+", digits only); other lines are skipped.
std::optional<uint32_t> parse_sample_rate(std::string_view text);

// Downloads <folder>/<name>.download.tmp, checks its digest, renames it to <folder>/<name>.
void fetch_and_install_file(host::EventBus& events, const downloads::ServerConfig& server, const std::string& folder,
                            const std::string& name, const downloads::FileRef& file);

// Writes <folder>/.version with `version` alone (temporary sibling, then rename).
// Throws "{prefix}{system error}".
void write_version_marker(const std::string& folder, const std::string& version, const std::string& prefix);

// The work of `local_sep_ensure_model` and `local_sep_model_sample_rate`.
void ensure_model(host::EventBus& events, const downloads::ServerConfig& server, const std::string& model_id);
uint32_t model_sample_rate(const std::string& model_id);

}  // namespace vm::local_separation
