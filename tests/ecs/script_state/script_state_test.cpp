// The script-state store: its file (loading, the exact text, saving and its failures), the
// request handler's answers, and when the store counts a change.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ecs/plugin.h"
#include "ecs/script_state/script_state.h"
#include "events/event.h"
#include "log/setup.h"
#include "ecs/state_home.h"
#include "types/wire.h"
#include "util/channel.h"
#include "world/app.h"
#include "world/time.h"
#include "source_paths.h"

namespace drovik::ecs::script_state::script_state_test {
namespace {

using test_support::ScopedStateHome;
using types::script_state::Expected;
using types::script_state::ScriptStateRequest;
using types::script_state::ScriptStateResponse;
using types::script_state::ScriptStateWrite;
using types::script_state::WriteOutcome;
using types::script_value::ScriptValue;
using types::wire::Response;

// Reads the expected text from the source tree, through the path compiled in as DROVIK_SOURCE_DIR,
// so the tests can run from another working directory.
std::string golden(const char* name) {
  return ScopedStateHome::read(std::filesystem::path(DROVIK_SOURCE_DIR) / "tests/golden/ecs" / name);
}

// The map the golden script-state.json encodes. One test turns it into that text and another loads
// the text back into it, so an edit here needs the same edit in the golden file. The null in the
// list, the nested map, the accent and the quotes exercise nesting and escaping.
ScriptState::Map sample() {
  return {{"count", ScriptValue::integer(3)},
          {"flags", ScriptValue::list({ScriptValue::boolean(true), ScriptValue()})},
          {"ratio", ScriptValue::real(0.5)},
          {"where", ScriptValue::map({{"name", ScriptValue::str("café \"x\"")}})}};
}

// Hands out the store inside the world without marking the resource as changed, so a test that
// looks at it or writes through it does not trip change detection. The store must exist: the
// pointer is not checked.
ScriptStateStore& store_of(world::App& app) {
  return app.world().get_resource_mut<ScriptStateStore>()->bypass_change_detection();
}

// A value of nullopt removes the key. By default the write is unconditional;
// Expected::Exactly{std::nullopt} makes it depend on the key being absent.
ScriptStateWrite set(std::string key, std::optional<ScriptValue> value, Expected expected = Expected::Anything{}) {
  return ScriptStateWrite{std::move(key), std::move(value), std::move(expected)};
}

// Compared byte for byte: two-space indent, no newline at the end, and an empty map kept as {} on
// one line.
TEST(ScriptStateFile, ThePrettyTextIsExact) {
  EXPECT_EQ((SavedScriptState{1, sample()}.to_text()), golden("script-state.json"));
  EXPECT_EQ((SavedScriptState{1, {}}.to_text()), "{\n  \"version\": 1,\n  \"state\": {}\n}");
}

// A file that fails in one place is dropped whole: the store comes up empty, clean and at revision
// 0, with a warning. A missing file gives the same empty store but logs nothing.
TEST(ScriptStateFile, LoadingKeepsOnlyAGoodVersionOneFile) {
  ScopedStateHome home;
  const auto path = home.file("script-state.json");
  struct Case {
    const char* name;
    std::optional<std::string> contents;
    ScriptState::Map state;
    std::string log;  // empty: nothing at warn or above
  };
  // Unknown members are skipped, and the array form is read by position, version first and then
  // state. In the malformed case the single value 1.5 under Int costs the whole file.
  const std::vector<Case> cases = {
      {"missing", std::nullopt, {}, ""},
      {"good", golden("script-state.json"), sample(), ""},
      {"extra member", R"({"version": 1, "note": [1], "state": {"k": "Null"}} )", {{"k", ScriptValue()}}, ""},
      {"array form", R"([1, {"k": {"Int": 2}}])", {{"k", ScriptValue::integer(2)}}, ""},
      {"version 2", R"({"version": 2, "state": {}})", {},
       "Ignoring script state at " + path.string() + ": version 2, expected 1"},
      {"malformed", R"({"version": 1, "state": {"k": {"Int": 1.5}}})", {},
       "Ignoring unreadable script state at " + path.string() + ": invalid type: floating point"},
      {"missing state", R"({"version": 1})", {}, "missing field `state`"},
      {"trailing text", R"({"version": 1, "state": {}} x)", {}, "Ignoring unreadable script state"},
      {"not UTF-8", "{\"version\": 1, \"state\": {\"k\": {\"Str\": \"\xc3\"}}}", {},
       "Ignoring unreadable script state at " + path.string() + ": IO error: stream did not contain valid UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case wrote, so the result does not depend on the order of the
    // cases.
    std::filesystem::remove_all(home.folder());
    if (c.contents) ScopedStateHome::write(path, *c.contents);
    // Must be in place before load(), which is where the warnings are logged.
    log::Capture capture(*log::Filter::parse("warn"));
    ScriptStateStore store = ScriptStateStore::load();
    EXPECT_EQ(store.state.entries(), c.state);
    EXPECT_FALSE(store.dirty);
    EXPECT_EQ(store.revision->load(), 0u);
    if (c.log.empty()) EXPECT_EQ(capture.text(), "");
    else EXPECT_NE(capture.text().find(c.log), std::string::npos) << capture.text();
  }
}

TEST(ScriptStateStore, OnlyChangingWritesCountAndMarkDirty) {
  ScriptStateStore store;
  // Points at the store's own counter, so it shows the counts made by later calls to apply().
  const auto revision = store.revision;
  struct Step {
    ScriptStateWrite write;
    // The total after the step, not the increase. Setting a to 1 gives 1, the next four steps
    // leave it there, and removing a gives 2.
    std::uint64_t revision;
    bool dirty;
  };
  const std::vector<Step> steps = {
      {set("a", ScriptValue::integer(1)), 1, true},
      {set("a", ScriptValue::integer(1)), 1, true},                      // the same value
      {set("a", ScriptValue::integer(2), Expected::Exactly{std::nullopt}), 1, true},  // conflict
      {set("", ScriptValue::integer(2)), 1, true},                       // refused
      {set("b", std::nullopt), 1, true},                                 // removing what is absent
      {set("a", std::nullopt), 2, true},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    // Clears the flag the first write set. Steps 1 to 4 then have to leave it clear, and the last
    // step, a removal that takes effect, has to set it again.
    if (i == 1) store.dirty = false;
    (void)store.apply(steps[i].write);
    EXPECT_EQ(revision->load(), steps[i].revision);
    if (i == 1 || i == 2 || i == 3 || i == 4) EXPECT_FALSE(store.dirty);
    else EXPECT_TRUE(store.dirty);
  }
}

// A world with the handler and a way to send requests and read their answers.
struct HandlerWorld {
  world::App app;
  HandlerWorld(bool with_store = true) {
    app.add_message<events::Event>();
    register_script_state_handler(app);
    // Registration is what supplies the store, so the removal has to come after it.
    if (!with_store) app.world().remove_resource<ScriptStateStore>();
  }
  // Queues the request with the sending end of a one-slot channel. Nothing is answered until the
  // next app.update(), so callers keep the receiver and read it after that.
  util::Receiver<Response> send(ScriptStateRequest request) {
    auto [tx, rx] = util::bounded_channel<Response>(1);
    app.world().write_message(events::Event{events::Event::ScriptState{std::move(request), std::move(tx)}});
    return std::move(rx);
  }
};

// Does not wait, so call it after the update that handles the request. With no answer it records a
// failure and returns a default Response, which lets the test go on to its other checks.
Response get_answer(util::Receiver<Response>& rx) {
  auto r = rx.try_recv();
  EXPECT_TRUE(r.has_value()) << "no answer";
  return r ? std::move(*r) : Response{};
}

TEST(ScriptStateHandler, AnswersEachRequestInOrder) {
  HandlerWorld hw;
  hw.app.update();
  // This reference is used across all the updates below, so nothing may remove or replace the
  // store resource meanwhile.
  ScriptStateStore& store = store_of(hw.app);
  (void)store.apply(set("held", ScriptValue::str("x")));
  store.dirty = false;

  struct Case {
    const char* name;
    ScriptStateRequest request;
    Response answer;
    bool dirty_after;
  };
  // The cases share one store, in which "held" stays "x" throughout. The conflict case expects the
  // key to be absent, finds "x", writes nothing and sends "x" back.
  const std::vector<Case> cases = {
      {"get of a key never written", ScriptStateRequest::Get{"never"},
       Response::ScriptState{ScriptStateResponse::Value{std::nullopt}}, false},
      {"keys compare byte for byte", ScriptStateRequest::Get{"Held"},
       Response::ScriptState{ScriptStateResponse::Value{std::nullopt}}, false},
      {"conflict carries the current value",
       ScriptStateRequest::Write{set("held", ScriptValue::integer(1), Expected::Exactly{std::nullopt})},
       Response::ScriptState{ScriptStateResponse::Write{WriteOutcome::Conflict{ScriptValue::str("x")}}}, false},
      {"applied unchanged stays clean", ScriptStateRequest::Write{set("held", ScriptValue::str("x"))},
       Response::ScriptState{ScriptStateResponse::Write{WriteOutcome::Applied{false}}}, false},
      {"refused write", ScriptStateRequest::Write{set("", ScriptValue::integer(1))}, Response::Error{""}, false},
      {"changing write", ScriptStateRequest::Write{set("n", ScriptValue::integer(7))},
       Response::ScriptState{ScriptStateResponse::Write{WriteOutcome::Applied{true}}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Makes dirty_after tell of this request alone.
    store.dirty = false;
    auto rx = hw.send(c.request);
    hw.app.update();
    const Response answer = get_answer(rx);
    // For a refusal the wording is left open: the answer must be an error with some text, and the
    // text in the table is not compared.
    if (std::holds_alternative<Response::Error>(c.answer.value)) {
      // Stops the test here on another kind of answer, since the std::get below would throw.
      ASSERT_TRUE(std::holds_alternative<Response::Error>(answer.value));
      EXPECT_FALSE(std::get<Response::Error>(answer.value).text.empty());
    } else {
      EXPECT_EQ(answer, c.answer);
    }
    EXPECT_EQ(store.dirty, c.dirty_after);
  }
}

// Both requests wait in the queue before the single update, each with its own reply channel. They
// are handled in the order sent, so the read already finds 5.
TEST(ScriptStateHandler, AWriteThenAGetInOneFrameSeeTheWrite) {
  HandlerWorld hw;
  auto write = hw.send(ScriptStateRequest::Write{set("k", ScriptValue::integer(5))});
  auto read = hw.send(ScriptStateRequest::Get{"k"});
  hw.app.update();
  EXPECT_EQ(get_answer(write), Response(Response::ScriptState{ScriptStateResponse::Write{WriteOutcome::Applied{true}}}));
  EXPECT_EQ(get_answer(read), Response(Response::ScriptState{ScriptStateResponse::Value{ScriptValue::integer(5)}}));
}

// A missing store still produces a reply, so the sender is not left without an answer.
TEST(ScriptStateHandler, WithoutAStoreEveryRequestIsRefused) {
  HandlerWorld hw(false);
  auto rx = hw.send(ScriptStateRequest::Get{"k"});
  hw.app.update();
  EXPECT_EQ(get_answer(rx), Response(Response::Error{"the script state store is not available"}));
}

TEST(ScriptStateHandler, AClosedReplyChannelIsSilentAndTheWriteStillApplies) {
  HandlerWorld hw;
  { auto dropped = hw.send(ScriptStateRequest::Write{set("k", ScriptValue::integer(5))}); }
  // The receiver is gone by now, so the reply cannot be delivered. Capturing from trace up shows
  // that this is not logged at any level.
  log::Capture capture(*log::Filter::parse("trace"));
  hw.app.update();
  EXPECT_EQ(capture.text(), "");
  const ScriptStateStore* store = hw.app.world().get_resource<ScriptStateStore>();
  ASSERT_NE(store->state.find("k"), nullptr);
  EXPECT_TRUE(store->dirty);
}

// The registration of the saves, with a clock the test moves.
struct SaveApp {
  std::shared_ptr<world::Instant> now = std::make_shared<world::Instant>();
  world::App app;
  SaveApp() {
    // The lambda copies the shared pointer, not the time, so it reads whatever update() last set.
    app.insert_resource(world::RealTime([now = now] { return *now; }));
    app.insert_resource(world::VirtualTime(std::chrono::seconds(10)));
    app.add_message<events::Event>();
    app.add_plugin(register_systems);
    // Inserted after the plugin so that the tests start from an empty, clean store.
    app.insert_resource(ScriptStateStore{});
    // Runs the first frame with no time passed, before a test makes its first write.
    update(world::Duration::zero());
  }
  // The clock moves before the frame runs, so that frame already sees the new time.
  void update(world::Duration delta) {
    *now += delta;
    app.update();
  }
  // 30 frames of 10 s make 300 s on the test clock, in which the tests expect a save of a dirty
  // store to be tried.
  void period() {
    for (int i = 0; i < 30; ++i) update(std::chrono::seconds(10));
  }
  ScriptStateStore& store() { return store_of(app); }
};

TEST(ScriptStateSave, AFailedSaveStaysDirtyAndRetriesAtTheNextPeriod) {
  ScopedStateHome home;
  SaveApp s;
  (void)s.store().apply(set("k", ScriptValue::integer(1)));
  // A plain file where the folder would go.
  ScopedStateHome::write(home.root() / "x", "");
  // The rename fails if a directory already stands at that path, so this has to come before
  // anything creates the state folder.
  std::filesystem::rename(home.root() / "x", home.folder());
  // Debug level for this one target lets through both the failure and the later "saved" line, and
  // keeps other modules out.
  log::Capture capture(*log::Filter::parse("drovik::ecs::script_state=debug,off"));
  s.period();
  EXPECT_NE(capture.text().find("Failed to save script state to " + home.file("script-state.json").string()),
            std::string::npos)
      << capture.text();
  EXPECT_TRUE(s.store().dirty);

  // No write follows the failure, so the save in the next period can only come from the flag that
  // stayed set.
  std::filesystem::remove(home.folder());
  s.period();
  EXPECT_FALSE(s.store().dirty);
  EXPECT_EQ(ScopedStateHome::read(home.file("script-state.json")),
            (SavedScriptState{1, {{"k", ScriptValue::integer(1)}}}.to_text()));
  EXPECT_NE(capture.text().find("Script state saved to "), std::string::npos);
}

// The frames here advance the clock by 16 ms each, far short of a period, so a file that appears
// comes from the exit. The first exit finds a clean store and must leave no file.
TEST(ScriptStateSave, ExitSavesOnlyWhenDirty) {
  ScopedStateHome home;
  SaveApp s;
  s.app.world().write_message(world::AppExit::success());
  s.update(std::chrono::milliseconds(16));
  EXPECT_FALSE(std::filesystem::exists(home.file("script-state.json")));
  (void)s.store().apply(set("k", ScriptValue::boolean(true)));
  s.app.world().write_message(world::AppExit::success());
  s.update(std::chrono::milliseconds(16));
  EXPECT_TRUE(std::filesystem::exists(home.file("script-state.json")));
  EXPECT_FALSE(s.store().dirty);
}

TEST(ScriptStateSave, WithoutAStateFolderTheSaveSaysWhyAndStaysDirty) {
  test_support::ScopedNoStateHome none;
  // With no state folder there is no default path, and load() falls back to an empty store.
  EXPECT_FALSE(ScriptStateStore::default_file_path());
  EXPECT_TRUE(ScriptStateStore::load().state.entries().empty());
  SaveApp s;
  (void)s.store().apply(set("k", ScriptValue::integer(1)));
  // Filtering at error level also checks that the failure is logged as an error, not as something
  // milder.
  log::Capture capture(*log::Filter::parse("drovik::ecs::script_state=error,off"));
  s.period();
  EXPECT_NE(capture.text().find("Failed to save script state to "), std::string::npos) << capture.text();
  EXPECT_NE(capture.text().find("XDG state directory should be available"), std::string::npos) << capture.text();
  EXPECT_TRUE(s.store().dirty);
}

TEST(ScriptStateSave, AnUnreadableFileIsKeptAsideBeforeTheFirstSave) {
  // Text cut short, a version other than 1, and a string with a broken UTF-8 sequence.
  for (const char* unreadable : {"{\"version\": 1, \"state\": ", "{\"version\": 7, \"state\": {}}",
                                 "{\"version\": 1, \"state\": {\"k\": {\"Str\": \"\xc3\"}}}"}) {
    SCOPED_TRACE(unreadable);
    ScopedStateHome home;
    // An earlier kept file is already there, and the new one must replace it.
    ScopedStateHome::write(home.file("script-state.json.bad"), "older");
    ScopedStateHome::write(home.file("script-state.json"), unreadable);
    // load() leaves the store clean, so without the write that follows save_if_dirty() would have
    // nothing to do.
    ScriptStateStore store = ScriptStateStore::load();
    EXPECT_TRUE(store.state.entries().empty());
    (void)store.apply(set("k", ScriptValue::integer(1)));
    // Started after load(), so its warning about the same file is not captured.
    log::Capture capture(*log::Filter::parse("warn"));
    store.save_if_dirty();
    // The old contents survive byte for byte, the broken sequence included.
    EXPECT_EQ(ScopedStateHome::read(home.file("script-state.json.bad")), unreadable);
    EXPECT_NE(capture.text().find("Kept unreadable script state as " + home.file("script-state.json.bad").string()),
              std::string::npos)
        << capture.text();
    EXPECT_FALSE(store.dirty);
    // Only once: the next save replaces the file it wrote itself.
    (void)store.apply(set("k", ScriptValue::integer(2)));
    store.save_if_dirty();
    EXPECT_EQ(ScopedStateHome::read(home.file("script-state.json.bad")), unreadable);
    // Reads the file back through load() to show that the second save left a good file in place of
    // the first.
    EXPECT_EQ(ScriptStateStore::load().state.entries().at("k"), ScriptValue::integer(2));
  }
}

}  // namespace
}  // namespace drovik::ecs::script_state::script_state_test
