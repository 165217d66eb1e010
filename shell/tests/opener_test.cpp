// The opener plugin's two commands as the page calls them, with a stand-in handler first on PATH:
// what reaches the handler, what is refused before anything starts, and the signal state the
// handler starts in. Needs no window.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "builder.hpp"
#include "support/handler_stand_in.hpp"

namespace lumora::shell {
namespace {

using namespace std::string_literals;

// Holds the ok flag and the JSON text the plugin answered with. The defaults stand in when it did
// not answer.
struct Answer {
  bool ok = false;
  std::string json;
};

class Opener : public ::testing::Test {
 protected:
  // Grants stay empty because calls go straight to the plugin's handle(), not through a capability
  // check. The scope allows http, https, mailto and tel, and denies nothing.
  Opener() {
    context_.authority = Authority({}, {}, UrlScope{{"http://*", "https://*", "mailto:*", "tel:*"}, {}});
  }

  // Sends "plugin:opener|<command>" with `args`; the plugin answers before it returns.
  Answer call(const std::string& command, Json args) {
    // The Reply captures `answer` by reference, so it is only valid while call() runs. The EXPECT
    // below flags a plugin that leaves the answer for later.
    std::optional<Answer> answer;
    Call c;
    c.command = command;
    c.args = std::move(args);
    c.reply = Reply([&](bool ok, std::string json) { answer = Answer{ok, std::move(json)}; });
    PluginHost host{nullptr, &context_};
    plugin_->handle(std::move(c), host);
    EXPECT_TRUE(answer.has_value()) << command << " did not answer at once";
    // value_or gives a failed, empty Answer, so the caller's checks fail instead of throwing.
    return answer.value_or(Answer{});
  }

  lumora::testing::HandlerStandIn handler_;
  AppContext context_;
  std::unique_ptr<Plugin> plugin_ = opener_plugin();
};

TEST_F(Opener, TextsHoldingANulAreRefusedAndStartNothing) {
  const std::filesystem::path file = handler_.dir() / "report.csv";
  std::ofstream(file) << "x";
  const std::string nul_in_path = "file name contained an unexpected NUL byte";
  const struct {
    const char* command;
    const char* key;
    std::string text;
    std::string error;
  } cases[] = {
      {"reveal_item_in_dir", "path", "/etc/passwd\0/zzz"s, nul_in_path},
      {"reveal_item_in_dir", "path", file.string() + "\0"s, nul_in_path},
      {"reveal_item_in_dir", "path", "\0/etc"s, nul_in_path},
      {"open_url", "url", "https://www.virustotal.com/\0file:///etc/passwd"s,
       R"(the opener scope does not allow opening "https://www.virustotal.com/\u0000file:///etc/passwd")"},
      {"open_url", "url", "https://example.com/\0"s,
       R"(the opener scope does not allow opening "https://example.com/\u0000")"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Dumping the text as JSON makes its NUL visible in failure messages.
    const std::string label = c.command + " "s + Json(c.text).dump();
    const std::string refused = "refused" + std::to_string(n);
    const std::string after = "after" + std::to_string(n++);
    // record_as names the log that the next handler start writes to. This keeps the refused call's
    // start apart from the follow-up call's start.
    handler_.record_as(refused);
    const Answer answer = call(c.command, Json{{c.key, c.text}});
    EXPECT_FALSE(answer.ok) << label;
    // reject sends its text as one JSON string, so the expected error is compared in dumped form.
    EXPECT_EQ(answer.json, Json(c.error).dump()) << label;
    // The same command without the NUL starts the handler; once it has, one started for the
    // refused call would have had as long.
    handler_.record_as(after);
    // `plain` is the text up to the first NUL; for "\0/etc" it is empty and no follow-up call is
    // made.
    const std::string plain = c.text.substr(0, c.text.find('\0'));
    if (!plain.empty()) {
      ASSERT_TRUE(call(c.command, Json{{c.key, plain}}).ok) << label;
      ASSERT_TRUE(handler_.start(after).has_value()) << label;
    }
    // When the follow-up start has been seen, a zero wait is enough, because a start for the
    // refused call would have come earlier. With no follow-up, as for "\0/etc", the check waits
    // 300 ms instead.
    EXPECT_FALSE(handler_.start(refused, std::chrono::milliseconds(plain.empty() ? 300 : 0)).has_value())
        << label;
  }
}

// The handler gets exactly one argument. For open_url it is the address unchanged. For
// reveal_item_in_dir it is the file's directory, or the directory itself when a directory is
// given.
TEST_F(Opener, PlainTextsReachTheHandlerWhole) {
  const std::filesystem::path file = handler_.dir() / "report.csv";
  std::ofstream(file) << "x";
  const struct {
    const char* command;
    const char* key;
    std::string text;
    std::string handed;
  } cases[] = {
      {"open_url", "url", "https://www.virustotal.com/gui/ip-address/8.8.8.8",
       "https://www.virustotal.com/gui/ip-address/8.8.8.8"},
      {"reveal_item_in_dir", "path", file.string(), handler_.dir().string()},
      {"reveal_item_in_dir", "path", handler_.dir().string(), handler_.dir().string()},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string log = "log" + std::to_string(n++);
    handler_.record_as(log);
    const Answer answer = call(c.command, Json{{c.key, c.text}});
    EXPECT_TRUE(answer.ok) << c.text << ": " << answer.json;
    // A successful call answers with JSON null.
    EXPECT_EQ(answer.json, "null");
    const auto start = handler_.start(log);
    ASSERT_TRUE(start.has_value()) << c.text;
    EXPECT_EQ(start->args, std::vector<std::string>{c.handed});
  }
}

TEST_F(Opener, HandlersStartWithDefaultSignalsAndNoneBlocked) {
  const std::filesystem::path file = handler_.dir() / "report.csv";
  std::ofstream(file) << "x";
  // Held for the whole loop, so that both calls run under the signal setup this object
  // establishes.
  const lumora::testing::SignalsAsInTheProgram program;
  const std::pair<const char*, Json> calls[] = {
      {"open_url", Json{{"url", "https://www.abuseipdb.com/check/192.0.2.1"}}},
      {"reveal_item_in_dir", Json{{"path", file.string()}}},
  };
  int n = 0;
  for (const auto& [command, args] : calls) {
    const std::string log = "log" + std::to_string(n++);
    handler_.record_as(log);
    ASSERT_TRUE(call(command, args).ok) << command;
    const auto start = handler_.start(log);
    ASSERT_TRUE(start.has_value()) << command;
    // Each started handler must report both its ignored and its blocked signals as the all-zero
    // text.
    EXPECT_EQ(start->ignored, "0000000000000000") << command << ": ignored signals";
    EXPECT_EQ(start->blocked, "0000000000000000") << command << ": blocked signals";
  }
}

}  // namespace
}  // namespace lumora::shell
