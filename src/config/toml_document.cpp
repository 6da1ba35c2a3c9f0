/*
 * Turns TOML text into the configuration document, or into one readable report of the first
 * failure. The text is parsed into a toml++ tree, the tree is checked for floats that overflowed
 * to infinity, and TomlValue then presents its nodes to the reading engine. Failures from all
 * three steps become a ReadError, which toml_error_report renders against the same text that was
 * parsed. Positions are 1-based and count code points, so small helpers convert between columns
 * and byte offsets before a line is cut.
 */
#include "config/toml_document.h"

#include <cmath>

#include <fmt/format.h>
#include "config/toml_parser.h"

#include "util/debug.h"
#include "util/float_text.h"
#include "util/utf8.h"

namespace drovik::config {
namespace {

using Kind = SourceValue::Kind;

SourceSpan span_of(const toml::source_region& region) {
  return {region.begin.line, region.begin.column, region.end.line, region.end.column};
}

// One node of a parsed TOML document, as the reading engine sees it.
class TomlValue final : public SourceValue {
 public:
  explicit TomlValue(const toml::node& node) : node_(node) {}

  Kind kind() const override {
    switch (node_.type()) {
      case toml::node_type::table: return Kind::Table;
      case toml::node_type::array: return Kind::Array;
      case toml::node_type::string: return Kind::String;
      case toml::node_type::integer: return Kind::Integer;
      case toml::node_type::floating_point: return Kind::Float;
      case toml::node_type::boolean: return Kind::Boolean;
      case toml::node_type::date:
      case toml::node_type::time:
      case toml::node_type::date_time: return Kind::DateTime;
      case toml::node_type::none: break;
    }
    return Kind::Other;
  }

  // The as_ functions return null when the node has another type, so callers must check kind()
  // before using these four accessors.
  bool boolean() const override { return node_.as_boolean()->get(); }
  std::int64_t integer() const override { return node_.as_integer()->get(); }
  double floating() const override { return node_.as_floating_point()->get(); }
  std::string_view text() const override { return node_.as_string()->get(); }

  std::string found() const override {
    switch (kind()) {
      case Kind::Boolean: return fmt::format("boolean `{}`", boolean());
      case Kind::Integer: return fmt::format("integer `{}`", integer());
      case Kind::Float: return fmt::format("floating point `{}`", util::float_with_point(floating()));
      case Kind::String: return fmt::format("string {}", util::quote_debug(text()));
      case Kind::Table: return "map";
      case Kind::Array: return "sequence";
      default: return std::string(type_name());
    }
  }

  ReadError error(std::string message) const override {
    ReadError e{std::move(message), std::nullopt, {}};
    if (node_.source().begin.line > 0) e.span = span_of(node_.source());
    return e;
  }

  ReadResult<void> entries(std::string_view, EntryVisitor visit) const override {
    // Needs a Table, as the pointer is not tested here. toml++ keeps its tables sorted by key, so
    // when several entries are bad, the first by key is reported, not the first in the text. The
    // TomlValue handed to the visitor is a temporary and must not be kept after the call.
    for (const auto& [key, child] : *node_.as_table()) {
      auto visited = visit(key.str(), TomlValue(child));
      if (!visited) return visited;
    }
    return {};
  }

  ReadResult<void> elements(std::string_view expected, ElementVisitor visit) const override {
    const toml::array* array = node_.as_array();
    if (array == nullptr) return std::unexpected(invalid_container(expected));
    for (std::size_t i = 0; i < array->size(); ++i) {
      auto visited = visit(i, TomlValue((*array)[i]));
      if (!visited) return visited;
    }
    return {};
  }

  // A word may also be written as a table whose one key is the word and whose value is empty.
  ReadResult<std::size_t> word_from_other(WordList words) const override {
    // For the words Natural and Reversed, `{ Reversed = {} }` gives index 1. Failures about the
    // table's shape are placed at the table itself, while an unknown word or unsuitable content is
    // placed at the inner value.
    const toml::table* table = node_.as_table();
    if (table == nullptr) return std::unexpected(error("wanted string or table"));
    if (table->empty()) return std::unexpected(error("wanted exactly 1 element, found 0 elements"));
    if (table->size() > 1) return std::unexpected(error("wanted exactly 1 element, more than 1 element"));
    // The iterator hands out references into the table only while it lives.
    const auto entry = table->begin();
    const toml::key& key = entry->first;
    const toml::node& content = entry->second;
    const TomlValue inner(content);
    std::size_t index = 0;
    while (index < words.size() && words[index] != key.str()) ++index;
    // The word is checked before its content, so an unknown word with bad content is reported as
    // unknown.
    if (index == words.size()) return std::unexpected(inner.error(unknown_variant_message(key.str(), words)));
    if (const toml::table* t = content.as_table()) {
      if (!t->empty()) return std::unexpected(inner.error("expected empty table"));
    } else if (const toml::array* a = content.as_array()) {
      if (!a->empty()) return std::unexpected(inner.error("expected empty array"));
    } else {
      return std::unexpected(inner.error(fmt::format("expected table, found {}", inner.type_name())));
    }
    return index;
  }

 private:
  std::string_view type_name() const {
    switch (kind()) {
      case Kind::String: return "string";
      case Kind::Integer: return "integer";
      case Kind::Float: return "float";
      case Kind::Boolean: return "boolean";
      case Kind::Table: return "table";
      case Kind::Array: return "array";
      default: return "datetime";
    }
  }

  // Held by reference: the parsed tree must outlive each TomlValue made from it.
  const toml::node& node_;
};

// The text of line `number` (from 1), without its line break.
std::string_view line_of(std::string_view text, std::uint32_t number) {
  for (std::uint32_t n = 1; n < number; ++n) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return {};
    text.remove_prefix(end + 1);
  }
  // On a last line with no break, find returns npos and substr keeps the whole rest.
  text = text.substr(0, text.find('\n'));
  if (text.ends_with('\r')) text.remove_suffix(1);
  return text;
}

// Byte offset of 1-based code-point column `column` in `line` (clamped to its end).
std::size_t byte_of_column(std::string_view line, std::uint32_t column) {
  std::size_t offset = 0;
  // Each step passes one lead byte and then its continuation bytes (10xxxxxx). In "é=1", column 2
  // gives byte 2, because é takes two bytes.
  for (std::uint32_t c = 1; c < column && offset < line.size(); ++c) {
    ++offset;
    while (offset < line.size() && (static_cast<unsigned char>(line[offset]) & 0xC0) == 0x80) ++offset;
  }
  return offset;
}

std::uint32_t columns_in(std::string_view text) {
  std::uint32_t count = 0;
  // Counts the bytes that start a code point, so "é=1" has three columns although it takes four
  // bytes.
  for (const char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  return count;
}

// The line as it can be shown safely: bytes that are not UTF-8 and control characters other
// than tabs each become U+FFFD, so columns still line up with the carets.
std::string printable_line(std::string_view line) {
  std::string shown;
  // Decoding comes first, so the loop sees valid UTF-8. The bytes of multi-byte characters are all
  // 0x80 or above and pass through untouched.
  for (const char c : util::decode_utf8_lossy(line)) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\t') || byte == 0x7F)
      shown += "\uFFFD";
    else
      shown += c;
  }
  return shown;
}

bool is_number_character(char c) {
  // Letters are included for prefixes, hexadecimal digits and exponents, as in 0xFF or 1e400.
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '.' ||
         c == '+' || c == '-';
}

// The TOML reader reports a number it cannot hold at the character after it; the report points
// at the number itself.
SourceSpan number_ending_at(std::string_view text, std::uint32_t line_number, std::uint32_t end_column) {
  // Walks back from the end column to the start of the number. For `x = 99999999999999999999`
  // reported at column 25, the end is byte 24, the walk stops at byte 4 after the space, and the
  // span runs from column 5 to column 25.
  const std::string_view line = line_of(text, line_number);
  const std::size_t end = byte_of_column(line, end_column);
  std::size_t begin = end;
  while (begin > 0 && is_number_character(line[begin - 1])) --begin;
  const std::uint32_t column = columns_in(line.substr(0, begin)) + 1;
  return {line_number, column, line_number, end_column};
}

ReadError from_parse_error(std::string_view text, const toml::parse_error& e) {
  const std::string_view description = e.description();
  const auto& at = e.source().begin;
  // The parser gives a single point, so the span is made one column wide and shows as one caret.
  ReadError error{std::string(description), SourceSpan{at.line, at.column, at.line, at.column + 1}, {}};
  const bool overflow = description.starts_with("Error while parsing floating-point: ") &&
                        description.ends_with(" could not be interpreted as a value");
  // Only the floating-point message is replaced; an integer outside 64 bits keeps the parser's
  // text. Both get the span of the whole number.
  if (overflow) error.message = "floating-point number overflowed";
  if (overflow || description.ends_with("is not representable in 64 bits"))
    error.span = number_ending_at(text, at.line, at.column);
  return error;
}

bool is_infinity_literal(std::string_view literal) {
  // One sign at most is dropped, so inf, +inf and -inf are accepted as deliberate infinities.
  if (literal.starts_with('+') || literal.starts_with('-')) literal.remove_prefix(1);
  return literal == "inf";
}

// A float literal that only reads as infinity (a hexadecimal one, whose overflow the TOML reader
// lets through) overflowed as surely as a decimal one it refuses.
ReadResult<void> refuse_overflowed_floats(std::string_view text, const toml::node& node) {
  // Descends through tables and arrays and stops at the first overflow found. The value alone
  // cannot tell a written inf from an overflow, so the literal is cut out of the source text and
  // compared.
  if (const toml::table* table = node.as_table()) {
    for (const auto& [key, child] : *table)
      if (auto checked = refuse_overflowed_floats(text, child); !checked) return checked;
  } else if (const toml::array* array = node.as_array()) {
    for (const toml::node& child : *array)
      if (auto checked = refuse_overflowed_floats(text, child); !checked) return checked;
  } else if (const auto* number = node.as_floating_point(); number && std::isinf(number->get())) {
    const SourceSpan span = span_of(node.source());
    const std::string_view line = line_of(text, span.line);
    const std::size_t begin = byte_of_column(line, span.column);
    const std::size_t end = span.end_line == span.line ? byte_of_column(line, span.end_column) : line.size();
    if (!is_infinity_literal(line.substr(begin, end - begin)))
      return std::unexpected(TomlValue(node).error("floating-point number overflowed"));
  }
  return {};
}

ReadResult<InnerConfig> read(std::string_view text) {
  toml::table root;
  try {
    // Parse failures arrive as exceptions and are turned into error values here, so callers handle
    // a single kind of failure.
    root = toml::parse(text);
  } catch (const toml::parse_error& e) {
    return std::unexpected(from_parse_error(text, e));
  }
  // Must run before the records are read; otherwise an overflowed literal would reach them as an
  // ordinary infinity.
  if (auto checked = refuse_overflowed_floats(text, root); !checked) return std::unexpected(std::move(checked.error()));
  return deserialize_inner_config(TomlValue(root));
}

}  // namespace

std::string toml_error_report(std::string_view text, const ReadError& error) {
  if (!error.span) {
    std::string path;
    for (const std::string& key : error.path) {
      if (!path.empty()) path += '.';
      path += key;
    }
    return fmt::format("{}\nin `{}`", error.message, path);
  }
  const SourceSpan& at = *error.span;
  const std::string_view line = line_of(text, at.line);
  // Keeps column at 1 or more, as the unsigned `column - 1` used for the padding below would wrap
  // around at 0.
  const std::uint32_t column = std::max<std::uint32_t>(at.column, 1);
  const std::uint32_t line_end = columns_in(line) + 1;
  // A value that continues on later lines is underlined to the end of its first line. Starting at
  // column 5 of a 12-character line, end is 13 and eight carets are drawn.
  const std::uint32_t end = at.end_line == at.line && at.end_column > column ? at.end_column : line_end;
  // At least one caret is drawn, even when the column lies at or past the end of the line.
  const std::uint32_t carets = end > column ? end - column : 1;
  const std::string number = std::to_string(at.line);
  const std::string gutter(number.size(), ' ');
  return fmt::format("TOML parse error at line {}, column {}\n{} |\n{} | {}\n{} | {}{}\n{}", at.line, at.column, gutter,
                     number, printable_line(line), gutter, std::string(column - 1, ' '), std::string(carets, '^'),
                     error.message);
}

Result<InnerConfig> read_toml_document(std::string_view text) {
  auto document = read(text);
  if (!document) return fail(Error::generic(toml_error_report(text, document.error())));
  return std::move(*document);
}

}  // namespace drovik::config
