// The single web context of the application's web views and its custom schemes.
#include "gui.hpp"
#include "velmaris/host/paths.hpp"
#include "velmaris/host/test_hooks.hpp"

namespace vm::host::gui {

namespace {

// The web view keeps its own data (local storage, databases, caches, cookies) in the
// application's local data folder, where the interface's file-system scope refuses to reach it.
WebKitWebsiteDataManager* make_data_manager() {
  AppPaths paths = app_paths();
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  auto* manager = WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory",
                                                           paths.local_data.c_str(), "base-cache-directory",
                                                           paths.local_data.c_str(), nullptr));
  G_GNUC_END_IGNORE_DEPRECATIONS
  return manager;
}

}  // namespace

WebKitWebContext* create_web_context(GuiHost& host) {
  WebKitWebsiteDataManager* data = make_data_manager();
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  host.context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, nullptr));
  G_GNUC_END_IGNORE_DEPRECATIONS
  std::string cookies = app_paths().local_data + "/cookies";
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data), cookies.c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  g_object_unref(data);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(host.context);
  for (std::string_view scheme : {kAppScheme, kIpcScheme, kAssetScheme}) {
    std::string name(scheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
  }
  register_app_scheme(host);
  register_ipc_scheme(host);
  if (host.config.asset_protocol_enabled) register_asset_scheme(host);
  if constexpr (kTestHooks) {
    if (host.options.automation) enable_automation(host);
  }
  return host.context;
}

}  // namespace vm::host::gui
