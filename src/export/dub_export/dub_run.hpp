// The run, cancel and publish machinery every dub export shares: one dub export at a time
// (`DubExportState`: the busy mark, the cancel flag and the running FFmpeg child), the FFmpeg run
// with "dub-export:progress" events and the pre-mix fed on its descriptor 3, and the staging and
// publication of the output beside its destination.
#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "export/dub_export/take_premix.hpp"
#include "export/export_output/export_output.hpp"
#include "velmaris/base/child_process.hpp"
#include "velmaris/host/events.hpp"

namespace vm::dub_export {

inline constexpr const char* kCancelled = "annulé";
inline constexpr const char* kDubExportBusy = "Un export de doublage est déjà en cours.";
inline constexpr const char* kProgressEvent = "dub-export:progress";

// A dub export's failure; what() is the command's answer.
struct DubExportError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class DubExportState {
 public:
  // Held by the running export from its command's entry to its answer.
  class Ticket {
   public:
    explicit Ticket(DubExportState& state) : state_(&state) {}
    Ticket(Ticket&& other) noexcept : state_(other.state_) { other.state_ = nullptr; }
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    Ticket& operator=(Ticket&&) = delete;
    ~Ticket();

   private:
    DubExportState* state_;
  };

  // Marks a dub export running and clears the cancel flag; throws DubExportError
  // kDubExportBusy while another one runs (its flag and child are left alone).
  Ticket begin();
  // Raises the flag, then kills the running FFmpeg's process group (the child is not reaped
  // while it sits in the slot, so its id cannot name another process).
  void cancel();
  // The flag; the run and the publication read it.
  const std::shared_ptr<std::atomic<bool>>& cancel_flag() const { return cancel_; }
  // Throws kCancelled (clearing the flag) when a cancel came.
  void throw_if_cancelled();

  // The run's side of the slot: the started child is kept here until it has exited.
  void hold_child(ChildProcess child);
  // The child once it has exited (taken out of the slot, not yet reaped), else none.
  std::optional<ChildProcess> take_exited_child();
  // Kills the held child's group (a failed pre-mix stops the render this way).
  void kill_child();

 private:
  std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
  std::mutex mutex_;
  bool busy_ = false;
  std::optional<ChildProcess> child_;
};

// What a run adds to the plain command line.
struct RunExtras {
  std::optional<PremixFeed> premix;  // streamed on the child's descriptor 3 ("pipe:3")
  bool raise_open_file_limit = true;
  // The part of the export this run stands for: its 0..100 is reported as from..to (a two-pass
  // render reports its measure as 0..50 and its render as 50..100).
  double percent_from = 0;
  double percent_to = 100;
};

// Runs FFmpeg with `args` (output last), "-progress pipe:1" appended, "-nostdin" first and
// standard input the null device; emits "dub-export:progress" {phase, percent} (99 at most
// until the successful end reports 100). Answers FFmpeg's error output (what a measuring pass
// prints). Throws DubExportError: kCancelled, "ffmpeg spawn: {}", "ffmpeg a échoué:\n{last 12
// lines of its error output, banner left out}", or a pre-mix read failure.
std::string run_ffmpeg_with_progress(host::EventBus& events, DubExportState& state, const std::string& ffmpeg,
                              const std::vector<std::string>& args, const std::string& phase, double total_sec,
                              RunExtras extras);

// The percent of one "out_time_ms=" line, or none for any other line.
std::optional<double> progress_percent(const std::string& line, double total_sec);
// The last `n` lines of an error output (line feeds split, a CR before one dropped, no empty
// last line for a final line feed), oldest first, joined with line feeds.
std::string last_lines(const std::string& text, size_t n);

// The staged render of `destination` (kind by `audio`); throws DubExportError with the staging text.
export_output::ExportOutput stage_dub_output(const std::string& destination, bool audio);
// Copies the render over the destination; kCancelled when the flag stops it (flag cleared),
// else the publication's own text.
void publish_dub_output(export_output::ExportOutput output, const std::string& destination,
                        std::atomic<bool>& cancel);

}  // namespace vm::dub_export
