// The country reader on arbitrary blocks: opening and looking up must never read outside the block.
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/geoip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using lumora::analytics::ioc::IpKey;
  const auto reader = lumora::engine::geoip::GeoReader::open(std::span<const std::uint8_t>(data, size));
  if (!reader) return 0;
  const IpKey keys[] = {IpKey::v4(0x08080808), IpKey::v4(0),
                        IpKey::v4(0xFFFFFFFF), IpKey{0x2a00000000000000, 1, true},
                        IpKey{0, 1, true},     IpKey{~0ull, ~0ull, true}};
  for (const IpKey& key : keys) (void)reader->lookup(key);
  return 0;
}
