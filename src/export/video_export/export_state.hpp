// The one band video export of the application: pending (started, its band being handed over)
// or running, never two. The slot stays busy until the run has answered, so a start meanwhile
// cannot reset the running render's cancel flag, and a cancel always reaches the job it meant.
#pragma once
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "velmaris/base/guarded.hpp"
#include "export/video_export/band_data.hpp"
#include "export/video_export/export_config.hpp"

namespace vm::video_export {

inline constexpr const char* kExportBusy = "Un export est deja en cours";
inline constexpr const char* kNoActiveExport = "Aucun export actif";

// The pending job: its config and, once init_band_data ran, its band data.
struct SidecarHandle {
  ExportConfig config;
  std::unique_ptr<BandWriter> band;
};

struct ExportSlot {
  std::optional<SidecarHandle> pending;
  bool running = false;  // a render or a chunk concatenation is under way
};

class ExportState {
 public:
  // Shared with the running work, which holds its own reference.
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  Guarded<ExportSlot> slot;

  // Marks the slot running for the life of the object and empties it at the end, whatever the
  // outcome (a poisoned slot is left as it is).
  class RunningMark {
   public:
    explicit RunningMark(ExportState& state) : state_(&state) {}
    ~RunningMark();
    RunningMark(RunningMark&& other) noexcept : state_(other.state_) { other.state_ = nullptr; }
    RunningMark(const RunningMark&) = delete;
    RunningMark& operator=(const RunningMark&) = delete;
    RunningMark& operator=(RunningMark&&) = delete;

   private:
    ExportState* state_;
  };
};

}  // namespace vm::video_export
