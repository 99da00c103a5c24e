// Asset acquisition: the separator runtime and the requested models fetched, checked and
// installed in one call, three at a time, pausable and cancellable, with a live per-asset list.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engines/downloads/http_get.hpp"
#include "engines/local_separation/state.hpp"
#include "velmaris/base/json.hpp"
#include "velmaris/host/events.hpp"

namespace vm::local_separation {

inline constexpr const char* kAcquireEvent = "local-separation://acquire-progress";
inline constexpr const char* kAcquireTempArchive = "runtime.dl.tmp.zip";
inline constexpr std::size_t kAcquirePermits = 3;

struct AcquireItem {
  std::string id;
  std::string label;
  std::string kind;  // "runtime" or "model"
  uint64_t bytes_total = 0;
  bool installed = false;
};

// {"id","label","kind","phase","percent","bytes","bytesTotal","error"}
Json acquire_item_json(const AcquireItem& item, const std::string& phase, uint32_t percent, uint64_t bytes,
                       const std::optional<std::string>& error);

struct AcquireFlags {
  LocalSepCancel& cancel;
  LocalSepPause& pause;
  LocalSepAcquisition& running;
};

// Answers nothing when every item succeeded, else throws the first failed item's message in
// list order. "acquisition already running" while another call runs.
// `local_sep_ensure_assets` (paused and resumed by `local_sep_pause_download`, `local_sep_resume_download`).
void ensure_assets(host::EventBus& events, const downloads::ServerConfig& server, AcquireFlags flags,
                   const std::vector<std::string>& model_ids);

}  // namespace vm::local_separation
