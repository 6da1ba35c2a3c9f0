/*
 * Turns the results of Accessibility calls into typed values or errors, and attaches observers to
 * the main run loop or detaches them. The typed reads all go through get_attribute, which rules
 * out OS errors and null values, and then check the kind of value themselves. Elements leave here
 * through AXUIWrapper::from_ptr, which refuses null, so code holding a wrapper need not test it.
 */
#include "manager/os_util/ax.h"

#include <utility>

#include "log/log.h"
#include "util/debug.h"

namespace drovik::util {

namespace ax = macos::ax;
namespace cf = macos::cf;

namespace {

constexpr log::Target kAxLog{"drovik::util"};

Error missing_value(std::string_view name) {
  return Error::invalid_input(fmt::format("nullptr while getting attribute {}.", name));
}

}  // namespace

Result<cf::Value> AXUIAttributes::get_attribute(std::string_view name) const {
  cf::Value value;
  const ax::Error code = ax::copy_attribute_value(element_, name, value);
  if (code != ax::error_success) {
    return fail(Error::generic(fmt::format("{}: MacOS Error Code: {}", "drovik::util::AXUIAttributes::get_attribute", code)));
  }
  // Success with a null value is still an error here, so the typed reads can look into the value
  // without a null test of their own.
  if (value.is_null()) return fail(missing_value(name));
  return value;
}

Result<AXUIWrapper> AXUIAttributes::focused_window_element() const {
  constexpr std::string_view name = "AXFocusedWindow";
  Result<cf::Value> value = get_attribute(name);
  if (!value) return fail(std::move(value.error()));
  ax::Element element = ax::element_from_value(*value);
  // A value that is no element is reported with the same error as a missing one, before from_ptr
  // could give its own message, so the attribute's name is kept.
  if (!element) return fail(missing_value(name));
  return AXUIWrapper::from_ptr(std::move(element));
}

Result<std::string> AXUIAttributes::role() const {
  constexpr std::string_view name = "AXRole";
  Result<cf::Value> value = get_attribute(name);
  if (!value) return fail(std::move(value.error()));
  const std::string* text = value->as_string();
  if (text == nullptr) return fail(missing_value(name));
  return *text;
}

Result<std::vector<AXUIWrapper>> AXUIAttributes::windows() const {
  constexpr std::string_view name = "AXWindows";
  Result<cf::Value> value = get_attribute(name);
  if (!value) return fail(std::move(value.error()));
  const cf::Array* array = value->as_array();
  if (array == nullptr) return fail(missing_value(name));
  std::vector<AXUIWrapper> out;
  out.reserve(array->size());
  for (const cf::Value& entry : *array) {
    // from_ptr fails for an entry that yields no element, and that failure is dropped on purpose:
    // of three entries with a bad second one, the first and third are returned, in order.
    if (Result<AXUIWrapper> element = AXUIWrapper::from_ptr(ax::element_from_value(entry))) {
      out.push_back(std::move(*element));
    }
  }
  return out;
}

Result<AXUIWrapper> AXUIWrapper::from_ptr(ax::Element element) {
  if (!element) return fail(Error::invalid_input("drovik::util::AXUIWrapper::from_ptr: nullptr passed."));
  return AXUIWrapper(std::move(element));
}

void debug_fmt(DebugWriter& w, const AXUIWrapper&) { w.raw("AXUIWrapper"); }

Result<cf::Value> create_array(std::vector<cf::Value> objects) {
  cf::Value array = cf::Value::array(std::move(objects));
  if (array.is_null()) return fail(Error::invalid_input("drovik::util::create_array: can not create an array."));
  return array;
}

Result<void> add_run_loop(const ax::Observer& observer, std::string_view mode) {
  const cf::RunLoopSource source = ax::observer_get_run_loop_source(observer);
  const cf::RunLoop main = cf::run_loop_get_main();
  // Both are checked before anything is added, so a failure leaves the run loop as it was.
  if (!source || !main) {
    return fail(Error::permission_denied(
        fmt::format("Unable to register run loop source for observer {} ", fmt::ptr(observer.get()))));
  }
  DROVIK_DEBUG(kAxLog, "add runloop: {} observer {}", cf::run_loop_source_description(source), fmt::ptr(observer.get()));
  cf::run_loop_add_source(main, source, mode);
  return {};
}

void remove_run_loop(const ax::Observer& observer) {
  const cf::RunLoopSource source = ax::observer_get_run_loop_source(observer);
  if (!source) return;
  DROVIK_DEBUG(kAxLog, "removing runloop: {} observer {}", cf::run_loop_source_description(source),
               fmt::ptr(observer.get()));
  // Invalidating needs neither the run loop nor the mode given to add_run_loop, so callers need
  // not remember them. An invalidated source cannot be put back into use.
  cf::run_loop_source_invalidate(source);
}

}  // namespace drovik::util
