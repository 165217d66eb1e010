// Start-up failures of the builder that need no window: each returns an error with a text instead
// of opening anything.
#include "builder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace lumora::shell;

namespace {

// A managed type whose name the duplicate error must contain.
struct Settings {
  int value = 0;
};

// One default window, so only the failure under test stops start-up.
AppContext one_window() {
  AppContext ctx;
  ctx.config.windows.push_back(WindowConfig{});
  return ctx;
}

}  // namespace

// Two values of Settings stop start-up, and the error names the type and says it is "already"
// managed. The int between them shows that values of different types are accepted.
TEST(Builder, SecondValueOfAManagedTypeStopsStartUp) {
  Builder builder;
  builder.manage(std::make_shared<Settings>()).manage(std::make_shared<int>(1));
  builder.manage(std::make_shared<Settings>(Settings{2}));
  const auto error = std::move(builder).run(one_window());
  EXPECT_NE(error.text().find("Settings"), std::string::npos) << error.text();
  EXPECT_NE(error.text().find("already"), std::string::npos) << error.text();
}

TEST(Builder, ContextWithoutAWindowIsAnError) {
  Builder builder;
  EXPECT_FALSE(std::move(builder).run(AppContext{}).text().empty());
}

// With neither display variable set no window can be made; the run must fail with a "display" text
// before the set-up hook runs.
TEST(Builder, NoDisplayIsAnErrorWithAText) {
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  Builder builder;
  builder.setup([]() -> lumora::platform::Result<std::monostate> {
    ADD_FAILURE() << "the set-up hook must not run when the window cannot be made";
    return std::monostate{};
  });
  const auto error = std::move(builder).run(one_window());
  EXPECT_NE(error.text().find("display"), std::string::npos) << error.text();
}
