// drovik.state from a bind function on the real worker, with the test as the world that holds
// the store.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime_eval.h"
#include "util/debug.h"
#include "worker_fixture.h"

namespace drovik::lua::worker::state_test {
namespace {

using types::script_value::ScriptValue;

// Both helpers go to the fixture's `store_` directly, past Lua. The test's own thread serves the
// worker's store requests, so they can be used before and after `run`.
class ScriptStateTest : public LuaWorkerTest {
 protected:
  // A failed assertion here ends only this helper, not the test that called it.
  void preload(const char* key, ScriptValue value) {
    ASSERT_TRUE(store_.apply({key, std::move(value), {}}));
  }
  // A missing key gives "absent", which differs from the text of a stored Null.
  std::string stored(const char* key) const {
    const ScriptValue* value = store_.find(key);
    return value != nullptr ? util::debug_string(*value) : "absent";
  }
};

using Said = std::vector<std::string>;

// Each `say` gives one entry of the result. The number 7 used as a key is found again under '7',
// and setting nil removes the key.
TEST_F(ScriptStateTest, GetSetAndDelete) {
  EXPECT_EQ(run(R"(
    say(drovik.state.get('k'))
    drovik.state.set('k', 3)
    say(drovik.state.get('k'))
    drovik.state.set('list', {1, 2})
    local list = drovik.state.get('list')
    say(#list, list[2])
    drovik.state.set('map', {a = 'b'})
    say(drovik.state.get('map').a)
    drovik.state.set(7, true)
    say(drovik.state.get('7'))
    drovik.state.set('k', nil)
    say(drovik.state.get('k'))
  )"),
            (Said{"nil", "3", "2 2", "b", "true", "nil"}));
  // The script's last `get` has been answered by the time `run` returns, so its earlier writes are
  // already in the store.
  EXPECT_EQ(stored("list"), "List([Int(1), Int(2)])");
  EXPECT_EQ(stored("k"), "absent");
  EXPECT_TRUE(dirty_);
}

TEST_F(ScriptStateTest, RefusedWrites) {
  // One byte over the limit of 512.
  const std::string key513(513, 'k');
  EXPECT_EQ(run("drovik.state.set('k', print)"),
            Said{"error: runtime error: drovik.state.set: value cannot be stored: cannot store a function in "
                 "drovik.state"});
  EXPECT_EQ(run("drovik.state.set('', 1)"), Said{"error: runtime error: drovik.state.set: key must not be empty"});
  EXPECT_EQ(run("drovik.state.set('" + key513 + "', 1)"),
            Said{"error: runtime error: drovik.state.set: key is 513 bytes, over the 512 byte limit"});
  EXPECT_EQ(run("drovik.state.mutate('k', 5)"),
            Said{"error: runtime error: drovik.state.mutate: expected a function, got integer"});
  // The four runs each start a new worker but share `revision_`, `store_` and `dirty_`, so these
  // two checks cover all the refusals: none of them counted as a write.
  EXPECT_EQ(revision_->load(), 0u);
  EXPECT_FALSE(dirty_);
}

// The function gets nil for a missing key; what it returns is stored and also returned by
// `mutate`, and a nil result deletes the key. Its 'fn' entries come first because the outer `say`
// waits for its argument.
TEST_F(ScriptStateTest, MutateOfAMissingKeyAndADeletion) {
  EXPECT_EQ(run(R"(
    say(drovik.state.mutate('n', function(v) say('fn', v) return 1 end))
    say(drovik.state.mutate('n', function(v) say('fn', v) return nil end))
  )"),
            (Said{"fn nil", "1", "fn 1", "nil"}));
  EXPECT_EQ(stored("n"), "absent");
  // One step for the write of 1 and one for the deletion.
  EXPECT_EQ(revision_->load(), 2u);
}

// The first call sees nil and sets 10 itself, so its result 1 is not written over the changed
// value. The function runs again with 10 and 11 is stored. `first` limits the interference to one
// attempt.
TEST_F(ScriptStateTest, MutateRetriesOnTheValueAnotherWriterLeft) {
  EXPECT_EQ(run(R"(
    local first = true
    say(drovik.state.mutate('n', function(v)
      say('fn', v)
      if first then first = false drovik.state.set('n', 10) end
      return (v or 0) + 1
    end))
  )"),
            (Said{"fn nil", "fn 10", "11"}));
  EXPECT_EQ(stored("n"), "Int(11)");
}

// Attempt k sees k - 1, stores k through `set` and so spoils its own write. After the eighth
// attempt 8 is left and `mutate` raises the error, which is the last thing said.
TEST_F(ScriptStateTest, MutateGivesUpAfterEightConflicts) {
  EXPECT_EQ(run(R"(
    local runs = 0
    drovik.state.mutate('n', function(v)
      runs = runs + 1
      drovik.state.set('n', runs)
      return 'mine'
    end)
  )")
                .back(),
            "error: runtime error: drovik.state.mutate: 'n' kept changing under it after 8 attempts");
  EXPECT_EQ(stored("n"), "Int(8)") << "every attempt met the value its function had just set; none of its own landed";
}

// The error value is a table, so turning it into text on the way through `mutate` would lose its
// `code`.
TEST_F(ScriptStateTest, AnErrorOfTheFunctionPassesUnchanged) {
  EXPECT_EQ(run(R"(
    local ok, e = pcall(drovik.state.mutate, 'n', function() error({code = 7}) end)
    say(ok, type(e), e.code)
  )"),
            (Said{"false table 7"}));
  EXPECT_EQ(stored("n"), "absent");
}

TEST_F(ScriptStateTest, MutateComparesWithTheStoredValueNotItsLuaForm) {
  // Lua turns the hole of the list into a map and 2^53 + 1 into 2^53; the write must still
  // find the stored values equal.
  preload("holes", ScriptValue::list({ScriptValue::integer(1), ScriptValue(), ScriptValue::integer(3)}));
  preload("big", ScriptValue::integer((std::int64_t{1} << 53) + 1));
  // Converted back from Lua, the first would be a map with keys 1 and 3 and the second 2^53,
  // neither equal to what is stored. One 'fn' for each key shows that the first attempt landed
  // without a retry.
  EXPECT_EQ(run(R"(
    say(drovik.state.mutate('holes', function(v) say('fn', v[3]) return 'x' end))
    say(drovik.state.mutate('big', function(v) say('fn') return 'y' end))
  )"),
            (Said{"fn 3", "x", "fn", "y"}));
}

// `print` is a real function, so the `mutate` case can't be refused for its argument instead of
// for where it is called.
TEST(ScriptStateOutsideHandlers, RefusedAtTheTopLevel) {
  for (const char* call : {"drovik.state.get('k')", "drovik.state.set('k', 1)", "drovik.state.mutate('k', print)"}) {
    // "drovik.state." is 13 characters long; in "drovik.state.get('k')" the bracket is at 16,
    // which leaves the 3 characters "get".
    const std::string name = std::string(call).substr(13, std::string(call).find('(') - 13);
    EXPECT_EQ(eval("", (std::string("select(2, pcall(function() ") + call + " end))").c_str()),
              "runtime error: drovik.state." + name +
                  ": drovik.state is only available inside a drovik.on handler or a drovik.bind callback")
        << call;
  }
}

}  // namespace
}  // namespace drovik::lua::worker::state_test
