// STUB: replaced by the platform layer.
#include "platform/mapping.hpp"
namespace lumora::platform {
Mapping::~Mapping() {}
Mapping::Mapping(Mapping&& o) noexcept : addr_(o.addr_), size_(o.size_), file_backed_(o.file_backed_) { o.addr_ = nullptr; o.size_ = 0; }
Mapping& Mapping::operator=(Mapping&& o) noexcept { addr_ = o.addr_; size_ = o.size_; o.addr_ = nullptr; o.size_ = 0; return *this; }
Result<Mapping> Mapping::map_file(int) { return Error("stub"); }
Result<Mapping> Mapping::anonymous_zeros(std::size_t) { return Error("stub"); }
void Mapping::release() {}
}  // namespace lumora::platform
