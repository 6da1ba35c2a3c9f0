/*
 * Reads a desktop description from JSON and builds the simulated desktop from it. The text first
 * becomes a tree whose nodes remember their lines; typed read functions then turn the tree into
 * specs, throwing a Problem at the first bad value, which the parse functions turn into an error
 * result. Checks that span several elements, such as ids used twice or parents that do not exist,
 * are made only when a whole desktop is read. The Desktop constructor at the end applies a
 * finished description step by step, displays before applications.
 */
#include "macos/sim/description.h"

#include <cmath>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "macos/sim/model.h"

namespace drovik::macos::sim {

namespace {

// ---- a JSON tree that remembers the line of every value

struct Member;

// `kind` tells which one of the value fields counts; the others keep their defaults. Integer and
// Unsigned stay apart because the parser reports them separately and each can hold numbers the
// other cannot.
struct Node {
  enum class Kind { Null, Bool, Integer, Unsigned, Float, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::int64_t integer = 0;
  std::uint64_t unsigned_integer = 0;
  double real = 0;
  std::string text;
  std::vector<Node> items;
  // A named struct rather than a pair: a pair cannot hold the type that is still being defined.
  std::vector<Member> members;
  // For a container this is the line where it opens.
  std::size_t line = 0;
};

struct Member {
  std::string name;
  Node value;
};

// The line of the character the parser read last; the parser reads at most one character past
// a value, which is on the same line or is the newline that ends it.
struct LineCounter {
  std::size_t line = 1;
  std::size_t line_of_last = 1;
};

// Feeds the parser characters while counting lines. The counter sits outside and is reached by
// pointer, because the parser works on copies of the iterator. Each character must be stepped over
// once only, or its newline would count twice.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator() = default;
  CountingIterator(const char* p, LineCounter* counter) : p_(p), counter_(counter) {}
  reference operator*() const { return *p_; }
  CountingIterator& operator++() {
    counter_->line_of_last = counter_->line;
    if (*p_ == '\n') ++counter_->line;
    ++p_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator old = *this;
    ++*this;
    return old;
  }
  friend bool operator==(const CountingIterator& a, const CountingIterator& b) { return a.p_ == b.p_; }

 private:
  const char* p_ = nullptr;
  LineCounter* counter_ = nullptr;
};

// Receives the parser's events and builds the tree with a stack of open containers. A finished
// value goes into the container on top, or becomes the root when none is open. Returning false
// from an event stops the parse.
class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit TreeBuilder(const LineCounter& counter) : counter_(counter) {}

  bool null() override { return add(Node{}); }
  bool boolean(bool v) override {
    Node n;
    n.kind = Node::Kind::Bool;
    n.boolean = v;
    return add(std::move(n));
  }
  bool number_integer(number_integer_t v) override {
    Node n;
    n.kind = Node::Kind::Integer;
    n.integer = v;
    return add(std::move(n));
  }
  bool number_unsigned(number_unsigned_t v) override {
    Node n;
    n.kind = Node::Kind::Unsigned;
    n.unsigned_integer = v;
    return add(std::move(n));
  }
  bool number_float(number_float_t v, const string_t&) override {
    Node n;
    n.kind = Node::Kind::Float;
    n.real = v;
    return add(std::move(n));
  }
  bool string(string_t& v) override {
    Node n;
    n.kind = Node::Kind::String;
    n.text = std::move(v);
    return add(std::move(n));
  }
  // JSON text has no binary values, so this refuses the event.
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(Node::Kind::Object); }
  bool key(string_t& k) override {
    Node& object = stack_.back();
    // The parser would let a repeated name through, and lookups would then quietly use the first
    // one. Earlier members are already placed in the object when the next name arrives, so this
    // sees them all.
    for (const auto& [name, value] : object.members)
      if (name == k) {
        error_ = Error{counter_.line_of_last, fmt::format("member \"{}\" appears twice", k)};
        return false;
      }
    key_ = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Node::Kind::Array); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    std::string message = ex.what();
    // "[json.exception.parse_error.101] parse error at line 3, column 5: syntax error ..."
    if (auto bracket = message.find("] "); message.starts_with("[json.exception") && bracket != std::string::npos)
      message = message.substr(bracket + 2);
    if (auto colon = message.find(": "); message.starts_with("parse error at line") && colon != std::string::npos)
      message = message.substr(colon + 2);
    error_ = Error{counter_.line, std::move(message)};
    return false;
  }

  struct Error {
    std::size_t line;
    std::string message;
  };
  // Stays empty when the parse succeeds; callers look at it along with the parser's result.
  std::optional<Error> error_;
  Node root;

 private:
  bool add(Node n) {
    // The parser may have read one character past a number, possibly the newline after it;
    // `line_of_last` still names the line the number is on.
    n.line = counter_.line_of_last;
    if (stack_.empty()) {
      root = std::move(n);
    } else if (stack_.back().kind == Node::Kind::Array) {
      stack_.back().items.push_back(std::move(n));
    } else {
      // Uses up the name that the last key event stored.
      stack_.back().members.push_back(Member{std::move(key_), std::move(n)});
    }
    return true;
  }
  bool open(Node::Kind kind) {
    Node n;
    n.kind = kind;
    n.line = counter_.line_of_last;
    stack_.push_back(std::move(n));
    // Names read inside the container overwrite `key_`, so its own name is put aside until it
    // closes. For {"a": {"b": 1}}, "a" waits here while "b" is read.
    keys_.push_back(std::move(key_));
    return true;
  }
  bool close() {
    // The container leaves the stack before it is added, so that `add` sees its parent on top.
    Node n = std::move(stack_.back());
    stack_.pop_back();
    // The member name under which the container sits in its parent.
    key_ = std::move(keys_.back());
    keys_.pop_back();
    const std::size_t line = n.line;
    add(std::move(n));
    // `add` stamps the closing line; a container is reported where it opens.
    Node& placed = stack_.empty() ? root
                   : stack_.back().kind == Node::Kind::Array ? stack_.back().items.back()
                                                             : stack_.back().members.back().value;
    placed.line = line;
    return true;
  }

  const LineCounter& counter_;
  std::vector<Node> stack_;
  std::vector<std::string> keys_;
  std::string key_;
};

// ---- reading the tree

struct Problem {
  std::size_t line;
  std::string message;
};

// Checks one node at a time and returns it as a plain type. Each method takes the path of the
// node, such as displays[0].bounds, to name it in the message; a wrong kind or range ends the
// whole reading through `fail`.
class Reader {
 public:
  explicit Reader(std::string_view file) : file_(file) {}

  [[noreturn]] void fail(const Node& at, const std::string& path, const std::string& message) const {
    throw Problem{at.line, fmt::format("{}: {}", path, message)};
  }

  // Refusing unknown names turns a misspelled member into an error; otherwise it would be ignored
  // and its default used.
  void check_members(const Node& object, const std::string& path, std::initializer_list<std::string_view> known) const {
    if (object.kind != Node::Kind::Object) fail(object, path, "expected an object");
    for (const auto& [name, value] : object.members) {
      bool ok = false;
      for (auto k : known) ok = ok || k == name;
      if (!ok) fail(value, path, fmt::format("unknown member \"{}\"", name));
    }
  }

  // Null means the member was not given, and the read functions then leave the spec's default in
  // place. The pointer lasts as long as the tree.
  static const Node* member(const Node& object, std::string_view name) {
    for (const auto& [k, v] : object.members)
      if (k == name) return &v;
    return nullptr;
  }

  static std::string join(const std::string& path, std::string_view name) {
    return path.empty() ? std::string(name) : fmt::format("{}.{}", path, name);
  }

  bool boolean(const Node& n, const std::string& path) const {
    if (n.kind != Node::Kind::Bool) fail(n, path, "expected true or false");
    return n.boolean;
  }

  double number(const Node& n, const std::string& path) const {
    switch (n.kind) {
      case Node::Kind::Integer: return static_cast<double>(n.integer);
      case Node::Kind::Unsigned: return static_cast<double>(n.unsigned_integer);
      case Node::Kind::Float: return n.real;
      default: fail(n, path, "expected a number");
    }
  }

  // Takes whole numbers only, so 3.0 is refused. `max` must not be negative, as it is also
  // compared as an unsigned number.
  std::int64_t integer(const Node& n, const std::string& path, std::int64_t min, std::int64_t max) const {
    std::int64_t v = 0;
    if (n.kind == Node::Kind::Integer) {
      v = n.integer;
    } else if (n.kind == Node::Kind::Unsigned && n.unsigned_integer <= static_cast<std::uint64_t>(max)) {
      v = static_cast<std::int64_t>(n.unsigned_integer);
    } else if (n.kind == Node::Kind::Unsigned) {
      fail(n, path, fmt::format("expected an integer from {} to {}", min, max));
    } else {
      fail(n, path, "expected an integer");
    }
    if (v < min || v > max) fail(n, path, fmt::format("expected an integer from {} to {}", min, max));
    return v;
  }

  // Keeps the full 64-bit range, which `integer` cannot return; it serves the tags and attributes,
  // where the top bit may be set.
  std::uint64_t unsigned_integer(const Node& n, const std::string& path) const {
    if (n.kind == Node::Kind::Unsigned) return n.unsigned_integer;
    if (n.kind == Node::Kind::Integer && n.integer >= 0) return static_cast<std::uint64_t>(n.integer);
    fail(n, path, "expected an integer of at least 0");
  }

  std::string string(const Node& n, const std::string& path) const {
    if (n.kind != Node::Kind::String) fail(n, path, "expected a string");
    return n.text;
  }

  std::vector<double> numbers(const Node& n, const std::string& path, std::size_t count) const {
    // The length has to match exactly; neither missing nor extra numbers are accepted.
    if (n.kind != Node::Kind::Array || n.items.size() != count) fail(n, path, fmt::format("expected an array of {} numbers", count));
    std::vector<double> out;
    for (std::size_t i = 0; i < count; ++i) {
      const double v = number(n.items[i], fmt::format("{}[{}]", path, i));
      if (!std::isfinite(v)) fail(n.items[i], fmt::format("{}[{}]", path, i), "expected a finite number");
      out.push_back(v);
    }
    return out;
  }

  cg::Rect rect(const Node& n, const std::string& path) const {
    const auto v = numbers(n, path, 4);
    // The order is x, y, width, height. An origin may be negative, as for a display left of the
    // main one, but an empty area is refused.
    if (v[2] <= 0 || v[3] <= 0) fail(n, path, "width and height must be above 0");
    return {{v[0], v[1]}, {v[2], v[3]}};
  }

  cg::Size size(const Node& n, const std::string& path) const {
    // Unlike a rect, a size may be 0 in either direction.
    const auto v = numbers(n, path, 2);
    if (v[0] < 0 || v[1] < 0) fail(n, path, "width and height must be at least 0");
    return {v[0], v[1]};
  }

  // Hands the same node back once checked, so callers can go straight to its items.
  const Node& array(const Node& n, const std::string& path) const {
    if (n.kind != Node::Kind::Array) fail(n, path, "expected an array");
    return n;
  }

  std::string_view file_;
};

// Held as 64-bit values because they are passed as bounds to `integer`.
constexpr std::int64_t max_u32 = std::numeric_limits<std::uint32_t>::max();
constexpr std::int64_t max_i32 = std::numeric_limits<std::int32_t>::max();

DisplaySpec read_display(const Reader& r, const Node& n, const std::string& path) {
  r.check_members(n, path,
                  {"id", "uuid", "bounds", "menu_bar_height", "safe_area_top", "dock", "refresh_rate", "spaces",
                   "current_space"});
  DisplaySpec d;
  // The lowest id accepted is 1, which leaves 0 to mean that no id was given.
  if (auto* v = Reader::member(n, "id")) d.id = static_cast<cg::DirectDisplayId>(r.integer(*v, Reader::join(path, "id"), 1, max_u32));
  if (auto* v = Reader::member(n, "uuid")) {
    d.uuid = r.string(*v, Reader::join(path, "uuid"));
    // Tried with the same parser the display calls use, so a text they could not read is refused
    // here, with its line.
    if (!cf::uuid_create_from_string(d.uuid)) r.fail(*v, Reader::join(path, "uuid"), "expected a UUID text");
  }
  const Node* bounds = Reader::member(n, "bounds");
  // The one member a display must have; the others fall back to the spec's defaults.
  if (bounds == nullptr) r.fail(n, path, "missing member \"bounds\"");
  d.bounds = r.rect(*bounds, Reader::join(path, "bounds"));
  if (auto* v = Reader::member(n, "menu_bar_height"))
    d.menu_bar_height = static_cast<std::uint32_t>(r.integer(*v, Reader::join(path, "menu_bar_height"), 0, 1000));
  if (auto* v = Reader::member(n, "safe_area_top")) {
    d.safe_area_top = r.number(*v, Reader::join(path, "safe_area_top"));
    if (!(d.safe_area_top >= 0 && d.safe_area_top < 1000)) r.fail(*v, Reader::join(path, "safe_area_top"), "expected a number from 0 to 1000");
  }
  // A null dock counts the same as one left out.
  if (auto* v = Reader::member(n, "dock"); v != nullptr && v->kind != Node::Kind::Null) {
    const std::string p = Reader::join(path, "dock");
    // Side and size can each be left out and then keep the defaults of Dock.
    r.check_members(*v, p, {"side", "size"});
    Dock dock;
    if (auto* side = Reader::member(*v, "side")) {
      const std::string s = r.string(*side, Reader::join(p, "side"));
      if (s == "bottom") dock.side = Dock::Side::Bottom;
      else if (s == "left") dock.side = Dock::Side::Left;
      else if (s == "right") dock.side = Dock::Side::Right;
      else r.fail(*side, Reader::join(p, "side"), "expected \"bottom\", \"left\" or \"right\"");
    }
    if (auto* size = Reader::member(*v, "size")) {
      dock.size = r.number(*size, Reader::join(p, "size"));
      if (!(dock.size >= 0 && dock.size < 1000)) r.fail(*size, Reader::join(p, "size"), "expected a number from 0 to 1000");
    }
    d.dock = dock;
  }
  if (auto* v = Reader::member(n, "refresh_rate")) {
    d.refresh_rate = r.number(*v, Reader::join(path, "refresh_rate"));
    // The negated form refuses NaN as well. Keeping the rate at 1 or more matters to display
    // links, which divide a second by it: 1 gives a period of 1000000000 ns, 1000 gives 1000000.
    if (!(d.refresh_rate >= 1 && d.refresh_rate <= 1000)) r.fail(*v, Reader::join(path, "refresh_rate"), "expected a number from 1 to 1000");
  }
  if (auto* v = Reader::member(n, "spaces")) {
    const std::string p = Reader::join(path, "spaces");
    const Node& list = r.array(*v, p);
    // Leaving "spaces" out is allowed, but an empty list is not.
    if (list.items.empty()) r.fail(list, p, "a display needs at least one space");
    for (std::size_t i = 0; i < list.items.size(); ++i)
      d.space_ids.push_back(static_cast<SpaceId>(r.integer(list.items[i], fmt::format("{}[{}]", p, i), 1, std::numeric_limits<std::int64_t>::max())));
  }
  if (auto* v = Reader::member(n, "current_space")) {
    const std::string p = Reader::join(path, "current_space");
    const auto id = static_cast<SpaceId>(r.integer(*v, p, 1, std::numeric_limits<std::int64_t>::max()));
    // Stored as a position and not as an id: with spaces [4, 7], the current space 7 becomes 1.
    // The list must have been read already, so a display without "spaces" cannot name a current
    // one.
    auto it = std::find(d.space_ids.begin(), d.space_ids.end(), id);
    if (it == d.space_ids.end()) r.fail(*v, p, fmt::format("space {} is not one of the display's spaces", id));
    d.current_space = static_cast<std::size_t>(it - d.space_ids.begin());
  }
  return d;
}

DesktopDescription::Window read_window(const Reader& r, const Node& n, const std::string& path) {
  r.check_members(n, path,
                  {"id", "title", "role", "subrole", "identifier", "frame", "space", "minimized", "full_screen",
                   "tab_group", "corner_radius", "min_size", "max_size", "parent", "tags", "attributes",
                   "ignore_moves", "refuse_resizes", "refuse_focus", "redirect_focus", "width_grants"});
  // Most members go into the WindowSpec inside `w`. The full-screen flag sits next to it, because
  // the desktop acts on it after the window has been opened.
  DesktopDescription::Window w;
  WindowSpec& s = w.desc;
  // Prefixes a member name with the window's path, giving for instance
  // applications[0].windows[1].frame.
  const auto j = [&](std::string_view name) { return Reader::join(path, name); };
  if (auto* v = Reader::member(n, "id")) s.id = static_cast<WindowId>(r.integer(*v, j("id"), 1, max_i32));
  if (auto* v = Reader::member(n, "title")) s.title = r.string(*v, j("title"));
  if (auto* v = Reader::member(n, "role")) s.role = r.string(*v, j("role"));
  if (auto* v = Reader::member(n, "subrole")) s.subrole = r.string(*v, j("subrole"));
  if (auto* v = Reader::member(n, "identifier")) s.identifier = r.string(*v, j("identifier"));
  if (auto* v = Reader::member(n, "frame")) s.frame = r.rect(*v, j("frame"));
  if (auto* v = Reader::member(n, "space")) s.space = static_cast<SpaceId>(r.integer(*v, j("space"), 1, std::numeric_limits<std::int64_t>::max()));
  if (auto* v = Reader::member(n, "minimized")) s.minimized = r.boolean(*v, j("minimized"));
  if (auto* v = Reader::member(n, "full_screen")) w.full_screen = r.boolean(*v, j("full_screen"));
  if (auto* v = Reader::member(n, "tab_group")) s.tab_group = r.integer(*v, j("tab_group"), 0, std::numeric_limits<std::int64_t>::max());
  if (auto* v = Reader::member(n, "corner_radius")) {
    // Null and absent differ here: null clears the radius, while leaving the member out keeps the
    // spec's default.
    if (v->kind == Node::Kind::Null) s.corner_radius = std::nullopt;
    else s.corner_radius = r.number(*v, j("corner_radius"));
  }
  if (auto* v = Reader::member(n, "min_size")) s.min_size = r.size(*v, j("min_size"));
  if (auto* v = Reader::member(n, "max_size")) s.max_size = r.size(*v, j("max_size"));
  // A parent of 0 is allowed and means none; whether any other number names a window is checked
  // once all windows are known.
  if (auto* v = Reader::member(n, "parent")) s.parent = static_cast<WindowId>(r.integer(*v, j("parent"), 0, max_i32));
  if (auto* v = Reader::member(n, "tags")) s.tags = r.unsigned_integer(*v, j("tags"));
  if (auto* v = Reader::member(n, "attributes")) s.attributes = r.unsigned_integer(*v, j("attributes"));
  if (auto* v = Reader::member(n, "ignore_moves")) s.behaviour.ignore_moves = r.boolean(*v, j("ignore_moves"));
  if (auto* v = Reader::member(n, "refuse_resizes")) s.behaviour.refuse_resizes = r.boolean(*v, j("refuse_resizes"));
  if (auto* v = Reader::member(n, "refuse_focus")) s.behaviour.refuse_focus = r.boolean(*v, j("refuse_focus"));
  // Also checked later against every window, since the target may belong to an application further
  // down.
  if (auto* v = Reader::member(n, "redirect_focus"))
    s.behaviour.redirect_focus = static_cast<WindowId>(r.integer(*v, j("redirect_focus"), 1, max_i32));
  // The order of the list is kept, and its numbers have no range check.
  if (auto* v = Reader::member(n, "width_grants")) {
    const Node& list = r.array(*v, j("width_grants"));
    for (std::size_t i = 0; i < list.items.size(); ++i)
      s.behaviour.width_grants.push_back(r.number(list.items[i], fmt::format("{}[{}]", j("width_grants"), i)));
  }
  return w;
}

DesktopDescription::Application read_application(const Reader& r, const Node& n, const std::string& path) {
  r.check_members(n, path,
                  {"pid", "name", "bundle_id", "activation_policy", "finished_launching", "hidden",
                   "enhanced_user_interface", "answer_after_frames", "announces_moves", "windows"});
  DesktopDescription::Application a;
  ApplicationSpec& s = a.desc;
  const auto j = [&](std::string_view name) { return Reader::join(path, name); };
  if (auto* v = Reader::member(n, "pid")) s.pid = static_cast<Pid>(r.integer(*v, j("pid"), 1, max_i32));
  if (auto* v = Reader::member(n, "name")) s.name = r.string(*v, j("name"));
  // Null leaves the default, so writing it is the same as leaving the member out.
  if (auto* v = Reader::member(n, "bundle_id"); v != nullptr && v->kind != Node::Kind::Null) s.bundle_id = r.string(*v, j("bundle_id"));
  if (auto* v = Reader::member(n, "activation_policy")) {
    const std::string p = r.string(*v, j("activation_policy"));
    if (p == "regular") s.activation_policy = appkit::ActivationPolicy::Regular;
    else if (p == "accessory") s.activation_policy = appkit::ActivationPolicy::Accessory;
    else if (p == "prohibited") s.activation_policy = appkit::ActivationPolicy::Prohibited;
    else r.fail(*v, j("activation_policy"), "expected \"regular\", \"accessory\" or \"prohibited\"");
  }
  if (auto* v = Reader::member(n, "finished_launching")) s.finished_launching = r.boolean(*v, j("finished_launching"));
  // Kept outside the spec, because hiding happens after the application's windows have been
  // opened.
  if (auto* v = Reader::member(n, "hidden")) a.hidden = r.boolean(*v, j("hidden"));
  if (auto* v = Reader::member(n, "enhanced_user_interface"); v != nullptr && v->kind != Node::Kind::Null)
    s.enhanced_user_interface = r.boolean(*v, j("enhanced_user_interface"));
  if (auto* v = Reader::member(n, "answer_after_frames"))
    s.behaviour.answer_after_frames = static_cast<std::uint32_t>(r.integer(*v, j("answer_after_frames"), 0, 1000));
  if (auto* v = Reader::member(n, "announces_moves")) s.behaviour.announces_moves = r.boolean(*v, j("announces_moves"));
  // The windows stay with their application in the order written, which the later checks rely on
  // to find each one's node again by index.
  if (auto* v = Reader::member(n, "windows")) {
    const Node& list = r.array(*v, j("windows"));
    for (std::size_t i = 0; i < list.items.size(); ++i)
      a.windows.push_back(read_window(r, list.items[i], fmt::format("{}[{}]", j("windows"), i)));
  }
  return a;
}

DesktopDescription read_description(const Reader& r, const Node& root) {
  // Members are looked up by name, so their order in the text does not matter; the order of the
  // steps below does, as later ones use the ids gathered by earlier ones.
  r.check_members(root, "desktop",
                  {"os_version", "trusted", "dark", "low_power", "space_management_mode", "keyboard", "pointer",
                   "displays", "applications", "frontmost", "dock_process"});
  DesktopDescription d;
  if (auto* v = Reader::member(root, "os_version")) {
    const Node& list = r.array(*v, "os_version");
    if (list.items.empty() || list.items.size() > 3) r.fail(list, "os_version", "expected 1 to 3 integers");
    // Parts not given count as 0, so [14, 2] becomes 14.2.0.
    std::int64_t parts[3] = {0, 0, 0};
    for (std::size_t i = 0; i < list.items.size(); ++i)
      parts[i] = r.integer(list.items[i], fmt::format("os_version[{}]", i), 0, 1000);
    d.os_version = {parts[0], parts[1], parts[2]};
  }
  if (auto* v = Reader::member(root, "trusted")) d.trusted = r.boolean(*v, "trusted");
  if (auto* v = Reader::member(root, "dock_process")) d.dock_process = r.boolean(*v, "dock_process");
  if (auto* v = Reader::member(root, "dark")) d.dark = r.boolean(*v, "dark");
  if (auto* v = Reader::member(root, "low_power")) d.low_power = r.boolean(*v, "low_power");
  if (auto* v = Reader::member(root, "space_management_mode"))
    d.space_management_mode = static_cast<std::int32_t>(r.integer(*v, "space_management_mode", 0, 1));
  if (auto* v = Reader::member(root, "keyboard")) {
    // Null means no keyboard layout at all, while a missing member keeps the default one.
    if (v->kind == Node::Kind::Null) {
      d.keyboard = std::nullopt;
    } else {
      const std::string k = r.string(*v, "keyboard");
      if (k == "us") d.keyboard = KeyboardLayout::us_ansi();
      else if (k == "french") d.keyboard = KeyboardLayout::french();
      else r.fail(*v, "keyboard", "expected \"us\", \"french\" or null");
    }
  }
  if (auto* v = Reader::member(root, "pointer")) {
    const auto p = r.numbers(*v, "pointer", 2);
    d.pointer = {p[0], p[1]};
  }
  std::set<cg::DirectDisplayId> display_ids;
  std::set<SpaceId> space_ids;
  if (auto* v = Reader::member(root, "displays")) {
    const Node& list = r.array(*v, "displays");
    for (std::size_t i = 0; i < list.items.size(); ++i) {
      const std::string p = fmt::format("displays[{}]", i);
      DisplaySpec desc = read_display(r, list.items[i], p);
      // An id of 0 was not given and is left out of the check, so any number of displays may omit
      // theirs.
      if (desc.id != 0 && !display_ids.insert(desc.id).second) r.fail(list.items[i], p, fmt::format("display id {} is used twice", desc.id));
      for (SpaceId s : desc.space_ids)
        if (!space_ids.insert(s).second) r.fail(list.items[i], p, fmt::format("space id {} is used twice", s));
      d.displays.push_back(std::move(desc));
    }
  }
  std::set<Pid> pids;
  std::set<WindowId> window_ids;
  if (auto* v = Reader::member(root, "applications")) {
    const Node& list = r.array(*v, "applications");
    for (std::size_t i = 0; i < list.items.size(); ++i) {
      const std::string p = fmt::format("applications[{}]", i);
      DesktopDescription::Application app = read_application(r, list.items[i], p);
      if (app.desc.pid != 0 && !pids.insert(app.desc.pid).second) r.fail(list.items[i], p, fmt::format("pid {} is used twice", app.desc.pid));
      // May be null, but then `app.windows` is empty and the loop below does not use it.
      const Node* windows = Reader::member(list.items[i], "windows");
      for (std::size_t k = 0; k < app.windows.size(); ++k) {
        const WindowSpec& w = app.windows[k].desc;
        const Node& at = windows->items[k];
        const std::string wp = fmt::format("{}.windows[{}]", p, k);
        if (w.id != 0 && !window_ids.insert(w.id).second) r.fail(at, wp, fmt::format("window id {} is used twice", w.id));
        // Checks against the spaces listed in "displays", which is why those are read first. A
        // window cannot name a space of a display that gives no "spaces".
        if (w.space != 0 && space_ids.count(w.space) == 0) r.fail(at, wp, fmt::format("space {} is not a space of any display", w.space));
        // A window has to be somewhere, so a desktop without displays may list applications but no
        // windows.
        if (d.displays.empty()) r.fail(at, wp, "a window needs a display");
      }
      d.applications.push_back(std::move(app));
    }
  }
  // Windows name their parents and focus targets among every window.
  if (auto* v = Reader::member(root, "applications")) {
    // A second pass, since a parent may be listed after its child and the set of window ids is
    // complete only now. Index i in the result and in the tree mean the same application.
    for (std::size_t i = 0; i < d.applications.size(); ++i)
      for (std::size_t k = 0; k < d.applications[i].windows.size(); ++k) {
        const WindowSpec& w = d.applications[i].windows[k].desc;
        const Node& at = Reader::member(v->items[i], "windows")->items[k];
        const std::string wp = fmt::format("applications[{}].windows[{}]", i, k);
        if (w.parent != 0 && window_ids.count(w.parent) == 0) r.fail(at, wp, fmt::format("parent {} is not a window", w.parent));
        if (w.behaviour.redirect_focus && window_ids.count(*w.behaviour.redirect_focus) == 0)
          r.fail(at, wp, fmt::format("redirect_focus {} is not a window", *w.behaviour.redirect_focus));
      }
  }
  if (auto* v = Reader::member(root, "frontmost")) {
    d.frontmost = static_cast<Pid>(r.integer(*v, "frontmost", 1, max_i32));
    // Only pids written in the text are known here, so an application that leaves its pid out
    // cannot be named as frontmost.
    if (pids.count(*d.frontmost) == 0) r.fail(*v, "frontmost", fmt::format("no application has pid {}", *d.frontmost));
  }
  return d;
}

}  // namespace

namespace {

// Reads one element of a description with `read`; errors carry the reader's own words.
template <class T, class ReadFn>
Result<T> parse_element(std::string_view text, std::string_view what, ReadFn read) {
  LineCounter counter;
  TreeBuilder builder(counter);
  const bool ok = nlohmann::json::sax_parse(CountingIterator(text.data(), &counter),
                                           CountingIterator(text.data() + text.size(), &counter), &builder);
  // A parse can fail without a message of its own, hence the fallback text.
  if (!ok || builder.error_)
    return fail(Error::invalid_input(fmt::format("{}: {}", what, builder.error_ ? builder.error_->message : "not a JSON document")));
  try {
    // `what` serves as the path, so messages begin with it; the line that a Problem carries is
    // dropped here.
    return read(Reader(what), builder.root, std::string(what));
  } catch (const Problem& p) {
    return fail(Error::invalid_input(p.message));
  }
}

}  // namespace

Result<DisplaySpec> DesktopDescription::parse_display(std::string_view json, std::string_view what) {
  // Checks the display by itself. Whether its id or spaces clash with those of others is not
  // looked at, as read_description does that for whole desktops.
  return parse_element<DisplaySpec>(json, what, read_display);
}

Result<DesktopDescription::Application> DesktopDescription::parse_application(std::string_view json,
                                                                            std::string_view what) {
  return parse_element<Application>(json, what, read_application);
}

Result<DesktopDescription::Window> DesktopDescription::parse_window(std::string_view json, std::string_view what) {
  // Parents and focus targets are not looked up here, since a lone window has no others to compare
  // with.
  return parse_element<Window>(json, what, read_window);
}

Result<DesktopDescription> DesktopDescription::parse(std::string_view text, std::string_view file_name) {
  LineCounter counter;
  TreeBuilder builder(counter);
  const bool ok = nlohmann::json::sax_parse(CountingIterator(text.data(), &counter),
                                           CountingIterator(text.data() + text.size(), &counter), &builder);
  if (!ok || builder.error_) {
    const auto& e = builder.error_;
    // Without a recorded error, the line the parser had reached is the best position there is.
    return fail(Error::invalid_input(fmt::format("{}: line {}: {}", file_name, e ? e->line : counter.line,
                                                 e ? e->message : "not a JSON document")));
  }
  try {
    return read_description(Reader(file_name), builder.root);
  } catch (const Problem& p) {
    return fail(Error::invalid_input(fmt::format("{}: line {}: {}", file_name, p.line, p.message)));
  }
}

Result<DesktopDescription> DesktopDescription::load(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(Error::io(fmt::format("{}: cannot be read", path.string())));
  std::ostringstream text;
  // An empty file is no read error: it yields an empty text, which `parse` then refuses as invalid
  // input.
  text << in.rdbuf();
  if (in.bad()) return fail(Error::io(fmt::format("{}: cannot be read", path.string())));
  return parse(text.str(), path.string());
}

// Filled in directly, so none of the checks made on JSON apply. Whoever edits it has to keep ids
// unique, every window on a listed space and the frontmost pid among the applications.
DesktopDescription DesktopDescription::builtin() {
  DesktopDescription d;
  DisplaySpec display;
  display.id = 1;
  display.bounds = {{0, 0}, {1920, 1080}};
  display.menu_bar_height = 24;
  display.dock = Dock{Dock::Side::Bottom, 70};
  display.space_ids = {1, 2};
  d.displays.push_back(display);

  // Sets just the four fields that differ between these windows; the rest keep the spec's
  // defaults.
  const auto window = [](WindowId id, std::string title, cg::Rect frame, SpaceId space) {
    Window w;
    w.desc.id = id;
    w.desc.title = std::move(title);
    w.desc.frame = frame;
    w.desc.space = space;
    return w;
  };
  Application notes;
  notes.desc.pid = 503;
  notes.desc.name = "Notes";
  notes.desc.bundle_id = "com.apple.Notes";
  notes.windows.push_back(window(301, "Notes", {{300, 200}, {800, 600}}, 2));
  Application safari;
  safari.desc.pid = 502;
  safari.desc.name = "Safari";
  safari.desc.bundle_id = "com.apple.Safari";
  safari.windows.push_back(window(202, "Documentation", {{200, 80}, {1200, 800}}, 2));
  safari.windows.push_back(window(201, "Start Page", {{120, 100}, {1200, 800}}, 1));
  Application terminal;
  terminal.desc.pid = 501;
  terminal.desc.name = "Terminal";
  terminal.desc.bundle_id = "com.apple.Terminal";
  terminal.windows.push_back(window(102, "~/src \u2014 zsh", {{980, 60}, {900, 600}}, 1));
  terminal.windows.push_back(window(101, "~ \u2014 zsh", {{40, 60}, {900, 600}}, 1));
  // The order here is the order of launching. Together the applications have three windows on
  // space 1 and two on space 2.
  d.applications = {terminal, safari, notes};
  d.frontmost = 501;
  d.pointer = {960, 540};
  return d;
}

// Starts from a default desktop and goes through the same calls a test would use. Settings come
// first, then displays, so that windows find their spaces, and the focus comes last.
Desktop::Desktop(const DesktopDescription& description) : Desktop() {
  set_os_version(description.os_version);
  set_trusted(description.trusted);
  set_dark_appearance(description.dark);
  set_low_power_mode(description.low_power);
  set_space_management_mode(description.space_management_mode);
  set_keyboard_layout(description.keyboard);
  model_->pointer = description.pointer;  // where the pointer rests, not a movement
  for (const auto& display : description.displays) add_display(display);
  for (const auto& app : description.applications) {
    // The returned pid is used from here on, because the one in the spec may be 0 when none was
    // given; the same goes for window ids.
    const Pid pid = launch_application(app.desc);
    for (const auto& w : app.windows) {
      const WindowId id = open_window(pid, w.desc);
      // Entering full screen takes the id of an open window, so it has to follow open_window.
      if (w.full_screen) enter_full_screen(id);
    }
    // Done after the loop, once all of the application's windows are open.
    if (app.hidden) hide_application(pid);
  }
  // An application launched above may already act as the Dock; the check keeps a second one from
  // being started.
  if (description.dock_process && dock_pid() == 0) launch_dock();
  if (description.frontmost) {
    const WindowId focused = focused_window(*description.frontmost);
    // Focusing a window needs its id, and 0 means the application has none to focus; it is then
    // activated on its own.
    if (focused != 0) focus_window(focused);
    else activate_application(*description.frontmost);
  }
}

}  // namespace drovik::macos::sim
