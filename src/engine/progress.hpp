// Progress of an install or uninstall run: a console line per report in silent runs,
// an event to the page in windowed runs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "os/system.hpp"

namespace engine {

inline constexpr std::string_view kInstallProgressEvent = "install://progress";
inline constexpr std::string_view kUninstallProgressEvent = "uninstall://progress";

// The running window's handle as the engine sees it. Copyable by its owner and
// callable from any thread.
class UiHandle {
 public:
  virtual ~UiHandle() = default;
  // Sends the event with a JSON payload to every target of the application.
  virtual os::Status emit(std::string_view event, std::string_view json_payload) = 0;
};

struct ProgressPayload {
  float fraction = 0;
  std::string step;
  std::vector<std::string> log;
};

// {"fraction":…,"step":…,"log":[…]} in exactly this key order.
std::string progress_payload_to_json(const ProgressPayload& payload);

// Shortest text that reads back as the same 32-bit float, with a digit after the point.
std::string float_to_json(float value);
std::string json_string(std::string_view text);

// "[ nn%] step — line\n"; the percentage in 32-bit float arithmetic, saturating.
std::string console_line(float fraction, std::string_view step, std::string_view line);

class ProgressReporter {
 public:
  ProgressReporter(os::System& sys, UiHandle* ui, std::string_view event_name)
      : sys_(sys), ui_(ui), event_name_(event_name) {}

  void report(float fraction, std::string_view step, std::string_view line);
  const std::vector<std::string>& log() const { return log_; }

 private:
  os::System& sys_;
  std::vector<std::string> log_;
  UiHandle* ui_;
  std::string_view event_name_;
};

}  // namespace engine
