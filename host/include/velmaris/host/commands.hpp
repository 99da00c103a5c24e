// The command table and the call a command body receives. Each back-end module registers its
// own commands; the table is the union of those registrations.
#pragma once
#include <cstdint>
#include <deque>
#include <string_view>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "velmaris/base/json.hpp"
#include "velmaris/host/events.hpp"
#include "velmaris/host/runtime.hpp"
#include "velmaris/host/states.hpp"

namespace vm::host {

class AppContext;
class Scope;
class PermissionSet;
class PluginRegistry;

// Where a call comes from. Application commands answer only pages of the application's own
// scheme; plug-in commands are further checked against the permission set for the window label.
struct CallOrigin {
  std::string window;     // calling window label ("main", "splashscreen"); "" headless
  bool app_pages = true;  // the page was served from the application's own scheme
};

// The error answer of a command: most commands answer a string, some a JSON record.
struct CommandError : std::exception {
  explicit CommandError(Json v) : value(std::move(v)), text(value.is_string() ? value.get<std::string>() : value.dump()) {}
  explicit CommandError(const std::string& s) : CommandError(Json(s)) {}
  explicit CommandError(const char* s) : CommandError(Json(std::string(s))) {}
  const char* what() const noexcept override { return text.c_str(); }
  Json value;
  std::string text;
};

// An answer made of a file's bytes: the transport streams them from the open descriptor in
// bounded chunks instead of holding the file in memory.
struct FileBody {
  FileBody(int fd, std::uint64_t length, std::uint64_t offset = 0) : fd(fd), offset(offset), length(length) {}
  ~FileBody();
  FileBody(const FileBody&) = delete;
  FileBody& operator=(const FileBody&) = delete;
  int fd;                // owned; read with pread, so readers share no file position
  std::uint64_t offset;  // where the bytes begin in the file
  std::uint64_t length;  // how many to send (fixed when the file was opened: a file growing since
                         // adds nothing, a shrinking one ends the body early)
  // The bytes in memory (headless callers and tests); throws std::system_error.
  std::string read_all() const;
};

// A raw body taken as it arrives: the transport hands it over in blocks instead of gathering it
// into one buffer first (an hour of voice take is about 700 MB). A sink never throws; it keeps
// its own failure for the command to answer.
class BodySink {
 public:
  virtual ~BodySink() = default;
  virtual void write(const std::uint8_t* data, std::size_t size) noexcept = 0;
};
using BodySinkFactory = std::function<std::shared_ptr<BodySink>()>;

// The answer to one call: ok + value, or !ok + error value.
struct Answer {
  bool ok;
  Json value;
  std::shared_ptr<FileBody> file = nullptr;  // set: the answer is these bytes (value unused)
};
using Responder = std::function<void(Answer)>;

// One call as a command body sees it.
class Invocation {
 public:
  Invocation(AppContext& app, std::string name, Json args, std::vector<uint8_t> body, std::string window);
  Invocation(AppContext& app, std::string name, Json args, std::vector<uint8_t> body, CallOrigin origin,
             std::shared_ptr<const Scope> scope);

  const std::string& name() const { return name_; }
  const std::string& window() const { return window_; }  // calling window label; "" headless
  const Json& args() const { return args_; }
  const std::vector<uint8_t>& body() const { return body_; }  // raw-body commands
  std::vector<uint8_t>& body() { return body_; }
  // Commands with a body sink: the sink that already took the body, or nullptr when the body
  // came whole (headless callers, tests) and is in body().
  const std::shared_ptr<BodySink>& body_sink() const { return sink_; }
  void set_body_sink(std::shared_ptr<BodySink> sink) { sink_ = std::move(sink); }
  // Raw-body commands whose body is a JSON object of arguments: reads it with the strict reader
  // into args() (an empty body leaves the arguments as they came). A body that does not parse
  // throws CommandError "invalid args for command `{name}`: {reader message}".
  void args_from_body();
  // Makes the answer the bytes of an open file (the body's returned JSON value is then unused).
  void answer_file(std::shared_ptr<FileBody> file) { file_ = std::move(file); }
  std::shared_ptr<FileBody> take_file() { return std::move(file_); }
  AppContext& app() const { return *app_; }
  const CallOrigin& origin() const { return origin_; }
  // Plug-in calls: the merged command scopes of the admitting grants plus the plug-in's global
  // scope. nullptr for application commands and for plug-ins without any scope (which then
  // reach no path or address).
  const Scope* scope() const { return scope_.get(); }

  // Argument readers. Failures throw CommandError with the dispatcher's texts:
  //   "command {name} missing required key {key}"
  //   "invalid args `{key}` for command `{name}`: {reader message}"
  // The key is the camelCase payload key.
  std::string str(const char* key) const;
  bool boolean(const char* key) const;
  double number(const char* key) const;
  int64_t integer(const char* key) const;
  uint64_t uinteger(const char* key) const;
  const Json& object(const char* key) const;  // any JSON object
  const Json& value(const char* key) const;   // any JSON value, must be present
  // Optional keys: missing or null gives nullopt; a wrong type still fails.
  std::optional<std::string> opt_str(const char* key) const;
  std::optional<double> opt_number(const char* key) const;
  std::optional<int64_t> opt_integer(const char* key) const;
  std::optional<bool> opt_boolean(const char* key) const;
  // Reads key with a custom reader (which throws vm::JsonError / std::exception on bad input).
  template <class F>
  auto read(const char* key, F reader) const -> decltype(reader(std::declval<const Json&>()));
  // The same for an optional key: missing or null gives nullopt.
  template <class F>
  auto opt_read(const char* key, F reader) const -> std::optional<decltype(reader(std::declval<const Json&>()))>;

  // The managed state of type T; never registered -> CommandError
  // "state not managed for field `{field}` on command `{name}`. You must call `.manage()` before using this command"
  template <class T>
  std::shared_ptr<T> state(const char* field) const;

  // An asynchronous body that must wait for slow work (a download) hands that work to a thread
  // of its own and answers through the returned responder, so that it does not hold one of the
  // runtime's workers: once it has deferred, what the body returns is not an answer. An
  // exception the body throws is still answered; the first answer of a call is the one kept.
  // Only for asynchronous commands; the dispatcher makes it available.
  Responder defer();
  bool deferred() const { return deferred_; }
  void set_responder(Responder r) { responder_ = std::move(r); }

 private:
  [[noreturn]] void missing(const char* key) const;
  [[noreturn]] void invalid(const char* key, const std::string& why) const;
  [[noreturn]] void unmanaged(const char* field) const;
  const Json* find(const char* key) const;

  AppContext* app_;
  std::string name_;
  Json args_;
  std::vector<uint8_t> body_;
  std::string window_;
  CallOrigin origin_;
  std::shared_ptr<const Scope> scope_;
  std::shared_ptr<FileBody> file_;
  std::shared_ptr<BodySink> sink_;
  Responder responder_;
  bool deferred_ = false;
};

// A command body returns its JSON answer or throws CommandError (any other exception becomes
// an error answer with its what() text).
using Handler = std::function<Json(Invocation&)>;

enum class Mode { Sync, Async };

struct CommandEntry {
  std::string name;
  Mode mode;
  bool raw_body;  // takes the request body as bytes instead of a JSON object
  Handler handler;
  BodySinkFactory sink = nullptr;  // raw-body commands whose transport may stream the body into a sink
};

class CommandTable {
 public:
  void add_sync(const std::string& name, Handler h) { add({name, Mode::Sync, false, std::move(h)}); }
  void add_async(const std::string& name, Handler h) { add({name, Mode::Async, false, std::move(h)}); }
  void add_raw(const std::string& name, Mode mode, Handler h) { add({name, mode, true, std::move(h)}); }
  void add_streamed(const std::string& name, Mode mode, BodySinkFactory sink, Handler h) {
    add({name, mode, true, std::move(h), std::move(sink)});
  }
  void add(CommandEntry entry);  // a duplicate name is a programming error: throws std::logic_error
  const CommandEntry* find(const std::string& name) const;  // exact, case-sensitive
  std::vector<const CommandEntry*> entries() const;          // in registration order

 private:
  std::deque<CommandEntry> order_;  // deque: entry addresses stay valid while the table grows
  std::unordered_map<std::string, size_t> index_;
};

// Everything a command can reach: states, events, the runtime, application folders.
class AppContext {
 public:
  StateRegistry& states() { return states_; }
  EventBus& events() { return events_; }
  TaskRuntime& runtime() { return *runtime_; }
  CommandTable& commands() { return commands_; }
  // The interface permission set that admits plug-in calls (the application's fixed set unless
  // replaced, e.g. by a test).
  const PermissionSet& permissions() const { return *permissions_; }
  void set_permissions(std::shared_ptr<const PermissionSet> p) { permissions_ = std::move(p); }
  // Registered plug-ins, in registration order (their set-ups run in that order).
  PluginRegistry& plugins() { return *plugins_; }
  explicit AppContext(unsigned workers = 4, unsigned blocking = 8);
  ~AppContext();
  AppContext(const AppContext&) = delete;
  AppContext& operator=(const AppContext&) = delete;

 private:
  StateRegistry states_;
  EventBus events_;
  CommandTable commands_;
  std::shared_ptr<const PermissionSet> permissions_;
  std::unique_ptr<PluginRegistry> plugins_;
  // Last member: destroyed first, so tasks still running find the rest of the context alive.
  std::unique_ptr<TaskRuntime> runtime_;
};


// Dispatches a call by exact name. Unknown name: answers "Command {name} not found" and returns
// false. Sync: runs on the calling thread and answers before returning. Async: moves the call to
// the runtime and returns at once. The responder is called exactly once.
bool dispatch(AppContext& app, std::string name, Json args, std::vector<uint8_t> body, std::string window,
              Responder respond);

// The same with the caller's origin. The form above is a call from the application's own pages.
//   - a page of any other origin: every call is refused with "Command {name} not allowed by ACL";
//   - "plugin:<plugin>|<command>": admitted only by a grant of the permission set for the calling
//     window (else the same ACL text with the full name); a granted command that no plug-in
//     provides answers "Command {name} not found"; the admitted call carries its scope
//     (Invocation::scope()).
// A JSON command whose payload is neither an object nor null is answered
// "invalid args for command `{name}`: invalid type: <found>, expected a map" without running
// (null counts as an empty object). Returns true when the command ran or was queued.
bool dispatch(AppContext& app, std::string name, Json args, std::vector<uint8_t> body, const CallOrigin& origin,
              Responder respond);

// The JSON channel (the pages' message handler, velmaris-cli): the payload text as received is
// read with the strict reader (duplicate keys, trailing text refused), an empty text meaning no
// arguments; for an asynchronous command it is read inside the task, never on the caller's
// thread. A text that does not parse is answered
// "invalid args for command `{name}`: {reader message}" and the body does not run. Refusals by
// origin and unknown names are answered first, whatever the text; a raw-body command is unknown
// on this channel. Returns true when the command exists (even if its text then does not parse).
bool dispatch_text(AppContext& app, std::string name, std::string text, const CallOrigin& origin,
                   Responder respond);

// The raw channel (POST velmaris-ipc://localhost/<name>): only raw-body commands; any other name
// is answered "Command {name} not found" and returns false.
bool dispatch_raw(AppContext& app, std::string name, std::vector<uint8_t> body, const CallOrigin& origin,
                  Responder respond);

// The same for a body already streamed into the sink the command's factory made (the command
// then finds it in body_sink()). Refused like dispatch_raw; a command without a sink factory is
// answered "Command {name} not found".
bool dispatch_streamed(AppContext& app, std::string name, std::shared_ptr<BodySink> sink, const CallOrigin& origin,
                       Responder respond);

template <class F>
auto Invocation::read(const char* key, F reader) const -> decltype(reader(std::declval<const Json&>())) {
  const Json* v = find(key);
  if (!v) missing(key);
  try {
    return reader(*v);
  } catch (const CommandError&) {
    throw;
  } catch (const std::exception& e) {
    invalid(key, e.what());
  }
}

template <class F>
auto Invocation::opt_read(const char* key, F reader) const
    -> std::optional<decltype(reader(std::declval<const Json&>()))> {
  const Json* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  return read(key, std::move(reader));
}

template <class T>
std::shared_ptr<T> Invocation::state(const char* field) const {
  auto s = app_->states().template try_get<T>();
  if (!s) unmanaged(field);
  return s;
}

}  // namespace vm::host
