/*
 * Builds the compiled-in settings records from the constants in settings.hpp. app_settings
 * assembles the application settings with exactly one window, taken from main_window_settings, and
 * empty security, packaging and plugin sections. package_details fills the package record. Both
 * parse helpers turn a parser's failure into a thrown FatalError, so a malformed development
 * address or version text throws instead of returning a record.
 */
#include "config/settings.hpp"

#include <string>

#include "config/fatal.hpp"

namespace config {

trellis::WindowSettings main_window_settings() {
  trellis::WindowSettings w;
  w.label = std::string(main_window_label);
  w.create = true;
  // The page is addressed as the app's own content (kind App), not as an external address.
  w.url = {trellis::WindowUrl::Kind::App, std::string(main_page)};
  w.dragDropEnabled = true;
  w.center = true;
  w.width = 1120;
  w.height = 720;
  w.resizable = false;
  w.maximizable = false;
  w.minimizable = true;
  w.closable = true;
  w.title = std::string(install_caption);
  w.fullscreen = false;
  w.focus = true;
  w.focusable = true;
  w.transparent = false;
  w.maximized = false;
  w.visible = true;
  // No system frame is drawn, yet the shadow stays on.
  w.decorations = false;
  w.shadow = true;
  w.titleBarStyle = trellis::TitleBarStyle::Visible;
  w.scrollBarStyle = trellis::ScrollBarStyle::Default;
  w.allowLinkPreview = true;
  w.generalAutofillEnabled = true;
  return w;
}

trellis::Url parse_url_or_fatal(std::string_view text) {
  auto url = trellis::parse_url(text);
  if (!url) throw FatalError(url.error());
  // The parsed value is moved out of the expected rather than copied.
  return *std::move(url);
}

trellis::SemanticVersion parse_version_or_fatal(std::string_view text) {
  auto v = trellis::parse_semantic_version(text);
  if (!v) throw FatalError(v.error());
  return *std::move(v);
}

trellis::AppSettings app_settings() {
  trellis::AppSettings s;
  s.product_name = std::string(product_name);
  s.version = std::string(version_text);
  s.identifier = std::string(identifier);
  s.windows.push_back(main_window_settings());
  s.security = {};  // no policy, no headers, no capabilities, everything off
  s.with_global_bridge = false;
  s.macos_private_api = false;
  s.gtk_application_id = false;
  s.dev_url = parse_url_or_fatal(dev_url_text);
  s.dist_dir = std::string(dist_dir);
  s.packaging = {};
  s.plugins = {};
  return s;
}

trellis::PackageDetails package_details() {
  trellis::PackageDetails p;
  p.name = std::string(product_name);
  std::string version(version_text);
  // version_text "1.0.4" must parse as a semantic version, or FatalError leaves this function.
  p.version = parse_version_or_fatal(version);
  p.author = author;
  p.description = description;
  p.package_name = package_name;
  return p;
}

// The sizes must match the compiled-in bytes: 32 x 32 pixels at 4 bytes each is 4096 bytes.
trellis::Icon default_window_icon() { return {window_icon_rgba(), 32, 32}; }

}  // namespace config
