// The page-side bridge script and the scripts that answer it.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <vector>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace trellis::detail {

// The script injected at document start into the top frame of a window's page.
std::string bridge_script(std::string_view window_label, std::string_view webview_label);

// Settles the page's call: runs its resolve or reject callback with the value.
std::string answer_script(std::uint32_t callback, std::uint32_t error, bool resolved, const nlohmann::json& value);

// One message of the bridge ({cmd, callback, error, payload | raw}) as a page call.
struct BridgeMessage {
  std::string cmd;
  std::uint32_t callback = 0;
  std::uint32_t error = 0;
  nlohmann::json payload;
  std::optional<std::vector<std::uint8_t>> raw;
};
// A message that cannot be read. When it names its reject callback the page gets `text`
// as the rejection of its call; otherwise it is dropped unanswered.
struct BridgeMessageError {
  std::optional<std::uint32_t> callback, error;
  std::string text;
};
std::expected<BridgeMessage, BridgeMessageError> parse_bridge_message(std::string_view text);

class AppCore;
// One message that the page of window `label` (its web view bears the same label) sent
// from `page_url`, on the loop thread: handed to the core as a page call whose answer
// runs in that window's page later; an unreadable one is answered at once through
// `eval_now` when it names its reject callback, else dropped.
void take_bridge_message(const std::shared_ptr<AppCore>& core, const std::string& label, std::string_view text,
                         std::string page_url, const std::function<void(std::string)>& eval_now);

}  // namespace trellis::detail
