// The framework's application core through its test harness: managed state, the
// command handler and its default, admission of page calls, events, the dialog service.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "config/context.hpp"
#include "framework/bridge.hpp"
#include "framework/core.hpp"
#include "framework/testing.hpp"
#include "framework/trellis.hpp"
#include "lib.hpp"

namespace {

using trellis::testing::Caller;
using trellis::testing::MockApp;

namespace probe {
// A type outside the library's namespaces, so its lookup shows that state is keyed by the fully
// qualified type name.
struct Flavour {
  int value;
};
}  // namespace probe

TEST(ManagedState, IsKeyedByTheTypesFullName) {
  EXPECT_EQ(trellis::type_name<korvalen_setup_lib::Mode>(), "korvalen_setup_lib::Mode");
  // manage registers one value per type; state<T>() points at it, or is null for a type never
  // managed, as int shows below.
  MockApp app(trellis::Builder().manage(korvalen_setup_lib::Mode::Uninstall).manage(probe::Flavour{7}));
  auto handle = app.handle();
  ASSERT_NE(handle.state<korvalen_setup_lib::Mode>(), nullptr);
  EXPECT_EQ(*handle.state<korvalen_setup_lib::Mode>(), korvalen_setup_lib::Mode::Uninstall);
  ASSERT_NE(handle.state<probe::Flavour>(), nullptr);
  EXPECT_EQ(handle.state<probe::Flavour>()->value, 7);
  EXPECT_EQ(handle.state<int>(), nullptr);
}

TEST(ManagedStateDeathTest, SecondRegistrationOfOneTypeIsFatal) {
  // The threadsafe style runs the death statement in a freshly started test process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Managing a second value of the same type aborts with a message that names the type.
  EXPECT_DEATH(trellis::Builder().manage(korvalen_setup_lib::Mode::Install).manage(korvalen_setup_lib::Mode::Uninstall),
               "korvalen_setup_lib::Mode is already managed");
}

TEST(CommandHandler, UnknownNamesAndTheDefaultHandlerRejectNotFound) {
  // With no handler set, every command is rejected with "Command <name> not found".
  MockApp plain{trellis::Builder()};
  auto r = plain.invoke("foo", nlohmann::json::object());
  EXPECT_FALSE(r.resolved);
  EXPECT_EQ(r.value, "Command foo not found");

  // A handler that returns false declines the call, which then gets the same not-found rejection;
  // names match case-sensitively, so Echo is declined.
  MockApp app(trellis::Builder().invoke_handler([](trellis::Invoke call) {
    if (call.command != "echo") return false;
    call.responder.resolve(call.args);
    return true;
  }));
  r = app.invoke("Echo", {{"x", 1}});
  EXPECT_FALSE(r.resolved);
  EXPECT_EQ(r.value, "Command Echo not found");
  r = app.invoke("echo", {{"x", 1}});
  EXPECT_TRUE(r.resolved);
  EXPECT_EQ(r.value, nlohmann::json({{"x", 1}}));
}

TEST(CommandHandler, AnAnswerFromATaskArrivesOnceAndTheCallKnowsItsOrigin) {
  std::promise<std::string> seen_origin;
  MockApp app(trellis::Builder().invoke_handler([&](trellis::Invoke call) {
    // The handler runs once in this test, so the promise is set only once.
    seen_origin.set_value(call.origin + " " + call.window_label);
    // The call moves into a spawned task and the handler returns true at once; invoke must still
    // wait for the task's answer.
    trellis::runtime::spawn([call = std::move(call)]() mutable {
      call.responder.reject("first");
      call.responder.resolve("second");  // dropped: one answer per call
    });
    return true;
  }));
  auto r = app.invoke("slow", nlohmann::json::object());
  EXPECT_FALSE(r.resolved);
  // Only the first answer, the rejection, reaches the caller.
  EXPECT_EQ(r.value, "first");
  // A call made with plain invoke arrives from TRELLIS_APP_ORIGIN in the window labelled main.
  EXPECT_EQ(seen_origin.get_future().get(), std::string(TRELLIS_APP_ORIGIN) + " main");
}

// Admission with the product's own grants.
TEST(Admission, PluginCallsNeedAGrantAndForeignPagesGetNothing) {
  auto context = config::build_context(config::embedded_assets());
  // The context's authority moves into a shared const object, which MockApp consults for every
  // call.
  auto authority = std::make_shared<const trellis::PermissionAuthority>(std::move(context.authority));
  MockApp app(trellis::Builder().invoke_handler([](trellis::Invoke call) {
                call.responder.resolve("handled " + call.command);
                return true;
              }),
              authority);
  const Caller local;
  // TRELLIS_APP_ORIGIN is a string literal, so it joins "/index.html" at compile time.
  const Caller other_window{"settings", TRELLIS_APP_ORIGIN "/index.html"};
  // A page on an origin other than the application's.
  const Caller remote{"main", "http://127.0.0.1:8000/index.html"};
  struct Case {
    Caller caller;
    std::string command;
    nlohmann::json args;
    bool resolved;
    nlohmann::json value;
  };
  // From the local page, install runs and the title may be read, but setting it is denied by the
  // ACL; the version reads 0.1.0; menu|new gets a not-implemented rejection rather than the ACL
  // one. The same title read from the settings window is denied, and the remote page is refused
  // both an app command and event listening.
  const Case cases[] = {
      {local, "install", nlohmann::json::object(), true, "handled install"},
      {local, "plugin:window|set_title", {{"label", "main"}, {"value", "x"}}, false,
       "Command plugin:window|set_title not allowed by ACL"},
      {local, "plugin:window|title", {{"label", "main"}}, true, ""},
      {local, "plugin:app|trellis_version", nlohmann::json::object(), true, "0.1.0"},
      {local, "plugin:menu|new", nlohmann::json::object(), false,
       "Command plugin:menu|new is not implemented by trellis"},
      {other_window, "plugin:window|title", {{"label", "main"}}, false,
       "Command plugin:window|title not allowed by ACL"},
      {remote, "install", nlohmann::json::object(), false, "Command install not allowed by ACL"},
      {remote, "plugin:event|listen", {{"event", "e"}, {"handler", 1}}, false,
       "Command plugin:event|listen not allowed by ACL"},
  };
  for (const auto& c : cases) {
    auto r = app.invoke_as(c.caller, c.command, c.args);
    EXPECT_EQ(r.resolved, c.resolved) << c.command << " from " << c.caller.page_url;
    EXPECT_EQ(r.value, c.value) << c.command << " from " << c.caller.page_url;
  }
}

TEST(Events, ListenerNumbersAndArgumentErrors) {
  MockApp app{trellis::Builder()};
  // Two listens on the same event and target get different listener numbers.
  auto a = app.invoke("plugin:event|listen", {{"event", "install://progress"}, {"target", {{"kind", "Any"}}}, {"handler", 3}});
  auto b = app.invoke("plugin:event|listen", {{"event", "install://progress"}, {"target", {{"kind", "Any"}}}, {"handler", 4}});
  ASSERT_TRUE(a.resolved && b.resolved);
  EXPECT_NE(a.value, b.value);
  // An event name with a space is rejected with an invalid-args message that names the argument
  // and the command and then gives a reason.
  auto bad = app.invoke("plugin:event|listen", {{"event", "no spaces"}, {"handler", 3}});
  EXPECT_FALSE(bad.resolved);
  EXPECT_TRUE(bad.value.get<std::string>().starts_with("invalid args `event` for command `plugin:event|listen`: "));
  // unlisten without eventId is rejected with a message naming the missing key.
  auto missing = app.invoke("plugin:event|unlisten", {{"event", "install://progress"}});
  EXPECT_EQ(missing.value, "invalid args `eventId` for command `plugin:event|unlisten`: command plugin:event|unlisten "
                           "missing required key eventId");
  // unlisten accepts the number that a listen returned.
  EXPECT_TRUE(app.invoke("plugin:event|unlisten", {{"event", "install://progress"}, {"eventId", a.value}}).resolved);
}

TEST(Events, EmitsFromManyThreadsAreAllSeenAndEachThreadsOrderHolds) {
  MockApp app{trellis::Builder()};
  auto handle = app.handle();
  std::vector<std::thread> threads;
  // Four threads each emit 250 events tagged with their thread and sequence number, 1000 in all,
  // through copies of one handle.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([handle, t] {
      for (int i = 0; i < 250; ++i) ASSERT_TRUE(handle.emit("tick", {{"t", t}, {"i", i}}));
    });
  for (auto& th : threads) th.join();
  const auto events = app.emitted();
  ASSERT_EQ(events.size(), 1000u);
  // next[t] is the sequence number expected next from thread t, so the check passes only if each
  // thread's events keep the order it emitted them in, however the threads interleave.
  int next[4] = {0, 0, 0, 0};
  for (const auto& e : events) {
    const int t = e.payload["t"];
    EXPECT_EQ(e.payload["i"], next[t]++);
  }
  EXPECT_FALSE(trellis::AppHandle().emit("tick", nullptr));  // a handle of no application
}

// A picker scripted by the test.
class ScriptedPicker : public trellis::dialog::FolderPicker {
 public:
  // Called on each show with the starting folder and the completion callback; the test decides
  // whether to call it and how often.
  std::function<void(std::optional<std::string>, trellis::dialog::FolderCallback)> script;
  void show(std::optional<std::string> start, trellis::dialog::FolderCallback done) override {
    script(std::move(start), std::move(done));
  }
};

TEST(Dialog, CompletionRunsOnceOnAThreadOfItsOwn) {
  auto picker = std::make_shared<ScriptedPicker>();
  std::promise<std::thread::id> shown_on;
  std::optional<std::string> start_seen;
  // The completion is called twice, and the second call must be ignored.
  picker->script = [&](std::optional<std::string> start, trellis::dialog::FolderCallback done) {
    start_seen = start;
    shown_on.set_value(std::this_thread::get_id());
    done(std::string("/srv/apps"));
    done(std::string("/tmp"));  // a second answer is ignored
  };
  // The dialog plugin is built on the scripted picker.
  MockApp app(trellis::Builder().plugin(trellis::dialog::init(picker)));
  auto* dialog = app.handle().dialog();
  ASSERT_NE(dialog, nullptr);
  std::promise<std::pair<std::optional<std::string>, std::thread::id>> answer;
  std::atomic<int> calls{0};
  // set_directory supplies the picker's starting folder; the pick_folder callback receives the
  // answer.
  dialog->file().set_directory("/srv").pick_folder([&](std::optional<std::string> folder) {
    // calls counts every delivery, and only the first sets the promise, because setting it twice
    // would throw.
    if (calls++ == 0) answer.set_value({folder, std::this_thread::get_id()});
  });
  auto [folder, thread] = answer.get_future().get();
  EXPECT_EQ(folder, "/srv/apps");
  EXPECT_EQ(start_seen, "/srv");
  const auto loop_thread = shown_on.get_future().get();
  // The completion must run neither on the thread that showed the picker nor on the test's own
  // thread.
  EXPECT_NE(thread, loop_thread);
  EXPECT_NE(thread, std::this_thread::get_id());
  // Leaves time for any second delivery to arrive before calls is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(calls, 1);
}

TEST(Dialog, APickerThatCannotShowReleasesTheCallbackUncalled) {
  auto picker = std::make_shared<ScriptedPicker>();
  picker->script = [](std::optional<std::string>, trellis::dialog::FolderCallback) {};  // dropped
  MockApp app(trellis::Builder().plugin(trellis::dialog::init(picker)));
  auto released = std::make_shared<std::promise<void>>();
  // Guard's destructor sets the promise, which makes the callback's destruction observable.
  struct Guard {
    std::shared_ptr<std::promise<void>> p;
    ~Guard() {
      if (p) p->set_value();
    }
  };
  auto guard = std::make_shared<Guard>();
  guard->p = released;
  std::atomic<bool> called{false};
  // Once guard is moved in, the callback owns the last guard pointer, so the promise is set
  // exactly when the framework destroys the callback.
  app.handle().dialog()->file().pick_folder([guard = std::move(guard), &called](std::optional<std::string>) { called = true; });
  // The ten-second bound makes a callback that is kept alive fail the test instead of hanging it.
  EXPECT_EQ(released->get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(called);
  // A handle that belongs to no application has no dialog service.
  EXPECT_EQ(trellis::AppHandle().dialog(), nullptr);
}

TEST(CloseHold, HoldsAddUpAndEndWithTheirLastHolder) {
  MockApp app{trellis::Builder()};
  auto handle = app.handle();
  EXPECT_FALSE(handle.close_held());
  {
    // Each hold_close adds a hold, and close_held stays true while any hold is alive.
    auto first = handle.hold_close();
    auto second = handle.hold_close();
    EXPECT_TRUE(handle.close_held());
    // Releasing one of the two holds leaves the other in place.
    first.release();
    EXPECT_TRUE(handle.close_held()) << "one hold is left";
    // Moving a hold hands it over; at the end of the scope moved and second are destroyed and no
    // hold is left.
    trellis::CloseHold moved = std::move(second);
    EXPECT_TRUE(handle.close_held());
  }
  EXPECT_FALSE(handle.close_held());
  EXPECT_FALSE(trellis::AppHandle().hold_close()) << "no application, no hold";
}

// A page call holds close from its arrival on the loop until its command lets go, so no
// close is accepted between a click and what it starts; once a close has been
// accepted, page calls start nothing.
TEST(CloseHold, APageCallHoldsCloseFromItsArrivalAndNoCallStartsAfterAnAcceptedClose) {
  // The handler passes the kept call out through this promise so the test can answer it later.
  std::promise<trellis::Invoke> taken;
  std::atomic<int> handled{0};
  MockApp app(trellis::Builder().invoke_handler([&](trellis::Invoke call) {
    ++handled;
    if (call.command == "keep") taken.set_value(std::move(call));  // answered later
    else call.responder.resolve(nullptr);
    return true;
  }));
  // core() exposes the decision on whether a close request is accepted.
  auto core = app.handle().core();
  // invoke waits for an answer that this thread gives later, so the call has to run on another
  // thread.
  auto kept = std::async(std::launch::async, [&] { return app.invoke("keep", nlohmann::json::object()); });
  trellis::Invoke call = taken.get_future().get();
  EXPECT_TRUE(call.close_hold) << "the call came with a hold";
  // The call has not been answered and still carries its hold, so a close must be refused.
  EXPECT_FALSE(core->accept_close_request()) << "a close was accepted while a call was on its way";
  // The command takes the call's hold over, as the install does, and answers.
  trellis::CloseHold run = std::move(call.close_hold);
  // Answering the call does not end the hold that run now owns.
  call.responder.resolve(nullptr);
  EXPECT_TRUE(kept.get().resolved);
  EXPECT_FALSE(core->accept_close_request()) << "the run's hold was lost";
  run.release();
  // Once the last hold is released the close is accepted, and from then on the application is
  // closing.
  EXPECT_TRUE(core->accept_close_request());

  // Counting handler entries lets the next checks show that the late call never reached the
  // handler.
  const int before = handled.load();
  auto late = app.invoke("other", nlohmann::json::object());
  EXPECT_FALSE(late.resolved);
  EXPECT_EQ(late.value, "the application is closing");
  EXPECT_EQ(handled.load(), before) << "a call reached its command after the close";
  EXPECT_FALSE(app.handle().hold_close()) << "a hold was given after the close";
}

// A message the bridge cannot read is answered through its reject callback when it names
// one; without one it is dropped.
TEST(BridgeMessage, AMalformedMessageSaysWhatIsWrongToTheCallbackItNames) {
  // Every case is malformed: error is the reject callback number the parser could still read, and
  // says is the text sent to it.
  const struct {
    const char* text;
    std::optional<std::uint32_t> error;  // nothing: dropped unanswered
    const char* says;
  } cases[] = {
      {R"({"callback":1,"error":2,"payload":{}})", 2, "invalid IPC message: `cmd` is missing or not a string"},
      {R"({"cmd":5,"callback":1,"error":2})", 2, "invalid IPC message: `cmd` is missing or not a string"},
      {R"({"cmd":"x","error":2})", 2, "invalid IPC message: `callback` is missing or not a callback number"},
      {R"({"cmd":"x","callback":1,"error":2,"raw":7})", 2, "invalid IPC message: `raw` is not a string"},
      {R"({"cmd":"x","callback":1,"error":2,"raw":"a*b"})", 2, "invalid IPC message: `raw` is not base64"},
      {R"({"cmd":"x","callback":1})", std::nullopt, "invalid IPC message: `error` is missing or not a callback number"},
      {R"({"cmd":"x","callback":1,"error":-2})", std::nullopt, "invalid IPC message: `error` is missing or not a callback number"},
      {R"([1,2])", std::nullopt, "not a JSON object"},
      {"{", std::nullopt, "not a JSON object"},
  };
  // A readable, non-negative error number is reported even when other fields are bad. A negative
  // or missing one, or text that is not a JSON object, leaves no callback, so the message is
  // dropped.
  for (const auto& c : cases) {
    const auto m = trellis::detail::parse_bridge_message(c.text);
    ASSERT_FALSE(m) << c.text;
    EXPECT_EQ(m.error().error, c.error) << c.text;
    EXPECT_EQ(m.error().text, c.says) << c.text;
  }
  // A well-formed message keeps cmd, both callback numbers and the payload.
  const auto good = trellis::detail::parse_bridge_message(R"({"cmd":"echo","callback":3,"error":4,"payload":{"a":1}})");
  ASSERT_TRUE(good);
  EXPECT_EQ(good->cmd, "echo");
  EXPECT_EQ(good->callback, 3u);
  EXPECT_EQ(good->error, 4u);
  EXPECT_EQ(good->payload, nlohmann::json({{"a", 1}}));
}

}  // namespace
