// The status bar, its items and menus, views, images and drawing on the simulated desktop.
// Object state is guarded by the current desktop's model mutex like everything else the OS
// calls touch; actions reach their targets on the main run loop, never with the lock held.

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "macos/sim/drawing.h"
#include "macos/sim/model.h"

namespace drovik::macos {

namespace sim {

// Keeps an in-memory status bar that code fills through AppKit-style calls and tests then inspect.
// Handles such as View and Menu point at shared objects, so a change made through one handle shows
// through its copies. Nothing is rasterised: each thread has a drawing state whose current context
// names a bitmap, and fills, gradients and images are appended to that bitmap as DrawOps.
// Desktop::status_items copies items, menus and drawings out, and choose_menu_item sends a click
// back in. The helpers draw, read_locked and write_locked take the model's lock themselves and are
// called here with none held.
struct StatusBarState {
  std::vector<std::shared_ptr<appkit::StatusItemObject>> items;
  std::optional<double> window_scale = 2.0;
  std::optional<double> screen_scale = 2.0;
};

namespace {

// Creates the state on first use. The caller must hold the model's lock, or two threads could both
// find it empty and one would lose its items.
StatusBarState& status_bar(Model& m) {
  if (!m.status_bar) m.status_bar = std::make_shared<StatusBarState>();
  return *m.status_bar;
}

// Natural sizes of the system symbols the desktop knows.
const std::map<std::string, cg::Size, std::less<>>& symbols() {
  // Built once on the first call and never changed after, so lookups need no lock. std::less<>
  // lets find() take a string_view without building a string.
  static const std::map<std::string, cg::Size, std::less<>> known{
      {"fish.fill", {20, 16}},       {"macwindow", {18, 14}},   {"rectangle.split.3x1", {20, 14}},
      {"square.grid.2x2", {16, 16}}, {"circle.fill", {14, 14}}, {"exclamationmark.triangle", {18, 16}},
      {"lock.shield", {16, 18}},
  };
  return known;
}

// Run-time classes are process-wide, like the Objective-C run time's.
struct ClassTable {
  // Separate from the model's mutex because the table belongs to the process, while a model
  // belongs to one desktop.
  std::mutex mutex;
  // Maps a class name to the selectors it was registered with.
  std::map<std::string, std::vector<std::string>, std::less<>> classes;
};
ClassTable& class_table() {
  static ClassTable table;
  return table;
}

// Counts the bytes that don't continue a UTF-8 sequence, which are those whose top two bits aren't
// 10. The text "aé" is the bytes 61 C3 A9; A9 & C0 gives 80 and is skipped, so the count is 2 and
// not 3.
std::size_t code_points(std::string_view text) {
  return static_cast<std::size_t>(
      std::ranges::count_if(text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace
}  // namespace sim

namespace appkit {

using sim::Call;
using sim::Locked;

class BitmapImageRepObject {
 public:
  // The pixel counts are fixed at creation, while size can be changed later without touching them:
  // 36 by 36 pixels with a size of 18 by 18 means two pixels to a point.
  std::int32_t pixels_wide = 0;
  std::int32_t pixels_high = 0;
  cg::Size size;
  // The recorded operations in the order they were drawn, kept in place of pixels.
  std::vector<DrawOp> drawing;
  static const std::shared_ptr<BitmapImageRepObject>& of(const BitmapImageRep& rep) { return rep.object_; }
};

class ImageObject {
 public:
  cg::Size size;
  bool template_image = false;
  std::optional<std::string> symbol;
  std::vector<BitmapImageRep> representations;
  // Dereferences the handle, so it must not be empty; render() tests the view's image before it
  // comes here.
  static const ImageObject& of(const Image& image) { return *image.object_; }
};

class GraphicsContextObject {
 public:
  // Shared with the BitmapImageRep the context was made from, so whatever is drawn through the
  // context appears in that rep's drawing().
  std::shared_ptr<BitmapImageRepObject> bitmap;
};

class ViewObject {
 public:
  // stack_view() sets nothing and relies on this default.
  View::Kind kind = View::Kind::Stack;
  // An image view's fitting size is frame.size, whatever the size of its image.
  cg::Rect frame;
  // Stacks.
  double spacing = 8;
  std::int64_t orientation = user_interface_layout_orientation_horizontal;
  std::int64_t alignment = 0;
  std::vector<View> arranged;
  // Labels.
  std::string text;
  Font font = Font::system_font_of_size(13);
  // Image views.
  Image image;
  std::int64_t scaling = 0;
  std::optional<Color> tint;

  static View handle(std::shared_ptr<ViewObject> object) { return View(std::move(object)); }
  static const ViewObject& of(const View& view) { return *view.object_; }
};

class MenuItemObject {
 public:
  std::string title;
  bool separator = false;
  std::optional<std::string> action;
  std::string key_equivalent;
  // Weak, so a menu item doesn't keep its target alive. Once the target is gone a click does
  // nothing and the snapshot names no target class.
  std::weak_ptr<RuntimeObject> target;
  bool enabled = true;
  std::int64_t state = 0;
  std::int64_t tag = 0;
  std::string tool_tip;

  static MenuItem handle(std::shared_ptr<MenuItemObject> object) { return MenuItem(std::move(object)); }
  static const std::shared_ptr<MenuItemObject>& of(const MenuItem& item) { return item.object_; }
};

class MenuObject {
 public:
  bool autoenables = true;
  std::vector<MenuItem> items;
  static const std::shared_ptr<MenuObject>& of(const Menu& menu) { return menu.object_; }
};

class StatusItemObject {
 public:
  bool visible = true;
  double length = variable_status_item_length;
  // Shared with the caller's Menu, so items added after set_menu() still appear under the status
  // item.
  std::shared_ptr<MenuObject> menu;
  std::optional<Image> image;
  std::int64_t image_position = 0;
  std::string tool_tip;

  static StatusItem handle(std::shared_ptr<StatusItemObject> object) { return StatusItem(std::move(object)); }
  // The button has no object of its own: it wraps the status item's, so an image or tool tip set
  // on the button is stored in the item.
  static StatusBarButton button(std::shared_ptr<StatusItemObject> object) {
    return StatusBarButton(std::move(object));
  }
  static const std::shared_ptr<StatusItemObject>& of(const StatusItem& item) { return item.object_; }
};

namespace {

struct DrawingState {
  // Null means there is nowhere to draw, and operations are dropped.
  std::shared_ptr<GraphicsContextObject> current;
  std::optional<Color> fill;
  std::optional<Color> stroke;
  std::int64_t operation = compositing_operation_source_over;
};
// Per thread, so drawing on one thread can't change the context or colours of another. The state
// itself needs no lock, but the bitmap it points to does.
thread_local DrawingState drawing_state;
thread_local std::vector<DrawingState> saved_states;

// Drops the operation when the thread has no current context or the context has no bitmap. The
// caller must have finished reading shared objects, because the lock is taken here for the append.
void draw(DrawOp op) {
  if (!drawing_state.current || !drawing_state.current->bitmap) return;
  Locked l;
  drawing_state.current->bitmap->drawing.push_back(std::move(op));
}

// NaN differs from itself under ==, so without the second test a colour with a NaN component would
// not equal its own copy.
bool same_component(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// One field of an object, read or written under the model's lock like every other call.
template <class T>
T read_locked(const T& field) {
  // The return value is copied before this lock is released, so the caller gets a consistent copy
  // and not a reference to the field.
  Locked l;
  return field;
}
template <class T, class V>
void write_locked(T& field, V&& value) {
  Locked l;
  field = std::forward<V>(value);
}

}  // namespace

// Compares the components exactly, with no tolerance for rounding.
bool operator==(const Color& a, const Color& b) {
  return same_component(a.red, b.red) && same_component(a.green, b.green) && same_component(a.blue, b.blue) &&
         same_component(a.alpha, b.alpha);
}

// ---- run-time classes

bool class_is_registered(std::string_view name) {
  auto& table = sim::class_table();
  std::lock_guard lock(table.mutex);
  return table.classes.contains(name);
}

// Returns false for any other superclass and for a name already taken. emplace() leaves an
// existing entry alone, so a second registration can't replace the first one's selectors.
bool register_class(std::string_view name, std::string_view superclass, const std::vector<std::string>& selectors) {
  if (superclass != "NSObject" && superclass != "NSView") return false;
  auto& table = sim::class_table();
  std::lock_guard lock(table.mutex);
  return table.classes.emplace(std::string(name), selectors).second;
}

// Looks only at the selectors given at registration, so inherited ones aren't found. An
// unregistered class responds to nothing.
bool class_responds_to_selector(std::string_view name, std::string_view selector) {
  auto& table = sim::class_table();
  std::lock_guard lock(table.mutex);
  const auto found = table.classes.find(name);
  return found != table.classes.end() && std::ranges::find(found->second, selector) != found->second.end();
}

// ---- colours, bitmaps, images, contexts, gradients

void Color::set_fill() const { drawing_state.fill = *this; }

std::optional<BitmapImageRep> BitmapImageRep::create(std::int32_t pixels_wide, std::int32_t pixels_high,
                                                     std::int32_t bits_per_sample, std::int32_t samples_per_pixel,
                                                     bool has_alpha, bool is_planar, std::int32_t bytes_per_row,
                                                     std::int32_t bits_per_pixel) {
  Locked l;
  const std::string detail = fmt::format("{}x{} bps {} spp {} alpha {} planar {} bpr {} bpp {}", pixels_wide,
                                         pixels_high, bits_per_sample, samples_per_pixel, has_alpha, is_planar,
                                         bytes_per_row, bits_per_pixel);
  // The fault is asked for first, so it is taken even when the arguments would be refused anyway.
  // A 36 by 36 bitmap with 8 bits and 4 samples passes; the same with 16 bits is refused. The
  // alpha, planar and byte-layout arguments only reach the log.
  const bool refused = l.m.take_fault(Call::BitmapImageRepCreate).has_value() || pixels_wide <= 0 ||
                       pixels_high <= 0 || bits_per_sample != 8 || samples_per_pixel < 1 || samples_per_pixel > 5;
  // Logged before the early return so that refused calls are on record too, with status 1.
  l.m.log(Call::BitmapImageRepCreate, 0, {}, {}, refused ? 1 : 0, detail);
  if (refused) return std::nullopt;
  auto object = std::make_shared<BitmapImageRepObject>();
  object->pixels_wide = pixels_wide;
  object->pixels_high = pixels_high;
  // Starts at one pixel to a point; a caller drawing for a denser screen lowers it with
  // set_size().
  object->size = {static_cast<double>(pixels_wide), static_cast<double>(pixels_high)};
  return BitmapImageRep(std::move(object));
}

// Read without the lock because nothing writes the pixel counts once create() has returned.
std::int32_t BitmapImageRep::pixels_wide() const { return object_->pixels_wide; }
std::int32_t BitmapImageRep::pixels_high() const { return object_->pixels_high; }
void BitmapImageRep::set_size(cg::Size size) const { write_locked(object_->size, size); }
cg::Size BitmapImageRep::size() const { return read_locked(object_->size); }
std::vector<DrawOp> BitmapImageRep::drawing() const { return read_locked(object_->drawing); }

// Gives nothing for a name outside the table. The second argument is ignored, and the size starts
// as the symbol's natural size.
std::optional<Image> Image::with_system_symbol_name(std::string_view name, std::optional<std::string_view>) {
  const auto found = sim::symbols().find(name);
  if (found == sim::symbols().end()) return std::nullopt;
  auto object = std::make_shared<ImageObject>();
  object->size = found->second;
  object->symbol = std::string(name);
  return Image(std::move(object));
}

Image Image::with_size(cg::Size size) {
  auto object = std::make_shared<ImageObject>();
  object->size = size;
  return Image(std::move(object));
}

cg::Size Image::size() const { return read_locked(object_->size); }
void Image::set_size(cg::Size size) const { write_locked(object_->size, size); }
bool Image::is_template() const { return read_locked(object_->template_image); }
void Image::set_template(bool value) const { write_locked(object_->template_image, value); }
std::optional<std::string> Image::symbol_name() const { return read_locked(object_->symbol); }
void Image::add_representation(const BitmapImageRep& rep) const {
  Locked l;
  object_->representations.push_back(rep);
}
// Copies the list, but the handles in it still refer to the image's own bitmaps.
std::vector<BitmapImageRep> Image::representations() const { return read_locked(object_->representations); }

void Image::draw_in_rect(cg::Rect rect, std::int64_t operation, double fraction) const {
  DrawOp op;
  op.kind = DrawOp::Kind::Composite;
  // symbol_name() takes the lock itself, so it is called before the locked block below.
  op.text = symbol_name().value_or("");
  op.rect = rect;
  op.operation = operation;
  op.fraction = fraction;
  {
    // This lock covers only the copying and ends before draw() takes it again.
    Locked l;
    for (const BitmapImageRep& rep : object_->representations) {
      const auto& drawn = BitmapImageRepObject::of(rep)->drawing;
      // The operations are copied, so the composite keeps what the image showed at this moment
      // even if its bitmaps are drawn on later. With several representations their operations
      // follow one another in list order.
      op.source.insert(op.source.end(), drawn.begin(), drawn.end());
    }
  }
  draw(std::move(op));
}

std::optional<GraphicsContext> GraphicsContext::with_bitmap_image_rep(const BitmapImageRep& rep) {
  Locked l;
  // An empty rep is refused like a fault, which keeps a context from being made without a bitmap.
  const bool refused = l.m.take_fault(Call::GraphicsContextCreate).has_value() || !rep;
  l.m.log(Call::GraphicsContextCreate, 0, {}, {}, refused ? 1 : 0);
  if (refused) return std::nullopt;
  auto object = std::make_shared<GraphicsContextObject>();
  object->bitmap = BitmapImageRepObject::of(rep);
  return GraphicsContext(std::move(object));
}

// Saves the context together with the colours and the operation, so a matching restore brings all
// of them back. The stack belongs to the calling thread.
void GraphicsContext::save_graphics_state() { saved_states.push_back(drawing_state); }

void GraphicsContext::restore_graphics_state() {
  // A restore without a matching save leaves the state as it is.
  if (saved_states.empty()) return;
  drawing_state = std::move(saved_states.back());
  saved_states.pop_back();
}

// Switches only the target; the fill, stroke and operation carry over. Callers save the state
// first if they need the earlier context back.
void GraphicsContext::set_current(const GraphicsContext& context) { drawing_state.current = context.object_; }

void bezier_path_fill_rect(cg::Rect rect) {
  // Nothing is recorded until set_fill() has been called in this state.
  if (!drawing_state.fill) return;
  DrawOp op;
  op.kind = DrawOp::Kind::Fill;
  op.rect = rect;
  // The colour is stored by value, so a later set_fill() doesn't alter rectangles already
  // recorded.
  op.colors = {*drawing_state.fill};
  draw(std::move(op));
}

std::optional<Gradient> Gradient::with_colors(std::vector<Color> colors) {
  // A gradient needs a start and an end colour, so an empty or one-colour list gives nothing.
  if (colors.size() < 2) return std::nullopt;
  return Gradient(std::move(colors));
}

void Gradient::draw_in_rect(cg::Rect rect, double angle) const {
  DrawOp op;
  op.kind = DrawOp::Kind::Gradient;
  op.rect = rect;
  op.colors = colors_;
  op.angle = angle;
  draw(std::move(op));
}

// ---- views

View View::stack_view() { return View(std::make_shared<ViewObject>()); }

View View::label_with_string(std::string_view text) {
  auto object = std::make_shared<ViewObject>();
  object->kind = Kind::Label;
  object->text = std::string(text);
  return View(std::move(object));
}

View View::image_view() {
  auto object = std::make_shared<ViewObject>();
  object->kind = Kind::ImageView;
  return View(std::move(object));
}

View::Kind View::kind() const { return object_->kind; }

void View::set_orientation(std::int64_t orientation) const { write_locked(object_->orientation, orientation); }
void View::set_spacing(double spacing) const { write_locked(object_->spacing, spacing); }
double View::spacing() const { return read_locked(object_->spacing); }
void View::set_alignment(std::int64_t attribute) const { write_locked(object_->alignment, attribute); }
void View::add_arranged_subview(const View& view) const {
  Locked l;
  // Labels and image views have no arranged children, so the call does nothing on them.
  if (object_->kind == Kind::Stack) object_->arranged.push_back(view);
}
std::vector<View> View::arranged_subviews() const { return read_locked(object_->arranged); }
void View::set_font(const Font& font) const { write_locked(object_->font, font); }
Font View::font() const { return read_locked(object_->font); }
std::string View::string_value() const { return read_locked(object_->text); }
void View::set_image(const Image& image) const { write_locked(object_->image, image); }
Image View::image() const { return read_locked(object_->image); }
void View::set_image_scaling(std::int64_t scaling) const { write_locked(object_->scaling, scaling); }
void View::set_content_tint_color(const Color& color) const { write_locked(object_->tint, color); }
void View::set_frame_size(cg::Size size) const { write_locked(object_->frame.size, size); }
void View::set_frame(cg::Rect frame) const { write_locked(object_->frame, frame); }
cg::Rect View::frame() const { return read_locked(object_->frame); }

namespace {

// Works out the size bottom-up on each call, with no cached layout. The caller holds the lock; the
// recursion must not take it.
cg::Size fitting(const ViewObject& v) {
  switch (v.kind) {
    case View::Kind::Label:
      // Width is a fixed advance for each code point: 5 code points with an advance of 8 make 40.
      return {static_cast<double>(sim::code_points(v.text)) * v.font.advance(), v.font.line_height()};
    case View::Kind::ImageView: return v.frame.size;
    case View::Kind::Stack: break;
  }
  // Along the orientation the children's sizes add up; across it the largest one counts.
  // Horizontal children of 20x16 and 30x10 with spacing 8 give a width of 20 + 30 + 8 = 58 and a
  // height of 16.
  cg::Size size{0, 0};
  for (const View& child : v.arranged) {
    const cg::Size c = fitting(ViewObject::of(child));
    if (v.orientation == user_interface_layout_orientation_horizontal) {
      size.width += c.width;
      size.height = std::max(size.height, c.height);
    } else {
      size.height += c.height;
      size.width = std::max(size.width, c.width);
    }
  }
  // Gaps lie only between children, so one child adds none. The test also keeps size() - 1 from
  // wrapping round to a huge number for an empty stack.
  if (v.arranged.size() > 1) {
    const double gaps = v.spacing * static_cast<double>(v.arranged.size() - 1);
    (v.orientation == user_interface_layout_orientation_horizontal ? size.width : size.height) += gaps;
  }
  return size;
}

// Appends the drawing of a view and its children to out, depth first, so the order of the
// operations follows the order of the children. The caller holds the lock.
void render(const ViewObject& v, cg::Point origin, std::vector<DrawOp>& out) {
  switch (v.kind) {
    case View::Kind::Label: {
      DrawOp op;
      op.kind = DrawOp::Kind::Label;
      op.text = v.text;
      op.font = v.font;
      op.rect = {origin, fitting(v)};
      out.push_back(std::move(op));
      return;
    }
    case View::Kind::ImageView: {
      // An image view without an image draws nothing, yet its parent still leaves room for its
      // frame.
      if (!v.image) return;
      DrawOp op;
      op.kind = DrawOp::Kind::Symbol;
      op.text = ImageObject::of(v.image).symbol.value_or("");
      op.rect = {origin, v.frame.size};
      op.tint = v.tint;
      out.push_back(std::move(op));
      return;
    }
    case View::Kind::Stack: break;
  }
  cg::Point at = origin;
  for (const View& child : v.arranged) {
    const ViewObject& c = ViewObject::of(child);
    render(c, at, out);
    // Steps by the same sizes as fitting(), so positions and total size agree. From x = 0,
    // children 20 and 30 wide with spacing 8 start at 0 and 28.
    const cg::Size size = fitting(c);
    if (v.orientation == user_interface_layout_orientation_horizontal)
      at.x += size.width + v.spacing;
    else
      at.y += size.height + v.spacing;
  }
}

}  // namespace

// Locks once for the whole tree, because the free function it calls doesn't lock.
cg::Size View::fitting_size() const {
  Locked l;
  return fitting(*object_);
}

// Has nothing to do, since fitting() and render() compute sizes and positions whenever they are
// asked.
void View::layout_subtree_if_needed() const {}

// Writes straight into the rep and needs no current context. Only the origin of rect is used, as
// the place of the view's corner; its size doesn't clip the drawing.
void View::cache_display_in_rect(cg::Rect rect, const BitmapImageRep& rep) const {
  Locked l;
  render(*object_, rect.origin, BitmapImageRepObject::of(rep)->drawing);
}

// ---- menus

MenuItem MenuItem::create(std::string_view title, std::optional<std::string_view> action,
                          std::string_view key_equivalent) {
  auto object = std::make_shared<MenuItemObject>();
  object->title = std::string(title);
  // An item without an action can't be chosen: choose_menu_item() passes over it.
  if (action) object->action = std::string(*action);
  object->key_equivalent = std::string(key_equivalent);
  return MenuItem(std::move(object));
}

// Disabled as well as marked, so is_enabled() is false for it.
MenuItem MenuItem::separator() {
  auto object = std::make_shared<MenuItemObject>();
  object->separator = true;
  object->enabled = false;
  return MenuItem(std::move(object));
}

std::string MenuItem::title() const { return read_locked(object_->title); }
std::optional<std::string> MenuItem::action() const { return read_locked(object_->action); }
// Needs no lock, because the flag is set only before the separator's handle is handed out.
bool MenuItem::is_separator() const { return object_->separator; }
void MenuItem::set_target(const std::shared_ptr<RuntimeObject>& target) const { write_locked(object_->target, target); }
void MenuItem::set_enabled(bool enabled) const {
  Locked l;
  // The title is read directly because title() would take the lock again.
  l.m.log(Call::MenuItemSetEnabled, 0, object_->title, cf::Value::boolean(enabled), 0);
  object_->enabled = enabled;
}
bool MenuItem::is_enabled() const { return read_locked(object_->enabled); }
void MenuItem::set_state(std::int64_t state) const {
  Locked l;
  l.m.log(Call::MenuItemSetState, 0, object_->title, cf::Value::integer(state), 0);
  object_->state = state;
}
std::int64_t MenuItem::state() const { return read_locked(object_->state); }
void MenuItem::set_tag(std::int64_t tag) const { write_locked(object_->tag, tag); }
std::int64_t MenuItem::tag() const { return read_locked(object_->tag); }
void MenuItem::set_tool_tip(std::string_view text) const { write_locked(object_->tool_tip, std::string(text)); }

Menu Menu::create() { return Menu(std::make_shared<MenuObject>()); }

void Menu::set_autoenables_items(bool value) const { write_locked(object_->autoenables, value); }
void Menu::add_item(const MenuItem& item) const {
  Locked l;
  l.m.log(Call::MenuAddItem, 0, MenuItemObject::of(item)->title, {}, 0);
  // Stores the handle, so later changes to the item's state show in the menu.
  object_->items.push_back(item);
}
void Menu::remove_all_items() const {
  Locked l;
  l.m.log(Call::MenuRemoveAllItems, 0, {}, {}, 0);
  object_->items.clear();
}
std::vector<MenuItem> Menu::items() const { return read_locked(object_->items); }

// ---- the status bar

double StatusBar::thickness() const { return 22.0; }

StatusItem StatusBar::status_item_with_length(double length) const {
  Locked l;
  auto object = std::make_shared<StatusItemObject>();
  object->length = length;
  // The bar keeps its own reference, so an item stays in place after the caller drops the handle,
  // until remove_status_item().
  sim::status_bar(l.m).items.push_back(object);
  l.m.log(Call::StatusItemCreate, 0, {}, cf::Value::real(length), 0);
  return StatusItemObject::handle(std::move(object));
}

void StatusBar::remove_status_item(const StatusItem& item) const {
  Locked l;
  auto& items = sim::status_bar(l.m).items;
  // Matches by object identity and not by content. Removing an item that isn't there changes
  // nothing and is logged with status 1.
  const auto removed = std::erase(items, StatusItemObject::of(item));
  l.m.log(Call::StatusItemRemove, 0, {}, {}, removed > 0 ? 0 : 1);
}

std::optional<StatusBarButton> StatusItem::button() const {
  Locked l;
  // A fault stands for an item that has no button, so callers must handle the empty result. Only
  // this failure is logged, not a successful call.
  if (l.m.take_fault(Call::StatusItemButton).has_value()) {
    l.m.log(Call::StatusItemButton, 0, {}, {}, 1);
    return std::nullopt;
  }
  return StatusItemObject::button(object_);
}
void StatusItem::set_menu(const Menu& menu) const {
  Locked l;
  l.m.log(Call::StatusItemSetMenu, 0, {}, {}, 0);
  object_->menu = MenuObject::of(menu);
}
void StatusItem::set_visible(bool visible) const {
  Locked l;
  l.m.log(Call::StatusItemSetVisible, 0, {}, cf::Value::boolean(visible), 0);
  object_->visible = visible;
}
bool StatusItem::is_visible() const { return read_locked(object_->visible); }
void StatusItem::set_length(double length) const {
  Locked l;
  l.m.log(Call::StatusItemSetLength, 0, {}, cf::Value::real(length), 0);
  object_->length = length;
}
double StatusItem::length() const { return read_locked(object_->length); }

// An empty optional clears the image; the log detail tells the two cases apart.
void StatusBarButton::set_image(const std::optional<Image>& image) const {
  Locked l;
  l.m.log(Call::ButtonSetImage, 0, {}, {}, 0, image ? "image" : "none");
  item_->image = image;
}
std::optional<Image> StatusBarButton::image() const { return read_locked(item_->image); }
void StatusBarButton::set_image_position(std::int64_t position) const { write_locked(item_->image_position, position); }
void StatusBarButton::set_tool_tip(std::string_view text) const { write_locked(item_->tool_tip, std::string(text)); }
std::optional<double> StatusBarButton::window_backing_scale_factor() const {
  Locked l;
  return sim::status_bar(l.m).window_scale;
}

std::optional<double> main_screen_backing_scale_factor() {
  Locked l;
  // Without a display there is no main screen, so the configured factor doesn't count.
  if (l.m.displays.empty()) return std::nullopt;
  return sim::status_bar(l.m).screen_scale;
}

}  // namespace appkit

namespace sim {

// This function and those after it give the sim namespace access to the calling thread's drawing
// state, which is local to this source file.
std::optional<appkit::Color> current_fill() { return appkit::drawing_state.fill; }
std::optional<appkit::Color> current_stroke() { return appkit::drawing_state.stroke; }
void set_current_stroke(const appkit::Color& color) { appkit::drawing_state.stroke = color; }
bool has_current_context() { return appkit::drawing_state.current != nullptr; }
std::int64_t current_operation() { return appkit::drawing_state.operation; }
void set_current_operation(std::int64_t operation) { appkit::drawing_state.operation = operation; }
void record(appkit::DrawOp op) { appkit::draw(std::move(op)); }

// Runs body against a fresh bitmap and returns what it drew, leaving the thread's earlier state as
// it was. Saves and restores inside body must balance, since the restore below takes whatever is
// on top of the stack.
std::vector<appkit::DrawOp> record_drawing(const std::function<void()>& body) {
  auto context = std::make_shared<appkit::GraphicsContextObject>();
  context->bitmap = std::make_shared<appkit::BitmapImageRepObject>();
  appkit::GraphicsContext::save_graphics_state();
  // Starts without colours, so body must set a fill before filling a rectangle, whatever the
  // caller had set.
  appkit::drawing_state = appkit::DrawingState{context, std::nullopt, std::nullopt,
                                               appkit::compositing_operation_source_over};
  // Runs without the lock, as each drawing call in body takes it for itself.
  body();
  appkit::GraphicsContext::restore_graphics_state();
  Locked l;
  return std::move(context->bitmap->drawing);
}

namespace {

MenuItemSnapshot snapshot(const appkit::MenuItemObject& item) {
  MenuItemSnapshot s;
  s.title = item.title;
  s.separator = item.separator;
  s.action = item.action;
  s.key_equivalent = item.key_equivalent;
  // A target that was never set or has been destroyed leaves target_class unset.
  if (auto target = item.target.lock()) s.target_class = std::string(target->class_name());
  s.enabled = item.enabled;
  s.state = item.state;
  s.tag = item.tag;
  s.tool_tip = item.tool_tip;
  return s;
}

}  // namespace

// Copies everything under one lock, so the result is consistent and stays valid when the items
// change or go.
std::vector<StatusItemSnapshot> Desktop::status_items() const {
  Locked l;
  std::vector<StatusItemSnapshot> out;
  for (const auto& item : status_bar(l.m).items) {
    StatusItemSnapshot s;
    s.visible = item->visible;
    s.length = item->length;
    s.image_position = item->image_position;
    s.tool_tip = item->tool_tip;
    if (item->image) {
      const appkit::ImageObject& image = appkit::ImageObject::of(*item->image);
      ImageSnapshot shot{image.size, image.template_image, image.symbol, {}};
      for (const auto& rep : image.representations) {
        const auto& drawn = appkit::BitmapImageRepObject::of(rep)->drawing;
        // Joins the drawings of all representations into one list, in the order they were added.
        shot.drawing.insert(shot.drawing.end(), drawn.begin(), drawn.end());
      }
      s.image = std::move(shot);
    }
    if (item->menu) {
      s.autoenables_items = item->menu->autoenables;
      for (const auto& entry : item->menu->items) s.menu.push_back(snapshot(*appkit::MenuItemObject::of(entry)));
    }
    out.push_back(std::move(s));
  }
  return out;
}

void Desktop::choose_menu_item(std::string_view title) {
  Locked l;
  for (const auto& item : status_bar(l.m).items) {
    if (!item->visible || !item->menu) continue;
    for (const auto& entry : item->menu->items) {
      const auto& object = appkit::MenuItemObject::of(entry);
      // A disabled item with the right title doesn't end the search; a later enabled one with the
      // same title can still be chosen.
      if (object->separator || object->title != title || !object->enabled || !object->action) continue;
      // Captures copies, so the menu item outlives a remove_all_items() that comes before
      // delivery.
      l.m.deliver(nullptr, [entry, object] {
        std::shared_ptr<appkit::RuntimeObject> target;
        std::string action;
        {
          Locked inner;
          // The target is looked up at delivery, not at the click, so a change in between counts.
          // The strong reference keeps it alive during perform(), which runs after this inner lock
          // has ended.
          target = object->target.lock();
          action = *object->action;
        }
        // Without a target, or a target whose class lacks the method, the click does nothing.
        if (target && appkit::class_responds_to_selector(target->class_name(), action)) target->perform(action, entry);
      });
      return;
    }
  }
  // Reached only when no item matched, so a mistyped or disabled title fails loudly.
  throw std::invalid_argument(fmt::format("no visible status item has an enabled menu item '{}'", title));
}

// An empty value makes the matching query return nothing, as for a button without a window.
void Desktop::set_backing_scale_factors(std::optional<double> status_bar_window, std::optional<double> main_screen) {
  Locked l;
  status_bar(l.m).window_scale = status_bar_window;
  status_bar(l.m).screen_scale = main_screen;
}

}  // namespace sim
}  // namespace drovik::macos
