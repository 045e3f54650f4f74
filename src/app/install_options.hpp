// The "opts" argument of `install`: a JSON object by keys or an array of exactly three.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/install.hpp"

namespace app {

// Expectation texts of the decoder's type and length errors.
inline constexpr std::string_view kExpectStruct = "struct InstallOptions";
inline constexpr std::string_view kExpectThree = "struct InstallOptions with 3 elements";
inline constexpr std::string_view kExpectFewer = "fewer elements in array";
inline constexpr std::string_view kExpectString = "a string";
inline constexpr std::string_view kExpectBoolean = "a boolean";

// Object form: known keys checked in ascending byte order of their names, unknown
// keys skipped unread, then the first absent field reported. The error is the cause.
std::expected<engine::InstallOptions, std::string> install_options_from_map(const nlohmann::json& object);

// Array form: dir, desktopShortcut, autostart; each present element's type is checked
// before a missing one is reported.
std::expected<engine::InstallOptions, std::string> install_options_from_seq(std::span<const nlohmann::json> items);

// Looks key up in the call's arguments (nullptr: a byte body), picks the form and
// wraps any error into the rejection text.
std::expected<engine::InstallOptions, std::string> install_options_arg(std::string_view command,
                                                                       std::string_view key,
                                                                       const nlohmann::json* args);

}  // namespace app
