// Kernel choice is made once per process, so a test of LUMORA_FORCE_KERNEL runs this same test
// program again as a child with the variable set, and lets one disabled test in it check the choice.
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
// environment has LUMORA_FORCE_KERNEL=`force` and `expect_var`=`expect`; returns its exit status,
// or -1 when it could not run or did not exit.
inline int run_forced_child(const std::string& force, const std::string& expect_var,
                            const std::string& expect, const std::string& test) {
  std::vector<std::string> env_strings;
  const std::string force_prefix = "LUMORA_FORCE_KERNEL=";
  const std::string expect_prefix = expect_var + "=";
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, force_prefix.c_str(), force_prefix.size()) != 0 &&
        std::strncmp(*e, expect_prefix.c_str(), expect_prefix.size()) != 0) {
      env_strings.emplace_back(*e);
    }
  }
  env_strings.push_back(force_prefix + force);
  env_strings.push_back(expect_prefix + expect);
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
  pid_t pid;
  const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace lumora::testing
