// Kernel choice is made once per process, so a test of LUMORA_FORCE_KERNEL runs this same test
// program again as a child with the variable set, and lets one disabled test in it check the choice.
// Other choices made once per process (the thread pools' sizes) are checked the same way.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace lumora::testing {

// Runs `test` (a gtest filter naming one disabled test) in a child of this program whose
// environment is this one's with each "NAME=value" of `set` replacing NAME, its standard output
// discarded and its standard error to `errors` (inherited when empty). The child runs with the
// processor affinity of the calling thread. Returns its exit status, or -1 when it could not run or
// did not exit.
inline int run_child_test(const std::string& test, const std::vector<std::string>& set,
                          const std::string& errors = "") {
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    bool replaced = false;
    for (const std::string& s : set) {
      const std::size_t name = s.find('=') + 1;
      replaced = replaced || std::strncmp(*e, s.c_str(), name) == 0;
    }
    if (!replaced) env_strings.emplace_back(*e);
  }
  env_strings.insert(env_strings.end(), set.begin(), set.end());
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string exe = "/proc/self/exe";
  std::string filter = "--gtest_filter=" + test;
  std::string also = "--gtest_also_run_disabled_tests";
  char* argv[] = {exe.data(), filter.data(), also.data(), nullptr};
  // The child's report would only clutter this program's output.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (!errors.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
  }
  pid_t pid;
  const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs `test` in a child whose environment has LUMORA_FORCE_KERNEL=`force` and
// `expect_var`=`expect`; returns its exit status, or -1 when it could not run or did not exit.
inline int run_forced_child(const std::string& force, const std::string& expect_var,
                            const std::string& expect, const std::string& test) {
  return run_child_test(test, {"LUMORA_FORCE_KERNEL=" + force, expect_var + "=" + expect});
}

}  // namespace lumora::testing
