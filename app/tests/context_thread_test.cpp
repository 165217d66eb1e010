// The start-up's own thread: the work runs there with the 8 MiB stack and the thread's name, the
// caller waits for it, and both ways of failing are told apart.
#include "context_thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>

namespace lumora::app {
namespace {

// The body stores its stack size, thread name and thread id in locals captured by reference. The
// outer checks read them only after run_on_own_thread returns, so that call must wait for the body
// to finish.
TEST(ContextThread, RunsOnItsOwnThreadWithAnEightMebibyteStackAndItsName) {
  std::size_t stack_size = 0;
  std::string name;
  std::thread::id ran_on;
  const auto failure = run_on_own_thread(kContextThreadName, kContextThreadStackBytes, [&] {
    pthread_attr_t attr;
    // ASSERT_* inside a void lambda returns only from the lambda. A failure here leaves the later
    // locals at their initial values, so the outer expectations fail as well.
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
    ASSERT_EQ(pthread_attr_getstacksize(&attr, &stack_size), 0);
    pthread_attr_destroy(&attr);
    char buf[32] = {};
    ASSERT_EQ(pthread_getname_np(pthread_self(), buf, sizeof buf), 0);
    name = buf;
    ran_on = std::this_thread::get_id();
  });
  EXPECT_FALSE(failure.has_value());
  // 8388608 is 8 × 1024 × 1024, the 8 MiB that both the constant and the created thread must have.
  EXPECT_EQ(kContextThreadStackBytes, 8388608u);
  EXPECT_EQ(stack_size, 8388608u);
  EXPECT_EQ(name, "context-creator");
  EXPECT_NE(ran_on, std::this_thread::get_id());
}

TEST(ContextThread, DeepWorkFitsInTheStack) {
  // Six MiB of frame would overflow a small thread stack; here it must fit.
  const auto failure = run_on_own_thread(kContextThreadName, kContextThreadStackBytes, [] {
    // volatile keeps both writes, so the 6 MiB array really takes up the frame, and the last
    // element reaches the far end of the stack.
    volatile std::uint8_t block[6 * 1024 * 1024];
    block[0] = 1;
    block[sizeof block - 1] = 2;
    EXPECT_EQ(block[0] + block[sizeof block - 1], 3);
  });
  EXPECT_FALSE(failure.has_value());
}

TEST(ContextThread, AFailingBodyIsReportedAsStartedWithItsMessage) {
  const auto failure = run_on_own_thread(kContextThreadName, kContextThreadStackBytes,
                                         [] { throw std::runtime_error("bad pattern"); });
  ASSERT_TRUE(failure.has_value());
  // started is true when the thread ran and the body threw; text carries the exception's what()
  // unchanged.
  EXPECT_TRUE(failure->started);
  EXPECT_EQ(failure->text, "bad pattern");
}

// A stack of half the size_t range cannot be allocated, so thread creation fails before the body
// could run. The report then has started false and the system error in the "(os error N)" form.
TEST(ContextThread, AThreadThatCannotStartIsReportedWithTheSystemError) {
  bool ran = false;
  const auto failure =
      run_on_own_thread(kContextThreadName, std::numeric_limits<std::size_t>::max() / 2, [&] { ran = true; });
  ASSERT_TRUE(failure.has_value());
  EXPECT_FALSE(failure->started);
  EXPECT_FALSE(ran);
  EXPECT_NE(failure->text.find("(os error "), std::string::npos) << failure->text;
}

}  // namespace
}  // namespace lumora::app

namespace lumora::app {
namespace {

TEST(StartupFailure, MessagesAreOneLine) {
  // context_failure_message picks its prefix by started: false gives the thread-creation line,
  // true the context line.
  EXPECT_EQ(context_failure_message({false, "Resource temporarily unavailable (os error 11)"}),
            "unable to create thread with 8MiB stack: Resource temporarily unavailable (os error 11)");
  // Each line-break byte becomes one space, so "\r\n" turns into the two spaces in "version
  // text".
  EXPECT_EQ(context_failure_message({true, "bad\nversion\r\ntext"}),
            "failed to create the application context: bad version  text");
}

TEST(StartupFailure, EndsTheProcessWithCode101AndTheMessageOnStandardError) {
  // EXPECT_EXIT runs the statement in a child. The threadsafe style re-executes the test binary
  // there, which the second block needs because it starts a thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The anchored pattern demands exactly the message and one newline on standard error, nothing
  // more.
  EXPECT_EXIT(exit_startup_failure("error while running lumora: no display"), ::testing::ExitedWithCode(101),
              "^error while running lumora: no display\n$");
  EXPECT_EXIT(
      {
        const auto failure = run_on_own_thread(kContextThreadName, kContextThreadStackBytes,
                                               [] { throw std::runtime_error("version does not parse"); });
        if (failure) exit_startup_failure(context_failure_message(*failure));
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(101), "failed to create the application context: version does not parse");
}

}  // namespace
}  // namespace lumora::app
