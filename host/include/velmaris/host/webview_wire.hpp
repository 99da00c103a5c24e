// What travels between the pages and the host, as text: the messages of the script message
// handler, the answer envelopes, the raw-body command addresses, the event delivery script and
// the page scripts the host injects. Pure functions, no GTK.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "velmaris/base/json.hpp"
#include "velmaris/host/commands.hpp"

namespace vm::host {

// Name of the script message handler the pages post to (window.webkit.messageHandlers.<name>).
inline constexpr const char* kMessageHandlerName = "velmaris";

struct PageCall {
  std::string cmd;
  std::string args_text;  // the `args` value exactly as sent; "" when the message has none
};

// Splits the text `{"cmd":<string>,"args":<value>}` without reading `args`: the dispatcher reads
// it with the strict reader, so a fault inside the arguments is answered as an argument error of
// the command. Another top-level key, a repeated key, a `cmd` that is not a string, malformed
// JSON around the values or trailing text: JsonError naming the fault.
PageCall split_page_message(std::string_view text);

// `{"ok":<value>}` or `{"error":<value>}`, compact; an encoded answer's text as it is (the
// answer is spent).
std::string answer_envelope(Answer&& answer);

// The script that hands one event to a page:
// window.__velmaris_event("<name>", "<payload JSON text>"), both as JS string literals.
std::string event_script(const std::string& name, const Json& payload);

// True when `uri` is a page of the application's own scheme: velmaris-app://localhost with no
// port or user part, followed by nothing, "/", "?" or "#".
bool is_app_page(std::string_view uri);

// The command named by a raw-body address velmaris-ipc://localhost/<percent-encoded name>
// (query and fragment ignored), or nothing for another host or an empty name.
std::optional<std::string> raw_command_name(std::string_view uri);

// The page script that cancels the browser's own shortcuts and the context menu: Ctrl+F, Ctrl+G
// (find), F7 (caret browsing), Ctrl+Shift+I (developer tools), Ctrl+J (downloads), Ctrl+Tab and
// Ctrl+Shift+Tab (focus moves between documents), F5, Ctrl+R (reload), Ctrl+U (view source),
// Ctrl+O (open), Ctrl+P (print). Only the default action is cancelled: the page's own handlers
// still see the keys.
const std::string& browser_defaults_script();

}  // namespace vm::host
