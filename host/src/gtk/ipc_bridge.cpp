// The "velmaris" script message handler: JSON commands from the pages, answered through the
// message's reply.
#include "gui.hpp"
#include "main_loop_internal.hpp"
#include "velmaris/base/log.hpp"
#include "velmaris/host/encoded_answer.hpp"
#include "velmaris/host/webview_wire.hpp"

namespace vm::host::gui {

namespace {

struct BridgeData {
  GuiHost* host;
  WebKitUserContentManager* manager;
};

// The web view whose content manager received the message (each view has its own manager).
WebKitWebView* view_of(const GuiHost& host, WebKitUserContentManager* manager) {
  for (const auto& w : host.windows) {
    if (w->view && webkit_web_view_get_user_content_manager(w->view) == manager) return w->view;
  }
  return nullptr;
}

void send_reply(WebKitScriptMessageReply* reply, JSCContext* context, Answer&& answer) {
  JSCValue* value;
  if (is_encoded(answer)) {
    // The text the command wrote, handed to the script engine where it lies.
    auto* text = new JsonText(take_encoded(answer));
    GBytes* bytes = g_bytes_new_with_free_func(text->data(), text->size(),
                                               [](gpointer p) { delete static_cast<JsonText*>(p); }, text);
    value = jsc_value_new_string_from_bytes(context, bytes);
    g_bytes_unref(bytes);
  } else {
    value = jsc_value_new_string(context, answer_envelope(std::move(answer)).c_str());
  }
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

gboolean on_message(WebKitUserContentManager* manager, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto& bridge = *static_cast<BridgeData*>(data);
  GuiHost& host = *bridge.host;
  try {
    if (!jsc_value_is_string(message)) {
      webkit_script_message_reply_return_error_message(reply, "invalid IPC message: expected a JSON string");
      return TRUE;
    }
    gchar* raw = jsc_value_to_string(message);
    std::string text = raw ? raw : "";
    g_free(raw);
    PageCall call;
    try {
      call = split_page_message(text);
    } catch (const std::exception& e) {
      webkit_script_message_reply_return_error_message(reply, (std::string("invalid IPC message: ") + e.what()).c_str());
      return TRUE;
    }
    CallOrigin origin = origin_of(host, view_of(host, manager));
    JSCContext* context = jsc_value_get_context(message);
    g_object_ref(context);
    webkit_script_message_reply_ref(reply);
    std::string traced = detail::main_loop_observer() ? call.cmd : std::string();
    Responder respond = [reply, context, traced](Answer answer) {
      auto finish = [reply, context, traced, answer = std::move(answer)]() mutable {
        detail::MainLoopSpan span("answer", traced);
        send_reply(reply, context, std::move(answer));
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
      };
      if (on_main_thread()) finish();
      else run_on_main(std::move(finish));
    };
    detail::MainLoopSpan span("command", traced);
    // The reply is text: an answer the command wrote as text goes out as it is.
    dispatch_text_encoded(host.app, std::move(call.cmd), std::move(call.args_text), origin, std::move(respond));
  } catch (const std::exception& e) {
    log_error("velmaris::host", std::string("[ipc] message handling failed: ") + e.what());
  } catch (...) {
    log_error("velmaris::host", "[ipc] message handling failed");
  }
  return TRUE;
}

}  // namespace

void attach_ipc_bridge(GuiHost& host, WebKitUserContentManager* manager) {
  // The default page world: the interface's own scripts call it.
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kMessageHandlerName, nullptr);
  auto* data = new BridgeData{&host, manager};  // lives as long as the manager
  std::string signal = std::string("script-message-with-reply-received::") + kMessageHandlerName;
  g_signal_connect_data(manager, signal.c_str(), G_CALLBACK(on_message), data,
                        [](gpointer p, GClosure*) { delete static_cast<BridgeData*>(p); }, GConnectFlags(0));
}

CallOrigin origin_of(const GuiHost& host, WebKitWebView* view) {
  CallOrigin origin{"", false};
  if (!view) return origin;
  if (WebWindow* w = host.find_view(view)) origin.window = w->label;
  const char* uri = webkit_web_view_get_uri(view);
  origin.app_pages = uri && is_app_page(uri);
  return origin;
}

}  // namespace vm::host::gui
