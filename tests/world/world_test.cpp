// Entities, component storage, queries, change detection and the parent relation.

#include "world/world.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "log/setup.h"
#include "util/debug.h"

// A namespace of its own: the test files of a folder are compiled in batches.
namespace drovik::world::world_tests::world_test {
namespace {

using ::testing::HasSubstr;

// Exercises a World through its public calls, from entity handles and component addresses to
// queries, change detection, resources and the parent relation. The tests share only a few tiny
// component types and a helper that flattens a query into a vector, so that order can be compared
// as well as membership. The change detection tests run a probe system before and after an action,
// because what counts as changed is relative to the probe's previous run. The last test applies
// random operations to both a world and a plain map and compares the two.
struct A {
  int v = 0;
};
struct B {
  int v = 0;
};
struct C {};

// Entity must be the first term of the query, since only element 0 of each item is kept. The order
// of iteration is preserved, which lets callers check it.
template <class Q>
std::vector<Entity> entities_of(Q&& q) {
  std::vector<Entity> out;
  for (auto item : q) out.push_back(std::get<0>(item));
  return out;
}

TEST(Entity, PrintsIndexAndGeneration) {
  const Entity e(12, 1);
  EXPECT_EQ(fmt::format("{}", e), "12v1");
  EXPECT_EQ(fmt::format("{}", util::debug(e)), "12v1");
  EXPECT_EQ(Entity::from_bits(e.to_bits()), e);
  EXPECT_TRUE(Entity().is_null());

  // Despawning frees index 0 and the next spawn takes it with generation 2, so the old handle 0v1
  // no longer matches.
  World w;
  const Entity first = w.spawn_empty();
  EXPECT_EQ(fmt::format("{}", first), "0v1");
  w.despawn(first);
  const Entity reused = w.spawn_empty();
  EXPECT_EQ(fmt::format("{}", reused), "0v2");
  EXPECT_FALSE(w.contains(first));
}

TEST(Storage, ComponentsKeepTheirAddressesWhileOthersComeAndGo) {
  World w;
  std::vector<Entity> es;
  // The pointers themselves are compared later, so a component that had moved would fail even with
  // the right value.
  std::vector<const A*> addresses;
  for (int i = 0; i < 150; ++i) {
    es.push_back(w.spawn(A{i}));
    addresses.push_back(w.get<A>(es.back()));
  }
  // Churn around the survivors: despawns, new pages, other types, replacements elsewhere.
  for (int i = 0; i < 150; i += 3) w.despawn(es[static_cast<std::size_t>(i)]);
  // The 50 despawned entities leave fewer free indexes than these 300 spawns need, so both reused
  // and new ones come into play. A value of -1 in a survivor would mean its storage was
  // overwritten.
  for (int i = 0; i < 300; ++i) w.spawn(A{-1}, B{i});
  // Survivors 1, 4, 7 and so on gain a B, which must not move the A they already have.
  for (int i = 1; i < 150; i += 3) w.insert(es[static_cast<std::size_t>(i)], B{i});
  for (int i = 0; i < 150; ++i) {
    if (i % 3 == 0) continue;
    const auto k = static_cast<std::size_t>(i);
    EXPECT_EQ(w.get<A>(es[k]), addresses[k]) << i;
    EXPECT_EQ(w.get<A>(es[k])->v, i);
  }
}

TEST(Query, TermsSelectEntitiesInIndexOrder) {
  World w;
  const Entity e0 = w.spawn(A{0});
  const Entity e1 = w.spawn(A{1}, B{1});
  const Entity e2 = w.spawn(B{2}, C{});
  const Entity e3 = w.spawn(A{3}, C{});
  const Entity e4 = w.spawn_empty();
  w.set_parent(e3, e1);
  // Freed indexes are reused, so a later spawn can come earlier in the order.
  const Entity gone = w.spawn(A{9});
  w.despawn(gone);
  // e0 goes after gone so that e5 takes its low index. The assert guards this, since the expected
  // lists below put e5 ahead of e1.
  w.despawn(e0);
  const Entity e5 = w.spawn(A{5});
  ASSERT_LT(e5.index(), e1.index());

  struct Case {
    const char* name;
    // Queries with different terms are different types, so each is wrapped in a lambda that
    // returns plain entities and one table can hold them all.
    std::function<std::vector<Entity>()> run;
    std::vector<Entity> expected;
  };
  const std::vector<Case> cases = {
      {"required", [&] { return entities_of(w.query<Entity, Ref<A>>()); }, {e5, e1, e3}},
      {"two required", [&] { return entities_of(w.query<Entity, Ref<A>, Ref<B>>()); }, {e1}},
      {"with and without", [&] { return entities_of(w.query<Entity, With<C>, Without<A>>()); }, {e2}},
      {"without only", [&] { return entities_of(w.query<Entity, Without<A>>()); }, {e2, e4}},
      {"all entities", [&] { return entities_of(w.query<Entity>()); }, {e5, e1, e2, e3, e4}},
      {"parent link", [&] { return entities_of(w.query<Entity, Ref<Parent>>()); }, {e3}},
      {"never stored type", [&] { return entities_of(w.query<Entity, Ref<std::string>>()); }, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.run(), c.expected) << c.name;

  std::vector<std::string> seen;
  // Only Ref<A> selects here. The optional term is empty for an entity without B, printed as -1,
  // and Has yields a bool, so e3 gives 3:-1:true after its handle.
  for (auto [e, a, b, has_c] : w.query<Entity, Ref<A>, std::optional<Ref<B>>, Has<C>>()) {
    seen.push_back(fmt::format("{}:{}:{}:{}", e, a->v, b ? (*b)->v : -1, has_c));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{fmt::format("{}:5:-1:false", e5),
                                            fmt::format("{}:1:1:false", e1),
                                            fmt::format("{}:3:-1:true", e3)}));
  auto q = w.query<Ref<Parent>>();
  ASSERT_TRUE(q.get(e3));
  EXPECT_EQ(std::get<0>(*q.get(e3))->get(), e1);
  EXPECT_FALSE(q.get(e1));
  // single wants exactly one match: three entities hold an A, so it yields nothing, while e3 alone
  // has a Parent.
  EXPECT_FALSE(w.query<Ref<A>>().single());
  EXPECT_EQ(std::get<0>(*w.query<Entity, With<Parent>>().single()), e3);
}

// What a system sees of one entity's component after another system acts on it.
TEST(ChangeDetection, MarkingAndNonMarkingAccess) {
  // The flags come from the Ref and the counts from the filters, so both ways of asking are held
  // to the same answer.
  struct Seen {
    bool added = false;
    bool changed = false;
    std::size_t added_filter = 0;
    std::size_t changed_filter = 0;
  };
  // Each act runs in a system of its own, with the entity's A and the system's commands.
  struct Case {
    const char* name;
    std::function<void(Entity, Mut<A>, Commands&)> act;
    bool added;
    bool changed;
  };
  // Marking follows the kind of access, not the value: get_mut that writes the same 1 counts as a
  // change, a bypass that writes 7 does not. Inserting over an existing A is a change only, but
  // after a removal it is an addition too.
  const std::vector<Case> cases = {
      {"nothing", [](Entity, Mut<A>, Commands&) {}, false, false},
      {"read through Mut", [](Entity, Mut<A> a, Commands&) { EXPECT_EQ(a->v, 1); }, false, false},
      {"get_mut with an equal value", [](Entity, Mut<A> a, Commands&) { a.get_mut().v = 1; }, false, true},
      {"set_changed", [](Entity, Mut<A> a, Commands&) { a.set_changed(); }, false, true},
      {"bypass", [](Entity, Mut<A> a, Commands&) { a.bypass_change_detection().v = 7; }, false, false},
      {"re-insert", [](Entity e, Mut<A>, Commands& cmd) { cmd.entity(e).insert(A{1}); }, false, true},
      {"remove and insert again",
       [](Entity e, Mut<A>, Commands& cmd) { cmd.entity(e).remove<A>().insert(A{1}); }, true, true},
  };
  for (const Case& c : cases) {
    World w;
    w.spawn(A{1});
    Seen seen;
    const SystemId probe = w.register_system(
        [&seen](Query<Ref<A>> q, Query<Entity, Added<A>> added, Query<Entity, Changed<A>> changed) {
          // Assigning a whole Seen zeroes the counts, so this loop has to come before the two
          // count calls.
          for (auto [a] : q) seen = Seen{a.is_added(), a.is_changed(), 0, 0};
          seen.added_filter = added.count();
          seen.changed_filter = changed.count();
        });
    ASSERT_TRUE(w.run_system(probe));
    // A system that never ran sees everything as added and changed.
    EXPECT_TRUE(seen.added && seen.changed && seen.added_filter == 1 && seen.changed_filter == 1)
        << c.name;
    const SystemId act = w.register_system([&c](Query<Entity, Mut<A>> q, Commands cmd) {
      for (auto [e, a] : q) c.act(e, a, cmd);
    });
    // Commands issued by the act must be applied by the time this returns, because the probe that
    // runs next expects their effect.
    ASSERT_TRUE(w.run_system(act));
    ASSERT_TRUE(w.run_system(probe));
    EXPECT_EQ(seen.added, c.added) << c.name;
    EXPECT_EQ(seen.changed, c.changed) << c.name;
    EXPECT_EQ(seen.added_filter, c.added ? 1u : 0u) << c.name;
    EXPECT_EQ(seen.changed_filter, c.changed ? 1u : 0u) << c.name;
  }
}

TEST(ChangeDetection, ChangedFilterSkipsQuietPagesAndFindsTheOneChange) {
  World w;
  std::vector<Entity> es;
  for (int i = 0; i < 1000; ++i) es.push_back(w.spawn(A{i}));
  std::vector<Entity> seen;
  const SystemId probe = w.register_system([&seen](Query<Entity, Changed<A>> q) {
    seen.clear();
    for (auto [e] : q) seen.push_back(e);
  });
  ASSERT_TRUE(w.run_system(probe));
  EXPECT_EQ(seen.size(), 1000u);
  ASSERT_TRUE(w.run_system(probe));
  EXPECT_TRUE(seen.empty());
  // This write is made outside a system and must still count as later than the probe's last run.
  w.get_mut<A>(es[700])->get_mut().v = 0;
  ASSERT_TRUE(w.run_system(probe));
  EXPECT_EQ(seen, std::vector<Entity>{es[700]});
}

TEST(Resources, OptionalAccessInsertIfAbsentAndReplace) {
  World w;
  EXPECT_FALSE(w.has_resource<A>());
  EXPECT_EQ(w.get_resource<A>(), nullptr);
  EXPECT_TRUE(w.insert_resource_if_absent(A{1}));
  // Kept to show that insert_resource below replaces the value in place.
  const A* address = w.get_resource<A>();
  EXPECT_FALSE(w.insert_resource_if_absent(A{2}));
  EXPECT_EQ(w.get_resource<A>()->v, 1);
  w.insert_resource(A{3});
  EXPECT_EQ(w.get_resource<A>(), address);
  EXPECT_EQ(w.get_resource<A>()->v, 3);

  // Change detection of resources, seen by a system and by a condition.
  struct Seen {
    bool present = false;
    bool changed = false;
  } seen;
  // The condition keeps its own point of comparison: its first evaluate is true although the probe
  // has already seen the change.
  Condition changed = resource_changed<A>();
  const SystemId probe = w.register_system([&seen](std::optional<Res<A>> a) {
    seen = Seen{a.has_value(), a && (*a).is_changed()};
  });
  ASSERT_TRUE(w.run_system(probe));
  EXPECT_TRUE(seen.changed);
  EXPECT_TRUE(changed.evaluate(w));
  ASSERT_TRUE(w.run_system(probe));
  EXPECT_FALSE(seen.changed);
  EXPECT_FALSE(changed.evaluate(w));
  // ResMut allows writing, but a read through it leaves no mark.
  const SystemId reader = w.register_system([](ResMut<A> a) { EXPECT_EQ(a->v, 3); });
  ASSERT_TRUE(w.run_system(reader));
  ASSERT_TRUE(w.run_system(probe));
  EXPECT_FALSE(seen.changed);
  // An equal value still counts as a change when it is inserted.
  w.insert_resource(A{3});
  ASSERT_TRUE(w.run_system(probe));
  EXPECT_TRUE(seen.changed);
  EXPECT_TRUE(changed.evaluate(w));

  EXPECT_EQ(w.remove_resource<A>()->v, 3);
  ASSERT_TRUE(w.run_system(probe));
  EXPECT_FALSE(seen.present);
  EXPECT_FALSE(changed.evaluate(w));
}

TEST(Resources, AreDestroyedNewestFirstAfterTheComponents) {
  std::vector<std::string> log;
  // Logs its name on destruction. The move constructor clears the source's pointer, so temporaries
  // moved into the world stay silent and each value reports once. Declaring it also rules out
  // copying and assignment.
  struct Noisy {
    std::vector<std::string>* log;
    std::string name;
    Noisy(std::vector<std::string>* l, std::string n) : log(l), name(std::move(n)) {}
    Noisy(Noisy&& o) noexcept : log(o.log), name(std::move(o.name)) { o.log = nullptr; }
    ~Noisy() {
      if (log) log->push_back(name);
    }
  };
  // A resource is identified by its type, so each entry needs a type of its own.
  struct Watcher : Noisy {
    using Noisy::Noisy;
  };
  struct Callbacks : Noisy {
    using Noisy::Noisy;
  };
  struct Config : Noisy {
    using Noisy::Noisy;
  };
  {
    World w;
    w.insert_main_thread_resource(Watcher(&log, "watcher"));
    w.insert_resource(Config(&log, "config"));
    w.insert_main_thread_resource(Callbacks(&log, "callbacks"));
    w.spawn(Noisy(&log, "component"));
    w.insert_resource(Config(&log, "config again"));  // replaced in place: keeps its turn
    EXPECT_NE(w.get_main_thread_resource<Callbacks>(), nullptr);
    // The replaced config logs its name as it is destroyed, so the log is emptied to hold only
    // what the world's own destruction writes.
    log.clear();
  }
  EXPECT_EQ(log, (std::vector<std::string>{"component", "callbacks", "config again", "watcher"}));
}

TEST(Hierarchy, DespawnTakesDescendantsAndDetachKeepsTheChild) {
  World w;
  const Entity root = w.spawn(A{0});
  const Entity mid = w.spawn(A{1});
  const Entity leaf = w.spawn(A{2});
  const Entity other = w.spawn(A{3});
  ASSERT_TRUE(w.set_parent(mid, root));
  ASSERT_TRUE(w.set_parent(leaf, mid));
  ASSERT_TRUE(w.set_parent(other, root));
  // Only direct children are listed; leaf belongs to mid.
  EXPECT_EQ(w.get<Children>(root)->get(), (std::vector<Entity>{mid, other}));

  // A relation that would loop is refused, with a warning.
  {
    log::Capture capture(*log::Filter::parse("warn"));
    // leaf is under mid, which is under root, so this would close a loop of three. The next call
    // tries the shortest loop, an entity under itself.
    EXPECT_FALSE(w.set_parent(root, leaf));
    EXPECT_FALSE(w.set_parent(mid, mid));
    EXPECT_THAT(capture.text(), HasSubstr(fmt::format("refusing to make {} the parent of {}", leaf, root)));
  }
  EXPECT_EQ(w.get<Parent>(root), nullptr);
  EXPECT_EQ(w.get<Parent>(mid)->get(), root);

  ASSERT_TRUE(w.remove_parent(other));
  EXPECT_TRUE(w.contains(other));
  EXPECT_EQ(w.get<Parent>(other), nullptr);
  EXPECT_EQ(w.get<Children>(root)->get(), std::vector<Entity>{mid});

  // Reparenting moves the child between the lists; an emptied list goes away.
  ASSERT_TRUE(w.set_parent(leaf, other));
  EXPECT_EQ(w.get<Children>(mid), nullptr);
  EXPECT_EQ(w.get<Children>(other)->get(), std::vector<Entity>{leaf});
  // Puts leaf back under mid so that despawning root has two levels to go down, while other,
  // detached earlier, has to survive.
  ASSERT_TRUE(w.set_parent(leaf, mid));

  ASSERT_TRUE(w.despawn(root));
  EXPECT_FALSE(w.contains(root));
  EXPECT_FALSE(w.contains(mid));
  EXPECT_FALSE(w.contains(leaf));
  EXPECT_TRUE(w.contains(other));
  EXPECT_EQ(w.get<Children>(other), nullptr);
  EXPECT_FALSE(w.despawn(root));
}

// Random spawns, inserts, removals, despawns and reparenting, checked step by step against a
// plain model of what the world should hold.
TEST(Storage, RandomOperationsMatchAReferenceModel) {
  // Children are left out because each full check derives them from the parent links.
  struct Model {
    std::optional<int> a;
    std::optional<int> b;
    std::optional<Entity> parent;
  };
  World w;
  std::map<Entity, Model> model;
  std::set<Entity> ever_despawned;
  // The fixed seed repeats the same sequence of steps, so a failure can be reproduced with the
  // same standard library.
  std::mt19937 rng(20240501);
  // The placeholder for an empty model goes unused, since an empty model forces the spawn branch
  // below.
  auto pick = [&]() -> Entity {
    if (model.empty()) return Entity(0, 0);
    auto it = model.begin();
    std::advance(it, std::uniform_int_distribution<std::size_t>(0, model.size() - 1)(rng));
    return it->first;
  };
  // Starts at e itself, so an entity counts as below itself. The walk ends because a parent is
  // recorded only when it closes no loop.
  auto below = [&](Entity e, Entity maybe_ancestor) {
    for (std::optional<Entity> p = e; p; p = model[*p].parent) {
      if (*p == maybe_ancestor) return true;
    }
    return false;
  };
  // Children are collected first because the recursive calls erase from the map being looped over.
  std::function<void(Entity)> despawn_model = [&](Entity e) {
    std::vector<Entity> kids;
    for (const auto& [k, m] : model) {
      if (m.parent == e) kids.push_back(k);
    }
    for (Entity k : kids) despawn_model(k);
    model.erase(e);
    ever_despawned.insert(e);
  };

  for (int step = 0; step < 4000; ++step) {
    const int op = std::uniform_int_distribution<int>(0, 9)(rng);
    const int value = step;
    const Entity e = pick();
    // An empty model turns any op into a spawn: op 7 then gives an entity without components.
    if (op <= 2 || model.empty()) {
      const Entity n = op == 0 ? w.spawn(A{value}) : op == 1 ? w.spawn(B{value}) : w.spawn_empty();
      ASSERT_FALSE(ever_despawned.contains(n)) << "a handle came back to life";
      model[n] = Model{op == 0 ? std::optional(value) : std::nullopt,
                       op == 1 ? std::optional(value) : std::nullopt, std::nullopt};
    } else if (op == 3) {
      w.insert(e, A{value});
      model[e].a = value;
    } else if (op == 4) {
      w.insert(e, B{value});
      model[e].b = value;
    } else if (op == 5) {
      // The model is reset only afterwards, so it still tells whether there was an A to remove.
      EXPECT_EQ(w.remove<A>(e), model[e].a.has_value());
      model[e].a.reset();
    } else if (op == 6) {
      w.remove<B>(e);
      model[e].b.reset();
    } else if (op == 7) {
      w.despawn(e);
      despawn_model(e);
    } else if (op == 8) {
      const Entity p = pick();
      // Refused when e is p or one of its ancestors: with b under a, b cannot become the parent of
      // a.
      const bool allowed = !below(p, e);
      EXPECT_EQ(w.set_parent(e, p), allowed);
      if (allowed) model[e].parent = p;
    } else {
      w.remove_parent(e);
      model[e].parent.reset();
    }
    // Dead handles stay dead, even after their index was reused.
    if (!ever_despawned.empty()) {
      ASSERT_FALSE(w.contains(*ever_despawned.rbegin()));
    }
    if (step % 50 != 0) continue;

    // Catches entities that the world kept but the model dropped, which the loop over the model
    // would miss.
    ASSERT_EQ(w.entity_count(), model.size()) << step;
    std::vector<Entity> with_a;
    std::vector<Entity> with_b;
    std::map<Entity, std::vector<Entity>> children;
    for (const auto& [k, m] : model) {
      ASSERT_TRUE(w.contains(k));
      if (m.a) with_a.push_back(k);
      if (m.b) with_b.push_back(k);
      if (m.parent) children[*m.parent].push_back(k);
      ASSERT_EQ(w.get<A>(k) ? std::optional(w.get<A>(k)->v) : std::nullopt, m.a) << step;
      ASSERT_EQ(w.get<B>(k) ? std::optional(w.get<B>(k)->v) : std::nullopt, m.b) << step;
      ASSERT_EQ(w.get<Parent>(k) ? std::optional(w.get<Parent>(k)->get()) : std::nullopt, m.parent);
    }
    // The lists built from the model are already in order; the sort matters for the world's child
    // lists, whose order the model does not track.
    auto by_index = [](std::vector<Entity> v) {
      std::sort(v.begin(), v.end());
      return v;
    };
    ASSERT_EQ(entities_of(w.query<Entity, Ref<A>>()), by_index(with_a)) << step;
    ASSERT_EQ(entities_of(w.query<Entity, With<B>>()), by_index(with_b)) << step;
    for (const auto& [k, m] : model) {
      const Children* ch = w.get<Children>(k);
      std::vector<Entity> actual = ch ? ch->get() : std::vector<Entity>{};
      // Indexing creates an empty list for a childless entity, which matches the one used for a
      // null Children.
      ASSERT_EQ(by_index(actual), by_index(children[k])) << step;
    }
    for (Entity d : ever_despawned) ASSERT_FALSE(w.contains(d));
  }
}

}  // namespace
}  // namespace drovik::world::world_tests::world_test
