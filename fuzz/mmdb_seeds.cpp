// Makes the seed corpus of mmdb_fuzz from the real country database. Without seeds the fuzzer
// spends a short run looking for the metadata marker and never reaches a record; each seed is
// instead a small database that the reader opens, whose lookups end in real country records.
//
// usage: mmdb_seeds DATABASE.mmdb OUTDIR
//
// A seed keeps, of the real database:
//   - the metadata, value for value, with the node count of the seed's tree;
//   - the search tree cut down to the nodes on the paths of a few addresses (shared nodes stay
//     shared, so the IPv4-mapped and 6to4 aliases lead back into the IPv4 subtree as they do in
//     the whole tree); a branch off those paths ends there, empty, or at the data record it holds;
//   - every data record those nodes point at, re-encoded with pointers to repeated strings and
//     maps, as MaxMind's own writer stores them.
// The output depends only on the database, so seeds can be made again when the database changes:
//   build/fuzz/fuzz/mmdb_seeds build/fuzz/data/geoip/GeoLite2-Country.mmdb fuzz/corpus/mmdb_fuzz
#include <arpa/inet.h>
#include <maxminddb.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/mmdb_writer.hpp"

namespace {

using lumora::testing::Bytes;

// The addresses that mmdb_fuzz looks up; every seed holds their paths.
const std::vector<std::string> kFuzzKeys = {"8.8.8.8", "0.0.0.0", "255.255.255.255",
                                            "2a00::1", "::1",     "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"};

struct Seed {
  std::string name;
  std::vector<std::string> addresses;  // paths kept besides the fuzz keys
};

// One seed with the fuzz keys alone, one with a spread of records: a record without `country`
// (1.1.1.1), other continents, and the two IPv6 aliases of IPv4 space.
const std::vector<Seed> kSeeds = {
    {"fuzz_keys.mmdb", {}},
    {"spread.mmdb",
     {"1.1.1.1", "81.2.69.160", "2.125.160.216", "2c0f:fb50:4003::", "2400:cb00::1", "2001:4860:4860::8888",
      "::ffff:8.8.8.8", "2002:808:808::"}},
};

// A decoded value: a scalar's encoded payload, or the items of a map (key, value, ...) or array.
struct Value {
  int type = 0;
  std::uint64_t size = 0;  // the control field's size: payload bytes, pairs, items, or the boolean
  std::string payload;
  std::vector<Value> items;
};

std::string big_endian(std::uint64_t v, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>(v >> (8 * i)));
  return out;
}

// Unsigned numbers are stored in as few bytes as they need, as the format allows.
std::string minimal(std::uint64_t v) {
  int bytes = 0;
  while (bytes < 8 && (v >> (8 * bytes)) != 0) ++bytes;
  return big_endian(v, bytes);
}

// Reads one value from the flattened list that libmaxminddb returns, and moves past it.
Value read_value(MMDB_entry_data_list_s*& at) {
  const MMDB_entry_data_s& d = at->entry_data;
  at = at->next;
  Value v;
  v.type = static_cast<int>(d.type);
  switch (d.type) {
    case MMDB_DATA_TYPE_MAP:
    case MMDB_DATA_TYPE_ARRAY: {
      v.size = d.data_size;
      const std::uint64_t items = d.type == MMDB_DATA_TYPE_MAP ? 2 * v.size : v.size;
      for (std::uint64_t i = 0; i < items; ++i) v.items.push_back(read_value(at));
      return v;
    }
    case MMDB_DATA_TYPE_UTF8_STRING:
      v.payload.assign(d.utf8_string, d.data_size);
      break;
    case MMDB_DATA_TYPE_BYTES:
      v.payload.assign(reinterpret_cast<const char*>(d.bytes), d.data_size);
      break;
    case MMDB_DATA_TYPE_BOOLEAN:
      v.size = d.boolean ? 1 : 0;
      return v;
    case MMDB_DATA_TYPE_UINT16:
      v.payload = minimal(d.uint16);
      break;
    case MMDB_DATA_TYPE_UINT32:
      v.payload = minimal(d.uint32);
      break;
    case MMDB_DATA_TYPE_UINT64:
      v.payload = minimal(d.uint64);
      break;
    case MMDB_DATA_TYPE_INT32:
      v.payload = big_endian(static_cast<std::uint32_t>(d.int32), 4);
      break;
    case MMDB_DATA_TYPE_UINT128:
      v.payload = big_endian(static_cast<std::uint64_t>(d.uint128 >> 64), 8) +
                  big_endian(static_cast<std::uint64_t>(d.uint128), 8);
      break;
    case MMDB_DATA_TYPE_DOUBLE: {
      std::uint64_t bits;
      std::memcpy(&bits, &d.double_value, 8);
      v.payload = big_endian(bits, 8);
      break;
    }
    case MMDB_DATA_TYPE_FLOAT: {
      std::uint32_t bits;
      std::memcpy(&bits, &d.float_value, 4);
      v.payload = big_endian(bits, 4);
      break;
    }
    default:
      throw std::runtime_error("unexpected data type " + std::to_string(d.type));
  }
  v.size = v.payload.size();
  return v;
}

Value decode(MMDB_entry_data_list_s* list) {
  std::unique_ptr<MMDB_entry_data_list_s, decltype(&MMDB_free_entry_data_list)> owned(
      list, MMDB_free_entry_data_list);
  MMDB_entry_data_list_s* at = list;
  return read_value(at);
}

// A data section under construction. A string or map seen before becomes a pointer to its first
// copy (shorter ones stay inline, where a pointer would save nothing).
class DataWriter {
 public:
  void write(const Value& v) {
    const std::string plain = encode_plain(v);
    if (plain.size() > 3) {
      const auto [it, fresh] = placed_.emplace(plain, static_cast<std::uint32_t>(out_.b.size()));
      if (!fresh) {
        out_.pointer(it->second);
        return;
      }
    }
    out_.ctrl(v.type, v.size);
    for (const Value& item : v.items) write(item);
    out_.b.insert(out_.b.end(), v.payload.begin(), v.payload.end());
  }
  std::uint32_t offset() const { return static_cast<std::uint32_t>(out_.b.size()); }
  const std::vector<std::uint8_t>& bytes() const { return out_.b; }

  // The value written without pointers: its identity, and the metadata's own form.
  static std::string encode_plain(const Value& v) {
    Bytes b;
    b.ctrl(v.type, v.size);
    std::string out(b.b.begin(), b.b.end());
    for (const Value& item : v.items) out += encode_plain(item);
    return out + v.payload;
  }

 private:
  Bytes out_;
  std::map<std::string, std::uint32_t> placed_;
};

std::vector<int> address_bits(const std::string& text) {
  std::uint8_t raw[16] = {};
  std::vector<int> bits;
  if (inet_pton(AF_INET, text.c_str(), raw) == 1) {
    bits.assign(96, 0);  // IPv4 lives under ::/96 of an IPv6 tree
    for (int i = 0; i < 32; ++i) bits.push_back((raw[i / 8] >> (7 - i % 8)) & 1);
  } else if (inet_pton(AF_INET6, text.c_str(), raw) == 1) {
    for (int i = 0; i < 128; ++i) bits.push_back((raw[i / 8] >> (7 - i % 8)) & 1);
  } else {
    throw std::runtime_error("not an address: " + text);
  }
  return bits;
}

MMDB_search_node_s read_node(const MMDB_s& db, std::uint32_t n) {
  MMDB_search_node_s node{};
  const int status = MMDB_read_node(&db, n, &node);
  if (status != MMDB_SUCCESS) throw std::runtime_error(MMDB_strerror(status));
  return node;
}

std::vector<std::uint8_t> make_seed(const MMDB_s& db, const std::vector<std::string>& addresses) {
  // The real nodes on the paths, numbered in the order first met (the root first).
  std::map<std::uint32_t, std::uint32_t> renumber;
  std::vector<std::uint32_t> kept;
  for (const std::string& a : addresses) {
    std::uint32_t n = 0;
    for (const int bit : address_bits(a)) {
      if (renumber.emplace(n, static_cast<std::uint32_t>(kept.size())).second) kept.push_back(n);
      const MMDB_search_node_s node = read_node(db, n);
      if ((bit ? node.right_record_type : node.left_record_type) != MMDB_RECORD_TYPE_SEARCH_NODE) break;
      n = static_cast<std::uint32_t>(bit ? node.right_record : node.left_record);
    }
  }
  const auto node_count = static_cast<std::uint32_t>(kept.size());

  DataWriter data;
  std::map<std::uint32_t, std::uint32_t> record_at;  // real data offset -> seed data offset
  std::vector<std::uint8_t> tree;
  for (const std::uint32_t n : kept) {
    const MMDB_search_node_s node = read_node(db, n);
    for (int side = 0; side < 2; ++side) {
      const std::uint8_t type = side ? node.right_record_type : node.left_record_type;
      const std::uint64_t real = side ? node.right_record : node.left_record;
      MMDB_entry_s entry = side ? node.right_record_entry : node.left_record_entry;
      std::uint32_t record = node_count;  // empty, and every branch that was cut
      if (type == MMDB_RECORD_TYPE_SEARCH_NODE && renumber.count(static_cast<std::uint32_t>(real))) {
        record = renumber.at(static_cast<std::uint32_t>(real));
      } else if (type == MMDB_RECORD_TYPE_DATA) {
        auto it = record_at.find(entry.offset);
        if (it == record_at.end()) {
          MMDB_entry_data_list_s* list = nullptr;
          const int status = MMDB_get_entry_data_list(&entry, &list);
          if (status != MMDB_SUCCESS) throw std::runtime_error(MMDB_strerror(status));
          const Value value = decode(list);
          it = record_at.emplace(entry.offset, data.offset()).first;
          data.write(value);
        }
        record = node_count + 16 + it->second;
      }
      for (int shift = 16; shift >= 0; shift -= 8) tree.push_back(static_cast<std::uint8_t>(record >> shift));
    }
  }

  MMDB_entry_data_list_s* list = nullptr;
  const int status = MMDB_get_metadata_as_entry_data_list(&db, &list);
  if (status != MMDB_SUCCESS) throw std::runtime_error(MMDB_strerror(status));
  Value meta = decode(list);
  for (std::size_t i = 0; i + 1 < meta.items.size(); i += 2) {
    if (meta.items[i].payload == "node_count") {
      meta.items[i + 1].payload = minimal(node_count);
      meta.items[i + 1].size = meta.items[i + 1].payload.size();
    }
  }

  std::vector<std::uint8_t> out = tree;
  out.insert(out.end(), 16, 0);
  out.insert(out.end(), data.bytes().begin(), data.bytes().end());
  const char marker[] = "\xAB\xCD\xEFMaxMind.com";
  out.insert(out.end(), marker, marker + 14);
  const std::string plain = DataWriter::encode_plain(meta);
  out.insert(out.end(), plain.begin(), plain.end());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: mmdb_seeds DATABASE.mmdb OUTDIR\n", stderr);
    return 2;
  }
  MMDB_s db{};
  const int status = MMDB_open(argv[1], MMDB_MODE_MMAP, &db);
  if (status != MMDB_SUCCESS) {
    std::fprintf(stderr, "mmdb_seeds: %s: %s\n", argv[1], MMDB_strerror(status));
    return 1;
  }
  int exit_code = 0;
  try {
    if (db.metadata.record_size != 24 || db.metadata.ip_version != 6)
      throw std::runtime_error("expected an IPv6 tree of 24-bit records");
    for (const Seed& seed : kSeeds) {
      std::vector<std::string> addresses = kFuzzKeys;
      addresses.insert(addresses.end(), seed.addresses.begin(), seed.addresses.end());
      const auto bytes = make_seed(db, addresses);
      const auto path = std::filesystem::path(argv[2]) / seed.name;
      std::ofstream(path, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      std::printf("%s: %zu bytes\n", path.c_str(), bytes.size());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mmdb_seeds: %s\n", e.what());
    exit_code = 1;
  }
  MMDB_close(&db);
  return exit_code;
}
