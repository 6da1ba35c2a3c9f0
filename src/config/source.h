#pragma once
// The value source that configuration records are read from. One reading engine serves every
// source: a source only says what kind a value is, hands out its scalars, walks its tables and
// lists, and phrases the few messages that differ between sources. The TOML document is one
// source; configuration tables given by scripts are another.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/function_ref.h"

namespace drovik::config {

// Where a value stands in its source text: 1-based lines and columns (columns count code
// points); the end is just past the value.
struct SourceSpan {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  std::uint32_t end_line = 0;
  std::uint32_t end_column = 0;

  friend bool operator==(const SourceSpan&, const SourceSpan&) = default;
};

// Why a reading failed. The first failure ends the reading of the whole document, so an error
// only travels outwards; on its way it collects the keys that lead to the offending value.
struct ReadError {
  std::string message;
  // The offending value's place, when the source knows it.
  std::optional<SourceSpan> span;
  // Keys from the document's root to the offending value.
  std::vector<std::string> path;

  friend bool operator==(const ReadError&, const ReadError&) = default;
};

template <class T>
using ReadResult = std::expected<T, ReadError>;

// The visitors below take their callables by reference: no allocation per table.
using util::FunctionRef;

// The words of an enumeration, in declaration order.
using WordList = std::span<const std::string_view>;

class SourceValue;

using EntryVisitor = FunctionRef<ReadResult<void>(std::string_view key, const SourceValue& value)>;
using ElementVisitor = FunctionRef<ReadResult<void>(std::size_t index, const SourceValue& value)>;
// A variant given with its data: the name it is given by and the value holding the data.
using VariantVisitor = FunctionRef<ReadResult<void>(std::string_view name, const SourceValue& data)>;

// One value of a source, seen by the reading engine.
class SourceValue {
 public:
  enum class Kind : std::uint8_t {
    Unset,     // stands for no value: an optional field holding it stays absent
    Boolean,
    Integer,   // a whole number that fits an i64
    Float,
    String,    // text in valid UTF-8
    Bytes,     // a string that is not UTF-8
    Table,     // entries by key
    Array,     // elements by position
    DateTime,  // a date, a time or both
    Other,     // anything else the source can hold
  };

  virtual ~SourceValue() = default;

  virtual Kind kind() const = 0;
  // The scalars, each valid only for its kind.
  virtual bool boolean() const = 0;
  virtual std::int64_t integer() const = 0;
  virtual double floating() const = 0;
  // String and Bytes.
  virtual std::string_view text() const = 0;

  // How messages name this value where it was found: "integer `5`", "string \"a\"", "map", ...
  virtual std::string found() const = 0;

  // A failure about this value, placed where the source knows the value stands.
  virtual ReadError error(std::string message) const = 0;

  // The failure for a value of a kind that is not taken here:
  // "invalid type: {found}, expected {expected}".
  virtual ReadError invalid_type(std::string_view expected) const;
  // The same where a record, a list or a map is wanted.
  virtual ReadError invalid_container(std::string_view expected) const { return invalid_type(expected); }

  // Whether an Array in the place of a record gives the record's fields by position; a source
  // that says no reads such a value by key like a Table.
  virtual bool positional_records() const { return true; }

  // The entries of a Table (or of an Array read by key), in the order the source yields them.
  // A key that is not a text fails with "invalid type: ..., expected {key_expected}".
  virtual ReadResult<void> entries(std::string_view key_expected, EntryVisitor visit) const = 0;
  // The elements of a list in order; a value that is no list fails with
  // invalid_container(expected).
  virtual ReadResult<void> elements(std::string_view expected, ElementVisitor visit) const = 0;

  // Checks a value that is not read, or that is about to be tried in several forms: a source
  // whose values can hold what no configuration takes refuses it here.
  virtual ReadResult<void> walk() const { return {}; }

  // An enumeration word given as something other than a text: the index in `words`, or the
  // source's refusal.
  virtual ReadResult<std::size_t> word_from_other(WordList words) const = 0;

  // A table that holds one variant of an enumeration with data: its one entry, from the
  // variant's name to the data. No entry or several fail with
  // "invalid value: map, expected map with a single key". Only script tables give variants with
  // data; other sources refuse them as a wrong kind.
  virtual ReadResult<void> variant_entry(VariantVisitor visit) const;
};

// Message texts shared by every source.
std::string invalid_type_message(std::string_view found, std::string_view expected);
std::string invalid_value_message(std::string_view found, std::string_view expected);
std::string invalid_length_message(std::size_t length, std::string_view expected);
std::string missing_field_message(std::string_view field);
std::string duplicate_field_message(std::string_view field);
// "unknown variant `{word}`, expected {words}"
std::string unknown_variant_message(std::string_view word, WordList words);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`"
std::string words_text(WordList words);

}  // namespace drovik::config
