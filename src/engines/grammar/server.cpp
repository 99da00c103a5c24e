#include "engines/grammar/server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <system_error>
#include <thread>

#include "engines/ffmpeg/exit_status.hpp"
#include "engines/ffmpeg/install.hpp"
#include "engines/grammar/paths.hpp"
#include "engines/grammar/port_owner.hpp"
#include "velmaris/base/detached_thread.hpp"
#include "velmaris/base/text.hpp"
#include "velmaris/host/atomic_file.hpp"

namespace vm::grammar {

namespace {

// How long a check that lost its connection waits for a killed server to be seen as ended: the
// kernel closes a killed process's sockets before it reports the end, which for a JVM waits for
// all of its threads to go.
constexpr int kEndedLooks = 50;
constexpr std::chrono::milliseconds kEndedLookPause{20};

std::string base_address(uint16_t port) { return std::string("http://") + kServerAddress + ":" + std::to_string(port); }

bool success(long status) { return status >= 200 && status <= 299; }

void write_server_config(const std::string& path) {
  try {
    host::write_file_atomic(path, server_config_text(check_threads()));
  } catch (const std::system_error& e) {
    // LanguageTool then runs with its own defaults: one check at a time.
    std::cerr << "[grammar] écriture config threads échouée (" << debug_quoted(path)
              << "): " << os_error_text(e.code().value()) << " — scan sérialisé" << std::endl;
  }
}

}  // namespace

unsigned check_threads() {
  unsigned n = 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) n = static_cast<unsigned>(CPU_COUNT(&set));
  if (n == 0) n = 4;
  return n < kMaxCheckThreads ? n : kMaxCheckThreads;
}

std::string server_config_text(unsigned threads) {
  return "maxCheckThreads=" + std::to_string(threads) + "\nmaxWorkQueueSize=" + std::to_string(kWorkQueueSize) + "\n";
}

std::string check_form(const std::string& text, const std::vector<std::string>& disabled_rules) {
  std::vector<std::pair<std::string, std::string>> fields{{"language", kCheckLanguage}, {"text", text}};
  if (!disabled_rules.empty()) {
    std::string joined;
    for (const auto& id : disabled_rules) {
      if (!joined.empty()) joined += ',';
      joined += id;
    }
    fields.emplace_back("disabledRules", joined);
  }
  return form_encode(fields);
}

uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw GrammarError("bind: " + os_error_text(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = 0;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0) {
    const int err = errno;
    ::close(fd);
    throw GrammarError("bind: " + os_error_text(err));
  }
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    const int err = errno;
    ::close(fd);
    throw GrammarError("addr: " + os_error_text(err));
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

GrammarServer::GrammarServer(ServerTiming timing) : timing_(timing) {}

GrammarServer::~GrammarServer() { stop(); }

uint16_t GrammarServer::ensure_server() { return ensure_started().port; }

GrammarServer::Started GrammarServer::ensure_started() {
  {
    std::lock_guard<std::mutex> l(slot_mutex_);
    if (slot_ && slot_->ready) return {slot_->port, slot_->id, slot_->process.pid()};
  }
  std::lock_guard<std::mutex> start(start_mutex_);
  {
    std::lock_guard<std::mutex> l(slot_mutex_);
    if (slot_ && slot_->ready) return {slot_->port, slot_->id, slot_->process.pid()};
  }
  return start_locked();
}

GrammarServer::Started GrammarServer::start_locked() {
  const auto java = java_exe_path();
  if (!java) throw GrammarError("grammar runtime not installed");
  const auto lt = lt_dir();
  if (!lt) throw GrammarError("grammar LT dir missing");
  const uint16_t port = free_port();
  const std::string config = *lt + "/" + kServerConfigName;
  write_server_config(config);

  SpawnOptions options;
  options.argv = {*java, "-cp", kServerJar, kServerClass, "--port", std::to_string(port), "--config", config};
  options.cwd = *lt;
  options.capture_stdout = false;
  options.capture_stderr = false;
  ChildProcess process;
  try {
    process = ChildProcess::spawn(options);
  } catch (const std::system_error& e) {
    throw GrammarError("spawn java: " + os_error_text(e.code().value()));
  }
  const pid_t group = process.pid();  // the child leads its own process group
  const uint64_t id = next_id_++;
  std::optional<Slot> replaced;
  {
    std::lock_guard<std::mutex> l(slot_mutex_);
    replaced = std::exchange(slot_, Slot{std::move(process), port, id, false});
  }
  replaced.reset();  // a server that ended without being noticed; killed and reaped here

  const std::string base = base_address(port);
  bool ready = false;
  for (int attempt = 0; attempt < timing_.readiness_attempts && !ready; ++attempt) {
    std::optional<ExitStatus> ended;
    {
      std::lock_guard<std::mutex> l(slot_mutex_);
      if (!slot_ || slot_->id != id) throw GrammarError("grammar server stopped during startup");
      ended = slot_->process.try_wait();
      if (ended) slot_.reset();
    }
    if (ended) throw GrammarError("grammar server exited early: " + exit_status_description(*ended));
    auto [reply, failure] = http_.request(base + "/v2/languages", nullptr, timing_.readiness_timeout, false);
    ready = reply && success(reply->status);
    if (!ready) std::this_thread::sleep_for(timing_.readiness_pause);
  }
  if (!ready) {
    discard(id);
    throw GrammarError("grammar server did not become ready");
  }
  // Something answered on the port; texts go there only when the listening socket is our child's.
  if (!port_listened_only_by_group(port, group)) {
    discard(id);
    throw GrammarError("grammar server port taken");
  }
  const std::string warm_up = form_encode({{"language", kCheckLanguage}, {"text", kWarmUpText}});
  (void)http_.request(base + "/v2/check", &warm_up, timing_.check_timeout, false);
  {
    std::lock_guard<std::mutex> l(slot_mutex_);
    if (!slot_ || slot_->id != id) throw GrammarError("grammar server stopped during startup");
    slot_->ready = true;
  }
  return {port, id, group};
}

void GrammarServer::discard(uint64_t id) {
  std::optional<Slot> taken;
  {
    std::lock_guard<std::mutex> l(slot_mutex_);
    if (slot_ && slot_->id == id) taken = std::exchange(slot_, std::nullopt);
  }
  // Leaving scope kills and reaps the process, outside the slot's lock.
}

void GrammarServer::forget_if_ended(uint64_t id) {
  for (int look = 0; look < kEndedLooks; ++look) {
    {
      std::lock_guard<std::mutex> l(slot_mutex_);
      if (!slot_ || slot_->id != id) return;
      if (slot_->process.try_wait()) {
        slot_.reset();  // already reaped: nothing to wait for
        return;
      }
    }
    std::this_thread::sleep_for(kEndedLookPause);
  }
}

GrammarServer::Started GrammarServer::ensure_still_ours() {
  Started server = ensure_started();
  if (still_ours(server)) return server;
  // Ended, or its port taken by another program: the text goes only to a fresh start, whose own
  // start checks the port again.
  discard(server.id);
  return ensure_started();
}

bool GrammarServer::still_ours(const Started& server) {
  {
    std::lock_guard<std::mutex> l(slot_mutex_);
    if (!slot_ || slot_->id != server.id) return false;
    if (slot_->process.try_wait()) return false;
  }
  return port_listened_only_by_group(server.port, server.group);
}

std::string GrammarServer::check(const std::string& text, const std::vector<std::string>& disabled_rules) {
  const Started server = ensure_still_ours();
  const std::string form = check_form(text, disabled_rules);
  auto [reply, failure] = http_.request(base_address(server.port) + "/v2/check", &form, timing_.check_timeout, true);
  if (!reply) {
    if (failure.stage == HttpFailure::Stage::Body) {
      if (!success(failure.status)) throw GrammarError("grammar check status " + http_status_text(failure.status));
      throw GrammarError("grammar check body: " + failure.cause);
    }
    forget_if_ended(server.id);
    throw GrammarError("grammar check: " + failure.cause);
  }
  if (!success(reply->status)) throw GrammarError("grammar check status " + http_status_text(reply->status));
  return lossy_utf8(reply->body);
}

void GrammarServer::stop() {
  std::optional<Slot> taken;
  {
    std::lock_guard<std::mutex> l(slot_mutex_);
    taken = std::exchange(slot_, std::nullopt);
  }
  if (!taken) return;
  // The kill goes out now; the reap waits for every thread of the JVM to go, which the caller
  // (the main thread, or the close of the program) does not wait for.
  taken->process.kill_group();
  try {
    spawn_detached("grammar-reaper", [process = std::move(taken->process)]() mutable { process.kill_and_reap(); });
  } catch (const std::system_error&) {
    // no thread to spare: the task that was not started reaps the process here as it goes
  }
}

bool GrammarServer::running() const {
  std::lock_guard<std::mutex> l(slot_mutex_);
  return slot_ && !slot_->process.has_exited();
}

std::optional<pid_t> GrammarServer::server_pid() const {
  std::lock_guard<std::mutex> l(slot_mutex_);
  if (!slot_) return std::nullopt;
  return slot_->process.pid();
}

}  // namespace vm::grammar
