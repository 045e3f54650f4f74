/*
 * Decodes install's options argument into engine::InstallOptions, from either an object keyed dir,
 * desktopShortcut and autostart or an array holding those three in that order. install_options_arg
 * lets trellis::value_arg find the key and picks the decoder by the value's JSON type. Each
 * decoder stops at the first error it meets and returns that text as the unexpected value.
 */
#include "app/install_options.hpp"

#include <optional>

#include "framework/args.hpp"

namespace app {

namespace {

using Decoded = std::expected<engine::InstallOptions, std::string>;

}  // namespace

Decoded install_options_from_map(const nlohmann::json& object) {
  std::optional<std::string> dir;
  std::optional<bool> desktop_shortcut, autostart;
  // The keys the record knows, in ascending byte order; nothing else is looked at.
  if (const auto it = object.find("autostart"); it != object.end()) {
    if (!it->is_boolean()) return std::unexpected(trellis::invalid_type(*it, kExpectBoolean));
    autostart = it->get<bool>();
  }
  if (const auto it = object.find("desktopShortcut"); it != object.end()) {
    if (!it->is_boolean()) return std::unexpected(trellis::invalid_type(*it, kExpectBoolean));
    desktop_shortcut = it->get<bool>();
  }
  if (const auto it = object.find("dir"); it != object.end()) {
    if (!it->is_string()) return std::unexpected(trellis::invalid_type(*it, kExpectString));
    dir = it->get<std::string>();
  }
  // Absent fields are reported only after every present one has passed its type check, and dir is
  // reported first: {"dir": 1} gives a type error, while {"autostart": true} reports a missing
  // dir.
  if (!dir) return std::unexpected(trellis::missing_field("dir"));
  if (!desktop_shortcut) return std::unexpected(trellis::missing_field("desktopShortcut"));
  if (!autostart) return std::unexpected(trellis::missing_field("autostart"));
  return engine::InstallOptions{std::move(*dir), *desktop_shortcut, *autostart};
}

Decoded install_options_from_seq(std::span<const nlohmann::json> items) {
  engine::InstallOptions options;
  // Example: ["C:\\x", true] passes two checks and then reports invalid length 2 against
  // kExpectThree; a fourth element reports the full size, 4, against kExpectFewer.
  if (items.size() < 1) return std::unexpected(trellis::invalid_length(0, kExpectThree));
  if (!items[0].is_string()) return std::unexpected(trellis::invalid_type(items[0], kExpectString));
  options.dir = items[0].get<std::string>();
  if (items.size() < 2) return std::unexpected(trellis::invalid_length(1, kExpectThree));
  if (!items[1].is_boolean()) return std::unexpected(trellis::invalid_type(items[1], kExpectBoolean));
  options.desktopShortcut = items[1].get<bool>();
  if (items.size() < 3) return std::unexpected(trellis::invalid_length(2, kExpectThree));
  if (!items[2].is_boolean()) return std::unexpected(trellis::invalid_type(items[2], kExpectBoolean));
  options.autostart = items[2].get<bool>();
  if (items.size() > 3) return std::unexpected(trellis::invalid_length(items.size(), kExpectFewer));
  return options;
}

Decoded install_options_arg(std::string_view command, std::string_view key, const nlohmann::json* args) {
  return trellis::value_arg(command, key, args, [](const nlohmann::json& value) -> Decoded {
    // Any other JSON type, including null, a string or a number, is a type error against
    // kExpectStruct.
    if (value.is_object()) return install_options_from_map(value);
    if (value.is_array()) return install_options_from_seq(value.get_ref<const nlohmann::json::array_t&>());
    return std::unexpected(trellis::invalid_type(value, kExpectStruct));
  });
}

}  // namespace app
