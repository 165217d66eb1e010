#include "dispatch.hpp"

#include <memory>
#include <string_view>
#include <utility>

#include "commands.hpp"

namespace lumora::app {
namespace {

// The runtime takes copyable callables; the call (and its reply) moves into one shared owner.
void start_task(shell::Call call, void (*command)(shell::Call)) {
  auto owned = std::make_shared<shell::Call>(std::move(call));
  shell::spawn_task([owned, command] { command(std::move(*owned)); });
}

}  // namespace

bool dispatch_command(shell::Call call) {
  const std::string_view name = call.command;

  if (name == "get_settings") {
    auto state = state_argument(call);
    if (!state) {
      call.reply.reject(state.error().text());
      return true;
    }
    call.reply.resolve_text(app_settings_to_json(get_settings(*state.value())));
    return true;
  }
  if (name == "save_settings") {
    auto settings = read_settings_argument(call);
    if (!settings) {
      call.reply.reject(settings.error().text());
      return true;
    }
    auto state = state_argument(call);
    if (!state) {
      call.reply.reject(state.error().text());
      return true;
    }
    save_settings(std::move(settings).value(), *state.value());
    call.reply.resolve(nullptr);
    return true;
  }
  if (name == "cancel_scan") {
    auto state = state_argument(call);
    if (!state) {
      call.reply.reject(state.error().text());
      return true;
    }
    cancel_scan(*state.value());
    call.reply.resolve(nullptr);
    return true;
  }
  if (name == "open_file") {
    auto path = shell::read_string_arg(call, "path");
    if (!path) {
      call.reply.reject(path.error().text());
      return true;
    }
    open_file(path.value());
    call.reply.resolve(nullptr);
    return true;
  }
  if (name == "extract_ips_cmd") {
    start_task(std::move(call), &extract_ips_cmd);
    return true;
  }
  if (name == "save_report_cmd") {
    start_task(std::move(call), &save_report_cmd);
    return true;
  }
  return false;  // the call is released here, unanswered
}

}  // namespace lumora::app
