// Reading a command's arguments by key, with the framework's error texts.
//
// A page call carries its arguments as one JSON value, or (from a caller that sends
// raw data) a byte body with no JSON at all; the readers take the JSON value, or
// nullptr for a byte body. Every failure is the finished rejection text:
//   "invalid args `<key>` for command `<command>`: " + cause
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace trellis {

// "invalid args `<key>` for command `<command>`: <cause>"
std::string invalid_args(std::string_view command, std::string_view key, std::string_view cause);

// Causes of a failed lookup.
std::string missing_key(std::string_view command, std::string_view key);
std::string bytes_payload(std::string_view command, std::string_view key);

// Causes of a failed decoding. A value is described as "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"abc\"", "sequence" or "map".
std::string describe_value(const nlohmann::json& value);
std::string invalid_type(const nlohmann::json& found, std::string_view expected);
std::string invalid_length(std::size_t count, std::string_view expected);
std::string missing_field(std::string_view field);

// The value under key; the cause when the body is bytes, is no object or lacks the key.
std::expected<const nlohmann::json*, std::string> find_arg(std::string_view command, std::string_view key,
                                                            const nlohmann::json* args);

// The argument as text (a JSON string), or the rejection text.
std::expected<std::string, std::string> string_arg(std::string_view command, std::string_view key,
                                                   const nlohmann::json* args);

// The argument as a structured value: decode(const nlohmann::json&) gives
// std::expected<T, std::string> whose error is the cause; it becomes the rejection text.
template <class Decode>
auto value_arg(std::string_view command, std::string_view key, const nlohmann::json* args, Decode&& decode)
    -> decltype(decode(std::declval<const nlohmann::json&>())) {
  auto found = find_arg(command, key, args);
  if (!found) return std::unexpected(invalid_args(command, key, found.error()));
  auto decoded = decode(**found);
  if (!decoded) return std::unexpected(invalid_args(command, key, decoded.error()));
  return decoded;
}

}  // namespace trellis
