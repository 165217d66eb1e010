// The dispatcher: which names it takes, how each command answers, the two task commands and the
// life of the cancel flag. No window: calls are made as the shell would deliver them.
#include "dispatch.hpp"

#include <cxxabi.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "call_fixture.hpp"
#include "commands.hpp"
#include "support/temp_dir.hpp"

namespace lumora::app {
namespace {

namespace fs = std::filesystem;
using shell::Json;
using testing::Answers;
using testing::Harness;

using TempDir = lumora::testing::TempDir;

// Sends a call and returns its one answer, waiting for it when a task sends it.
Answers::Answer send(const Harness& h, const std::string& command, Json args) {
  // h.call fills this pointer; it must be set before the wait below dereferences it.
  std::shared_ptr<Answers> answers;
  EXPECT_TRUE(dispatch_command(h.call(command, std::move(args), answers))) << command;
  EXPECT_TRUE(answers->wait()) << command << " never answered";
  // The pause gives a duplicate answer time to arrive before the count is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a second answer would show here
  const auto list = answers->snapshot();
  EXPECT_EQ(list.size(), 1u) << command;
  // When no answer came, a failed placeholder is returned, so callers can still read fields after
  // the count expectation has failed.
  return list.empty() ? Answers::Answer{false, "<none>"} : list.front();
}

// Error answers carry their text as a JSON string. The expected value is therefore the text dumped
// with quotes and escapes.
std::string error_json(const std::string& text) { return Json(text).dump(); }

TEST(Dispatch, NamesThatAreNotExactlyACommandAreNotTakenNorAnswered) {
  // Each entry differs from a real command by case, surrounding whitespace, one missing or extra
  // character, or a trailing NUL. The 13-byte string keeps its "\0", so a match must compare the
  // whole byte length exactly.
  const std::string near_misses[] = {
      "Get_settings",
      "GET_SETTINGS",
      "get_settings ",
      " get_settings",
      "get_setting",
      "save_Settings",
      "save_setting",
      "cancel_scan\n",
      "cancel_sca",
      "Cancel_scan",
      "open_fil",
      "open_file ",
      "OPEN_FILE",
      "extract_ips_cm",
      "Extract_ips_cmd",
      "extract_ips_cmd ",
      "save_report_cm",
      "save_report_cmdx",
      "Save_report_cmd",
      "",
      "plugin:dialog|open",
      "extract_ips",
      std::string("get_settings\0", 13),
  };
  // A fresh Harness per name keeps one rejected call from affecting the next.
  for (const auto& name : near_misses) {
    Harness h;
    std::shared_ptr<Answers> answers;
    // The arguments hold every key a real command would need, so a refusal can come only from the
    // name.
    EXPECT_FALSE(dispatch_command(
        h.call(name, Json{{"settings", Json::array()}, {"mode", "v4"}, {"path", "/x"}}, answers)))
        << "taken: '" << name << "'";
    // A zero timeout checks for an answer without blocking.
    EXPECT_FALSE(answers->wait(std::chrono::seconds(0)));
    EXPECT_TRUE(answers->snapshot().empty()) << name;
  }
  // Nothing was started either: no late answer from a task.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// extract_ips_cmd and save_report_cmd are both 15 bytes long. The missing key named in each error,
// mode or path, shows which handler ran.
TEST(Dispatch, SameLengthTaskNamesAreToldApartByTheirBytes) {
  Harness h;
  const auto extract = send(h, "extract_ips_cmd", Json::object());
  EXPECT_FALSE(extract.ok);
  EXPECT_EQ(extract.json, error_json("invalid args `mode` for command `extract_ips_cmd`: command "
                                     "extract_ips_cmd missing required key mode"));
  const auto report = send(h, "save_report_cmd", Json::object());
  EXPECT_FALSE(report.ok);
  EXPECT_EQ(report.json,
            error_json("invalid args `path` for command `save_report_cmd`: command save_report_cmd "
                       "missing required key path"));
}

TEST(Dispatch, ShortCommandsAnswerBeforeReturning) {
  Harness h;
  // These two answer before dispatch_command returns, so the snapshot is read without waiting.
  for (const char* name : {"get_settings", "cancel_scan"}) {
    std::shared_ptr<Answers> answers;
    ASSERT_TRUE(dispatch_command(h.call(name, Json::object(), answers)));
    ASSERT_EQ(answers->snapshot().size(), 1u) << name;
    EXPECT_TRUE(answers->snapshot().front().ok);
  }
  std::shared_ptr<Answers> answers;
  ASSERT_TRUE(
      dispatch_command(h.call("save_settings", Json{{"settings", Json::parse(R"([[],"",0])")}}, answers)));
  ASSERT_EQ(answers->snapshot().size(), 1u);
  EXPECT_EQ(answers->snapshot().front().json, "null");
}

TEST(Dispatch, CommandsThatNeedTheStateRejectWhenItIsNotManaged) {
  Harness h;
  // Replacing the state manager with an empty one leaves AppState unmanaged. Each refusal must
  // name the type by its library name.
  h.states = std::make_shared<shell::StateManager>();
  for (const char* name : {"get_settings", "cancel_scan"}) {
    const auto answer = send(h, name, Json::object());
    EXPECT_FALSE(answer.ok) << name;
    EXPECT_NE(answer.json.find("lumora_lib::AppState"), std::string::npos) << answer.json;
  }
  // extract_ips_cmd is refused in the same way, even with valid arguments.
  EXPECT_FALSE(send(h, "extract_ips_cmd", Json{{"mode", "v4"}}).ok);
}

TEST(AppStateType, IsRegisteredUnderItsLibraryName) {
  int status = 0;
  // The demangled typeid name must equal kAppStateTypeName, the name that appears in the
  // not-managed errors above.
  std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(typeid(AppState).name(), nullptr, nullptr, &status), std::free);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(std::string(name.get()), kAppStateTypeName);
  // One value per type: a second AppState is refused.
  shell::StateManager manager;
  // manage keeps one value per type: the first registration returns true and the second returns
  // false.
  EXPECT_TRUE(manager.manage(std::make_shared<AppState>()));
  EXPECT_FALSE(manager.manage(std::make_shared<AppState>()));
}

TEST(ExtractIpsCmd, ArgumentErrors) {
  struct Case {
    Json args;
    const char* text;
  };
  // Keys are matched case-sensitively, so "Mode" counts as a missing mode, and null is a type
  // error rather than a missing key.
  const Case cases[] = {
      {Json::object(),
       "invalid args `mode` for command `extract_ips_cmd`: command extract_ips_cmd missing required key "
       "mode"},
      {Json{{"mode", 4}},
       "invalid args `mode` for command `extract_ips_cmd`: invalid type: integer `4`, expected a string"},
      {Json{{"mode", nullptr}},
       "invalid args `mode` for command `extract_ips_cmd`: invalid type: null, expected a string"},
      {Json{{"Mode", "v4"}},
       "invalid args `mode` for command `extract_ips_cmd`: command extract_ips_cmd missing required key "
       "mode"},
  };
  for (const auto& c : cases) {
    Harness h;
    // The flag is set beforehand. It is still set afterwards, which shows that argument parsing
    // fails before the step that clears it.
    h.state->cancel_flag = true;
    const auto answer = send(h, "extract_ips_cmd", c.args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, error_json(c.text));
    EXPECT_TRUE(h.state->cancel_flag) << "no step may run on an argument error";
  }
}

TEST(ExtractIpsCmd, NoConfiguredSourceFailsAndLeavesTheCancelFlag) {
  Harness h;
  // cancel_scan answers null and sets the flag. The extraction then fails on the empty source list
  // before clearing it, and before printing any timing line.
  EXPECT_EQ(send(h, "cancel_scan", Json::object()).json, "null");
  ::testing::internal::CaptureStdout();
  const auto answer = send(h, "extract_ips_cmd", Json{{"mode", "both"}});
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.json, error_json("No directories configured for extraction."));
  EXPECT_TRUE(h.state->cancel_flag);
  EXPECT_EQ(out.find("[BACKEND]"), std::string::npos) << out;
}

TEST(ExtractIpsCmd, CancelFlagIsSetByCancelScanAndClearedByTheNextExtraction) {
  Harness h;
  TempDir dir;
  ASSERT_TRUE(send(h, "save_settings",
                   Json{{"settings", Json::array({Json::array({dir.path().string()}), "ssd", 1})}})
                  .ok);

  EXPECT_FALSE(h.state->cancel_flag);
  // Cancelling twice is harmless; each call answers null.
  EXPECT_EQ(send(h, "cancel_scan", Json::object()).json, "null");
  EXPECT_EQ(send(h, "cancel_scan", Json::object()).json, "null");
  EXPECT_TRUE(h.state->cancel_flag);  // stays set while no extraction runs

  ::testing::internal::CaptureStdout();
  const auto answer = send(h, "extract_ips_cmd", Json{{"mode", "v4"}});
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(answer.ok) << answer.json;
  // An empty directory yields an empty result with the four fields in this order.
  EXPECT_EQ(answer.json, R"({"results":[],"total_unique":0,"total_hits":0,"truncated":false})");
  EXPECT_FALSE(h.state->cancel_flag);
  EXPECT_NE(out.find("[BACKEND]"), std::string::npos) << out;
  // The timing line ends with the hit count and the truncated flag.
  EXPECT_NE(out.find("| Hits: 0 | Truncado: false\n"), std::string::npos) << out;
}

TEST(ExtractIpsCmd, ReadsTheSavedSourcesAndAnswersTheResultJson) {
  Harness h;
  TempDir dir;
  {
    std::ofstream(dir.path() / "a.log") << "from 10.1.2.3 to 192.168.0.9\nagain 10.1.2.3\n";
    std::ofstream(dir.path() / "b.log") << "10.1.2.3 and fe80::1\n";
  }
  ASSERT_TRUE(send(h, "save_settings",
                   Json{{"settings", Json::array({Json::array({dir.path().string()}), "hdd", 1})}})
                  .ok);

  ::testing::internal::CaptureStdout();
  const auto answer = send(h, "extract_ips_cmd", Json{{"mode", "v4"}});
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(answer.ok) << answer.json;
  const Json result = Json::parse(answer.json);
  EXPECT_EQ(result["total_unique"], 2);
  EXPECT_EQ(result["total_hits"], 4);
  EXPECT_EQ(result["truncated"], false);
  ASSERT_EQ(result["results"].size(), 2u);
  EXPECT_EQ(result["results"][0]["ip"], "10.1.2.3");
  EXPECT_EQ(result["results"][0]["count"], 3);
  EXPECT_EQ(result["results"][0]["top_files"].size(), 2u);
  EXPECT_EQ(result["results"][1]["ip"], "192.168.0.9");

  // A missing source ends the command with its system error text.
  ASSERT_TRUE(
      send(h, "save_settings",
           Json{{"settings", Json::array({Json::array({dir.path().string(), (dir.path() / "gone").string()}),
                                          "ssd", 1})}})
          .ok);
  // The "gone" path does not exist, so the command fails with ENOENT's text instead of skipping
  // it.
  const auto failed = send(h, "extract_ips_cmd", Json{{"mode", "both"}});
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.json, error_json("No such file or directory (os error 2)"));
}

// True while a thread of this process sleeps in the kernel on the lock word at `word`: a contended
// mutex waits in a futex call (number 202 on x86-64) on its first word, and /proc shows the call
// with its first argument.
bool a_thread_waits_on(const void* word) {
  // %p prints the address in the same 0x-prefixed hex form that /proc shows for the call's
  // arguments.
  char address[32];
  std::snprintf(address, sizeof address, "%p", word);
  // Each thread of the process has its own task directory. A thread that is not inside a system
  // call shows no number there, so it never matches.
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream in(task.path() / "syscall");
    std::string number, first;
    in >> number >> first;
    if (number == "202" && first == address) return true;
  }
  return false;
}

// The elapsed time of a timing line ("🚀 [BACKEND] Cálculo completado en: 312.5ms. IPs ..."), in
// nanoseconds.
double printed_elapsed_ns(const std::string& out) {
  const std::string head = "completado en: ";
  const auto from = out.find(head);
  if (from == std::string::npos) return -1;
  // The text runs from after the head up to ". IPs", for example "312.5ms".
  const std::string text = out.substr(from + head.size(), out.find(". IPs", from) - from - head.size());
  std::size_t used = 0;
  // stod stops at the first non-numeric character, and used marks where the unit begins: "312.5ms"
  // gives 312.5 and "ms", which is 3.125e8 ns.
  const double value = std::stod(text, &used);
  const std::string unit = text.substr(used);
  if (unit == "s") return value * 1e9;
  if (unit == "ms") return value * 1e6;
  // A value with any other unit is returned as it stands. A missing line returns -1, which fails
  // the comparison below.
  if (unit == "\u00b5s") return value * 1e3;
  return value;
}

TEST(ExtractIpsCmd, TheElapsedTimeCoversCopyingTheSettings) {
  Harness h;
  TempDir dir;
  std::ofstream(dir.path() / "a.log") << "10.1.2.3\n";
  ASSERT_TRUE(send(h, "save_settings",
                   Json{{"settings", Json::array({Json::array({dir.path().string()}), "ssd", 1})}})
                  .ok);

  // The copy of the sources has to wait for their lock; that wait belongs to the extraction.
  constexpr auto kHeld = std::chrono::milliseconds(300);
  ::testing::internal::CaptureStdout();
  std::shared_ptr<Answers> answers;
  {
    // Holding the folders mutex from the test thread blocks the task's copy of the sources.
    std::lock_guard hold(h.state->folders.mutex());
    ASSERT_TRUE(dispatch_command(h.call("extract_ips_cmd", Json{{"mode", "v4"}}, answers)));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The test polls every millisecond, for up to 20 s, until some thread is seen sleeping on the
    // mutex.
    while (!a_thread_waits_on(&h.state->folders.mutex()) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(a_thread_waits_on(&h.state->folders.mutex())) << "the task never waited for the lock";
    // The lock is held a further 300 ms after the task starts waiting. If timing began before the
    // copy, the printed time must be at least that long.
    std::this_thread::sleep_for(kHeld);
  }
  EXPECT_TRUE(answers->wait());
  const std::string out = ::testing::internal::GetCapturedStdout();
  const double held_ns = std::chrono::duration<double, std::nano>(kHeld).count();
  EXPECT_GE(printed_elapsed_ns(out), held_ns) << out;
}

TEST(ExtractIpsCmd, CancelDuringTheFirstSourceSkipsTheOthersAndStillAnswers) {
  Harness h;
  TempDir dir;
  fs::create_directory(dir.path() / "first");
  for (int i = 0; i < 300; ++i)
    std::ofstream(dir.path() / "first" / (std::to_string(i) + ".log")) << "10.0.0.1\n";
  // A sparse file far slower to sweep than the test runs: however long the cancelling thread waits
  // for a processor on a loaded machine, the first source is still being swept when it asks.
  const fs::path sparse = dir.path() / "first" / "sparse.bin";
  std::ofstream(sparse).close();
  // 256 << 30 bytes is 256 GiB of holes, which takes no disk space but must still be read through.
  fs::resize_file(sparse, std::uintmax_t{256} << 30);
  std::ofstream(dir.path() / "second.log") << "172.16.0.2\n";
  std::ofstream(dir.path() / "third.log") << "172.16.0.3\n";
  const Json sources = Json::array({(dir.path() / "first").string(), (dir.path() / "second.log").string(),
                                    (dir.path() / "third.log").string()});
  // The sources are saved in order: the folder first, then second.log and third.log.
  ASSERT_TRUE(send(h, "save_settings", Json{{"settings", Json::array({sources, "hdd", 1})}}).ok);

  ::testing::internal::CaptureStdout();
  std::shared_ptr<Answers> answers;
  ASSERT_TRUE(dispatch_command(h.call("extract_ips_cmd", Json{{"mode", "v4"}}, answers)));
  // Keep asking to stop until the answer comes: the flag is set again right after the task clears it.
  while (!answers->wait(std::chrono::seconds(0))) cancel_scan(*h.state);
  ASSERT_TRUE(answers->wait());
  const std::string out = ::testing::internal::GetCapturedStdout();

  const auto answer = answers->snapshot().front();
  ASSERT_TRUE(answer.ok) << answer.json;
  const Json result = Json::parse(answer.json);
  EXPECT_LE(result["total_hits"].get<std::uint64_t>(), 300u);
  for (const Json& row : result["results"]) EXPECT_EQ(row["ip"], "10.0.0.1");
  EXPECT_NE(out.find("[BACKEND]"), std::string::npos) << "a cancelled run still prints its timing line";
}

}  // namespace
}  // namespace lumora::app
