// Build step: unpacks the pinned GeoLite2-Country.mmdb.gz and refuses anything that is not a
// GeoLite2 Country database, so that no other file is ever compiled into the program.
//
// usage: geoip_unpack IN.mmdb.gz OUT.mmdb
//
// The checks use libmaxminddb, not the engine's own reader, so the block the engine is tested on
// is vouched for by an independent decoder:
//   - IN is one complete gzip stream (not plain bytes, not cut short, CRC right);
//   - the result opens as a MaxMind DB (metadata marker, metadata map, format 2, tree inside);
//   - its metadata names database type "GeoLite2-Country", an IPv6 tree, the language "en" and a
//     build time;
//   - every record of the search tree is a node, empty, or a data record that decodes whole as a
//     map; every `country` in them is a map with a two-letter `iso_code` and an English name; and
//     at least one record has a `country`.
// OUT is written only when every check passes (through a temporary file renamed into place); on
// refusal a stale OUT is removed, so a failed build never leaves a database behind to embed.
// Exit status: 0 written, 1 refused or unreadable, 2 usage error.
#include <maxminddb.h>
#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace {

// Six times the country database of today (about 10 MB); a bigger file is some other thing.
constexpr std::uint64_t kMaxUnpackedBytes = 64ull << 20;

// The input is not a GeoLite2 Country database.
struct Refusal {
  std::string why;
};
// The input or the output cannot be read or written.
struct IoError {
  std::string why;
};

std::string os_error(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

// Decompresses IN into OUT and returns the unpacked length.
std::uint64_t gunzip(const std::string& in, const std::string& out) {
  gzFile gz = gzopen(in.c_str(), "rb");
  if (!gz) throw IoError{"cannot open " + in + ": " + os_error(errno)};
  std::FILE* f = std::fopen(out.c_str(), "wb");
  if (!f) {
    const int e = errno;
    gzclose_r(gz);
    throw IoError{"cannot write " + out + ": " + os_error(e)};
  }
  std::vector<char> buf(1 << 16);
  std::uint64_t written = 0;
  std::string refused, failed;
  for (;;) {
    const int n = gzread(gz, buf.data(), static_cast<unsigned>(buf.size()));
    // zlib passes bytes that are not gzip through unchanged; the database must come compressed.
    if (gzdirect(gz)) {
      refused = "not a gzip stream";
      break;
    }
    // A stream cut short ends like a whole one, with the error left behind for gzerror.
    int code = Z_OK;
    const char* message = gzerror(gz, &code);
    if (n < 0 || code != Z_OK) {
      refused = std::string("damaged or cut-short gzip stream: ") + message;
      break;
    }
    if (n == 0) break;
    written += static_cast<std::uint64_t>(n);
    if (written > kMaxUnpackedBytes) {
      refused = "unpacks to more than " + std::to_string(kMaxUnpackedBytes >> 20) + " MiB";
      break;
    }
    if (std::fwrite(buf.data(), 1, static_cast<std::size_t>(n), f) != static_cast<std::size_t>(n)) {
      failed = "cannot write " + out + ": " + os_error(errno);
      break;
    }
  }
  gzclose_r(gz);
  if (std::fclose(f) != 0 && failed.empty()) failed = "cannot write " + out + ": " + os_error(errno);
  if (!failed.empty()) throw IoError{failed};
  if (!refused.empty()) throw Refusal{refused};
  if (written == 0) throw Refusal{"empty"};
  return written;
}

// An open database, closed when it goes out of scope.
struct Database {
  MMDB_s mmdb{};
  explicit Database(const std::string& path) {
    const int status = MMDB_open(path.c_str(), MMDB_MODE_MMAP, &mmdb);
    if (status != MMDB_SUCCESS) throw Refusal{std::string("not a MaxMind DB: ") + MMDB_strerror(status)};
  }
  ~Database() { MMDB_close(&mmdb); }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
};

// A decoded record, freed when it goes out of scope.
struct EntryList {
  MMDB_entry_data_list_s* head = nullptr;
  ~EntryList() { MMDB_free_entry_data_list(head); }
};

bool is_iso_code(const MMDB_entry_data_s& d) {
  if (!d.has_data || d.type != MMDB_DATA_TYPE_UTF8_STRING || d.data_size != 2) return false;
  const char* s = d.utf8_string;
  return s[0] >= 'A' && s[0] <= 'Z' && s[1] >= 'A' && s[1] <= 'Z';
}

// Checks one data record; sets `has_country` when it holds one.
void check_record(MMDB_entry_s entry, bool& has_country) {
  const std::string where = "record at data offset " + std::to_string(entry.offset);
  EntryList all;
  const int status = MMDB_get_entry_data_list(&entry, &all.head);
  if (status != MMDB_SUCCESS) throw Refusal{where + " does not decode: " + MMDB_strerror(status)};
  if (!all.head || all.head->entry_data.type != MMDB_DATA_TYPE_MAP) throw Refusal{where + " is not a map"};

  MMDB_entry_data_s country{};
  if (MMDB_get_value(&entry, &country, "country", nullptr) != MMDB_SUCCESS || !country.has_data) return;
  if (country.type != MMDB_DATA_TYPE_MAP) throw Refusal{where + ": `country` is not a map"};
  MMDB_entry_data_s iso{};
  MMDB_entry_data_s name{};
  if (MMDB_get_value(&entry, &iso, "country", "iso_code", nullptr) != MMDB_SUCCESS || !is_iso_code(iso))
    throw Refusal{where + ": `country` has no two-letter `iso_code`"};
  if (MMDB_get_value(&entry, &name, "country", "names", "en", nullptr) != MMDB_SUCCESS || !name.has_data ||
      name.type != MMDB_DATA_TYPE_UTF8_STRING || name.data_size == 0)
    throw Refusal{where + ": `country` has no English name"};
  has_country = true;
}

// Walks every node of the search tree and checks each data record once.
std::size_t check_tree(const MMDB_s& db) {
  std::unordered_set<std::uint32_t> seen;
  bool any_country = false;
  for (std::uint32_t n = 0; n < db.metadata.node_count; ++n) {
    MMDB_search_node_s node{};
    const int status = MMDB_read_node(&db, n, &node);
    if (status != MMDB_SUCCESS) throw Refusal{"node " + std::to_string(n) + ": " + MMDB_strerror(status)};
    const struct {
      std::uint8_t type;
      MMDB_entry_s entry;
    } sides[2] = {{node.left_record_type, node.left_record_entry},
                  {node.right_record_type, node.right_record_entry}};
    for (const auto& side : sides) {
      if (side.type == MMDB_RECORD_TYPE_INVALID)
        throw Refusal{"node " + std::to_string(n) + " points outside the tree and the data section"};
      if (side.type == MMDB_RECORD_TYPE_DATA && seen.insert(side.entry.offset).second)
        check_record(side.entry, any_country);
    }
  }
  if (!any_country) throw Refusal{"no record names a country"};
  return seen.size();
}

void check_metadata(const MMDB_metadata_s& m) {
  const std::string_view type = m.database_type ? m.database_type : "";
  if (type != "GeoLite2-Country")
    throw Refusal{"database type is \"" + std::string(type) + "\", not \"GeoLite2-Country\""};
  if (m.ip_version != 6) throw Refusal{"an IPv" + std::to_string(m.ip_version) + " tree, not IPv6"};
  bool english = false;
  for (std::size_t i = 0; i < m.languages.count; ++i)
    english |= std::string_view(m.languages.names[i]) == "en";
  if (!english) throw Refusal{"metadata lists no language \"en\""};
  if (m.build_epoch == 0) throw Refusal{"metadata has no build time"};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: geoip_unpack IN.mmdb.gz OUT.mmdb\n", stderr);
    return 2;
  }
  const std::string in = argv[1];
  const std::string out = argv[2];
  const std::string tmp = out + ".tmp";
  std::remove(out.c_str());
  try {
    const std::uint64_t size = gunzip(in, tmp);
    const Database db(tmp);
    check_metadata(db.mmdb.metadata);
    const std::size_t records = check_tree(db.mmdb);
    const std::time_t built = static_cast<std::time_t>(db.mmdb.metadata.build_epoch);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%d", std::gmtime(&built));
    std::printf("geoip_unpack: GeoLite2-Country built %s, %llu bytes, %u nodes, %zu records\n", date,
                static_cast<unsigned long long>(size), db.mmdb.metadata.node_count, records);
    if (std::rename(tmp.c_str(), out.c_str()) != 0)
      throw IoError{"cannot write " + out + ": " + os_error(errno)};
    return 0;
  } catch (const Refusal& r) {
    std::remove(tmp.c_str());
    std::fprintf(stderr, "geoip_unpack: %s: refused, not a GeoLite2 Country database: %s\n", in.c_str(),
                 r.why.c_str());
  } catch (const IoError& e) {
    std::remove(tmp.c_str());
    std::fprintf(stderr, "geoip_unpack: %s\n", e.why.c_str());
  }
  return 1;
}
