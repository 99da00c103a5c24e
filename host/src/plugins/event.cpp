
/*
 * Lets pages emit events and records which window listens for which event. The commands check
 * their arguments, then either pass the event to the application's event service or change a
 * PageListeners object kept in the application state. Host code uses the same object to list
 * listeners, to ask whether a window listens, and to forget a window. Its mutex is held for each
 * of these accesses.
 */
#include <algorithm>
#include <mutex>

#include "velmaris/host/plugins.hpp"

namespace vm::host {

bool is_valid_event_name(const std::string& name) {
  if (name.empty()) return false;
  for (unsigned char ch : name) {
    bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-' ||
              ch == '/' || ch == ':' || ch == '_';
    if (!ok) return false;
  }
  return true;
}

namespace {

// Bookkeeping of the pages' listeners: delivery itself is the window layer's (every event reaches
// every window it targets; the page's own bridge calls its handlers).
struct PageListeners {
  std::mutex mutex;
  std::vector<PageListener> items;
  // Ids start at 1 and are not reused after unlisten, so an old id cannot remove a newer listener.
  uint64_t next = 1;
};

// Creates the bookkeeping on first use. register_commands() calls it once early, so the object is
// normally there before a page's first command.
std::shared_ptr<PageListeners> listeners_of(AppContext& app) {
  if (auto l = app.states().try_get<PageListeners>()) return l;
  app.states().manage(std::make_shared<PageListeners>());
  return app.states().try_get<PageListeners>();
}

std::string event_arg(Invocation& inv) {
  std::string event = inv.str("event");
  if (!is_valid_event_name(event))
    throw CommandError("invalid args `event` for command `" + inv.name() +
                       "`: Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
  return event;
}

// A missing payload is delivered as null, the same as one given as null.
Json payload_arg(Invocation& inv) {
  const Json& args = inv.args();
  auto it = args.find("payload");
  return it == args.end() ? Json(nullptr) : *it;
}

// A target is a window label, or an object carrying one in `label`.
std::string target_label(Invocation& inv, bool required) {
  const Json& args = inv.args();
  auto it = args.find("target");
  if (it == args.end() || it->is_null()) {
    if (required) return inv.str("target");  // answers the missing-key text
    return "";
  }
  if (it->is_string()) return it->get<std::string>();
  // {"label":"main"} gives "main". An object without a label, or with a null one, gives the empty
  // string, which stands for no particular window. A label of another type falls through to the
  // error below.
  if (it->is_object()) {
    auto l = it->find("label");
    if (l == it->end() || l->is_null()) return "";
    if (l->is_string()) return l->get<std::string>();
  }
  throw CommandError("invalid args `target` for command `" + inv.name() + "`: invalid type: " +
                     json_type_text(*it) + ", expected a window label or a target object");
}

class EventPlugin : public Plugin {
 public:
  std::string name() const override { return "event"; }
  void register_commands(PluginCommands& c) override {
    listeners_of(c.app());
    c.add_sync("emit", [](Invocation& inv) {
      std::string event = event_arg(inv);
      inv.app().events().emit(event, payload_arg(inv));
      return Json(nullptr);
    });
    c.add_sync("emit_to", [](Invocation& inv) {
      // The target is checked before the event name, so if both are wrong the error is about the
      // target.
      std::string target = target_label(inv, true);
      std::string event = event_arg(inv);
      // An empty label turns the call into a plain emit, without a target.
      if (target.empty())
        inv.app().events().emit(event, payload_arg(inv));
      else
        inv.app().events().emit_to(target, event, payload_arg(inv));
      return Json(nullptr);
    });
    c.add_sync("listen", [](Invocation& inv) {
      std::string event = event_arg(inv);
      std::string target = target_label(inv, false);
      auto l = listeners_of(inv.app());
      std::lock_guard<std::mutex> g(l->mutex);
      uint64_t id = l->next++;
      // Two windows are stored: the one that made the call and the target it named, which may be
      // empty. The lookups below compare the calling window only.
      l->items.push_back({id, event, inv.window(), target});
      return Json(id);
    });
    c.add_sync("unlisten", [](Invocation& inv) {
      std::string event = event_arg(inv);
      uint64_t id = inv.uinteger("eventId");
      auto l = listeners_of(inv.app());
      std::lock_guard<std::mutex> g(l->mutex);
      // Both id and event name must match. An unknown pair removes nothing and is not an error, so
      // unlisten may be repeated.
      std::erase_if(l->items, [&](const PageListener& p) { return p.id == id && p.event == event; });
      return Json(nullptr);
    });
  }
};

}  // namespace

// Returns a copy made under the lock, so the caller can walk it while pages add or remove
// listeners.
std::vector<PageListener> page_listeners(AppContext& app) {
  auto l = listeners_of(app);
  std::lock_guard<std::mutex> g(l->mutex);
  return l->items;
}

bool page_listens(AppContext& app, const std::string& window, const std::string& event) {
  auto l = listeners_of(app);
  std::lock_guard<std::mutex> g(l->mutex);
  return std::any_of(l->items.begin(), l->items.end(),
                     [&](const PageListener& p) { return p.window == window && p.event == event; });
}

// Drops all entries registered by this window, for whatever event. Until this is called or the
// page unlistens, page_listens() keeps answering true for them.
void forget_page_listeners(AppContext& app, const std::string& window) {
  auto l = listeners_of(app);
  std::lock_guard<std::mutex> g(l->mutex);
  std::erase_if(l->items, [&](const PageListener& p) { return p.window == window; });
}

std::shared_ptr<Plugin> make_event_plugin() { return std::make_shared<EventPlugin>(); }

}  // namespace vm::host
