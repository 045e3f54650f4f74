// The compiled-in context that the framework runs the application with.
#pragma once

#include "config/asset_table.hpp"
#include "config/fatal.hpp"
#include "framework/context.hpp"

namespace config {

// Settings, package details, icons, permission authority and the asset table (moved
// into an allocation of its own). Fatal failures throw FatalError; none can happen
// with the compiled-in values.
trellis::AppContext build_context(AssetTable assets);

}  // namespace config
