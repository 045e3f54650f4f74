// trellis: a small desktop web-view framework. One window per configured window
// settings, a page served from the app's own assets under its own origin, named
// commands with JSON arguments and replies, events to the page, managed state, plugins
// (event, window, dialog) and a permission authority for the page's plugin calls.
//
// How an application uses it:
//
//   trellis::Builder()
//       .plugin(trellis::dialog::init())
//       .manage(Mode::Install)                        // state<Mode>() from any handle
//       .invoke_handler([](trellis::Invoke call) {    // runs on the event loop
//         if (call.command == "app_mode") {           // a synchronous command
//           call.responder.resolve("install");
//           return true;
//         }
//         if (call.command == "install") {            // an asynchronous command
//           trellis::runtime::spawn([call = std::move(call)]() mutable {
//             // On a runtime worker. Wait for blocking work on the blocking pool
//             // without holding this worker: `then` runs on a worker once it is done.
//             trellis::runtime::spawn_blocking([] { return wait_for_result(); })
//                 .then([call = std::move(call)](trellis::runtime::JoinResult<Outcome> r) mutable {
//                   if (!r) return call.responder.reject(r.error().text());  // "task 3 panicked ..."
//                   call.responder.resolve(nullptr);
//                 });
//           });
//           return true;
//         }
//         return false;                               // "Command <name> not found"
//       })
//       .setup([](trellis::AppHandle& app) -> trellis::Status {
//         if (auto w = app.get_webview_window("main")) (void)w->show();
//         return {};
//       })
//       .run(std::move(context));                     // returns only on a start failure
//
// From a worker thread, `call.app.emit("install://progress", payload)` sends an event to
// the page; `call.app.dialog()->file().set_directory(dir).pick_folder(callback)` opens the
// folder picker. The Responder and the AppHandle may be used from any thread.
#pragma once

#include "framework/app_handle.hpp"
#include "framework/builder.hpp"
#include "framework/dialog.hpp"
#include "framework/ipc.hpp"
#include "framework/runtime.hpp"
