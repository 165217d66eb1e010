/*
 * Tests read_bridge_message, which splits a page's JSON call into key, load, id, command and args,
 * plus an error text. Header members read before a failure stay set, so a broken call can still be
 * answered by its id, and members after the failure are not taken. Arguments nested past
 * kMaxMessageDepth are refused. unreadable_message_text names the command when one was read and
 * falls back to "a call" otherwise.
 */
#include "bridge_message.hpp"

#include <gtest/gtest.h>

#include <string>

using lumora::shell::BridgeMessage;
using lumora::shell::Json;
using lumora::shell::kMaxMessageDepth;
using lumora::shell::read_bridge_message;

namespace {

// A message as the page's script writes it, with `args` as raw JSON text.
std::string message(const std::string& args, const std::string& cmd = "\"get_settings\"") {
  // Header first and args last, as the page's script writes them; the command defaults to
  // "get_settings".
  return R"({"key":"k1","load":"l1","id":7,"cmd":)" + cmd + R"(,"args":)" + args + "}";
}

// `levels` containers nested in one another, alternating arrays and objects.
std::string nested(std::size_t levels) {
  // Levels alternate array and object; nested(3) gives [{"a":[1]}], and the closers are reversed
  // so each container closes in order.
  std::string open, close;
  for (std::size_t i = 0; i < levels; ++i) {
    open += i % 2 ? R"({"a":)" : "[";
    close += i % 2 ? '}' : ']';
  }
  return open + "1" + std::string(close.rbegin(), close.rend());
}

// Counts container levels: a scalar is 0, [1] is 1, and [{"a":[1]}] is 3.
std::size_t depth_of(const Json& value) {
  std::size_t deepest = 0;
  if (value.is_structured())
    for (const auto& child : value) deepest = std::max(deepest, depth_of(child));
  return value.is_structured() ? deepest + 1 : 0;
}

}  // namespace

TEST(BridgeMessage, ReadsAWholeMessage) {
  const BridgeMessage m = read_bridge_message(message(R"({"settings":{"folders":["/a"]},"x":null})"));
  EXPECT_EQ(m.error, "");
  EXPECT_EQ(m.key, "k1");
  EXPECT_EQ(m.load, "l1");
  EXPECT_EQ(m.id, 7u);
  EXPECT_EQ(m.command, "get_settings");
  EXPECT_EQ(m.args.dump(), R"({"settings":{"folders":["/a"]},"x":null})");

  const BridgeMessage bare = read_bridge_message(R"({"key":"k","load":"l","id":1,"cmd":"cancel_scan"})");
  EXPECT_EQ(bare.error, "");
  // A message without "args" reads them as an empty object, not null.
  EXPECT_EQ(bare.args, Json::object());
}

// A message that fails after its header still names its call, so that call can be answered.
TEST(BridgeMessage, UnreadableArgumentsKeepTheHeader) {
  struct Case {
    const char* name;
    std::string text;
    const char* error_part;
  };
  const Case cases[] = {
      {"lone high surrogate", message(R"({"x":"\ud800"})"), "surrogate"},
      {"lone low surrogate", message(R"({"x":"a\udc00b"})"), "surrogate"},
      {"100,000 nested arrays", message(std::string(100000, '[') + std::string(100000, ']')),
       "deeper than 128"},
      {"100,000 nested objects and arrays", message(nested(100000)), "deeper than 128"},
      {"deep and then broken", message(nested(500) + ","), ""},
      {"cut short", message("[1,2").substr(0, 60), ""},
      {"trailing bytes", message("{}") + "x", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const BridgeMessage m = read_bridge_message(c.text);
    EXPECT_NE(m.error, "");
    EXPECT_NE(m.error.find(c.error_part), std::string::npos) << m.error;
    EXPECT_EQ(m.key, "k1");
    EXPECT_EQ(m.load, "l1");
    EXPECT_EQ(m.id, 7u);
    EXPECT_EQ(m.command, "get_settings");
    EXPECT_LE(depth_of(m.args), kMaxMessageDepth);
    EXPECT_EQ(lumora::shell::unreadable_message_text(m),
              "the call of `get_settings` could not be read: " + m.error);
  }
}

TEST(BridgeMessage, NestingUpToTheCapIsRead) {
  // The message object is the first level, so its arguments may hold one level fewer.
  const BridgeMessage at_cap = read_bridge_message(message(nested(kMaxMessageDepth - 1)));
  EXPECT_EQ(at_cap.error, "");
  EXPECT_EQ(depth_of(at_cap.args), kMaxMessageDepth - 1);
  // A copy of args read at the cap works and compares equal to the original.
  const Json copy = at_cap.args;  // copying what was read stays within the cap
  EXPECT_EQ(copy, at_cap.args);

  // One level more than the cap is refused with an exact error text.
  const BridgeMessage past = read_bridge_message(message(nested(kMaxMessageDepth)));
  EXPECT_EQ(past.error, "its arguments nest deeper than 128 levels");
}

TEST(BridgeMessage, HeaderMembersOfTheWrongKindAreAbsent) {
  struct Case {
    const char* text;
    bool has_id;
    const char* error;
  };
  const Case cases[] = {
      {R"({"key":"k","load":"l","id":-1,"cmd":"x"})", false, ""},
      {R"({"key":"k","load":"l","id":1.5,"cmd":"x"})", false, ""},
      {R"({"key":"k","load":"l","id":"1","cmd":"x"})", false, ""},
      {R"({"key":"k","load":"l","id":2,"cmd":5})", true, "it names no command"},
      {R"({"key":"k","load":"l","id":2,"cmd":null,"args":{}})", true, "it names no command"},
      {R"({"key":"k","load":"l","id":2})", true, "it names no command"},
      {R"({"key":"k","load":"l","id":2,"cmd":"x","id":[3]})", false, ""},
      {R"([1,2])", false, "the message is not a JSON object"},
      {R"("text")", false, "the message is not a JSON object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const BridgeMessage m = read_bridge_message(c.text);
    EXPECT_EQ(m.id.has_value(), c.has_id);
    EXPECT_EQ(m.error, c.error);
  }
  const BridgeMessage no_command = read_bridge_message(R"({"key":"k","load":"l","id":2})");
  EXPECT_EQ(lumora::shell::unreadable_message_text(no_command),
            "a call could not be read: it names no command");
}

TEST(BridgeMessage, WhatComesAfterTheFailureIsNotTaken) {
  // The page's script writes the header first; members after a failure were never read.
  const BridgeMessage m =
      read_bridge_message(R"({"args":{"x":"\ud800"},"key":"k","load":"l","id":3,"cmd":"x"})");
  EXPECT_NE(m.error, "");
  EXPECT_EQ(m.key, "");
  EXPECT_FALSE(m.id.has_value());
}
