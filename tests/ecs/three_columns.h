#pragma once
// The focus world with three columns A, B (focused) and C of one application, all on screen, on
// the 1920 px display (centre 960): their visible centres lie at 0, 800 and 1600, so with B gone
// C is the one nearest the centre.

#include <gmock/gmock.h>

#include <utility>
#include <vector>

#include "config/config.h"
#include "ecs/components.h"
#include "focus_world.h"

namespace drovik::ecs::testing {

struct ThreeColumns {
  explicit ThreeColumns(config::Config config = config::Config()) : fw(std::move(config)) {
    ON_CALL(*fw.wm, windows_on_screen())
        .WillByDefault(::testing::Return(std::vector<manager::WindowId>{1, 2, 3, 4, 5}));
    a = fw.window(app, 1, {{-400, 25}, {400, 1080}});
    b = fw.window(app, 2, {{400, 25}, {1200, 1080}});
    c = fw.window(app, 3, {{1200, 25}, {2000, 1080}});
    for (const FakeWin* w : {&a, &b, &c}) fw.edit(fw.strip).append(w->entity);
    fw.w.insert(b.entity, FocusedMarker{});
    fw.frame();
  }
  std::vector<world::Entity> columns() { return fw.strip_of(fw.strip).all_columns(); }

  FocusWorld fw;
  FakeApp app = fw.application(100);
  FakeWin a, b, c;
};

}  // namespace drovik::ecs::testing
