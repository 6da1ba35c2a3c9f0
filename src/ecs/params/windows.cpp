/*
 * Builds the window queries for one system run and answers lookups from them by entity, by window
 * id or by marker. Lookups by id walk the query of all windows and stop at the first match, while
 * lookups by entity ask a query directly. Results hold the window by reference and the smaller
 * components by value, so they belong to the run that made them. The two fetches at the end bundle
 * these views and some resources, and come back empty when a required resource is absent.
 */
#include "ecs/params/windows.h"

#include "log/log.h"

namespace drovik::ecs::params {

namespace {
constexpr log::Target kWindowsLog{"drovik::ecs::params"};

// Each query gets the same pair of run ticks, so change detection covers the same span in all of
// them.
template <class Q>
Q make_query(world::FetchContext& cx) {
  return Q(cx.world.entities(), cx.world.stores(), cx.last_run, cx.this_run);
}
}  // namespace

Windows::Windows(world::FetchContext& cx)
    : entities_(&cx.world.entities()),
      all_(make_query<AllQuery>(cx)),
      focused_(make_query<FocusedQuery>(cx)),
      full_width_(make_query<FullWidthQuery>(cx)),
      layout_(make_query<LayoutQuery>(cx)) {}

std::optional<Windows> Windows::fetch(world::FetchContext& cx, State&) { return Windows(cx); }

WindowEntry Windows::entry(const AllQuery::Item& item) {
  const auto& [window, entity, parent, unmanaged] = item;
  return WindowEntry{window.get(), entity, parent->get(),
                     unmanaged ? std::optional<Unmanaged>(unmanaged->get()) : std::nullopt};
}

std::optional<WindowEntry> Windows::get_all(world::Entity entity) const {
  if (const auto item = all_.get(entity)) return entry(*item);
  // The query needs a Parent as well as a Window, so a living entity that has a Window but no
  // parent also takes the second branch.
  if (!entities_->contains(entity)) {
    DROVIK_WARN(kWindowsLog, "unable to find window: {}", fmt::format("entity {} does not exist", entity));
  } else {
    DROVIK_WARN(kWindowsLog, "unable to find window: {}", fmt::format("entity {} is not a window", entity));
  }
  return std::nullopt;
}

std::optional<WindowItem> Windows::find(manager::WindowId id) const {
  for (const auto& [window, entity, parent, unmanaged] : all_)
    if (window.get()->id() == id) return WindowItem{window.get(), entity};
  return std::nullopt;
}

std::optional<WindowEntry> Windows::find_parent(manager::WindowId id) const {
  for (const auto& item : all_)
    if (std::get<0>(item).get()->id() == id) return entry(item);
  return std::nullopt;
}

std::optional<WindowItem> Windows::find_managed(manager::WindowId id) const {
  // A duplicate id is settled differently here than in find: if an unmanaged window and then a
  // managed one both answer 7, find returns the first and this returns the second.
  for (const auto& [window, entity, parent, unmanaged] : all_)
    if (!unmanaged && window.get()->id() == id) return WindowItem{window.get(), entity};
  return std::nullopt;
}

// The query also requires WidthRatio, so a FullWidthMarker on an entity without that component
// gives nothing.
std::optional<FullWidthMarker> Windows::full_width(world::Entity entity) const {
  if (const auto item = full_width_.get(entity)) return std::get<0>(*item).get();
  return std::nullopt;
}

std::optional<WindowItem> Windows::focused() const {
  const auto only = focused_.single();
  if (!only) return std::nullopt;
  const auto& [window, entity] = *only;
  return WindowItem{window.get(), entity};
}

std::optional<WindowLayout> Windows::layout(world::Entity entity) const {
  // The entity must have a Window and all four plain components. One that still lacks Bounds, for
  // instance, has no layout at all, whereas a missing reposition or resize marker just leaves its
  // field empty.
  const auto item = layout_.get(entity);
  if (!item) return std::nullopt;
  const auto& [layout_position, position, bounds, width_ratio, reposition, resize] = *item;
  return WindowLayout{layout_position.get(),
                      position.get(),
                      bounds.get(),
                      width_ratio.get(),
                      reposition ? std::optional<RepositionMarker>(reposition->get()) : std::nullopt,
                      resize ? std::optional<ResizeMarker>(resize->get()) : std::nullopt};
}

std::vector<world::Entity> Windows::iter() const {
  std::vector<world::Entity> out;
  for (const auto& item : all_) out.push_back(std::get<1>(item));
  return out;
}

std::vector<WindowItem> Windows::managed_iter() const {
  std::vector<WindowItem> out;
  for (const auto& [window, entity, parent, unmanaged] : all_)
    if (!unmanaged) out.push_back(WindowItem{window.get(), entity});
  return out;
}

std::optional<WindowCtx> WindowCtx::fetch(world::FetchContext& cx, State&) {
  world::Res<config::Config>::State config_state;
  std::optional<world::Res<config::Config>> config = world::Res<config::Config>::fetch(cx, config_state);
  if (!config) return std::nullopt;
  Windows::State windows_state;
  // Windows::fetch returns a value in every case, so its result is dereferenced unchecked; only a
  // missing configuration makes this fetch fail.
  return WindowCtx{*Windows::fetch(cx, windows_state), *config};
}

std::optional<GlobalState> GlobalState::fetch(world::FetchContext& cx, State&) {
  world::ResMut<FocusFollowsMouse>::State s1;
  world::ResMut<SkipReshuffle>::State s2;
  world::Res<Initializing>::State s3;
  auto focus_follows_mouse = world::ResMut<FocusFollowsMouse>::fetch(cx, s1);
  auto skip_reshuffle = world::ResMut<SkipReshuffle>::fetch(cx, s2);
  // Initializing is left out of this check because its absence is an ordinary state, passed on as
  // an empty field. Requiring it would make the whole parameter unavailable once start-up is over.
  if (!focus_follows_mouse || !skip_reshuffle) return std::nullopt;
  return GlobalState{*focus_follows_mouse, *skip_reshuffle, world::Res<Initializing>::fetch(cx, s3)};
}

}  // namespace drovik::ecs::params
