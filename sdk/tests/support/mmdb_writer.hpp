// A small MaxMind DB writer for test fixtures: data sections built value by value (pointers and
// malformed bytes included) and search trees of any record size from a list of prefixes. Shared by
// the country reader's tests and the tests of the build step that checks the shipped database.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::testing {

// Data-section bytes, appended one value at a time.
struct Bytes {
  std::vector<std::uint8_t> b;
  void ctrl(int type, std::size_t size) {
    const int t = type <= 7 ? type : 0;
    std::uint8_t first = static_cast<std::uint8_t>(t << 5);
    std::vector<std::uint8_t> ext;
    if (size < 29) {
      first |= static_cast<std::uint8_t>(size);
    } else if (size < 285) {
      first |= 29;
      ext = {static_cast<std::uint8_t>(size - 29)};
    } else {
      first |= 30;
      ext = {static_cast<std::uint8_t>((size - 285) >> 8), static_cast<std::uint8_t>(size - 285)};
    }
    b.push_back(first);
    if (type > 7) b.push_back(static_cast<std::uint8_t>(type - 7));
    b.insert(b.end(), ext.begin(), ext.end());
  }
  Bytes& str(std::string_view s) {
    ctrl(2, s.size());
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  Bytes& map(std::size_t pairs) {
    ctrl(7, pairs);
    return *this;
  }
  Bytes& array(std::size_t items) {
    ctrl(11, items);
    return *this;
  }
  Bytes& uint(int type, std::uint64_t v, int bytes) {
    ctrl(type, static_cast<std::size_t>(bytes));
    for (int i = bytes - 1; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  // The shortest pointer form that reaches `target`; each longer form starts where the last ends.
  Bytes& pointer(std::uint32_t target) {
    if (target < 2048) {
      b.push_back(static_cast<std::uint8_t>(0x20 | ((target >> 8) & 7)));
      b.push_back(static_cast<std::uint8_t>(target));
    } else if (target < 526336) {
      const std::uint32_t v = target - 2048;
      b.insert(b.end(), {static_cast<std::uint8_t>(0x28 | ((v >> 16) & 7)), static_cast<std::uint8_t>(v >> 8),
                         static_cast<std::uint8_t>(v)});
    } else {
      const std::uint32_t v = target - 526336;
      b.insert(b.end(),
               {static_cast<std::uint8_t>(0x30 | ((v >> 24) & 7)), static_cast<std::uint8_t>(v >> 16),
                static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
    }
    return *this;
  }
  Bytes& raw(std::initializer_list<std::uint8_t> bytes) {
    b.insert(b.end(), bytes);
    return *this;
  }
};

// A prefix of the tree (its bits, most significant first) and the data offset it leads to.
struct Prefix {
  std::vector<int> bits;
  std::uint32_t data_offset;
};

// What the metadata says besides the tree's shape.
struct MmdbMetadata {
  std::string database_type = "Test-Country";
  std::vector<std::string> languages = {"en"};
};

// Builds tree + 16 zero bytes + data + marker + metadata.
inline std::vector<std::uint8_t> build_db(int record_size, int ip_version,
                                          const std::vector<Prefix>& prefixes, const Bytes& data,
                                          const MmdbMetadata& about = {}) {
  struct Node {
    std::int64_t child[2] = {-1, -1};  // >= 0 node, -1 empty, < -1: -(data_offset + 2)
  };
  std::vector<Node> nodes(1);
  for (const auto& p : prefixes) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < p.bits.size(); ++i) {
      const int bit = p.bits[i];
      if (i + 1 == p.bits.size()) {
        nodes[n].child[bit] = -static_cast<std::int64_t>(p.data_offset) - 2;
      } else {
        if (nodes[n].child[bit] < 0) {
          nodes[n].child[bit] = static_cast<std::int64_t>(nodes.size());
          nodes.emplace_back();
        }
        n = static_cast<std::size_t>(nodes[n].child[bit]);
      }
    }
  }
  const std::uint64_t count = nodes.size();
  std::vector<std::uint8_t> out;
  for (const Node& node : nodes) {
    std::uint64_t r[2];
    for (int s = 0; s < 2; ++s) {
      const auto c = node.child[s];
      r[s] = c >= 0    ? static_cast<std::uint64_t>(c)
             : c == -1 ? count
                       : count + 16 + static_cast<std::uint64_t>(-c - 2);
    }
    if (record_size == 24) {
      for (int s = 0; s < 2; ++s) {
        out.push_back(static_cast<std::uint8_t>(r[s] >> 16));
        out.push_back(static_cast<std::uint8_t>(r[s] >> 8));
        out.push_back(static_cast<std::uint8_t>(r[s]));
      }
    } else if (record_size == 28) {
      out.push_back(static_cast<std::uint8_t>(r[0] >> 16));
      out.push_back(static_cast<std::uint8_t>(r[0] >> 8));
      out.push_back(static_cast<std::uint8_t>(r[0]));
      out.push_back(static_cast<std::uint8_t>(((r[0] >> 20) & 0xF0) | ((r[1] >> 24) & 0x0F)));
      out.push_back(static_cast<std::uint8_t>(r[1] >> 16));
      out.push_back(static_cast<std::uint8_t>(r[1] >> 8));
      out.push_back(static_cast<std::uint8_t>(r[1]));
    } else {
      for (int s = 0; s < 2; ++s) {
        for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(r[s] >> (8 * i)));
      }
    }
  }
  out.insert(out.end(), 16, 0);
  out.insert(out.end(), data.b.begin(), data.b.end());
  const char marker[] = "\xAB\xCD\xEFMaxMind.com";
  out.insert(out.end(), marker, marker + 14);
  Bytes meta;
  meta.map(9)
      .str("node_count")
      .uint(6, count, 4)
      .str("record_size")
      .uint(5, static_cast<std::uint64_t>(record_size), 2)
      .str("ip_version")
      .uint(5, static_cast<std::uint64_t>(ip_version), 2)
      .str("binary_format_major_version")
      .uint(5, 2, 2)
      .str("binary_format_minor_version")
      .uint(5, 0, 2)
      .str("database_type")
      .str(about.database_type)
      .str("languages")
      .array(about.languages.size());
  for (const auto& language : about.languages) meta.str(language);
  meta.str("description").map(1).str("en").str("a test database");
  meta.str("build_epoch").uint(9, 1577145600, 8);
  out.insert(out.end(), meta.b.begin(), meta.b.end());
  return out;
}

}  // namespace lumora::testing
