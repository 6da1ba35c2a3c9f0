#pragma once
// JSON text written and read directly, without an in-memory JSON value:
//   - TextWriter appends compact or pretty text straight into a string (or only counts it), for
//     the field-order text forms, the store file and the store's size measure;
//   - TextReader pulls one value at a time from JSON text with a nesting budget, and tells apart
//     the number texts that an in-memory value folds together ("-0" and "0", integers past 64
//     bits and floats).
// Both follow nlohmann's text conventions, so a value printed through nlohmann and the same value
// written here give the same bytes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "types/msgpack/error.h"

namespace drovik::types::json {

// The decode failure of the JSON readers is the one failure of every reader of this layer.
using DecodeError = msgpack::DecodeError;
template <class T>
using DecodeResult = msgpack::DecodeResult<T>;

class TextWriter {
 public:
  // Text into `out`: compact with no `indent`, else pretty with `indent` spaces per level, one
  // member or element per line and ": " after each key (the layout of nlohmann's dump(indent)).
  explicit TextWriter(std::string& out, std::optional<std::size_t> indent = std::nullopt)
      : out_(&out), indent_(indent) {}
  // Writes nothing; only size() grows (to measure a text without building it).
  static TextWriter counter(std::optional<std::size_t> indent = std::nullopt) { return TextWriter(indent); }

  // From now on records write their members in ascending byte order of their names, as their
  // JSON value form (an nlohmann object) prints them; by default they keep their field order.
  void write_members_by_name() { members_by_name_ = true; }
  bool members_by_name() const { return members_by_name_; }

  void null();
  void boolean(bool v);
  void integer(std::int64_t v);
  void uinteger(std::uint64_t v);
  // The shortest text that reads back as the same double, a whole value with ".0", large and
  // small magnitudes with an exponent; null when not finite.
  void number(double v);
  // Escaped as nlohmann escapes; ill-formed UTF-8 is written with U+FFFD in its place.
  void string(std::string_view v);

  void begin_object();
  // The next member's name; its value follows.
  void key(std::string_view name);
  void end_object();
  void begin_array();
  void end_array();

  // Bytes written (or counted) so far.
  std::size_t size() const { return size_; }

 private:
  explicit TextWriter(std::optional<std::size_t> indent) : indent_(indent) {}

  struct Level {
    bool empty = true;
  };

  void put(std::string_view text) {
    if (out_ != nullptr) out_->append(text);
    size_ += text.size();
  }
  void put(char c) {
    if (out_ != nullptr) out_->push_back(c);
    ++size_;
  }
  void newline();
  // Separator and layout before a value; nothing right after a key.
  void before_value();
  void close(char bracket);
  // A JSON string, without separator or layout.
  void quoted(std::string_view v);

  std::string* out_ = nullptr;
  std::optional<std::size_t> indent_;
  std::vector<Level> levels_;
  bool after_key_ = false;
  bool members_by_name_ = false;
  std::size_t size_ = 0;
};

// The text of one finite double as nlohmann prints it: "2.0", "0.1", "1e+16", "5e-324".
std::string number_text(double v);

// The JSON text forms of plain values, found with those of records and lists by
// argument-dependent lookup: json_write(writer, value).
inline void json_write(TextWriter& w, bool v) { w.boolean(v); }
inline void json_write(TextWriter& w, std::int32_t v) { w.integer(v); }
inline void json_write(TextWriter& w, std::int64_t v) { w.integer(v); }
inline void json_write(TextWriter& w, std::uint32_t v) { w.uinteger(v); }
inline void json_write(TextWriter& w, std::uint64_t v) { w.uinteger(v); }
inline void json_write(TextWriter& w, double v) { w.number(v); }
inline void json_write(TextWriter& w, const std::string& v) { w.string(v); }

template <class T>
void json_write(TextWriter& w, const std::optional<T>& v) {
  if (v) json_write(w, *v);
  else w.null();
}

template <class T>
void json_write(TextWriter& w, const std::vector<T>& items) {
  w.begin_array();
  for (const T& item : items) json_write(w, item);
  w.end_array();
}

// The compact JSON text of a value that has a json_write form.
template <class T>
std::string compact_text(const T& value) {
  std::string out;
  TextWriter w(out);
  json_write(w, value);
  return out;
}

// Writes an in-memory JSON value: the text of nlohmann's dump() (dump(indent) when the writer is
// pretty), written some times faster, and with ill-formed UTF-8 replaced where dump() would throw.
// JSON text has no binary values; one that a value holds is written as null.
void write_value(TextWriter& w, const nlohmann::json& value);

// The compact text of an in-memory JSON value, as the client prints its lines.
std::string value_text(const nlohmann::json& value);

// A JSON number as written: its kind follows from the text, not from its value.
struct Number {
  bool integral = false;  // written without fraction or exponent
  bool negative = false;  // written with a minus sign ("-0" included)
  // The integer's absolute value, when integral and at most 2^64 - 1.
  std::optional<std::uint64_t> magnitude;
  double real = 0;  // the nearest double ("-0" gives -0.0)

  // The signed 64-bit value of an integral number within that range ("-0" gives 0).
  std::optional<std::int64_t> as_i64() const;
};

class TextReader {
 public:
  enum class Kind : std::uint8_t { Null, Boolean, Number, String, Array, Object };

  struct Head {
    Kind kind = Kind::Null;
    bool boolean = false;
    Number number;
    std::string text;  // a String, unescaped
  };

  // `depth_budget` levels of arrays and objects may be open at once.
  TextReader(std::string_view text, std::size_t depth_budget) : text_(text), budget_(depth_budget) {}

  // Reads the next value. A scalar is consumed whole; an array or object consumes its opening
  // bracket, and its content is read with more_elements() or next_key() until they report its end.
  DecodeResult<Head> next();
  // Inside an array: true when another element follows (read it with next() or skip()); false
  // when the array ended, which closes it.
  DecodeResult<bool> more_elements();
  // Inside an object: the next member's name, its value to be read next; none when the object
  // ended, which closes it.
  DecodeResult<std::optional<std::string>> next_key();
  // Steps over the next value whole.
  DecodeResult<void> skip();
  // Nothing but whitespace may follow the value.
  DecodeResult<void> finish();

  std::size_t depth() const { return open_.size(); }

 private:
  void skip_whitespace();
  bool at_end() const { return pos_ >= text_.size(); }
  DecodeError syntax(std::string_view what) const;
  DecodeResult<void> literal(std::string_view word);
  DecodeResult<Number> number();
  DecodeResult<std::string> string();
  DecodeResult<void> open();

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t budget_;
  // One entry per open array or object: whether no element or member has been read yet.
  std::vector<bool> open_;
};

// How a JSON value is named in "invalid type" messages, as the MessagePack readers name theirs.
std::string describe(const TextReader::Head& head);

}  // namespace drovik::types::json
