// Bridge message reader over arbitrary bytes: whatever a page posts, reading it must not crash,
// a message read whole names its command, its arguments never nest past the cap (so copying,
// writing and destroying them stays shallow), and an unreadable one still yields its answer text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge_message.hpp"

namespace {

using lumora::shell::Json;

// Deepest container nesting of a value, counted without recursion.
std::size_t depth_of(const Json& value) {
  std::size_t deepest = 0;
  std::vector<std::pair<const Json*, std::size_t>> stack{{&value, 0}};
  while (!stack.empty()) {
    const auto [node, depth] = stack.back();
    stack.pop_back();
    if (!node->is_structured()) continue;
    if (depth + 1 > deepest) deepest = depth + 1;
    for (const Json& child : *node) stack.emplace_back(&child, depth + 1);
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  lumora::shell::BridgeMessage message = lumora::shell::read_bridge_message(text);
  if (!message.error.empty()) {
    if (lumora::shell::unreadable_message_text(message).empty()) std::abort();
    return 0;
  }
  if (!message.command) std::abort();
  // The top-level message object holds the arguments, so they sit one level below the cap.
  if (depth_of(message.args) >= lumora::shell::kMaxMessageDepth) std::abort();
  const Json copy = message.args;
  (void)copy.dump();
  return 0;
}
