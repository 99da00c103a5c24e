// The records every engine manifest shares: one downloadable file (`FileRef`), a map of such files
// by variant name, the progress payload of every local-engine transfer event, and the throttle
// that turns byte counts into those events.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

#include "velmaris/base/json.hpp"
#include "velmaris/host/events.hpp"

namespace vm::downloads {

// One file as a manifest names it: `url` and `sha256` required, `bytes` 0 when absent (the
// announced size, which bounds its download; a file without one is not downloaded); other keys
// ignored.
struct FileRef {
  std::string url;
  std::string sha256;
  uint64_t bytes = 0;
};
// Throws vm::JsonError (or nlohmann's type errors) on a missing key or a wrong type.
FileRef file_ref_from_json(const Json& value);

// Variant name -> file; a name given twice keeps the later value.
using VariantsMap = std::unordered_map<std::string, FileRef>;
VariantsMap variants_from_json(const Json& value);

// bytes * 100 / total rounded down; 0 when total is 0.
uint32_t percent_of(uint64_t bytes, uint64_t total);

// {"file","bytes","total","percent"}, in that order.
Json download_progress_json(const std::string& file, uint64_t bytes, uint64_t total, uint32_t percent);

// Emits `event` with a progress payload when the handled amount reaches the total or at least
// 100 ms have passed since its clock last started: at construction (the start of the phase) and
// at each event. Emission failures are ignored. `cap_percent` holds percent at 100 at most.
class ThrottledReporter {
 public:
  using Clock = std::chrono::steady_clock;
  ThrottledReporter(host::EventBus& events, std::string event, std::string file, bool cap_percent = false);
  void operator()(uint64_t done, uint64_t total);

 private:
  host::EventBus& events_;
  std::string event_;
  std::string file_;
  bool cap_;
  Clock::time_point last_;
};

// Emits without throwing.
void emit_quietly(host::EventBus& events, const std::string& event, Json payload);

}  // namespace vm::downloads
