// The application's windows as commands and handlers see them: looked up by label, shown,
// focused and closed. Main thread only; from another thread go through run_on_main().
#pragma once
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vm::host {

struct WindowError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Windows {
 public:
  virtual ~Windows() = default;

  virtual bool exists(std::string_view label) const = 0;
  virtual std::vector<std::string> labels() const = 0;  // in creation order
  virtual bool is_visible(std::string_view label) const = 0;

  // Unknown label or a refusal of the window system: WindowError.
  virtual void show(std::string_view label) = 0;
  virtual void hide(std::string_view label) = 0;
  virtual void focus(std::string_view label) = 0;
  // Raises a close request as the desktop would; the close handler decides what follows.
  virtual void request_close(std::string_view label) = 0;
  // Destroys the window without a close request.
  virtual void destroy(std::string_view label) = 0;

  // Decides each close request (from the desktop, request_close() or a WebDriver session).
  // Returns true to let the window be destroyed, false to keep it. Without a handler every
  // close request ends the program with status 0.
  using CloseHandler = std::function<bool(const std::string& label)>;
  virtual void set_close_handler(CloseHandler handler) = 0;
  // Runs once after the window is destroyed.
  virtual void on_destroyed(std::string_view label, std::function<void()> handler) = 0;

  // Test hooks only: loads `url` in the window even though it is not one of the application's
  // pages (the end-to-end tests check what such a page can reach). Without the test hooks, and
  // by default, a WindowError.
  virtual void force_load(std::string_view label, const std::string& url) {
    throw WindowError("force_load is a test hook: window '" + std::string(label) + "' keeps its page");
  }

  // Test hooks only: ends a file drag on the window's web view with `uris`, through the drop
  // signal a desktop drag ends with (the page hears "velmaris://drag-drop"). Without the test
  // hooks, and by default, a WindowError.
  virtual void drop_uris(std::string_view label, const std::vector<std::string>& uris) {
    (void)uris;
    throw WindowError("drop_uris is a test hook: window '" + std::string(label) + "' takes no drop");
  }
};

// The windows of this process, or nullptr when it runs without them (headless command host,
// before run_gui() created them). Main thread only.
Windows* running_windows();
// Installed by the window layer (and by tests with a fake). nullptr removes it.
void set_running_windows(Windows* windows);

}  // namespace vm::host
