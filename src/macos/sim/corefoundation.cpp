/*
 * Implements the CoreFoundation layer of the simulated desktop: typed values, byte buffers, text
 * conversion, UUIDs, run loop sources and the clock. Values, UUIDs and text conversion are plain
 * computation on their arguments. The run loop, the clock and the creation of mutable data go
 * through the shared simulation model under its lock, and some of those calls first ask the model
 * for a planned fault, which shows up as a null handle. A source carries its own validity flag and
 * list of modes, and running the loop is handed over to the model.
 */
#include "macos/corefoundation.h"

#include <cctype>
#include <chrono>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "macos/sim/desktop.h"
#include "macos/sim/model.h"
#include "util/float_text.h"

namespace drovik::macos::cf {

namespace {

// Stands in for anything that cannot be converted, in both directions between UTF-8 and UTF-16.
constexpr char32_t replacement = 0xFFFD;

// Expects a code point that is no surrogate and at most 0x10FFFF; the callers make sure of that.
// The lead byte tells the length and each later byte carries six bits: 0x20AC is written as E2 82
// AC.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// The code point starting at text[i], advancing i; U+FFFD for a malformed sequence (one byte
// consumed).
char32_t next_code_point(std::string_view text, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b0 = byte(i);
  std::size_t len = 0;
  char32_t c = 0;
  if (b0 < 0x80) {
    ++i;
    return b0;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    c = b0 & 0x1Fu;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    c = b0 & 0x0Fu;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    c = b0 & 0x07u;
  } else {
    ++i;
    return replacement;
  }
  // A sequence cut off by the end of the text consumes just its first byte, so the bytes left over
  // are looked at again on their own.
  if (i + len > text.size()) {
    ++i;
    return replacement;
  }
  for (std::size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      ++i;
      return replacement;
    }
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, then 0x82, then 0x20AC.
    c = (c << 6) | (byte(i + k) & 0x3Fu);
  }
  // The smallest code point that needs each length, indexed by `len`. It refuses overlong forms:
  // C0 80 decodes to 0, which is below 0x80, so it gives U+FFFD.
  constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < smallest[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++i;
    return replacement;
  }
  i += len;
  return c;
}

}  // namespace

// ---- Value

std::optional<bool> Value::as_bool() const {
  if (auto* v = std::get_if<bool>(&value_)) return *v;
  return std::nullopt;
}

// Converts a real only when nothing is lost: 3.0 gives 3, while 3.5, infinity and NaN give
// nothing. Booleans are not taken as numbers.
std::optional<std::int64_t> Value::as_int64() const {
  if (auto* v = std::get_if<std::int64_t>(&value_)) return *v;
  if (auto* d = std::get_if<double>(&value_)) {
    // Exact only: whole and inside the range (2^63 itself is outside).
    if (std::isfinite(*d) && std::trunc(*d) == *d && *d >= -9223372036854775808.0 && *d < 9223372036854775808.0)
      return static_cast<std::int64_t>(*d);
  }
  return std::nullopt;
}

// Builds on as_int64, so a whole real is accepted too; 2147483648 is one past the top of the range
// and gives nothing.
std::optional<std::int32_t> Value::as_int32() const {
  const std::optional<std::int64_t> v = as_int64();
  if (!v || *v < std::numeric_limits<std::int32_t>::min() || *v > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  return static_cast<std::int32_t>(*v);
}

// An integer is accepted as well, but beyond 2^53 it may be rounded to the nearest double.
std::optional<double> Value::as_double() const {
  if (auto* d = std::get_if<double>(&value_)) return *d;
  if (auto* v = std::get_if<std::int64_t>(&value_)) return static_cast<double>(*v);
  return std::nullopt;
}

const std::string* Value::as_string() const { return std::get_if<std::string>(&value_); }

// The pointer belongs to this value's shared array and must not be used after the last value that
// shares it is gone.
const Array* Value::as_array() const {
  auto* v = std::get_if<std::shared_ptr<const Array>>(&value_);
  return v == nullptr ? nullptr : v->get();
}

const Dictionary* Value::as_dictionary() const {
  auto* v = std::get_if<std::shared_ptr<const Dictionary>>(&value_);
  return v == nullptr ? nullptr : v->get();
}

const std::shared_ptr<const Object>* Value::as_object() const {
  return std::get_if<std::shared_ptr<const Object>>(&value_);
}

// Searches in stored order and returns the first match. A value that is not a dictionary gives
// null, just as a missing key does.
const Value* Value::find(std::string_view key) const {
  const Dictionary* d = as_dictionary();
  if (d == nullptr) return nullptr;
  for (const auto& [k, v] : *d)
    if (k == key) return &v;
  return nullptr;
}

bool operator==(const Value& a, const Value& b) {
  // The kinds must match first, so the integer 1 does not equal the real 1.0.
  if (a.value_.index() != b.value_.index()) return false;
  // Containers are held by shared pointer, and comparing those would compare addresses; looking
  // through them compares the contents. Objects do fall through to the comparison by address
  // below.
  if (auto* x = a.as_array()) return *x == *b.as_array();
  if (auto* x = a.as_dictionary()) return *x == *b.as_dictionary();
  return a.value_ == b.value_;
}

std::string Value::description() const {
  if (is_null()) return "null";
  if (auto b = std::get_if<bool>(&value_)) return *b ? "true" : "false";
  if (auto i = std::get_if<std::int64_t>(&value_)) return fmt::format("{}", *i);
  if (auto d = std::get_if<double>(&value_)) return util::float_debug(*d);
  if (auto s = as_string()) return fmt::format("\"{}\"", *s);
  if (auto a = as_array()) {
    std::string out = "(";
    for (std::size_t i = 0; i < a->size(); ++i) out += (i ? ", " : "") + (*a)[i].description();
    return out + ")";
  }
  if (auto d = as_dictionary()) {
    std::string out = "{";
    for (std::size_t i = 0; i < d->size(); ++i)
      out += fmt::format("{}{} = {}", i ? "; " : "", (*d)[i].first, (*d)[i].second.description());
    return out + "}";
  }
  // Every other kind has returned by now, so the value holds an object.
  return (*as_object())->description();
}

Value integer_array(std::span<const std::int64_t> values) {
  Array a;
  for (std::int64_t v : values) a.push_back(Value::integer(v));
  return Value::array(std::move(a));
}

// ---- Data

Data data_create(std::span<const std::uint8_t> bytes) {
  return Data(std::make_shared<const DataObject>(DataObject{{bytes.begin(), bytes.end()}}));
}

// The capacity only reserves memory. The length starts at 0, and data_increase_length has to grow
// it before there are bytes to point at.
MutableData data_create_mutable(std::size_t capacity) {
  sim::Locked l;
  if (l.m.take_fault(sim::Call::DataCreateMutable)) return {};
  auto data = std::make_shared<DataObject>();
  data->bytes.reserve(capacity);
  return MutableData(std::move(data));
}

// Added bytes are zero. Growing past the reserved capacity moves the storage, so byte pointers
// taken earlier must be fetched again.
void data_increase_length(const MutableData& data, std::size_t extra) {
  if (data) data->bytes.resize(data->bytes.size() + extra, 0);
}

std::uint8_t* data_get_mutable_byte_ptr(const MutableData& data) {
  if (!data || data->bytes.empty()) return nullptr;
  return data->bytes.data();
}

const std::uint8_t* data_get_byte_ptr(const Data& data) {
  if (!data || data->bytes.empty()) return nullptr;
  return data->bytes.data();
}

std::size_t data_get_length(const Data& data) { return data ? data->bytes.size() : 0; }

std::string string_create_with_characters(std::span<const UniChar> characters) {
  std::string out;
  out.reserve(characters.size());
  for (std::size_t i = 0; i < characters.size(); ++i) {
    const char32_t u = characters[i];
    // A high surrogate counts only with a low one right after it. D83D DE00 gives 0x10000 + (0x3D
    // << 10) + 0x200 = 0x1F600, and the extra step skips the second half.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < characters.size() && characters[i + 1] >= 0xDC00 &&
        characters[i + 1] <= 0xDFFF) {
      append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (characters[i + 1] - 0xDC00u));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      append_utf8(out, replacement);
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

std::u16string string_get_characters(std::string_view text) {
  std::u16string out;
  // Enough for any input: no UTF-8 sequence yields more UTF-16 units than it has bytes.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = next_code_point(text, i);
    if (c >= 0x10000) {
      // The reverse of the pairing above: 0x1F600 less 0x10000 is 0xF600, whose top bits 0x3D give
      // D83D and low ten bits 0x200 give DE00.
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

// ---- UUIDs

std::string UuidObject::description() const {
  // The handle made here is never null, so the optional always holds a text.
  return fmt::format("<CFUUID {}>", *uuid_create_string(Uuid(std::make_shared<const UuidObject>(bytes_))));
}

Uuid uuid_create_from_string(std::string_view text) {
  // 8-4-4-4-12 hexadecimal digits.
  if (text.size() != 36) return {};
  std::array<std::uint8_t, 16> bytes{};
  std::size_t b = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return {};
      ++i;
      continue;
    }
    const auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    const int hi = hex(text[i]);
    // The groups between the dashes have even lengths, so a pair never straddles a dash, and the
    // last pair starts at 34; i + 1 stays inside the 36 characters.
    const int lo = hex(text[i + 1]);
    if (hi < 0 || lo < 0) return {};
    bytes[b++] = static_cast<std::uint8_t>(hi * 16 + lo);
    i += 2;
  }
  return Uuid(std::make_shared<const UuidObject>(bytes));
}

std::optional<std::string> uuid_create_string(const Uuid& uuid) {
  if (!uuid) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < 16; ++i) {
    // Bytes 4, 6, 8 and 10 are where the dashes at text positions 8, 13, 18 and 23 fall. Digits
    // come out in upper case whatever the case of the text parsed.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out += fmt::format("{:02X}", uuid->bytes()[i]);
  }
  return out;
}

// ---- Run loop

RunLoop run_loop_get_main() {
  sim::Locked l;
  if (l.m.take_fault(sim::Call::RunLoopGetMain)) return {};
  return RunLoop(l.m.main_run_loop);
}

// Membership is kept on the source itself, and `run_loop` is checked for null only. Adding a mode
// twice leaves one entry, so one removal is enough to undo it.
void run_loop_add_source(const RunLoop& run_loop, const RunLoopSource& source, std::string_view mode) {
  if (!run_loop || !source || !source->valid.load()) return;
  sim::Locked l;
  auto& modes = source->modes;
  if (std::find(modes.begin(), modes.end(), mode) == modes.end()) modes.emplace_back(mode);
  // Wakes whoever waits on the model for run loop changes, so that a source added during a wait
  // can be noticed.
  l.m.run_loop_changed.notify_all();
}

void run_loop_remove_source(const RunLoop& run_loop, const RunLoopSource& source, std::string_view mode) {
  if (!run_loop || !source) return;
  sim::Locked l;
  std::erase(source->modes, mode);
}

bool run_loop_contains_source(const RunLoop& run_loop, const RunLoopSource& source, std::string_view mode) {
  if (!run_loop || !source || !source->valid.load()) return false;
  sim::Locked l;
  const auto& modes = source->modes;
  return std::find(modes.begin(), modes.end(), mode) != modes.end();
}

// Clearing the modes with the flag takes the source out of every mode at once; run_loop_add_source
// then refuses it.
void run_loop_source_invalidate(const RunLoopSource& source) {
  if (!source) return;
  sim::Locked l;
  source->valid.store(false);
  source->modes.clear();
}

bool run_loop_source_is_valid(const RunLoopSource& source) { return source && source->valid.load(); }

std::string run_loop_source_description(const RunLoopSource& source) {
  if (!source) return "(null)";
  return fmt::format("<CFRunLoopSource {:p} [{}]{}>", static_cast<const void*>(source.get()), source->description,
                     source->valid.load() ? "" : " invalid");
}

RunLoopRunResult run_loop_run_in_mode(std::string_view mode, double seconds, bool return_after_source_handled) {
  sim::Model& m = sim::model();
  std::unique_lock lock(m.mutex);
  const sim::Nanos now = m.monotonic_now();
  // A negative time becomes 0. The cap of 1e9 seconds is 1e18 ns, which fits a signed 64-bit count
  // that ends near 9.22e18.
  const double capped = std::clamp(seconds, 0.0, 1e9);
  const sim::Nanos deadline = now + std::chrono::duration_cast<sim::Nanos>(std::chrono::duration<double>(capped));
  bool handled = false;
  // run_main gets the lock itself, which is why this function holds a unique_lock instead of
  // sim::Locked.
  m.run_main(lock, mode, deadline, nullptr, false, return_after_source_handled, handled);
  if (handled && return_after_source_handled) return RunLoopRunResult::HandledSource;
  return RunLoopRunResult::TimedOut;
}

// ---- Time

double absolute_time_get_current() {
  // 2001-01-01 00:00:00 UTC in Unix time.
  constexpr double reference = 978307200.0;
  sim::Locked l;
  // The wall clock counts from 1970, so a Unix time of 978307260 gives 60.
  return std::chrono::duration<double>(l.m.wall_now()).count() - reference;
}

}  // namespace drovik::macos::cf
