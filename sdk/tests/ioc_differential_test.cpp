// Scalar against AVX2 on seeded random inputs, and both against a slow oracle that applies the
// rules literally (every walk-back done in full, candidates read as whole tokens), so a shortcut
// shared by both kernels cannot hide a fault. Set LUMORA_TEST_SEED to replay another seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "analytics/ioc.hpp"
#include "platform/cpu.hpp"
#include "support/ip_extractors.hpp"
#include "support/ip_text.hpp"

namespace ioc = lumora::analytics::ioc;
using lumora::testing::escaped;
using lumora::testing::Generator;
using lumora::testing::ip_extractors;
using lumora::testing::listing;
using lumora::testing::test_seed;

namespace {

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_hex(unsigned char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_binary(unsigned char c) { return !(c == 9 || c == 10 || c == 13 || (c >= 0x20 && c <= 0x7E)); }
unsigned hex_value(unsigned char c) { return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

class Oracle {
 public:
  Oracle(std::string_view s, ioc::IpMode mode) : s_(s), mode_(mode) {}

  ioc::IpTable run() {
    std::size_t p = 0;
    while (p < s_.size()) {
      const bool v4 = s_[p] == '.' && mode_ != ioc::kModeV6;
      const bool v6 = s_[p] == ':' && mode_ != ioc::kModeV4;
      const std::size_t end = v4 ? try_v4(p) : v6 ? try_v6(p) : 0;
      if (end != 0) {
        p = resume_ = end;
      } else {
        ++p;
      }
    }
    return std::move(table_);
  }

 private:
  // Returns the first byte of the run before p, or p when the candidate is rejected early.
  template <class InSet>
  std::size_t walk_back(std::size_t p, InSet in_set) const {
    std::size_t start = p;
    while (start > 0 && in_set(static_cast<unsigned char>(s_[start - 1]))) --start;
    if (start == p || start < resume_) return p;
    if (start > 0 && is_letter(s_[start - 1])) return p;
    return start;
  }

  std::size_t first_not(std::size_t from, bool (*keep)(unsigned char)) const {
    while (from < s_.size() && keep(static_cast<unsigned char>(s_[from]))) ++from;
    return from;
  }

  bool terminator_ok(std::size_t end) const { return end == s_.size() || !is_letter(s_[end]); }

  // Whole text up to the first byte that is neither digit nor '.', split at the dots.
  std::size_t try_v4(std::size_t p) {
    const std::size_t start = walk_back(p, is_digit);
    if (start == p) return 0;
    const std::size_t end = first_not(start, [](unsigned char c) { return is_digit(c) || c == '.'; });
    std::vector<std::string_view> parts;
    std::size_t from = start;
    for (std::size_t i = start; i <= end; ++i) {
      if (i == end || s_[i] == '.') {
        parts.push_back(s_.substr(from, i - from));
        from = i + 1;
      }
    }
    if (parts.size() != 4 || !terminator_ok(end)) return 0;
    std::uint32_t key = 0;
    for (auto part : parts) {
      if (part.empty()) return 0;
      unsigned value = 0;
      for (char c : part) {
        value = value * 10 + (c - '0');
        if (value > 255) return 0;
      }
      key = key << 8 | value;
    }
    count(start, end, ioc::IpKey::v4(key));
    return end;
  }

  // Whole text up to the first byte that is neither hex nor ':', read as tokens.
  std::size_t try_v6(std::size_t p) {
    const std::size_t start = walk_back(p, [](unsigned char c) { return is_hex(c) || c == ':'; });
    if (start == p) return 0;
    const std::size_t end = first_not(start, [](unsigned char c) { return is_hex(c) || c == ':'; });
    std::string_view text = s_.substr(start, end - start);
    bool elided = false;
    int colons = 0;
    std::vector<unsigned> head, tail;
    if (text.starts_with("::")) {
      elided = true;
      colons = 2;
      text.remove_prefix(2);
    }
    while (!text.empty()) {
      if (text[0] == ':') {
        if (elided) return 0;
        elided = true;
        ++colons;
        text.remove_prefix(1);
        continue;
      }
      const std::size_t n = std::min(text.find(':'), text.size());
      if (n > 4) return 0;
      unsigned group = 0;
      for (std::size_t i = 0; i < n; ++i) group = group << 4 | hex_value(text[i]);
      auto& list = elided ? tail : head;
      if (list.size() == 8) return 0;
      list.push_back(group);
      text.remove_prefix(n);
      if (!text.empty()) {
        ++colons;
        text.remove_prefix(1);
      }
    }
    if (!terminator_ok(end) || colons < 2) return 0;
    if (elided ? head.size() + tail.size() > 7 : head.size() != 8) return 0;
    std::vector<unsigned> groups = head;
    groups.resize(8 - tail.size(), 0);
    groups.insert(groups.end(), tail.begin(), tail.end());
    ioc::u128 key = 0;
    for (unsigned g : groups) key = key << 16 | g;
    count(start, end, ioc::IpKey::v6(key));
    return end;
  }

  void count(std::size_t start, std::size_t end, const ioc::IpKey& key) {
    const std::size_t from = start >= 16 ? start - 16 : 0;
    const std::size_t to = std::min(s_.size(), end + 16);
    const auto binary =
        std::count_if(s_.begin() + from, s_.begin() + to, [](char c) { return is_binary(c); });
    const bool noise =
        (end - start < 3 && s_[start] == ':') || binary * 100 > static_cast<long>(to - from) * 35;
    auto& c = table_[key];
    c.hits += 1;
    c.noise_hits += noise;
  }

  std::string_view s_;
  ioc::IpMode mode_;
  std::size_t resume_ = 0;
  ioc::IpTable table_;
};

TEST(IocDifferential, ScalarAvx2AndOracleAgreeOnRandomInputs) {
  const bool have_avx2 = lumora::platform::cpu_features_detected().avx2;
  if (!have_avx2) GTEST_LOG_(INFO) << "no AVX2 here: only the scalar pass is checked against the oracle";
  const std::uint64_t seed = test_seed();
  Generator gen(seed);
  const ioc::ScalarIpExtractor scalar;
  const ioc::Avx2IpExtractor avx2;
  constexpr int kInputs = 100000;
  int failures = 0;
  std::size_t found = 0;
  for (int n = 0; n < kInputs && failures < 5; ++n) {
    const std::string input = gen.input();
    const auto* data = reinterpret_cast<const std::uint8_t*>(input.data());
    for (ioc::IpMode mode : {ioc::kModeV4, ioc::kModeV6, ioc::kModeBoth}) {
      const ioc::IpTable want = Oracle(input, mode).run();
      const ioc::IpTable got_scalar = scalar.extract(data, input.size(), mode);
      found += want.size();
      bool ok = got_scalar == want;
      std::string report = "scalar:\n" + listing(got_scalar);
      if (have_avx2) {
        const ioc::IpTable got_avx2 = avx2.extract(data, input.size(), mode);
        ok = ok && got_avx2 == want;
        report += "avx2:\n" + listing(got_avx2);
      }
      if (!ok) {
        ++failures;
        ADD_FAILURE() << "seed " << seed << " input #" << n << " mode " << int(mode) << " length "
                      << input.size() << "\n'" << escaped(input) << "'\noracle:\n"
                      << listing(want) << report;
      }
    }
  }
  // The generator must actually produce addresses, or the comparison proves little.
  EXPECT_GT(found, static_cast<std::size_t>(kInputs)) << "seed " << seed;
}

// A dense line slid over every offset of two 64-byte strides: addresses that cross a stride, end
// just before one, or hold dots and colons on both sides of one; matches that swallow the next
// candidates of the same or the next stride; octets of one to three digits and leading zeros.
TEST(IocDifferential, DenseTextAtEveryOffset) {
  if (!lumora::platform::cpu_features_detected().avx2) GTEST_SKIP() << "no AVX2";
  const ioc::ScalarIpExtractor scalar;
  const ioc::Avx2IpExtractor avx2;
  const std::string line =
      "1.2.3.4 10.20.30.40:80 255.255.255.255 0001.02.3.4 1.2.3.4.5 fe80::1 2001:db8::12:34 "
      "::ffff:1.2.3.4 12:44:29.886 9.9.9.9::1 1:2:3:4:5:6:7:8 999.1.1.1.1 [::1]:8080 7.7.7.7\n";
  for (std::size_t offset = 0; offset < 128; ++offset) {
    const std::string input = std::string(offset, ' ') + line + line;
    const auto* data = reinterpret_cast<const std::uint8_t*>(input.data());
    for (ioc::IpMode mode : {ioc::kModeV4, ioc::kModeV6, ioc::kModeBoth}) {
      EXPECT_TRUE(avx2.extract(data, input.size(), mode) == scalar.extract(data, input.size(), mode))
          << "offset " << offset << " mode " << int(mode);
    }
  }
}

// Every length from 0 to twice the block width, with an address ending at the last byte.
TEST(IocDifferential, TailsEndingAtTheLastByte) {
  if (!lumora::platform::cpu_features_detected().avx2) GTEST_SKIP() << "no AVX2";
  const ioc::ScalarIpExtractor scalar;
  const ioc::Avx2IpExtractor avx2;
  for (const std::string address : {"1.2.3.4", "::1", "fe80::1.2.3.4", "1.2.3.4::"}) {
    for (std::size_t length = address.size(); length <= 64 + address.size(); ++length) {
      std::string input(length - address.size(), ' ');
      input += address;
      const auto* data = reinterpret_cast<const std::uint8_t*>(input.data());
      for (ioc::IpMode mode : {ioc::kModeV4, ioc::kModeV6, ioc::kModeBoth}) {
        const ioc::IpTable want = scalar.extract(data, input.size(), mode);
        if (mode == ioc::kModeBoth) {
          EXPECT_FALSE(want.empty()) << input;
        }
        EXPECT_TRUE(avx2.extract(data, input.size(), mode) == want) << "'" << input << "' mode " << int(mode);
      }
    }
  }
}

// IPv6 texts of every shape, placed deep inside longer inputs so the AVX2 pass reads them from its
// 64-byte window (it needs 20 bytes before the trigger and 48 after) at many offsets of a stride,
// between fillers that end them differently: the scalar pass's table every time. The shapes: 0 to
// 9 groups before '::' and after it (or 0 to 9 without it), groups of 1 to 5 digits, an opening
// colon or a letter before, and terminators that accept, reject or continue the text.
TEST(IocDifferential, Ipv6ShapesInsideLongInputs) {
  if (!lumora::platform::cpu_features_detected().avx2) GTEST_SKIP() << "no AVX2";
  const ioc::ScalarIpExtractor scalar;
  const ioc::Avx2IpExtractor avx2;
  std::mt19937_64 rng(test_seed());
  const auto group = [&] {
    static const unsigned lengths[] = {1, 2, 3, 4, 4, 4, 5};
    std::string g;
    for (unsigned d = lengths[rng() % std::size(lengths)]; d > 0; --d)
      g += "0123456789abcdefABCDEF"[rng() % 22];
    return g;
  };
  const auto groups = [&](unsigned n) {
    std::string out;
    for (unsigned k = 0; k < n; ++k) {
      if (k > 0) out += ':';
      out += group();
    }
    return out;
  };
  std::vector<std::string> texts;
  const std::string openings[] = {"", "x", " :", "[", "fe80"};
  const std::string terminators[] = {"", " ", "x", ":", ": ", ":x", "%eth0", "]:8080", ".1.2.3.4", "::"};
  for (unsigned head = 0; head <= 9; ++head) {
    for (unsigned tail = 0; tail <= 9; ++tail) {
      for (const bool elided : {false, true}) {
        if (!elided && tail > 0) continue;
        if (head == 0 && !elided) continue;
        std::string text = openings[rng() % std::size(openings)];
        text += groups(head);
        if (elided) {
          text += "::";
          text += groups(tail);
        }
        text += terminators[rng() % std::size(terminators)];
        texts.push_back(text);
      }
    }
  }
  const std::string fillers[] = {" ", "\x01", "z", ":"};
  for (const std::string& text : texts) {
    for (const std::string& filler : fillers) {
      for (std::size_t offset = 20; offset < 20 + 64; offset += 3) {
        std::string input;
        while (input.size() < offset) input += filler;
        input += text;
        input += std::string(64, filler[0]);
        const auto* data = reinterpret_cast<const std::uint8_t*>(input.data());
        for (ioc::IpMode mode : {ioc::kModeV6, ioc::kModeBoth}) {
          EXPECT_TRUE(avx2.extract(data, input.size(), mode) == scalar.extract(data, input.size(), mode))
              << "'" << escaped(input) << "' mode " << int(mode);
        }
      }
    }
  }
}

// Every dotted quad shape of octets 1 to 3 digits long (the 81 patterns the AVX2 pass gathers
// octets by), with values on both sides of 255, and the IPv4 edge cases, deep inside longer inputs
// at every offset of a stride: the scalar pass's table every time.
TEST(IocDifferential, Ipv4ShapesInsideLongInputs) {
  if (!lumora::platform::cpu_features_detected().avx2) GTEST_SKIP() << "no AVX2";
  const ioc::ScalarIpExtractor scalar;
  const ioc::Avx2IpExtractor avx2;
  std::mt19937_64 rng(test_seed());
  std::vector<std::string> texts = {"0001.02.3.4",    "1.0002.3.4", "1.2.3.0004",          "1..2.3.4",
                                    "1.2.3",          "1.2.3.4.",   "1.2.3.4.5",           "999.1.1.1.1",
                                    "1.2.3.4a",       "x1.2.3.4",   "1.2.3.256 1.2.3.255", "1.2.3.4:80",
                                    "::ffff:1.2.3.4", "9.9.9.9::1", "255.255.255.255"};
  for (unsigned pattern = 0; pattern < 81; ++pattern) {
    for (int draw = 0; draw < 4; ++draw) {
      std::string text;
      unsigned rest = pattern;
      for (int k = 0; k < 4; ++k) {
        const unsigned len = rest % 3 + 1;
        rest /= 3;
        for (unsigned d = 0; d < len; ++d) {
          // Mostly small digits; sometimes a 2 or more to cross 255 in three-digit octets.
          text +=
              static_cast<char>('0' + (d == 0 && len == 3 ? rng() % 3 + (draw == 3 ? 1 : 0) : rng() % 10));
        }
        if (k < 3) text += '.';
      }
      texts.push_back(text);
    }
  }
  const std::string fillers[] = {" ", "-", "\x01", "z", ":"};
  for (const std::string& text : texts) {
    for (const std::string& filler : fillers) {
      for (std::size_t offset = 8; offset < 8 + 64; offset += 5) {
        std::string input;
        while (input.size() < offset) input += filler;
        input += text + std::string(40, filler[0]);
        const auto* data = reinterpret_cast<const std::uint8_t*>(input.data());
        for (ioc::IpMode mode : {ioc::kModeV4, ioc::kModeBoth}) {
          EXPECT_TRUE(avx2.extract(data, input.size(), mode) == scalar.extract(data, input.size(), mode))
              << "'" << escaped(input) << "' mode " << int(mode);
        }
      }
    }
  }
}

// `text` after `at` spaces and before 80 more: the AVX2 pass's table is the scalar pass's in each mode.
void expect_scalar_table_at(const std::string& text, std::size_t at,
                            std::initializer_list<ioc::IpMode> modes) {
  const ioc::ScalarIpExtractor scalar;
  const ioc::Avx2IpExtractor avx2;
  std::string input(at, ' ');
  input += text + std::string(80, ' ');
  const auto* data = reinterpret_cast<const std::uint8_t*>(input.data());
  for (ioc::IpMode mode : modes) {
    const ioc::IpTable want = scalar.extract(data, input.size(), mode);
    EXPECT_TRUE(avx2.extract(data, input.size(), mode) == want)
        << "'" << text << "' at " << at << " mode " << int(mode) << "\nscalar:\n"
        << listing(want);
  }
}

// The AVX2 pass finds the candidates of a batch of 16 strides of 64 bytes before it examines them,
// each stride's neighbour tests taking the last byte of the stride before. Seeded random inputs of
// several batches, each stitched from the short random inputs: the scalar pass's table every time.
TEST(IocDifferential, LongRandomInputsAcrossStrideBatches) {
  if (!lumora::platform::cpu_features_detected().avx2) GTEST_SKIP() << "no AVX2";
  const std::uint64_t seed = test_seed();
  Generator gen(seed);
  const ioc::ScalarIpExtractor scalar;
  const ioc::Avx2IpExtractor avx2;
  int failures = 0;
  for (int n = 0; n < 2000 && failures < 5; ++n) {
    std::string input;
    const std::size_t length = 1024 + static_cast<std::size_t>(n) % 3000;
    while (input.size() < length) input += gen.input();
    input.resize(length);
    const auto* data = reinterpret_cast<const std::uint8_t*>(input.data());
    for (ioc::IpMode mode : {ioc::kModeV4, ioc::kModeV6, ioc::kModeBoth}) {
      const ioc::IpTable want = scalar.extract(data, input.size(), mode);
      const ioc::IpTable got = avx2.extract(data, input.size(), mode);
      if (got != want) {
        ++failures;
        ADD_FAILURE() << "seed " << seed << " input #" << n << " mode " << int(mode) << "\n'"
                      << escaped(input) << "'\nscalar:\n"
                      << listing(want) << "avx2:\n"
                      << listing(got);
      }
    }
  }
}

// The AVX2 pass leaves out a '.' whose next octet cannot end at a second dot, judging from the
// bytes of its own stride (those past it count as anything): dotted quads and near misses whose
// dots lie on every byte of two strides, on both sides of a batch border (16 strides), with octets
// of 1 to 5 digits (leading zeros) that end just inside or just past a stride.
TEST(IocDifferential, SecondDotTestOnEveryByteOfAStride) {
  if (!lumora::platform::cpu_features_detected().avx2) GTEST_SKIP() << "no AVX2";
  const std::string texts[] = {"1.2.3.4",     "1.22.3.4",    "1.222.3.4",  "1.0002.3.4", "1.00002.3.4",
                               "1.000002.3",  "10.0.0.1:80", "5.0 6.0",    "5.0.",       "537.36 1.1.1.1",
                               "1.2 3.4.5.6", "2.31.0",      "1.0000 2.3", "1.2.3.4.5"};
  for (const std::string& text : texts) {
    for (std::size_t at = 1024 - 80; at < 1024 + 80; ++at)
      expect_scalar_table_at(text, at, {ioc::kModeV4, ioc::kModeBoth});
  }
}

// The AVX2 pass examines only the first candidate colon of each run of hex digits and colons
// within a stride (the others share its outcome), and a run that began in the stride before once
// more. Runs of every length up to past a stride, with and without colons before the edge, whose
// colons lie on both sides of a stride edge at every offset: the scalar pass's table every time.
TEST(IocDifferential, ColonRunsAcrossStrideEdges) {
  if (!lumora::platform::cpu_features_detected().avx2) GTEST_SKIP() << "no AVX2";
  const std::string tails[] = {"::1", ":1:2:3:4:5:6:7", ":12:30", "::", ":a::b", "1:2:3:4:5:6:7:8", ":1::"};
  for (const std::string& tail : tails) {
    for (std::size_t digits = 0; digits <= 70; digits += (digits < 12 ? 1 : 7)) {
      const std::string text = std::string(digits, 'b') + tail;
      for (std::size_t at = 128 - text.size() - 2; at < 128 + 3; ++at)
        expect_scalar_table_at(text, at, {ioc::kModeV6, ioc::kModeBoth});
    }
  }
}

// Hands out each window as a fresh heap copy of exactly its size, so a read past a window is a read
// past an allocation (AddressSanitizer reports it), and counts the reads of the whole input.
class CopiedWindows final : public ioc::ByteSource {
 public:
  CopiedWindows(std::string_view input, std::size_t window_limit) : input_(input), limit_(window_limit) {}
  std::size_t size() const override { return input_.size(); }
  const std::uint8_t* window(std::size_t offset, std::size_t n) override {
    EXPECT_LE(offset + n, input_.size());
    EXPECT_LE(n, limit_);
    window_.reset(new std::uint8_t[n]);
    std::memcpy(window_.get(), input_.data() + offset, n);
    return window_.get();
  }
  const std::uint8_t* whole() override {
    ++whole_reads;
    whole_.reset(new std::uint8_t[input_.size()]);
    std::memcpy(whole_.get(), input_.data(), input_.size());
    return whole_.get();
  }
  int whole_reads = 0;

 private:
  std::string_view input_;
  std::size_t limit_;
  std::unique_ptr<std::uint8_t[]> window_;
  std::unique_ptr<std::uint8_t[]> whole_;
};

// The table of `input` read through windows of `shape`, by `kernel`; counts whole-input reads.
ioc::IpTable streamed(const ioc::IpExtractor& kernel, std::string_view input, ioc::IpMode mode,
                      const ioc::StreamShape& shape, int* whole_reads = nullptr) {
  CopiedWindows source(input, shape.window_bytes());
  ioc::IpTable table;
  kernel.extract_into(table, source, mode, shape);
  if (whole_reads != nullptr) *whole_reads += source.whole_reads;
  return table;
}

ioc::IpTable whole(const ioc::IpExtractor& kernel, std::string_view input, ioc::IpMode mode) {
  return kernel.extract(reinterpret_cast<const std::uint8_t*>(input.data()), input.size(), mode);
}

// Windows from a single byte with no margins (every candidate then reaches past its window and is
// examined over the whole input) up to the production shape, on seeded random inputs: the table
// is the whole input's, and so the oracle's.
TEST(IocStreamed, WindowsOfEveryShapeGiveTheWholeInputTable) {
  const std::uint64_t seed = test_seed();
  Generator gen(seed ^ 0x5EED);
  const ioc::StreamShape shapes[] = {
      {1, 0, 0},   {1, 1, 1},    {2, 3, 1},     {3, 0, 5},      {5, 17, 2},
      {7, 40, 40}, {16, 64, 64}, {63, 16, 100}, {65, 256, 256}, {200, 256, 256},
  };
  int whole_reads = 0;
  int failures = 0;
  for (int n = 0; n < 3000 && failures < 5; ++n) {
    const std::string input = gen.input();
    for (const ioc::IpExtractor* kernel : ip_extractors()) {
      for (ioc::IpMode mode : {ioc::kModeV4, ioc::kModeV6, ioc::kModeBoth}) {
        const ioc::IpTable want = whole(*kernel, input, mode);
        for (const ioc::StreamShape& shape : shapes) {
          const ioc::IpTable got = streamed(*kernel, input, mode, shape, &whole_reads);
          if (!(got == want)) {
            ++failures;
            ADD_FAILURE() << kernel->name() << " seed " << seed << " input #" << n << " mode " << int(mode)
                          << " piece " << shape.piece << "/" << shape.look_back << "/" << shape.look_ahead
                          << "\n'" << escaped(input) << "'\nwhole:\n"
                          << listing(want) << "streamed:\n"
                          << listing(got);
          }
        }
      }
    }
  }
  // The narrow shapes must have sent candidates to the whole input, or that path went untested.
  EXPECT_GT(whole_reads, 1000);
}

// Candidates longer than any margin, slid over every offset of small pieces: a walk-back over 100
// zeros, octets with long leading zeros, long runs of hex digits and colons, matches ending at the
// last byte, noise windows that would reach past a window, and a resume carried across pieces.
TEST(IocStreamed, LongCandidatesAcrossEveryPieceEdge) {
  const std::string zeros(100, '0');
  const std::string binary(20, '\x01');
  const std::string texts[] = {
      zeros + "1.2.3.4",
      "x " + zeros + "1.2.3.4 " + zeros + "255.0." + zeros + "7.8",
      "1.2.3." + zeros + "4 " + zeros + ".1.1.1",
      "a" + zeros + "1.2.3.4",
      std::string(90, 'a') + "::1 " + std::string(45, 'f') + ":1 fe80::1",
      "1:2:3:4:5:6:7:8: " + std::string(39, ':') + "1::",
      "1111:2222:3333:4444:5555:6666:7777:8888:",
      binary + "1.2.3.4" + binary + "fe80::1" + binary,
      binary.substr(0, 9) + "1.2.3.4" + binary.substr(0, 13) + " ::",
      "1.2.3.4.5.6.7.8 1.2.3.4:80 ::ffff:1.2.3.4 9.9.9.9::1 [::1]:8080",
      "12:34:56 10:12:30 time :12:30:45 1.2.3.4",
  };
  const ioc::StreamShape margins[] = {{0, 0, 0}, {0, 1, 2}, {0, 16, 16}, {0, 64, 64}, {0, 256, 256}};
  for (const std::string& text : texts) {
    for (const ioc::IpExtractor* kernel : ip_extractors()) {
      for (ioc::IpMode mode : {ioc::kModeV4, ioc::kModeV6, ioc::kModeBoth}) {
        const ioc::IpTable want = whole(*kernel, text, mode);
        for (ioc::StreamShape shape : margins) {
          for (std::size_t piece = 1; piece <= text.size() + 1; piece += piece < 40 ? 1 : 7) {
            shape.piece = piece;
            EXPECT_TRUE(streamed(*kernel, text, mode, shape) == want)
                << kernel->name() << " mode " << int(mode) << " piece " << piece << "/" << shape.look_back
                << "/" << shape.look_ahead << " '" << escaped(text) << "'";
          }
        }
      }
    }
  }
}

// The production shape over an input of many pieces, with addresses planted across every piece
// edge and ending at the input's last byte; the result is also the scalar whole-input table.
TEST(IocStreamed, ProductionShapeOverManyPieces) {
  const ioc::StreamShape shape;
  std::mt19937_64 rng(test_seed());
  const char* tokens[] = {"1.2.3.4 ",      "10.20.30.40\n", "fe80::1 ",         "2001:db8::12:34 ",
                          "12:44:29.886 ", "\x01\x02\x03",  "GET /index.html ", "0000000000001.2.3.4 "};
  std::string input;
  while (input.size() < 4 * shape.piece + 100) input += tokens[rng() % std::size(tokens)];
  for (std::size_t edge = shape.piece; edge < input.size(); edge += shape.piece) {
    for (std::size_t back : {1, 3, 7, 11, 14})
      input.replace(edge - back - (back == 14 ? 20 : 0), 15, "192.168.100.200");
  }
  input += "255.255.255.255";
  const ioc::IpTable want = whole(ioc::ScalarIpExtractor(), input, ioc::kModeBoth);
  for (const ioc::IpExtractor* kernel : ip_extractors()) {
    for (ioc::IpMode mode : {ioc::kModeV4, ioc::kModeV6, ioc::kModeBoth}) {
      int whole_reads = 0;
      EXPECT_TRUE(streamed(*kernel, input, mode, shape, &whole_reads) == whole(*kernel, input, mode))
          << kernel->name() << " mode " << int(mode);
      EXPECT_EQ(whole_reads, 0) << "ordinary text never needs more than a window's margins";
    }
    EXPECT_TRUE(streamed(*kernel, input, ioc::kModeBoth, shape) == want) << kernel->name();
  }
}

}  // namespace
