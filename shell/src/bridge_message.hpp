// One message of the command bridge as the page's script posts it, read without trusting its
// shape:
//   {"key": <text>, "load": <text>, "id": <unsigned>, "cmd": <text>, "args": <any JSON>}
// The script writes the members in that order, so a message whose arguments cannot be read (a
// lone UTF-16 surrogate, nesting past the limit) still tells who sent it and which call it is,
// and that call gets an error answer instead of none.
//
// Nesting is capped at `kMaxMessageDepth` containers: parsing is iterative, and the value handed
// on is never deeper than the cap, so copying, writing or destroying it cannot exhaust the window
// thread's stack.
//
// Thread-safety: a pure function of its input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "call.hpp"

namespace lumora::shell {

inline constexpr std::size_t kMaxMessageDepth = 128;

struct BridgeMessage {
  std::string key;                     // empty when absent or not a text
  std::string load;                    // empty when absent or not a text
  std::optional<std::uint64_t> id;     // absent or not an unsigned integer: the call has no id
  std::optional<std::string> command;  // absent or not a text: the call names no command
  Json args = Json::object();          // the "args" member as sent; an object when absent
  std::string error;                   // why the message could not be read whole; empty when it was
};

BridgeMessage read_bridge_message(std::string_view text);

// The error answer for a call whose message could not be read whole.
std::string unreadable_message_text(const BridgeMessage& message);

}  // namespace lumora::shell
