#include "util/float_text.h"

#include <charconv>
#include <cmath>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <system_error>

namespace drovik::util {
namespace {

struct Digits {
  bool negative = false;
  std::string digits;  // significant digits, no leading zeros
  int exponent = 0;    // value = 0.d1d2d3... * 10^(exponent+1), i.e. d1 sits at 10^exponent
};

// Shortest round-trip digits via the shortest scientific form of to_chars; a float gets the
// digits that read back to the same float, not those of its double widening.
template <class F>
Digits shortest_digits(F v) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  (void)ec;  // 64 bytes always suffice for a double
  std::string_view s(buf, static_cast<std::size_t>(end - buf));
  Digits d;
  if (!s.empty() && s.front() == '-') {
    d.negative = true;
    s.remove_prefix(1);
  }
  const auto e = s.find('e');
  for (char c : s.substr(0, e))
    if (c != '.') d.digits.push_back(c);
  const auto exp_text = s.substr(e + 1);
  std::from_chars(exp_text.data() + (exp_text.front() == '+' ? 1 : 0),
                  exp_text.data() + exp_text.size(), d.exponent);
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  return d;
}

std::string positional(const Digits& d, bool force_fraction) {
  std::string out = d.negative ? "-" : "";
  const int n = static_cast<int>(d.digits.size());
  if (d.exponent >= 0) {
    const int int_len = d.exponent + 1;
    if (n <= int_len) {
      out += d.digits;
      out.append(static_cast<std::size_t>(int_len - n), '0');
      if (force_fraction) out += ".0";
    } else {
      out += d.digits.substr(0, static_cast<std::size_t>(int_len));
      out += '.';
      out += d.digits.substr(static_cast<std::size_t>(int_len));
    }
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
    out += d.digits;
  }
  return out;
}

template <class F>
const char* non_finite(F v) {
  if (std::isnan(v)) return "NaN";
  return v > 0 ? "inf" : "-inf";
}

template <class F>
std::string debug_text(F v) {
  if (!std::isfinite(v)) return non_finite(v);
  if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
  const F a = std::fabs(v);
  const Digits d = shortest_digits(v);
  if (a >= F(1e-4) && a < F(1e16)) return positional(d, true);
  std::string out = d.negative ? "-" : "";
  out += d.digits.front();
  if (d.digits.size() > 1) {
    out += '.';
    out += d.digits.substr(1);
  }
  out += 'e';
  out += std::to_string(d.exponent);
  return out;
}

template <class F>
std::string plain_text(F v, bool force_fraction) {
  if (!std::isfinite(v)) return non_finite(v);
  if (v == 0) return std::string(std::signbit(v) ? "-0" : "0") + (force_fraction ? ".0" : "");
  return positional(shortest_digits(v), force_fraction);
}

}  // namespace

std::string float_debug(double v) { return debug_text(v); }
std::string float_debug(float v) { return debug_text(v); }
std::string float_plain(double v) { return plain_text(v, false); }
std::string float_plain(float v) { return plain_text(v, false); }
std::string float_with_point(double v) { return plain_text(v, true); }
std::string float_with_point(float v) { return plain_text(v, true); }

std::from_chars_result read_decimal(const char* first, const char* last, double& value) {
  const std::from_chars_result read = std::from_chars(first, last, value);
  if (read.ec != std::errc::result_out_of_range) return read;
  // The decimal order of the first significant digit tells an overflow (far above zero) from an
  // underflow (far below); from_chars matched [-]digits[.digits][e[sign]digits] up to read.ptr.
  const std::string_view text(first, static_cast<std::size_t>(read.ptr - first));
  std::size_t at = 0;
  const bool negative = at < text.size() && text[at] == '-';
  if (negative) ++at;
  const auto digit = [&] { return at < text.size() && text[at] >= '0' && text[at] <= '9'; };
  std::int64_t order = 0;
  bool significant = false;
  for (; digit(); ++at) {
    if (text[at] != '0') significant = true;
    if (significant) ++order;
  }
  if (at < text.size() && text[at] == '.') {
    for (++at; digit(); ++at) {
      if (text[at] != '0') significant = true;
      if (!significant) --order;
    }
  }
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    const bool exp_negative = at < text.size() && text[at] == '-';
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) ++at;
    std::int64_t exponent = 0;
    // Saturates far beyond any double's range, where only the sign of the order matters.
    for (; digit(); ++at) exponent = std::min<std::int64_t>(exponent * 10 + (text[at] - '0'), 1'000'000'000);
    order += exp_negative ? -exponent : exponent;
  }
  const double magnitude = order > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  value = negative ? -magnitude : magnitude;
  return {read.ptr, std::errc()};
}

}  // namespace drovik::util
