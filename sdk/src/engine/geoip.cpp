/*
 * Reads country records from a database block held in memory, either the one linked into the
 * program or any span a caller passes. GeoReader::open finds the metadata by its trailing marker
 * and decodes it with the same Decoder used for records. From the metadata it derives where the
 * search tree ends and the data section begins, and after that the reader only reads. A lookup
 * turns the address into big-endian bits, walk descends the tree through read_record to a
 * data-section offset, and decode_country follows that record's country map. Decoded countries are
 * cached per thread, keyed by reader id and record offset.
 */
#include "engine/geoip.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>

extern "C" {
extern const std::uint8_t lumora_geoip_db_start[];
extern const std::uint8_t lumora_geoip_db_end[];
}

namespace lumora::engine::geoip {

std::span<const std::uint8_t> embedded_database() {
  // The length is the pointer difference between the two linker-provided symbols.
  return {lumora_geoip_db_start, static_cast<std::size_t>(lumora_geoip_db_end - lumora_geoip_db_start)};
}

namespace {

constexpr std::array<std::uint8_t, 14> kMetadataMarker = {0xAB, 0xCD, 0xEF, 'M', 'a', 'x', 'M',
                                                          'i',  'n',  'd',  '.', 'c', 'o', 'm'};
// Only this tail is searched, so a marker farther from the block's end is not found and open
// fails.
constexpr std::size_t kMetadataSearch = 128 * 1024;
// Bounds skip's recursion, so deeply nested maps or arrays fail instead of recursing without
// limit.
constexpr int kMaxDepth = 16;

enum Type : int {
  kExtended = 0,
  kPointer = 1,
  kString = 2,
  kDouble = 3,
  kBytes = 4,
  kUint16 = 5,
  kUint32 = 6,
  kMap = 7,
  kInt32 = 8,
  kUint64 = 9,
  kUint128 = 10,
  kArray = 11,
  kContainer = 12,
  kEndMarker = 13,
  kBoolean = 14,
  kFloat = 15,
};

// One decoded control field: the type, its size or value, and where its payload begins.
struct Field {
  int type = 0;
  std::uint64_t size = 0;     // bytes of a scalar, entries of a map or array, value of a boolean
  std::uint64_t pointer = 0;  // target of a pointer, relative to the section
  std::size_t payload = 0;    // offset of the payload in the section
};

// A bounds-checked view of one data section (or of the metadata, which uses the same encoding).
class Decoder {
 public:
  // Every offset the Decoder takes is relative to the start of `section`.
  explicit Decoder(std::span<const std::uint8_t> section) : s_(section) {}

  bool field(std::size_t offset, Field& out) const {
    if (offset >= s_.size()) return false;
    const std::uint8_t ctrl = s_[offset++];
    int type = ctrl >> 5;
    if (type == kPointer) {
      // ss+1 bytes follow; for ss 0 to 2 the vvv bits sit above them and a bias is added, e.g.
      // ss=1, vvv=2, bytes 0x00 0x10 give (131072 | 16) + 2048 = 133136; for ss=3 the four bytes
      // stand alone.
      const unsigned ss = (ctrl >> 3) & 3u;
      const std::uint64_t vvv = ctrl & 7u;
      const std::size_t n = ss + 1;
      if (offset + n > s_.size()) return false;
      std::uint64_t v = 0;
      for (std::size_t i = 0; i < n; ++i) v = (v << 8) | s_[offset + i];
      static constexpr std::uint64_t kBias[4] = {0, 2048, 526336, 0};
      out.type = kPointer;
      out.pointer = (ss == 3 ? v : ((vvv << (8 * n)) | v)) + kBias[ss];
      out.payload = offset + n;
      return true;
    }
    if (type == kExtended) {
      if (offset >= s_.size()) return false;
      // The next byte plus 7 is the real type, so 4 means array (11); results outside 8 to 15 are
      // rejected.
      type = 7 + s_[offset++];
      if (type < 8 || type > kFloat) return false;
    }
    // Sizes 29, 30 and 31 mean one, two or three more bytes, e.g. 30 with bytes 0x01 0x00 gives
    // 285 + 256 = 541.
    std::uint64_t size = ctrl & 0x1fu;
    if (size >= 29) {
      const std::size_t n = size - 28;
      if (offset + n > s_.size()) return false;
      std::uint64_t v = 0;
      for (std::size_t i = 0; i < n; ++i) v = (v << 8) | s_[offset + i];
      offset += n;
      static constexpr std::uint64_t kBase[4] = {0, 29, 285, 65821};
      size = kBase[n] + v;
    }
    out.type = type;
    out.size = size;
    out.payload = offset;
    // Map and array sizes count entries and a boolean's size is its value, so only byte payloads
    // are checked against what remains.
    if (type != kMap && type != kArray && type != kBoolean && type != kContainer && type != kEndMarker) {
      if (size > s_.size() - offset) return false;
    }
    return true;
  }

  // Follows one pointer (a pointer to a pointer is malformed).
  bool resolve(std::size_t offset, Field& out) const {
    if (!field(offset, out)) return false;
    if (out.type != kPointer) return true;
    // The target is read as a fresh field at that section offset.
    if (!field(out.pointer, out)) return false;
    return out.type != kPointer;
  }

  // The offset just past the field at `offset`; pointers are not followed.
  bool skip(std::size_t offset, std::size_t& next, int depth = 0) const {
    Field f;
    if (depth > kMaxDepth || !field(offset, f)) return false;
    switch (f.type) {
      case kPointer:
      case kBoolean:
      case kContainer:
      case kEndMarker:
        // A pointer is skipped over its own bytes only; its target's length never matters here.
        next = f.payload;
        return true;
      case kMap:
      case kArray: {
        std::size_t at = f.payload;
        // Each map entry is a key and a value, hence twice the count.
        const std::uint64_t items = f.type == kMap ? f.size * 2 : f.size;
        for (std::uint64_t i = 0; i < items; ++i) {
          // Every item takes at least one byte, so a bogus count ends at the section's end.
          if (!skip(at, at, depth + 1)) return false;
        }
        next = at;
        return true;
      }
      default:
        next = f.payload + f.size;
        return true;
    }
  }

  bool string_at(std::size_t offset, std::string_view& out) const {
    Field f;
    if (!resolve(offset, f) || f.type != kString) return false;
    // The view points into the section, so it lives as long as the block.
    out = std::string_view(reinterpret_cast<const char*>(s_.data() + f.payload), f.size);
    return true;
  }

  bool uint_at(std::size_t offset, std::uint64_t& out) const {
    Field f;
    if (!resolve(offset, f)) return false;
    if (f.type != kUint16 && f.type != kUint32 && f.type != kUint64 && f.type != kUint128 &&
        f.type != kInt32) {
      return false;
    }
    if (f.size > 8) {
      // Only a uint128 can be longer; its high bytes must be zero to fit.
      for (std::uint64_t i = 0; i + 8 < f.size; ++i) {
        if (s_[f.payload + i] != 0) return false;
      }
    }
    std::uint64_t v = 0;
    // Big-endian; for 16 bytes the zero high half is shifted out, leaving the low 8 bytes.
    for (std::uint64_t i = 0; i < f.size; ++i) v = (v << 8) | s_[f.payload + i];
    out = v;
    return true;
  }

  // The value offset of `key` in the map at `offset`; false when absent or malformed.
  bool map_find(std::size_t offset, std::string_view key, std::size_t& value) const {
    Field f;
    if (!resolve(offset, f) || f.type != kMap) return false;
    std::size_t at = f.payload;
    for (std::uint64_t i = 0; i < f.size; ++i) {
      std::string_view k;
      // A key that is not a string, directly or through one pointer, fails the whole search.
      if (!string_at(at, k)) return false;
      if (!skip(at, at)) return false;
      if (k == key) {
        // The value field may still be a pointer; callers resolve it through string_at, uint_at or
        // resolve.
        value = at;
        return true;
      }
      if (!skip(at, at)) return false;
    }
    return false;
  }

 private:
  std::span<const std::uint8_t> s_;
};

}  // namespace

std::optional<GeoReader> GeoReader::open(std::span<const std::uint8_t> block) {
  // The metadata starts after the last marker within the block's final 128 KiB.
  const std::size_t window = std::min(block.size(), kMetadataSearch);
  // window is at most the block size, so this cannot wrap; an empty block yields no marker.
  const auto tail = block.subspan(block.size() - window);
  const auto found = std::find_end(tail.begin(), tail.end(), kMetadataMarker.begin(), kMetadataMarker.end());
  if (found == tail.end()) return std::nullopt;
  const std::size_t marker_end =
      static_cast<std::size_t>(found - tail.begin()) + (block.size() - window) + kMetadataMarker.size();

  // Ids start at 1, so an empty cache slot (reader 0) never matches a real reader.
  static std::atomic<std::uint64_t> next_id{1};
  GeoReader r;
  r.block_ = block;
  r.id_ = next_id.fetch_add(1, std::memory_order_relaxed);
  const Decoder meta(block.subspan(marker_end));
  std::size_t v = 0;
  std::uint64_t n = 0;
  // These three keys are required; the later ones are read only when present.
  if (!meta.map_find(0, "node_count", v) || !meta.uint_at(v, n)) return std::nullopt;
  r.meta_.node_count = n;
  if (!meta.map_find(0, "record_size", v) || !meta.uint_at(v, n)) return std::nullopt;
  r.meta_.record_size = static_cast<std::uint16_t>(n);
  if (!meta.map_find(0, "ip_version", v) || !meta.uint_at(v, n)) return std::nullopt;
  r.meta_.ip_version = static_cast<std::uint16_t>(n);
  if (meta.map_find(0, "binary_format_major_version", v) && meta.uint_at(v, n)) {
    r.meta_.binary_format_major_version = static_cast<std::uint16_t>(n);
  }
  if (meta.map_find(0, "binary_format_minor_version", v) && meta.uint_at(v, n)) {
    r.meta_.binary_format_minor_version = static_cast<std::uint16_t>(n);
  }
  if (meta.map_find(0, "build_epoch", v) && meta.uint_at(v, n)) r.meta_.build_epoch = n;
  std::string_view type;
  if (meta.map_find(0, "database_type", v) && meta.string_at(v, type)) r.meta_.database_type = type;

  // A missing version key leaves 0 and is rejected here.
  if (r.meta_.binary_format_major_version != 2) return std::nullopt;
  if (r.meta_.record_size != 24 && r.meta_.record_size != 28 && r.meta_.record_size != 32)
    return std::nullopt;
  if (r.meta_.ip_version != 4 && r.meta_.ip_version != 6) return std::nullopt;
  if (r.meta_.node_count == 0 || r.meta_.node_count > block.size()) return std::nullopt;

  // A node holds two records, so record_size/4 is bytes per node: 28-bit records give 7 bytes,
  // 1000 nodes take 7000.
  r.tree_size_ = r.meta_.node_count * (r.meta_.record_size / 4u);
  const std::uint64_t marker_start = marker_end - kMetadataMarker.size();
  // The tree plus its 16-byte separator must end before the marker; the data section is what lies
  // between.
  if (r.tree_size_ + 16 > marker_start) return std::nullopt;
  r.data_offset_ = r.tree_size_ + 16;
  r.data_size_ = marker_start - r.data_offset_;

  // IPv4 addresses live under ::/96 of an IPv6 tree.
  std::uint64_t node = 0;
  int depth = 0;
  if (r.meta_.ip_version == 6) {
    // Following the left record 96 times walks ::/96; reaching a non-node value stops early, and
    // depth records how far it got.
    for (; depth < 96 && node < r.meta_.node_count; ++depth) node = r.read_record(node, 0);
  }
  r.ipv4_start_ = node;
  r.ipv4_start_depth_ = depth;
  return r;
}

std::uint64_t GeoReader::read_record(std::uint64_t node, int side) const {
  // Callers keep node < node_count, and the tree fits the block (checked at open).
  const std::uint8_t* p = block_.data() + node * (meta_.record_size / 4u);
  // 24 and 32 bits are two 3- or 4-byte halves; 28-bit records share the middle byte, its high
  // nibble topping the left record and its low nibble the right.
  switch (meta_.record_size) {
    case 24:
      p += side * 3;
      return (std::uint64_t{p[0]} << 16) | (std::uint64_t{p[1]} << 8) | p[2];
    case 28:
      if (side == 0) {
        // The nibble lands at bits 24 to 27: 0xA0 shifted by 20 gives 0xA000000.
        return (std::uint64_t{p[3] & 0xF0u} << 20) | (std::uint64_t{p[0]} << 16) |
               (std::uint64_t{p[1]} << 8) | p[2];
      }
      return (std::uint64_t{p[3] & 0x0Fu} << 24) | (std::uint64_t{p[4]} << 16) | (std::uint64_t{p[5]} << 8) |
             p[6];
    default:
      p += side * 4;
      return (std::uint64_t{p[0]} << 24) | (std::uint64_t{p[1]} << 16) | (std::uint64_t{p[2]} << 8) | p[3];
  }
}

std::optional<std::uint64_t> GeoReader::walk(const std::uint8_t* bits, int bit_count,
                                             std::uint64_t node) const {
  // Descent stops at the first non-node value even with bits left, since a shorter prefix can hold
  // the record.
  for (int i = 0; i < bit_count && node < meta_.node_count; ++i) {
    // Most significant bit first: bit 9 is byte 1, shift 6.
    const int bit = (bits[i >> 3] >> (7 - (i & 7))) & 1;
    node = read_record(node, bit);
  }
  if (node <= meta_.node_count) return std::nullopt;  // not found, or a tree that ends inside
  // node_count 1000 and record 1020 give data offset 1020 - 1000 - 16 = 4; values 1001 to 1015
  // fall in the separator and are rejected below.
  const std::uint64_t offset = node - meta_.node_count - 16;
  if (node - meta_.node_count < 16 || offset >= data_size_) return std::nullopt;
  return offset;
}

std::optional<std::uint64_t> GeoReader::find_record(const analytics::ioc::IpKey& key) const {
  std::uint8_t bytes[16];
  if (!key.is_v6) {
    const std::uint32_t v = key.v4_value();
    // Only the first four bytes are filled for an IPv4 key.
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
    if (meta_.ip_version == 4) return walk(bytes, 32, 0);
    if (ipv4_start_depth_ < 96) {
      // The tree ended above ::/96: every IPv4 address shares that record.
      return walk(bytes, 0, ipv4_start_);
    }
    return walk(bytes, 32, ipv4_start_);
  }
  // An IPv6 key cannot be found in an IPv4-only tree.
  if (meta_.ip_version == 4) return std::nullopt;
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(key.hi >> (56 - 8 * i));
  for (int i = 0; i < 8; ++i) bytes[8 + i] = static_cast<std::uint8_t>(key.lo >> (56 - 8 * i));
  return walk(bytes, 128, 0);
}

namespace {

// Many addresses share one record (a country's), so each thread keeps its last decodings.
struct CachedRecord {
  std::uint64_t reader = 0;  // 0: empty slot
  std::uint64_t offset = 0;
  std::optional<Country> country;
};
thread_local std::array<CachedRecord, 512> t_records;

}  // namespace

std::optional<Country> GeoReader::lookup(const analytics::ioc::IpKey& key) const {
  const auto record = find_record(key);
  if (!record) return std::nullopt;
  // Records whose offsets agree modulo 512 evict each other; a hit needs both reader id and offset
  // to match.
  CachedRecord& slot = t_records[*record % t_records.size()];
  if (slot.reader == id_ && slot.offset == *record) return slot.country;
  // A failed decode is cached too, so this thread does not decode that record again.
  slot = CachedRecord{id_, *record, decode_country(*record)};
  return slot.country;
}

std::optional<Country> GeoReader::decode_country(std::uint64_t record) const {
  // Record offsets and pointer targets are both section-relative, so the Decoder sees only the
  // data section.
  const Decoder data(block_.subspan(data_offset_, data_size_));
  std::size_t country = 0;
  if (!data.map_find(record, "country", country)) return std::nullopt;
  Field f;
  if (!data.resolve(country, f) || f.type != kMap) return std::nullopt;
  Country out;
  std::size_t v = 0;
  std::string_view text;
  // Each field is optional on its own; a country missing both is still returned.
  if (data.map_find(country, "iso_code", v) && data.string_at(v, text)) out.iso_code = text;
  if (data.map_find(country, "names", v) && data.map_find(v, "en", v) && data.string_at(v, text))
    out.name_en = text;
  return out;
}

}  // namespace lumora::engine::geoip
