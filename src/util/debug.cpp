/*
 * Writes the diagnostic forms of simple values, and holds the quoting and indenting that nested
 * forms rely on.
 */
#include "util/debug.h"

namespace drovik::util {

std::string quote_debug(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (const char ch : text) {
    // Where char is signed, bytes from 0x80 up would be negative and pass the control test below;
    // unsigned, UTF-8 text is copied unchanged.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{{{:x}}}", c);
        else out.push_back(ch);
    }
  }
  out.push_back('"');
  return out;
}

std::string DebugWriter::indent(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    out.push_back(c);
    // The builders indent the first line themselves; each enclosing level adds four more spaces
    // here.
    if (c == '\n') out += "    ";
  }
  return out;
}

void debug_fmt(DebugWriter& w, bool v) { w.raw(v ? "true" : "false"); }
void debug_fmt(DebugWriter& w, double v) { w.raw(float_debug(v)); }
void debug_fmt(DebugWriter& w, float v) { w.raw(float_debug(v)); }
void debug_fmt(DebugWriter& w, std::string_view v) { w.raw(quote_debug(v)); }
void debug_fmt(DebugWriter& w, const std::string& v) { w.raw(quote_debug(v)); }
// Without this overload a C string would convert to bool and print as true.
void debug_fmt(DebugWriter& w, const char* v) { w.raw(quote_debug(v)); }
void debug_fmt(DebugWriter& w, std::monostate) { w.raw("()"); }

}  // namespace drovik::util
