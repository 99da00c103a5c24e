/*
 * Runs named commands for pages and sees that each call is answered. The dispatch functions first
 * let admit check the origin, permissions and name; the arguments and body then go into an
 * Invocation, and the handler runs at once if synchronous or on the task runtime if not. Handlers
 * read their arguments through the Invocation, and an asynchronous one may call defer and answer
 * later. Every answer passes through a OnceResponder shared by the paths of a call, which lets the
 * first through and drops the rest.
 */
#include "velmaris/host/commands.hpp"
#include "velmaris/host/encoded_answer.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <exception>
#include <system_error>
#include <stdexcept>

#include "velmaris/base/log.hpp"
#include "velmaris/host/permissions.hpp"
#include "velmaris/host/plugin.hpp"
#include "velmaris/host/scope.hpp"

namespace vm::host {

// --- FileBody --------------------------------------------------------------------------------

FileBody::~FileBody() {
  if (fd >= 0) ::close(fd);
}

// pread takes its position from the call, so the descriptor's own position neither matters nor
// changes.
std::string FileBody::read_all() const {
  std::string out(length, '\0');
  std::uint64_t done = 0;
  while (done < length) {
    ssize_t n = ::pread(fd, out.data() + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "read");
    }
    // The file ended before length bytes were read; the result is cut to what was there instead of
    // being padded with zeros.
    if (n == 0) break;
    done += static_cast<std::uint64_t>(n);
  }
  out.resize(done);
  return out;
}

void decode_answer(Answer& answer) {
  // Plain answers are left as they are, so this may be called on any answer. Encoded text that
  // does not parse throws, which OnceResponder turns into a failed answer.
  if (!is_encoded(answer)) return;
  const JsonText text = take_encoded(answer);
  Json envelope = parse_json_strict(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
  answer.value = std::move(envelope["ok"]);
}

// --- Invocation ------------------------------------------------------------------------------

Invocation::Invocation(AppContext& app, std::string name, Json args, std::vector<uint8_t> body, std::string window)
    : Invocation(app, std::move(name), std::move(args), std::move(body), CallOrigin{std::move(window), true},
                 nullptr) {}

// Members are initialised in the order of their declaration, not of this list. window_ must
// therefore be declared before origin_, or it would copy from an origin already moved away.
Invocation::Invocation(AppContext& app, std::string name, Json args, std::vector<uint8_t> body, CallOrigin origin,
                       std::shared_ptr<const Scope> scope)
    : app_(&app),
      name_(std::move(name)),
      args_(std::move(args)),
      body_(std::move(body)),
      window_(origin.window),
      origin_(std::move(origin)),
      scope_(std::move(scope)) {}

// For commands whose body is JSON text: parses body_ and replaces args_, which also ends the life
// of references handed out by object, value or find. body_ itself is kept.
void Invocation::args_from_body() {
  std::string_view text(reinterpret_cast<const char*>(body_.data()), body_.size());
  // A blank body means no arguments and leaves args_ unchanged.
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return;
  Json parsed;
  try {
    parsed = parse_json_strict(text);
  } catch (const std::exception& e) {
    throw CommandError("invalid args for command `" + name_ + "`: " + e.what());
  }
  if (parsed.is_null()) parsed = Json::object();
  if (!parsed.is_object())
    throw CommandError("invalid args for command `" + name_ + "`: invalid type: " + json_type_text(parsed) +
                       ", expected a map");
  args_ = std::move(parsed);
}

// Needs a responder, which is set for asynchronous commands alone. The flag tells the runner not
// to answer when the handler returns. The returned responder may outlive this Invocation, but
// references to the Invocation may not, so a late answer must copy what it needs.
Responder Invocation::defer() {
  if (!responder_) throw std::logic_error("command " + name_ + " cannot defer its answer");
  deferred_ = true;
  return responder_;
}

void Invocation::missing(const char* key) const {
  throw CommandError("command " + name_ + " missing required key " + key);
}

void Invocation::invalid(const char* key, const std::string& why) const {
  throw CommandError("invalid args `" + std::string(key) + "` for command `" + name_ + "`: " + why);
}

void Invocation::unmanaged(const char* field) const {
  throw CommandError("state not managed for field `" + std::string(field) + "` on command `" + name_ +
                     "`. You must call `.manage()` before using this command");
}

// Points into args_. Arguments that are no object are treated as having no keys, so a required key
// is reported as missing.
const Json* Invocation::find(const char* key) const {
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

namespace {
// The field readers of the bottom library word their faults as the dispatcher quotes them.
template <class F>
auto read_field(const Invocation& inv, const Json& args, const char* key, F f) {
  // The readers take the object and the key, so the value that read passes to the lambda is not
  // used.
  return inv.read(key, [&](const Json&) { return f(args, key); });
}
}  // namespace

std::string Invocation::str(const char* key) const {
  return read_field(*this, args_, key, [](const Json& o, const char* k) { return read_string(o, k); });
}
bool Invocation::boolean(const char* key) const {
  return read_field(*this, args_, key, [](const Json& o, const char* k) { return read_bool(o, k); });
}
double Invocation::number(const char* key) const {
  return read_field(*this, args_, key, [](const Json& o, const char* k) { return read_number(o, k); });
}
int64_t Invocation::integer(const char* key) const {
  return read_field(*this, args_, key, [](const Json& o, const char* k) { return read_int(o, k); });
}
uint64_t Invocation::uinteger(const char* key) const {
  return read_field(*this, args_, key, [](const Json& o, const char* k) { return read_uint(o, k); });
}
// Returns a reference into args_ instead of a copy, so it must not be used after args_ is replaced
// or the Invocation ends.
const Json& Invocation::object(const char* key) const {
  const Json* v = find(key);
  if (!v) missing(key);
  if (!v->is_object()) invalid(key, "invalid type: " + json_type_text(*v) + ", expected a map");
  return *v;
}
// Takes a value of any type, null included; only an absent key is an error.
const Json& Invocation::value(const char* key) const {
  const Json* v = find(key);
  if (!v) missing(key);
  return *v;
}

template <class F>
static auto read_optional(const Invocation& inv, const Json& args, const char* key, F f) -> decltype(f(args, key)) {
  // An absent key gives an empty result. A key that is present goes through read like a required
  // one, so a faulty value is reported and not passed off as absent.
  if (!args.is_object() || !args.contains(key)) return std::nullopt;
  return inv.read(key, [&](const Json&) { return f(args, key); });
}

std::optional<std::string> Invocation::opt_str(const char* key) const {
  return read_optional(*this, args_, key, [](const Json& o, const char* k) { return read_opt_string(o, k); });
}
std::optional<double> Invocation::opt_number(const char* key) const {
  return read_optional(*this, args_, key, [](const Json& o, const char* k) { return read_opt_number(o, k); });
}
std::optional<int64_t> Invocation::opt_integer(const char* key) const {
  return read_optional(*this, args_, key, [](const Json& o, const char* k) { return read_opt_int(o, k); });
}
std::optional<bool> Invocation::opt_boolean(const char* key) const {
  return read_optional(*this, args_, key, [](const Json& o, const char* k) { return read_opt_bool(o, k); });
}

// --- CommandTable ----------------------------------------------------------------------------

void CommandTable::add(CommandEntry entry) {
  // Both faults are mistakes in registration, so they throw before either container has changed.
  if (index_.count(entry.name)) throw std::logic_error("command registered twice: " + entry.name);
  if (!entry.handler) throw std::logic_error("command without a body: " + entry.name);
  // The size before the push is the position the entry is about to get: 0 for the first, 1 for the
  // second. Both lines must stay together, or the index points at the wrong entry.
  index_.emplace(entry.name, order_.size());
  order_.push_back(std::move(entry));
}

// The pointer leads into order_, and queued tasks hold on to it, so entries must not be moved or
// removed while calls can run.
const CommandEntry* CommandTable::find(const std::string& name) const {
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : &order_[it->second];
}

// Gives the entries in the order they were added, as pointers with the same limits as those of
// find.
std::vector<const CommandEntry*> CommandTable::entries() const {
  std::vector<const CommandEntry*> out;
  out.reserve(order_.size());
  for (const auto& e : order_) out.push_back(&e);
  return out;
}

// --- AppContext ------------------------------------------------------------------------------

AppContext::AppContext(unsigned workers, unsigned blocking)
    : permissions_(PermissionSet::standard()),
      plugins_(std::make_unique<PluginRegistry>()),
      runtime_(std::make_unique<TaskRuntime>(workers, blocking)) {}

// Resetting runtime_ by hand makes this hold wherever the member is declared.
AppContext::~AppContext() {
  // Tasks still queued may reach states, events and commands: let them end first.
  runtime_.reset();
}

// --- dispatch --------------------------------------------------------------------------------

namespace {

// Makes sure one call gets exactly one answer, whatever its body does.
// An encoded answer reaches a caller that does not take that form as its value.
class OnceResponder {
 public:
  OnceResponder(std::string name, Responder r, bool takes_encoded)
      : name_(std::move(name)), respond_(std::move(r)), takes_encoded_(takes_encoded) {}
  void operator()(Answer a) {
    // exchange sets the flag and returns its old value in one step, so of two threads answering
    // together exactly one sees false and goes on.
    if (answered_.exchange(true)) {
      log_warn("velmaris::ipc", "[ipc] second answer to " + name_ + " dropped");
      return;
    }
    // A caller may pass no responder; the command still runs and its answer is dropped.
    if (!respond_) return;
    try {
      // Decoding happens here, at the one point all answers pass, so handlers need not know which
      // form the caller takes.
      if (!takes_encoded_) {
        try {
          decode_answer(a);
        } catch (const std::exception& e) {
          a = Answer{false, Json("invalid answer text of " + name_ + ": " + e.what())};
        }
      }
      // The call already counts as answered, so an exception from the responder is logged and not
      // retried. It must not reach the handler or the runtime thread.
      respond_(std::move(a));
    } catch (const std::exception& e) {
      log_error("velmaris::ipc", "[ipc] answering " + name_ + " failed: " + e.what());
    } catch (...) {
      log_error("velmaris::ipc", "[ipc] answering " + name_ + " failed");
    }
  }

 private:
  std::string name_;
  Responder respond_;
  bool takes_encoded_;
  std::atomic<bool> answered_{false};
};

// Turns whatever the handler does into an Answer, so no exception leaves this function.
Answer run_entry(const CommandEntry& entry, Invocation& inv) {
  try {
    // Raw commands are exempt, as their input is the body and not the arguments.
    if (!entry.raw_body && !inv.args().is_object())
      throw CommandError("invalid args for command `" + entry.name + "`: invalid type: " +
                         json_type_text(inv.args()) + ", expected a map");
    Json value = entry.handler(inv);
    // A file set by the handler takes the place of its return value, which is then discarded.
    if (auto file = inv.take_file()) return Answer{true, Json(nullptr), std::move(file)};
    return Answer{true, std::move(value)};
  } catch (const CommandError& e) {
    // Caught ahead of std::exception so that the error's own value reaches the caller, not just
    // its text.
    return Answer{false, e.value};
  } catch (const std::exception& e) {
    return Answer{false, Json(std::string(e.what()))};
  } catch (...) {
    return Answer{false, Json("unknown error in command " + entry.name)};
  }
}

std::string acl_text(const std::string& name) { return "Command " + name + " not allowed by ACL"; }
std::string not_found_text(const std::string& name) { return "Command " + name + " not found"; }

// Origin and name checks shared by both entry points; returns the entry to run or answers.
const CommandEntry* admit(AppContext& app, const std::string& name, const CallOrigin& origin,
                          std::shared_ptr<const Scope>& scope, const std::function<void(Answer)>& refuse) {
  // A foreign origin is refused before the name is looked up, so its answer does not show whether
  // the command exists.
  if (!origin.app_pages) {
    refuse(Answer{false, Json(acl_text(name))});
    return nullptr;
  }
  // Only names starting with "plugin:" need a permission and receive a scope; for others scope
  // stays null. A refused plugin command gets the same text whether or not it is registered.
  if (name.rfind("plugin:", 0) == 0) {
    Admission a = app.permissions().admit(name, origin.window, origin.app_pages);
    if (!a.allowed) {
      refuse(Answer{false, Json(acl_text(name))});
      return nullptr;
    }
    scope = std::move(a.scope);
  }
  const CommandEntry* entry = app.commands().find(name);
  if (!entry) refuse(Answer{false, Json(not_found_text(name))});
  return entry;
}

bool run_admitted(AppContext& app, const CommandEntry* entry, std::shared_ptr<Invocation> inv,
                  std::shared_ptr<OnceResponder> once) {
  // A synchronous command runs on the calling thread and is answered before this returns. It gets
  // no responder, so a call to defer throws and run_entry makes that a failed answer.
  if (entry->mode == Mode::Sync) {
    Answer a = run_entry(*entry, *inv);
    (*once)(std::move(a));
    return true;
  }
  // Must be set before the task is queued, since the handler may call defer as soon as it starts.
  // The lambda shares ownership of once, which keeps it alive for a late answer.
  inv->set_responder([once](Answer a) { (*once)(std::move(a)); });
  app.runtime().spawn([entry, inv, once] {
    Answer a = run_entry(*entry, *inv);
    // A body that deferred answers later; one that failed after deferring is answered now.
    if (!inv->deferred() || !a.ok) (*once)(std::move(a));
  });
  return true;
}

}  // namespace

// Treats the call as coming from the application's own pages. Callers that know the real origin
// must use the overload below.
bool dispatch(AppContext& app, std::string name, Json args, std::vector<uint8_t> body, std::string window,
              Responder respond) {
  return dispatch(app, std::move(name), std::move(args), std::move(body), CallOrigin{std::move(window), true},
                  std::move(respond));
}

// Returns true if the command was admitted, not if it succeeded. On false the refusal has already
// gone to the responder.
bool dispatch(AppContext& app, std::string name, Json args, std::vector<uint8_t> body, const CallOrigin& origin,
              Responder respond) {
  // Copies the name, because it is still needed for admit and is moved into the Invocation later.
  auto once = std::make_shared<OnceResponder>(name, std::move(respond), false);
  std::shared_ptr<const Scope> scope;
  const CommandEntry* entry = admit(app, name, origin, scope, [&](Answer a) { (*once)(std::move(a)); });
  if (!entry) return false;
  if (args.is_null()) args = Json::object();
  auto inv = std::make_shared<Invocation>(app, std::move(name), std::move(args), std::move(body), origin,
                                          std::move(scope));
  return run_admitted(app, entry, std::move(inv), std::move(once));
}

namespace {
// The arguments of a JSON-channel call, read from its text.
Json args_of_text(const std::string& name, std::string_view text) {
  // Blank text and a JSON null both become an empty object. Other values that are not objects pass
  // through here and are refused in run_entry.
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return Json::object();
  Json args;
  try {
    args = parse_json_strict(text);
  } catch (const std::exception& e) {
    throw CommandError("invalid args for command `" + name + "`: " + e.what());
  }
  if (args.is_null()) args = Json::object();
  return args;
}
}  // namespace

namespace {
bool dispatch_text_as(AppContext& app, std::string name, std::string text, const CallOrigin& origin,
                      Responder respond, bool takes_encoded) {
  auto once = std::make_shared<OnceResponder>(name, std::move(respond), takes_encoded);
  std::shared_ptr<const Scope> scope;
  const CommandEntry* entry = admit(app, name, origin, scope, [&](Answer a) { (*once)(std::move(a)); });
  if (!entry) return false;
  // A raw command cannot be reached with text and is answered as if it did not exist.
  if (entry->raw_body) {
    (*once)(Answer{false, Json(not_found_text(name))});
    return false;
  }
  // The payload may be large: an asynchronous command reads it on the runtime, like its body.
  auto run = [&app, entry, once, name = std::move(name), text = std::move(text), origin, scope = std::move(scope)] {
    // The task holds app by reference and entry by pointer; this works because the AppContext
    // destructor ends the runtime before the rest goes away. The origin, name and text are owned
    // by the task.
    Answer a;
    bool deferred = false;
    try {
      // Built inside the try block, so text that does not parse becomes a failed answer.
      Invocation inv(app, name, args_of_text(name, text), {}, origin, scope);
      // As on the other entry point, an asynchronous body may answer later.
      if (entry->mode == Mode::Async) inv.set_responder([once](Answer later) { (*once)(std::move(later)); });
      a = run_entry(*entry, inv);
      // Read now, because inv ends with this block and the answer is sent after it.
      deferred = inv.deferred();
    } catch (const CommandError& e) {
      a = Answer{false, e.value};
    } catch (const std::exception& e) {
      a = Answer{false, Json(std::string(e.what()))};
    }
    // A body that deferred answers later; one that failed after deferring is answered now.
    if (!deferred || !a.ok) (*once)(std::move(a));
  };
  // The same closure serves both modes: run in place for a synchronous command, queued on the
  // runtime for an asynchronous one.
  if (entry->mode == Mode::Sync) run();
  else app.runtime().spawn(std::move(run));
  return true;
}
}  // namespace

bool dispatch_text(AppContext& app, std::string name, std::string text, const CallOrigin& origin,
                   Responder respond) {
  // false has encoded answers decoded into a value before the responder sees them.
  return dispatch_text_as(app, std::move(name), std::move(text), origin, std::move(respond), false);
}

bool dispatch_text_encoded(AppContext& app, std::string name, std::string text, const CallOrigin& origin,
                           Responder respond) {
  // true passes encoded answers on untouched, which saves parsing them just to write them out
  // again.
  return dispatch_text_as(app, std::move(name), std::move(text), origin, std::move(respond), true);
}

namespace {
// The raw channel's calls: the body whole, or already streamed into the command's sink.
bool dispatch_body(AppContext& app, std::string name, std::vector<uint8_t> body, std::shared_ptr<BodySink> sink,
                   const CallOrigin& origin, Responder respond) {
  auto once = std::make_shared<OnceResponder>(name, std::move(respond), false);
  std::shared_ptr<const Scope> scope;
  const CommandEntry* entry = admit(app, name, origin, scope, [&](Answer a) { (*once)(std::move(a)); });
  if (!entry) return false;
  // Text commands are not reachable here, and a sink is accepted only by an entry that declares
  // one. An entry with a sink may still be called with its body whole.
  if (!entry->raw_body || (sink && !entry->sink)) {
    (*once)(Answer{false, Json(not_found_text(name))});
    return false;
  }
  // The arguments start as an empty object; a handler that expects JSON in the body calls
  // args_from_body itself.
  auto inv = std::make_shared<Invocation>(app, std::move(name), Json::object(), std::move(body), origin,
                                          std::move(scope));
  // Attached before the command runs, so the handler finds the streamed data from its first line.
  if (sink) inv->set_body_sink(std::move(sink));
  return run_admitted(app, entry, std::move(inv), std::move(once));
}
}  // namespace

bool dispatch_raw(AppContext& app, std::string name, std::vector<uint8_t> body, const CallOrigin& origin,
                  Responder respond) {
  return dispatch_body(app, std::move(name), std::move(body), nullptr, origin, std::move(respond));
}

bool dispatch_streamed(AppContext& app, std::string name, std::shared_ptr<BodySink> sink, const CallOrigin& origin,
                       Responder respond) {
  // The body stays empty, because its bytes have already gone into the sink.
  return dispatch_body(app, std::move(name), {}, std::move(sink), origin, std::move(respond));
}

}  // namespace vm::host
