// The developer tools as a user runs them: exit status, standard output and standard error for
// output that cannot be written, --help and usage errors, "--" before a name starting with '-',
// a FIFO given as the file, and lumora-scan's options.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/one_processor.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using lumora::testing::TempDir;

struct Ran {
  int status = -1;    // the exit status, -1 when the tool did not exit
  bool hung = false;  // still running at the deadline, and killed
  std::string out;
  std::string err;
};

// Far beyond what any case here takes: a tool still running then is taken to hang.
constexpr int kDeadlineMs = 30'000;

const std::string kScanUsage =
    "usage: lumora-scan [--storage ssd|hdd] [--mode v4|v6|both] [--limit N] [--] SOURCE...\n";
const std::string kIndexUsage =
    "usage: lumora-index [--skip-lines N] [--no-header] [--storage ssd|hdd] [--] FILE\n";
const std::string kFindUsage =
    "usage: lumora-find [--ignore-case] [--impl scalar|avx|avx2|avx512] [--] NEEDLE FILE\n";
const std::string kExtractUsage =
    "usage: lumora-extract [--impl scalar|avx2] [--mode v4|v6|both] [--] FILE\n";

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Runs `tool` with `args` in the folder `dir`, its standard output to `out_to` (a file beside `dir`
// when empty), on one processor when asked (the child takes the affinity of the thread that starts
// it). A tool that has not ended by the deadline is killed, so that a hang fails its case instead
// of stopping the suite.
Ran run(const std::string& tool, const std::vector<std::string>& args, const fs::path& dir,
        const std::string& out_to = "", bool one_processor = false) {
  const fs::path out = out_to.empty() ? dir.parent_path() / "out" : fs::path(out_to);
  const fs::path err = dir.parent_path() / "err";
  std::vector<std::string> words{tool};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const auto spawn = [&] { return posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ); };
  const int rc = one_processor ? lumora::testing::on_one_processor(spawn) : spawn();
  posix_spawn_file_actions_destroy(&actions);
  Ran ran;
  if (rc == 0) {
    // Waits on the process's end itself (its descriptor becomes readable), up to the deadline.
    // The system call itself: Debian 12's C library declares its wrapper without C linkage.
    const int ended = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (ended >= 0) {
      pollfd wait_for{ended, POLLIN, 0};
      int polled;
      do {
        polled = poll(&wait_for, 1, kDeadlineMs);
      } while (polled < 0 && errno == EINTR);
      if (polled == 0) {
        ran.hung = true;
        kill(pid, SIGKILL);
      }
      close(ended);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) ran.status = WEXITSTATUS(status);
  }
  if (out_to.empty()) ran.out = read_all(out);
  ran.err = read_all(err);
  return ran;
}

class Tools : public testing::Test {
 protected:
  void SetUp() override {
    tmp_.write("data/a.log", "seen 1.2.3.4 here\n");
    tmp_.write("data/-dash.log", "needle 5.6.7.8\n");
  }
  fs::path data() const { return tmp_.path() / "data"; }
  TempDir tmp_;
};

TEST_F(Tools, OutputThatCannotBeWrittenFailsWithTheSystemError) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const struct {
    const char* tool;
    std::vector<std::string> args;
  } cases[] = {
      {LUMORA_SCAN, {"a.log"}},
      {LUMORA_INDEX, {"--storage", "ssd", "a.log"}},
      {LUMORA_FIND, {"seen", "a.log"}},
      {LUMORA_EXTRACT, {"a.log"}},
      // The usage that --help prints.
      {LUMORA_SCAN, {"--help"}},
      {LUMORA_INDEX, {"--help"}},
      {LUMORA_FIND, {"--help"}},
      {LUMORA_EXTRACT, {"--help"}},
  };
  for (const auto& c : cases) {
    const Ran ran = run(c.tool, c.args, data(), "/dev/full");
    const std::string name = fs::path(c.tool).filename();
    EXPECT_EQ(ran.status, 1) << name;
    EXPECT_EQ(ran.err, name + ": cannot write the output: No space left on device (os error 28)\n");
  }
}

// --help (and -h where a tool takes it) answers on standard output with status 0, wherever it
// stands; a usage error answers on standard error with status 2.
TEST_F(Tools, HelpGoesToStandardOutputAndUsageErrorsToStandardError) {
  const struct {
    const char* tool;
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {LUMORA_SCAN, {"--help"}, 0, kScanUsage, ""},
      {LUMORA_SCAN, {"-h", "a.log"}, 0, kScanUsage, ""},
      {LUMORA_INDEX, {"--help"}, 0, kIndexUsage, ""},
      {LUMORA_FIND, {"--help"}, 0, kFindUsage, ""},
      {LUMORA_FIND, {"seen", "-h", "a.log"}, 0, kFindUsage, ""},
      {LUMORA_EXTRACT, {"--help"}, 0, kExtractUsage, ""},
      {LUMORA_EXTRACT, {"-h"}, 0, kExtractUsage, ""},
      {LUMORA_SCAN, {"--storage"}, 2, "", "lumora-scan: missing value after --storage\n" + kScanUsage},
      {LUMORA_INDEX, {"-h"}, 2, "", kIndexUsage},
      {LUMORA_INDEX, {}, 2, "", kIndexUsage},
      {LUMORA_FIND, {"seen"}, 2, "", kFindUsage},
      {LUMORA_EXTRACT, {}, 2, "", "lumora-extract: no file given\n" + kExtractUsage},
  };
  for (const auto& c : cases) {
    const Ran ran = run(c.tool, c.args, data());
    const std::string name = fs::path(c.tool).filename();
    EXPECT_EQ(ran.status, c.status) << name << " " << testing::PrintToString(c.args);
    EXPECT_EQ(ran.out, c.out) << name << " " << testing::PrintToString(c.args);
    EXPECT_EQ(ran.err, c.err) << name << " " << testing::PrintToString(c.args);
  }
}

// A FIFO has no length to map, and opening one for reading waits for a writer: every tool refuses
// it at once with the system's error for what cannot be mapped.
TEST_F(Tools, AFifoIsRefusedWithoutWaiting) {
  ASSERT_EQ(mkfifo((data() / "fifo").c_str(), 0600), 0);
  const struct {
    const char* tool;
    std::vector<std::string> args;
    const char* err;
  } cases[] = {
      {LUMORA_SCAN, {"fifo"}, "No such device (os error 19)\n"},
      {LUMORA_INDEX, {"fifo"}, "lumora-index: fifo: No such device (os error 19)\n"},
      {LUMORA_FIND, {"seen", "fifo"}, "No such device (os error 19)\n"},
      {LUMORA_EXTRACT, {"fifo"}, "lumora-extract: fifo: No such device (os error 19)\n"},
  };
  for (const auto& c : cases) {
    const Ran ran = run(c.tool, c.args, data());
    const std::string name = fs::path(c.tool).filename();
    EXPECT_FALSE(ran.hung) << name;
    EXPECT_EQ(ran.status, 1) << name;
    EXPECT_EQ(ran.err, c.err) << name;
    EXPECT_EQ(ran.out, "") << name;
  }
}

TEST_F(Tools, DoubleDashLetsANameStartWithADash) {
  const struct {
    const char* tool;
    std::vector<std::string> args;
    const char* out;  // what standard output holds (a part of it for lumora-scan)
  } cases[] = {
      {LUMORA_SCAN, {"--", "-dash.log"}, "\"ip\":\"5.6.7.8\""},
      {LUMORA_INDEX, {"--storage", "ssd", "--no-header", "--", "-dash.log"}, "built\nlines 1\n"},
      {LUMORA_FIND, {"--", "-dash", "-dash.log"}, "0\n"},
      {LUMORA_FIND, {"--", "needle", "-dash.log"}, "1\n0\n"},
      {LUMORA_EXTRACT, {"--", "-dash.log"}, "5.6.7.8 1 0\n"},
  };
  for (const auto& c : cases) {
    const Ran ran = run(c.tool, c.args, data());
    const std::string name = fs::path(c.tool).filename();
    EXPECT_EQ(ran.status, 0) << name << ": " << ran.err;
    if (name == "lumora-scan") {
      EXPECT_NE(ran.out.find(c.out), std::string::npos) << ran.out;
    } else if (name == "lumora-index") {
      EXPECT_EQ(ran.out.substr(0, ran.out.find('\n', 6) + 1), c.out);
    } else {
      EXPECT_EQ(ran.out, c.out) << name;
    }
  }
}

TEST_F(Tools, ScanSaysWhatIsWrongWithItsOptions) {
  const struct {
    std::vector<std::string> args;
    std::string why;
  } cases[] = {
      {{"--bogus", "a.log"}, "unknown option --bogus"},
      {{"-x"}, "unknown option -x"},
      {{"a.log", "--storage"}, "missing value after --storage"},
      {{"--mode"}, "missing value after --mode"},
      {{"a.log", "--limit"}, "missing value after --limit"},
      {{"--limit", "ten", "a.log"}, "not a number after --limit: ten"},
      // Only decimal digits make a count.
      {{"--limit", "-1", "a.log"}, "not a number after --limit: -1"},
      {{"--limit", "+5", "a.log"}, "not a number after --limit: +5"},
      {{"--limit", " 5", "a.log"}, "not a number after --limit:  5"},
      {{"--limit", "", "a.log"}, "not a number after --limit: "},
      {{"--limit", "18446744073709551616", "a.log"}, "not a number after --limit: 18446744073709551616"},
  };
  for (const auto& c : cases) {
    const Ran ran = run(LUMORA_SCAN, c.args, data());
    EXPECT_EQ(ran.status, 2) << c.why;
    EXPECT_EQ(ran.err, "lumora-scan: " + c.why + "\n" + kScanUsage);
    EXPECT_EQ(ran.out, "") << c.why << ": nothing was scanned";
  }
}

// A --limit that leaves rows out says so in the answer; when it leaves none out, the answer is the
// one without --limit, byte for byte.
TEST_F(Tools, ScanSaysWhenItsLimitLeftRowsOut) {
  tmp_.write("data/t.log", "1.1.1.1 1.1.1.1 1.1.1.1 2.2.2.2 2.2.2.2 3.3.3.3\n");
  const auto answer = [&](std::vector<std::string> args) {
    args.push_back("t.log");
    const Ran ran = run(LUMORA_SCAN, args, data());
    EXPECT_EQ(ran.status, 0) << ran.err;
    return ran.out.substr(ran.out.find('\n') + 1);  // after the timing line
  };
  const std::string whole = answer({});
  ASSERT_NE(whole.find("\"total_unique\":3,\"total_hits\":6,\"truncated\":false}\n"), std::string::npos)
      << whole;
  EXPECT_EQ(answer({"--limit", "3"}), whole);
  EXPECT_EQ(answer({"--limit", "0"}), whole);
  EXPECT_EQ(answer({"--limit", "18446744073709551615"}), whole);

  // The same answer without the last row, and cut.
  std::string cut = whole;
  const std::size_t last_row = cut.find(",{\"ip\":\"3.3.3.3\"");
  ASSERT_NE(last_row, std::string::npos) << whole;
  cut.erase(last_row, cut.find("],\"total_unique\"") - last_row);
  const std::string uncut = "\"truncated\":false";
  cut.replace(cut.find(uncut), uncut.size(), "\"truncated\":true");
  EXPECT_EQ(answer({"--limit", "2"}), cut);
}

// TBB warns on stderr when a pool wants more threads than the machine has processors.
TEST_F(Tools, HardDiskScanOnOneProcessorPrintsNothingOnStderr) {
  const Ran ran = run(LUMORA_SCAN, {"--storage", "hdd", data()}, data(), "", true);
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(ran.err, "");
  EXPECT_NE(ran.out.find("\"ip\":\"1.2.3.4\""), std::string::npos) << ran.out;
}

}  // namespace
