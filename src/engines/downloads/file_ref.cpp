/*
 * Reads manifest file records from JSON and turns transfer byte counts into progress events. The
 * reporter computes a percentage, wraps it in the shared payload and emits it, with the throttle
 * deciding which calls get through.
 */
#include "engines/downloads/file_ref.hpp"

#include <algorithm>

namespace vm::downloads {

FileRef file_ref_from_json(const Json& value) {
  FileRef ref;
  ref.url = read_string(value, "url");
  ref.sha256 = read_string(value, "sha256");
  ref.bytes = read_opt_uint(value, "bytes").value_or(0);
  return ref;
}

VariantsMap variants_from_json(const Json& value) {
  if (!value.is_object()) throw JsonError("invalid type: " + json_type_text(value) + ", expected a map");
  VariantsMap out;
  for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = file_ref_from_json(it.value());
  return out;
}

uint32_t percent_of(uint64_t bytes, uint64_t total) {
  if (total == 0) return 0;
  // The product is computed in 128 bits because a large byte count times 100 could overflow 64; 1
  // of 3 bytes gives 33.
  const unsigned __int128 p = static_cast<unsigned __int128>(bytes) * 100 / total;
  return p > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(p);
}

Json download_progress_json(const std::string& file, uint64_t bytes, uint64_t total, uint32_t percent) {
  Json j = Json::object();
  j["file"] = file;
  j["bytes"] = bytes;
  j["total"] = total;
  j["percent"] = percent;
  return j;
}

// Progress is only informative, so a failing listener must not abort the transfer that reports it.
void emit_quietly(host::EventBus& events, const std::string& event, Json payload) {
  try {
    events.emit(event, std::move(payload));
  } catch (...) {
  }
}

ThrottledReporter::ThrottledReporter(host::EventBus& events, std::string event, std::string file, bool cap_percent)
    : events_(events), event_(std::move(event)), file_(std::move(file)), cap_(cap_percent), last_(Clock::now()) {}

void ThrottledReporter::operator()(uint64_t done, uint64_t total) {
  const auto now = Clock::now();
  // Reaching the total skips the throttle, so the final count is sent even right after another
  // event. A total of 0 is never throttled either, as no count is below it.
  if (done < total && now - last_ < std::chrono::milliseconds(100)) return;
  last_ = now;
  uint32_t percent = percent_of(done, total);
  if (cap_) percent = std::min<uint32_t>(percent, 100);
  emit_quietly(events_, event_, download_progress_json(file_, done, total, percent));
}

}  // namespace vm::downloads
