#pragma once
// Diagnostic text forms, one set for the whole program:
//   structs   Frame { x: 0, y: 25 }      tuple variants  Window(Focus(East))
//   options   Some(3) / None             lists           [a, b]
//   strings   "quoted \"with\" escapes"  floats          2.0, 1e16, NaN
// Each form also has a multi-line ("pretty") layout with four-space indentation.
//
// A type takes part by providing, next to it (found by argument-dependent lookup):
//   void debug_fmt(drovik::util::DebugWriter& w, const T& value);
// and is then printed with fmt: fmt::format("{}", util::debug(value)).

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "util/float_text.h"

namespace drovik::util {

class DebugWriter;

// Rust-style escaping of a text as a quoted string: \" \\ \n \r \t \0 and \u{1b}.
std::string quote_debug(std::string_view text);

template <class T>
concept DebugFormattable = requires(DebugWriter& w, const T& v) { debug_fmt(w, v); };

class DebugWriter {
 public:
  DebugWriter(std::string& out, bool pretty) : out_(out), pretty_(pretty) {}

  bool pretty() const { return pretty_; }
  void raw(std::string_view text) { out_.append(text); }

  template <class T>
  void value(const T& v);

  class Struct;
  class Tuple;
  class List;
  class Map;
  Struct debug_struct(std::string_view name);
  Tuple debug_tuple(std::string_view name);
  List debug_list();
  Map debug_map();

 private:
  // Formats one nested value, indented when the layout is multi-line.
  template <class T>
  std::string nested(const T& v) {
    std::string s;
    DebugWriter inner(s, pretty_);
    inner.value(v);
    return pretty_ ? indent(s) : s;
  }
  static std::string indent(const std::string& s);

  std::string& out_;
  bool pretty_;
};

// Builders shared shape: an opening, entries separated by ", " (compact) or one per line
// with a trailing comma (pretty), and a closing.
class DebugWriter::Struct {
 public:
  Struct(DebugWriter& w, std::string_view name) : w_(w) { w_.raw(name); }
  template <class T>
  Struct& field(std::string_view name, const T& v) {
    std::string text = w_.nested(v);
    if (w_.pretty()) {
      w_.raw(any_ ? "" : " {\n");
      w_.raw("    ");
      w_.raw(name);
      w_.raw(": ");
      w_.raw(text);
      w_.raw(",\n");
    } else {
      w_.raw(any_ ? ", " : " { ");
      w_.raw(name);
      w_.raw(": ");
      w_.raw(text);
    }
    any_ = true;
    return *this;
  }
  void finish() {
    if (any_) w_.raw(w_.pretty() ? "}" : " }");
  }

 private:
  DebugWriter& w_;
  bool any_ = false;
};

class DebugWriter::Tuple {
 public:
  Tuple(DebugWriter& w, std::string_view name) : w_(w) { w_.raw(name); }
  template <class T>
  Tuple& field(const T& v) {
    std::string text = w_.nested(v);
    if (w_.pretty()) {
      w_.raw(any_ ? "" : "(\n");
      w_.raw("    ");
      w_.raw(text);
      w_.raw(",\n");
    } else {
      w_.raw(any_ ? ", " : "(");
      w_.raw(text);
    }
    any_ = true;
    return *this;
  }
  void finish() {
    if (any_) w_.raw(")");
  }

 private:
  DebugWriter& w_;
  bool any_ = false;
};

class DebugWriter::List {
 public:
  explicit List(DebugWriter& w) : w_(w) { w_.raw("["); }
  template <class T>
  List& entry(const T& v) {
    std::string text = w_.nested(v);
    if (w_.pretty()) {
      w_.raw(any_ ? "" : "\n");
      w_.raw("    ");
      w_.raw(text);
      w_.raw(",\n");
    } else {
      if (any_) w_.raw(", ");
      w_.raw(text);
    }
    any_ = true;
    return *this;
  }
  template <class Range>
  List& entries(const Range& r) {
    for (const auto& v : r) entry(v);
    return *this;
  }
  void finish() { w_.raw("]"); }

 private:
  DebugWriter& w_;
  bool any_ = false;
};

class DebugWriter::Map {
 public:
  explicit Map(DebugWriter& w) : w_(w) { w_.raw("{"); }
  template <class K, class V>
  Map& entry(const K& k, const V& v) {
    std::string key = w_.nested(k);
    std::string val = w_.nested(v);
    if (w_.pretty()) {
      w_.raw(any_ ? "" : "\n");
      w_.raw("    ");
      w_.raw(key);
      w_.raw(": ");
      w_.raw(val);
      w_.raw(",\n");
    } else {
      if (any_) w_.raw(", ");
      w_.raw(key);
      w_.raw(": ");
      w_.raw(val);
    }
    any_ = true;
    return *this;
  }
  void finish() { w_.raw("}"); }

 private:
  DebugWriter& w_;
  bool any_ = false;
};

inline DebugWriter::Struct DebugWriter::debug_struct(std::string_view name) { return Struct(*this, name); }
inline DebugWriter::Tuple DebugWriter::debug_tuple(std::string_view name) { return Tuple(*this, name); }
inline DebugWriter::List DebugWriter::debug_list() { return List(*this); }
inline DebugWriter::Map DebugWriter::debug_map() { return Map(*this); }

// Forms of the standard types.
void debug_fmt(DebugWriter& w, bool v);
void debug_fmt(DebugWriter& w, double v);
void debug_fmt(DebugWriter& w, float v);
void debug_fmt(DebugWriter& w, std::string_view v);
void debug_fmt(DebugWriter& w, const std::string& v);
void debug_fmt(DebugWriter& w, const char* v);
void debug_fmt(DebugWriter& w, std::monostate);

template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
void debug_fmt(DebugWriter& w, T v) {
  w.raw(fmt::format("{}", v));
}

template <class T>
void debug_fmt(DebugWriter& w, const std::optional<T>& v) {
  if (!v) {
    w.raw("None");
    return;
  }
  w.debug_tuple("Some").field(*v).finish();
}

// Ok(3) / Err(Generic("..."))
template <class T, class E>
void debug_fmt(DebugWriter& w, const std::expected<T, E>& v) {
  if (!v) {
    w.debug_tuple("Err").field(v.error()).finish();
    return;
  }
  if constexpr (std::is_void_v<T>) w.raw("Ok(())");
  else w.debug_tuple("Ok").field(*v).finish();
}

template <class T, class A>
void debug_fmt(DebugWriter& w, const std::vector<T, A>& v) {
  w.debug_list().entries(v).finish();
}

template <class K, class V, class C, class A>
void debug_fmt(DebugWriter& w, const std::map<K, V, C, A>& m) {
  auto b = w.debug_map();
  for (const auto& [k, v] : m) b.entry(k, v);
  b.finish();
}

template <class A, class B>
void debug_fmt(DebugWriter& w, const std::pair<A, B>& p) {
  w.debug_tuple("").field(p.first).field(p.second).finish();
}

template <class T>
void debug_fmt(DebugWriter& w, const std::shared_ptr<T>& p) {
  if (p) w.value(*p);
  else w.raw("null");
}

template <class T>
void DebugWriter::value(const T& v) {
  debug_fmt(*this, v);
}

template <class T>
struct Debug {
  const T& value;
  bool pretty = false;
};

// Wraps a value so that fmt prints its diagnostic form: "{}" compact.
template <class T>
Debug<T> debug(const T& v) {
  return Debug<T>{v, false};
}
// The multi-line layout of the diagnostic form.
template <class T>
Debug<T> debug_pretty(const T& v) {
  return Debug<T>{v, true};
}

template <class T>
std::string debug_string(const T& v, bool pretty = false) {
  std::string s;
  DebugWriter w(s, pretty);
  w.value(v);
  return s;
}

}  // namespace drovik::util

template <class T>
struct fmt::formatter<drovik::util::Debug<T>> {
  // Width, fill and precision are not applied to diagnostic forms.
  constexpr auto parse(format_parse_context& ctx) {
    auto it = ctx.begin();
    while (it != ctx.end() && *it != '}') ++it;
    return it;
  }
  template <class Ctx>
  auto format(const drovik::util::Debug<T>& d, Ctx& ctx) const {
    std::string s = drovik::util::debug_string(d.value, d.pretty);
    return std::copy(s.begin(), s.end(), ctx.out());
  }
};
