// A program on the framework that serves a test page, for the window tests and the
// start-up bench. It runs with the product's own context (window and grants) and its
// own page. Usage: trellis_test_app SCENARIO
//   bridge    own commands, unknown names, a refused grant, 1,000 events, unlisten, close
//   navigate  the app page tries to leave its origin (top frame, sub-frame, new window)
//   remote    the window shows a page of a loopback HTTP server, which tries every call
//   picker    the dialog plugin's folder picker, answered by the test with keys
//   ready     the page's first script reports at once (bench)
// Lines on standard output: "report NAME JSON", "http GET PATH", "ready MS".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "config/context.hpp"
#include "framework/trellis.hpp"

namespace {

const auto g_start = std::chrono::steady_clock::now();
std::mutex g_out;

void out(const std::string& line) {
  std::lock_guard lock(g_out);
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// The checks the page runs; each sends "report" and the page closes its window at the end.
constexpr const char* kScript = R"js(
const T = window.__TRELLIS_INTERNALS__;
const report = (name, value) => T.invoke("report", { name, value });
const settle = (p) => p.then((v) => ({ ok: true, v }), (e) => ({ ok: false, v: e }));
const scenario = location.search.slice(1);

async function bridge() {
  await report("echo", await settle(T.invoke("echo", { a: [1, "два"] })));
  await report("foo", await settle(T.invoke("foo", {})));
  await report("set_title", await settle(T.invoke("plugin:window|set_title", { label: "main", value: "x" })));
  await report("title", await settle(T.invoke("plugin:window|title", { label: "main" })));
  await T.invoke("plugin:window|internal_toggle_maximize", { label: "main" });
  await report("toggled", { maximized: await T.invoke("plugin:window|is_maximized", { label: "main" }),
                            resizable: await T.invoke("plugin:window|is_resizable", { label: "main" }) });
  const seen = [];
  const handler = T.transformCallback((m) => seen.push(m));
  const eventId = await T.invoke("plugin:event|listen", { event: "burst", target: { kind: "Any" }, handler });
  await T.invoke("burst", { n: 1000 });
  const inOrder = seen.every((m, i) => m.payload === i && m.event === "burst" && m.id === eventId);
  await report("burst", { count: seen.length, inOrder });
  T.unregisterListener("burst", eventId);
  const unlisten = await settle(T.invoke("plugin:event|unlisten", { event: "burst", eventId }));
  await T.invoke("burst", { n: 50 });
  await new Promise((r) => setTimeout(r, 200));
  await report("after_unlisten", { count: seen.length, unlisten });
  // A message the bridge cannot read that names its callbacks: rejected, saying why. Its
  // answer comes before the answer of the call sent after it.
  let malformed = "unanswered";
  const ok = T.transformCallback((v) => { malformed = { ok: true, v }; }, true);
  const err = T.transformCallback((e) => { malformed = { ok: false, v: e }; }, true);
  window.webkit.messageHandlers.trellis.postMessage(JSON.stringify({ callback: ok, error: err, payload: {} }));
  await T.invoke("echo", {});
  await report("malformed", malformed);
  await T.invoke("plugin:window|close", { label: "main" });
}

async function navigate() {
  const target = await T.invoke("server_url", {});
  const frame = document.createElement("iframe");
  frame.src = target + "frame.html";
  document.body.appendChild(frame);
  const opened = window.open(target + "popup.html");
  await new Promise((r) => setTimeout(r, 300));
  location.href = target + "top.html";
  await new Promise((r) => setTimeout(r, 700));
  await report("still_here", { origin: location.origin, opened: opened === null ? null : "window" });
  await T.invoke("plugin:window|close", { label: "main" });
}

async function picker() {
  await report("picked", await settle(T.invoke("pick", { start: "/tmp" })));
  await T.invoke("plugin:window|close", { label: "main" });
}

(async () => {
  if (scenario === "ready") { await T.invoke("ready", {}); return; }
  try {
    if (scenario === "bridge") await bridge();
    if (scenario === "navigate") await navigate();
    if (scenario === "picker") await picker();
  } catch (e) {
    await report("error", String(e));
  }
})();
)js";

// A page of another origin: every call of it is refused; it reports to its own server.
constexpr const char* kRemotePage = R"html(<!doctype html><html><body><script>
const T = window.__TRELLIS_INTERNALS__;
const settle = (p) => p.then((v) => ({ ok: true, v }), (e) => ({ ok: false, v: e }));
(async () => {
  const results = {
    bridge: typeof T,
    echo: await settle(T.invoke("echo", {})),
    listen: await settle(T.invoke("plugin:event|listen", { event: "burst", target: { kind: "Any" }, handler: 1 })),
    close: await settle(T.invoke("plugin:window|close", { label: "main" })),
  };
  await fetch("/report?" + encodeURIComponent(JSON.stringify(results)));
})();
</script></body></html>)html";

class TestPage : public trellis::AssetProvider {
 public:
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override {
    auto bytes = [](std::string_view s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
    if (key == "/index.html")
      return bytes("<!doctype html><html><head><meta charset=\"utf-8\"><script type=\"module\" src=\"/test.js\">"
                   "</script></head><body><h1 data-trellis-drag-region=\"true\">trellis test page</h1></body></html>");
    if (key == "/test.js") return bytes(kScript);
    return std::nullopt;
  }
  std::vector<trellis::AssetEntry> entries() const override { return {}; }
  std::vector<trellis::ContentHash> hashes_for_page(std::string_view) const override { return {}; }
};

// Kept once the remote page's report has reached the server.
std::promise<void> g_remote_reported;
std::once_flag g_remote_reported_once;

// A loopback HTTP server: answers every GET with the remote page and logs the path.
int start_server() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0) return -1;
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  std::thread([fd] {
    for (;;) {
      int c = accept(fd, nullptr, nullptr);
      if (c < 0) return;
      char buf[8192];
      const auto n = read(c, buf, sizeof buf - 1);
      std::string request(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
      const auto sp1 = request.find(' '), sp2 = request.find(' ', sp1 + 1);
      const std::string path = sp1 == std::string::npos ? "?" : request.substr(sp1 + 1, sp2 - sp1 - 1);
      out("http GET " + path);
      if (path.starts_with("/report?")) std::call_once(g_remote_reported_once, [] { g_remote_reported.set_value(); });
      const std::string body = kRemotePage;
      const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
      (void)write(c, reply.data(), reply.size());
      close(c);
    }
  }).detach();
  return ntohs(addr.sin_port);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string scenario = argc > 1 ? argv[1] : "bridge";
  const int port = (scenario == "remote" || scenario == "navigate") ? start_server() : 0;
  const std::string server = "http://127.0.0.1:" + std::to_string(port) + "/";

  auto context = config::build_context(config::embedded_assets());
  context.assets = std::make_unique<TestPage>();
  auto& window = context.settings.windows.at(0);
  if (scenario == "remote") {
    window.url = trellis::WindowUrl{trellis::WindowUrl::Kind::External, server + "remote.html"};
  } else {
    window.url.value = "index.html?" + scenario;
  }

  auto handler = [server](trellis::Invoke call) {
    if (call.command == "report") {
      out("report " + call.args.value("name", "?") + " " + call.args["value"].dump());
      call.responder.resolve(nullptr);
    } else if (call.command == "echo") {
      call.responder.resolve(call.args);
    } else if (call.command == "server_url") {
      call.responder.resolve(server);
    } else if (call.command == "ready") {
      const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - g_start).count();
      out("ready " + std::to_string(ms));
      call.responder.resolve(nullptr);
      std::fflush(stdout);
      std::_Exit(0);
    } else if (call.command == "pick") {
      // The dialog plugin's picker; the answer reports whether it came on a thread of its own.
      const auto loop_thread = std::this_thread::get_id();
      auto responder = std::make_shared<trellis::Responder>(std::move(call.responder));
      call.app.dialog()->file().set_directory(call.args.value("start", "")).pick_folder(
          [responder, loop_thread](std::optional<std::string> folder) {
            responder->resolve({{"folder", folder ? nlohmann::json(*folder) : nlohmann::json(nullptr)},
                                {"own_thread", std::this_thread::get_id() != loop_thread}});
          });
    } else if (call.command == "burst") {
      // From a thread of its own; the answer follows the last event.
      std::thread([call = std::move(call)]() mutable {
        const int n = call.args.value("n", 0);
        for (int i = 0; i < n; ++i) (void)call.app.emit("burst", i);
        call.responder.resolve(nullptr);
      }).detach();
    } else {
      return false;
    }
    return true;
  };

  auto ran = trellis::Builder()
                 .plugin(trellis::dialog::init())
                 .invoke_handler(handler)
                 .setup([scenario](trellis::AppHandle& app) -> trellis::Status {
                   if (scenario == "remote") {
                     // The remote page reports to the server; the window closes from here
                     // once the report is in.
                     std::thread([app, reported = g_remote_reported.get_future()] {
                       reported.wait();
                       if (auto w = app.get_webview_window("main")) (void)w->close();
                     }).detach();
                   }
                   return {};
                 })
                 .run(std::move(context));
  std::fprintf(stderr, "start failed: %s\n", ran.error().c_str());
  return 101;
}
