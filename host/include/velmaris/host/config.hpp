// The application's build-time configuration: identity, the two windows, the content security
// policy, the asset protocol's scope and the settings handed to each plug-in. Built once at
// start-up and read-only afterwards, so it is shared between threads without a lock.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <velmaris/base/json.hpp>
#include <velmaris/host/settings.hpp>

namespace vm::host {

class AssetTable;

// URL schemes of the web view. Application pages live at velmaris-app://localhost/...; IPC
// calls with raw bodies go through velmaris-ipc:; local files through velmaris-asset:.
inline constexpr std::string_view kAppScheme = "velmaris-app";
inline constexpr std::string_view kIpcScheme = "velmaris-ipc";
inline constexpr std::string_view kAssetScheme = "velmaris-asset";
inline constexpr std::string_view kAppOrigin = "velmaris-app://localhost";
inline constexpr std::string_view kAssetHost = "localhost";

struct Rgba {
  std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;
  bool operator==(const Rgba&) const = default;
};

enum class TitleBarStyle { Visible, Transparent, Overlay };

// One window record. std::nullopt means "not set": the host's own behaviour without the setting
// applies (for `title`, the generic default title).
struct WindowConfig {
  std::string label;
  std::string url;  // a path of the application's own pages
  std::optional<std::string> title;
  double width = 800, height = 600;
  std::optional<double> x, y, min_width, min_height, max_width, max_height;
  bool create = true;
  bool visible = true;
  bool center = false;
  bool focus = true;
  bool focusable = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool decorations = true;
  bool transparent = false;
  bool shadow = true;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  std::optional<Rgba> background_color;
  bool drag_drop_enabled = true;
  std::string additional_browser_args;
  TitleBarStyle title_bar_style = TitleBarStyle::Visible;
  bool hidden_title = false;
  bool accept_first_mouse = false;
  bool no_redirection_bitmap = false;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool use_https_scheme = false;
  bool incognito = false;
  bool javascript_disabled = false;
  bool allow_link_preview = true;
  bool general_autofill_enabled = true;
  bool disable_input_accessory_view = false;
  bool limit_navigations_to_app_bound_domains = false;
  // Left to the host's defaults when unset.
  std::optional<std::string> scroll_bar_style;
  std::optional<std::string> theme;
  std::optional<bool> devtools;
  std::optional<std::string> background_throttling;
  std::optional<std::string> user_agent;
  std::optional<std::string> parent;
  std::optional<std::string> proxy_url;
  std::optional<std::string> window_classname;
  std::optional<std::string> data_directory;
};

struct AppConfig {
  // Identity.
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string package_name;
  std::string package_description;

  // Windows, in creation order: "main" then "splashscreen".
  std::vector<WindowConfig> windows;

  // Content security policy: directive -> sources, in the order the header lists them.
  std::vector<std::pair<std::string, std::string>> csp;
  // Directives that page and script hashes are never added to.
  std::vector<std::string> csp_exempt_directives;
  bool freeze_prototype = false;
  bool isolation = false;

  // Asset protocol (velmaris-asset:): served to every window; allowed and denied path patterns.
  bool asset_protocol_enabled = true;
  std::vector<std::string> asset_scope;
  std::vector<std::string> asset_scope_deny;

  std::vector<std::string> capabilities;  // empty: the permission set is built separately
  bool with_global_api = false;
  std::optional<std::string> gtk_application_id;
  bool macos_private_api = false;
  bool tray_icon = false;

  // Plug-in name -> settings object, in the order they are listed.
  vm::Json plugins;

  // Build and packaging.
  std::string frontend_dist;
  std::string dev_url;
  std::vector<std::string> bundle_icons;

  DeploymentSettings deployment;
  const AssetTable* assets = nullptr;

  const WindowConfig* window(std::string_view label) const;
  // The directive's sources, or nullptr.
  const std::string* csp_directive(std::string_view directive) const;
};

// Builds the configuration from constants and the deployment settings in effect
// (deployment_settings()). Never reads anything else.
AppConfig build_config(const AssetTable& assets);
AppConfig build_config(const AssetTable& assets, const DeploymentSettings& settings);

// The Content-Security-Policy header text: "directive sources; directive sources; ..." in map
// order, with the page's hashes then the script hashes appended to script-src (never to an
// exempt directive).
std::string csp_for(const AppConfig& config, std::span<const std::string> page_hashes,
                    std::span<const std::string> script_hashes);

}  // namespace vm::host
