// Windowed start-up: builds the application for the mode, has the compiled-in context
// made on a thread of its own, and hands the main thread to the framework.
#include "app_start.hpp"

#include <exception>
#include <optional>

#include "app/commands.hpp"

namespace korvalen_setup_lib {

namespace {
constexpr std::string_view kInstallCaption = "Установка Korvalen Connect";
constexpr std::string_view kUninstallCaption = "Удаление Korvalen Connect";
constexpr std::string_view kStartFailure = "ошибка запуска установщика Korvalen Connect";
}  // namespace

std::string_view window_caption(Mode mode) { return mode == Mode::Install ? kInstallCaption : kUninstallCaption; }

trellis::Status setup_main_window(trellis::AppHandle& app, std::string_view caption) {
  auto window = app.get_webview_window("main");
  if (!window) return {};
  (void)window->set_title(std::string(caption));
  (void)window->show();
  (void)window->set_focus();
  return {};
}

trellis::AppContext context_creation_worker(config::AssetTable assets) { return config::build_context(std::move(assets)); }

// The order is fixed: the builder is configured first, then the context is created on its own
// thread and awaited, and only then is the main thread handed to steps.run with both.
int run_app(os::System& sys, Mode mode, const StartSteps& steps) {
  const std::string_view caption = window_caption(mode);
  trellis::Builder builder;
  // caption views a namespace-scope constant, so the setup closure can keep it by value after
  // run_app's frame is gone.
  builder.plugin(trellis::dialog::init())
      .manage(mode)
      .invoke_handler(app::dispatch_command)
      .setup([caption](trellis::AppHandle& app) { return setup_main_window(app, caption); });
  config::AssetTable assets = config::embedded_assets();

  std::optional<trellis::AppContext> context;
  std::optional<std::string> failure;
  // The body captures context and failure by reference, so start_thread must finish running it
  // before it returns, as run_on_new_thread does; every exception is caught there and kept as
  // text, so none leaves the thread.
  auto started = steps.start_thread(kContextStackSize, kContextThreadName,
                                    [&, assets = std::move(assets)]() mutable {
                                      try {
                                        context.emplace(steps.create_context(std::move(assets)));
                                      } catch (const std::exception& e) {
                                        failure = e.what();
                                      } catch (...) {
                                        failure = "unknown error";
                                      }
                                    });
  if (!started) {
    sys.write_stderr("unable to create thread with 8MiB stack: " + started.error().text + "\n");
    return 101;
  }
  // An empty context with no failure text, as when a replaced start_thread returns success without
  // running the body, is reported as "no context".
  if (!context) {
    sys.write_stderr("trellis: the generated context failed during its creation: " + failure.value_or("no context") + "\n");
    return 101;
  }
  auto ran = steps.run(std::move(builder), std::move(*context));
  // Only a failed start comes back: a run that ends normally ends the process itself.
  sys.write_stderr(std::string(kStartFailure) + ": " + (ran ? std::string("the event loop ended") : ran.error()) + "\n");
  return 101;
}

// The production entry point, with the default steps.
int run_app(os::System& sys, Mode mode) { return run_app(sys, mode, StartSteps{}); }

}  // namespace korvalen_setup_lib
