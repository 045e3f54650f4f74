// A stand-in host of the framework's page bridge for a page in another browser: the
// real bridge script, the real message parser, core, plugins and answer and event
// scripts, over a window that hands every script it is given back to its driver.
//
// Talks JSON lines. First line out: {"bridge": <the script injected at document start>}.
// Then one line out for each line in:
//   {"page": TEXT}         a message the page posted; out {"call": {cmd, callback, error,
//                          payload | raw}} or {"unreadable": why}, and "eval"
//   {"answer": {"cmd": C, "resolved": B, "value": V}}
//                          settles the oldest unanswered app command C; out "eval"
//   {"emit": {"event": E, "payload": P}}
//                          emits to every listener; out "eval"
// "eval" lists the scripts the host ran in the page meanwhile, in order; "window" what
// was done to the window.
#include <deque>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/bridge.hpp"
#include "framework/core.hpp"

namespace {

using nlohmann::json;
using namespace trellis;

struct Out {
  json eval = json::array();
  json window = json::array();
};

class ScriptWindow : public detail::NativeWindow {
 public:
  explicit ScriptWindow(Out& out) : out_(out) {
    spec_.label = "main";
    spec_.title = "Установка Korvalen Connect";
    spec_.resizable = false;
  }
  const detail::WindowSpec& spec() const override { return spec_; }
  std::string title() const override { return spec_.title; }
  Status set_title(std::string_view t) override { return did("set_title"), spec_.title = t, Status{}; }
  Status show() override { return did("show"); }
  Status hide() override { return did("hide"); }
  Status set_focus() override { return did("set_focus"); }
  Status close() override { return did("close"); }
  Status start_dragging() override { return did("start_dragging"); }
  Status set_maximized(bool) override { return did("set_maximized"); }
  Status minimize() override { return did("minimize"); }
  std::optional<json> query(std::string_view) const override { return std::nullopt; }
  void eval(std::string script) override { out_.eval.push_back(std::move(script)); }

 private:
  Status did(const char* what) {
    out_.window.push_back(what);
    return {};
  }
  Out& out_;
  detail::WindowSpec spec_;
};

// One thread: work posted to the loop runs at once.
class InlineBackend : public detail::Backend {
 public:
  explicit InlineBackend(Out& out) : window_(out) {}
  bool post(std::move_only_function<void()> work) override {
    work();
    return true;
  }
  bool on_loop_thread() const override { return true; }
  detail::NativeWindow* window(std::string_view label) override { return label == "main" ? &window_ : nullptr; }
  std::vector<std::string> window_labels() const override { return {"main"}; }

 private:
  ScriptWindow window_;
};

}  // namespace

int main() {
  Out out;
  std::map<std::string, std::deque<Responder>> unanswered;
  Builder builder;
  builder.invoke_handler([&](Invoke call) {
    unanswered[call.command].push_back(std::move(call.responder));
    return true;
  });
  auto core = std::make_shared<detail::AppCore>(std::move(builder).take_parts(), detail::RunConfig{});
  core->initialize_plugins();
  InlineBackend backend(out);
  core->set_backend(&backend);
  const std::string page_url = detail::resolve_window_url("index.html");

  std::cout << json{{"bridge", detail::bridge_script("main", "main")}}.dump() << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
    const json in = json::parse(line, nullptr, false);
    json reply = json::object();
    if (in.contains("page") && in["page"].is_string()) {
      // As the backends take a web message.
      auto message = detail::parse_bridge_message(in["page"].get<std::string>());
      if (!message) {
        reply["unreadable"] = message.error().text;
        if (message.error().error)
          backend.window("main")->eval(detail::answer_script(message.error().callback.value_or(0),
                                                             *message.error().error, false, message.error().text));
      } else {
        json call = {{"cmd", message->cmd}, {"callback", message->callback}, {"error", message->error}};
        if (message->raw)
          call["raw"] = *message->raw;
        else
          call["payload"] = message->payload;
        reply["call"] = call;
        const auto ok = message->callback, err = message->error;
        core->handle_call({message->cmd, std::move(message->payload), std::move(message->raw), "main", "main", page_url},
                          [&backend, ok, err](bool resolved, json value) {
                            backend.window("main")->eval(detail::answer_script(ok, err, resolved, value));
                          });
      }
    } else if (in.contains("answer")) {
      const json& a = in["answer"];
      auto& queue = unanswered[a.value("cmd", "")];
      if (queue.empty()) {
        reply["nothing_to_answer"] = true;
      } else {
        auto responder = std::move(queue.front());
        queue.pop_front();
        if (a.value("resolved", true))
          responder.resolve(a.value("value", json()));
        else
          responder.reject(a.value("value", json()));
      }
    } else if (in.contains("emit")) {
      const json& e = in["emit"];
      if (auto emitted = core->emit(std::nullopt, e.value("event", ""), e.value("payload", json())); !emitted)
        reply["emit_failed"] = emitted.error();
    } else {
      reply["bad_request"] = line;
    }
    reply["eval"] = std::exchange(out.eval, json::array());
    reply["window"] = std::exchange(out.window, json::array());
    std::cout << reply.dump(-1, ' ', false, json::error_handler_t::replace) << std::endl;
  }
  core->set_backend(nullptr);
}
