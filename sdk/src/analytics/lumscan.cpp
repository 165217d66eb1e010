// STUB: replaced by the scanner module.
#include "analytics/lumscan.hpp"
namespace lumora::analytics::lumscan {
std::shared_ptr<const SubstringScanner> select_scanner() { return nullptr; }
}  // namespace lumora::analytics::lumscan
