// STUB: replaced by the extractor module.
#include "analytics/ioc.hpp"
namespace lumora::analytics::ioc {
const std::array<std::uint8_t, 256> BINARY_BYTE_TABLE{};
IpKeyHash::IpKeyHash() : seed(0) {}
std::size_t IpKeyHash::operator()(const IpKey& k) const { return k.hi ^ k.lo ^ seed; }
IpTable ScalarIpExtractor::extract(const std::uint8_t*, std::size_t, IpMode) const { return {}; }
IpTable Avx2IpExtractor::extract(const std::uint8_t*, std::size_t, IpMode) const { return {}; }
std::shared_ptr<const IpExtractor> select_ip_extractor() { return std::make_shared<ScalarIpExtractor>(); }
std::string ip_key_text(const IpKey&) { return {}; }
}  // namespace lumora::analytics::ioc
