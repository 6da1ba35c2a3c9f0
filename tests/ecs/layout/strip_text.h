/*
 * Recursive descent turns a strip's display text back into a LayoutStrip, and text() goes the
 * other way, so a test can write both its input and its expectation as strings. parse_strip runs a
 * StripParser over the text, then adds the tabbed windows, which the grammar has no place for. The
 * parser's methods share one cursor that only moves forward, and the first mismatch throws
 * std::invalid_argument with its position.
 */
#pragma once
// Strips for the layout tests, written in their own display form:
//   parse_strip("[Single(1v1), Stack([Single(2v1), Tabs([3v1, 4v1])])]")

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ecs/layout/layout_strip.h"

namespace drovik::ecs::layout::testing {

// Window n of generation 1, printed nv1.
inline world::Entity w(std::uint32_t index) { return world::Entity(index, 1); }

class StripParser {
 public:
  explicit StripParser(std::string_view text) : text_(text) {}

  LayoutStrip strip() {
    LayoutStrip out(1, 0);
    expect("[");
    if (!take("]")) {
      // A comma commits to another column, so "[Single(1v1),]" throws: the "]" after it starts no
      // column.
      do out.columns.push_back(column());
      while (take(","));
      expect("]");
    }
    skip_space();
    if (at_ != text_.size()) fail("trailing text");
    return out;
  }

 private:
  Column column() {
    if (take("Stack(")) {
      Stack stack;
      expect("[");
      if (!take("]")) {
        do stack.rows.push_back(item());
        while (take(","));
        expect("]");
      }
      expect(")");
      return stack;
    }
    if (take("Fullscren(")) {
      Fullscren f{entity()};
      expect(")");
      return f;
    }
    // Column and StackItem are different types, so the row is unpacked and returned as what it
    // holds; item() yields only Single or Tabs.
    StackItem row = item();
    if (auto* single = std::get_if<Single>(&row)) return *single;
    return std::get<Tabs>(row);
  }

  StackItem item() {
    if (take("Single(")) {
      Single s{entity()};
      expect(")");
      return s;
    }
    expect("Tabs(");
    Tabs tabs;
    expect("[");
    if (!take("]")) {
      do tabs.windows.push_back(entity());
      while (take(","));
      expect("]");
    }
    expect(")");
    return tabs;
  }

  world::Entity entity() {
    // Read in its own statement, since C++ leaves the evaluation order of arguments open and the
    // index must be consumed before the generation.
    const std::uint32_t index = number();
    expect("v");
    return world::Entity(index, number());
  }

  std::uint32_t number() {
    skip_space();
    std::uint32_t n = 0;
    const std::size_t start = at_;
    while (at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_]))) {
      n = n * 10 + static_cast<std::uint32_t>(text_[at_++] - '0');
    }
    if (at_ == start) fail("a number");
    return n;
  }

  void skip_space() {
    while (at_ < text_.size() && text_[at_] == ' ') ++at_;
  }
  // On a mismatch only leading spaces are consumed, so callers can try one form after another. At
  // the end of the text substr gives an empty view, which matches no word.
  bool take(std::string_view word) {
    skip_space();
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }
  void expect(std::string_view word) {
    if (!take(word)) fail(fmt::format("'{}'", word));
  }
  [[noreturn]] void fail(const std::string& what) {
    throw std::invalid_argument(fmt::format("bad strip text, expected {} at {}: {}", what, at_, text_));
  }

  // Not owned: the caller's text must outlive the parser.
  std::string_view text_;
  std::size_t at_ = 0;
};

// A strip of space 1, row 0, with the given windows (by index) in tabbed_stacks.
inline LayoutStrip parse_strip(std::string_view text, const std::vector<std::uint32_t>& tabbed = {}) {
  LayoutStrip strip = StripParser(text).strip();
  for (std::uint32_t i : tabbed) strip.tabbed_stacks.insert(w(i));
  return strip;
}

inline std::string text(const LayoutStrip& strip) { return fmt::format("{}", strip); }

// The indices of the tabbed windows, sorted.
inline std::vector<std::uint32_t> tabbed_indices(const LayoutStrip& strip) {
  std::vector<std::uint32_t> out;
  for (world::Entity e : strip.tabbed_stacks) out.push_back(e.index());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace drovik::ecs::layout::testing
