// The window layer's side of the desktop plug-ins: window operations, dialogs, window events
// and file drops. Main thread only, except where marked.
#pragma once
#include "gui.hpp"
#include "velmaris/host/desktop_plugins.hpp"

namespace vm::host::gui {

class GtkWindowControls final : public WindowControls {
 public:
  explicit GtkWindowControls(GuiHost& host) : host_(host) {}
  Json window_command(const std::string& label, const std::string& command, const Json& args) override;

 private:
  GuiHost& host_;
};

class GtkDialogService final : public DialogService {
 public:
  explicit GtkDialogService(GuiHost& host) : host_(host) {}
  Json run(const DialogRequest& request) override;  // any thread but the main one

 private:
  GuiHost& host_;
};

// Manages the services above as states and connects the window events and drop targets of
// every window. Called once, after the windows exist.
void install_desktop_services(GuiHost& host);

void attach_window_events(GuiHost& host);
void attach_drop_target(GuiHost& host, WebWindow& window);

// Hands a uri-list to the page of `window` as the drag events do: the file URIs become
// absolute paths. `drop` false announces a drag entering with those paths.
void deliver_uri_list(GuiHost& host, const std::string& window, const std::vector<std::string>& uris, int x, int y,
                      bool drop);

}  // namespace vm::host::gui
