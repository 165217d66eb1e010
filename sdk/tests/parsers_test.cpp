// Record parsers: detection, record ranges and typed fields of each format, and the registry.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "parsers/big_data/csv.hpp"
#include "parsers/big_data/json.hpp"
#include "parsers/forensics/evtx.hpp"
#include "parsers/forensics/pcap.hpp"
#include "parsers/forensics/raw_logs.hpp"
#include "parsers/record_parser.hpp"

namespace {

using lumora::parsers::FieldValue;
using lumora::parsers::Null;
using lumora::parsers::RecordRange;
using Bytes = std::vector<std::uint8_t>;
using Fields = std::vector<FieldValue>;
namespace json = lumora::parsers::big_data::json;
namespace csv = lumora::parsers::big_data::csv;
namespace evtx = lumora::parsers::forensics::evtx;
namespace pcap = lumora::parsers::forensics::pcap;
namespace raw = lumora::parsers::forensics::raw_logs;

// Builds the byte vector from the view's full length, so a std::string made with the s suffix
// keeps embedded NUL bytes, while a bare const char* argument stops at its first NUL.
Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }
FieldValue text(const char* s) { return FieldValue(std::string(s)); }
FieldValue flt(double d) { return FieldValue(d); }
FieldValue integer(std::int64_t i) { return FieldValue(i); }
// One shared Null value that expected field lists compare against.
const FieldValue null{Null{}};

// Used only to print failure messages; it relies on the alternative order Text, Int, Float, with
// every other index printed as Null.
std::string show(const FieldValue& v) {
  switch (v.index()) {
    case 0:
      return "Text(\"" + std::get<0>(v) + "\")";
    case 1:
      return "Int(" + std::to_string(std::get<1>(v)) + ")";
    case 2:
      return "Float(" + std::to_string(std::get<2>(v)) + ")";
    default:
      return "Null";
  }
}

// Each value is followed by a space, so {flt(1)} prints as "[Float(1.000000) ]" because
// std::to_string gives six decimals.
std::string show(const Fields& f) {
  std::string out = "[";
  for (const auto& v : f) out += show(v) + " ";
  return out + "]";
}

// Equality where NaN equals NaN and the sign of infinity counts.
bool same(const Fields& a, const Fields& b) {
  // Lists of different lengths never match, whatever their contents.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The alternative must match first, so Int(7) and Float(7) count as different fields.
    if (a[i].index() != b[i].index()) return false;
    if (a[i].index() == 2) {
      const double x = std::get<2>(a[i]), y = std::get<2>(b[i]);
      // Plain == keeps -inf and +inf apart; the isnan branch is needed because NaN never equals
      // itself.
      if (!(x == y || (std::isnan(x) && std::isnan(y)))) return false;
    } else if (a[i] != b[i]) {
      return false;
    }
  }
  return true;
}

// ---- line records -------------------------------------------------------------------------

TEST(LineRecords, EndAtTheFirstNewlineInsideTheRange) {
  // Indices: a0 b1 CR2 LF3 c4 d5 LF6 e7 f8, nine bytes in all, so each want_end below is the index
  // of the newline that closes the record, or the range end when none comes first.
  const Bytes data = bytes("ab\r\ncd\nef");
  struct Case {
    std::size_t start, end, want_start, want_end;
  };
  const Case cases[] = {
      {0, 9, 0, 3},  // CR stays in the record
      {4, 9, 4, 6},  // second line
      {7, 9, 7, 9},  // last line without a newline ends at end
      {0, 2, 0, 2},  // the newline beyond end is not looked at
      {3, 9, 3, 3},  // a range starting on a newline holds an empty record
      {9, 9, 9, 9},  // empty range
  };
  using RangeFn = RecordRange (*)(const std::uint8_t*, std::size_t, std::size_t, std::size_t);
  // The three line-based parsers share one range contract, so every case runs against each of
  // them.
  const RangeFn fns[] = {json::json_record_range, csv::csv_record_range, raw::raw_record_range};
  for (RangeFn fn : fns) {
    for (const auto& c : cases) {
      // The whole buffer is passed with the range, so a parser could see past end; case {0, 2}
      // checks that the newline at 3 is still ignored.
      const RecordRange r = fn(data.data(), data.size(), c.start, c.end);
      EXPECT_EQ(r.start, c.want_start) << c.start << ".." << c.end;
      EXPECT_EQ(r.end, c.want_end) << c.start << ".." << c.end;
    }
  }
}

// ---- JSON lines ---------------------------------------------------------------------------

TEST(Json, Detect) {
  struct Case {
    std::string sample;
    bool want;
  };
  // Only space, tab, CR, LF and form feed are skipped, and the first other byte must be '{'; "{"
  // alone passes, so detection does not check that the object is valid.
  const Case cases[] = {
      {" \t\r\n\f{\"a\":1}", true},
      {"{", true},
      {"[1,2]", false},
      {"\v{}", false},  // vertical tab is not skipped
      {"", false},
      {" \n\t ", false},
      {"x{", false},
  };
  for (const auto& c : cases) EXPECT_EQ(json::json_detect(bytes(c.sample)), c.want) << c.sample;
}

TEST(Json, ObjectMembersInDocumentOrder) {
  struct Case {
    const char* record;
    Fields want;
  };
  // Expected mapping: null stays Null, booleans become Text, every number becomes Float (even
  // 2^64-1), strings are unescaped, and arrays and objects come back as compact Text with white
  // space removed.
  const Case cases[] = {
      {R"({"n":null,"t":true,"x":2,"s":"hi","a":[1, "b" , {"c" : null}],"o":{ "k" : [ ] , "f":false }})",
       {null, text("true"), flt(2.0), text("hi"), text(R"([1,"b",{"c":null}])"),
        text(R"({"k":[],"f":false})")}},
      // members keep document order, not sorted order
      {R"({"z":1,"a":2,"m":3})", {flt(1), flt(2), flt(3)}},
      {R"({"f":false,"neg":-7,"big":18446744073709551615,"e":1.5e3})",
       {text("false"), flt(-7), flt(18446744073709551615.0), flt(1500)}},
      // escapes are undone in strings and written back in nested values
      {R"({"s":"a\"b\u00e9\n","a":["q\"\u00e9"]})", {text("a\"b\xC3\xA9\n"), text("[\"q\\\"\xC3\xA9\"]")}},
      {"{}", {}},
      {" \t{\"a\":1}\r\n ", {flt(1)}},
      // non-object values give no fields
      {"[1,2]", {}},
      {"\"s\"", {}},
      {"3", {}},
      {"true", {}},
      {"null", {}},
  };
  for (const auto& c : cases) {
    const auto got = json::json_parse(bytes(c.record));
    // ASSERT stops the test here, because reading value() of a failed result would be meaningless.
    ASSERT_TRUE(got.ok()) << c.record << ": " << got.error().text();
    EXPECT_TRUE(same(got.value(), c.want)) << c.record << " -> " << show(got.value());
  }
}

// Any rejected record must report the JSON reader's own "parse error" text rather than a message
// of the parser's own.
TEST(Json, ErrorsCarryTheReadersMessage) {
  const char* cases[] = {
      "",
      "   ",
      "{\"a\":1}x",
      "{\"a\":1} {}",
      "\f{}",  // form feed is not JSON white space
      "{\"a\":}",
      "{\"a\":\"\xFF\"}",  // invalid UTF-8 inside a string
      "{'a':1}",
  };
  for (const char* c : cases) {
    const auto got = json::json_parse(bytes(c));
    ASSERT_FALSE(got.ok()) << c;
    EXPECT_NE(got.error().text().find("parse error"), std::string::npos) << got.error().text();
  }
  // An empty input appears in the list above as well, so its message has to hold both "parse
  // error" and this phrase.
  const auto empty = json::json_parse({});
  ASSERT_FALSE(empty.ok());
  EXPECT_NE(empty.error().text().find("unexpected end of input"), std::string::npos) << empty.error().text();
}

TEST(Json, DeeplyNestedMemberIsWrittenBackWithoutRecursion) {
  // 200,000 nested arrays; the test expects the member to be parsed and written back compactly,
  // unchanged, without recursion.
  const std::size_t depth = 200000;
  const std::string nested = std::string(depth, '[') + std::string(depth, ']');
  const auto got = json::json_parse(bytes("{\"a\":" + nested + "}"));
  ASSERT_TRUE(got.ok()) << got.error().text();
  ASSERT_EQ(got.value().size(), 1u);
  EXPECT_EQ(std::get<std::string>(got.value()[0]), nested);
}

TEST(Json, DeepMemberFollowedByOthersParses) {
  const std::size_t depth = 100000;
  const std::string arrays = std::string(depth, '[') + std::string(depth, ']');
  std::string objects;
  // Each step adds one level, e.g. with depth 2 the result is {"k":{"k":0}} once the closing
  // braces are appended.
  for (std::size_t i = 0; i < depth; ++i) objects += "{\"k\":";
  objects += "0" + std::string(depth, '}');
  struct Case {
    std::string record;
    Fields want;
  };
  // Each case checks that the writer closes the deep value at the right place and that the members
  // after it are still read.
  const Case cases[] = {
      {"{\"a\":" + arrays + ",\"b\":1}", {FieldValue(arrays), flt(1)}},
      {"{\"a\":" + objects + ",\"b\":1,\"c\":null}", {FieldValue(objects), flt(1), null}},
      // the deep value is inside a member that itself grows after it
      {"{\"o\":{\"x\":" + arrays + ",\"y\":2},\"z\":3}",
       {FieldValue("{\"x\":" + arrays + ",\"y\":2}"), flt(3)}},
  };
  for (const auto& c : cases) {
    const auto got = json::json_parse(bytes(c.record));
    ASSERT_TRUE(got.ok()) << got.error().text();
    EXPECT_TRUE(same(got.value(), c.want)) << c.record.substr(0, 40);
  }
}

TEST(Json, RepeatedNamesKeepTheirFirstPlaceAndLastValue) {
  // "a" keeps the slot it first had but takes its last value [3], so the result has three fields,
  // not four; the nested object follows the same rule.
  const auto got = json::json_parse(bytes(R"({"a":1,"b":2,"a":[3],"o":{"x":1,"y":2,"x":{}}})"));
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_TRUE(same(got.value(), {text("[3]"), flt(2), text(R"({"x":{},"y":2})")})) << show(got.value());
}

TEST(Json, NulAfterTheValueOrALeadingByteOrderMarkIsAnError) {
  using namespace std::string_literals;
  struct Case {
    std::string record;
    const char* where;  // the position in the error text
  };
  // The NUL after {"a":1} is its 8th byte, hence column 8; after the CR LF the tab is column 1 and
  // the NUL column 2. A leading byte order mark is not skipped and fails at the first column.
  const Case cases[] = {
      {"{\"a\":1}\0{\"b\":2}"s, "line 1, column 8"}, {"{\"a\":1}\0"s, "line 1, column 8"},
      {"{\"a\":1} \r\n\t\0"s, "line 2, column 2"},   {"\0"s, "line 1, column 1"},
      {"\xEF\xBB\xBF{}", "line 1, column 1"},        {"\xEF\xBB\xBF{\"a\":1}", "line 1, column 1"},
  };
  for (const auto& c : cases) {
    const auto got = json::json_parse(bytes(c.record));
    // A record that is accepted is reported and skipped instead of stopping the test, so the
    // remaining cases still run.
    if (got.ok()) {
      ADD_FAILURE() << "accepted: " << show(got.value());
      continue;
    }
    EXPECT_NE(got.error().text().find("parse error at "s + c.where), std::string::npos) << got.error().text();
  }
  // Inside a string the reader's own message stands.
  const auto in_string = json::json_parse(bytes("{\"a\":\"x\0y\"}"s));
  ASSERT_FALSE(in_string.ok());
  EXPECT_NE(in_string.error().text().find("U+0000 (NUL)"), std::string::npos) << in_string.error().text();
}

// ---- delimited text -----------------------------------------------------------------------

TEST(Csv, Detect) {
  struct Case {
    std::string sample;
    std::uint8_t delimiter;
    bool want;
  };
  // The delimiter has to appear before the first newline; "\n," fails because its first line is
  // empty.
  const Case cases[] = {
      {"a,b\nc", ',', true},  {"a b\nc;d", ';', false},  // only the first line counts
      {"a|b", '|', true},                                // no newline: the whole sample is the line
      {"a\tb\n", '\t', true}, {"\n,", ',', false},      {"", ',', false}, {"a;b", ',', false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(csv::csv_detect(bytes(c.sample), c.delimiter), c.want) << c.sample << " / " << c.delimiter;
  }
}

TEST(Csv, FieldsAndTypes) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::string record;
    std::uint8_t delimiter;
    Fields want;
  };
  // Each field is trimmed of Unicode white space; an empty field becomes Null, a whole decimal,
  // inf or nan spelling becomes Float, and anything else stays Text. An empty record still gives
  // one Null field, and "a,," gives three fields.
  const Case cases[] = {
      {"a,,", ',', {text("a"), null, null}},
      {"", ',', {null}},
      {"  1.5  ", ',', {flt(1.5)}},
      {"42", ',', {flt(42)}},
      {"NaN,nan,-inf,INFINITY,+Inf", ',', {flt(nan), flt(nan), flt(-inf), flt(inf), flt(inf)}},
      {"0x10,1e,e5,.,1.2.3,infinit,nan(1),1_0",
       ',',
       {text("0x10"), text("1e"), text("e5"), text("."), text("1.2.3"), text("infinit"), text("nan(1)"),
        text("1_0")}},
      {".5,5.,-.5e-1,+3E+2,007", ',', {flt(0.5), flt(5), flt(-0.05), flt(300), flt(7)}},
      {"1e400,-1e400,1e-400,1e-310", ',', {flt(inf), flt(-inf), flt(0.0), flt(1e-310)}},
      {"a,\xFF\xFE,b", ',', {text("a"), null, text("b")}},        // invalid UTF-8 -> empty -> Null
      {"\xC0\xAF", ',', {null}},                                  // overlong form is invalid
      {"\xED\xA0\x80", ',', {null}},                              // surrogate is invalid
      {"x,y\r", ',', {text("x"), text("y")}},                     // trailing CR trimmed
      {"\xC2\xA0 v \xE3\x80\x80\xE2\x80\xA9", ',', {text("v")}},  // NBSP, ideographic space, U+2029
      {"\xE2\x80\x8B"
       "a",
       ',',
       {text("\xE2\x80\x8B"
             "a")}},                                 // U+200B is not White_Space
      {"\"a,b\"", ',', {text("\"a"), text("b\"")}},  // quotes mean nothing
      {"1;2,3;x", ';', {flt(1), text("2,3"), text("x")}},
      {"a\tb\t", '\t', {text("a"), text("b"), null}},  // TAB both splits and is trimmed
      {"p|q", '|', {text("p"), text("q")}},
      {"\xC3\xA9t\xC3\xA9", ',', {text("\xC3\xA9t\xC3\xA9")}},
  };
  for (const auto& c : cases) {
    // Unlike the other parsers tested here, csv_parse returns the field list directly rather than
    // a result that can fail.
    const Fields got = csv::csv_parse(bytes(c.record), c.delimiter);
    EXPECT_TRUE(same(got, c.want)) << c.record << " -> " << show(got);
  }
}

TEST(Csv, ParserHoldsItsDelimiter) {
  // The instance keeps its delimiter, so both parse and detect use ';' without it being passed on
  // each call.
  csv::CsvParser semicolon(';');
  const auto got = semicolon.parse(bytes("a;1"));
  ASSERT_TRUE(got.ok());
  EXPECT_TRUE(same(got.value(), {text("a"), flt(1)}));
  // "a,1" has no ';' in its first line, so this instance declines it even though a comma parser
  // would accept it.
  EXPECT_FALSE(semicolon.detect(bytes("a,1")));
}

// ---- EVTX ---------------------------------------------------------------------------------

TEST(Evtx, Detect) {
  // The explicit lengths keep the NUL byte, which is part of the required eight-byte prefix;
  // "ElfFile" without it is rejected.
  EXPECT_TRUE(evtx::evtx_detect(bytes(std::string("ElfFile\0rest", 12))));
  EXPECT_TRUE(evtx::evtx_detect(bytes(std::string("ElfFile\0", 8))));
  EXPECT_FALSE(evtx::evtx_detect(bytes("ElfFile")));
  EXPECT_FALSE(evtx::evtx_detect(bytes("ElfFileX")));
  EXPECT_FALSE(evtx::evtx_detect({}));
}

TEST(Evtx, RecordRangeIsTheChunkAroundStart) {
  struct Case {
    std::size_t len, start, want_start, want_end;
  };
  // The cases fit a range that starts at 4096 + (start / 65536) * 65536 and ends at the lesser of
  // that value + 65536 and len, e.g. start 66816 gives 69632..135168; start 65535 still lies in
  // chunk 0.
  const Case cases[] = {
      {1'000'000, 0, 4096, 69632},     {1'000'000, 4096, 4096, 69632},
      {1'000'000, 65535, 4096, 69632}, {1'000'000, 66816, 69632, 135168},
      {10'000, 0, 4096, 10'000},       {100'000, 65536, 69632, 100'000},
      {4096, 0, 4096, 4096},           {69'000, 65536, 69632, 69'000},  // empty: start not below end
  };
  for (const auto& c : cases) {
    // Null data and an arbitrary end are passed, so the result depends on len and start alone.
    const RecordRange r = evtx::evtx_record_range(nullptr, c.len, c.start, /*end, unused*/ 7);
    EXPECT_EQ(r.start, c.want_start) << c.len << "/" << c.start;
    EXPECT_EQ(r.end, c.want_end) << c.len << "/" << c.start;
  }
}

// Fills the record with 0xAA, then writes id little-endian at bytes 8..15 and filetime at bytes
// 16..23; the default 24 is the smallest size the parser accepts.
Bytes evtx_record(std::uint64_t id, std::uint64_t filetime, std::size_t size = 24) {
  Bytes r(size, 0xAA);
  for (int i = 0; i < 8; ++i) {
    r[8 + i] = static_cast<std::uint8_t>(id >> (8 * i));
    r[16 + i] = static_cast<std::uint8_t>(filetime >> (8 * i));
  }
  return r;
}

TEST(Evtx, IdentifierAndWrittenTime) {
  const std::uint64_t epoch = 116'444'736'000'000'000ull;  // 1970-01-01 in FILETIME ticks
  struct Case {
    const char* what;
    Bytes record;
    Fields want;
  };
  // Seconds are FILETIME / 10^7 minus 11,644,473,600 and stop at 0 below the epoch; e.g. epoch +
  // 9,999,999 ticks still gives 0, and ~0 gives 1,844,674,407,370 minus that offset. The
  // identifier keeps its bits, so ~0 reads as -1.
  const Case cases[] = {
      {"23 bytes", Bytes(23, 0xFF), {null}},
      {"the epoch", evtx_record(7, epoch), {integer(7), integer(0)}},
      {"one second later", evtx_record(8, epoch + 10'000'000), {integer(8), integer(1)}},
      {"just under one second", evtx_record(8, epoch + 9'999'999), {integer(8), integer(0)}},
      {"one tick before the epoch", evtx_record(9, epoch - 1), {integer(9), integer(0)}},
      {"FILETIME zero", evtx_record(9, 0), {integer(9), integer(0)}},
      {"2021-01-01",
       evtx_record(1, epoch + 1'609'459'200ull * 10'000'000),
       {integer(1), integer(1'609'459'200)}},
      {"largest FILETIME", evtx_record(2, ~0ull), {integer(2), integer(1'844'674'407'370 - 11'644'473'600)}},
      {"identifier above the signed range", evtx_record(~0ull, epoch), {integer(-1), integer(0)}},
      {"longer record", evtx_record(3, epoch + 50'000'000, 100), {integer(3), integer(5)}},
  };
  for (const auto& c : cases) {
    const Fields got = evtx::evtx_parse(c.record);
    EXPECT_TRUE(same(got, c.want)) << c.what << " -> " << show(got);
  }
}

// ---- PCAP ---------------------------------------------------------------------------------

TEST(Pcap, Detect) {
  struct Case {
    Bytes sample;
    bool want;
  };
  // Only the first four bytes are checked, so a shorter sample can never match.
  const Case cases[] = {
      {{0xD4, 0xC3, 0xB2, 0xA1}, true},        // classic, little-endian
      {{0xA1, 0xB2, 0xC3, 0xD4, 0, 2}, true},  // classic, big-endian
      {{0x4D, 0x3C, 0xB2, 0xA1}, true},        // nanosecond, little-endian
      {{0x0A, 0x0D, 0x0D, 0x0A}, true},        // next generation section header
      {{0xA1, 0xB2, 0x3C, 0x4D}, false},       // nanosecond, big-endian: not accepted
      {{0xD4, 0xC3, 0xB2}, false},             // 3 bytes
      {{}, false},
      {{0x00, 0x00, 0x00, 0x00}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(pcap::pcap_detect(c.sample), c.want) << c.sample.size();
}

TEST(Pcap, RangeAndSeconds) {
  // The range is returned as given even though 99 is past the length of 10.
  const RecordRange r = pcap::pcap_record_range(nullptr, 10, 3, 99);  // passed through unchecked
  EXPECT_EQ(r.start, 3u);
  EXPECT_EQ(r.end, 99u);
  Bytes all_ones(16, 0);
  std::memset(all_ones.data(), 0xFF, 4);
  Bytes small(20, 0);
  small[0] = 0x01;
  small[1] = 0x02;
  // Below 16 bytes the record gives Null.
  EXPECT_TRUE(same(pcap::pcap_parse(Bytes(15, 0xFF)), {null}));
  EXPECT_TRUE(same(pcap::pcap_parse(all_ones), {integer(4'294'967'295)}));
  // The first four bytes are read as an unsigned little-endian count, so bytes 01 02 00 00 give
  // 0x0201 and four 0xFF bytes give 4,294,967,295.
  EXPECT_TRUE(same(pcap::pcap_parse(small), {integer(0x0201)}));
}

// ---- raw lines ----------------------------------------------------------------------------

TEST(Raw, OneTrimmedText) {
  struct Case {
    std::string record;
    const char* want;
  };
  // The record always yields exactly one Text field: trimmed of Unicode white space, empty stays
  // Text("") rather than Null, and invalid UTF-8 is replaced by a fixed marker.
  const Case cases[] = {
      {"  word \r", "word"},
      {"", ""},
      {" \t\r ", ""},
      {"a  b", "a  b"},
      {"\xFF log", "<invalid utf8>"},
      {"\xE2\x80\x83x\xC2\x85", "x"},  // em space, NEL
  };
  for (const auto& c : cases) {
    const Fields got = raw::raw_parse(bytes(c.record));
    EXPECT_TRUE(same(got, {text(c.want)})) << c.record << " -> " << show(got);
  }
  // It accepts even an empty sample, so it matches anything the parsers placed before it decline.
  EXPECT_TRUE(raw::RawLogParser().detect({}));
}

// ---- registry -----------------------------------------------------------------------------

TEST(Registry, EightParsersInOrder) {
  // Order matters because a sample is given to the first parser that detects it: JSON, then comma,
  // tab, semicolon and pipe CSV, then EVTX, PCAP and raw lines.
  const auto list = lumora::parsers::parser_registry();
  ASSERT_EQ(list.size(), 8u);
  EXPECT_NE(dynamic_cast<const json::JsonParser*>(list[0].get()), nullptr);
  const std::uint8_t delimiters[] = {',', '\t', ';', '|'};
  for (int i = 0; i < 4; ++i) {
    const auto* p = dynamic_cast<const csv::CsvParser*>(list[1 + i].get());
    ASSERT_NE(p, nullptr) << i;
    EXPECT_EQ(p->delimiter(), delimiters[i]);
  }
  EXPECT_NE(dynamic_cast<const evtx::EvtxParser*>(list[5].get()), nullptr);
  EXPECT_NE(dynamic_cast<const pcap::PcapParser*>(list[6].get()), nullptr);
  EXPECT_NE(dynamic_cast<const raw::RawLogParser*>(list[7].get()), nullptr);

  // Through the interface: the first parser that detects a sample is the expected one.
  auto first_detecting = [&](const Bytes& sample) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (list[i]->detect(sample)) return i;
    }
    return list.size();
  };
  // The comma inside the JSON string does not matter, because JSON comes first.
  EXPECT_EQ(first_detecting(bytes("{\"a\":\"x,y\"}\n")), 0u);
  // The comma parser at index 1 finds no comma; the tab parser wins over the semicolon one because
  // it comes earlier in the list.
  EXPECT_EQ(first_detecting(bytes("a\tb;c\n")), 2u);
  EXPECT_EQ(first_detecting(bytes("a|b\n")), 4u);
  EXPECT_EQ(first_detecting(bytes(std::string("ElfFile\0", 8))), 5u);
  EXPECT_EQ(first_detecting({0xD4, 0xC3, 0xB2, 0xA1}), 6u);
  EXPECT_EQ(first_detecting(bytes("plain line")), 7u);
  // Each call builds fresh parser objects, so entries from two calls never share an address.
  EXPECT_NE(lumora::parsers::parser_registry()[0].get(), list[0].get()) << "a new list per call";
}

}  // namespace
