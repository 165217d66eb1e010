/*
 * Checks three parts of the call layer: that a Reply delivers at most one answer to its callback,
 * the text describe_unexpected gives for each kind of JSON value, and how read_string_arg and
 * argument_error build their error messages. The Answers helper records every callback invocation
 * in order. Each case can then compare the exact list of (ok, text) pairs that reached it, or see
 * that none did.
 */
#include "call.hpp"

#include <gtest/gtest.h>

#include <limits>

using lumora::shell::Call;
using lumora::shell::Json;
using lumora::shell::Reply;

namespace {

// Collects each (ok, text) pair the callback receives. The Reply it makes captures `this`, so the
// Answers must outlive that Reply; the test loop declares it first for that reason.
struct Answers {
  std::vector<std::pair<bool, std::string>> got;
  Reply reply() {
    return Reply([this](bool ok, std::string text) { got.emplace_back(ok, std::move(text)); });
  }
};

}  // namespace

TEST(Reply, AnswersExactlyOnce) {
  struct Case {
    const char* name;
    std::function<void(Reply&)> act;
    std::vector<std::pair<bool, std::string>> want;
  };
  // Each case runs against a fresh Reply. `want` lists every answer the callback got, so an empty
  // list means nothing was delivered.
  const Case cases[] = {
      {"resolve then reject",
       [](Reply& r) {
         r.resolve(Json{{"a", 1}});
         // This comes after the first answer, so it must be dropped; only the resolve appears in
         // `want`.
         r.reject("late");
       },
       {{true, R"({"a":1})"}}},
      {"reject then resolve",
       [](Reply& r) {
         r.reject("no");
         r.resolve(nullptr);
       },
       {{false, R"("no")"}}},
      {"unit answer", [](Reply& r) { r.resolve(nullptr); }, {{true, "null"}}},
      {"raw text",
       [](Reply& r) {
         // resolve_text passes its text through as given, so the expected answer is the input byte
         // for byte; the second call is dropped.
         r.resolve_text(R"({"k":[]})");
         r.resolve_text("2");
       },
       {{true, R"({"k":[]})"}}},
      {"error escaped as one JSON string",
       [](Reply& r) { r.reject("a \"b\"\n\\c"); },
       {{false, R"("a \"b\"\n\\c")"}}},
      {"invalid UTF-8 replaced, not thrown",
       [](Reply& r) { r.resolve(Json(std::string("x\xff"))); },
       {{true, "\"x\xEF\xBF\xBD\""}}},
      {"moved-to reply answers, moved-from does not",
       [](Reply& r) {
         // Moving the Reply leaves `r` unable to deliver. Only `other` reaches the callback, so
         // the answer is "2", not "1".
         Reply other = std::move(r);
         r.resolve(1);
         other.resolve(2);
       },
       {{true, "2"}}},
      {"never answered", [](Reply&) {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Answers answers;
    Reply reply = answers.reply();
    // A Reply built on a callback starts unanswered, unlike the default Reply tested below.
    EXPECT_FALSE(reply.answered());
    c.act(reply);
    EXPECT_EQ(answers.got, c.want);
  }
}

// A default Reply has no callback. It reports answered() as true, and resolve and reject do
// nothing.
TEST(Reply, DefaultReplyCountsAsAnsweredAndIgnoresAnswers) {
  Reply r;
  EXPECT_TRUE(r.answered());
  r.resolve(nullptr);  // nothing to call; must not crash
  r.reject("x");
}

TEST(DescribeUnexpected, ReaderForms) {
  const std::pair<Json, const char*> cases[] = {
      {Json(nullptr), "null"},
      {Json(true), "boolean `true`"},
      {Json(false), "boolean `false`"},
      {Json::parse("5"), "integer `5`"},
      {Json::parse("0"), "integer `0`"},
      {Json::parse("-1"), "integer `-1`"},
      {Json::parse("18446744073709551615"), "integer `18446744073709551615`"},
      {Json::parse("-9223372036854775808"), "integer `-9223372036854775808`"},
      {Json::parse("200.0"), "floating point `200.0`"},
      {Json::parse("2e2"), "floating point `200.0`"},
      {Json::parse("2.5"), "floating point `2.5`"},
      {Json::parse("-0.0"), "floating point `-0.0`"},
      {Json::parse("0.1"), "floating point `0.1`"},
      {Json::parse("1e-7"), "floating point `0.0000001`"},
      {Json::parse("1.25e21"), "floating point `1250000000000000000000.0`"},
      {Json::parse("18446744073709551616"), "floating point `18446744073709552000.0`"},
      {Json("x"), "string \"x\""},
      {Json(""), "string \"\""},
      {Json("a\"b\\c\nd\te\x01"), "string \"a\\\"b\\\\c\\nd\\te\\u{1}\""},
      {Json("héllo"), "string \"héllo\""},
      {Json::array(), "sequence"},
      {Json::array({1, 2}), "sequence"},
      {Json::object(), "map"},
  };
  for (const auto& [value, want] : cases) {
    EXPECT_EQ(lumora::shell::describe_unexpected(value), want) << value.dump();
  }
}

// A key that is absent yields "missing required key". This covers non-object args, an empty
// object, and a key differing only in case. A key that is present but not a string yields "invalid
// type:" plus the describe_unexpected form. Both errors carry the argument_error prefix.
TEST(Arguments, StringArgumentAndItsErrors) {
  struct Case {
    Json args;
    bool ok;
    const char* want;
  };
  const Case cases[] = {
      {{{"path", "/tmp/a b"}}, true, "/tmp/a b"},
      {{{"path", ""}}, true, ""},
      {{{"other", "x"}},
       false,
       "invalid args `path` for command `open_file`: command open_file missing required key path"},
      {Json::object(), false,
       "invalid args `path` for command `open_file`: command open_file missing required key path"},
      {Json(nullptr), false,
       "invalid args `path` for command `open_file`: command open_file missing required key path"},
      {{{"path", nullptr}},
       false,
       "invalid args `path` for command `open_file`: invalid type: null, expected a string"},
      {{{"path", 5}},
       false,
       "invalid args `path` for command `open_file`: invalid type: integer `5`, expected a string"},
      {{{"path", Json::array({"a"})}},
       false,
       "invalid args `path` for command `open_file`: invalid type: sequence, expected a string"},
      {{{"path", Json::object()}},
       false,
       "invalid args `path` for command `open_file`: invalid type: map, expected a string"},
      {{{"Path", "x"}},
       false,
       "invalid args `path` for command `open_file`: command open_file missing required key path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    Call call;
    call.command = "open_file";
    call.args = c.args;
    auto got = lumora::shell::read_string_arg(call, "path");
    ASSERT_EQ(got.ok(), c.ok);
    EXPECT_EQ(c.ok ? got.value() : got.error().text(), c.want);
  }
}

// The form is "invalid args `<key>` for command `<command>`: <detail>", with the detail appended
// unchanged.
TEST(Arguments, ArgumentErrorForm) {
  EXPECT_EQ(lumora::shell::argument_error("save_settings", "settings", "missing field `folders`"),
            "invalid args `settings` for command `save_settings`: missing field `folders`");
}
