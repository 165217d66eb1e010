// open_file hands its text to the desktop's default handler as one argument, with no shell in
// between. A stand-in `xdg-open` first on PATH records what it was given.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "call_fixture.hpp"
#include "dispatch.hpp"
#include "support/handler_stand_in.hpp"

namespace lumora::app {
namespace {

namespace fs = std::filesystem;
using shell::Json;
using testing::Answers;
using testing::Harness;

// Each test sends open_file through the dispatcher and reads back what handler_ recorded about its
// launch.
class OpenFile : public ::testing::Test {
 protected:
  // Sends open_file and returns the arguments the stand-in received (nullopt: it never ran).
  std::optional<std::vector<std::string>> open(const Json& path, const std::string& log_name,
                                               int wait_ms = 5000) {
    // record_as names the log the handler writes to. A separate name per call keeps one call's
    // record apart from another's.
    handler_.record_as(log_name);
    Harness h;
    std::shared_ptr<Answers> answers;
    EXPECT_TRUE(dispatch_command(h.call("open_file", Json{{"path", path}}, answers)));
    const auto list = answers->snapshot();  // answered before returning, without waiting
    EXPECT_EQ(list.size(), 1u);
    if (!list.empty()) {
      EXPECT_EQ(list.front().json, "null");
    }
    // start waits up to wait_ms for that log. It yields nothing if the handler never ran.
    const auto start = handler_.start(log_name, std::chrono::milliseconds(wait_ms));
    if (!start) return std::nullopt;
    return start->args;
  }

  lumora::testing::HandlerStandIn handler_;
};

// Children of this process that have ended but were never waited for.
int zombie_children() {
  // /proc is scanned for every process whose parent is this one and whose state is Z.
  int count = 0;
  const std::string self = std::to_string(::getpid());
  DIR* proc = ::opendir("/proc");
  while (dirent* entry = proc ? ::readdir(proc) : nullptr) {
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // The command name in parentheses may itself contain spaces or ')', so the last ')' marks its
    // end. close + 2 skips ") " to reach the state and parent id.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid == self && state == "Z") ++count;
  }
  if (proc) ::closedir(proc);
  return count;
}

TEST_F(OpenFile, TextArrivesAsOneUntouchedArgument) {
  const fs::path marker = handler_.dir() / "marker";
  // The texts cover links, an empty string, runs of spaces, command substitution in three
  // syntaxes, shell metacharacters, an option-like word, control characters and non-ASCII UTF-8
  // bytes.
  const std::string texts[] = {
      "https://www.virustotal.com/gui/ip-address/8.8.8.8",
      "https://www.abuseipdb.com/check/2001:db8::1",
      "",
      "a b  c",
      "x; touch " + marker.string() + " && echo $(touch " + marker.string() + ") `touch " + marker.string() +
          "`",
      "& | < > ^ % ! \" ' \\ * ? ~ # {a,b} $HOME",
      "--help",
      "line\nbreak\ttab",
      "caf\xC3\xA9",
  };
  int n = 0;
  for (const auto& text : texts) {
    // A distinct log per text means each check reads only its own call's arguments.
    const auto args = open(text, "log" + std::to_string(n++));
    ASSERT_TRUE(args.has_value()) << "stand-in never ran for: " << text;
    ASSERT_EQ(args->size(), 1u) << text;
    EXPECT_EQ(args->front(), text);
  }
  // The marker would exist if any of the substitutions in the fifth text had been run by a shell.
  EXPECT_FALSE(fs::exists(marker)) << "a shell interpreted the text";

  // Every child has been waited for.
  int zombies = zombie_children();
  // Reaping may finish after the answer, so the count is polled for up to 200 × 10 ms = 2 s.
  for (int i = 0; i < 200 && zombies != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    zombies = zombie_children();
  }
  EXPECT_EQ(zombies, 0);
}

TEST_F(OpenFile, HandlerStartsWithDefaultSignalsAndNoneBlocked) {
  const lumora::testing::SignalsAsInTheProgram program;
  handler_.record_as("log");
  Harness h;
  std::shared_ptr<Answers> answers;
  ASSERT_TRUE(dispatch_command(h.call("open_file", Json{{"path", "https://www.virustotal.com/"}}, answers)));
  const auto start = handler_.start("log");
  ASSERT_TRUE(start.has_value());
  // Each mask is recorded as 16 hex digits, one bit per signal, so all zeros means no signal is
  // ignored or blocked.
  EXPECT_EQ(start->ignored, "0000000000000000") << "ignored signals";
  EXPECT_EQ(start->blocked, "0000000000000000") << "blocked signals";
}

TEST_F(OpenFile, MissingHandlerIsDroppedSilently) {
  ::setenv("PATH", (handler_.dir() / "nowhere").c_str(), 1);
  EXPECT_FALSE(open("https://example.org/", "log", 300).has_value());
}

TEST_F(OpenFile, ATextHoldingANulStartsNothing) {
  // The handler would be given only the part before the NUL, another address.
  EXPECT_FALSE(open(std::string("https://www.virustotal.com/gui/ip-address/8.8.8.8\0.evil", 55), "log", 300)
                   .has_value());
}

TEST_F(OpenFile, ArgumentErrors) {
  struct Case {
    Json args;
    const char* text;
  };
  const Case cases[] = {
      {Json::object(),
       "invalid args `path` for command `open_file`: command open_file missing required key path"},
      {Json{{"path", 42}},
       "invalid args `path` for command `open_file`: invalid type: integer `42`, expected a string"},
      {Json{{"path", nullptr}},
       "invalid args `path` for command `open_file`: invalid type: null, expected a string"},
      {Json{{"path", Json::object()}},
       "invalid args `path` for command `open_file`: invalid type: map, expected a string"},
  };
  handler_.record_as("never");
  for (const auto& c : cases) {
    Harness h;
    std::shared_ptr<Answers> answers;
    // Unlike unknown names, a bad argument is still taken: dispatch returns true and answers with
    // a failure before returning.
    EXPECT_TRUE(dispatch_command(h.call("open_file", c.args, answers)));
    const auto list = answers->snapshot();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_FALSE(list.front().ok);
    EXPECT_EQ(list.front().json, Json(c.text).dump());
  }
  // After 200 ms the "never" log must still be absent, so no argument error started a handler.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fs::exists(handler_.dir() / "never"));
}

}  // namespace
}  // namespace lumora::app
