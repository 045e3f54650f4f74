// Windowed start-up: the caption, the setup hook, the context thread and run_app's steps.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string_view>

#include "config/context.hpp"
#include "framework/trellis.hpp"
#include "lib.hpp"

namespace korvalen_setup_lib {

inline constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;
inline constexpr const char* kContextThreadName = "gen-ctx-creator";  // creates the generated context

// "Установка Korvalen Connect" for Mode::Install, "Удаление Korvalen Connect" otherwise.
std::string_view window_caption(Mode mode);

// Window "main": the caption as title, shown, focused. Each failure is ignored; a
// missing window is no failure either.
trellis::Status setup_main_window(trellis::AppHandle& app, std::string_view caption);

// The context thread's body.
trellis::AppContext context_creation_worker(config::AssetTable assets);

// Runs `body` on a new thread with exactly this stack size and this name and waits for
// it to end; the system's error when the thread cannot be created.
std::expected<void, os::Error> run_on_new_thread(std::size_t stack_size, const char* name, std::function<void()> body);

// The size of the calling thread's stack, as the system reports it.
std::size_t current_thread_stack_size();

// What run_app does at its seams; tests replace single steps.
struct StartSteps {
  std::function<std::expected<void, os::Error>(std::size_t, const char*, std::function<void()>)> start_thread =
      run_on_new_thread;
  std::function<trellis::AppContext(config::AssetTable)> create_context = context_creation_worker;
  std::function<std::expected<void, std::string>(trellis::Builder, trellis::AppContext)> run =
      [](trellis::Builder builder, trellis::AppContext context) { return std::move(builder).run(std::move(context)); };
};

// run_app with the given steps; returns 101 after a start-up failure.
int run_app(os::System& sys, Mode mode, const StartSteps& steps);

}  // namespace korvalen_setup_lib
