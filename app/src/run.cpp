#include "run.hpp"

#include <csignal>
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
#include "standard_streams.hpp"

namespace lumora::app {

void run() {
  // First of all: a closed standard stream must not lend its number to the next file opened.
  if (auto failure = open_closed_standard_streams())
    exit_startup_failure("cannot open /dev/null for the standard streams: " + failure->text());

  // The timing line must not kill the process when whoever read our standard output has gone.
  std::signal(SIGPIPE, SIG_IGN);

  shell::Builder builder;
  builder.plugin(shell::dialog_plugin());
  builder.plugin(shell::opener_plugin(shell::OpenerOptions{.open_links = true}));
  builder.plugin(shell::global_shortcut_plugin({}));
  builder.manage(std::make_shared<AppState>());
  builder.invoke_handler(&dispatch_command);
  builder.setup([]() -> platform::Result<std::monostate> { return std::monostate{}; });

  // The context is built on its own thread (deep stack), and nothing else runs meanwhile.
  std::optional<shell::AppContext> context;
  shell::AssetTable assets = shell::embedded_assets();
  const auto failure = run_on_own_thread(kContextThreadName, kContextThreadStackBytes, [&] {
    context.emplace(config::app_context_thread_body(std::move(assets)));
  });
  if (failure) exit_startup_failure(context_failure_message(*failure));

  const platform::Error error = std::move(builder).run(std::move(*context));
  exit_startup_failure("error while running lumora: " + error.text());
}

}  // namespace lumora::app
