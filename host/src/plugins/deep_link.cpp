// The deep-link plug-in: URLs of the application's scheme given on the command line, at the
// first launch and at later ones, and the scheme's registration with the desktop.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "velmaris/base/child_process.hpp"
#include "velmaris/host/atomic_file.hpp"
#include "velmaris/host/instance.hpp"
#include "velmaris/host/plugins.hpp"
#include "velmaris/host/scope.hpp"

namespace vm::host {

namespace {

// Shared through the application state by the plug-in and the free functions below. schemes is
// filled before the state is published and only read afterwards, so the mutex is needed for
// current alone.
struct DeepLinkState {
  std::vector<std::string> schemes;
  std::mutex mutex;
  // Empty until a link has been seen. A later link replaces the earlier one, so the list holds one
  // element at most.
  std::optional<std::vector<std::string>> current;
};

// Returns the argument as it was given, not the parsed URL. Callers pass 1 as from to skip the
// program name; arguments that don't parse as URLs, such as options, are passed over.
std::optional<std::string> first_link(const DeepLinkState& s, const std::vector<std::string>& args, size_t from) {
  for (size_t i = from; i < args.size(); ++i) {
    auto url = parse_url(args[i]);
    if (!url) continue;
    for (const auto& scheme : s.schemes)
      if (url->scheme == scheme) return args[i];
  }
  return std::nullopt;
}

// The kernel ends each argument with a NUL byte. "a\0b\0" is cut at 1 and 3, giving "a" and "b",
// and the loop stops at 4. Empty arguments are kept, so positions stay true. An unreadable file
// gives an empty list, in which no link is found.
std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), {});
  std::vector<std::string> args;
  for (size_t at = 0; at < all.size();) {
    size_t end = all.find('\0', at);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(at, end - at));
    at = end + 1;
  }
  return args;
}

// Exec keys of desktop entries: the program quoted, with its reserved characters escaped.
std::string exec_quoted(const std::string& program) {
  std::string out = "\"";
  for (char c : program) {
    // The backslash is in the set too, otherwise one in the path would be read as an escape: a$b
    // becomes "a\$b".
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

class DeepLinkPlugin : public Plugin {
 public:
  explicit DeepLinkPlugin(std::vector<std::string> schemes) : schemes_(std::move(schemes)) {}
  std::string name() const override { return "deep-link"; }
  void register_commands(PluginCommands& c) override {
    auto state = std::make_shared<DeepLinkState>();
    state->schemes = schemes_;
    c.app().states().manage(state);
    c.add_sync("get_current", [](Invocation& call) -> Json {
      auto links = current_deep_links(call.app());
      if (!links) return nullptr;
      return Json(*links);
    });
  }
  void setup(AppContext& app) override {
    // Used without a null check: register_commands() must have put the state in place before the
    // set-ups run.
    auto state = app.states().try_get<DeepLinkState>();
    if (auto link = first_link(*state, own_arguments(), 1)) {
      std::lock_guard<std::mutex> l(state->mutex);
      // No event is emitted for the link of the first launch; a page learns of it by calling
      // get_current.
      state->current = std::vector<std::string>{*link};
    }
  }

 private:
  std::vector<std::string> schemes_;
};

}  // namespace

// Takes a full argument list, program name included. Returns true only if it held a link of a
// registered scheme, which has then been stored and announced.
bool handle_deep_link_args(AppContext& app, const std::vector<std::string>& args) {
  auto state = app.states().try_get<DeepLinkState>();
  if (!state) return false;
  auto link = first_link(*state, args, 1);
  if (!link) return false;
  {
    // Storing before emitting means a listener that calls get_current sees the new link. The inner
    // block frees the mutex first, because current_deep_links() locks it too.
    std::lock_guard<std::mutex> l(state->mutex);
    state->current = std::vector<std::string>{*link};
  }
  app.events().emit("deep-link://new-url", Json::array({*link}));
  return true;
}

std::optional<std::vector<std::string>> current_deep_links(AppContext& app) {
  auto state = app.states().try_get<DeepLinkState>();
  if (!state) return std::nullopt;
  std::lock_guard<std::mutex> l(state->mutex);
  return state->current;
}

// Writes a desktop entry for the running executable, then makes it the default handler of each
// scheme. A failure throws and leaves in place whatever was done before it, such as the entry file
// or schemes already handled.
void register_deep_link_schemes(AppContext& app) {
  auto state = app.states().try_get<DeepLinkState>();
  if (!state) throw std::runtime_error("the deep-link plug-in is not registered");
  std::error_code ec;
  // The link target is an absolute path, so the entry works whatever PATH or working folder the
  // desktop uses.
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) throw std::runtime_error("cannot find the running executable: " + ec.message());
  std::string entry_name = exe.filename().string() + "-handler.desktop";
  std::string data_home;
  if (const char* d = std::getenv("XDG_DATA_HOME"); d && *d) data_home = d;
  else if (const char* h = std::getenv("HOME"); h && *h) data_home = std::string(h) + "/.local/share";
  else throw std::runtime_error("no data folder (XDG_DATA_HOME and HOME unset)");
  std::string folder = data_home + "/applications";
  std::filesystem::create_directories(folder, ec);
  if (ec) throw std::runtime_error("cannot create " + folder + ": " + ec.message());

  std::string mime;
  // Every item ends with a semicolon, as lists in desktop entries do: schemes a and b give
  // "x-scheme-handler/a;x-scheme-handler/b;".
  for (const auto& s : state->schemes) mime += "x-scheme-handler/" + s + ";";
  std::string entry = std::string("[Desktop Entry]\nType=Application\nName=") + kProductName + "\nExec=" +
                      exec_quoted(exe.string()) + " %u\nTerminal=false\nNoDisplay=true\nMimeType=" + mime + "\n";
  // The file has to exist before the loop below, which refers to it by name.
  write_file_atomic(folder + "/" + entry_name, entry);

  for (const auto& s : state->schemes) {
    SpawnOptions o;
    o.argv = {"xdg-mime", "default", entry_name, "x-scheme-handler/" + s};
    o.capture_stdout = false;
    auto child = ChildProcess::spawn(o);
    auto status = child.wait_for(std::chrono::seconds(10));
    // No status means the ten seconds ran out. The child is killed and reaped before the throw, so
    // neither a running process nor a zombie remains.
    if (!status) {
      child.kill_and_reap();
      throw std::runtime_error("xdg-mime did not answer");
    }
    if (!status->success()) throw std::runtime_error("xdg-mime default " + entry_name + " failed");
  }
}

std::shared_ptr<Plugin> make_deep_link_plugin(std::vector<std::string> schemes) {
  return std::make_shared<DeepLinkPlugin>(std::move(schemes));
}

}  // namespace vm::host
