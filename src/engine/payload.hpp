// The payload: the client's files, compiled in as a zip archive and unpacked before
// the install copies them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "os/system.hpp"

namespace engine {

// The archive linked into the program.
std::span<const std::uint8_t> embedded_payload();

// Unpacks archive into <temp>\korvalen-payload and returns that folder, or a fallback
// "payload" folder, or fails with the fixed message.
os::Result<std::string> prepare_payload(os::System& sys, std::span<const std::uint8_t> archive);
os::Result<std::string> prepare_payload(os::System& sys);  // the embedded archive

// The names of the archive's entries (backslash-separated, as stored); empty when the
// archive cannot be read.
std::vector<std::string> payload_entry_names(std::span<const std::uint8_t> archive);

}  // namespace engine
