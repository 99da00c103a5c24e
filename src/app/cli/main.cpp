// velmaris-cli: the application's command table without windows. Calls count as coming from the
// application's own pages in the window "main", so plug-in grants apply as in the app.
//
//   velmaris-cli commands                    one line per command: "<name> sync|async", the
//                                            application's whole table (commands that need a
//                                            window answer an error here)
//   velmaris-cli invoke <command> ['<json>'] events emitted meanwhile, then the answer (for a
//                                            raw-body command the text is the body)
//   velmaris-cli run <file>                  JSON lines, or one JSON array, of
//                                            {"cmd": name, "args": {...}} run in order;
//                                            {"cmd": name, "bodyFile": path} for a raw-body
//                                            command sends the file's bytes as the body
//
// For `invoke` and `run`, the loopback media server (with the cloud media relay's route) is
// served as the app serves it, so commands that read media through it run headless too.
//
// Output lines: {"event":"<name>","payload":...} for each event, {"ok":<value>} or
// {"error":<value>} for each answer. Asynchronous commands are awaited. Exit status 0 when every
// call answered ok, 1 otherwise, 2 for a usage error or an unreadable file.
//
// A run file may also hold {"waitEvent": "<name>", "timeoutMs": n} (default 10000): it waits
// until an event of that name has been emitted since the previous command started (that event
// included) and counts as an error on time-out.
//
// In a run file's arguments, a string "$N" stands for the answer value of the file's N-th command
// (from 1) and "$N/pointer" for the value at that JSON Pointer inside it, so a file can use what
// an earlier command answered (a player's id, a media key). A reference to a command not run yet
// or a pointer that names nothing fails that entry, which then does not run.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "commands_registry.hpp"
#include "engines/ffmpeg/setup.hpp"
#include "media/media_server/commands.hpp"
#include "media/proxy/cache.hpp"
#include "velmaris/base/detached_thread.hpp"
#include "velmaris/base/json.hpp"
#include "velmaris/host/commands.hpp"
#include "velmaris/host/paths.hpp"
#include "velmaris/host/plugin.hpp"

namespace {

using vm::Json;
using namespace vm::host;

class Output {
 public:
  void line(const std::string& text) {
    std::lock_guard<std::mutex> l(mutex_);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }

 private:
  std::mutex mutex_;
};

// Events seen so far, for waitEvent.
class EventLog {
 public:
  void add(const std::string& name) {
    std::lock_guard<std::mutex> l(mutex_);
    names_.push_back(name);
    cv_.notify_all();
  }
  size_t mark() {
    std::lock_guard<std::mutex> l(mutex_);
    return names_.size();
  }
  bool wait_for(const std::string& name, size_t from, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> l(mutex_);
    return cv_.wait_for(l, timeout, [&] {
      for (size_t i = from; i < names_.size(); ++i)
        if (names_[i] == name) return true;
      return false;
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> names_;
};

// A file answer (read_file) is printed as its bytes, one number each.
std::string answer_line(const Answer& a) {
  Json out = Json::object();
  if (a.ok && a.file) {
    Json bytes = Json::array();
    try {
      for (unsigned char c : a.file->read_all()) bytes.push_back(static_cast<int>(c));
    } catch (const std::exception& e) {
      out["error"] = std::string("reading the answer failed: ") + e.what();
      return vm::to_compact(out);
    }
    out["ok"] = std::move(bytes);
    return vm::to_compact(out);
  }
  out[a.ok ? "ok" : "error"] = a.value;
  return vm::to_compact(out);
}

const CallOrigin kOrigin{"main", true};

// Dispatches one call and waits for its answer; true when it answered ok. `value` receives the
// answer's value when given.
bool call(AppContext& app, Output& out, const std::string& name, const Json* args, const std::string* text,
          Json* value = nullptr) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  Responder respond = [promise](Answer a) { promise->set_value(std::move(a)); };
  const CommandEntry* entry = app.commands().find(name);
  if (text && entry && entry->raw_body)  // the argument text is the raw body
    dispatch_raw(app, name, std::vector<uint8_t>(text->begin(), text->end()), kOrigin, respond);
  else if (text)
    dispatch_text(app, name, *text, kOrigin, respond);
  else
    dispatch(app, name, args ? *args : Json::object(), {}, kOrigin, respond);
  Answer a = future.get();
  out.line(answer_line(a));
  if (value) *value = a.value;
  return a.ok;
}

// A raw-body call with these bytes as the body (a command that takes JSON is unknown this way).
bool call_raw(AppContext& app, Output& out, const std::string& name, std::string body, Json* value) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  dispatch_raw(app, name, std::vector<uint8_t>(body.begin(), body.end()), kOrigin,
               [promise](Answer a) { promise->set_value(std::move(a)); });
  Answer a = future.get();
  out.line(answer_line(a));
  if (value) *value = a.value;
  return a.ok;
}

bool read_body_file(const std::string& path, std::string& body) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

int usage() {
  std::fprintf(stderr,
               "usage: velmaris-cli commands\n"
               "       velmaris-cli invoke <command> ['<json arguments>']\n"
               "       velmaris-cli run <file>\n");
  return 2;
}

std::vector<Json> read_run_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  size_t first = text.find_first_not_of(" \t\r\n");
  std::vector<Json> items;
  if (first != std::string::npos && text[first] == '[') {
    Json all = vm::parse_json_strict(text);
    for (auto& item : all) items.push_back(item);
    return items;
  }
  std::istringstream lines(text);
  std::string line;
  size_t number = 0;
  while (std::getline(lines, line)) {
    ++number;
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    try {
      items.push_back(vm::parse_json_strict(line));
    } catch (const std::exception& e) {
      throw std::runtime_error(path + " line " + std::to_string(number) + ": " + e.what());
    }
  }
  return items;
}

// Replaces every "$N" and "$N/pointer" string inside `v` by the earlier answer it names.
Json substitute(const Json& v, const std::vector<Json>& answers) {
  if (v.is_array() || v.is_object()) {
    Json out = v;
    for (auto& item : out) item = substitute(item, answers);
    return out;
  }
  if (!v.is_string()) return v;
  const std::string& s = v.get_ref<const std::string&>();
  if (s.size() < 2 || s[0] != '$' || s[1] < '1' || s[1] > '9') return v;
  size_t end = 1;
  while (end < s.size() && s[end] >= '0' && s[end] <= '9') ++end;
  if (end < s.size() && s[end] != '/') return v;
  if (end > 10) throw std::runtime_error("no answer " + s);
  const size_t n = std::stoul(s.substr(1, end - 1));
  if (n > answers.size()) throw std::runtime_error("no answer " + s.substr(0, end) + " yet");
  if (end == s.size()) return answers[n - 1];
  try {
    return answers[n - 1].at(Json::json_pointer(s.substr(end)));
  } catch (const std::exception&) {
    throw std::runtime_error("nothing at " + s);
  }
}

int run_file(AppContext& app, Output& out, EventLog& events, const std::string& path) {
  std::vector<Json> items;
  try {
    items = read_run_file(path);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velmaris-cli: %s\n", e.what());
    return 2;
  }
  bool all_ok = true;
  std::vector<Json> answers;  // of the commands run so far, in order
  size_t since = events.mark();
  for (const Json& item : items) {
    if (item.is_object() && item.contains("waitEvent") && item["waitEvent"].is_string()) {
      std::string name = item["waitEvent"].get<std::string>();
      int64_t ms = item.contains("timeoutMs") && item["timeoutMs"].is_number() ? item["timeoutMs"].get<int64_t>() : 10000;
      if (!events.wait_for(name, since, std::chrono::milliseconds(ms))) {
        out.line(answer_line(Answer{false, Json("timed out waiting for event " + name)}));
        all_ok = false;
      }
      continue;
    }
    if (!item.is_object() || !item.contains("cmd") || !item["cmd"].is_string()) {
      out.line(answer_line(Answer{false, Json("run entry without a command name: " + vm::to_compact(item))}));
      all_ok = false;
      continue;
    }
    since = events.mark();
    Json args = item.contains("args") ? item["args"] : Json::object();
    try {
      args = substitute(args, answers);
    } catch (const std::exception& e) {
      out.line(answer_line(Answer{false, Json(std::string(e.what()))}));
      answers.push_back(nullptr);
      all_ok = false;
      continue;
    }
    Json value;
    if (item.contains("bodyFile")) {
      std::string body;
      if (!item["bodyFile"].is_string() || !read_body_file(item["bodyFile"].get<std::string>(), body)) {
        out.line(answer_line(Answer{false, Json("cannot read bodyFile of " + vm::to_compact(item))}));
        answers.push_back(nullptr);
        all_ok = false;
        continue;
      }
      if (!call_raw(app, out, item["cmd"].get<std::string>(), std::move(body), &value)) all_ok = false;
      answers.push_back(std::move(value));
      continue;
    }
    if (!call(app, out, item["cmd"].get<std::string>(), &args, nullptr, &value)) all_ok = false;
    answers.push_back(std::move(value));
  }
  return all_ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage();

  // Standard output carries one JSON object per line: the readiness diagnostics go to standard
  // error.
  vm::set_splash_progress_stream(stderr);
  auto app = new AppContext();  // see the end of main
  vm::manage_all_states(*app);
  vm::register_all_commands(*app);

  // Declared here, not in the branches: a thread still emitting when the branch ends prints
  // through them until the process leaves.
  Output out;
  EventLog events;
  int status = 0;
  if (args[0] == "commands" && args.size() == 1) {
    for (const CommandEntry* e : app->commands().entries())
      out.line(e->name + (e->mode == Mode::Sync ? " sync" : " async"));
  } else if ((args[0] == "invoke" && (args.size() == 2 || args.size() == 3)) || (args[0] == "run" && args.size() == 2)) {
    app->events().add_sink([&](const Event& e) {
      Json line = Json::object();
      line["event"] = e.name;
      line["payload"] = e.payload;
      // Printed before a waitEvent may see it: the run can end as soon as the wait is over.
      out.line(vm::to_compact(line));
      events.add(e.name);
    });
    try {
      app->plugins().run_setups(*app);
      // The proxy commands need the application's proxy cache. It is opened without the app's
      // start-up sweep of partial files: those may belong to a transcode the running app has
      // under way.
      if (const std::string root = vm::host::app_paths().cache; !root.empty())
        app->states().manage(std::make_shared<vm::proxy::CacheState>(root + "/proxy"));
      // The loopback media server as the app serves it (with the relay's route), so that the
      // commands reading media through it run here too.
      vm::media_server::start_media_server(*app);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "velmaris-cli: %s\n", e.what());
      std::fflush(stdout);
      std::_Exit(2);
    }
    if (args[0] == "invoke") {
      std::string text = args.size() == 3 ? args[2] : std::string();
      status = call(*app, out, args[1], nullptr, &text) ? 0 : 1;
    } else {
      status = run_file(*app, out, events, args[1]);
    }
  } else {
    return usage();
  }
  // Work left on the runtime or on the back end's own threads (a remux, a share rendition, a
  // waveform's readers going on after their command answered) must not hold the exit, and the
  // context and the statics they use must not be destroyed under them: it is torn down only when
  // nothing runs. A thread counts until it has ended and a task until it has run, and a task
  // starts its threads before it ends, so the threads are looked at last.
  std::fflush(stdout);
  std::fflush(stderr);
  if (app->runtime().pending() != 0 || vm::detached_threads_running() != 0) std::_Exit(status);
  delete app;
  return status;
}
