// A failure that ends the building of the compiled-in context.
#pragma once

#include <stdexcept>
#include <string>

namespace config {

struct FatalError : std::runtime_error {
  explicit FatalError(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace config
