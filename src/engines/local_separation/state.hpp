// The managed state of the local engines: the slot of the running separation and the two flags
// shared by asset acquisition and the downloader.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "velmaris/base/child_process.hpp"

namespace vm::local_separation {

// One separation from the moment its start is accepted: "starting" (no engine yet) until the
// engine is spawned; a cancel takes the record out in either phase.
struct RunRecord {
  uint64_t token = 0;
  std::optional<ChildProcess> child;  // set once the engine runs; owns only its pid
  std::string instrumental;
  std::string vocals;
};

struct LocalSepChild {
  std::mutex mutex;  // held only to put a record in or take it out
  std::optional<RunRecord> slot;
  uint64_t next_token = 1;
};

struct LocalSepCancel {
  std::atomic<bool> flag{false};
};

struct LocalSepPause {
  std::atomic<bool> flag{false};
};

// Refuses a second acquisition while one runs.
struct LocalSepAcquisition {
  std::atomic<bool> running{false};
};

}  // namespace vm::local_separation
