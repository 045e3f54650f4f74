/*
 * Assembles the framework's AppContext from the compiled-in settings, package details, default
 * window icon, permissions and asset table, leaving the app icon and page scripts unset.
 */
#include "config/context.hpp"

#include <memory>

#include "config/permissions.hpp"
#include "config/settings.hpp"

namespace config {

trellis::AppContext build_context(AssetTable assets) {
  trellis::AppSettings settings = app_settings();
  auto asset_source = std::make_unique<AssetTable>(std::move(assets));
  trellis::PackageDetails package = package_details();
  trellis::PermissionCatalog catalog = permission_catalog();
  // The table is built while the catalog is still here, because both are then moved into the
  // authority.
  trellis::PermissionTable table = permission_table(catalog);
  trellis::PermissionAuthority authority(std::move(catalog), std::move(table));
  return trellis::AppContext{
      .settings = std::move(settings),
      .package = std::move(package),
      .app_icon = std::nullopt,
      .default_window_icon = default_window_icon(),
      .authority = std::move(authority),
      .assets = std::move(asset_source),
      .page_scripts = std::nullopt,
  };
}

}  // namespace config
