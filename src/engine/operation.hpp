// The outcome of an install, an uninstall or a launch: success, or one finished,
// user-facing message (the error's text).
#pragma once

#include "os/system.hpp"

namespace engine {

using OperationResult = os::Status;

inline std::unexpected<os::Error> message(std::string text) { return os::fail(std::move(text)); }

}  // namespace engine
