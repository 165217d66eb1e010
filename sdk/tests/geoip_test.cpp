// The country reader: checked against mmdblookup on the very database file that is compiled in,
// and on small hand-built databases for the record sizes, tree shapes and malformed blocks that the
// shipped database does not show.
#include "engine/geoip.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/mmdb_writer.hpp"

namespace {

using lumora::analytics::ioc::IpKey;
using lumora::analytics::ioc::u128;
using lumora::engine::geoip::Country;
using lumora::engine::geoip::embedded_database;
using lumora::engine::geoip::GeoReader;
using lumora::testing::build_db;
using lumora::testing::Bytes;
using lumora::testing::Prefix;

// The file that the build unpacked from the package and compiled in, and the package's file.
const std::filesystem::path kDatabaseFile = LUMORA_GEOIP_DB;
// The compressed package, which the first test unpacks with gzip and compares with the compiled-in
// block.
const std::filesystem::path kPackageFile = LUMORA_GEOIP_GZ;

// Runs cmd through the shell and collects its standard output in 64 KiB reads until fread returns
// 0. If popen fails the result is an empty string. Standard error is not captured unless cmd
// redirects it.
std::string command_output(const std::string& cmd) {
  std::FILE* p = ::popen(cmd.c_str(), "r");
  std::string output;
  char buf[65536];
  for (std::size_t n; p && (n = std::fread(buf, 1, sizeof buf, p)) > 0;) output.append(buf, n);
  if (p) ::pclose(p);
  return output;
}

std::optional<IpKey> parse(const std::string& text) {
  in_addr a4{};
  if (inet_pton(AF_INET, text.c_str(), &a4) == 1) return IpKey::v4(ntohl(a4.s_addr));
  in6_addr a6{};
  if (inet_pton(AF_INET6, text.c_str(), &a6) == 1) {
    u128 v = 0;
    for (unsigned char b : a6.s6_addr) v = (v << 8) | b;
    return IpKey::v6(v);
  }
  return std::nullopt;
}

// Inverse of parse(). An IPv6 value is unpacked from its low byte into s6_addr[15] upward.
// INET6_ADDRSTRLEN is large enough for either family.
std::string format(const IpKey& key) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (!key.is_v6) {
    in_addr a{htonl(key.v4_value())};
    inet_ntop(AF_INET, &a, buf, sizeof buf);
  } else {
    in6_addr a{};
    u128 v = key.v6_value();
    for (int i = 15; i >= 0; --i, v >>= 8) a.s6_addr[i] = static_cast<unsigned char>(v);
    inet_ntop(AF_INET6, &a, buf, sizeof buf);
  }
  return buf;
}

// Three copies must agree: the compiled-in block, the package unpacked here, and the file on disk.
// The sizes are compared first so that a mismatch shows both lengths, and the file check matters
// because mmdblookup reads that file.
TEST(EmbeddedDatabase, IsThePackagesDatabaseByteForByte) {
  // Unpacked here by gzip, apart from the build step that unpacked the compiled-in file.
  const std::string unpacked = command_output("gzip -dc '" + kPackageFile.string() + "'");
  std::ifstream in(kDatabaseFile, std::ios::binary);
  ASSERT_TRUE(in) << kDatabaseFile;
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto block = embedded_database();
  const std::string embedded(reinterpret_cast<const char*>(block.data()), block.size());
  ASSERT_EQ(embedded.size(), unpacked.size());
  EXPECT_TRUE(embedded == unpacked);
  EXPECT_TRUE(file == unpacked) << kDatabaseFile << " is what mmdblookup checks the reader against";
}

// Opens the compiled-in block and checks the metadata the reader parsed: format version, an IPv6
// tree, 24-bit records and a large node count.
TEST(EmbeddedDatabase, MetadataIsACountryDatabaseOverAnIpv6Tree) {
  const auto reader = GeoReader::open(embedded_database());
  ASSERT_TRUE(reader);
  const auto& m = reader->metadata();
  EXPECT_EQ(m.binary_format_major_version, 2);
  EXPECT_EQ(m.binary_format_minor_version, 0);
  EXPECT_EQ(m.ip_version, 6);
  EXPECT_EQ(m.record_size, 24);
  EXPECT_EQ(m.database_type, "GeoLite2-Country");
  EXPECT_GT(m.node_count, 100000u);
  // build_epoch is in seconds since the epoch; gmtime turns it into a UTC calendar date, which is
  // printed for the log and compared with the pinned build.
  const std::time_t built = static_cast<std::time_t>(m.build_epoch);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%d", std::gmtime(&built));
  std::printf("embedded database: %zu bytes, built %s\n", embedded_database().size(), date);
  EXPECT_STREQ(date, "2026-01-30") << "the build that data/geoip pins";
}

// Runs mmdblookup once for a whole list: two lookups per address, each answer framed by a marker.
std::map<std::string, std::pair<std::optional<std::string>, std::optional<std::string>>> mmdblookup_all(
    const std::vector<std::string>& addresses) {
  // The list file name carries the process id, so runs that overlap do not share it.
  const auto list = std::filesystem::temp_directory_path() / ("geoip_test_" + std::to_string(::getpid()));
  {
    std::ofstream out(list);
    for (const auto& a : addresses) out << a << "\n";
  }
  const std::string db = kDatabaseFile.string();
  // A shell loop that prints a marker line before each of the two lookups for every address. The
  // 2>&1 puts mmdblookup's errors inside the marker's block, where value() then reads them as
  // absent.
  const std::string cmd = "while read a; do echo \"@@code\"; mmdblookup --file '" + db +
                          "' --ip \"$a\" country iso_code 2>&1; echo \"@@name\"; mmdblookup --file '" + db +
                          "' --ip \"$a\" country names en 2>&1; done < '" + list.string() + "'";
  const std::string output = command_output(cmd);
  std::filesystem::remove(list);

  // An answer is `  "text" <utf8_string>`; anything else (not found, no such path) is absent.
  auto value = [](const std::string& block) -> std::optional<std::string> {
    // The answer is the text between the first quote and the closing quote-and-type tag. For `
    // "DE" <utf8_string>`, open is 2 and tag is 5, so substr(3, 2) gives "DE".
    const auto tag = block.find("\" <utf8_string>");
    const auto open = block.find('"');
    if (tag == std::string::npos || open == std::string::npos || open >= tag) return std::nullopt;
    return block.substr(open + 1, tag - open - 1);
  };
  // The results are keyed by the address text, and the loop walks the markers in output order: the
  // code block runs from c to n and the name block from n to the next code marker.
  std::map<std::string, std::pair<std::optional<std::string>, std::optional<std::string>>> out;
  std::size_t at = 0;
  for (const auto& a : addresses) {
    const auto c = output.find("@@code\n", at);
    const auto n = output.find("@@name\n", c);
    auto next = output.find("@@code\n", n);
    // When mmdblookup printed fewer blocks than there are addresses, parsing stops early; the map
    // then comes up short, and the size ASSERT in the caller reports it.
    if (c == std::string::npos || n == std::string::npos) break;
    if (next == std::string::npos) next = output.size();
    out[a] = {value(output.substr(c, n - c)), value(output.substr(n, next - n))};
    at = next;
  }
  return out;
}

TEST(EmbeddedDatabase, AgreesWithMmdblookup) {
  // command -v succeeds only when mmdblookup is on the PATH.
  if (std::system("command -v mmdblookup >/dev/null 2>&1") != 0) GTEST_SKIP() << "mmdblookup not installed";
  std::vector<std::string> addresses = {"0.0.0.0",
                                        "255.255.255.255",
                                        "1.1.1.1",
                                        "8.8.8.8",
                                        "1.0.0.0",
                                        "10.0.0.1",
                                        "100.64.0.1",
                                        "169.253.0.1",
                                        "172.32.0.1",
                                        "224.0.0.1",
                                        "81.2.69.160",
                                        "2.125.160.216",
                                        "::",
                                        "::1",
                                        "::ffff:1.2.3.4",
                                        "::ffff:8.8.8.8",
                                        "::ffff:10.0.0.1",
                                        "::8.8.8.8",
                                        "fe80::1",
                                        "fc00::1",
                                        "2001:db8::1",
                                        "2001:4860:4860::8888",
                                        "2002:808:808::",
                                        "2001::1",
                                        "2a00:1450:4001::1",
                                        "2c0f:fb50:4003::",
                                        "ff02::1",
                                        "2600::",
                                        "2400:cb00::1",
                                        "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"};
  std::mt19937_64 rng(20261214);
  // Random IPv4 addresses go through format(), so mmdblookup gets the same text that parse() later
  // reads back.
  for (int i = 0; i < 200; ++i) addresses.push_back(format(IpKey::v4(static_cast<std::uint32_t>(rng()))));
  for (int i = 0; i < 60; ++i) {
    // Mostly global unicast space, where the database has data, and some anywhere.
    u128 v = (static_cast<u128>(rng()) << 64) | rng();
    // For two of every three addresses, v >> 4 clears the top nibble and the OR sets it to 2,
    // which places the address in 2000::/4.
    if (i % 3 != 0) v = (v >> 4) | (static_cast<u128>(2) << 124);
    // For one in three, the top 16 bits are replaced by 0x2a00 + (i & 0xff); for example i = 1
    // gives the prefix 2a01.
    if (i % 3 == 1)
      v = (v & ~(static_cast<u128>(0xFFFF) << 112)) | (static_cast<u128>(0x2a00 + (i & 0xff)) << 112);
    addresses.push_back(format(IpKey::v6(v)));
  }

  const auto expected = mmdblookup_all(addresses);
  ASSERT_EQ(expected.size(), addresses.size());
  const auto reader = GeoReader::open(embedded_database());
  ASSERT_TRUE(reader);
  // Counts the addresses for which mmdblookup reported a country code.
  int with_country = 0;
  for (const auto& a : addresses) {
    const auto key = parse(a);
    ASSERT_TRUE(key) << a;
    const auto got = reader->lookup(*key);
    const auto& [code, name] = expected.at(a);
    // A lookup that found no record and a record that lacks the field both become nullopt, which
    // is how mmdblookup_all reports a missing answer.
    const std::optional<std::string> got_code =
        got && got->iso_code ? std::optional(std::string(*got->iso_code)) : std::nullopt;
    const std::optional<std::string> got_name =
        got && got->name_en ? std::optional(std::string(*got->name_en)) : std::nullopt;
    EXPECT_EQ(got_code, code) << a;
    EXPECT_EQ(got_name, name) << a;
    with_country += code.has_value();
  }
  EXPECT_GT(with_country, 150);  // the comparison means something only when most have a country
}

// The fuzz target's seeds are cut from this database (fuzz/mmdb_seeds.cpp). Each must open, and the
// addresses the target looks up must find there what they find in the whole database, countries
// among it: a seed that stops short of the records leaves the fuzzer outside the decoder again.
TEST(EmbeddedDatabase, FuzzSeedsAreExcerptsThatReachCountryRecords) {
  const auto whole = GeoReader::open(embedded_database());
  ASSERT_TRUE(whole);
  // Found relative to this source file through __FILE__, so the source tree must be present when
  // the test runs.
  const auto dir = std::filesystem::path(__FILE__).parent_path() / "../../fuzz/corpus/mmdb_fuzz";
  const std::vector<std::string> fuzz_keys = {
      "8.8.8.8", "0.0.0.0", "255.255.255.255", "2a00::1", "::1", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"};
  int seeds = 0;
  // directory_iterator throws if the corpus directory does not exist, which fails the test.
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    SCOPED_TRACE(entry.path().filename().string());
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    const auto seed = GeoReader::open(bytes);
    ASSERT_TRUE(seed);
    EXPECT_EQ(seed->metadata().database_type, "GeoLite2-Country");
    EXPECT_EQ(seed->metadata().build_epoch, whole->metadata().build_epoch);
    int countries = 0;
    for (const auto& a : fuzz_keys) {
      // Every entry in fuzz_keys is valid text, so parse() always yields a key here.
      const auto got = seed->lookup(*parse(a));
      const auto want = whole->lookup(*parse(a));
      // Whether a record exists must match the whole database before the two fields are compared.
      ASSERT_EQ(got.has_value(), want.has_value()) << a;
      if (!got) continue;
      EXPECT_EQ(got->iso_code, want->iso_code) << a;
      EXPECT_EQ(got->name_en, want->name_en) << a;
      countries += got->iso_code.has_value();
    }
    // At least two of the six keys must reach a country code in every seed.
    EXPECT_GE(countries, 2);
    ++seeds;
  }
  // The corpus must hold at least two seeds.
  EXPECT_GE(seeds, 2);
}

std::vector<int> bits_of(const IpKey& key, int count, bool v6_tree) {
  std::vector<int> bits;
  if (!key.is_v6) {
    if (v6_tree) bits.assign(96, 0);
    for (int i = 0; i < count; ++i) bits.push_back((key.v4_value() >> (31 - i)) & 1);
  } else {
    const u128 v = key.v6_value();
    for (int i = 0; i < count; ++i) bits.push_back(static_cast<int>((v >> (127 - i)) & 1));
  }
  return bits;
}

// Data section: a full country record, one with only registered_country, one whose key and
// country map are both reached through pointers, and one whose country has no names.
struct Fixture {
  Bytes data;
  // Offsets into data of the records that the test prefixes point at.
  std::uint32_t full = 0, registered_only = 0, via_pointers = 0, no_names = 0;
  // Each offset is data.b.size() taken just before its record is written, so the first record
  // starts at 0.
  Fixture() {
    full = 0;
    data.map(2).str("continent").map(1).str("code").str("EU");
    data.str("country").map(3).str("geoname_id").uint(6, 2921044, 4).str("iso_code").str("DE");
    data.str("names").map(2).str("de").str("Deutschland").str("en").str("Germany");
    registered_only = static_cast<std::uint32_t>(data.b.size());
    data.map(1).str("registered_country").map(1).str("iso_code").str("FR");
    // The Japan country map is written on its own, ahead of the record that reaches it.
    const auto japan = static_cast<std::uint32_t>(data.b.size());
    data.map(2).str("iso_code").str("JP").str("names").map(1).str("en").str("Japan");
    // The key "country" is also stored on its own, so that via_pointers can reach its key through
    // a pointer too.
    const auto key_text = static_cast<std::uint32_t>(data.b.size());
    data.str("country");
    via_pointers = static_cast<std::uint32_t>(data.b.size());
    // A one-pair map whose key and value are both pointers back to the two pieces written above.
    data.map(1).pointer(key_text).pointer(japan);
    no_names = static_cast<std::uint32_t>(data.b.size());
    data.map(1).str("country").map(1).str("iso_code").str("AQ");
  }
};

TEST(GeoReader, HandBuiltDatabasesOfEveryRecordSizeAndTreeKind) {
  const Fixture fx;
  const Bytes& data = fx.data;
  // Six databases in all: three record sizes times two tree kinds, each over the same data
  // section.
  for (const int record_size : {24, 28, 32}) {
    for (const int ip_version : {4, 6}) {
      SCOPED_TRACE("record size " + std::to_string(record_size) + ", IPv" + std::to_string(ip_version));
      const bool v6 = ip_version == 6;
      std::vector<Prefix> prefixes = {
          {bits_of(*parse("81.0.0.0"), 8, v6), fx.full},
          {bits_of(*parse("82.0.0.0"), 8, v6), fx.registered_only},
          {bits_of(*parse("83.1.0.0"), 16, v6), fx.via_pointers},
          {bits_of(*parse("84.0.0.0"), 7, v6), fx.no_names},
      };
      // Only the IPv6 tree gets a real IPv6 prefix, 2a00::/16.
      if (v6) prefixes.push_back({bits_of(*parse("2a00::"), 16, true), fx.full});
      const auto block = build_db(record_size, ip_version, prefixes, data);
      const auto reader = GeoReader::open(block);
      ASSERT_TRUE(reader);
      EXPECT_EQ(reader->metadata().record_size, record_size);

      const auto de = reader->lookup(*parse("81.200.3.4"));
      ASSERT_TRUE(de);
      EXPECT_EQ(de->iso_code, "DE");
      EXPECT_EQ(de->name_en, "Germany");
      EXPECT_FALSE(reader->lookup(*parse("82.1.1.1"))) << "registered_country never stands in";
      const auto jp = reader->lookup(*parse("83.1.255.0"));
      ASSERT_TRUE(jp);
      EXPECT_EQ(jp->iso_code, "JP");
      EXPECT_EQ(jp->name_en, "Japan");
      EXPECT_FALSE(reader->lookup(*parse("83.2.0.0")));
      const auto aq = reader->lookup(*parse("85.0.0.1"));  // 84.0.0.0/7 covers 85.x
      ASSERT_TRUE(aq);
      EXPECT_EQ(aq->iso_code, "AQ");
      EXPECT_FALSE(aq->name_en);
      // No prefix covers 1.x, so the lookup must find nothing.
      EXPECT_FALSE(reader->lookup(*parse("1.2.3.4")));
      if (v6) {
        EXPECT_EQ(reader->lookup(*parse("2a00:1::1"))->iso_code, "DE");
        EXPECT_FALSE(reader->lookup(*parse("2a01::1")));
        EXPECT_EQ(reader->lookup(*parse("::81.1.1.1"))->iso_code, "DE") << "IPv4 lives under ::/96";
      } else {
        EXPECT_FALSE(reader->lookup(*parse("2a00::1"))) << "an IPv4 tree holds no IPv6 address";
      }
    }
  }
}

TEST(GeoReader, MalformedBlocksNeverReadOutside) {
  Fixture fx;
  const auto good = build_db(24, 6, {{bits_of(*parse("81.0.0.0"), 8, true), fx.full}}, fx.data);
  ASSERT_TRUE(GeoReader::open(good));

  // Every truncation either fails to open or answers without reading past the block (ASan checks).
  for (std::size_t cut = 0; cut < good.size(); ++cut) {
    // cut 0 gives an empty block, and the last cut leaves off only the final byte.
    const std::vector<std::uint8_t> part(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
    if (const auto r = GeoReader::open(part)) (void)r->lookup(*parse("81.1.1.1"));
  }
  // Every single-byte corruption: no crash, no read outside.
  std::mt19937 rng(7);
  for (std::size_t i = 0; i < good.size(); ++i) {
    auto bad = good;
    // The random value may equal the original byte, in which case the block stays valid.
    bad[i] = static_cast<std::uint8_t>(rng());
    if (const auto r = GeoReader::open(bad)) {
      (void)r->lookup(*parse("81.1.1.1"));
      (void)r->lookup(*parse("2a00::1"));
    }
  }
  // An empty block must not open.
  EXPECT_FALSE(GeoReader::open({}));
}

TEST(GeoReader, PointerCyclesAndBogusSizesEndInNothing) {
  Bytes data;
  data.pointer(2);  // offset 0: pointer to offset 2
  data.pointer(0);  // offset 2: pointer back: a pointer to a pointer
  const auto self_loop = static_cast<std::uint32_t>(data.b.size());
  data.map(1).str("country").pointer(self_loop);  // country points at the record itself (a map, no iso)
  const auto huge_map = static_cast<std::uint32_t>(data.b.size());
  data.raw({0xFE, 0xFF, 0xFF, 0xFF});  // a map claiming ~16.9M pairs, then nothing
  const auto bad_string = static_cast<std::uint32_t>(data.b.size());
  data.map(1).str("country").map(1).str("iso_code").raw({0x5D, 0xFF});  // string longer than the block

  const auto block = build_db(32, 4,
                              {{bits_of(*parse("1.0.0.0"), 8, false), 0},
                               {bits_of(*parse("2.0.0.0"), 8, false), self_loop},
                               {bits_of(*parse("3.0.0.0"), 8, false), huge_map},
                               {bits_of(*parse("4.0.0.0"), 8, false), bad_string}},
                              data);
  const auto reader = GeoReader::open(block);
  ASSERT_TRUE(reader);
  // The pointer chain that leads back to itself must end with no result.
  EXPECT_FALSE(reader->lookup(*parse("1.1.1.1")));
  const auto loop = reader->lookup(*parse("2.1.1.1"));
  // The record's country is the record itself, so the lookup may fail, or succeed with neither a
  // code nor a name.
  EXPECT_TRUE(!loop || (!loop->iso_code && !loop->name_en));
  EXPECT_FALSE(reader->lookup(*parse("3.1.1.1")));
  const auto bad = reader->lookup(*parse("4.1.1.1"));
  // The string claims more bytes than the block holds, so no code may come back.
  EXPECT_TRUE(!bad || !bad->iso_code);
}

}  // namespace
