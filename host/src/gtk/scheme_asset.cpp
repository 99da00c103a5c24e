// velmaris-asset: local files within the configuration's asset scope, with Range requests.
#include "gui.hpp"
#include "main_loop_internal.hpp"
#include "scheme_response.hpp"
#include "velmaris/base/log.hpp"
#include "velmaris/host/asset_protocol.hpp"

namespace vm::host::gui {

namespace {

// Only the application's own pages read files through this scheme: the web view must show a
// velmaris-app page, and a request that names its origin must name that one.
bool from_app_page(GuiHost& host, WebKitURISchemeRequest* request) {
  if (!origin_of(host, webkit_uri_scheme_request_get_web_view(request)).app_pages) return false;
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  return origin == nullptr || std::string_view(origin) == kAppOrigin;
}

void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
  detail::MainLoopSpan span("scheme", std::string(kAssetScheme));
  auto& host = *static_cast<GuiHost*>(data);
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  if (!from_app_page(host, request)) {
    vm::log_warn("velmaris::host", "[asset] refused a request from a page that is not the application's");
    finish_scheme_request(request, {403, "text/plain", {}, "asset not allowed", nullptr});
    return;
  }
  std::string prefix = std::string(kAssetScheme) + "://" + std::string(kAssetHost) + "/";
  if (uri.rfind(prefix, 0) != 0) {
    finish_scheme_request(request, {404, "text/plain", {}, "not found"});
    return;
  }
  // The URL's path as sent (still percent-encoded): serve_asset_file decodes it once.
  std::string url_path = uri.substr(prefix.size() - 1);
  std::optional<std::string> range;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    if (const char* value = soup_message_headers_get_one(headers, "Range")) range = value;
  }
  const AppConfig& config = host.config;
  reply_off_main(host, request, [&config, url_path, range] {
    std::optional<std::string_view> range_view;
    if (range) range_view = *range;
    FileResponse file = serve_asset_file(config.asset_scope, url_path, range_view);
    SchemeReply reply{file.status, {}, std::move(file.headers), std::move(file.body), std::move(file.file)};
    if (auto type = reply.headers.find("Content-Type"); type != reply.headers.end()) reply.content_type = type->second;
    // The application's pages load these files cross-origin (media, canvas images); no other
    // origin may read them.
    reply.headers["Access-Control-Allow-Origin"] = std::string(kAppOrigin);
    reply.headers["Vary"] = "Origin";
    reply.headers["Access-Control-Expose-Headers"] = "Content-Range, Content-Length, Accept-Ranges";
    return reply;
  });
}

}  // namespace

void register_asset_scheme(GuiHost& host) {
  webkit_web_context_register_uri_scheme(host.context, std::string(kAssetScheme).c_str(), on_asset_request, &host, nullptr);
}

}  // namespace vm::host::gui
