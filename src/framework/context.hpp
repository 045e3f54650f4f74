// What the framework is fed before it opens a window: the application and window
// settings, the package details, the icons, the permission authority and the assets.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/acl.hpp"

namespace trellis {

// ---- parsed values ------------------------------------------------------------------

// MAJOR.MINOR.PATCH[-PRE][+BUILD]
struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;  // empty: none
  std::string build;        // empty: none
  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};
std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text);

// scheme://host[:port][/path][?query][#fragment]; scheme and host lower-cased.
struct Url {
  std::string scheme;
  std::string host;
  std::optional<std::uint16_t> port;
  std::string path = "/";
  std::optional<std::string> query;
  std::optional<std::string> fragment;
  std::string text() const;
  friend bool operator==(const Url&, const Url&) = default;
};
std::expected<Url, std::string> parse_url(std::string_view text);

// ---- window settings ------------------------------------------------------------------

// The page a window loads: a path of the app's own pages, an external address, or an
// address of a custom protocol.
struct WindowUrl {
  enum class Kind { App, External, CustomProtocol } kind = Kind::App;
  std::string value = "index.html";
  friend bool operator==(const WindowUrl&, const WindowUrl&) = default;
};

struct LogicalPosition {
  double x = 0;
  double y = 0;
  friend bool operator==(const LogicalPosition&, const LogicalPosition&) = default;
};

struct LogicalSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

// preventOverflow: on/off, or on with a margin.
using PreventOverflow = std::variant<bool, LogicalSize>;

enum class Theme { Light, Dark };
enum class TitleBarStyle { Visible, Transparent, Overlay };
enum class BackgroundThrottling { Disabled, Suspend, Throttle };
enum class ScrollBarStyle { Default, FluentOverlay };

struct Color {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  friend bool operator==(const Color&, const Color&) = default;
};

struct WindowEffects {
  std::vector<std::string> effects;
  std::optional<std::string> state;
  std::optional<double> radius;
  std::optional<Color> color;
  friend bool operator==(const WindowEffects&, const WindowEffects&) = default;
};

// The 61 settings of one window, in their fixed order. Defaults are the framework's.
struct WindowSettings {
  std::string label = "main";
  bool create = true;
  WindowUrl url;
  std::optional<std::string> userAgent;
  bool dragDropEnabled = true;
  bool center = false;
  std::optional<double> x;
  std::optional<double> y;
  double width = 800;
  double height = 600;
  std::optional<double> minWidth;
  std::optional<double> minHeight;
  std::optional<double> maxWidth;
  std::optional<double> maxHeight;
  std::optional<PreventOverflow> preventOverflow;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  std::string title;
  bool fullscreen = false;
  bool focus = true;
  bool focusable = true;
  bool transparent = false;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool alwaysOnBottom = false;
  bool alwaysOnTop = false;
  bool visibleOnAllWorkspaces = false;
  bool contentProtected = false;
  bool skipTaskbar = false;
  std::optional<std::string> windowClassname;
  std::optional<Theme> theme;
  TitleBarStyle titleBarStyle = TitleBarStyle::Visible;
  std::optional<LogicalPosition> trafficLightPosition;
  bool hiddenTitle = false;
  bool acceptFirstMouse = false;
  std::optional<std::string> tabbingIdentifier;
  std::optional<std::string> additionalBrowserArgs;
  bool shadow = true;
  std::optional<WindowEffects> windowEffects;
  bool incognito = false;
  std::optional<std::string> parent;
  std::optional<Url> proxyUrl;
  bool zoomHotkeysEnabled = false;
  bool browserExtensionsEnabled = false;
  bool useHttpsScheme = false;
  std::optional<bool> devtools;
  std::optional<Color> backgroundColor;
  std::optional<BackgroundThrottling> backgroundThrottling;
  bool javascriptDisabled = false;
  bool allowLinkPreview = true;
  bool disableInputAccessoryView = false;
  std::optional<std::string> dataDirectory;
  std::optional<std::array<std::uint8_t, 16>> dataStoreIdentifier;
  ScrollBarStyle scrollBarStyle = ScrollBarStyle::Default;
  std::optional<std::string> activityName;
  std::optional<std::string> createdByActivityName;
  std::optional<std::string> requestedBySceneIdentifier;
  bool generalAutofillEnabled = true;
};

// ---- application settings -------------------------------------------------------------

enum class PagePattern { Plain, Isolation };

struct AssetProtocolSettings {
  bool enable = false;
  std::vector<std::string> scope;  // allowed paths
};

struct SecuritySettings {
  std::optional<std::string> csp;
  std::optional<std::string> dev_csp;
  std::map<std::string, std::string> headers;  // additional response headers
  std::vector<std::string> capabilities;
  bool freeze_prototype = false;
  bool disable_csp_modification = false;  // true: never add policy attributes to pages
  AssetProtocolSettings asset_protocol;
  PagePattern pattern = PagePattern::Plain;
};

struct PackagingSettings {
  bool active = false;
  std::vector<std::string> targets;
  std::vector<std::string> icon;
  std::vector<std::string> resources;
  std::vector<std::string> external_bin;
  std::vector<std::string> file_associations;
  std::optional<std::string> publisher;
  std::optional<std::string> license;
};

struct AppSettings {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowSettings> windows;
  SecuritySettings security;
  bool with_global_bridge = false;  // publish the bridge as a page global
  bool macos_private_api = false;
  bool gtk_application_id = false;
  std::optional<Url> dev_url;  // build locations
  std::string dist_dir;
  PackagingSettings packaging;
  std::map<std::string, nlohmann::json> plugins;
};

// ---- package, icon, assets, context ---------------------------------------------------

struct PackageDetails {
  std::string name;
  SemanticVersion version;
  std::string_view author;
  std::string_view description;
  std::string_view package_name;
};

// RGBA rows, width * height * 4 bytes, referring to constant data.
struct Icon {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct ContentHash {
  enum class Kind { Script, Style } hash_kind = Kind::Script;
  std::string_view hash_source;  // "'sha256-<base64>'"
  friend bool operator==(const ContentHash&, const ContentHash&) = default;
};

struct AssetEntry {
  std::string_view key;
  std::span<const std::uint8_t> packed;
};

// The page's files, by key ("/index.html"). Read from any thread at once.
class AssetProvider {
 public:
  virtual ~AssetProvider() = default;
  // Called once when the application starts.
  virtual void setup() {}
  // The unpacked bytes of the file with exactly this key, or nothing.
  virtual std::optional<std::vector<std::uint8_t>> get(std::string_view key) const = 0;
  // Every entry with its stored bytes, in table order.
  virtual std::vector<AssetEntry> entries() const = 0;
  // The content-security hashes that apply to the page with this key.
  virtual std::vector<ContentHash> hashes_for_page(std::string_view page_key) const = 0;
};

// The content type the framework serves a key with, chosen by its extension:
// "text/html", "text/css", "text/javascript", "image/png", ...;
// "application/octet-stream" for an unknown one.
std::string_view content_type_for(std::string_view key);

struct AppContext {
  AppSettings settings;
  PackageDetails package;
  std::optional<Icon> app_icon;
  std::optional<Icon> default_window_icon;
  PermissionAuthority authority;
  std::unique_ptr<AssetProvider> assets;
  std::optional<std::vector<std::string>> page_scripts;
};

}  // namespace trellis
