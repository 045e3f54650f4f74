/*
 * Turns progress reports into a console line or a JSON event for the page. report adds each line
 * to the reporter's log, then either writes a console_line to standard output when there is no UI,
 * or builds a ProgressPayload and sends it through progress_payload_to_json, which builds its
 * parts with float_to_json and json_string. The log only grows, and each event carries all of it.
 */
#include "engine/progress.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace engine {

std::string float_to_json(float value) {
  // JSON has no NaN or infinity, so these become null.
  if (!std::isfinite(value)) return "null";
  char buf[64];
  // With no format given, to_chars writes the shortest text that reads back as the same float,
  // either fixed or scientific. For example, 0.5f gives "0.5" and 1.0f gives "1", which the next
  // branch extends to "1.0".
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  std::string text(buf, res.ptr);
  const auto e = text.find('e');
  if (e == std::string::npos) {
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
  }
  // A digit after the point, an exponent without a plus sign or leading zeros: 1.0e-7, 1.5e20.
  std::string mantissa = text.substr(0, e);
  if (mantissa.find('.') == std::string::npos) mantissa += ".0";
  // For "1e-07" the mantissa "1" becomes "1.0", the sign is split off and the leading zero is
  // dropped, giving "1.0e-7".
  std::string exponent = text.substr(e + 1);
  bool negative = false;
  if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
    negative = exponent[0] == '-';
    exponent.erase(0, 1);
  }
  while (exponent.size() > 1 && exponent[0] == '0') exponent.erase(0, 1);
  return mantissa + "e" + (negative ? "-" : "") + exponent;
}

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += esc;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string progress_payload_to_json(const ProgressPayload& payload) {
  std::string out = "{\"fraction\":" + float_to_json(payload.fraction);
  out += ",\"step\":" + json_string(payload.step);
  out += ",\"log\":[";
  for (std::size_t i = 0; i < payload.log.size(); ++i) {
    if (i) out += ',';
    out += json_string(payload.log[i]);
  }
  out += "]}";
  return out;
}

std::string console_line(float fraction, std::string_view step, std::string_view line) {
  // volatile keeps the product a 32-bit float whatever the optimiser does.
  volatile float product = fraction * 100.0f;
  const float p = product;
  std::uint32_t percent;
  // Any comparison with NaN is false, so this test also catches NaN. For example, a fraction of
  // 0.5 gives 50.0 and the head "[ 50%] ".
  if (!(p > 0.0f)) {
    percent = 0;  // negative or NaN
  } else if (p >= 4294967296.0f) {
    percent = UINT32_MAX;
  } else {
    percent = static_cast<std::uint32_t>(p);
  }
  char head[32];
  // %3u pads to three columns, and larger values simply widen the field.
  std::snprintf(head, sizeof head, "[%3u%%] ", static_cast<unsigned>(percent));
  std::string out = head;
  out += step;
  out += " \u2014 ";
  out += line;
  out += '\n';
  return out;
}

void ProgressReporter::report(float fraction, std::string_view step, std::string_view line) {
  // The line is logged before the branch, so log() holds every report in console runs as well.
  log_.emplace_back(line);
  if (ui_ == nullptr) {
    sys_.write_stdout(console_line(fraction, step, line));
    return;
  }
  const ProgressPayload payload{fraction, std::string(step), log_};
  (void)ui_->emit(event_name_, progress_payload_to_json(payload));  // emit errors are dropped
}

}  // namespace engine
