// The program's own AppKit windows on the simulated desktop, their custom content views and
// what those draw: rounded paths and text into the recording graphics context. A window is a
// window of the program's process in the window server while it exists, so window lists and
// hit tests see it; views are displayed (drawRect: recorded) when set as content, when the frame
// is set with display and when the window is ordered front.

#include <algorithm>
#include <memory>
#include <vector>

#include "macos/sim/desktop.h"
#include "macos/sim/drawing.h"
#include "macos/sim/model.h"

namespace drovik::macos {

namespace appkit {

// The program's side of one of its windows. sync copies only the frame, the space it falls on and
// the ordered-in flag into the window server's WindowModel; the other settings stay here and are
// read back through the snapshot. The Window methods read and change the fields under the model
// lock.
class WindowObject {
 public:
  // Zero once the window is released. The methods that reach the window server or redraw return
  // early on zero, so a released window can't come back.
  sim::WindowId id = 0;
  // In AppKit's bottom-up coordinates; to_server converts it for the window server.
  cg::Rect frame;
  std::int64_t level = 0;
  std::uint64_t behavior = 0;
  bool opaque = true;
  bool ignores_mouse = false;
  bool shadow = true;
  std::optional<Color> background;
  bool ordered_in = false;
  std::shared_ptr<CustomView> view;
  // The operations of the latest display pass only, since each pass replaces the whole list.
  std::vector<DrawOp> drawing;
  // Counts finished passes. A window without a content view is never counted, because display
  // returns before drawing.
  std::size_t displays = 0;
};

}  // namespace appkit

namespace sim {

// Keeps the windows in order of creation, and keeps them alive even if the program drops its
// handles, until release erases them.
struct ProgramWindowState {
  std::vector<std::shared_ptr<appkit::WindowObject>> windows;
};

namespace {

ProgramWindowState& program_windows(Model& m) {
  if (!m.program_windows) m.program_windows = std::make_shared<ProgramWindowState>();
  return *m.program_windows;
}

// AppKit frames grow upwards from the bottom of the main display; the window server's grow
// downwards from its top.
cg::Rect to_server(const Model& m, const cg::Rect& r) {
  // With a main display 900 high, a frame at y 100 and 200 high has its top edge at 300 from the
  // bottom, so its server y is 900 - 300 = 600. Without displays the height counts as 0.
  const double main_height = m.displays.empty() ? 0 : m.displays.front().bounds.size.height;
  return {{r.origin.x, main_height - (r.origin.y + r.size.height)}, r.size};
}

// Only the window's top left corner decides the space, however far the window reaches into another
// display. The ranges are half open: with displays at x 0 to 1440 and from 1440 on, a corner at
// 1440 belongs to the second.
SpaceId space_at(Model& m, const cg::Rect& server) {
  for (const auto& d : m.displays)
    if (d.bounds.origin.x <= server.origin.x && server.origin.x < d.bounds.origin.x + d.bounds.size.width &&
        d.bounds.origin.y <= server.origin.y && server.origin.y < d.bounds.origin.y + d.bounds.size.height)
      return d.current_space;
  // A corner outside all displays falls back to the active display, then to the first one, and to
  // space 0 when there is none.
  const DisplayModel* d = m.display(m.active_display);
  if (d == nullptr && !m.displays.empty()) d = &m.displays.front();
  return d == nullptr ? 0 : d->current_space;
}

// Puts the object's state into its window-server window.
void sync(Model& m, const appkit::WindowObject& object) {
  WindowModel* w = m.window(object.id);
  if (w == nullptr) return;
  // The frame must be converted before the space is looked up, because space_at works in server
  // coordinates.
  w->frame = to_server(m, object.frame);
  w->space = space_at(m, w->frame);
  w->ordered_in = object.ordered_in;
  if (object.ordered_in) {
    // The front of the stacking list is the topmost window. The old entry goes first so that an id
    // stands there once; a window that is not ordered in keeps its place.
    std::erase(m.stacking, object.id);
    m.stacking.insert(m.stacking.begin(), object.id);
  }
}

// Records what the content view draws; the view runs without the model lock.
void display(const std::shared_ptr<appkit::WindowObject>& object) {
  std::shared_ptr<appkit::CustomView> view;
  {
    // The lock is held just to copy the pointer. The copy keeps the view alive if its own drawing
    // replaces the window's content view.
    Locked l;
    view = object->view;
  }
  if (!view) return;
  std::vector<appkit::DrawOp> drawn = record_drawing([&] { view->draw_rect(view->bounds()); });
  // The lock is taken again only to store the result, after the view's code has returned.
  Locked l;
  object->drawing = std::move(drawn);
  ++object->displays;
}

}  // namespace
}  // namespace sim

namespace appkit {

using sim::Locked;

// ---- paths and text

void set_stroke_color(const Color& color) { sim::set_current_stroke(color); }

// False means that nothing is being drawn and the operation was left as it was.
bool set_current_compositing_operation(std::int64_t operation) {
  if (!sim::has_current_context()) return false;
  sim::set_current_operation(operation);
  return true;
}

bool has_current_graphics_context() { return sim::has_current_context(); }

// Without a current fill colour nothing is recorded. A DrawOp has one radius, so the smaller of
// the two is kept: 8 and 4 give 4.
void BezierPath::fill() const {
  const std::optional<Color> fill = sim::current_fill();
  if (!fill) return;
  DrawOp op;
  op.kind = DrawOp::Kind::RoundedFill;
  op.rect = rect_;
  op.radius = std::min(x_radius_, y_radius_);
  op.colors = {*fill};
  op.operation = sim::current_operation();
  sim::record(std::move(op));
}

// Works like fill with the stroke colour, and adds the line width. The recorded rectangle is the
// path's own, not widened by the line.
void BezierPath::stroke() const {
  const std::optional<Color> stroke = sim::current_stroke();
  if (!stroke) return;
  DrawOp op;
  op.kind = DrawOp::Kind::RoundedStroke;
  op.rect = rect_;
  op.radius = std::min(x_radius_, y_radius_);
  op.colors = {*stroke};
  op.line_width = line_width_;
  op.operation = sim::current_operation();
  sim::record(std::move(op));
}

namespace {
// Counts UTF-8 code points by skipping continuation bytes, those of the form 10xxxxxx. An e with
// an acute accent stored in two bytes counts once.
double characters(std::string_view text) {
  return static_cast<double>(
      std::ranges::count_if(text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}
Font font_of(const AttributedString& s) { return s.font.value_or(Font::system_font_of_size(12)); }
}  // namespace

// Measures one line with the same advance for every character: ten characters at an advance of 7
// are 70 wide. A line break adds no height.
cg::Size AttributedString::size() const {
  const Font f = font_of(*this);
  return {characters(string) * f.advance(), f.line_height()};
}

void AttributedString::draw_in_rect(cg::Rect rect) const {
  DrawOp op;
  op.kind = DrawOp::Kind::Text;
  op.text = string;
  op.font = font_of(*this);
  op.rect = rect;
  // Text without a colour is recorded with an empty colour list, and without a paragraph style the
  // operation keeps its default alignment and line breaking.
  if (color) op.colors = {*color};
  if (paragraph_style) {
    op.alignment = paragraph_style->alignment;
    op.line_break_mode = paragraph_style->line_break_mode;
  }
  op.operation = sim::current_operation();
  sim::record(std::move(op));
}

// ---- windows

Window Window::init_with_content_rect(cg::Rect rect, std::uint64_t, std::uint64_t, bool) {
  auto object = std::make_shared<WindowObject>();
  object->frame = rect;
  Locked l;
  sim::Model& m = l.m;
  sim::WindowModel w;
  while (m.windows.count(m.next_window_id) != 0) ++m.next_window_id;
  w.id = m.next_window_id++;
  // The program itself is the first process of the model, so the list must not be empty here.
  sim::ProcessModel& own = m.processes.front();
  w.pid = own.pid;
  w.element = std::make_shared<ax::ElementObject>(ax::ElementObject::Kind::Window, own.pid, w.id,
                                                   own.next_element_id++);
  w.corner_radius = std::nullopt;
  w.ordered_in = false;
  // The id is copied before the window is moved into the map.
  object->id = w.id;
  m.windows.emplace(w.id, std::move(w));
  // A new window starts at the bottom of the stack and not ordered in; order_front raises it.
  m.stacking.push_back(object->id);
  // sync finds the window by its id, so this has to follow the insertion into the map.
  sim::sync(m, *object);
  sim::program_windows(m).windows.push_back(object);
  return Window(std::move(object));
}

void Window::set_opaque(bool opaque) const {
  Locked l;
  object_->opaque = opaque;
}
void Window::set_background_color(const Color& color) const {
  Locked l;
  object_->background = color;
}
void Window::set_ignores_mouse_events(bool ignores) const {
  Locked l;
  object_->ignores_mouse = ignores;
}
void Window::set_has_shadow(bool shadow) const {
  Locked l;
  object_->shadow = shadow;
}
// The level is only stored. Stacking doesn't depend on it, as sync never reads it.
void Window::set_level(std::int64_t level) const {
  Locked l;
  object_->level = level;
}
void Window::set_collection_behavior(std::uint64_t behavior) const {
  Locked l;
  object_->behavior = behavior;
}

void Window::set_content_view(std::shared_ptr<CustomView> view) const {
  {
    Locked l;
    if (object_->id == 0) return;
    // The content view fills the whole frame, as these windows have no title bar area of their
    // own.
    if (view) view->frame.size = object_->frame.size;
    object_->view = std::move(view);
  }
  // Called after the block above has dropped the lock, since drawing runs the view's code.
  sim::display(object_);
}

std::shared_ptr<CustomView> Window::content_view() const {
  Locked l;
  return object_->view;
}

void Window::set_frame(cg::Rect frame, bool display) const {
  {
    Locked l;
    if (object_->id == 0) return;
    object_->frame = frame;
    // The view is resized even without a redraw, so that the next drawing pass gets the right
    // bounds.
    if (object_->view) object_->view->frame.size = frame.size;
    sim::sync(l.m, *object_);
  }
  if (display) sim::display(object_);
}

cg::Rect Window::frame() const {
  Locked l;
  return object_->frame;
}

void Window::order_front() const {
  {
    Locked l;
    if (object_->id == 0) return;
    object_->ordered_in = true;
    sim::sync(l.m, *object_);
  }
  sim::display(object_);
}

void Window::order_out() const {
  Locked l;
  if (object_->id == 0) return;
  // The window stays in the model and in the stacking list, and its last drawing is kept.
  object_->ordered_in = false;
  sim::sync(l.m, *object_);
}

bool Window::is_visible() const {
  Locked l;
  return object_->ordered_in;
}

std::uint32_t Window::window_number() const {
  Locked l;
  return object_->id;
}

void Window::release() const {
  std::shared_ptr<CustomView> view;
  {
    Locked l;
    // A second release finds the id at zero and does nothing.
    if (object_->id == 0) return;
    l.m.close_window(object_->id);
    object_->id = 0;
    object_->ordered_in = false;
    view = std::move(object_->view);
    std::erase(sim::program_windows(l.m).windows, object_);
  }
  // The view goes without the lock: its destructor may call back into the desktop.
}

}  // namespace appkit

namespace sim {

// Copies everything under one lock, so the snapshots agree with each other. Released windows are
// absent, and the class name stays empty for a window without a view.
std::vector<ProgramWindowSnapshot> Desktop::program_windows() const {
  Locked l;
  std::vector<ProgramWindowSnapshot> out;
  for (const auto& w : sim::program_windows(l.m).windows) {
    ProgramWindowSnapshot s;
    s.id = w->id;
    s.frame = w->frame;
    s.level = w->level;
    s.ordered_in = w->ordered_in;
    s.collection_behavior = w->behavior;
    s.opaque = w->opaque;
    s.ignores_mouse_events = w->ignores_mouse;
    s.has_shadow = w->shadow;
    s.background = w->background;
    if (w->view) s.content_view_class = std::string(w->view->class_name());
    s.drawing = w->drawing;
    s.displays = w->displays;
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace sim
}  // namespace drovik::macos
