// Country lookups in the GeoLite2 Country database compiled into the program.
//
// `GeoReader` reads a MaxMind DB block in place: opening parses only the metadata (and checks that
// the search tree and the data section lie inside the block); a lookup walks the search tree and
// decodes the record's `country` map. Every read is bounds-checked, so any block, however
// malformed, gives either a result or "nothing found", never a read outside the block.
//
// Views: every string_view returned points into the block, so it lives as long as the block
// (for `embedded_database()` that is the whole process). A reader is immutable after `open` and
// may be used from any number of threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "analytics/ioc.hpp"

namespace lumora::engine::geoip {

// The compiled-in database, read-only, never copied.
std::span<const std::uint8_t> embedded_database();

struct Country {
  std::optional<std::string_view> iso_code;  // `country` -> `iso_code`
  std::optional<std::string_view> name_en;   // `country` -> `names` -> "en"
};

struct Metadata {
  std::uint64_t node_count = 0;
  std::uint16_t record_size = 0;  // bits per record: 24, 28 or 32
  std::uint16_t ip_version = 0;   // 4 or 6
  std::uint16_t binary_format_major_version = 0;
  std::uint16_t binary_format_minor_version = 0;
  std::uint64_t build_epoch = 0;
  std::string_view database_type;
};

class GeoReader {
 public:
  // Nothing when the block holds no valid metadata or its tree does not fit the block.
  static std::optional<GeoReader> open(std::span<const std::uint8_t> block);

  const Metadata& metadata() const { return meta_; }

  // The `country` of the record for the address, or nothing when the address is not in the
  // database, the record has no `country`, or the record cannot be decoded. An IPv4 key is looked
  // up through the IPv4 part of an IPv6 tree (::a.b.c.d), as the format defines.
  std::optional<Country> lookup(const analytics::ioc::IpKey& key) const;

  // The offset of the record in the data section, for tests; nothing when not found.
  std::optional<std::uint64_t> find_record(const analytics::ioc::IpKey& key) const;

 private:
  GeoReader() = default;
  std::optional<std::uint64_t> walk(const std::uint8_t* bits, int bit_count, std::uint64_t start_node) const;
  std::uint64_t read_record(std::uint64_t node, int side) const;
  std::optional<Country> decode_country(std::uint64_t record) const;

  std::span<const std::uint8_t> block_;
  std::uint64_t id_ = 0;  // distinct per open: keys the per-thread record cache
  Metadata meta_;
  std::uint64_t tree_size_ = 0;    // bytes of the search tree
  std::uint64_t data_offset_ = 0;  // start of the data section (tree + 16 zero bytes)
  std::uint64_t data_size_ = 0;    // up to the metadata marker
  std::uint64_t ipv4_start_ = 0;   // the node reached after 96 zero bits
  int ipv4_start_depth_ = 0;
};

}  // namespace lumora::engine::geoip
