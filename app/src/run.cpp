#include "run.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "app_context.hpp"
#include "app_state.hpp"
#include "assets.hpp"
#include "builder.hpp"
#include "context_thread.hpp"
#include "dispatch.hpp"

namespace lumora::app {
namespace {

constexpr int kStartupFailure = 101;

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(kStartupFailure);
}

}  // namespace

void run() {
  shell::Builder builder;
  builder.plugin(shell::dialog_plugin());
  builder.plugin(shell::opener_plugin(shell::OpenerOptions{.open_links = true}));
  builder.plugin(shell::global_shortcut_plugin({}));
  builder.manage(std::make_shared<AppState>());
  builder.invoke_handler(&dispatch_command);
  builder.setup([]() -> platform::Result<std::monostate> { return std::monostate{}; });

  std::optional<shell::AppContext> context;
  shell::AssetTable assets = shell::embedded_assets();
  const auto failure = run_on_own_thread(kContextThreadName, kContextThreadStackBytes, [&] {
    context.emplace(config::app_context_thread_body(std::move(assets)));
  });
  if (failure && !failure->started) fail("unable to create thread with 8MiB stack: " + failure->text);
  if (failure || !context)
    fail("failed to create the application context: " + (failure ? failure->text : ""));

  const platform::Error error = std::move(builder).run(std::move(*context));
  fail("error while running lumora: " + error.text());
}

}  // namespace lumora::app
