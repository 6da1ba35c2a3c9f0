#pragma once
// Small operations on macOS objects: the retained handle of an Accessibility element with its
// attribute reads, array creation, and attaching an Accessibility observer to the main run
// loop. OS status codes and null results become the program's Error.

#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "errors/errors.h"
#include "macos/accessibility.h"
#include "macos/corefoundation.h"

namespace drovik::util {

class DebugWriter;
class AXUIWrapper;

// Reads of an element's attributes. Every one returns its value or an Error: an OS error code
// gives Generic "{}: MacOS Error Code: {}", a success without a value InvalidInput "nullptr
// while getting attribute {}.". A value of another kind than the attribute must hold counts as
// no value, so nothing is ever taken for what it is not.
class AXUIAttributes {
 public:
  // The attribute's value as the OS gives it.
  Result<macos::cf::Value> get_attribute(std::string_view name) const;
  // "AXFocusedWindow": an application's focused window.
  Result<AXUIWrapper> focused_window_element() const;
  // "AXRole".
  Result<std::string> role() const;
  // "AXWindows", in the application's order; entries that are not elements are left out.
  Result<std::vector<AXUIWrapper>> windows() const;

  const macos::ax::Element& element() const { return element_; }

 protected:
  explicit AXUIAttributes(macos::ax::Element element) : element_(std::move(element)) {}

 private:
  macos::ax::Element element_;
};

// A retained Accessibility element: the handle owns one reference and releases it when
// dropped; a copy retains again. Never null.
class AXUIWrapper : public AXUIAttributes {
 public:
  // Takes over the reference the caller owns (from a Create or Copy call); a null element is
  // InvalidInput "drovik::util::AXUIWrapper::from_ptr: nullptr passed.".
  static Result<AXUIWrapper> from_ptr(macos::ax::Element element);

  // Two handles are equal when they hold the same element.
  friend bool operator==(const AXUIWrapper& a, const AXUIWrapper& b) { return a.element() == b.element(); }

 private:
  explicit AXUIWrapper(macos::ax::Element element) : AXUIAttributes(std::move(element)) {}
};

// The diagnostic form is the bare name: "AXUIWrapper".
void debug_fmt(DebugWriter& w, const AXUIWrapper& element);

// A Core Foundation array of the given objects, in order. A failed creation is InvalidInput
// "drovik::util::create_array: can not create an array.".
Result<macos::cf::Value> create_array(std::vector<macos::cf::Value> objects);

// Attaches the observer's run-loop source to the main thread's run loop in `mode`, whichever
// thread calls; its callbacks then run on the main thread. Without a source or a main run loop:
// PermissionDenied "Unable to register run loop source for observer {} " (the observer's
// address).
Result<void> add_run_loop(const macos::ax::Observer& observer, std::string_view mode);

// Invalidates the observer's run-loop source, which takes it off every run loop and mode; an
// observer without a source is left alone.
void remove_run_loop(const macos::ax::Observer& observer);

}  // namespace drovik::util

// The display form is the element's address: "0x6000012c4a80".
template <>
struct fmt::formatter<drovik::util::AXUIWrapper> {
  constexpr auto parse(format_parse_context& ctx) { return ctx.begin(); }
  template <class Ctx>
  auto format(const drovik::util::AXUIWrapper& e, Ctx& ctx) const {
    return fmt::format_to(ctx.out(), "{}", fmt::ptr(e.element().get()));
  }
};
