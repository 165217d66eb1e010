// The settings commands through the dispatcher: what save_settings accepts and how get_settings
// writes it back, and every message of the settings reader as a table of JSON fixtures.
#include "settings.hpp"

#include <gtest/gtest.h>

#include <string>

#include "call_fixture.hpp"
#include "dispatch.hpp"

namespace lumora::app {
namespace {

using shell::Json;
using testing::Answers;
using testing::Harness;

// Every failure reading save_settings's argument starts with this text, followed by the reader's
// own message.
constexpr const char* kPrefix = "invalid args `settings` for command `save_settings`: ";

Answers::Answer send(const Harness& h, const std::string& command, Json args) {
  std::shared_ptr<Answers> answers;
  EXPECT_TRUE(dispatch_command(h.call(command, std::move(args), answers)));
  const auto list = answers->snapshot();  // short commands answer before returning
  EXPECT_EQ(list.size(), 1u) << command;
  return list.empty() ? Answers::Answer{false, "<none>"} : list.front();
}

// The get_settings answer as JSON text, compared before and after a save to see what was stored.
std::string current_settings(const Harness& h) { return send(h, "get_settings", Json::object()).json; }

TEST(GetSettings, FreshProcessAnswersEmptySettingsWithoutBlanks) {
  Harness h;
  const auto answer = send(h, "get_settings", Json::object());
  EXPECT_TRUE(answer.ok);
  // The fresh answer has no folders, an empty mode and max_results 200, written in that key order.
  EXPECT_EQ(answer.json, R"({"folders":[],"hardware_mode":"","max_results":200})");
}

struct Accepted {
  const char* settings;
  const char* read_back;
};

TEST(SaveSettings, AcceptedFormsAreStoredAndWrittenBackInKeyOrder) {
  const Accepted cases[] = {
      // members in another order plus an unknown one, which is skipped unread
      {R"({"hardware_mode":"hdd","folders":["/a","/b"],"max_results":7,"extra":{"max_results":"x"}})",
       R"({"folders":["/a","/b"],"hardware_mode":"hdd","max_results":200})"},
      {R"({"folders":[],"hardware_mode":"","max_results":0})",
       R"({"folders":[],"hardware_mode":"","max_results":200})"},
      {R"({"folders":["/x","/x"],"hardware_mode":"SSD ","max_results":18446744073709551615})",
       R"({"folders":["/x","/x"],"hardware_mode":"SSD ","max_results":200})"},
      {R"([["/data/logs"],"ssd",200])",
       R"({"folders":["/data/logs"],"hardware_mode":"ssd","max_results":200})"},
      {R"({"folders":["C:\\logs\\a b"],"hardware_mode":"ssd","max_results":1})",
       R"({"folders":["C:\\logs\\a b"],"hardware_mode":"ssd","max_results":200})"},
      {R"({"folders":["caf\u00e9/\u65e5\u672c"],"hardware_mode":"hdd","max_results":1})",
       "{\"folders\":[\"caf\xC3\xA9/"
       "\xE6\x97\xA5\xE6\x9C\xAC\"],\"hardware_mode\":\"hdd\",\"max_results\":200}"},
  };
  for (const auto& c : cases) {
    // A new Harness per case, so each save starts from the empty default.
    Harness h;
    const auto answer = send(h, "save_settings", Json{{"settings", Json::parse(c.settings)}});
    EXPECT_TRUE(answer.ok) << c.settings << " -> " << answer.json;
    EXPECT_EQ(answer.json, "null");
    EXPECT_EQ(current_settings(h), c.read_back) << c.settings;
  }
}

struct Rejected {
  const char* settings;
  const char* message;
};

TEST(SaveSettings, ReaderMessagesAndStateLeftUnchanged) {
  // Messages take the form "invalid type|value: <what was found>, expected <what the field
  // needs>". A number written with an exponent or a decimal point counts as floating point, and
  // 2e2 shows as 200.0. 18446744073709551616 is one past the largest u64, so it is read as
  // floating point and printed as 18446744073709552000.0. A negative integer is an invalid value,
  // not an invalid type.
  const Rejected cases[] = {
      // wrong kind of value for the whole record
      {"null", "invalid type: null, expected struct AppSettings"},
      {"true", "invalid type: boolean `true`, expected struct AppSettings"},
      {"false", "invalid type: boolean `false`, expected struct AppSettings"},
      {"3", "invalid type: integer `3`, expected struct AppSettings"},
      {"-3", "invalid type: integer `-3`, expected struct AppSettings"},
      {"2.5", "invalid type: floating point `2.5`, expected struct AppSettings"},
      {R"("ssd")", "invalid type: string \"ssd\", expected struct AppSettings"},
      // missing fields, in field order
      {"{}", "missing field `folders`"},
      {R"({"folders":["a"]})", "missing field `hardware_mode`"},
      {R"({"folders":["a"],"hardware_mode":"ssd"})", "missing field `max_results`"},
      {R"({"Folders":[],"hardware_mode":"ssd","max_results":1})", "missing field `folders`"},
      // a failing value is reported before a missing field, in member order
      {R"({"folders":5})", "invalid type: integer `5`, expected a sequence"},
      {R"({"max_results":-1,"folders":5})", "invalid value: integer `-1`, expected u64"},
      // folders
      {R"({"folders":{"a":1},"hardware_mode":"","max_results":1})", "invalid type: map, expected a sequence"},
      {R"({"folders":"logs","hardware_mode":"","max_results":1})",
       "invalid type: string \"logs\", expected a sequence"},
      {R"({"folders":null,"hardware_mode":"","max_results":1})", "invalid type: null, expected a sequence"},
      {R"({"folders":["a",7,true],"hardware_mode":"","max_results":1})",
       "invalid type: integer `7`, expected a string"},
      {R"({"folders":["a",[]],"hardware_mode":"","max_results":1})",
       "invalid type: sequence, expected a string"},
      {R"({"folders":[null],"hardware_mode":"","max_results":1})", "invalid type: null, expected a string"},
      // hardware_mode
      {R"({"folders":[],"hardware_mode":null,"max_results":1})", "invalid type: null, expected a string"},
      {R"({"folders":[],"hardware_mode":2,"max_results":1})", "invalid type: integer `2`, expected a string"},
      {R"({"folders":[],"hardware_mode":["ssd"],"max_results":1})",
       "invalid type: sequence, expected a string"},
      // max_results: an unsigned 64-bit integer only
      {R"({"folders":[],"hardware_mode":"","max_results":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"folders":[],"hardware_mode":"","max_results":-9223372036854775808})",
       "invalid value: integer `-9223372036854775808`, expected u64"},
      {R"({"folders":[],"hardware_mode":"","max_results":200.0})",
       "invalid type: floating point `200.0`, expected u64"},
      {R"({"folders":[],"hardware_mode":"","max_results":2e2})",
       "invalid type: floating point `200.0`, expected u64"},
      {R"({"folders":[],"hardware_mode":"","max_results":18446744073709551616})",
       "invalid type: floating point `18446744073709552000.0`, expected u64"},
      {R"({"folders":[],"hardware_mode":"","max_results":"200"})",
       "invalid type: string \"200\", expected u64"},
      {R"({"folders":[],"hardware_mode":"","max_results":null})", "invalid type: null, expected u64"},
      {R"({"folders":[],"hardware_mode":"","max_results":true})",
       "invalid type: boolean `true`, expected u64"},
      {R"({"folders":[],"hardware_mode":"","max_results":{}})", "invalid type: map, expected u64"},
      // the array form
      {"[]", "invalid length 0, expected struct AppSettings with 3 elements"},
      {R"([["a"]])", "invalid length 1, expected struct AppSettings with 3 elements"},
      {R"([["a"],"ssd"])", "invalid length 2, expected struct AppSettings with 3 elements"},
      {R"([["a"],"ssd",200,1])", "invalid length 4, expected fewer elements in array"},
      {R"([5])", "invalid type: integer `5`, expected a sequence"},
      {R"([["a"],"ssd",-1,1])", "invalid value: integer `-1`, expected u64"},
      {R"([[],{},200])", "invalid type: map, expected a string"},
  };
  // Array-form messages depend on length. Fewer than three elements give "expected struct
  // AppSettings with 3 elements". A fourth element gives "expected fewer elements in array", but
  // only once the first three have been read; so [["a"],"ssd",-1,1] reports the bad u64 instead.
  for (const auto& c : cases) {
    Harness h;
    // A known record is stored first, in array form, so a rejected save can be seen to leave it in
    // place rather than fall back to the default.
    ASSERT_TRUE(send(h, "save_settings", Json{{"settings", Json::parse(R"([["/kept"],"ssd",1])")}}).ok);
    const std::string before = current_settings(h);

    const auto answer = send(h, "save_settings", Json{{"settings", Json::parse(c.settings)}});
    EXPECT_FALSE(answer.ok) << c.settings;
    // The expected answer is the prefix plus the reader's message, encoded as a JSON string.
    EXPECT_EQ(answer.json, Json(std::string(kPrefix) + c.message).dump()) << c.settings;
    EXPECT_EQ(current_settings(h), before) << c.settings;
  }
}

TEST(SaveSettings, MissingArgumentIsRejectedBeforeTheHandlerRuns) {
  // An empty object, the key spelled "Settings", and null arguments all count as the settings key
  // missing. The handler never runs, so the default stays.
  for (const Json& args : {Json::object(), Json{{"Settings", Json::array()}}, Json(nullptr)}) {
    Harness h;
    const auto answer = send(h, "save_settings", args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json,
              Json(std::string(kPrefix) + "command save_settings missing required key settings").dump());
    EXPECT_EQ(current_settings(h), R"({"folders":[],"hardware_mode":"","max_results":200})");
  }
}

struct Written {
  std::string text;
  std::string json;
};

TEST(AppSettingsToJson, EscapesExactlyTheListedCharacters) {
  const Written cases[] = {
      {"plain /tmp/a b", R"("plain /tmp/a b")"},
      {"q\"uote", R"("q\"uote")"},
      {"back\\slash", R"("back\\slash")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x0b\x0e\x1f", 5), R"("\u0000\u0001\u000b\u000e\u001f")"},
      {"\x7f/", "\"\x7f/\""},  // DEL and the solidus are not escaped
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x9A\x80", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x9A\x80\""},  // raw UTF-8
  };
  for (const auto& c : cases) {
    AppSettings settings{{c.text}, c.text, 200};
    EXPECT_EQ(app_settings_to_json(settings),
              "{\"folders\":[" + c.json + "],\"hardware_mode\":" + c.json + ",\"max_results\":200}");
  }
}

TEST(AppSettingsToJson, EveryAsciiByteRoundTripsThroughAJsonParser) {
  std::string all;
  // Bytes 1 to 0x7f, then NUL last, so a NUL inside the string must be written too and must not
  // end it.
  for (int b = 1; b < 0x80; ++b) all.push_back(static_cast<char>(b));
  all.push_back('\0');
  // The largest u64 checks that max_results is written as a full unsigned integer and survives
  // parsing unchanged.
  const std::string json = app_settings_to_json(AppSettings{{all, "", all}, all, 18446744073709551615u});
  const Json parsed = Json::parse(json);
  EXPECT_EQ(parsed["folders"], Json::array({all, "", all}));
  EXPECT_EQ(parsed["hardware_mode"], all);
  EXPECT_EQ(parsed["max_results"].get<std::uint64_t>(), 18446744073709551615u);
  // Raw newlines appear only escaped, so the whole record is written on one line.
  EXPECT_EQ(json.find('\n'), std::string::npos);
}

TEST(AppSettingsFromJson, ReadsPositiveSignedIntegersAndMaxUnsigned) {
  // A value built in code (not parsed) holds a signed integer; it is read like any other.
  auto from_signed =
      app_settings_from_json(Json{{"folders", Json::array()}, {"hardware_mode", ""}, {"max_results", 7}});
  ASSERT_TRUE(from_signed.ok());
  EXPECT_EQ(from_signed.value().max_results, 7u);
  // 18446744073709551615 fits only an unsigned integer, and it is read without loss.
  auto max = app_settings_from_json(Json::parse(R"([[],"",18446744073709551615])"));
  ASSERT_TRUE(max.ok());
  EXPECT_EQ(max.value().max_results, 18446744073709551615u);
  std::string expected = "expected ";
  // app_settings_expected_text appends the record's description to the string it is given. That
  // description is the "expected ..." part of the whole-record messages.
  app_settings_expected_text(expected);
  EXPECT_EQ(expected, "expected struct AppSettings");
}

TEST(AppSettingsFromJson, AKeyMetTwiceIsADuplicateField) {
  // A parsed object never holds a key twice; one built member by member can.
  Json value = Json::object();
  // The object keeps its members as a list in insertion order, so pushing one key twice keeps both
  // entries.
  auto& members = value.get_ref<Json::object_t&>();
  members.push_back({"folders", Json::array()});
  members.push_back({"hardware_mode", "ssd"});
  members.push_back({"folders", Json::array({"a"})});
  members.push_back({"max_results", 1});
  auto result = app_settings_from_json(value);
  ASSERT_FALSE(result.ok());
  // The second folders is reported as a duplicate even though another member came between the two,
  // and the reader stops there, before max_results.
  EXPECT_EQ(result.error().text(), "duplicate field `folders`");
}

}  // namespace
}  // namespace lumora::app
