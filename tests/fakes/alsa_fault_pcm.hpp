// A playback PCM of our own for the sound tests: an ALSA external (ioplug) plug-in that keeps time
// like a card (its position advances with the monotonic clock at the stream's rate, it wakes its
// poller once per period, it runs dry into an xrun when fed too slowly) and fails on cue. Tests
// load it through their own ALSA configuration:
//
//   pcm_type.velmaris_fault { lib "<path of the plug-in>" }
//   pcm.card { type velmaris_fault  id "card"  channels_max 64  hint { show on description "..." } }
//
// and drive it from the test through the functions below, which the plug-in exports (the test
// reaches them with dlopen/dlsym on the same file, see FaultPcm). Every instance opened with one
// `id` shares that id's cues and counters, so a reopened PCM is the same card.
#pragma once
#include <dlfcn.h>

#include <stdexcept>
#include <string>

extern "C" {
// Cues, applied by the running stream at its next position query:
//   "xrun"         the card runs dry once (the position query answers -EPIPE)
//   "suspend"      the card is suspended (SUSPENDED until resumed; the clock stops meanwhile)
//   "disconnect"   the card goes away (DISCONNECTED); `count` 1
//   "stall"        the clock stops and no period wakes the poller; `count` 0 starts it again
//   "eagain"       the next `count` transfers answer -EAGAIN
//   "absent"       `count` 1: opening fails with -ENODEV; 0: the card is back
//   "hw_params"    `count` > 0: fixing the hardware parameters fails with -count (an errno)
// Answers 0, or -1 for an unknown cue.
typedef int (*velmaris_fault_cue_fn)(const char* id, const char* cue, long count);
// Counters: "opens", "prepares", "starts", "resumes", "frames" (accepted), "xruns" (given).
typedef long (*velmaris_fault_stat_fn)(const char* id, const char* counter);
}

namespace vm::fakes {

// The cue and counter functions of the plug-in file at `path` (loaded here when ALSA has not
// loaded it yet; the same file is the same instance either way).
class FaultPcm {
 public:
  explicit FaultPcm(const std::string& path) {
    handle_ = ::dlopen(path.c_str(), RTLD_NOW);
    if (!handle_) throw std::runtime_error(std::string("dlopen fault PCM: ") + ::dlerror());
    cue_ = reinterpret_cast<velmaris_fault_cue_fn>(::dlsym(handle_, "velmaris_fault_cue"));
    stat_ = reinterpret_cast<velmaris_fault_stat_fn>(::dlsym(handle_, "velmaris_fault_stat"));
    if (!cue_ || !stat_) throw std::runtime_error("fault PCM without its control functions");
  }
  FaultPcm(const FaultPcm&) = delete;
  FaultPcm& operator=(const FaultPcm&) = delete;
  // The file stays loaded: ALSA may hold PCMs of it until the process ends.

  void cue(const std::string& id, const std::string& what, long count = 1) const {
    if (cue_(id.c_str(), what.c_str(), count) != 0) throw std::runtime_error("unknown fault cue " + what);
  }
  long stat(const std::string& id, const std::string& counter) const { return stat_(id.c_str(), counter.c_str()); }

 private:
  void* handle_ = nullptr;
  velmaris_fault_cue_fn cue_ = nullptr;
  velmaris_fault_stat_fn stat_ = nullptr;
};

}  // namespace vm::fakes
