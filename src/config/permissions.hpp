// The permission catalogue of the framework's plugins and the grants of window "main".
#pragma once

#include <span>
#include <string_view>

#include "framework/acl.hpp"

namespace config {

// The eleven plugin entries, each with its permissions (two per command: allow-, deny-)
// and its default set.
trellis::PermissionCatalog permission_catalog();

// The permission references granted to window "main", expanded in this order.
std::span<const std::string_view> granted_permissions();

// The grants of window "main": every command that the granted references reach, one
// grant (local origin, window pattern "main") each time it is reached. A pattern that
// does not compile or a reference that does not resolve is fatal (throws FatalError).
trellis::PermissionTable permission_table(const trellis::PermissionCatalog& catalog,
                                          std::span<const std::string_view> granted = granted_permissions());

}  // namespace config
