#pragma once
// Core Foundation: retained object handles, property-list values (numbers, strings, arrays,
// dictionaries, other objects), data, UUIDs, the main run loop and its sources, and absolute
// time.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace drovik::macos::cf {

// A retained OS object. Copying retains, destruction releases; a default handle is the null
// object that calls return on failure. Two handles are equal when they hold the same object.
template <class T>
class Ref {
 public:
  Ref() = default;
  explicit Ref(std::shared_ptr<T> object) : object_(std::move(object)) {}
  // A mutable object handed where an immutable one is expected (CFMutableDataRef as CFDataRef).
  template <class U>
    requires std::is_convertible_v<U*, T*>
  Ref(const Ref<U>& other) : object_(other.shared()) {}

  explicit operator bool() const { return object_ != nullptr; }
  T* get() const { return object_.get(); }
  T* operator->() const { return object_.get(); }
  T& operator*() const { return *object_; }
  const std::shared_ptr<T>& shared() const { return object_; }
  // Releases this handle's retain early.
  void reset() { object_.reset(); }

  friend bool operator==(const Ref& a, const Ref& b) { return a.object_ == b.object_; }

 private:
  std::shared_ptr<T> object_;
};

// Any Core Foundation object that is not a plain value (Accessibility elements and values,
// UUIDs, ...). Its description is what CFCopyDescription gives.
class Object {
 public:
  virtual ~Object() = default;
  virtual std::string description() const = 0;
};

class Value;
using Array = std::vector<Value>;
// Dictionaries of the window server and AppKit are keyed by strings; entries keep their order.
using Dictionary = std::vector<std::pair<std::string, Value>>;

// A CFTypeRef as the program reads it: null, CFBoolean, CFNumber (integer or floating point),
// CFString, CFArray, CFDictionary, or another object.
class Value {
 public:
  Value() = default;
  static Value boolean(bool v) { return Value(Storage(v)); }
  static Value integer(std::int64_t v) { return Value(Storage(v)); }
  static Value real(double v) { return Value(Storage(v)); }
  static Value string(std::string v) { return Value(Storage(std::move(v))); }
  static Value array(Array v) { return Value(Storage(std::make_shared<const Array>(std::move(v)))); }
  static Value dictionary(Dictionary v) {
    return Value(Storage(std::make_shared<const Dictionary>(std::move(v))));
  }
  static Value object(std::shared_ptr<const Object> v) { return Value(Storage(std::move(v))); }

  bool is_null() const { return std::holds_alternative<std::monostate>(value_); }
  explicit operator bool() const { return !is_null(); }

  // CFBooleanGetValue; none for another type.
  std::optional<bool> as_bool() const;
  // CFNumberGetValue with kCFNumberSInt64Type / kCFNumberSInt32Type: none for another type and
  // for a number that the type cannot hold exactly (a fraction, out of range, NaN).
  std::optional<std::int64_t> as_int64() const;
  std::optional<std::int32_t> as_int32() const;
  // CFNumberGetValue with kCFNumberDoubleType.
  std::optional<double> as_double() const;
  const std::string* as_string() const;
  const Array* as_array() const;
  const Dictionary* as_dictionary() const;
  const std::shared_ptr<const Object>* as_object() const;
  // CFDictionaryGetValue: the first entry with this key; null when absent or not a dictionary.
  const Value* find(std::string_view key) const;

  // CFEqual: same type and equal contents; objects are equal when they are the same object.
  friend bool operator==(const Value& a, const Value& b);

  // CFCopyDescription-like text, for logs and test messages.
  std::string description() const;

 private:
  using Storage = std::variant<std::monostate, bool, std::int64_t, double, std::string,
                               std::shared_ptr<const Array>, std::shared_ptr<const Dictionary>,
                               std::shared_ptr<const Object>>;
  explicit Value(Storage v) : value_(std::move(v)) {}
  Storage value_;
};

// A CFNumber array of integers, as the window-server calls take lists of ids.
Value integer_array(std::span<const std::int64_t> values);

// ---- Data

using UniChar = char16_t;

// CFData: immutable bytes.
struct DataObject {
  std::vector<std::uint8_t> bytes;
};
using Data = Ref<const DataObject>;
using MutableData = Ref<DataObject>;

Data data_create(std::span<const std::uint8_t> bytes);
// CFDataCreateMutable: empty; null only when faulted.
MutableData data_create_mutable(std::size_t capacity);
// CFDataIncreaseLength: adds `extra` zero bytes.
void data_increase_length(const MutableData& data, std::size_t extra);
// CFDataGetMutableBytePtr: null for a null or empty data.
std::uint8_t* data_get_mutable_byte_ptr(const MutableData& data);
// CFDataGetBytePtr: null for a null or empty data.
const std::uint8_t* data_get_byte_ptr(const Data& data);
// CFDataGetLength: 0 for a null data.
std::size_t data_get_length(const Data& data);

// ---- Strings

// CFStringCreateWithCharacters, with the string's text given in UTF-8. An unpaired surrogate
// becomes U+FFFD.
std::string string_create_with_characters(std::span<const UniChar> characters);

// The UTF-16 units of a UTF-8 text (what CFStringGetCharacters gives). Invalid bytes become
// U+FFFD.
std::u16string string_get_characters(std::string_view text);

// ---- UUIDs

// CFUUIDRef: 16 bytes.
class UuidObject final : public Object {
 public:
  explicit UuidObject(std::array<std::uint8_t, 16> bytes) : bytes_(bytes) {}
  const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
  std::string description() const override;

 private:
  std::array<std::uint8_t, 16> bytes_;
};
using Uuid = Ref<const UuidObject>;

// CFUUIDCreateFromString: "68753A44-4D6F-1226-9C60-0050E4C00067" (either case); null for any
// other text.
Uuid uuid_create_from_string(std::string_view text);
// CFUUIDCreateString: upper-case hexadecimal with dashes; none for a null UUID.
std::optional<std::string> uuid_create_string(const Uuid& uuid);

// ---- Run loop

// Run-loop modes.
inline constexpr std::string_view run_loop_default_mode = "kCFRunLoopDefaultMode";
inline constexpr std::string_view run_loop_common_modes = "kCFRunLoopCommonModes";

// CFRunLoopSourceRef: something that delivers callbacks on the run loop it is added to.
struct RunLoopSourceObject;
using RunLoopSource = Ref<RunLoopSourceObject>;
// CFRunLoopRef. The program only uses the main thread's run loop.
struct RunLoopObject;
using RunLoop = Ref<RunLoopObject>;

// CFRunLoopGetMain; null only when faulted.
RunLoop run_loop_get_main();
// CFRunLoopAddSource: the source's callbacks run while `run_loop` runs in `mode` (the common
// modes include the default mode). Adding an invalidated source does nothing.
void run_loop_add_source(const RunLoop& run_loop, const RunLoopSource& source, std::string_view mode);
// CFRunLoopRemoveSource.
void run_loop_remove_source(const RunLoop& run_loop, const RunLoopSource& source, std::string_view mode);
// CFRunLoopContainsSource.
bool run_loop_contains_source(const RunLoop& run_loop, const RunLoopSource& source, std::string_view mode);
// CFRunLoopSourceInvalidate: removes the source from every run loop and mode for good; callbacks
// not yet delivered are dropped.
void run_loop_source_invalidate(const RunLoopSource& source);
bool run_loop_source_is_valid(const RunLoopSource& source);
// CFCopyDescription of a source.
std::string run_loop_source_description(const RunLoopSource& source);

// CFMachPortRef: a Mach port wrapped for the run loop (an event tap is one).
struct MachPortObject;
using MachPort = Ref<MachPortObject>;
// CFMachPortCreateRunLoopSource: a source delivering the port's callbacks; null for a null or
// invalid port, or when the source cannot be made.
RunLoopSource mach_port_create_run_loop_source(const MachPort& port, std::int64_t order);
// CFMachPortIsValid.
bool mach_port_is_valid(const MachPort& port);
// CFMachPortInvalidate: for good; its run-loop sources are invalidated with it.
void mach_port_invalidate(const MachPort& port);

// CFRunLoopRunInMode results.
enum class RunLoopRunResult : std::int32_t { Finished = 1, Stopped = 2, TimedOut = 3, HandledSource = 4 };
// CFRunLoopRunInMode on the main run loop (call it on the main thread): delivers the callbacks
// of sources in `mode` until `seconds` have passed, or after the first one when
// `return_after_source_handled`. Application events stay queued.
RunLoopRunResult run_loop_run_in_mode(std::string_view mode, double seconds, bool return_after_source_handled);

// ---- Time

// CFAbsoluteTimeGetCurrent: seconds since 2001-01-01 00:00:00 UTC, by the wall clock.
double absolute_time_get_current();

}  // namespace drovik::macos::cf
