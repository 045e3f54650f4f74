/*
 * Links the page to the application. bridge_script yields the script injected into each web view,
 * and the page posts JSON messages {cmd, callback, error, payload or raw} through it.
 * parse_bridge_message validates and decodes each message. take_bridge_message hands it to the
 * core's handle_call together with an answer closure. That closure runs answer_script on the event
 * loop, in the window with the same label. The two callback numbers go from the page to the host
 * and come back unchanged, so the page can settle exactly the promise that made the call.
 */
#include "framework/bridge.hpp"

#include "framework/core.hpp"

#include <nlohmann/json.hpp>

namespace trellis::detail {

namespace {
// The page side: invoke, the callback registry, the listener registry and the drag
// region. Replies come back as __answer(callback, error, resolved, value), events as
// __event(handler, {event, id, payload}).
constexpr const char* kBridge = R"js(
(function () {
  if (window.__TRELLIS_INTERNALS__) return;
  var callbacks = new Map();
  var nextCallback = 1;
  var listeners = new Map();  // event name -> Map(eventId -> handler callback)

  function transformCallback(fn, once) {
    var id = nextCallback++;
    callbacks.set(id, { fn: fn, once: !!once });
    return id;
  }
  function unregisterCallback(id) { callbacks.delete(id); }
  function runCallback(id, value) {
    var entry = callbacks.get(id);
    if (!entry) return;
    if (entry.once) callbacks.delete(id);
    entry.fn(value);
  }

  function send(message) {
    var text = JSON.stringify(message);
    if (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.trellis) {
      window.webkit.messageHandlers.trellis.postMessage(text);
    } else if (window.chrome && window.chrome.webview) {
      window.chrome.webview.postMessage(text);
    } else {
      throw new Error("trellis: no channel to the application");
    }
  }

  function bytesToBase64(bytes) {
    var s = "";
    for (var i = 0; i < bytes.length; i++) s += String.fromCharCode(bytes[i]);
    return btoa(s);
  }

  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      var ok = 0, err = 0;
      ok = transformCallback(function (v) { unregisterCallback(err); resolve(v); }, true);
      err = transformCallback(function (e) { unregisterCallback(ok); reject(e); }, true);
      var message = { cmd: String(cmd), callback: ok, error: err };
      if (args instanceof ArrayBuffer) {
        message.raw = bytesToBase64(new Uint8Array(args));
      } else if (ArrayBuffer.isView(args)) {
        message.raw = bytesToBase64(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
      } else {
        message.payload = args === undefined ? {} : args;
      }
      try {
        send(message);
      } catch (e) {
        unregisterCallback(ok);
        unregisterCallback(err);
        reject(String(e && e.message ? e.message : e));
      }
    }).then(function (value) {
      if (cmd === "plugin:event|listen" && args && typeof args.event === "string") {
        if (!listeners.has(args.event)) listeners.set(args.event, new Map());
        listeners.get(args.event).set(value, args.handler);
      }
      return value;
    });
  }

  function unregisterListener(event, eventId) {
    var forEvent = listeners.get(event);
    if (!forEvent) return;
    var handler = forEvent.get(eventId);
    forEvent.delete(eventId);
    if (handler !== undefined) unregisterCallback(handler);
  }

  var internals = {
    invoke: invoke,
    transformCallback: transformCallback,
    unregisterCallback: unregisterCallback,
    runCallback: runCallback,
    unregisterListener: unregisterListener,
    metadata: METADATA,
    __answer: function (ok, err, resolved, value) {
      if (resolved) { unregisterCallback(err); runCallback(ok, value); }
      else { unregisterCallback(ok); runCallback(err, value); }
    },
    __event: function (handler, message) { runCallback(handler, message); }
  };
  Object.defineProperty(window, "__TRELLIS_INTERNALS__", { value: Object.freeze(internals), configurable: false, writable: false });

  // Drag region: a left press on an element that itself carries the attribute.
  document.addEventListener("mousedown", function (e) {
    if (e.button !== 0) return;
    var t = e.target;
    if (!t || !t.getAttribute) return;
    var v = t.getAttribute("data-trellis-drag-region");
    if (v === null || v === "false") return;
    e.preventDefault();
    if (e.detail === 2) {
      invoke("plugin:window|internal_toggle_maximize", { label: METADATA.currentWindow.label }).catch(function () {});
    } else {
      invoke("plugin:window|start_dragging", { label: METADATA.currentWindow.label }).catch(function () {});
    }
  }, true);
})();
)js";
}  // namespace

// Every METADATA placeholder in the script is replaced by a JSON object holding the window and
// web-view labels. The labels are JSON-encoded, so quotes in a label cannot break the script.
std::string bridge_script(std::string_view window_label, std::string_view webview_label) {
  const nlohmann::json metadata = {{"currentWindow", {{"label", window_label}}},
                                   {"currentWebview", {{"label", webview_label}}}};
  std::string script = kBridge;
  const std::string placeholder = "METADATA";
  const std::string value = metadata.dump();
  // The next search starts past the inserted text. If the metadata itself contains the word
  // METADATA, it is not replaced again.
  for (auto pos = script.find(placeholder); pos != std::string::npos; pos = script.find(placeholder, pos + value.size()))
    script.replace(pos, placeholder.size(), value);
  return script;
}

// Calling this with 3, 4, true and "x" gives window.__TRELLIS_INTERNALS__.__answer(3,4,true,"x");
// on the page, which drops callback 4 and runs callback 3 with "x". The replace error handler
// substitutes invalid UTF-8 in strings instead of throwing.
std::string answer_script(std::uint32_t callback, std::uint32_t error, bool resolved, const nlohmann::json& value) {
  return "window.__TRELLIS_INTERNALS__.__answer(" + std::to_string(callback) + "," + std::to_string(error) + "," +
         (resolved ? "true" : "false") + "," +
         value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ");";
}

}  // namespace trellis::detail

namespace trellis::detail {

namespace {
// Trailing '=' padding is stripped first. Any other character outside the alphabet, including
// whitespace or an inner '=', gives nullopt. Each 6-bit digit is shifted in, and a byte is emitted
// whenever 8 bits are available. "TWE" has 18 bits, which give the bytes 0x4D and 0x61, and the 2
// leftover bits are dropped.
std::optional<std::vector<std::uint8_t>> from_base64(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  std::vector<std::uint8_t> out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    const int v = value(c);
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xff));
    }
  }
  return out;
}

std::optional<std::uint32_t> callback_id(const nlohmann::json& m, const char* key) {
  auto it = m.find(key);
  // Only unsigned JSON integers up to 0xffffffff are accepted. The parser stores negative numbers
  // as signed integers, so those are refused, and so are floats.
  if (it == m.end() || !it->is_number_unsigned() || it->get<std::uint64_t>() > 0xffffffffu) return std::nullopt;
  return it->get<std::uint32_t>();
}
}  // namespace

std::expected<BridgeMessage, BridgeMessageError> parse_bridge_message(std::string_view text) {
  // Parsing without exceptions makes malformed text a discarded value rather than a throw.
  auto m = nlohmann::json::parse(text, nullptr, false);
  if (m.is_discarded() || !m.is_object()) return std::unexpected(BridgeMessageError{{}, {}, "not a JSON object"});
  // The callback numbers are read before anything else is checked. A later failure can then still
  // name the page's reject callback.
  auto ok = callback_id(m, "callback");
  auto err = callback_id(m, "error");
  auto fail = [&](std::string what) {
    return std::unexpected(BridgeMessageError{ok, err, "invalid IPC message: " + std::move(what)});
  };
  auto cmd = m.find("cmd");
  if (cmd == m.end() || !cmd->is_string()) return fail("`cmd` is missing or not a string");
  if (!ok) return fail("`callback` is missing or not a callback number");
  if (!err) return fail("`error` is missing or not a callback number");
  // The payload defaults to an empty object when the message carries neither raw nor payload.
  BridgeMessage out{cmd->get<std::string>(), *ok, *err, nlohmann::json::object(), std::nullopt};
  // When raw is present it is used and payload is ignored. The decoded bytes become the body, and
  // the payload is set to null.
  if (auto raw = m.find("raw"); raw != m.end()) {
    if (!raw->is_string()) return fail("`raw` is not a string");
    out.raw = from_base64(raw->get<std::string>());
    if (!out.raw) return fail("`raw` is not base64");
    out.payload = nullptr;
  } else if (auto payload = m.find("payload"); payload != m.end()) {
    out.payload = std::move(*payload);
  }
  return out;
}

}  // namespace trellis::detail

namespace trellis::detail {

void take_bridge_message(const std::shared_ptr<AppCore>& core, const std::string& label, std::string_view text,
                         std::string page_url, const std::function<void(std::string)>& eval_now) {
  auto message = parse_bridge_message(text);
  if (!message) {
    // Answered when the page can be: through the reject callback it named.
    if (message.error().error)
      eval_now(answer_script(message.error().callback.value_or(0), *message.error().error, false, message.error().text));
    return;
  }
  // The same label serves as both window and web-view label, because each window holds one web
  // view of the same label.
  PageCall call{message->cmd, std::move(message->payload), std::move(message->raw), label, label, std::move(page_url)};
  // The answer holds only a weak pointer, so a pending call does not keep the application alive.
  // If the core is gone when the reply comes, the reply is dropped.
  std::weak_ptr<AppCore> weak = core;
  const auto ok = message->callback, err = message->error;
  auto answer = [weak, label, ok, err](bool resolved, nlohmann::json reply) {
    auto core = weak.lock();
    if (!core) return;
    // The answer may be called from any thread, so evaluation is queued to the loop. The window is
    // looked up again when the queued work runs, and the reply is dropped if the window has closed
    // by then.
    core->on_loop([core, label, ok, err, resolved, reply = std::move(reply)] {
      if (auto* b = core->backend())
        if (auto* w = b->window(label)) w->eval(answer_script(ok, err, resolved, reply));
    });
  };
  core->handle_call(std::move(call), std::move(answer));
}

}  // namespace trellis::detail
