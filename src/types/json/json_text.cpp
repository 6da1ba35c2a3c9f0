/*
 * Writes JSON text piece by piece and reads it back token by token, so neither direction needs a
 * value tree. TextWriter keeps a stack of open levels that decides where commas and line breaks
 * go, and write_value drives it from an existing tree. TextReader is pulled by its caller: next()
 * returns a scalar whole but only the start of an array or object. The caller then alternates
 * more_elements() or next_key() with reading or skipping one value until the container ends, and
 * calls finish() last. Errors are returned as values, and syntax errors carry a line and column.
 */
#include "types/json/json_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "util/debug.h"
#include "util/float_text.h"
#include "util/utf8.h"

namespace drovik::types::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Bytes from 0x80 up pass through unchanged, so UTF-8 sequences survive; the caller replaces
// invalid ones beforehand.
void escape_into(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out += kHex[static_cast<unsigned char>(c) >> 4];
          out += kHex[static_cast<unsigned char>(c) & 0xf];
        } else {
          out += c;
        }
    }
  }
}

}  // namespace

std::string number_text(double v) {
  // nlohmann's own shortest-digits routine, so that both writers print the same text.
  std::array<char, 64> buffer{};
  // The routine writes no terminating zero, so the returned end sets the length. It expects a
  // finite value, which TextWriter::number checks first.
  char* end = nlohmann::detail::to_chars(buffer.data(), buffer.data() + buffer.size(), v);
  return std::string(buffer.data(), end);
}

// Reads the indent without a check, so it may be called only when one is set. With an indent of 2
// and two open levels it adds four spaces.
void TextWriter::newline() {
  put('\n');
  const std::size_t spaces = *indent_ * levels_.size();
  // Without an output string the spaces are only counted in the size.
  if (out_ != nullptr) out_->append(spaces, ' ');
  size_ += spaces;
}

void TextWriter::before_value() {
  // key() has already written the comma and line break for this member, so its value follows
  // directly.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // A value at the top level has no neighbours and needs no separator.
  if (levels_.empty()) return;
  Level& level = levels_.back();
  if (!level.empty) put(',');
  level.empty = false;
  if (indent_) newline();
}

void TextWriter::close(char bracket) {
  const Level level = levels_.back();
  // The level is removed before the line break so that the bracket lines up with the parent's
  // indent. An empty container gets no break and stays "[]" or "{}".
  levels_.pop_back();
  if (!level.empty && indent_) newline();
  put(bracket);
}

void TextWriter::null() {
  before_value();
  put("null");
}

void TextWriter::boolean(bool v) {
  before_value();
  put(v ? "true" : "false");
}

void TextWriter::integer(std::int64_t v) {
  before_value();
  const fmt::format_int text(v);
  put(std::string_view(text.data(), text.size()));
}

void TextWriter::uinteger(std::uint64_t v) {
  before_value();
  const fmt::format_int text(v);
  put(std::string_view(text.data(), text.size()));
}

void TextWriter::number(double v) {
  before_value();
  // JSON has no text for NaN or infinity, so both become null.
  put(std::isfinite(v) ? number_text(v) : "null");
}

void TextWriter::string(std::string_view v) {
  before_value();
  quoted(v);
}

void TextWriter::quoted(std::string_view v) {
  // Most texts are plain ASCII with nothing to escape: one pass, copied as they are.
  const auto plain = [](char c) {
    const auto b = static_cast<unsigned char>(c);
    // Non-ASCII bytes count as not plain so that they reach the UTF-8 check below.
    return b >= 0x20 && b < 0x80 && c != '"' && c != '\\';
  };
  if (std::all_of(v.begin(), v.end(), plain)) {
    put('"');
    put(v);
    put('"');
    return;
  }
  std::string text;
  // Invalid UTF-8 is replaced to keep the output valid JSON. `text` is declared outside this block
  // because `v` goes on pointing into it.
  if (!util::is_valid_utf8(v)) {
    text = util::decode_utf8_lossy(v);
    v = text;
  }
  std::string escaped = "\"";
  escape_into(escaped, v);
  escaped += '"';
  put(escaped);
}

void TextWriter::begin_object() {
  before_value();
  put('{');
  // Pushed after before_value(), so the comma in front of this object is settled at the parent's
  // level and the new level starts empty.
  levels_.push_back({});
}

// Must be called inside an open object and be followed by exactly one value. It handles the
// separator itself: for a second member "b" it writes the comma, then "b" and the colon.
void TextWriter::key(std::string_view name) {
  Level& level = levels_.back();
  if (!level.empty) put(',');
  level.empty = false;
  if (indent_) newline();
  quoted(name);
  put(indent_ ? ": " : ":");
  // Tells the next before_value() to add nothing between the colon and the value.
  after_key_ = true;
}

void TextWriter::end_object() { close('}'); }

void TextWriter::begin_array() {
  before_value();
  put('[');
  levels_.push_back({});
}

void TextWriter::end_array() { close(']'); }

void write_value(TextWriter& w, const nlohmann::json& value) {
  using T = nlohmann::json::value_t;
  switch (value.type()) {
    case T::object:
      w.begin_object();
      // Members come out in the order of the object's map, which sorts them by name, not in the
      // order of insertion.
      for (const auto& [name, member] : value.get_ref<const nlohmann::json::object_t&>()) {
        w.key(name);
        write_value(w, member);
      }
      w.end_object();
      return;
    case T::array:
      w.begin_array();
      for (const nlohmann::json& element : value.get_ref<const nlohmann::json::array_t&>()) write_value(w, element);
      w.end_array();
      return;
    case T::string: w.string(value.get_ref<const std::string&>()); return;
    case T::boolean: w.boolean(value.get<bool>()); return;
    case T::number_integer: w.integer(value.get<std::int64_t>()); return;
    // Kept apart from the signed case because values above 2^63 - 1 do not fit a signed integer.
    case T::number_unsigned: w.uinteger(value.get<std::uint64_t>()); return;
    case T::number_float: w.number(value.get<double>()); return;
    // Binary and discarded values have no JSON text, so null stands in for them.
    case T::null:
    case T::binary:
    case T::discarded: w.null(); return;
  }
}

std::string value_text(const nlohmann::json& value) {
  std::string out;
  TextWriter w(out);
  write_value(w, value);
  return out;
}

std::optional<std::int64_t> Number::as_i64() const {
  // A number with a fraction or exponent gives nothing here, even 1.0, and so does one whose
  // digits overflow 64 bits.
  if (!integral || !magnitude) return std::nullopt;
  constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (!negative) {
    if (*magnitude > max) return std::nullopt;
    return static_cast<std::int64_t>(*magnitude);
  }
  // The negative side reaches one further than the positive: 2^63 is refused above but accepted
  // here as -2^63.
  if (*magnitude > max + 1) return std::nullopt;
  // Two's complement negation of the magnitude, -2^63 included.
  return static_cast<std::int64_t>(~*magnitude + 1);
}

void TextReader::skip_whitespace() {
  while (!at_end()) {
    const char c = text_[pos_];
    // JSON allows just these four blanks, fewer than the usual space test.
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
    ++pos_;
  }
}

DecodeError TextReader::syntax(std::string_view what) const {
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i < pos_ && i < text_.size(); ++i) {
    if (text_[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return DecodeError::custom(fmt::format("{} at line {} column {}", what, line, column));
}

DecodeResult<void> TextReader::literal(std::string_view word) {
  // Compares just the word's own length, so "nullx" passes here and the "x" fails in the call that
  // follows. A text that ends early gives a shorter piece and fails.
  if (text_.substr(pos_, word.size()) != word) return std::unexpected(syntax("expected value"));
  pos_ += word.size();
  return {};
}

DecodeResult<void> TextReader::open() {
  // open_ has one entry for each container not yet closed, so its size is the current depth. With
  // a budget of 2, a third nested bracket fails.
  if (open_.size() >= budget_) return std::unexpected(DecodeError::depth_limit());
  ++pos_;
  // True means that no element was read yet, so the first one needs no comma before it.
  open_.push_back(true);
  return {};
}

// The caller has checked that the current character is '-' or a digit, so the first access needs
// no end test.
DecodeResult<Number> TextReader::number() {
  const std::size_t start = pos_;
  Number n;
  const auto digit = [&] { return !at_end() && text_[pos_] >= '0' && text_[pos_] <= '9'; };
  if (text_[pos_] == '-') {
    n.negative = true;
    ++pos_;
  }
  // The integer part: "0" alone or digits without a leading zero.
  const std::size_t int_start = pos_;
  if (!digit()) return std::unexpected(syntax("invalid number"));
  // After a leading zero the integer part ends: "01" yields 0 and leaves the 1 for the next call
  // to refuse.
  if (text_[pos_] == '0') {
    ++pos_;
  } else {
    while (digit()) ++pos_;
  }
  const std::size_t int_end = pos_;
  std::size_t frac_start = pos_;
  std::size_t frac_end = pos_;
  if (!at_end() && text_[pos_] == '.') {
    ++pos_;
    frac_start = pos_;
    if (!digit()) return std::unexpected(syntax("invalid number"));
    while (digit()) ++pos_;
    frac_end = pos_;
  }
  bool has_exponent = false;
  if (!at_end() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    has_exponent = true;
    ++pos_;
    if (!at_end() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (!digit()) return std::unexpected(syntax("invalid number"));
    while (digit()) ++pos_;
  }
  // A point is always followed by at least one digit here, so an empty fraction means there was no
  // point. 1.0 and 1e3 are therefore not integral.
  n.integral = frac_end == frac_start && !has_exponent;

  const std::string_view digits = text_.substr(int_start, int_end - int_start);
  if (n.integral) {
    std::uint64_t magnitude = 0;
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    // Digits beyond 2^64 - 1 leave the magnitude unset while the number stays integral; its
    // approximate value is still in `real`. The sign is not part of `digits`.
    if (ec == std::errc() && ptr == digits.data() + digits.size()) n.magnitude = magnitude;
  }

  const std::string_view token = text_.substr(start, pos_ - start);
  const auto [ptr, ec] = util::read_decimal(token.data(), token.data() + token.size(), n.real);
  if (ec != std::errc()) return std::unexpected(syntax("invalid number"));
  // JSON writes no infinity: this one is a number too large for a double. One too small reads
  // as zero.
  if (std::isinf(n.real)) {
    // Moves back so that the error points at the start of the number, not behind it.
    pos_ = start;
    return std::unexpected(syntax(fmt::format("number {} out of range", token)));
  }
  return n;
}

// Works in two passes: the first finds the closing quote and checks the bytes, the second decodes
// escapes and runs only if there were some.
DecodeResult<std::string> TextReader::string() {
  ++pos_;  // the opening quote
  const std::size_t start = pos_;
  bool escaped = false;
  while (true) {
    if (at_end()) return std::unexpected(syntax("unterminated string"));
    const char c = text_[pos_];
    if (c == '"') break;
    if (static_cast<unsigned char>(c) < 0x20) return std::unexpected(syntax("control character in string"));
    if (c == '\\') {
      escaped = true;
      // Steps over the escaped character so that \" does not end the string. A control character
      // here escapes the test above, but the second pass refuses it as an invalid escape.
      ++pos_;
      if (at_end()) return std::unexpected(syntax("unterminated string"));
    }
    ++pos_;
  }
  const std::string_view raw = text_.substr(start, pos_ - start);
  if (const auto bad = util::utf8_error_offset(raw)) {
    // Puts the error position on the first bad byte instead of the end of the string.
    pos_ = start + *bad;
    return std::unexpected(syntax("invalid UTF-8 in string"));
  }
  ++pos_;  // the closing quote
  if (!escaped) return std::string(raw);

  std::string out;
  out.reserve(raw.size());
  const auto hex4 = [&](std::size_t at) -> std::optional<std::uint32_t> {
    if (at + 4 > raw.size()) return std::nullopt;
    std::uint32_t v = 0;
    const auto [ptr, ec] = std::from_chars(raw.data() + at, raw.data() + at + 4, v, 16);
    // All four characters must be hex digits. from_chars stops at the first other one, so "12g4"
    // converts but ends early and is refused here.
    if (ec != std::errc() || ptr != raw.data() + at + 4) return std::nullopt;
    return v;
  };
  const auto fail = [&](std::string_view what) {
    // Point at the string's start: the escape's position inside it is not tracked.
    pos_ = start - 1;
    return std::unexpected(syntax(what));
  };
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\') {
      out += raw[i];
      continue;
    }
    // This stays in range because the first pass made sure that a character follows each
    // backslash.
    const char e = raw[++i];
    switch (e) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        auto unit = hex4(i + 1);
        if (!unit) return fail("invalid \\u escape in string");
        // Leaves i on the last hex digit; the loop's own increment moves past it.
        i += 4;
        std::uint32_t code = *unit;
        // A low surrogate is valid only as the second half of a pair, which the next branch
        // consumes together with the first.
        if (code >= 0xdc00 && code <= 0xdfff) return fail("unpaired surrogate in string");
        if (code >= 0xd800 && code <= 0xdbff) {
          auto low = i + 2 < raw.size() && raw[i + 1] == '\\' && raw[i + 2] == 'u' ? hex4(i + 3) : std::nullopt;
          if (!low || *low < 0xdc00 || *low > 0xdfff) return fail("unpaired surrogate in string");
          // Six characters: the backslash, the u and the four digits of the second half.
          i += 6;
          code = 0x10000 + ((code - 0xd800) << 10) + (*low - 0xdc00);
        }
        util::append_utf8(out, code);
        break;
      }
      default: return fail("invalid escape in string");
    }
  }
  return out;
}

DecodeResult<TextReader::Head> TextReader::next() {
  skip_whitespace();
  if (at_end()) return std::unexpected(syntax("unexpected end of text"));
  Head h;
  switch (text_[pos_]) {
    case 'n':
      if (auto v = literal("null"); !v) return std::unexpected(v.error());
      h.kind = Kind::Null;
      return h;
    case 't':
    case 'f': {
      const bool value = text_[pos_] == 't';
      if (auto v = literal(value ? "true" : "false"); !v) return std::unexpected(v.error());
      h.kind = Kind::Boolean;
      h.boolean = value;
      return h;
    }
    case '"': {
      auto s = string();
      if (!s) return std::unexpected(s.error());
      h.kind = Kind::String;
      h.text = std::move(*s);
      return h;
    }
    case '[':
    case '{': {
      // The kind is taken before open(), which steps over the bracket.
      h.kind = text_[pos_] == '[' ? Kind::Array : Kind::Object;
      if (auto v = open(); !v) return std::unexpected(v.error());
      return h;
    }
    default: {
      const char c = text_[pos_];
      // Refuses forms such as "+1" and ".5" before number() is entered.
      if (c != '-' && (c < '0' || c > '9')) return std::unexpected(syntax("expected value"));
      auto n = number();
      if (!n) return std::unexpected(n.error());
      h.kind = Kind::Number;
      h.number = *n;
      return h;
    }
  }
}

// Call this only when the innermost open container is an array and its previous element was fully
// read. True leaves the reader in front of the next element with the comma consumed.
DecodeResult<bool> TextReader::more_elements() {
  skip_whitespace();
  if (!at_end() && text_[pos_] == ']') {
    ++pos_;
    open_.pop_back();
    return false;
  }
  if (!open_.back()) {
    if (at_end() || text_[pos_] != ',') return std::unexpected(syntax("expected ',' or ']'"));
    ++pos_;
  }
  // After "[1," this returns true without looking further, so the trailing comma in "[1,]" fails
  // in next(), which finds no value at the bracket.
  open_.back() = false;
  return true;
}

DecodeResult<std::optional<std::string>> TextReader::next_key() {
  skip_whitespace();
  if (!at_end() && text_[pos_] == '}') {
    ++pos_;
    open_.pop_back();
    // No name means that the object was closed; an empty name "" is a real member and comes back
    // as an empty string.
    return std::nullopt;
  }
  if (!open_.back()) {
    if (at_end() || text_[pos_] != ',') return std::unexpected(syntax("expected ',' or '}'"));
    ++pos_;
    skip_whitespace();
  }
  open_.back() = false;
  // Also catches a trailing comma, since a '}' after it is not a name.
  if (at_end() || text_[pos_] != '"') return std::unexpected(syntax("expected member name"));
  auto name = string();
  if (!name) return std::unexpected(name.error());
  skip_whitespace();
  if (at_end() || text_[pos_] != ':') return std::unexpected(syntax("expected ':'"));
  // The reader now stands before the member's value, which must be read or skipped before the next
  // call. Repeated names are returned as they come.
  ++pos_;
  return std::optional<std::string>(std::move(*name));
}

// Reads the value in full and drops it, so malformed text inside a skipped value is still an
// error.
DecodeResult<void> TextReader::skip() {
  auto h = next();
  if (!h) return std::unexpected(h.error());
  if (h->kind == Kind::Array) {
    while (true) {
      auto more = more_elements();
      if (!more) return std::unexpected(more.error());
      if (!*more) return {};
      // Recursion is bounded by the depth budget.
      if (auto v = skip(); !v) return v;
    }
  }
  if (h->kind == Kind::Object) {
    while (true) {
      auto name = next_key();
      if (!name) return std::unexpected(name.error());
      if (!*name) return {};
      if (auto v = skip(); !v) return v;
    }
  }
  return {};
}

// Called after the top-level value, since next() stops right behind it: "1 2" reads as 1 and fails
// here.
DecodeResult<void> TextReader::finish() {
  skip_whitespace();
  if (!at_end()) return std::unexpected(syntax("trailing characters"));
  return {};
}

std::string describe(const TextReader::Head& h) {
  switch (h.kind) {
    case TextReader::Kind::Null: return "null";
    case TextReader::Kind::Boolean: return fmt::format("boolean `{}`", h.boolean);
    case TextReader::Kind::Number:
      if (auto i = h.number.as_i64()) return fmt::format("integer `{}`", *i);
      if (h.number.integral && h.number.magnitude) return fmt::format("integer `{}`", *h.number.magnitude);
      // Reached for numbers with a fraction or exponent, so 1e3 counts as floating point, and for
      // integers too long for 64 bits.
      return fmt::format("floating point `{}`", util::float_with_point(h.number.real));
    case TextReader::Kind::String: return "string " + util::quote_debug(h.text);
    case TextReader::Kind::Array: return "sequence";
    case TextReader::Kind::Object: return "map";
  }
  return "value";
}

}  // namespace drovik::types::json
