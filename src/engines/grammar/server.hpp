// The LanguageTool server of the installed grammar runtime, run as a child on a loopback port:
// started by the first check, kept between checks, stopped on request or when the program ends.
//
// The slot holds at most one server. Only a server that answered its readiness route, from a
// listening socket of its own, serves checks; callers that arrive while one starts wait for that
// start. Before each text is sent the server must still run and still own its port's listening
// socket (another program may take the port once it has died); otherwise a new server is
// started on a new port and the text goes to it alone. A check that cannot reach the server and
// finds its process ended empties the slot, so the next check starts a new one.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engines/grammar/loopback_http.hpp"
#include "velmaris/base/child_process.hpp"

namespace vm::grammar {

inline constexpr const char* kServerAddress = "127.0.0.1";
inline constexpr const char* kServerConfigName = "lt-server.properties";
inline constexpr const char* kServerJar = "languagetool-server.jar";
inline constexpr const char* kServerClass = "org.languagetool.server.HTTPServer";
inline constexpr const char* kCheckLanguage = "fr";
inline constexpr const char* kWarmUpText = "Bonjour le monde.";
inline constexpr unsigned kMaxCheckThreads = 8;
inline constexpr unsigned kWorkQueueSize = 1000;

// The waits of a start and of a check (tests shorten them).
struct ServerTiming {
  int readiness_attempts = 120;
  std::chrono::milliseconds readiness_pause{400};
  std::chrono::milliseconds readiness_timeout{2000};
  std::chrono::milliseconds check_timeout{60000};
};

// The check threads given to LanguageTool: the processors this process may run on (4 when that
// cannot be learned), at most 8.
unsigned check_threads();
// "maxCheckThreads=N\nmaxWorkQueueSize=1000\n".
std::string server_config_text(unsigned threads);
// The check's form: language, text, and disabledRules (joined by ",") when there are any.
std::string check_form(const std::string& text, const std::vector<std::string>& disabled_rules);
// A loopback port that was free a moment ago. Throws "bind: {cause}" or "addr: {cause}".
uint16_t free_port();

class GrammarServer {
 public:
  explicit GrammarServer(ServerTiming timing = {});
  ~GrammarServer();
  GrammarServer(const GrammarServer&) = delete;
  GrammarServer& operator=(const GrammarServer&) = delete;

  // The port of a ready server, starting one when there is none. Blocks while a start runs
  // (the readiness wait can last minutes): call it from a blocking thread. Throws GrammarError.
  uint16_t ensure_server();
  // LanguageTool's answer body to one check, unparsed. Throws GrammarError.
  std::string check(const std::string& text, const std::vector<std::string>& disabled_rules);
  // Empties the slot and kills the server (a start waiting for readiness then fails), without
  // waiting for its end: it is reaped on a thread of its own. Never fails; any thread.
  void stop();
  // The slot holds a server process that has not ended.
  bool running() const;
  // The process of the server in the slot, ready or starting.
  std::optional<pid_t> server_pid() const;

 private:
  struct Slot {
    ChildProcess process;
    uint16_t port = 0;
    uint64_t id = 0;  // which start filled the slot
    bool ready = false;
  };
  struct Started {
    uint16_t port;
    uint64_t id;
    pid_t group;  // the server's process group, which must own the port's listening socket
  };

  Started ensure_started();
  // ensure_started, then the checks of a start again (the process runs, the port's listener is
  // its own); a server failing them is discarded and a new one started.
  Started ensure_still_ours();
  bool still_ours(const Started& server);
  Started start_locked();
  // Takes the server of start `id` out of the slot (when it is still there) and kills it.
  void discard(uint64_t id);
  // After a transport failure: a server that has ended leaves the slot.
  void forget_if_ended(uint64_t id);

  const ServerTiming timing_;
  LoopbackHttp http_;
  mutable std::mutex slot_mutex_;  // held only to look at, fill or empty the slot
  std::optional<Slot> slot_;
  std::mutex start_mutex_;  // one start at a time
  uint64_t next_id_ = 1;    // under start_mutex_
};

}  // namespace vm::grammar
