// A test program: the product's window and grants with a test page instead of the
// product's, the real command handler, and the real framework on WebKitGTK.
//
//   commands_page <scenario JSON>
//
// The page asks for the scenario ("test_scenario"), makes the calls it names, records
// every event and answer in arrival order, and sends the record back ("test_report"),
// which is printed as one line on standard output before the window closes.
//
// Scenario keys: "command", "args" (the call), "listen" (an event to record),
// "probe" (call app_mode every 20 ms while the call is pending, timing each answer),
// "pickers" (that many browse_dir calls made just before the call, not awaited; their
// answers go to "pickers" with the number of records before each),
// "fault": "registry" (the uninstall entry cannot be written), "throw" (the engine ends
// by an exception), "slow" (each file copy takes 100 ms).
// The command "wait_panics" answers through a waiting task that throws.
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "app/commands.hpp"
#include "config/asset_table.hpp"
#include "config/context.hpp"
#include "framework/trellis.hpp"
#include "lib.hpp"
#include "support/forwarding_system.hpp"

namespace {

using nlohmann::json;

constexpr const char* kPage = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>commands</title></head>
<body><p id="state">running</p>
<script>
const T = window.__TRELLIS_INTERNALS__;
const record = [];
const latencies = [];
async function main() {
  const s = await T.invoke("test_scenario");
  if (s.listen) {
    const handler = T.transformCallback((m) => record.push({kind: "event", event: m.event, payload: m.payload,
                                                                   keys: Object.keys(m.payload || {})}));
    await T.invoke("plugin:event|listen", {event: s.listen, target: {kind: "Any"}, handler});
  }
  const pickers = [];
  for (let i = 0; i < (s.pickers || 0); i++) {
    T.invoke("browse_dir", {current: ""}).then((v) => pickers.push({before: record.length, value: v}),
                                               (e) => pickers.push({before: record.length, error: e}));
  }
  let pending = true;
  const call = T.invoke(s.command, s.args).then(
      (v) => record.push({kind: "resolved", value: v === undefined ? null : v}),
      (e) => record.push({kind: "rejected", value: e})).finally(() => { pending = false; });
  if (s.probe) {
    while (pending) {
      const t0 = performance.now();
      const mode = await T.invoke("app_mode");
      if (pending) latencies.push({ms: performance.now() - t0, mode});
      await new Promise((r) => setTimeout(r, 20));
    }
  }
  await call;
  document.getElementById("state").textContent = "done";
  await T.invoke("test_report", {record, latencies, pickers});
}
main().catch((e) => T.invoke("test_report", {error: String(e)}));
</script></body></html>
)html";

class TestPage : public trellis::AssetProvider {
 public:
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override {
    if (key != "/index.html") return std::nullopt;
    const std::string_view page(kPage);
    return std::vector<std::uint8_t>(page.begin(), page.end());
  }
  std::vector<trellis::AssetEntry> entries() const override { return {}; }
  std::vector<trellis::ContentHash> hashes_for_page(std::string_view) const override { return {}; }
};

class FaultySystem : public test::ForwardingSystem {
 public:
  FaultySystem(os::System& inner, std::string fault) : ForwardingSystem(inner), fault_(std::move(fault)) {}
  os::Result<os::Key> create_key(os::Hive h, std::string_view p, std::uint32_t a) override {
    if (fault_ == "registry" && p.ends_with("Uninstall\\KorvalenConnect")) {
      return os::fail("Access is denied. (os error 5)", 5);
    }
    return ForwardingSystem::create_key(h, p, a);
  }
  os::Result<std::string> temp_dir() override {
    if (fault_ == "throw") throw std::runtime_error("the engine died");
    return ForwardingSystem::temp_dir();
  }
  os::Result<std::unique_ptr<os::Held>> replace_with_copy(std::string_view from, std::string_view fresh,
                                                          std::string_view to, bool hold) override {
    if (fault_ == "slow" && to.ends_with("uninstall.exe")) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return ForwardingSystem::replace_with_copy(from, fresh, to, hold);
  }
  // Engine children (sc, the service program) are not run.
  os::Result<os::ProcessOutput> run_hidden(std::string_view, std::span<const std::string>) override {
    return os::ProcessOutput{};
  }

 private:
  std::string fault_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: commands_page <scenario JSON>\n");
    return 2;
  }
  const json scenario = json::parse(argv[1], nullptr, false);
  if (!scenario.is_object()) return 2;
  // The picker converts paths through the stand-in itself: faults wrap it only when asked.
  // Never destroyed, as the product's own: an engine worker may still use them while a
  // window closed mid-run ends the process.
  os::System& real = *os::make_system().release();
  os::System& sys = scenario.contains("fault") ? *new FaultySystem(real, scenario.value("fault", "")) : real;

  trellis::AppContext context = config::build_context(config::embedded_assets());
  context.assets = std::make_unique<TestPage>();
  trellis::Builder builder;
  builder.plugin(trellis::dialog::init())
      .manage(korvalen_setup_lib::Mode::Install)
      .manage(app::CommandSystem{&sys})
      .invoke_handler([scenario](trellis::Invoke call) {
        if (call.command == "test_scenario") {
          call.responder.resolve(scenario);
          return true;
        }
        if (call.command == "test_report") {
          std::printf("%s\n", call.args.dump().c_str());
          std::fflush(stdout);
          call.responder.resolve(nullptr);
          if (auto w = call.app.get_webview_window("main")) (void)w->close();
          return true;
        }
        if (call.command == "wait_panics") {
          trellis::runtime::spawn([call = std::move(call)]() mutable {
            auto wait = trellis::runtime::spawn_blocking([]() -> engine::OperationResult {
              throw std::runtime_error("the receive failed");
            });
            app::answer_operation(std::move(wait), std::move(call.responder));
          });
          return true;
        }
        return app::dispatch_command(std::move(call));
      });
  auto ran = std::move(builder).run(std::move(context));
  std::fprintf(stderr, "commands_page: %s\n", ran ? "ended" : ran.error().c_str());
  return 101;
}
