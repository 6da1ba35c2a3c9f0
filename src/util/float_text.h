#pragma once
// Texts of floating-point numbers for messages and diagnostics. All of them give the
// shortest digits that read back to the same value: a float overload is shortest as a float
// (0.1f gives "0.1", not the digits of its double widening). And the one reader of decimal
// number texts.

#include <charconv>
#include <string>

namespace drovik::util {

// Diagnostic form: "2.0", "0.1", "1e16", "1.5e-7", "-0.0", "NaN", "inf", "-inf".
// Positional for 1e-4 <= |v| < 1e16, exponent form outside that range.
std::string float_debug(double v);
std::string float_debug(float v);

// Plain form, never with an exponent: "2", "0.1", "1" followed by 300 zeros for 1e300.
std::string float_plain(double v);
std::string float_plain(float v);

// Plain form with ".0" added to whole values ("2.0", "1e300" written out with ".0"):
// the form used inside error messages about a float value.
std::string float_with_point(double v);
std::string float_with_point(float v);

// Reads the decimal number at the start of [first, last) as std::from_chars does (general
// format, no leading '+', "inf" and "nan" taken), except that a number beyond a double's range
// is still a number as written: one too large reads as its signed infinity, one too small even
// for a denormal as its signed zero. Fails only where from_chars finds no number at all.
std::from_chars_result read_decimal(const char* first, const char* last, double& value);

}  // namespace drovik::util
