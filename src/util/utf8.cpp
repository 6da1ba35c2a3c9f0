#include "util/utf8.h"

namespace drovik::util {
namespace {

struct Sequence {
  std::size_t length;  // a valid sequence, or the maximal ill-formed subpart (at least 1)
  bool valid;
};

// The well-formed sequences by lead byte: how many continuation bytes follow and the range of
// the first of them (the narrower ranges exclude overlongs, surrogates and values above
// U+10FFFF); later continuation bytes are always 80..BF.
struct LeadRule {
  unsigned char first_lead, last_lead;
  std::size_t continuation;
  unsigned char lo, hi;
};
constexpr LeadRule lead_rules[] = {
    {0xC2, 0xDF, 1, 0x80, 0xBF}, {0xE0, 0xE0, 2, 0xA0, 0xBF}, {0xE1, 0xEC, 2, 0x80, 0xBF},
    {0xED, 0xED, 2, 0x80, 0x9F}, {0xEE, 0xEF, 2, 0x80, 0xBF}, {0xF0, 0xF0, 3, 0x90, 0xBF},
    {0xF1, 0xF3, 3, 0x80, 0xBF}, {0xF4, 0xF4, 3, 0x80, 0x8F},
};

// The sequence starting at `at`.
Sequence sequence_at(std::string_view s, std::size_t at) {
  const auto lead = static_cast<unsigned char>(s[at]);
  if (lead < 0x80) return {1, true};
  const LeadRule* rule = nullptr;
  for (const LeadRule& r : lead_rules)
    if (lead >= r.first_lead && lead <= r.last_lead) rule = &r;
  if (rule == nullptr) return {1, false};  // a continuation byte, C0, C1 or F5..FF
  unsigned char lo = rule->lo;
  unsigned char hi = rule->hi;
  std::size_t length = 1;
  for (std::size_t k = 0; k < rule->continuation; ++k) {
    if (at + length >= s.size()) return {length, false};
    const auto c = static_cast<unsigned char>(s[at + length]);
    if (c < lo || c > hi) return {length, false};
    ++length;
    lo = 0x80;
    hi = 0xBF;
  }
  return {length, true};
}

}  // namespace

std::optional<std::size_t> utf8_error_offset(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const Sequence seq = sequence_at(bytes, at);
    if (!seq.valid) return at;
    at += seq.length;
  }
  return std::nullopt;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const Sequence seq = sequence_at(bytes, at);
    if (seq.valid) out.append(bytes.substr(at, seq.length));
    else out.append("\xEF\xBF\xBD");
    at += seq.length;
  }
  return out;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace drovik::util
