/*
 * Describes the four edges once, in kPadding, and lets the shared record engine both read and
 * print them from that description.
 */
#include "config/padding.h"

#include "config/reading.h"

namespace drovik::config::padding {
namespace {

using namespace reading;

// The order matters: an array read by position fills top, bottom, left, right, and needs four
// elements. A missing key leaves its edge unset.
constexpr auto kPadding = record<PaddingOptions>("PaddingOptions",
                                                 field<&PaddingOptions::top, read_u16>("top"),
                                                 field<&PaddingOptions::bottom, read_u16>("bottom"),
                                                 field<&PaddingOptions::left, read_u16>("left"),
                                                 field<&PaddingOptions::right, read_u16>("right"));

}  // namespace

ReadResult<PaddingOptions> deserialize_padding_options(const SourceValue& value) {
  return read_record(value, kPadding);
}

void debug_fmt(util::DebugWriter& w, const PaddingOptions& v) { print_record(w, v, kPadding); }

}  // namespace drovik::config::padding
