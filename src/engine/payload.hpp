// The payload: the client's files, compiled in as a zip archive and unpacked before
// the install copies them.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "os/system.hpp"

namespace engine {

// The archive linked into the program.
std::span<const std::uint8_t> embedded_payload();

// Where the install takes the client's files from.
struct Payload {
  std::string folder;
  // true: <temp>\korvalen-payload (or a folder of its own beside it), filled by
  // prepare_payload and removed after the install; false: a fallback "payload" folder,
  // only ever read.
  bool unpacked = false;
  // Keeps the unpacked folder where it is until it is removed.
  mutable std::shared_ptr<os::Held> hold = nullptr;

  bool operator==(const Payload& other) const { return folder == other.folder && unpacked == other.unpacked; }
};

// Unpacks archive into a folder made for this process alone, <temp>\korvalen-payload
// or, when that cannot be made afresh, "korvalen-payload-" and random hexadecimal digits
// beside it, and returns that folder. Only an archive that cannot be used (none, or one
// that fails its checks) leads to a fallback "payload" folder, or to the fixed message
// when there is none; a folder or file that cannot be written gives the message. The
// entries are unpacked several at a time; when any of them fails, the folder is
// removed again.
os::Result<Payload> prepare_payload(os::System& sys, std::span<const std::uint8_t> archive);
os::Result<Payload> prepare_payload(os::System& sys);  // the embedded archive

// Removes the folder that prepare_payload unpacked; leaves a fallback folder alone.
// Errors are ignored.
void remove_unpacked_payload(os::System& sys, const Payload& payload);

// Calls remove_unpacked_payload when the scope ends.
class UnpackedPayloadRemoval {
 public:
  UnpackedPayloadRemoval(os::System& sys, const Payload& payload) : sys_(sys), payload_(payload) {}
  ~UnpackedPayloadRemoval() { remove_unpacked_payload(sys_, payload_); }
  UnpackedPayloadRemoval(const UnpackedPayloadRemoval&) = delete;
  UnpackedPayloadRemoval& operator=(const UnpackedPayloadRemoval&) = delete;

 private:
  os::System& sys_;
  const Payload& payload_;
};

// The names of the archive's entries (backslash-separated, as stored); empty when the
// archive cannot be read.
std::vector<std::string> payload_entry_names(std::span<const std::uint8_t> archive);

}  // namespace engine
