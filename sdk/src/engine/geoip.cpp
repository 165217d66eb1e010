#include "engine/geoip.hpp"

namespace lumora::engine::geoip {

std::span<const std::uint8_t> embedded_database() { return {}; }

std::optional<GeoReader> GeoReader::open(std::span<const std::uint8_t>) { return std::nullopt; }
std::optional<Country> GeoReader::lookup(const analytics::ioc::IpKey&) const { return std::nullopt; }
std::optional<std::uint64_t> GeoReader::find_record(const analytics::ioc::IpKey&) const {
  return std::nullopt;
}

}  // namespace lumora::engine::geoip
