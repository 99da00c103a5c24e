// The application configuration. Every value is a constant of this build except the deployment
// origins and keys, which come from the deployment settings.
#include <velmaris/host/assets.hpp>
#include <velmaris/host/config.hpp>

namespace vm::host {

namespace {

// Assembles the AppConfig and answers lookups in it. build_config starts both window records from
// base_window, derives the content security policy partly from the deployment's origins, and keeps
// the address of the asset table it is given. csp_for later flattens that policy into one string
// and adds the caller's hashes to script-src. The two lookups return pointers into the config
// itself, so a result is good only while that config lives and its lists stay unchanged.
constexpr const char* kBrowserArgs =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection,AudioServiceOutOfProcess "
    "--autoplay-policy=no-user-gesture-required";

// Settings the two windows share.
WindowConfig base_window() {
  WindowConfig w;
  w.create = true;
  // run_gui creates a window for every record with create set, so creating and showing are
  // separate steps: both records ask for a hidden window.
  w.visible = false;
  w.center = true;
  w.focus = true;
  w.focusable = true;
  w.resizable = w.maximizable = w.minimizable = w.closable = true;
  w.fullscreen = w.maximized = false;
  w.transparent = true;
  w.shadow = true;
  w.always_on_top = w.always_on_bottom = w.visible_on_all_workspaces = false;
  w.content_protected = w.skip_taskbar = false;
  w.drag_drop_enabled = true;
  w.additional_browser_args = kBrowserArgs;
  w.hidden_title = true;
  w.accept_first_mouse = w.no_redirection_bitmap = false;
  w.zoom_hotkeys_enabled = w.browser_extensions_enabled = w.use_https_scheme = w.incognito = false;
  w.javascript_disabled = false;
  w.allow_link_preview = w.general_autofill_enabled = true;
  w.disable_input_accessory_view = w.limit_navigations_to_app_bound_domains = false;
  return w;
}

WindowConfig main_window() {
  WindowConfig w = base_window();
  w.label = "main";
  w.url = "index.html";
  w.title = "Velmaris";
  w.width = 1280;
  w.height = 720;
  w.decorations = true;  // the set-up switches them off once the window exists
  w.background_color = Rgba{0x12, 0x12, 0x12, 255};
  w.title_bar_style = TitleBarStyle::Overlay;
  return w;
}

WindowConfig splash_window() {
  WindowConfig w = base_window();
  w.label = "splashscreen";
  w.url = "/splashscreen";
  w.title = std::nullopt;
  w.width = 600;
  w.height = 360;
  w.decorations = false;
  w.title_bar_style = TitleBarStyle::Visible;
  return w;
}

}  // namespace

// Labels must match exactly and the first match wins. An unknown label gives null, so callers
// check before use.
const WindowConfig* AppConfig::window(std::string_view label) const {
  for (const auto& w : windows)
    if (w.label == label) return &w;
  return nullptr;
}

// Gives the sources as stored, without the hashes csp_for appends. Null means the directive is not
// listed.
const std::string* AppConfig::csp_directive(std::string_view directive) const {
  for (const auto& [d, sources] : csp)
    if (d == directive) return &sources;
  return nullptr;
}

AppConfig build_config(const AssetTable& assets) { return build_config(assets, deployment_settings()); }

AppConfig build_config(const AssetTable& assets, const DeploymentSettings& settings) {
  AppConfig c;
  c.product_name = "Velmaris";
  c.version = "1.10.0";
  c.identifier = "app.velmaris";
  c.package_name = "velmaris";
  c.package_description = "LE studio de bande rythmo";

  c.windows = {main_window(), splash_window()};

  const std::string cloud = settings.cloud_origin;
  // An https source does not cover wss connections, so connect-src lists the socket origin beside
  // the cloud origin.
  const std::string cloud_ws = websocket_origin(cloud);
  const std::string ipc = std::string(kIpcScheme) + ":";
  const std::string asset = std::string(kAssetScheme) + ":";
  // base-uri and form-action do not fall back to default-src, so they are restricted only by being
  // listed. The bare https: source admits images, but not media, from any https host.
  c.csp = {
      {"base-uri", "'self'"},
      {"connect-src", "'self' " + ipc + " " + asset + " blob: data: http://127.0.0.1:* " + cloud + " " + cloud_ws},
      {"default-src", "'self'"},
      {"font-src", "'self' data:"},
      {"form-action", "'none'"},
      {"frame-src", "'none'"},
      {"img-src", "'self' " + asset + " blob: data: http://127.0.0.1:* https:"},
      {"media-src", "'self' " + asset + " blob: data: http://127.0.0.1:* " + cloud},
      {"object-src", "'none'"},
      {"script-src", "'self'"},
      {"style-src", "'self' 'unsafe-inline'"},
      {"worker-src", "'self' blob:"},
  };
  // csp_for consults this list only when it reaches script-src; adding script-src here would keep
  // the hashes out of the policy.
  c.csp_exempt_directives = {"style-src"};
  c.freeze_prototype = false;
  c.isolation = false;

  c.asset_protocol_enabled = true;
  c.asset_scope = {"**", "$APPCACHE/**", "$APPDATA/**", "$APPLOCALDATA/**"};
  c.asset_scope_deny = {};

  c.capabilities = {};
  c.with_global_api = false;
  c.gtk_application_id = std::nullopt;
  c.macos_private_api = false;
  c.tray_icon = false;

  c.plugins = vm::Json::object();
  c.plugins["deep-link"] = {{"desktop", {{"schemes", vm::Json::array({"velmaris"})}}}};
  c.plugins["http"] = {{"scopeRedirects", true}};
  c.plugins["sql"] = {{"preload", vm::Json::array({"sqlite:projects.db"})}};
  // The paths are appended as they stand, so the origin must come without a final slash: one
  // ending in "/" would give "//latest.json".
  c.plugins["updater"] = {
      {"endpoints",
       vm::Json::array({settings.download_origin + "/latest.json", settings.download_origin + "/latest-beta.json"})},
      {"pubkey", settings.updater_pubkey},
  };

  c.frontend_dist = "../build";
  c.dev_url = "http://localhost:1420/";
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                    "icons/icon.ico"};

  c.deployment = settings;
  // Only the address is stored, so the table must outlive the config and its copies.
  c.assets = &assets;
  return c;
}

// Writes "name sources" pairs joined by "; ", in the order config.csp yields them. Hashes are
// copied verbatim, so each must arrive as a complete, quoted source expression.
std::string csp_for(const AppConfig& config, std::span<const std::string> page_hashes,
                    std::span<const std::string> script_hashes) {
  auto exempt = [&](const std::string& d) {
    for (const auto& e : config.csp_exempt_directives)
      if (e == d) return true;
    return false;
  };
  std::string out;
  for (const auto& [directive, sources] : config.csp) {
    if (!out.empty()) out += "; ";
    out += directive;
    out += ' ';
    out += sources;
    // 'self' alone refuses inline scripts; a hash admits the one whose content matches. Page hash
    // H1 and script hash H2 give "script-src 'self' H1 H2".
    if (directive == "script-src" && !exempt(directive)) {
      for (const auto& h : page_hashes) out += ' ' + h;
      for (const auto& h : script_hashes) out += ' ' + h;
    }
  }
  return out;
}

}  // namespace vm::host
