/*
 * Builds the rejection texts for page-call arguments and looks arguments up by key. find_arg
 * locates the raw JSON value, and value_arg in the header runs a decoder on it; both wrap any
 * cause with invalid_args. string_arg is value_arg with a string decoder. describe_value names the
 * offending value for invalid_type.
 */
#include "framework/args.hpp"

#include <charconv>
#include <cmath>

namespace trellis {

// For command "open", key "path" and cause "missing field `x`", this gives "invalid args `path`
// for command `open`: missing field `x`".
std::string invalid_args(std::string_view command, std::string_view key, std::string_view cause) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command).append("`: ").append(cause);
  return text;
}

std::string missing_key(std::string_view command, std::string_view key) {
  std::string text = "command ";
  text.append(command).append(" missing required key ").append(key);
  return text;
}

std::string bytes_payload(std::string_view command, std::string_view key) {
  std::string text = "command ";
  text.append(command)
      .append(" expected a value for key ")
      .append(key)
      .append(" but the IPC call used a bytes payload");
  return text;
}

namespace {

// Shortest text that reads back as the same double, with a digit after the point
// unless it is written with an exponent.
std::string float_text(double value) {
  // NaN and the infinities get fixed spellings here, so they never reach to_chars.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  // If to_chars reports an error, the text is left empty.
  std::string text(buffer, ec == std::errc() ? end : buffer);
  // With no point and no exponent, ".0" is appended: 2.0 prints as "2" and becomes "2.0". Text
  // like "1.5" or "1e+300" is kept as it is.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

std::string in_quotes(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out += kHex[(c >> 4) & 0xF];
          out += kHex[c & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string describe_value(const nlohmann::json& value) {
  using T = nlohmann::json::value_t;
  // A discarded value breaks out of the switch and falls through to "unit value".
  switch (value.type()) {
    case T::null: return "null";
    case T::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    // Signed and unsigned integers are read separately, so an unsigned value above the int64 range
    // still prints in full.
    case T::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case T::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case T::number_float: return "floating point `" + float_text(value.get<double>()) + "`";
    case T::string: return "string " + in_quotes(value.get_ref<const std::string&>());
    case T::array: return "sequence";
    case T::object: return "map";
    case T::binary: return "byte array";
    case T::discarded: break;
  }
  return "unit value";
}

std::string invalid_type(const nlohmann::json& found, std::string_view expected) {
  std::string text = "invalid type: ";
  text.append(describe_value(found)).append(", expected ").append(expected);
  return text;
}

std::string invalid_length(std::size_t count, std::string_view expected) {
  std::string text = "invalid length ";
  text.append(std::to_string(count)).append(", expected ").append(expected);
  return text;
}

std::string missing_field(std::string_view field) {
  std::string text = "missing field `";
  text.append(field).append("`");
  return text;
}

std::expected<const nlohmann::json*, std::string> find_arg(std::string_view command, std::string_view key,
                                                            const nlohmann::json* args) {
  // A null pointer stands for a byte body. A JSON value that is not an object is reported just
  // like a missing key.
  if (args == nullptr) return std::unexpected(bytes_payload(command, key));
  if (!args->is_object()) return std::unexpected(missing_key(command, key));
  const auto it = args->find(key);
  if (it == args->end()) return std::unexpected(missing_key(command, key));
  // The pointer refers into args and is valid only while args lives.
  return &*it;
}

std::expected<std::string, std::string> string_arg(std::string_view command, std::string_view key,
                                                   const nlohmann::json* args) {
  // A non-string such as 5 yields "invalid args `k` for command `c`: invalid type: integer `5`,
  // expected a string".
  return value_arg(command, key, args, [](const nlohmann::json& v) -> std::expected<std::string, std::string> {
    if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
    return v.get<std::string>();
  });
}

}  // namespace trellis
