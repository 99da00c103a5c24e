// The grammar server against the fake LanguageTool: one start for concurrent first checks, the
// command line and forms it is given, the failures of a start, and a server lost and replaced.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <filesystem>
#include <csignal>
#include <thread>

#include "engines/grammar/paths.hpp"
#include "engines/grammar/port_owner.hpp"
#include "engines/grammar/server.hpp"
#include "grammar_fixture.hpp"
#include "velmaris/base/child_process.hpp"

namespace vm::grammar {
namespace {

using test::eventually;
using test::GrammarHome;

// Runs GrammarServer against a fake Java server in a temporary data folder. Tests lay out the
// runtime, may write a control file that tells the fake how to behave, call check, then read the
// fake's record of launches, pids and received forms. The home is declared before the server, so
// at the end of a test the server goes first and its folder after it. These timings allow 150
// readiness attempts 100 ms apart, so the pauses alone leave a slow start about 15 seconds.
ServerTiming quick_timing() {
  ServerTiming t;
  t.readiness_attempts = 150;  // JVM start-up on a loaded machine
  t.readiness_pause = std::chrono::milliseconds(100);
  t.readiness_timeout = std::chrono::milliseconds(2000);
  t.check_timeout = std::chrono::milliseconds(20000);
  return t;
}

// Catches GrammarError and nothing wider: an exception of another type escapes and fails the test,
// so the type is checked along with the text.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const GrammarError& e) {
    return e.what();
  }
  return "<no error>";
}

// Needs the flag to be present. "--port " has 7 characters, so in "--port 8123 --config x" the
// number starts at at + 7 and runs to the next space, giving "8123".
std::string port_of(const std::string& args) {
  const auto at = args.find("--port ");
  return args.substr(at + 7, args.find(' ', at + 7) - at - 7);
}

TEST(GrammarServer, MissingRuntimeStartsNothing) {
  GrammarHome home;
  GrammarServer server(quick_timing());
  EXPECT_EQ(error_of([&] { server.check("Bonjour", {}); }), "grammar runtime not installed");
  home.install(/*with_java=*/true, /*with_jar=*/false);
  // install makes the lt folder even without the jar, so this message also covers a folder that
  // exists but holds no server.
  EXPECT_EQ(error_of([&] { server.check("Bonjour", {}); }), "grammar LT dir missing");
  home.install();
  ::chmod((home.variant() + "/jre/bin/java").c_str(), 0644);  // unpacked from an archive without modes
  EXPECT_EQ(error_of([&] { server.check("Bonjour", {}); }), "spawn java: Permission denied (os error 13)");
  EXPECT_FALSE(server.running());
  // The launcher writes a line as soon as it runs, so an empty record proves that none of the
  // three attempts executed it.
  EXPECT_TRUE(home.record().empty());
}

TEST(GrammarServer, CommandLineConfigAndFormsAsSent) {
  GrammarHome home;
  home.install();
  GrammarServer server(quick_timing());
  struct Case {
    std::string text;
    std::vector<std::string> rules;
    std::string form;
  };
  // Spaces become "+", "é" becomes its two UTF-8 bytes %C3%A9, "&" becomes %26 and "%" becomes
  // %25. An empty text is still sent, while an empty rule list leaves the disabledRules field out.
  const std::vector<Case> cases{
      {"", {}, "language=fr&text="},
      {"Ils mange des pommes.", {}, "language=fr&text=Ils+mange+des+pommes."},
      {"l'été & 100%", {"FR_RULE_A", "B"}, "language=fr&text=l%27%C3%A9t%C3%A9+%26+100%25&disabledRules=FR_RULE_A%2CB"},
  };
  for (const auto& c : cases) {
    const std::string body = server.check(c.text, c.rules);
    // Compares two booleans: the fake must report its mistake exactly for the texts that contain
    // "Ils mange".
    EXPECT_EQ(body.find("FAKE_AGREEMENT") != std::string::npos, c.text.find("Ils mange") != std::string::npos) << body;
  }
  const auto forms = home.record("form ");
  ASSERT_EQ(forms.size(), cases.size() + 1);
  EXPECT_EQ(forms[0], "language=fr&text=Bonjour+le+monde.");  // the warm-up
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(forms[i + 1], cases[i].form);

  const auto args = home.record("launch ");  // as the launcher received them
  ASSERT_EQ(args.size(), 1u);
  // The port differs between runs, so it is taken from the line itself. The jar has no folder in
  // its name because the process works in the lt folder, where its record is written too.
  EXPECT_EQ(args[0], "-cp languagetool-server.jar org.languagetool.server.HTTPServer --port " + port_of(args[0]) +
                         " --config " + home.lt() + "/lt-server.properties");
  // The thread count depends on the machine, so the file is compared with what check_threads gives
  // here, and the exact layout is fixed below with a count of 6.
  EXPECT_EQ(test::read_text(home.lt() + "/lt-server.properties"), server_config_text(check_threads()));
  EXPECT_EQ(server_config_text(6), "maxCheckThreads=6\nmaxWorkQueueSize=1000\n");
  EXPECT_GE(check_threads(), 1u);
  EXPECT_LE(check_threads(), 8u);
  EXPECT_TRUE(server.running());
}

TEST(GrammarServer, ConcurrentFirstChecksShareOneReadyServer) {
  GrammarHome home;
  home.install();
  home.control("readyAfter=3\n");  // the first readiness answers are 503
  GrammarServer server(quick_timing());
  constexpr int kChecks = 6;
  // Each thread writes its own element and the results are read after the joins, so the vectors
  // need no lock.
  std::vector<std::string> answers(kChecks), errors(kChecks);
  std::vector<std::thread> threads;
  for (int i = 0; i < kChecks; ++i)
    threads.emplace_back([&, i] {
      try {
        answers[i] = server.check("Ils mange " + std::to_string(i), {});
      } catch (const std::exception& e) {
        errors[i] = e.what();
      }
    });
  for (auto& t : threads) t.join();
  for (int i = 0; i < kChecks; ++i) {
    EXPECT_EQ(errors[i], "") << i;
    EXPECT_NE(answers[i].find("FAKE_AGREEMENT"), std::string::npos) << i;
  }
  EXPECT_EQ(home.record("args ").size(), 1u);
  const auto forms = home.record("form ");
  // One start, then one warm-up and six checks: 7 forms. A second start would have added another
  // args line and another warm-up.
  ASSERT_EQ(forms.size(), kChecks + 1u);
  EXPECT_EQ(forms[0], "language=fr&text=Bonjour+le+monde.");  // no check went out before the server was ready
}

TEST(GrammarServer, EarlyExitEmptiesTheSlotAndTheNextCheckStartsAgain) {
  GrammarHome home;
  home.install();
  home.control("start=exit:1\n");
  GrammarServer server(quick_timing());
  EXPECT_EQ(error_of([&] { server.check("a", {}); }), "grammar server exited early: exit status: 1");
  EXPECT_FALSE(server.running());
  // The failed start must leave no pid behind, or the next check would take the dead process for a
  // server in use.
  EXPECT_FALSE(server.server_pid());
  home.control("");
  EXPECT_NO_THROW(server.check("a", {}));
  // The fake records its arguments even on a run that then exits, so the failed start and the good
  // one make 2.
  EXPECT_EQ(home.record("args ").size(), 2u);
}

TEST(GrammarServer, NeverReadyIsKilled) {
  GrammarHome home;
  home.install();
  home.control("languages=503\n");
  ServerTiming t = quick_timing();
  t.readiness_attempts = 4;
  t.readiness_pause = std::chrono::milliseconds(50);
  GrammarServer server(t);
  // Four attempts may all come before the JVM listens; either way no attempt is answered 2xx.
  EXPECT_EQ(error_of([&] { server.check("a", {}); }), "grammar server did not become ready");
  EXPECT_FALSE(server.server_pid());
  ServerTiming slower = t;
  slower.readiness_attempts = 40;  // long enough for the JVM to answer 503 a few times
  GrammarServer patient(slower);
  EXPECT_EQ(error_of([&] { patient.check("a", {}); }), "grammar server did not become ready");
  // The launcher replaces itself with Java through exec, so the pid it wrote is the server's own.
  // process_ended is asked without waiting: a failed start must have ended its process by the time
  // check throws.
  const auto pids = home.record("pid ");
  ASSERT_EQ(pids.size(), 2u);  // the launcher writes its pid first thing
  for (const auto& pid : pids) EXPECT_TRUE(test::process_ended(std::stoi(pid)));
}

TEST(GrammarServer, StopDuringStartFailsThatStart) {
  GrammarHome home;
  home.install();
  home.control("languages=hang\n");
  ServerTiming t = quick_timing();
  // A hung answer holds a readiness request for its whole timeout, so 300 ms in place of 2000 lets
  // the start move on sooner.
  t.readiness_timeout = std::chrono::milliseconds(300);
  GrammarServer server(t);
  std::string error;
  std::thread check([&] { error = error_of([&] { server.check("a", {}); }); });
  // Once a readiness request is on record, the process exists and the start is still waiting,
  // which is the moment stop has to interrupt. It also means that server_pid has a value before
  // the server is ready.
  ASSERT_TRUE(eventually([&] { return !home.record("languages").empty(); }));  // waiting for readiness
  const pid_t pid = *server.server_pid();
  server.stop();
  // The join comes before error is read, as the other thread writes it.
  check.join();
  EXPECT_EQ(error, "grammar server stopped during startup");
  EXPECT_TRUE(eventually([&] { return test::process_ended(pid); }));
  EXPECT_FALSE(server.running());
  server.stop();  // nothing left to stop
}

TEST(GrammarServer, ErrorStatusKeepsTheServer) {
  GrammarHome home;
  home.install();
  GrammarServer server(quick_timing());
  ASSERT_NO_THROW(server.check("a", {}));
  // The fake follows the new control file without a restart. An HTTP error is the answer to one
  // check and no sign of a lost server, so the record still shows one start at the end.
  home.control("check=500\n");
  EXPECT_EQ(error_of([&] { server.check("a", {}); }), "grammar check status 500 Internal Server Error");
  home.control("check=400\n");
  EXPECT_EQ(error_of([&] { server.check("a", {}); }), "grammar check status 400 Bad Request");
  home.control("");
  EXPECT_NO_THROW(server.check("a", {}));
  EXPECT_EQ(home.record("args ").size(), 1u);
}

TEST(GrammarServer, ServerKilledFromOutsideIsReplaced) {
  GrammarHome home;
  home.install();
  GrammarServer server(quick_timing());
  ASSERT_NO_THROW(server.check("a", {}));
  // Kept from before the kill, to show later that the replacement is a different process.
  const pid_t pid = *server.server_pid();
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  // The status says so once the process has ended (a JVM's threads take a moment to go).
  ASSERT_TRUE(eventually([&] { return !server.running(); }));
  // The ended server is seen before the text goes out: the check is answered by a new one.
  EXPECT_NE(server.check("Ils mange.", {}).find("FAKE_AGREEMENT"), std::string::npos);
  const auto args = home.record("args ");
  ASSERT_EQ(args.size(), 2u);
  EXPECT_NE(port_of(args[0]), port_of(args[1]));
  EXPECT_NE(*server.server_pid(), pid);
}

TEST(GrammarServer, AForeignListenerOnThePortReceivesNoText) {
  GrammarHome home;
  home.install();
  home.control("start=intruder\n");
  GrammarServer server(quick_timing());
  EXPECT_EQ(error_of([&] { server.check("secret text", {}); }), "grammar server port taken");
  EXPECT_FALSE(server.server_pid());
  // The fake records the pid of the process it put on the port. The test kills it here so that it
  // does not outlive the run.
  const auto intruders = home.record("intruder ");
  EXPECT_EQ(intruders.size(), 1u);
  for (const auto& pid : intruders) ::kill(std::stoi(pid), SIGKILL);
  // No form at all is on record, so the warm-up was held back as well as the text.
  EXPECT_TRUE(home.record("form ").empty());
}

// A loopback listener of the test process standing where the server was: it records what it
// receives and answers every request with a grammar answer of its own.
class Impostor {
 public:
  // A failed bind or listen is kept in bound_ and not thrown, so the test must ask bound() before
  // relying on the listener.
  explicit Impostor(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Connections of the dead server may linger in TIME_WAIT on this port; without SO_REUSEADDR
    // the bind could then fail.
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 8) == 0;
    // Started last, in the constructor's body, when the members declared after thread_ that serve
    // uses are already built.
    thread_ = std::thread([this] { serve(); });
  }
  // The order matters: the flag ends the loop, the join waits for it, and the descriptor is closed
  // once serve no longer uses it.
  ~Impostor() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  bool bound() const { return bound_; }
  std::string received() {
    std::lock_guard<std::mutex> l(mutex_);
    return received_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // Waiting 20 ms at most brings the loop back to stop_, so the destructor is not held up when
      // nobody connects.
      if (::poll(&p, 1, 20) <= 0) continue;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      char buf[4096];
      pollfd in{c, POLLIN, 0};
      // Does not parse HTTP: it reads until the client closes or stays silent for 200 ms, then
      // answers. Whatever was sent is therefore recorded before the client sees a reply.
      while (::poll(&in, 1, 200) > 0) {
        const ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        std::lock_guard<std::mutex> l(mutex_);
        received_.append(buf, static_cast<size_t>(n));
      }
      const std::string body = R"({"matches":[{"message":"IMPOSTOR"}]})";
      const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
      (void)!::write(c, answer.data(), answer.size());
      ::close(c);
    }
  }

  int fd_ = -1;
  bool bound_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::string received_;
};

TEST(GrammarServer, AListenerTakingTheDeadServersPortReceivesNoText) {
  GrammarHome home;
  home.install();
  GrammarServer server(quick_timing());
  ASSERT_NO_THROW(server.check("a", {}));
  const uint16_t port = static_cast<uint16_t>(std::stoi(port_of(home.record("args ").at(0))));
  // The negative pid sends the signal to the server's whole process group, so no child is left
  // holding the port.
  ASSERT_EQ(::kill(-*server.server_pid(), SIGKILL), 0);
  // The impostor can bind once nobody listens there any more, so the test waits for the port and
  // not for the process.
  ASSERT_TRUE(eventually([&] { return listening_socket_inodes(port).empty(); }));
  Impostor impostor(port);
  ASSERT_TRUE(impostor.bound());

  const std::string answer = server.check("SECRET texte", {});
  EXPECT_EQ(answer.find("IMPOSTOR"), std::string::npos) << answer;
  EXPECT_EQ(impostor.received().find("SECRET"), std::string::npos);
  const auto args = home.record("args ");
  ASSERT_EQ(args.size(), 2u);
  // The impostor still holds the old port, so the replacement has to be on another one, and the
  // last form on record is the text it received.
  EXPECT_NE(port_of(args[1]), std::to_string(port));
  const auto forms = home.record("form ");
  ASSERT_FALSE(forms.empty());
  EXPECT_EQ(forms.back(), "language=fr&text=SECRET+texte");
}

TEST(GrammarServer, UnwritableConfigIsReportedAndTheServerStartsAnyway) {
  GrammarHome home;
  home.install();
  // The entry x makes this a folder that is not empty, so it can be neither opened for writing nor
  // replaced by a rename.
  std::filesystem::create_directories(home.lt() + "/lt-server.properties/x");  // no file can take its name
  GrammarServer server(quick_timing());
  testing::internal::CaptureStderr();
  std::string error;
  // Caught here so that the capture of stderr is ended below even when the check throws.
  try {
    server.check("a", {});
  } catch (const std::exception& e) {
    error = e.what();
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(error, "");
  // The message is matched in two parts, as the system's reason between them may vary.
  EXPECT_NE(err.find("[grammar] écriture config threads échouée (\"" + home.lt() + "/lt-server.properties\"): "),
            std::string::npos)
      << err;
  EXPECT_NE(err.find(" — scan sérialisé"), std::string::npos);
  EXPECT_EQ(home.record("launch ").size(), 1u);
}

TEST(PortOwner, OnlyTheListeningGroupOwnsThePort) {
  // addr is left with port 0, so the system picks a free one, and getsockname reads it back below.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  const uint16_t port = ntohs(addr.sin_port);

  EXPECT_EQ(listening_socket_inodes(port).size(), 1u);
  EXPECT_TRUE(port_listened_only_by_group(port, ::getpgrp()));
  SpawnOptions sleeper;
  sleeper.argv = {"sleep", "30"};
  ChildProcess other = ChildProcess::spawn(sleeper);  // a group of its own, holding no socket
  EXPECT_FALSE(port_listened_only_by_group(port, other.pid()));
  ::close(fd);
  // With no listener at all, "only this group" could hold trivially. The answer has to be false,
  // or the port of a dead server would still pass as its own.
  EXPECT_FALSE(port_listened_only_by_group(port, ::getpgrp()));  // nobody listens
  const uint16_t free = free_port();
  EXPECT_GT(free, 0);
  EXPECT_TRUE(listening_socket_inodes(free).empty());
}

}  // namespace
}  // namespace vm::grammar
