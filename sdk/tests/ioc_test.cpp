// The IP extractor's rules as tables of inputs and expected tables, each run through every
// implementation this processor can execute and every mode the input applies to.
#include "analytics/ioc.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/cpu.hpp"
#include "support/ip_extractors.hpp"
#include "support/ip_text.hpp"

namespace ioc = lumora::analytics::ioc;
using lumora::testing::ip_extractors;

namespace {

struct Row {
  std::string ip;
  std::uint64_t hits = 1;
  std::uint64_t noise = 0;
  bool operator==(const Row&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Row& r) {
  return os << r.ip << " hits=" << r.hits << " noise=" << r.noise;
}

// The table as sorted rows, so expectations can be written as lists.
std::vector<Row> rows(const ioc::IpTable& table) {
  std::vector<Row> out;
  for (const auto& [key, counts] : table)
    out.push_back({ioc::ip_key_text(key), counts.hits, counts.noise_hits});
  std::sort(out.begin(), out.end(), [](const Row& a, const Row& b) { return a.ip < b.ip; });
  return out;
}

std::vector<Row> extract(const ioc::IpExtractor& impl, const std::string& input, ioc::IpMode mode) {
  return rows(impl.extract(reinterpret_cast<const std::uint8_t*>(input.data()), input.size(), mode));
}

// Checks `input` in `mode` with every implementation.
void expect_table(const std::string& input, ioc::IpMode mode, const std::vector<Row>& expected) {
  std::vector<Row> want = expected;
  std::sort(want.begin(), want.end(), [](const Row& a, const Row& b) { return a.ip < b.ip; });
  for (const auto* impl : ip_extractors()) {
    EXPECT_EQ(extract(*impl, input, mode), want)
        << "input '" << lumora::testing::escaped(input) << "' mode " << int(mode) << " impl " << impl->name();
  }
}

struct Case {
  std::string input;
  std::vector<Row> expected;
};

// A case of one family is checked in its own mode, and in mode both when the input holds no
// trigger of the other family (then the table must not change). Each is run once more followed by
// blanks: addresses read to the end of the input and addresses with room after them take
// different paths through the reading.
void run_family(const std::vector<Case>& cases, ioc::IpMode mode) {
  const char other = mode == ioc::kModeV4 ? ':' : '.';
  for (const auto& c : cases) {
    for (const std::string& input : {c.input, c.input + std::string(16, ' ')}) {
      expect_table(input, mode, c.expected);
      if (input.find(other) == std::string::npos) expect_table(input, ioc::kModeBoth, c.expected);
    }
  }
}

std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s += static_cast<char>(b);
  return s;
}

TEST(IocIpv4, AcceptedAndRejected) {
  const std::string utf8_e = bytes({0xC3, 0xA9});
  run_family(
      {
          {"1.2.3.4", {{"1.2.3.4"}}},
          {"0.0.0.0", {{"0.0.0.0"}}},
          {"255.255.255.255", {{"255.255.255.255"}}},
          {"001.002.003.004", {{"1.2.3.4"}}},
          {"0000000000001.2.3.4", {{"1.2.3.4"}}},
          {std::string(100, '0') + "1.2.3.4", {{"1.2.3.4"}}},
          {"256.1.1.1", {}},
          {"1234.1.1.1", {}},
          {"1..2.3.4", {}},
          {"1.2.3", {}},
          {"1.2.3.", {}},
          {".", {}},
          {"1.2.3.256 1.2.3.255", {{"1.2.3.255"}}},
          {"1.2.3.4 1.2.3.4", {{"1.2.3.4", 2}}},
          // The end of the input ends an address.
          {std::string("192.168.1.123").substr(0, 11), {{"192.168.1.1"}}},
      },
      ioc::kModeV4);
}

TEST(IocIpv4, Surroundings) {
  std::vector<Case> cases = {
      {"1.2.3.4:80", {{"1.2.3.4"}}},
      {"1.2.3.4/24", {{"1.2.3.4"}}},
      {"[1.2.3.4]", {{"1.2.3.4"}}},
      {"-1.2.3.4-", {{"1.2.3.4"}}},
      {"_1.2.3.4_", {{"1.2.3.4"}}},
      {".1.2.3.4", {{"1.2.3.4"}}},
      {"ver1.2.3.4", {}},
      {"x1.2.3.4", {}},
      {"Z1.2.3.4", {}},
      {"ABCDEF1.2.3.4", {}},
      {"1.2.3.4a", {}},
      {"1.2.3.4Z", {}},
  };
  // The neighbours of the letter ranges and the bytes of a UTF-8 letter are not letters.
  for (int b : {0x40, 0x5B, 0x60, 0x7B, 0xC3, 0xA9}) {
    cases.push_back({bytes({b}) + "1.2.3.4", {{"1.2.3.4"}}});
    cases.push_back({"1.2.3.4" + bytes({b}), {{"1.2.3.4"}}});
  }
  const std::string pad(16, ' ');
  cases.push_back({pad + bytes({0xC3, 0xA9}) + "1.2.3.4" + bytes({0xC3, 0xA9}) + pad, {{"1.2.3.4"}}});
  // Mode both is checked separately for the ':' case below.
  run_family(cases, ioc::kModeV4);
  expect_table("1.2.3.4:80", ioc::kModeBoth, {{"1.2.3.4"}});
}

TEST(IocIpv4, FourthDotAndResume) {
  run_family(
      {
          {"1.2.3.4.", {}},
          {"1.2.3.4. x", {}},
          {"1.2.3.4.5", {{"2.3.4.5"}}},
          {"1.1.1.1.1", {{"1.1.1.1"}}},
          {"1.2.3.4.5.6.7.8", {{"5.6.7.8"}}},
          {"a 1.2.3.4.5.6", {{"3.4.5.6"}}},
          {"1.2.3.45.6.7.8", {{"45.6.7.8"}}},
          {"999.1.1.1.1", {{"1.1.1.1"}}},
          // After an accepted address the next one may start right at its terminator.
          {"1.2.3.4-5.6.7.8", {{"1.2.3.4"}, {"5.6.7.8"}}},
      },
      ioc::kModeV4);
}

TEST(IocIpv6, Accepted) {
  run_family(
      {
          {"::1", {{"::1"}}},
          {"1::", {{"1::"}}},
          {"fe80::", {{"fe80::"}}},
          {"a::1", {{"a::1"}}},
          {"0::0", {{"::", 1, 0}}},
          {"1:2:3:4:5:6:7:8", {{"1:2:3:4:5:6:7:8"}}},
          {"1:2:3:4:5:6:7:8a", {{"1:2:3:4:5:6:7:8a"}}},
          {"fe80:0:0:0:0:0:0:1", {{"fe80::1"}}},
          {"00:11:22:33:44:55:66:77", {{"0:11:22:33:44:55:66:77"}}},
          {"2001:DB8::A", {{"2001:db8::a"}}},
          {"1::2:3:4:5:6:7", {{"1:0:2:3:4:5:6:7"}}},
          {"1:2:3:4:5:6:7::", {{"1:2:3:4:5:6:7:0"}}},
          {"::1:2:3:4:5:6:7", {{"0:1:2:3:4:5:6:7"}}},
          {"[::1]:8080", {{"::1"}}},
          {"fe80::1%eth0", {{"fe80::1"}}},
          {"fe80::1:8080", {{"fe80::1:8080"}}},
          {"ffff:FFFF::", {{"ffff:ffff::"}}},
      },
      ioc::kModeV6);
}

TEST(IocIpv6, Rejected) {
  std::vector<Case> cases;
  for (const char* s : {"12:34:56",
                        "10:12:30",
                        "00:11:22:33:44:55",
                        "1:2:3:4:5:6:7",
                        "1:2:3:4:5:6:7:8:9",
                        "1::2:3:4:5:6:7:8",
                        "::1:2:3:4:5:6:7:8",
                        "1:2:3:4:5:6:7:8::",
                        "1::2::3",
                        ":::",
                        ":::1",
                        "1:::2",
                        "::1::",
                        "decafe::1",
                        "12345::1",
                        "2001:db8::12345",
                        "g::1",
                        "x::1",
                        "at::1",
                        "2001:db8::1g",
                        "::1z",
                        "2001:db8::1:x",
                        "Time 10:12:30",
                        ":",
                        "a:",
                        ":1",
                        "1:2"}) {
    cases.push_back({s, {}});
  }
  run_family(cases, ioc::kModeV6);
}

TEST(IocIpv6, ColonsAtTheEdges) {
  run_family(
      {
          {" :12:30", {{"::12:30"}}},
          {"time :12:30:45", {{"::12:30:45"}}},
          {"2001:db8::1:", {{"2001:db8::1"}}},
          {"2001:db8::1: ", {{"2001:db8::1"}}},
          {"1:2:3:4:5:6:7:8:", {{"1:2:3:4:5:6:7:8"}}},
          {"1:2:3:4:5:6:7:8: x", {{"1:2:3:4:5:6:7:8"}}},
          // A bare "::" is always noise, however clean its surroundings.
          {"::", {{"::", 1, 1}}},
          {" :: ", {{"::", 1, 1}}},
          {"see :: and ::", {{"::", 2, 2}}},
      },
      ioc::kModeV6);
}

TEST(IocModes, EachModeSeesOnlyItsFamily) {
  const std::string text = "fe80::1 10.0.0.1";
  expect_table(text, ioc::kModeV4, {{"10.0.0.1"}});
  expect_table(text, ioc::kModeV6, {{"fe80::1"}});
  expect_table(text, ioc::kModeBoth, {{"fe80::1"}, {"10.0.0.1"}});
  // Any mode byte other than 0 and 1 means both.
  expect_table(text, 7, {{"fe80::1"}, {"10.0.0.1"}});
  expect_table(text, 255, {{"fe80::1"}, {"10.0.0.1"}});
}

TEST(IocModes, BothFamiliesInOneText) {
  const ioc::IpMode both = ioc::kModeBoth;
  expect_table("1.2.3.4:80 fe80::2", both, {{"1.2.3.4"}, {"fe80::2"}});
  expect_table("1.2.3.4::1", both, {{"1.2.3.4"}});
  expect_table("::ffff:1.2.3.4", both, {{"::ffff:1"}});
  expect_table("::ffff:1.2.3.4", ioc::kModeV6, {{"::ffff:1"}});
  expect_table("::ffff:1.2.3.4", ioc::kModeV4, {{"1.2.3.4"}});
  expect_table("fe80::1.2.3.4", both, {{"fe80::1"}});
  // A v6 key never equals the v4 key with the same number.
  expect_table("0.0.0.1 ::1", both, {{"0.0.0.1"}, {"::1"}});
}

// Where the text lies relative to the 32-byte blocks must not matter, nor how long the tail is.
TEST(IocModes, TablesDoNotDependOnBlockPosition) {
  const std::vector<Case> cases = {
      {"fe80::1 10.0.0.1", {{"fe80::1"}, {"10.0.0.1"}}},
      {"1.2.3.4:80 fe80::2", {{"1.2.3.4"}, {"fe80::2"}}},
      {"::ffff:1.2.3.4", {{"::ffff:1"}}},
      {"1.2.3.4.5.6.7.8", {{"5.6.7.8"}}},
      {"2001:db8:0:0:1:0:0:1", {{"2001:db8::1:0:0:1"}}},
  };
  for (const auto& c : cases) {
    for (std::size_t offset = 0; offset <= 70; ++offset) {
      for (std::size_t after : {0, 1, 5, 31, 32, 33}) {
        const std::string input = std::string(offset, ' ') + c.input + std::string(after, ' ');
        expect_table(input, ioc::kModeBoth, c.expected);
      }
    }
  }
  // The example of a 74-byte input with the text at position 28.
  std::string input(74, ' ');
  input.replace(28, 16, "fe80::1 10.0.0.1");
  expect_table(input, ioc::kModeBoth, {{"fe80::1"}, {"10.0.0.1"}});
}

TEST(IocEmpty, EmptyInputEveryMode) {
  for (ioc::IpMode mode : {0, 1, 2}) {
    for (const auto* impl : ip_extractors()) EXPECT_TRUE(impl->extract(nullptr, 0, mode).empty());
  }
}

// The noise test: more than 35 per cent binary bytes in the window of 16 bytes each side.
struct NoiseCase {
  const char* what;
  std::string input;
  bool noise;
};

// `binary` binary bytes placed among `spaces` text bytes, binary ones first or last.
std::string side(std::size_t binary, std::size_t text, bool binary_near_match, int b = 0x01) {
  const std::string bin(binary, static_cast<char>(b));
  const std::string txt(text, ' ');
  return binary_near_match ? txt + bin : bin + txt;
}

TEST(IocNoise, Thresholds) {
  const std::string ip = "1.2.3.4";
  std::vector<NoiseCase> cases = {
      {"13 binary before", side(13, 3, true) + ip + std::string(16, ' '), false},
      {"14 binary before", side(14, 2, true) + ip + std::string(16, ' '), true},
      {"13 binary after", std::string(16, ' ') + ip + side(13, 3, false), false},
      {"14 binary after", std::string(16, ' ') + ip + side(14, 2, false), true},
      {"6 + 7 split", side(6, 10, true) + ip + side(7, 9, false), false},
      {"7 + 7 split", side(7, 9, false) + ip + side(7, 9, true), true},
      {"0x7F counts", side(14, 2, true, 0x7F) + ip + std::string(16, ' '), true},
      {"0x80 counts", side(14, 2, true, 0x80) + ip + std::string(16, ' '), true},
      {"0xFF counts", side(14, 2, true, 0xFF) + ip + std::string(16, ' '), true},
      {"0x0B counts", side(14, 2, true, 0x0B) + ip + std::string(16, ' '), true},
      {"tab is text", side(16, 0, true, '\t') + ip + side(16, 0, false, '\t'), false},
      {"LF is text", side(16, 0, true, '\n') + ip + side(16, 0, false, '\n'), false},
      {"CR is text", side(16, 0, true, '\r') + ip + side(16, 0, false, '\r'), false},
      {"binary beyond 16 bytes", std::string(30, '\x01') + std::string(16, ' ') + ip, false},
      {"alone", ip, false},
      {"3 binary after, window 10", ip + std::string(3, '\x01'), false},
      {"4 binary after, window 11", ip + std::string(4, '\x01'), true},
      {"start, 7 spaces 9 binary", ip + side(9, 7, true), true},
      {"start, 8 spaces 8 binary", ip + side(8, 8, true), false},
      {"end, 9 binary 7 spaces", side(9, 7, true) + ip, true},
      {"end, 8 binary 8 spaces", side(8, 8, true) + ip, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expect_table(c.input, ioc::kModeV4, {{"1.2.3.4", 1, c.noise ? 1u : 0u}});
    expect_table(c.input, ioc::kModeBoth, {{"1.2.3.4", 1, c.noise ? 1u : 0u}});
  }
  // The same rule for IPv6.
  const std::string v6 = "fe80::1";
  expect_table(side(14, 2, true) + v6 + std::string(16, ' '), ioc::kModeV6, {{"fe80::1", 1, 1}});
  expect_table(side(13, 3, true) + v6 + std::string(16, ' '), ioc::kModeV6, {{"fe80::1", 1, 0}});
  expect_table(std::string(16, ' ') + v6 + side(14, 2, false), ioc::kModeV6, {{"fe80::1", 1, 1}});
}

TEST(IocNoise, CountsAddUpPerAddress) {
  const std::string noisy = std::string(16, '\x01') + "1.2.3.4" + std::string(16, '\x01');
  const std::string clean = std::string(16, ' ') + "1.2.3.4" + std::string(16, ' ');
  expect_table(noisy + clean + noisy + std::string(16, ' ') + "10.0.0.1", ioc::kModeV4,
               {{"1.2.3.4", 3, 2}, {"10.0.0.1"}});
}

TEST(IocIpv6, LongRunsOfHexAndColonsStayLinear) {
  // Quadratic walk-backs would take hours here; linear ones take milliseconds.
  std::string run;
  for (int i = 0; i < 200000; ++i) run += "ab:";
  expect_table(run, ioc::kModeV6, {});
  expect_table(run + " 1.2.3.4 ::1", ioc::kModeBoth, {{"1.2.3.4"}, {"::1"}});
  std::string colons(1 << 20, ':');
  expect_table(colons, ioc::kModeV6, {});
  std::string digits(1 << 20, '7');
  expect_table(digits + ".1.1.1 " + digits + ":1", ioc::kModeBoth, {});
}

// Far more distinct addresses than the counter cache in front of the table holds, with skewed
// repeats in shuffled order and some occurrences in binary surroundings: every count must still
// reach the table exactly once, whatever was evicted when, in both families and every mode.
TEST(IocTable, CountsSurviveCacheEvictions) {
  std::mt19937 rng(20251214);
  std::vector<std::pair<std::string, bool>> items;  // (text, noisy)
  std::map<std::string, Row> want;
  for (unsigned i = 0; i < 60000; ++i) {
    const bool v6 = i % 5 == 0;
    char text[48];
    if (v6) {
      std::snprintf(text, sizeof text, "2001:db8:%x:1::%x", (i >> 16) + 1, (i & 0xFFFF) + 1);
    } else {
      std::snprintf(text, sizeof text, "10.%u.%u.%u", i >> 16, (i >> 8) & 0xFF, i & 0xFF);
    }
    // A few addresses repeat thousands of times, most once or twice.
    const unsigned repeats = i < 8 ? 3000 : i < 200 ? 40 : 1 + i % 2;
    Row& row = want[text];
    row = {text, repeats, 0};
    for (unsigned r = 0; r < repeats; ++r) {
      const bool noisy = (i + r) % 7 == 0;
      items.push_back({text, noisy});
      row.noise += noisy ? 1 : 0;
    }
  }
  std::shuffle(items.begin(), items.end(), rng);
  std::string input;
  const std::string quiet(16, ' ');
  const std::string binary(16, '\x01');
  for (const auto& [text, noisy] : items) input += (noisy ? binary : quiet) + text + (noisy ? binary : quiet);
  std::vector<Row> v4_rows;
  std::vector<Row> v6_rows;
  std::vector<Row> all_rows;
  for (const auto& [text, row] : want) {
    (text.find(':') != std::string::npos ? v6_rows : v4_rows).push_back(row);
    all_rows.push_back(row);
  }
  for (const auto* impl : ip_extractors()) {
    EXPECT_EQ(extract(*impl, input, ioc::kModeV4), v4_rows) << impl->name();
    EXPECT_EQ(extract(*impl, input, ioc::kModeV6), v6_rows) << impl->name();
    EXPECT_EQ(extract(*impl, input, ioc::kModeBoth), all_rows) << impl->name();
  }
}

TEST(IocTable, PreSizedForTheInput) {
  for (std::size_t length : {0, 255, 256, 100000}) {
    const std::string input(length, 'x');
    for (const auto* impl : ip_extractors()) {
      const ioc::IpTable table =
          impl->extract(reinterpret_cast<const std::uint8_t*>(input.data()), input.size(), ioc::kModeBoth);
      EXPECT_TRUE(table.empty());
      // The load factor may leave more room; never less.
      EXPECT_GE(table.max_load(), length / 256 + 1) << length;
    }
  }
}

TEST(IocTable, HashIsSeededPerMapButEqualKeysHashEqually) {
  const ioc::IpKeyHash a;
  const ioc::IpKeyHash b;
  EXPECT_NE(a.seed, b.seed);
  const auto v4 = ioc::IpKey::v4(0x01020304);
  EXPECT_EQ(a(v4), a(ioc::IpKey::v4(0x01020304)));
  EXPECT_NE(a(v4), b(v4));
  // The variant takes part in the hash and in equality.
  EXPECT_FALSE(v4 == ioc::IpKey::v6(0x01020304));
  EXPECT_NE(a(v4), a(ioc::IpKey::v6(0x01020304)));
}

TEST(IocTable, BinaryByteTable) {
  for (int c = 0; c < 256; ++c) {
    const bool text = c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0x7E);
    EXPECT_EQ(ioc::BINARY_BYTE_TABLE[c], text ? 0 : 1) << c;
  }
}

ioc::IpKey v6_groups(std::initializer_list<unsigned> groups) {
  ioc::u128 v = 0;
  for (unsigned g : groups) v = (v << 16) | g;
  return ioc::IpKey::v6(v);
}

TEST(IocText, AddressTexts) {
  const struct {
    ioc::IpKey key;
    const char* text;
  } cases[] = {
      {ioc::IpKey::v4(0), "0.0.0.0"},
      {ioc::IpKey::v4(0xFFFFFFFF), "255.255.255.255"},
      {ioc::IpKey::v4(0x0A000001), "10.0.0.1"},
      {v6_groups({0, 0, 0, 0, 0, 0, 0, 0}), "::"},
      {v6_groups({0, 0, 0, 0, 0, 0, 0, 1}), "::1"},
      {v6_groups({1, 0, 0, 0, 0, 0, 0, 0}), "1::"},
      {v6_groups({1, 0, 0, 2, 0, 0, 0, 3}), "1:0:0:2::3"},
      {v6_groups({1, 0, 0, 2, 3, 0, 0, 4}), "1::2:3:0:0:4"},
      {v6_groups({1, 0, 2, 0, 3, 0, 4, 0}), "1:0:2:0:3:0:4:0"},
      {v6_groups({0, 1, 0, 0, 0, 0, 0, 0}), "0:1::"},
      {v6_groups({0x2001, 0xdb8, 0, 0, 0, 0, 0, 0xA}), "2001:db8::a"},
      {v6_groups({0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}),
       "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
      {v6_groups({0xfe80, 0, 0, 0, 0x1, 0x20, 0x300, 0x4000}), "fe80::1:20:300:4000"},
      {v6_groups({0, 0, 0, 0, 0, 0xFFFF, 0x0102, 0x0304}), "::ffff:1.2.3.4"},
      {v6_groups({0, 0, 0, 0, 0, 0xFFFF, 0, 0}), "::ffff:0.0.0.0"},
      {v6_groups({0, 0, 0, 0, 0, 0, 0x0102, 0x0304}), "::102:304"},
      {v6_groups({0, 0, 0, 0, 1, 0xFFFF, 0x0102, 0x0304}), "::1:ffff:102:304"},
      {v6_groups({0x64, 0xff9b, 0, 0, 0, 0, 0x0102, 0x0304}), "64:ff9b::102:304"},
  };
  for (const auto& c : cases) EXPECT_EQ(ioc::ip_key_text(c.key), c.text);
}

// The override is read once per process, so it is checked in a fresh process.
TEST(IocSelectDeathTest, ForcedScalarKernelIsSelected) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("LUMORA_FORCE_KERNEL", "scalar", 1);
        const auto impl = ioc::select_ip_extractor();
        std::_Exit(std::strcmp(impl->name(), "scalar") == 0 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(IocSelectDeathTest, UnforcedKernelFollowsTheProcessor) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const int want = lumora::platform::cpu_features_detected().avx2 ? 2 : 1;
  EXPECT_EXIT(
      {
        unsetenv("LUMORA_FORCE_KERNEL");
        const auto impl = ioc::select_ip_extractor();
        std::_Exit(std::strcmp(impl->name(), "avx2") == 0 ? 2 : 1);
      },
      testing::ExitedWithCode(want), "");
}

}  // namespace
