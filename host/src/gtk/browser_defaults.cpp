// Browser behaviour a desktop application does not have: its shortcuts and the context menu.
#include "gui.hpp"
#include "velmaris/host/test_hooks.hpp"
#include "velmaris/host/webview_wire.hpp"

namespace vm::host::gui {

void install_browser_defaults(GuiHost& host, WebKitUserContentManager* manager, WebKitWebView* view) {
  WebKitUserScript* script = webkit_user_script_new(browser_defaults_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  // The host's word to the interface that its automation hooks may answer WebDriver
  // (ui/src/lib/automation.ts): given only by a build with the test hooks.
  if constexpr (kTestHooks) {
    constexpr const char* flag = "Object.defineProperty(window, '__velmarisTestHooks', { value: true });";
    WebKitUserScript* hooks =
        webkit_user_script_new(flag, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, hooks);
    webkit_user_script_unref(hooks);
    // The web view's own round trip, the baseline of the IPC benchmark: a handler that answers a
    // constant at once, with none of the bridge's work.
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, "velmaris_bare", nullptr);
    g_signal_connect(manager, "script-message-with-reply-received::velmaris_bare",
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                    gpointer) -> gboolean {
                       JSCValue* value = jsc_value_new_string(jsc_value_get_context(message), "{\"ok\":null}");
                       webkit_script_message_reply_return_value(reply, value);
                       g_object_unref(value);
                       return TRUE;
                     }),
                     nullptr);
  }
  // The page's own context menus still open: only WebKit's menu is refused here.
  g_signal_connect(view, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) -> gboolean {
                     return TRUE;
                   }),
                   nullptr);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, host.options.automation);
  webkit_settings_set_enable_caret_browsing(settings, FALSE);
}

}  // namespace vm::host::gui
