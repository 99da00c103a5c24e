// velmaris-app: the embedded interface, with each page's content security policy.
#include "gui.hpp"
#include "main_loop_internal.hpp"
#include "scheme_response.hpp"
#include "velmaris/host/assets.hpp"

namespace vm::host::gui {

namespace {

void on_app_request(WebKitURISchemeRequest* request, gpointer data) {
  detail::MainLoopSpan span("scheme", std::string(kAppScheme));
  auto& host = *static_cast<GuiHost*>(data);
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  // The slash after the origin matters: a host that merely begins with the application's would
  // pass a bare prefix test. The origin alone, without a slash, is accepted too.
  if (uri.rfind(std::string(kAppOrigin) + "/", 0) != 0 && uri != kAppOrigin) {
    finish_scheme_request(request, {404, "text/plain", {}, "asset not found: " + uri});
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string request_path = path ? path : "/";
  const AppConfig& config = host.config;
  // Runs on the blocking pool after this handler has returned, so the path is captured by copy;
  // the configuration is only referenced and must outlive the job. An exception here becomes a 500
  // reply.
  reply_off_main(host, request, [&config, request_path] {
    const AssetTable& table = config.assets ? *config.assets : embedded_assets();
    AssetResponse asset = serve_app_asset(table, config, request_path);
    SchemeReply reply{asset.status, std::move(asset.content_type), {}, std::move(asset.body)};
    if (asset.csp) reply.headers["Content-Security-Policy"] = *asset.csp;
    return reply;
  });
}

}  // namespace

// Needs host.context set beforehand. The host is passed as a bare pointer with no destroy
// callback, so it must outlive the context's requests.
void register_app_scheme(GuiHost& host) {
  webkit_web_context_register_uri_scheme(host.context, std::string(kAppScheme).c_str(), on_app_request, &host, nullptr);
}

}  // namespace vm::host::gui
