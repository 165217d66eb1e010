/*
 * Matches the command name against six fixed names and returns true on every match, even when the
 * call was rejected. The short commands check their arguments in order and reject with the first
 * error's text. The two long ones are handed over unread, so their argument errors are answered
 * later from a worker.
 */
#include "dispatch.hpp"

#include <string_view>
#include <utility>

#include "commands.hpp"

namespace lumora::app {
namespace {

// The task owns the call from here on; nobody keeps a handle to it.
void start_task(shell::Call call, void (*command)(shell::Call)) {
  // mutable lets the lambda move its captured call into the command, so that call is the only copy
  // and ends with the command.
  shell::spawn_task([call = std::move(call), command]() mutable { command(std::move(call)); });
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
    // Settings are read before the state, so a call with both wrong reports the settings error.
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
