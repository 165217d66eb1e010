// save_report_cmd: the file holds exactly the content afterwards, and every failure answers the
// system error's display text. Runs through the dispatcher, so the command runs as a task.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "call_fixture.hpp"
#include "commands.hpp"
#include "dispatch.hpp"
#include "support/temp_dir.hpp"

namespace lumora::app {
namespace {

namespace fs = std::filesystem;
using shell::Json;
using testing::Answers;
using testing::Harness;

using TempDir = lumora::testing::TempDir;

// Reads the file as raw bytes in binary mode, so CR, NUL and control bytes compare exactly. A file
// that cannot be opened reads as an empty string, because the stream gives no characters.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Opening an ofstream truncates, so the file holds exactly `text` before the command runs. The
// temporary stream is flushed and closed when the statement ends.
void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

Answers::Answer save(const Json& args) {
  Harness h;
  std::shared_ptr<Answers> answers;
  EXPECT_TRUE(dispatch_command(h.call("save_report_cmd", args, answers)));
  EXPECT_TRUE(answers->wait()) << "never answered";
  const auto list = answers->snapshot();
  EXPECT_EQ(list.size(), 1u);
  return list.empty() ? Answers::Answer{false, "<none>"} : list.front();
}

// Builds the argument object the command reads: the path as a string and the content unchanged.
Answers::Answer save(const fs::path& path, const std::string& content) {
  return save(Json{{"path", path.string()}, {"content", content}});
}

// A failure answer is the error text encoded as a JSON string, with quotes and escapes, so it
// compares byte for byte with answer.json.
std::string error_json(const std::string& text) { return Json(text).dump(); }

// The earlier file is missing, longer, shorter or non-empty before an empty save. The longer case
// catches old bytes left past the new end when a file is rewritten without being cut to the new
// length.
TEST(SaveReportCmd, WritesExactlyTheContent) {
  TempDir dir;
  const std::string csv = "IP Address,Total Hits,Origins\n8.8.8.8,3,\"a.log (2); b.log (1)\"\n";
  struct Case {
    const char* name;
    const char* before;  // nullptr: the file does not exist
    std::string content;
  };
  // The no-extension content carries UTF-8, CR LF and a control byte, and all of them must arrive
  // untranslated.
  const Case cases[] = {
      {"new.csv", nullptr, csv},
      {"longer.csv", "a much longer earlier content that must not survive the export at all\n", csv},
      {"shorter.csv", "x", csv},
      {"emptied.csv", "old data\n", ""},
      {"empty-new.csv", nullptr, ""},
      {"no-extension", nullptr, "caf\xC3\xA9\r\n\x01"},
      {".hidden.csv", "hidden before", csv},
  };
  for (const auto& c : cases) {
    const fs::path path = dir.path() / c.name;
    if (c.before) write_file(path, c.before);
    const auto answer = save(path, c.content);
    EXPECT_TRUE(answer.ok) << c.name << ": " << answer.json;
    // A successful save answers JSON null, whatever was written.
    EXPECT_EQ(answer.json, "null");
    EXPECT_EQ(read_file(path), c.content) << c.name;
  }
}

TEST(SaveReportCmd, ExistingFileKeepsItsIdentityAndNewFileGetsUsualMode) {
  TempDir dir;
  const fs::path path = dir.path() / "report.csv";
  write_file(path, std::string(10000, 'z'));
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  ASSERT_TRUE(save(path, "short").ok);
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);  // cut and rewritten in place, not replaced
  EXPECT_EQ(after.st_size, 5);

  // The umask can only be read by setting it, so it is set to 0 and put back at once. A new file
  // is then expected to get 0666 minus that mask; for example, a umask of 022 gives 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  const fs::path fresh = dir.path() / "fresh.csv";
  ASSERT_TRUE(save(fresh, "a").ok);
  struct stat st {};
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST(SaveReportCmd, LargeContentIsWrittenWhole) {
  TempDir dir;
  // Appends CSV lines until the text reaches 8 MiB. Comparing the whole file shows a write that
  // stopped after a partial write.
  std::string big;
  for (int i = 0; big.size() < 8 * 1024 * 1024; ++i)
    big += "10.0.0." + std::to_string(i % 256) + ",1,x.log (1)\n";
  const fs::path path = dir.path() / "big.csv";
  ASSERT_TRUE(save(path, big).ok);
  EXPECT_EQ(read_file(path), big);
}

TEST(SaveReportCmd, RelativePathResolvesAgainstTheCurrentFolder) {
  TempDir dir;
  const fs::path previous = fs::current_path();
  // The current folder belongs to the whole process, so it is restored straight after the call,
  // before the checks.
  fs::current_path(dir.path());
  const auto answer = save("relative.csv", "r");
  fs::current_path(previous);
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(read_file(dir.path() / "relative.csv"), "r");
}

TEST(SaveReportCmd, FailuresAnswerTheSystemErrorText) {
  TempDir dir;
  fs::create_directory(dir.path() / "folder");
  struct Case {
    fs::path path;
    const char* text;
  };
  // An open that fails answers the system message with its error number. A path through a missing
  // folder fails and does not create that folder. A path that names a folder, with or without a
  // trailing separator, is refused as a directory. The empty path names no file.
  const Case cases[] = {
      {dir.path() / "missing" / "report.csv", "No such file or directory (os error 2)"},
      {dir.path() / "folder", "Is a directory (os error 21)"},
      {dir.path() / "folder" / "", "Is a directory (os error 21)"},
      {"", "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    const auto answer = save(c.path, "data");
    EXPECT_FALSE(answer.ok) << c.path;
    EXPECT_EQ(answer.json, error_json(c.text)) << c.path;
  }
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

TEST(SaveReportCmd, WriteFailureAnswersTheSystemErrorText) {
  // /dev/full opens normally, but every write to it fails with no space left, so this reaches the
  // write step rather than the open. The test is skipped where the device is missing or not
  // writable.
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
  const auto answer = save("/dev/full", "x");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.json, error_json("No space left on device (os error 28)"));
}

// The write as an ordinary user would meet it: root ignores file modes, so as root the attempt is
// made in a child that has given up its privileges.
std::string write_as_unprivileged(const fs::path& path) {
  // A non-root process already meets file modes, so write_report is called directly. Its failure
  // text, or "ok", is the outcome.
  if (::geteuid() != 0) {
    auto failure = write_report(path.string(), "data");
    return failure ? failure->text() : "ok";
  }
  // The child's outcome comes back as text through a pipe, because an exit status can carry only a
  // small number.
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    std::string text = "could not drop privileges";
    // The group is dropped before the user, because after setuid a process that is no longer root
    // cannot change its group. If either call fails, the child reports "could not drop
    // privileges", and the caller turns that into a skip.
    if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
      auto failure = write_report(path.string(), "data");
      text = failure ? failure->text() : "ok";
    }
    (void)!::write(pipe_fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string text;
  char buf[256];
  // Reads until end of file, which comes once the child exits. The parent closed its own write end
  // first; without that, read would never see end of file.
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;)
    text.append(buf, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  // Reaps the child. Its status is not examined, because the outcome is the text.
  int status = 0;
  ::waitpid(pid, &status, 0);
  return text;
}

TEST(SaveReportCmd, ReadOnlyFileIsRefusedAndKept) {
  TempDir dir;
  fs::permissions(dir.path(), fs::perms::all);  // searchable by the unprivileged child
  const fs::path path = dir.path() / "locked.csv";
  write_file(path, "keep me");
  // Read-only for every class of user, so the unprivileged write must be refused with permission
  // denied.
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const std::string outcome = write_as_unprivileged(path);
  if (outcome == "could not drop privileges")
    GTEST_SKIP() << "this sandbox lets root keep its privileges only";
  EXPECT_EQ(outcome, "Permission denied (os error 13)");
  EXPECT_EQ(read_file(path), "keep me");
}

TEST(SaveReportCmd, APathHoldingANulNamesNoFileAndNothingIsWritten) {
  TempDir dir;
  write_file(dir.path() / "kept.csv", "earlier");
  const std::string base = dir.path().string();
  // The NUL sits in the middle, at the end, and at the start. Cut at the NUL, these would name a
  // new file, the existing kept.csv, and the empty path.
  const std::string cases[] = {
      base + "/nul" + std::string("\0tail.csv", 9),
      base + "/kept.csv" + std::string("\0", 1),
      std::string("\0", 1) + base + "/lead.csv",
  };
  for (const auto& path : cases) {
    const auto answer = save(Json{{"path", path}, {"content", "IP Address,Total Hits,Origins\n"}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, error_json("file name contained an unexpected NUL byte"));
  }
  std::vector<std::string> names;
  // Only kept.csv remains, with its earlier content, so no name cut short at a NUL was created or
  // truncated.
  for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"kept.csv"});
  EXPECT_EQ(read_file(dir.path() / "kept.csv"), "earlier");
}

TEST(SaveReportCmd, ArgumentErrorsTouchNoFile) {
  TempDir dir;
  const std::string path = (dir.path() / "never.csv").string();
  struct Case {
    Json args;
    const char* text;
  };
  // Each message names the argument, then gives the reader's reason. The path is read before the
  // content, so when both are wrong the path error is the one answered.
  const Case cases[] = {
      {Json::object(),
       "invalid args `path` for command `save_report_cmd`: command save_report_cmd missing required key "
       "path"},
      {Json{{"content", 5}},  // path is read first
       "invalid args `path` for command `save_report_cmd`: command save_report_cmd missing required key "
       "path"},
      {Json{{"path", path}},
       "invalid args `content` for command `save_report_cmd`: command save_report_cmd missing required key "
       "content"},
      {Json{{"path", path}, {"content", 1}},
       "invalid args `content` for command `save_report_cmd`: invalid type: integer `1`, expected a string"},
      {Json{{"path", Json::array({path})}, {"content", "x"}},
       "invalid args `path` for command `save_report_cmd`: invalid type: sequence, expected a string"},
      {Json{{"path", path}, {"content", nullptr}},
       "invalid args `content` for command `save_report_cmd`: invalid type: null, expected a string"},
  };
  for (const auto& c : cases) {
    const auto answer = save(c.args);
    EXPECT_FALSE(answer.ok) << c.args.dump();
    EXPECT_EQ(answer.json, error_json(c.text)) << c.args.dump();
  }
  // No argument error gets as far as opening the file.
  EXPECT_FALSE(fs::exists(path));
}

}  // namespace
}  // namespace lumora::app
