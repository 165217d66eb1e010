#include "bridge_message.hpp"

#include <utility>

namespace lumora::shell {
namespace {

// The reader's own text without its "[json.exception.parse_error.101] " prefix.
std::string parse_error_reason(const Json::exception& e) {
  std::string_view text = e.what();
  if (text.starts_with('[')) {
    if (const auto end = text.find("] "); end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return std::string(text);
}

}  // namespace

BridgeMessage read_bridge_message(std::string_view text) {
  BridgeMessage message;
  bool too_deep = false;
  std::string member;  // the top-level member being read

  // Depth 1 is a member of the top-level object. The header members are taken as they are read,
  // so they survive a failure further on; a member read again replaces what was taken.
  const Json::parser_callback_t watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
      case Json::parse_event_t::array_start:
        if (static_cast<std::size_t>(depth) >= kMaxMessageDepth) {
          too_deep = true;
          return false;  // not kept: the value handed on stays within the cap
        }
        return true;
      case Json::parse_event_t::key:
        if (depth == 1) {
          member = parsed.get<std::string>();
          if (member == "key") message.key.clear();
          if (member == "load") message.load.clear();
          if (member == "id") message.id.reset();
          if (member == "cmd") message.command.reset();
        }
        return true;
      case Json::parse_event_t::value:
        if (depth != 1) return true;
        if (member == "key" && parsed.is_string()) message.key = parsed.get<std::string>();
        if (member == "load" && parsed.is_string()) message.load = parsed.get<std::string>();
        if (member == "id" && parsed.is_number_unsigned()) message.id = parsed.get<std::uint64_t>();
        if (member == "cmd" && parsed.is_string()) message.command = parsed.get<std::string>();
        return true;
      default:
        return true;
    }
  };

  Json root;
  try {
    root = Json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/true);
  } catch (const Json::exception& e) {
    message.error = parse_error_reason(e);
    return message;
  }
  if (too_deep) {
    message.error = "its arguments nest deeper than " + std::to_string(kMaxMessageDepth) + " levels";
    return message;
  }
  if (!root.is_object()) {
    message.error = "the message is not a JSON object";
    return message;
  }
  if (!message.command) {
    message.error = "it names no command";
    return message;
  }
  if (auto it = root.find("args"); it != root.end()) message.args = std::move(*it);
  return message;
}

std::string unreadable_message_text(const BridgeMessage& message) {
  if (message.command) return "the call of `" + *message.command + "` could not be read: " + message.error;
  return "a call could not be read: " + message.error;
}

}  // namespace lumora::shell
