// Deferred commands, observers and one-shot systems.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log/setup.h"
#include "world/world.h"

// A namespace of its own: the test files of a folder are compiled in batches.
namespace drovik::world::command_tests::commands_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

struct A {
  int v = 0;
};
struct B {
  int v = 0;
};
// Collects one line per observer or system run, so the order of the lines is the order of
// execution.
struct Log {
  std::vector<std::string> lines;
};

// Log must have been inserted before, as the lookup is dereferenced without a check.
std::vector<std::string>& lines(World& w) { return w.get_resource_mut<Log>()->get_mut().lines; }

// Runs one system as a system of a frame would be: its commands are applied when it returns.
template <class F>
void run(World& w, F system) {
  // The system is registered for a single run and removed again. A failed ASSERT here returns from
  // this helper only, and the calling test goes on.
  const SystemId id = w.register_system(std::move(system));
  ASSERT_TRUE(w.run_system(id));
  ASSERT_TRUE(w.unregister_system(id));
}

TEST(Observers, LifecycleEventsFireWithTheComponentReadable) {
  World w;
  w.insert_resource(Log{});
  w.add_observer([](Trigger<OnAdd<A>> t, Query<Ref<A>> q, ResMut<Log> log) {
    log.get_mut().lines.push_back(fmt::format("add {} {}", t.target(), std::get<0>(*q.get(t.target()))->v));
  });
  w.add_observer([](Trigger<OnInsert<A>> t, Query<Ref<A>> q, ResMut<Log> log) {
    log.get_mut().lines.push_back(fmt::format("insert {} {}", t.target(), std::get<0>(*q.get(t.target()))->v));
  });
  // The event comes while the value is still stored, so the query is expected to find it. A -1 in
  // the log would mean the observer ran too late.
  w.add_observer([](Trigger<OnRemove<A>> t, Query<Ref<A>> q, ResMut<Log> log) {
    auto item = q.get(t.target());
    log.get_mut().lines.push_back(fmt::format("remove {} {}", t.target(), item ? std::get<0>(*item)->v : -1));
  });

  // Inserting over an existing A fires insert without a second add, so A{2} adds one line. After
  // the removal the next insert counts as an add again.
  const Entity root = w.spawn(A{1});
  w.insert(root, A{2});
  w.remove<A>(root);
  w.insert(root, A{3});
  EXPECT_THAT(lines(w), ElementsAre("add 0v1 1", "insert 0v1 1", "insert 0v1 2", "remove 0v1 2",
                                    "add 0v1 3", "insert 0v1 3"));

  // Despawning a parent: children (depth first) and then the parent, every value readable.
  const Entity child = w.spawn(A{4});
  const Entity grandchild = w.spawn(A{5});
  const Entity plain = w.spawn_empty();  // no A: no observer
  w.set_parent(child, root);
  w.set_parent(grandchild, child);
  w.set_parent(plain, root);
  // Drops the lines of the spawns above so that the next comparison holds only what the despawn
  // logs.
  lines(w).clear();
  w.despawn(root);
  EXPECT_THAT(lines(w), ElementsAre(fmt::format("remove {} 5", grandchild), fmt::format("remove {} 4", child),
                                    "remove 0v1 3"));
}

TEST(Observers, RunInRegistrationOrderWithTheirParametersAndConditions) {
  struct Ping {
    int n = 0;
  };
  struct Enabled {};
  World w;
  w.insert_resource(Log{});
  w.add_message<std::string>();
  w.add_observer([](Trigger<Ping> t, ResMut<Log> log) {
    log.get_mut().lines.push_back(fmt::format("first {} {}", t->n, t.target()));
  });
  // Enabled does not exist during the first Ping, so "gated" appears for the second one only.
  w.add_observer(ObserverConfig([](Trigger<Ping>, ResMut<Log> log) { log.get_mut().lines.push_back("gated"); })
                     .run_if(resource_exists<Enabled>()));
  // The queued insert of B is applied only after the observers of this trigger have had their
  // turn. On Ping 1 the next observer therefore finds no B and is skipped; on Ping 2 it finds the
  // B left by Ping 1.
  w.add_observer([](Trigger<Ping> t, Query<Entity, With<A>> q, Commands cmd, MessageWriter<std::string> out) {
    for (auto [e] : q) cmd.entity(e).insert(B{t->n});
    out.write("written");
  });
  // Skipped while its single entity is missing.
  w.add_observer([](Trigger<Ping>, Single<Entity, With<B>>, ResMut<Log> log) {
    log.get_mut().lines.push_back("single");
  });

  const Entity e = w.spawn(A{});
  // A trigger without targets hands its observers the null entity, which prints as 0v0.
  w.trigger(Ping{1});
  w.insert_resource(Enabled{});
  w.trigger_targets(Ping{2}, e);
  EXPECT_THAT(lines(w), ElementsAre("first 1 0v0", fmt::format("first 2 {}", e), "gated", "single"));
  EXPECT_EQ(w.get<B>(e)->v, 2);
  // One message for each of the two triggers.
  EXPECT_EQ(w.message_store<std::string>().end_seq(), 2u);
}

// Each level's observer queues the next level; the outer buffer's next command comes last.
TEST(Commands, ObserverCommandsApplyBeforeTheNextOuterCommand) {
  struct L1 {};
  struct L2 {};
  struct L3 {};
  World w;
  w.insert_resource(Log{});
  const Entity e = w.spawn_empty();
  // The insert waits in the buffer until this observer has returned, so "L1" is logged before the
  // observer of L2 runs.
  w.add_observer([](Trigger<OnAdd<L1>> t, Commands cmd, ResMut<Log> log) {
    log.get_mut().lines.push_back("L1");
    cmd.entity(t.target()).insert(L2{});
  });
  w.add_observer([](Trigger<OnAdd<L2>> t, Commands cmd, ResMut<Log> log) {
    log.get_mut().lines.push_back("L2");
    cmd.entity(t.target()).insert(L3{});
  });
  w.add_observer([](Trigger<OnAdd<L3>>, ResMut<Log> log) { log.get_mut().lines.push_back("L3"); });
  run(w, [e](Commands cmd) {
    cmd.entity(e).insert(L1{});
    cmd.queue([](World& world) { lines(world).push_back("outer"); });
  });
  EXPECT_THAT(lines(w), ElementsAre("L1", "L2", "L3", "outer"));
}

TEST(Commands, ReservedIdsWorkAtOnceAndDeadTargetsAreIgnored) {
  World w;
  const Entity parent = w.spawn_empty();
  const Entity dead = w.spawn(A{1});
  w.despawn(dead);
  Entity spawned;
  run(w, [&](Commands cmd) {
    // The id is handed out while the command is still queued, so later commands in the same buffer
    // can already refer to the entity.
    spawned = cmd.spawn(A{1}).set_parent(parent).id();
    cmd.entity(spawned).insert(B{2});
    // get_entity reports that the entity is dead, while entity() accepts it and its commands are
    // dropped when they are applied.
    EXPECT_FALSE(cmd.get_entity(dead));
    cmd.entity(dead).insert(B{3}).remove<A>().set_parent(parent);
    cmd.entity(dead).despawn();
  });
  EXPECT_TRUE(w.contains(spawned));
  EXPECT_EQ(w.get<A>(spawned)->v, 1);
  EXPECT_EQ(w.get<B>(spawned)->v, 2);
  EXPECT_EQ(w.get<Parent>(spawned)->get(), parent);
  EXPECT_FALSE(w.contains(dead));
  // Just parent and spawned: the commands aimed at the dead entity created nothing.
  EXPECT_EQ(w.query<Entity>().count(), 2u);

  // An insert queued on a live entity that is gone when the buffer is applied is dropped;
  // a trigger aimed at it still fires.
  struct Focus {};
  int fired = 0;
  // A null target adds 100 and a real one adds 1, so a total of 101 stands for exactly one trigger
  // of each kind.
  w.add_observer([&fired](Trigger<Focus> t) { fired += t.target().is_null() ? 100 : 1; });
  run(w, [&](Commands cmd) {
    auto target = cmd.get_entity(spawned);
    ASSERT_TRUE(target);
    cmd.entity(parent).despawn();  // takes `spawned` with it
    target->insert(A{9});
    cmd.trigger_targets(Focus{}, spawned);
    cmd.trigger(Focus{});
  });
  EXPECT_FALSE(w.contains(spawned));
  EXPECT_EQ(fired, 101);
  EXPECT_EQ(w.entity_count(), 0u);

  run(w, [](Commands cmd) { cmd.insert_resource(A{5}); });
  EXPECT_EQ(w.get_resource<A>()->v, 5);
  run(w, [](Commands cmd) { cmd.remove_resource<A>(); });
  EXPECT_FALSE(w.has_resource<A>());
}

TEST(Commands, ExclusiveClosureSeesItsSpawnsAndTheirObservers) {
  World w;
  int observed = 0;
  w.add_observer([&observed](Trigger<OnAdd<A>> t, Commands cmd) {
    ++observed;
    cmd.entity(t.target()).insert(B{7});
  });
  run(w, [](Commands cmd) {
    // The closure receives the World when the buffer is applied, so its spawn takes effect at once
    // and can be checked on the next line.
    cmd.queue([](World& world) {
      const Entity e = world.spawn(A{1});
      ASSERT_TRUE(world.contains(e));
      // The extra parentheses keep the macro from splitting its arguments at the comma between the
      // template arguments.
      EXPECT_EQ((world.query<Entity, Ref<A>>().count()), 1u);
      ASSERT_NE(world.get<B>(e), nullptr);  // the observer ran and its insert was applied
      EXPECT_EQ(world.get<B>(e)->v, 7);
    });
  });
  EXPECT_EQ(observed, 1);
}

TEST(OneShotSystems, RegisterRunAndUnregisterThroughCommands) {
  World w;
  w.insert_resource(Log{});
  log::Capture capture(*log::Filter::parse("warn"));
  SystemId id;
  run(w, [&id](Commands cmd) {
    // The Local belongs to the registration and outlasts a run, which is why the second run logs
    // 2.
    id = cmd.register_system([](ResMut<Log> log, Local<int> runs) {
      log.get_mut().lines.push_back(fmt::format("run {}", ++*runs));
    });
    cmd.run_system(id);
    cmd.run_system(id);
    cmd.unregister_system(id);
    cmd.run_system(id);  // warned about; the rest of the buffer still applies
    cmd.queue([](World& world) { lines(world).push_back("after"); });
  });
  EXPECT_THAT(lines(w), ElementsAre("run 1", "run 2", "after"));
  EXPECT_THAT(capture.text(), HasSubstr(fmt::format("{} is not registered", id)));

  // A one-shot system cannot run itself; a new registration does not revive an old id.
  SystemId self;
  // self is captured by reference because its value is known only once register_system has
  // returned.
  self = w.register_system([&self](World& world) {
    auto again = world.run_system(self);
    ASSERT_FALSE(again);
    EXPECT_THAT(again.error().text(), HasSubstr("already running"));
  });
  ASSERT_TRUE(w.run_system(self));
  ASSERT_TRUE(w.unregister_system(self));
  const SystemId next = w.register_system([] {});
  // The freed slot is used again, yet the old id is refused below, so comparing indices alone
  // cannot tell whether an id is still good.
  EXPECT_EQ(next.index, self.index);
  EXPECT_FALSE(w.run_system(self));
  EXPECT_FALSE(w.unregister_system(self));
  EXPECT_TRUE(w.run_system(next));
}

TEST(RemovedComponents, ReadersKeepTheirOwnCursorsAndCountDespawns) {
  World w;
  std::vector<Entity> first;
  std::vector<Entity> second;
  // This reader runs twice and gets a first, then b and c. The other one first runs at the end and
  // still gets all three, which shows that one reader does not use up the notices of another.
  const SystemId reader_one = w.register_system([&first](RemovedComponents<A> removed) {
    for (Entity e : removed) first.push_back(e);
  });
  const SystemId reader_two = w.register_system([&second](RemovedComponents<A> removed) {
    while (auto e = removed.next()) second.push_back(*e);
  });
  const Entity a = w.spawn(A{});
  const Entity b = w.spawn(A{});
  const Entity c = w.spawn(A{});
  const Entity d = w.spawn(B{});
  // Despawning d later takes c along and so yields a notice for c. d itself has no A and yields
  // none.
  w.set_parent(c, d);
  w.remove<A>(a);
  ASSERT_TRUE(w.run_system(reader_one));
  w.despawn(b);
  w.despawn(d);  // takes c
  ASSERT_TRUE(w.run_system(reader_one));
  ASSERT_TRUE(w.run_system(reader_two));
  EXPECT_THAT(first, ElementsAre(a, b, c));
  EXPECT_THAT(second, ElementsAre(a, b, c));
  // Its cursor is at the end by now, so another run adds nothing.
  ASSERT_TRUE(w.run_system(reader_two));
  EXPECT_EQ(second.size(), 3u);
}

}  // namespace
}  // namespace drovik::world::command_tests::commands_test
