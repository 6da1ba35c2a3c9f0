// Schedules, run conditions, timers, messages, skipping, local state, clocks and the App.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "util/debug.h"
#include "world/app.h"

// A namespace of its own: the test files of a folder are compiled in batches.
namespace drovik::world::schedule_tests::schedule_test {
namespace {

using ::testing::ElementsAre;
using namespace std::chrono_literals;

struct Log {
  std::vector<std::string> lines;
};
struct Note {
  int n = 0;
};
struct A {
  int v = 0;
};

// Each N makes a function of its own, so a step can be named in before() and after() as well as
// scheduled, and its number in the log tells when it ran.
template <int N>
void step(ResMut<Log> log) {
  log.get_mut().lines.push_back(std::to_string(N));
}

// An app whose real clock only moves when the test says so.
struct ManualApp {
  // Shared with the closure inside RealTime, so moving this instant changes what the app reads as
  // the current time.
  std::shared_ptr<Instant> now = std::make_shared<Instant>();
  App app;
  ManualApp() {
    app.insert_resource(RealTime([now = now] { return *now; }));
    app.insert_resource(Log{});
  }
  // The clock moves before the update, so the frame that follows already sees the new time.
  void frame(Duration real_delta = 16ms) {
    *now += real_delta;
    app.update();
  }
  std::vector<std::string>& lines() { return app.world().get_resource_mut<Log>()->get_mut().lines; }
};

enum class Stage { A, B, C };

TEST(Schedule, OrderFollowsChainsSetsAndConstraintsAcrossPlugins) {
  ManualApp m;
  // The plugins below fill the sets in a different order, so the expected sequence comes from the
  // constraints and not from the order of registration.
  m.app.configure_sets(Schedule::Update, sets(Stage::A, Stage::B, Stage::C).chain());
  m.app.add_plugin([](App& app) {
    app.add_systems(Schedule::Update, systems(step<1>, step<2>).in_set(Stage::C));
    app.add_systems(Schedule::Update, systems(step<3>, step<4>).chain().in_set(Stage::A));
  });
  m.app.add_plugin([](App& app) {
    app.add_systems(Schedule::Update, SystemConfigs(step<5>).in_set(Stage::A).before(step<3>));
    app.add_systems(Schedule::Update, SystemConfigs(step<6>).in_set(Stage::B).after(step<7>));
    app.add_systems(Schedule::Update, SystemConfigs(step<7>).in_set(Stage::B));
    app.add_systems(Schedule::Update, step<8>);
  });
  m.app.add_systems(Schedule::PreUpdate, step<9>);
  m.app.add_systems(Schedule::Startup, step<0>);
  // In Update, set A gives 5, 3, 4, since 5 goes before 3 and 3 is chained to 4. Set B gives 7, 6,
  // since 6 goes after 7, and set C gives 1, 2. The unconstrained 8, added last, closes the frame.
  // PreUpdate puts 9 in front each time, and 0 from Startup shows up in the first frame only.
  m.frame();
  m.frame();
  EXPECT_THAT(m.lines(), ElementsAre("0", "9", "5", "3", "4", "7", "6", "1", "2", "8",  //
                                     "9", "5", "3", "4", "7", "6", "1", "2", "8"));
}

TEST(Schedule, AChainOfSetsHoldsAcrossASetWithoutSystems) {
  ManualApp m;
  // B stays empty. If the order were passed on only through the systems of neighbouring sets,
  // nothing would tie A to C, and step 1, registered first, could run first.
  m.app.configure_sets(Schedule::Update, sets(Stage::A, Stage::B, Stage::C).chain());
  m.app.add_systems(Schedule::Update, SystemConfigs(step<1>).in_set(Stage::C));
  m.app.add_systems(Schedule::Update, systems(step<2>, step<3>).chain().in_set(Stage::A));
  m.frame();
  EXPECT_THAT(m.lines(), ElementsAre("2", "3", "1"));
}

TEST(Schedule, EachStepOfAChainSeesTheCommandsOfTheStepsBefore) {
  ManualApp m;
  // The first step merely queues its spawn, so the second can count 1 in the first frame only if
  // the commands were applied between the two. The entity stays, which makes the count 2 in the
  // next frame.
  m.app.add_systems(Schedule::Update,
                    systems([](Commands cmd) { cmd.spawn(A{1}); },
                            [](Query<Ref<A>> q, ResMut<Log> log) {
                              log.get_mut().lines.push_back(std::to_string(q.count()));
                            })
                        .chain());
  m.frame();
  m.frame();
  EXPECT_THAT(m.lines(), ElementsAre("1", "2"));
}

TEST(ScheduleDeathTest, ACycleIsRefused) {
  // The block runs in a child process, so the world is built inside it. The test passes when that
  // process dies with "cycle" in its error output, whether adding or running the systems notices
  // it.
  EXPECT_DEATH(
      {
        World w;
        w.add_systems(Schedule::Update, SystemConfigs(step<1>).after(step<2>));
        w.add_systems(Schedule::Update, SystemConfigs(step<2>).after(step<1>));
        w.run_schedule(Schedule::Update);
      },
      "cycle");
}

TEST(Conditions, AreAllEvaluatedEveryTimeAndGroupConditionsOncePerRun) {
  ManualApp m;
  int first = 0;
  int second = 0;
  int group = 0;
  // Builds a condition with a fixed answer that counts how often it is asked. The counter is held
  // by reference and must outlive every evaluation.
  auto counting = [](bool answer, int& count) {
    return Condition([answer, &count] {
      ++count;
      return answer;
    });
  };
  // The first condition already says no, yet the second is asked as well, so both counters reach 2
  // after two frames. Stopping early would starve conditions that keep state, such as timers.
  m.app.add_systems(Schedule::Update,
                    SystemConfigs(step<1>).run_if(counting(false, first)).run_if(counting(true, second)));
  // Two systems share this condition, and after two frames it has been asked twice, not four
  // times.
  m.app.add_systems(Schedule::Update, systems(step<2>, step<3>).chain().run_if(counting(true, group)));
  m.frame();
  m.frame();
  EXPECT_EQ(first, 2);
  EXPECT_EQ(second, 2);
  EXPECT_EQ(group, 2);
  EXPECT_THAT(m.lines(), ElementsAre("2", "3", "2", "3"));

  struct Case {
    const char* name;
    bool a;
    // Selects or_, which leaves the second condition alone once the first is true, over any_of,
    // which asks both.
    bool or_short_circuits;
    bool expected;
  };
  for (const Case& c : {Case{"or, first true", true, true, true}, Case{"or, first false", false, true, false},
                        Case{"any_of, first true", true, false, true},
                        Case{"any_of, first false", false, false, false}}) {
    World w;
    // The second condition answers false, so the combined result equals the first answer. Only
    // this counter tells or_ and any_of apart.
    int b_evaluated = 0;
    Condition combined = c.or_short_circuits ? or_(counting(c.a, first), counting(false, b_evaluated))
                                             : any_of(counting(c.a, first), counting(false, b_evaluated));
    EXPECT_EQ(combined.evaluate(w), c.expected) << c.name;
    // && binds tighter than ?:, so 0 is expected just for or_ with a true first condition, and 1
    // in the other rows.
    EXPECT_EQ(b_evaluated, c.or_short_circuits && c.a ? 0 : 1) << c.name;
  }
}

TEST(Conditions, OnMessagesAndResources) {
  struct Flag {};
  ManualApp m;
  m.app.add_message<Note>();
  m.app.add_systems(Schedule::Update, SystemConfigs(step<1>).run_if(on_message<Note>()));
  m.app.add_systems(Schedule::Update, SystemConfigs(step<2>).run_if(resource_exists<Flag>()));
  m.app.add_systems(Schedule::Update, SystemConfigs(step<3>).run_if(resource_absent<Flag>()));
  m.app.add_systems(Schedule::Update, SystemConfigs(step<4>).run_if(resource_changed<Flag>()));
  m.frame();
  m.app.world().write_message(Note{});
  m.app.world().insert_resource(Flag{});
  m.frame();
  m.frame();
  // Frame one has no Flag, which gives 3. In frame two the note and the fresh Flag give 1, 2 and
  // 4, as an insert counts as a change. In frame three the note has been noticed and Flag is no
  // longer new, so 2 remains.
  EXPECT_THAT(m.lines(), ElementsAre("3", "1", "2", "4", "2"));
}

TEST(Conditions, RepeatingTimerKeepsItsPhaseAndTicksWhileGated) {
  struct Gate {
    bool open = false;
  };
  ManualApp m;
  m.app.insert_resource(Gate{});
  m.app.add_systems(Schedule::Update, SystemConfigs(step<1>).run_if(on_timer(200ms)));
  // The gate is evaluated first: the timer must tick even while it answers false.
  m.app.add_systems(Schedule::Update, SystemConfigs(step<2>)
                                          .run_if([](Res<Gate> g) { return g->open; })
                                          .run_if(on_timer(200ms)));
  struct Frame {
    // Added to the clock before the frame. The comments beside the rows give the running sum in
    // seconds.
    Duration delta;
    bool open;
    std::vector<std::string> expected;
  };
  // A firing behind a closed gate is used up: the gate is shut at 3.4, and opening it at 3.5 runs
  // nothing until the next period ends at 3.6.
  const std::vector<Frame> frames = {
      {0ms, false, {}},           // 0.0
      {50ms, false, {}},          // 0.05
      {3000ms, false, {"1"}},     // 3.05: fifteen periods, one run
      {100ms, true, {}},          // 3.15
      {50ms, true, {"1", "2"}},   // 3.2: the old phase, not 3.25
      {100ms, false, {}},         // 3.3
      {100ms, false, {"1"}},      // 3.4: the gated one still ticks
      {100ms, true, {}},          // 3.5
      {100ms, true, {"1", "2"}},  // 3.6
  };
  for (std::size_t i = 0; i < frames.size(); ++i) {
    // Must be set before the frame, because the condition reads the gate during the update.
    m.app.world().get_resource_mut<Gate>()->get_mut().open = frames[i].open;
    m.lines().clear();
    m.frame(frames[i].delta);
    EXPECT_EQ(m.lines(), frames[i].expected) << "frame " << i;
  }
}

TEST(Messages, AreReadableInTheirFrameAndTheNextThenGone) {
  struct Seen {
    std::vector<std::string> lines;
  };
  ManualApp m;
  m.app.add_message<Note>();
  // The note is written once, in Update of frame 0. That is after PreUpdate and before Last, so
  // "last" can read it in the same frame and "pre" not before frame 1.
  m.app.add_systems(Schedule::Update, [](MessageWriter<Note> out, Res<FrameCount> frame) {
    if (frame->value == 0) out.write(Note{1});
  });
  // Every call returns a separate system with a label of its own, so one reader taking the note
  // does not hide it from the others.
  auto reader = [](const char* who) {
    return [who](MessageReader<Note> in, Res<FrameCount> frame, ResMut<Log> log) {
      for (const Note& n : in) log.get_mut().lines.push_back(fmt::format("{} frame {} note {}", who, frame->value, n.n));
    };
  };
  m.app.add_systems(Schedule::PreUpdate, reader("pre"));
  m.app.add_systems(Schedule::Last, reader("last"));
  // Its condition first holds in frame 2, when the note is gone, so "late" must not appear in the
  // log.
  m.app.add_systems(Schedule::PreUpdate,
                    SystemConfigs(reader("late")).run_if([](Res<FrameCount> f) { return f->value >= 2; }));
  for (int i = 0; i < 4; ++i) m.frame();
  EXPECT_THAT(m.lines(), ElementsAre("last frame 0 note 1", "pre frame 1 note 1"));
}

TEST(Messages, AReaderThatStopsEarlyReadsTheRestNextRun) {
  ManualApp m;
  m.app.add_message<Note>();
  m.app.add_systems(Schedule::First, [](MessageWriter<Note> out, Res<FrameCount> frame) {
    if (frame->value == 0) {
      for (int i = 1; i <= 5; ++i) out.write(Note{i});
    }
  });
  m.app.add_systems(Schedule::Update, [](MessageReader<Note> in, ResMut<Log> log) {
    int taken = 0;
    for (const Note& n : in) {
      log.get_mut().lines.push_back(std::to_string(n.n));
      // Leaves 4 and 5 unread. The cursor moves only past what the loop has taken, so the next run
      // starts at 4 instead of at the end.
      if (++taken == 3) break;
    }
    // Marks the end of a run, which makes the third, empty run visible.
    log.get_mut().lines.push_back("|");
  });
  for (int i = 0; i < 3; ++i) m.frame();
  EXPECT_THAT(m.lines(), ElementsAre("1", "2", "3", "|", "4", "5", "|", "|"));
}

// A system whose parameter cannot be supplied is skipped and then resumes where it was.
TEST(Skipping, KeepsTicksCursorsAndLocalState) {
  struct Needed {};
  struct Marker {};
  struct Case {
    const char* name;
    // With true it makes a parameter of the system impossible to supply, and with false it lifts
    // that again.
    std::function<void(World&, bool block)> set;
  };
  const std::vector<Case> cases = {
      {"missing resource", [](World& w, bool block) {
         if (block) w.remove_resource<Needed>();
         else w.insert_resource(Needed{});
       }},
      {"single with no match", [](World& w, bool block) {
         // Found through A, because Marker is missing when the block is lifted.
         const Entity e = std::get<0>(*w.query<Entity, With<A>>().single());
         if (block) w.remove<Marker>(e);
         else w.insert(e, Marker{});
       }},
      {"single with two matches", [](World& w, bool block) {
         if (block) {
           // A second match is as bad for Single as none, so the system is skipped.
           w.spawn(Marker{});
         } else {
           // Without<A> spares the target, which carries Marker too, and leaves exactly one match
           // again.
           for (auto [e] : w.query<Entity, With<Marker>, Without<A>>()) w.despawn(e);
         }
       }},
  };
  for (const Case& c : cases) {
    ManualApp m;
    World& w = m.app.world();
    w.insert_resource(Needed{});
    const Entity target = w.spawn(A{}, Marker{});
    m.app.add_message<Note>();
    // Runs in every frame, blocked or not, and writes 1, 2 and 3 over the three frames.
    m.app.add_systems(Schedule::First, [](MessageWriter<Note> out, Res<FrameCount> frame) {
      out.write(Note{static_cast<int>(frame->value) + 1});
    });
    m.app.add_systems(Schedule::Update, [](Res<Needed>, Single<Entity, With<Marker>>, MessageReader<Note> in,
                                           Query<Entity, Changed<A>> changed, Local<int> runs, ResMut<Log> log) {
      std::string notes;
      for (const Note& n : in) notes += std::to_string(n.n);
      log.get_mut().lines.push_back(fmt::format("run {} notes {} changed {}", ++*runs, notes, changed.count()));
    });
    m.frame();
    c.set(w, true);
    // Changes A in the very frame the system is skipped, to see whether the change is still
    // reported later.
    w.get_mut<A>(target)->get_mut().v = 1;
    m.frame();
    c.set(w, false);
    m.frame();
    // Frame one reads note 1 and sees A as newly added. Frame two is skipped, and frame three
    // reads 2 and 3 together, still counts the change to A and calls itself run 2. A skipped frame
    // thus moves neither the cursor, nor the change tick, nor the Local.
    EXPECT_THAT(m.lines(), ElementsAre("run 1 notes 1 changed 1", "run 2 notes 23 changed 1")) << c.name;
  }
}

// What wakes a system placed with only_on_input(), one case a frame. The system records its
// runs outside the world, so that recording is not itself a change it would read.
TEST(OnlyOnInput, PassedOverUntilSomethingItReadsArrivesAndKeepsItsCursorsAndTicks) {
  struct Knob {
    int v = 0;
  };
  // Work that the system keeps for itself. A true has_input() on this Local is expected to wake
  // the system although nothing new has arrived from outside.
  struct Backlog {
    int waiting = 0;
    bool has_input() const { return waiting > 0; }
  };
  // Serves only to be removed, as its removal notice is one of the inputs.
  struct Late {};
  ManualApp m;
  World& w = m.app.world();
  m.app.add_message<Note>();
  const Entity target = w.spawn(A{});
  auto runs = std::make_shared<std::vector<std::string>>();
  m.app.add_systems(
      Schedule::Update,
      SystemConfigs([runs](MessageReader<Note> in, RemovedComponents<Late> gone, std::optional<Res<Knob>> knob,
                           Local<Backlog> backlog, Query<Entity, Changed<A>> changed) {
        std::string notes;
        for (const Note& n : in) notes += std::to_string(n.n);
        std::size_t removed = 0;
        while (gone.next()) ++removed;
        // One unit is worked off before a new note can refill the backlog. The run that reads note
        // 9 therefore reports 2, the next two report 1 and 0, and then the system sleeps again.
        if (backlog->waiting > 0) --backlog->waiting;
        if (!notes.empty() && notes[0] == '9') backlog->waiting = 2;
        runs->push_back(fmt::format("notes {} removed {} knob {} backlog {} changed {}", notes, removed,
                                    knob ? (*knob)->v : -1, backlog->waiting, changed.count()));
      }).only_on_input());
  // A later system writes a note after the reader's run: it is read in the next frame.
  m.app.add_systems(Schedule::PostUpdate, [](MessageWriter<Note> out, Res<Log> log) {
    // The last line of Log acts as a switch for the test: "late" makes this system write note 7,
    // until the following case clears the lines.
    if (!log->lines.empty() && log->lines.back() == "late") out.write(Note{7});
  });
  struct Case {
    const char* what;
    std::function<void()> before;
    std::vector<std::string> expected;
  };
  // The rows are consecutive frames of one app, so their order matters. A Changed filter alone is
  // no input: the change to A runs nothing by itself, and is then counted by the run that the
  // removal notice causes.
  const std::vector<Case> cases = {
      {"first frame: the resource-less world has nothing", [] {}, {}},
      {"a note", [&] { w.write_message(Note{1}); }, {"notes 1 removed 0 knob -1 backlog 0 changed 1"}},
      {"nothing", [] {}, {}},
      {"a component it filters changes, alone", [&] { w.get_mut<A>(target)->get_mut().v = 1; }, {}},
      {"a removal notice; the change above is still seen", [&] {
         const Entity e = w.spawn(Late{});
         w.remove<Late>(e);
       }, {"notes  removed 1 knob -1 backlog 0 changed 1"}},
      {"the resource appears", [&] { w.insert_resource(Knob{3}); }, {"notes  removed 0 knob 3 backlog 0 changed 0"}},
      {"the resource changes", [&] { w.get_resource_mut<Knob>()->get_mut().v = 4; },
       {"notes  removed 0 knob 4 backlog 0 changed 0"}},
      {"the resource is read, not changed", [&] { (void)w.get_resource<Knob>(); }, {}},
      {"a note that leaves work behind", [&] { w.write_message(Note{9}); },
       {"notes 9 removed 0 knob 4 backlog 2 changed 0"}},
      {"its own backlog, without a note", [] {}, {"notes  removed 0 knob 4 backlog 1 changed 0"}},
      {"the last of its backlog", [] {}, {"notes  removed 0 knob 4 backlog 0 changed 0"}},
      {"nothing again", [] {}, {}},
      {"a note written after it ran", [&] { w.get_resource_mut<Log>()->get_mut().lines.push_back("late"); }, {}},
      {"is read in the next frame", [&] { w.get_resource_mut<Log>()->get_mut().lines.clear(); },
       {"notes 7 removed 0 knob 4 backlog 0 changed 0"}},
  };
  for (const Case& c : cases) {
    // Emptied for each frame, so an empty expectation means that the system was passed over.
    runs->clear();
    c.before();
    m.frame();
    EXPECT_EQ(*runs, c.expected) << c.what;
  }
}

// A timer condition of a passed-over system keeps ticking, so the system runs on the timer's
// phase once it has input, and not on a stale firing.
TEST(OnlyOnInput, ConditionsAreEvaluatedWhileItIsPassedOver) {
  ManualApp m;
  m.app.add_message<Note>();
  // Counts runs and not notes, however many notes one run takes.
  auto runs = std::make_shared<int>(0);
  m.app.add_systems(Schedule::Update, SystemConfigs([runs](MessageReader<Note> in) {
                                        while (in.next()) {
                                        }
                                        ++*runs;
                                      })
                                          .run_if(on_timer(200ms))
                                          .only_on_input());
  m.frame(0ms);
  m.frame(150ms);  // 0.15
  m.frame(100ms);  // 0.25: the timer fires, nothing to read
  m.app.world().write_message(Note{1});
  m.frame(50ms);  // 0.3: a note; a timer that missed the last frame's tick would fire now
  EXPECT_EQ(*runs, 0);
  m.app.world().write_message(Note{2});
  m.frame(100ms);  // 0.4: the timer fires on its phase with a note to read
  EXPECT_EQ(*runs, 1);
}

// The Local starts at 0 and is raised before it is logged, so each registration begins its own
// count at 1.
void count_runs(Local<int> runs, ResMut<Log> log) { log.get_mut().lines.push_back(std::to_string(++*runs)); }

TEST(LocalState, SameFunctionRegisteredTwiceKeepsSeparateState) {
  ManualApp m;
  m.app.add_systems(Schedule::Update, count_runs);
  // Runs in frames 1 and 3 only, while the ungated copy runs in all four. By frame the log reads
  // 1, then 2 1, then 3, then 4 2; shared state would have counted straight on to 6.
  m.app.add_systems(Schedule::Update,
                    SystemConfigs(count_runs).run_if([](Res<FrameCount> f) { return f->value % 2 == 1; }));
  for (int i = 0; i < 4; ++i) m.frame();
  EXPECT_THAT(m.lines(), ElementsAre("1", "2", "1", "3", "4", "2"));
}

TEST(Time, VirtualClockFollowsTheRealOneUpToItsCap) {
  struct Case {
    const char* name;
    // Left empty, the app keeps the VirtualTime it already has, whose cap shows in the first row
    // as 10 s.
    std::optional<Duration> max;
    std::vector<Duration> real;
    std::vector<Duration> expected;
  };
  const std::vector<Case> cases = {
      {"default cap", std::nullopt, {0ms, 16ms, 25s, 10s}, {0ms, 16ms, 10s, 10s}},
      {"injected cap", 2s, {0ms, 3s, 1s}, {0ms, 2s, 1s}},
  };
  for (const Case& c : cases) {
    ManualApp m;
    if (c.max) m.app.insert_resource(VirtualTime(*c.max));
    Duration total = 0ms;
    for (std::size_t i = 0; i < c.real.size(); ++i) {
      m.frame(c.real[i]);
      const VirtualTime& t = *m.app.world().get_resource<VirtualTime>();
      // elapsed is the sum of the capped steps, so time beyond the cap is dropped and not made up
      // later. With a cap of 2 s, real steps of 3 s and 1 s give 2 s and 1 s, a total of 3 s.
      total += c.expected[i];
      EXPECT_EQ(t.delta(), c.expected[i]) << c.name << " frame " << i;
      EXPECT_EQ(t.elapsed(), total) << c.name;
      EXPECT_DOUBLE_EQ(t.delta_secs(), to_secs(c.expected[i]));
    }
  }
}

TEST(App, PluginsFinishAndCleanUpBeforeTheFirstUpdateUnderACustomRunner) {
  struct Recorder : Plugin {
    std::string name;
    // Not owned: the vector must outlive the plugin, which is why log is declared before app in
    // the test.
    std::vector<std::string>* log;
    Recorder(std::string n, std::vector<std::string>* l) : name(std::move(n)), log(l) {}
    void build(App&) override { log->push_back("build " + name); }
    void finish(App&) override { log->push_back("finish " + name); }
    void cleanup(App&) override { log->push_back("cleanup " + name); }
  };
  std::vector<std::string> log;
  App app;
  app.add_plugin(Recorder("one", &log));
  app.add_plugin([&log](App&) { log.push_back("build fn"); });
  app.add_plugin(Recorder("two", &log));
  app.add_systems(Schedule::Startup, [&log] { log.push_back("startup"); });
  app.add_systems(Schedule::First, [&log] { log.push_back("frame"); });
  // The runner receives the App by value and drives it alone. The plugins are built but not
  // finished at this point, so it has to call finish_plugins before the first update.
  app.set_runner([&log](App a) {
    log.push_back("runner");
    EXPECT_FALSE(a.plugins_finished());
    // Finishes every plugin before cleaning up the first, which gives finish one, finish two,
    // cleanup one, cleanup two.
    a.finish_plugins();
    a.update();
    // A second update logs another "frame" but no second "startup".
    a.update();
    return AppExit::error(7);
  });
  EXPECT_EQ(app.run(), AppExit::error(7));
  EXPECT_THAT(log, ElementsAre("build one", "build fn", "build two", "runner", "finish one", "finish two",
                               "cleanup one", "cleanup two", "startup", "frame", "frame"));
}

TEST(App, DefaultRunnerStopsAfterTheFrameThatRequestedExit) {
  std::vector<std::string> seen;
  int frames = 0;
  App app;
  app.add_systems(Schedule::First, [&frames] { ++frames; });
  app.add_systems(Schedule::Update, [](MessageWriter<AppExit> exit, Res<FrameCount> frame) {
    // Frames count from 0, so this is the third one and frames ends at 3.
    if (frame->value == 2) {
      exit.write(AppExit::success());
      // Two requests in one frame: run() is expected to return this error and not the success
      // written before it.
      exit.write(AppExit::error(3));
    }
  });
  // Later systems of the same frame see the request.
  app.add_systems(Schedule::Last, [&seen](MessageReader<AppExit> exits, Res<FrameCount> frame) {
    for (const AppExit& e : exits) seen.push_back(fmt::format("{} {}", frame->value, util::debug(e)));
  });
  EXPECT_EQ(app.run(), AppExit::error(3));
  EXPECT_EQ(frames, 3);
  EXPECT_THAT(seen, ElementsAre("2 Success", "2 Error(3)"));
}

}  // namespace
}  // namespace drovik::world::schedule_tests::schedule_test
