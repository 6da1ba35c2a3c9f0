#pragma once
// A status item over a fresh simulated desktop, with the receiving end of its commands.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "config/config.h"
#include "config/loader.h"
#include "events/sender.h"
#include "macos/appkit.h"
#include "macos/sim/desktop.h"
#include "menubar/manager.h"
#include "platform/waker.h"
#include "util/channel.h"

namespace drovik::menubar::testing {

using macos::appkit::DrawOp;
using macos::sim::MenuItemSnapshot;
using macos::sim::StatusItemSnapshot;

inline config::Config config_of(std::string_view toml) {
  auto inner = config::load_inner_config(toml);
  EXPECT_TRUE(inner.has_value()) << toml;
  return inner ? config::Config(std::move(*inner)) : config::Config();
}

struct Channel {
  Channel() : Channel(util::channel<events::Event>()) {}
  template <class Ends>
  explicit Channel(Ends ends)
      : sender{std::move(ends.first), std::make_shared<platform::EventLoopWaker>()}, receiver(std::move(ends.second)) {}
  events::EventSender sender;
  events::EventReceiver receiver;

  // The commands that arrived, in order.
  std::vector<types::commands::Command> commands() {
    std::vector<types::commands::Command> out;
    while (auto event = receiver.try_recv())
      if (const auto* c = std::get_if<events::Event::Command>(&event->value)) out.push_back(c->command);
    return out;
  }
};

// One pass of the main run loop, which delivers the clicks.
inline void run_main_loop_once() {
  macos::appkit::Application::shared().next_event_matching_mask(
      macos::appkit::event_mask_any, macos::appkit::Date::distant_past(), macos::appkit::default_run_loop_mode, true);
}

class StatusItemTest : public ::testing::Test {
 protected:
  StatusItemSnapshot item() {
    auto items = desktop->status_items();
    EXPECT_EQ(items.size(), 1u);
    return items.empty() ? StatusItemSnapshot{} : items.front();
  }
  // The labels drawn into the installed image: text, then "b" for bold.
  std::vector<std::string> labels() {
    std::vector<std::string> out;
    for (const DrawOp& op : drawn(DrawOp::Kind::Label))
      out.push_back(op.text + (op.font.weight == macos::appkit::Font::Weight::Bold ? " b" : ""));
    return out;
  }
  // What the installed image holds of one kind, composited images included, in drawing order.
  std::vector<DrawOp> drawn(DrawOp::Kind kind) {
    std::vector<DrawOp> out;
    const auto shot = item();
    if (shot.image) collect(shot.image->drawing, kind, out);
    return out;
  }
  static void collect(const std::vector<DrawOp>& ops, DrawOp::Kind kind, std::vector<DrawOp>& out) {
    for (const DrawOp& op : ops) {
      if (op.kind == kind) out.push_back(op);
      collect(op.source, kind, out);
    }
  }
  const MenuItemSnapshot* menu_item(const std::vector<MenuItemSnapshot>& menu, std::string_view title) {
    for (const auto& entry : menu)
      if (entry.title == title) return &entry;
    ADD_FAILURE() << "no menu item " << title;
    return nullptr;
  }

  macos::sim::DesktopScope desktop;
  Channel channel;
};

}  // namespace drovik::menubar::testing
