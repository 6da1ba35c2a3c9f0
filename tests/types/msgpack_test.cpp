/*
 * Checks the MessagePack writer, the reader and the shared decoding forms built on them: lists,
 * variant keys, unit enumerations, records and raw values. Writer output is compared as hex text
 * and also decoded by msgpack-cxx. Reader cases are written in a small notation of hex bytes and
 * quoted text, which bytes() turns into input, and results and errors are compared as text. Error
 * wording is thus part of what these tests fix.
 */
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <msgpack.hpp>

#include "allocation_probe.h"
#include "support.h"
#include "types/msgpack/forms.h"
#include "util/debug.h"

namespace drovik::types::msgpack::msgpack_test {
namespace {

using testing::bytes;
using testing::expect_reads;
using testing::hex;
using testing::outcome;
using testing::ReadCase;

// What msgpack-cxx, an independent decoder, makes of our bytes.
::msgpack::object_handle unpack(const std::vector<std::uint8_t>& b) {
  // The returned handle owns the memory behind the unpacked object. Callers use it within the same
  // statement, since a pointer into it would dangle afterwards.
  return ::msgpack::unpack(reinterpret_cast<const char*>(b.data()), b.size());
}

struct IntCase {
  std::int64_t value;
  const char* expected;
};

TEST(MsgpackWriter, IntegersTakeTheSmallestFormAndNonNegativeSignedValuesTheUnsignedOnes) {
  // The values sit on both sides of the points where a wider form starts: 127 is its own byte
  // while 128 needs cc, and -32 fits one byte while -33 needs d0. Non-negative values must take
  // the unsigned markers: 128 is cc 80, whereas d0 80 is -128.
  const IntCase cases[] = {
      {0, "00"},
      {127, "7f"},
      {128, "cc 80"},
      {255, "cc ff"},
      {256, "cd 01 00"},
      {65535, "cd ff ff"},
      {65536, "ce 00 01 00 00"},
      {4294967295, "ce ff ff ff ff"},
      {4294967296, "cf 00 00 00 01 00 00 00 00"},
      {-1, "ff"},
      {-32, "e0"},
      {-33, "d0 df"},
      {-128, "d0 80"},
      {-129, "d1 ff 7f"},
      {-32768, "d1 80 00"},
      {-32769, "d2 ff ff 7f ff"},
      {-2147483648LL, "d2 80 00 00 00"},
      {-2147483649LL, "d3 ff ff ff ff 7f ff ff ff"},
      {std::numeric_limits<std::int64_t>::min(), "d3 80 00 00 00 00 00 00 00"},
  };
  for (const auto& c : cases) {
    Writer w;
    w.sint(c.value);
    EXPECT_EQ(hex(w.bytes()), c.expected) << c.value;
    // Reading back with Reader alone would not reveal a mistake that Writer and Reader share, so
    // the foreign decoder has to agree as well.
    EXPECT_EQ(unpack(w.bytes())->as<std::int64_t>(), c.value);
    Reader r(w.bytes());
    auto back = r.read_int(std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), "i64");
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, c.value);
    EXPECT_TRUE(r.at_end());
  }
  Writer w;
  // This value is beyond the signed range, so sint cannot reach it and uint is tested directly.
  w.uint(std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(hex(w.bytes()), "cf ff ff ff ff ff ff ff ff");
}

TEST(MsgpackWriter, EveryFloatIsAFloat64EvenWhenWhole) {
  const std::pair<double, const char*> cases[] = {
      {1.0, "cb 3f f0 00 00 00 00 00 00"},
      {0.5, "cb 3f e0 00 00 00 00 00 00"},
      {0.0, "cb 00 00 00 00 00 00 00 00"},
      {-0.0, "cb 80 00 00 00 00 00 00 00"},
      {1e300, "cb 7e 37 e4 3c 88 00 75 9c"},
  };
  for (const auto& [value, expected] : cases) {
    Writer w;
    w.float64(value);
    EXPECT_EQ(hex(w.bytes()), expected) << value;
    // The sign bit is compared separately because -0.0 == 0.0 holds, so a lost sign would pass the
    // plain comparison below.
    EXPECT_EQ(std::signbit(unpack(w.bytes())->as<double>()), std::signbit(value));
    Reader r(w.bytes());
    EXPECT_EQ(r.read_f64().value(), value);
  }
}

TEST(MsgpackWriter, LengthHeadersTakeTheSmallestForm) {
  const auto text = [](std::size_t n) { return std::string(n, 'x'); };
  const std::pair<std::size_t, const char*> strings[] = {
      {0, "a0"}, {31, "bf"}, {32, "d9 20"}, {255, "d9 ff"}, {256, "da 01 00"}, {65536, "db 00 01 00 00"}};
  for (const auto& [n, header] : strings) {
    Writer w;
    w.str(text(n));
    const std::string written = hex(w.bytes());
    // Only the header is spelled out in the table. The hex text is cut to the header's length, and
    // the payload is checked through the foreign decoder instead.
    EXPECT_EQ(written.substr(0, std::string(header).size()), header) << n;
    EXPECT_EQ(unpack(w.bytes())->as<std::string>(), text(n));
  }
  const std::pair<std::size_t, const char*> containers[] = {
      {0, "90 80"}, {15, "9f 8f"}, {16, "dc 00 10 de 00 10"}, {65536, "dd 00 01 00 00 df 00 01 00 00"}};
  // Here only the two headers are written, with no elements after them, so the bytes are not a
  // complete value and cannot be unpacked. For 16 the text is dc 00 10 for the array followed by
  // de 00 10 for the map.
  for (const auto& [n, headers] : containers) {
    Writer w;
    w.array(n);
    w.map(n);
    EXPECT_EQ(hex(w.bytes()), headers) << n;
  }
  Writer w;
  const std::vector<std::uint8_t> blob(300, 7);
  w.bin(blob);
  // Eight characters of hex text are three bytes: the marker c5 for a 16-bit length and 01 2c,
  // which is 300.
  EXPECT_EQ(hex(w.bytes()).substr(0, 8), "c5 01 2c");
  EXPECT_EQ(unpack(w.bytes())->via.bin.size, 300u);

  Writer too_long;
  // The widest length field has 32 bits, so 2^32 is the first count that cannot be written. The
  // call itself returns no error here; the writer records the failure, and a caller has to ask
  // ok() before using the bytes.
  too_long.array(std::size_t{1} << 32);
  EXPECT_FALSE(too_long.ok());
}

// A value with every kind of MessagePack value in it.
std::vector<std::uint8_t> sample() {
  Writer w;
  // The counts in the headers must match what follows, or the sample is no longer one value. The
  // map has three entries, keyed by "list", 70000 and "f32", and the list holds six elements, from
  // the nil to the extension. Adding a value means raising the count in front of it.
  w.map(3);
  w.str("list");
  w.array(6);
  w.nil();
  w.boolean(true);
  w.sint(-200);
  w.float64(1.5);
  w.bin(std::vector<std::uint8_t>{1, 2});
  w.raw(bytes("d6 01 00 00 00 07"));  // fixext 4
  w.uint(70000);
  w.str("long text beyond the fixstr limit.");
  w.str("f32");
  // float64 writes the cb form, so the four-byte float has to be put in as raw bytes. 3f c0 00 00
  // is 1.5.
  w.raw(bytes("ca 3f c0 00 00"));
  return w.take();
}

TEST(MsgpackReader, StepsOverEveryKindAndFailsAsEndOfDataOnEveryTruncation) {
  const std::vector<std::uint8_t> full = sample();
  ASSERT_EQ(unpack(full)->type, ::msgpack::type::MAP);
  Reader whole(full);
  ASSERT_TRUE(whole.skip());
  EXPECT_TRUE(whole.at_end());
  // The prefixes run from empty input to one byte short of the whole, so the cut falls inside
  // headers, texts and payloads as well as between elements. A cut must never look like a type
  // error or like a shorter but complete value.
  for (std::size_t n = 0; n < full.size(); ++n) {
    const std::vector<std::uint8_t> prefix(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
    Reader r(prefix);
    auto skipped = r.skip();
    ASSERT_FALSE(skipped) << n;
    EXPECT_EQ(skipped.error().kind(), DecodeError::Kind::EndOfData) << n;
  }
}

TEST(MsgpackReader, TellsEncodingsApartByTheirExactMarker) {
  struct Case {
    const char* notation;
    Family family;
  };
  // The family follows the marker and not the value: 5 is Unsigned as 05 or cc 05 but Signed as d0
  // 05. Code that accepts only unsigned indices relies on this difference. The at_end check below
  // shows that next() also takes in the payload of texts, binaries and extensions.
  const Case cases[] = {
      {"05", Family::Unsigned},       {"cc 05", Family::Unsigned}, {"d0 05", Family::Signed},
      {"fb", Family::Signed},         {"ca 3f c0 00 00", Family::Float32},
      {"cb 3f f8 00 00 00 00 00 00", Family::Float64},
      {"a1 'x'", Family::String},     {"c4 01 'x'", Family::Binary}, {"c7 01 05 'x'", Family::Extension},
      {"c2", Family::Boolean},        {"c0", Family::Nil},
  };
  for (const auto& c : cases) {
    const auto b = bytes(c.notation);
    Reader r(b);
    auto h = r.next();
    ASSERT_TRUE(h) << c.notation;
    EXPECT_EQ(h->family, c.family) << c.notation;
    EXPECT_TRUE(r.at_end()) << c.notation;
  }
  const auto reserved = bytes("c1");
  Reader r(reserved);
  EXPECT_EQ(r.next().error().kind(), DecodeError::Kind::TypeMismatch);
}

TEST(MsgpackReader, IntegerReadsTakeAnyFormWithinRange) {
  // What counts is whether the number fits the target, not how it was encoded: d0 02 is a signed
  // form, yet it reads as the u32 2. A number out of range is an "invalid value", while another
  // kind is an "invalid type", and that includes a float that happens to be whole, such as 2.0.
  const ReadCase u32[] = {
      {"cc ff", "255"},
      {"ce ff ff ff ff", "4294967295"},
      {"d0 02", "2"},
      {"cf 00 00 00 01 00 00 00 00", "invalid value: integer `4294967296`, expected u32"},
      {"ff", "invalid value: integer `-1`, expected u32"},
      {"ca 3f c0 00 00", "invalid type: floating point `1.5`, expected u32"},
      {"cb 40 00 00 00 00 00 00 00", "invalid type: floating point `2.0`, expected u32"},
      {"c3", "invalid type: boolean `true`, expected u32"},
      {"a1 'x'", "invalid type: string \"x\", expected u32"},
      {"c0", "invalid type: unit value, expected u32"},
  };
  expect_reads(u32, [](Reader& r) { return outcome(r.read_u32()); });
  const ReadCase i32[] = {
      {"d2 80 00 00 00", "-2147483648"},
      {"ce 7f ff ff ff", "2147483647"},
      {"ce 80 00 00 00", "invalid value: integer `2147483648`, expected i32"},
      {"d3 ff ff ff ff 7f ff ff ff", "invalid value: integer `-2147483649`, expected i32"},
  };
  expect_reads(i32, [](Reader& r) { return outcome(r.read_i32()); });
}

TEST(MsgpackReader, TextsMustBeValidUtf8) {
  // A binary is accepted as text if its bytes are valid UTF-8. c3 opens a two-byte sequence that
  // 28 cannot continue, so that text is refused, not repaired.
  const ReadCase cases[] = {
      {"a2 'ok'", "\"ok\""},
      {"c4 02 'ok'", "\"ok\""},
      {"a2 c3 28", "invalid UTF-8 in a string"},
      {"90", "invalid type: sequence, expected a string"},
  };
  expect_reads(cases, [](Reader& r) { return outcome(r.read_text()); });
}

std::vector<std::uint8_t> nested_arrays(std::size_t levels) {
  // 91 is an array of one element and 90 an empty array, so three levels are 91 91 90. levels must
  // be at least 1, because back() on an empty vector is undefined.
  std::vector<std::uint8_t> b(levels, 0x91);
  b.back() = 0x90;
  return b;
}

TEST(MsgpackReader, NestingBudgetAllows1024LevelsAndNoMore) {
  const auto deepest = nested_arrays(1024);
  Reader ok(deepest);
  EXPECT_TRUE(ok.skip());

  const auto too_deep = nested_arrays(1025);
  Reader r(too_deep);
  EXPECT_EQ(r.skip().error().kind(), DecodeError::Kind::DepthLimit);

  // Maps count as levels too, and the levels already open count against the same budget.
  std::vector<std::uint8_t> mixed = {0x81, 0xa1, 'k'};
  // The map is one level and these arrays are 1023 more, which makes exactly 1024.
  const auto inner = nested_arrays(1023);
  mixed.insert(mixed.end(), inner.begin(), inner.end());
  Reader at_limit(mixed);
  EXPECT_TRUE(at_limit.skip());
  // Offset 3 is just behind the map header and its two-byte key, so the extra array wraps the
  // map's value and brings the total to 1025.
  mixed.insert(mixed.begin() + 3, 0x91);
  Reader past_limit(mixed);
  EXPECT_EQ(past_limit.skip().error().kind(), DecodeError::Kind::DepthLimit);
}

TEST(MsgpackReader, AClaimedCountReservesAtMostOneMebibyte) {
  // The header announces 4294967295 elements, but a single byte follows. Reserving that many
  // 64-bit integers up front would take almost 32 GiB, so the count must not be believed before
  // the elements have arrived.
  const auto claim = bytes("dd ff ff ff ff 01");
  std::vector<std::uint64_t> list;
  Reader r(claim);
  testing::start_tracking_allocations();
  auto read = msgpack_read(r, list);
  // Tracking ends before the first assertion, so allocations made by the test framework do not
  // enter the figure.
  const std::size_t largest = testing::stop_tracking_allocations();
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind(), DecodeError::Kind::EndOfData);
  EXPECT_LE(largest, std::size_t{1} << 20);
  // A figure of zero would mean that the probe saw nothing, and the upper bound above would then
  // hold without proving anything.
  EXPECT_GT(largest, 0u);

  Reader skipping(claim);
  EXPECT_EQ(skipping.skip().error().kind(), DecodeError::Kind::EndOfData);
}

TEST(MsgpackReader, ListsAreArraysOrBinsOfBytes) {
  // Each byte of a binary becomes one integer element, so c4 03 01 ff 02 gives 255 in the middle,
  // with ff taken as a plain byte and not as the marker for -1.
  const ReadCase cases[] = {
      {"93 01 cd 01 2c 02", "[1, 300, 2]"},
      {"c4 03 01 ff 02", "[1, 255, 2]"},
      {"c4 00", "[]"},
      {"80", "invalid type: map, expected a sequence"},
      {"c1", "unexpected MessagePack type: reserved"},
  };
  expect_reads(cases, [](Reader& r) {
    std::vector<std::uint32_t> list;
    auto v = msgpack_read(r, list);
    return v ? fmt::format("{}", util::debug(list)) : v.error().text();
  });
  // A bin element is an integer, which a text list refuses.
  const auto b = bytes("c4 01 07");
  std::vector<std::string> texts;
  Reader r(b);
  EXPECT_EQ(msgpack_read(r, texts).error().text(), "invalid type: integer `7`, expected a string");
}

constexpr std::string_view kGreek[] = {"alpha", "beta", "gamma"};

TEST(MsgpackForms, VariantKeysAreNamesBinsOrUnsignedIndices) {
  // An index must come in an unsigned form of any width: cc 02 is accepted and d0 02 is refused,
  // although both hold 2. Names match by exact case. An unknown name is repaired for the message
  // only, so its byte ff shows up as U+FFFD.
  const ReadCase cases[] = {
      {"a4 'beta'", "1"},
      {"c4 04 'beta'", "1"},
      {"02", "2"},
      {"cc 02", "2"},
      {"cf 00 00 00 00 00 00 00 01", "1"},
      {"03", "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {"d0 02", "invalid type: integer `2`, expected variant identifier"},
      {"fe", "invalid type: integer `-2`, expected variant identifier"},
      {"a4 'Beta'", "unknown variant `Beta`, expected one of `alpha`, `beta`, `gamma`"},
      {"a2 ff 61", "unknown variant `\xef\xbf\xbd" "a`, expected one of `alpha`, `beta`, `gamma`"},
      {"a0", "unknown variant ``, expected one of `alpha`, `beta`, `gamma`"},
      {"c0", "invalid type: unit value, expected variant identifier"},
      {"c2", "invalid type: boolean `false`, expected variant identifier"},
      {"cb 3f f0 00 00 00 00 00 00", "invalid type: floating point `1.0`, expected variant identifier"},
      {"91 01", "invalid type: sequence, expected variant identifier"},
      {"d4 01 00", "invalid type: newtype struct, expected variant identifier"},
  };
  expect_reads(cases, [](Reader& r) { return outcome(read_variant_key(r, kGreek)); });
}

TEST(MsgpackForms, UnitEnumerationsAreBareKeysOrOneEntryMapsToNil) {
  const EnumShape greek{"Greek", kGreek};
  // The third member changes only the message for a whole value of the wrong kind, which then
  // names the enumeration instead of a variant identifier. What is accepted stays the same.
  const EnumShape named{"Greek", kGreek, true};
  struct Case {
    const EnumShape& shape;
    const char* notation;
    const char* expected;
  };
  const Case cases[] = {
      {greek, "a5 'gamma'", "2"},
      {greek, "81 a5 'gamma' c0", "2"},
      {greek, "81 02 c0", "2"},
      {greek, "81 a5 'gamma' c3", "invalid type: boolean `true`, expected unit"},
      {greek, "80", "array or map length mismatch: 0"},
      {greek, "82 00 c0 01 c0", "array or map length mismatch: 2"},
      // A whole value of the wrong kind: an identifier of the wrong kind, or the enumeration
      // itself where its description says so. Keys inside a map stay identifiers.
      {greek, "c3", "invalid type: boolean `true`, expected variant identifier"},
      {named, "c3", "invalid type: boolean `true`, expected enum Greek"},
      {named, "c0", "invalid type: unit value, expected enum Greek"},
      {named, "d0 01", "invalid type: integer `1`, expected enum Greek"},
      {named, "ca 3f 80 00 00", "invalid type: floating point `1.0`, expected enum Greek"},
      {named, "91 01", "invalid type: sequence, expected enum Greek"},
      {named, "d4 01 00", "invalid type: newtype struct, expected enum Greek"},
      {named, "c1", "unexpected MessagePack type: reserved"},
      {named, "01", "1"},
      {named, "c4 04 'beta'", "1"},
      {named, "81 c3 c0", "invalid type: boolean `true`, expected variant identifier"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.notation);
    const auto input = bytes(c.notation);
    Reader r(input);
    auto v = read_unit_enum(r, c.shape);
    // Success also requires that the whole input was consumed, which shows that the nil in the map
    // form was read. A failed read may stop anywhere, so leftover bytes do not matter there.
    EXPECT_EQ(!v || r.at_end() ? outcome(v) : "bytes left over", c.expected);
  }
}

TEST(MsgpackForms, TheBytesOfAByteStringFillIntegersButNoEnumeration) {
  const EnumShape greek{"Greek", kGreek};
  // A list of a byte string's bytes: the first byte already fails, even as a valid position.
  const ReadCase cases[] = {
      {"c4 00", "[]"},
      {"c4 02 01 02", "invalid type: integer `1`, expected enum Greek"},
      {"92 01 02", "[1, 2]"},
  };
  expect_reads(cases, [&](Reader& r) {
    std::vector<std::size_t> items;
    // The callback fills one slot of the list, and an error it returns ends the reading and
    // becomes the error of the whole list.
    auto v = read_list(r, items, [&](Reader& in, std::size_t& item) -> DecodeResult<void> {
      auto index = read_unit_enum(in, greek);
      if (!index) return std::unexpected(index.error());
      item = *index;
      return {};
    });
    return v ? fmt::format("{}", util::debug(items)) : v.error().text();
  });
}

// A small record: a required u32 `id`, a required text `name`, an optional u32 `size`.
struct Item {
  std::uint32_t id = 0;
  std::string name;
  std::optional<std::uint32_t> size;
};

constexpr std::string_view kItemFields[] = {"id", "name", "size"};
// The field numbers handed to the callback are positions in kItemFields. Bit 2 of the mask belongs
// to size and lets a map leave that field out. The array form still needs all three elements, with
// nil in place of a missing size.
const RecordShape kItem{"struct Item", "struct Item with 3 elements", kItemFields, 0b100};

DecodeResult<Item> read_item(Reader& r) {
  Item item;
  auto read = read_record(r, kItem, [&](Reader& in, std::size_t field) -> DecodeResult<void> {
    switch (field) {
      case 0: return msgpack_read(in, item.id);
      case 1: return msgpack_read(in, item.name);
      default: {
        // peek leaves the marker unread. A nil is then consumed by skip and size stays empty,
        // while another marker, or a failed peek, goes on to the integer read, which reports the
        // error.
        auto marker = in.peek();
        if (marker && *marker == 0xc0) return in.skip();
        std::uint32_t size = 0;
        auto v = msgpack_read(in, size);
        if (v) item.size = size;
        return v;
      }
    }
  });
  if (!read) return std::unexpected(read.error());
  return item;
}

std::string item_text(const DecodeResult<Item>& item) {
  if (!item) return item.error().text();
  return fmt::format("{} {} {}", item->id, item->name, util::debug(item->size));
}

TEST(MsgpackForms, RecordsAreMapsInAnyOrderOrExactArrays) {
  // In the map form a key may be a name, a binary name or an unsigned index, and the values of
  // unknown keys are stepped over, nested ones included. A repeated key is refused before its
  // value is read: the second id carries c3, yet the error is about the duplicate. Of several
  // missing fields the first in field order is reported, so 80 names id. In the array form a
  // fourth element is refused once three are filled.
  const ReadCase cases[] = {
      {"83 a2 'id' 07 a4 'name' a1 'n' a4 'size' 09", "7 n Some(9)"},
      {"82 a4 'name' a1 'n' a2 'id' 07", "7 n None"},
      {"83 c4 02 'id' 07 01 a1 'n' 02 c0", "7 n None"},
      {"84 a5 'extra' 92 91 80 c0 a2 'id' 07 05 ff a4 'name' a1 'n'", "7 n None"},
      {"82 d0 00 07 a4 'name' a1 'n'", "invalid type: integer `0`, expected field identifier"},
      {"83 a2 'id' 07 a2 'id' c3 a4 'name' a1 'n'", "duplicate field `id`"},
      {"81 a2 'id' 07", "missing field `name`"},
      {"80", "missing field `id`"},
      {"93 07 a1 'n' c0", "7 n None"},
      {"92 07 a1 'n'", "invalid length 2, expected struct Item with 3 elements"},
      // Fields are filled in position order: an element that cannot fill its field fails before
      // the elements are found to run out.
      {"91 c3", "invalid type: boolean `true`, expected u32"},
      {"92 07 c3", "invalid type: boolean `true`, expected a string"},
      {"90", "invalid length 0, expected struct Item with 3 elements"},
      {"c4 01 07", "invalid length 1, expected struct Item with 3 elements"},
      {"94 07 a1 'n' 09 09", "array or map length mismatch: 3"},
      {"c4 03 07 08 09", "invalid type: integer `8`, expected a string"},
      {"c4 00", "invalid length 0, expected struct Item with 3 elements"},
      {"a2 'id'", "invalid type: string \"id\", expected struct Item"},
  };
  expect_reads(cases, [](Reader& r) { return item_text(read_item(r)); });
}

TEST(MsgpackForms, RawValuesKeepExactlyOneValue) {
  const auto one = RawValue::from_bytes(bytes("92 a1 'x' cb 3f f0 00 00 00 00 00 00"));
  ASSERT_TRUE(one);
  EXPECT_EQ(hex(std::vector<std::uint8_t>(one->bytes().begin(), one->bytes().end())),
            "92 a1 78 cb 3f f0 00 00 00 00 00 00");
  // A default raw value is not empty but holds the one byte c0, a nil, so it too is exactly one
  // complete value.
  EXPECT_EQ(fmt::format("{}", util::debug(RawValue())), "RawValue(\"c0\")");
  EXPECT_FALSE(RawValue::from_bytes(bytes("01 02")));
  EXPECT_EQ(RawValue::from_bytes({}).error().kind(), DecodeError::Kind::EndOfData);
}

TEST(MsgpackForms, DecodingIgnoresBytesAfterTheValue) {
  // cd 01 2c is 300. The c1 behind it would be an error if it were read. This differs from
  // RawValue::from_bytes, which refuses input with anything after its value.
  auto value = decode<std::uint32_t>(bytes("cd 01 2c c1 ff"));
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, 300u);
}

}  // namespace
}  // namespace drovik::types::msgpack::msgpack_test
