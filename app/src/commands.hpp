// The six commands of the back end.
//
// Short commands (run on the window thread by the dispatcher, after it has read their arguments):
// get_settings, save_settings, cancel_scan and open_file. None of them can fail, none waits, and
// each holds a settings lock only to copy or replace one value.
// Task commands (run on a runtime worker; each takes the whole call, reads its own arguments and
// answers exactly once): extract_ips_cmd and save_report_cmd. Errors reach the page as one JSON
// string: the argument-error text, or the failure's display text. An extraction gives the memory
// it used back to the system before it answers, so the process does not grow from one to the next.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app_state.hpp"
#include "call.hpp"
#include "platform/result.hpp"
#include "settings.hpp"

namespace lumora::app {

// Both locks together, folders first, so the pair is one consistent snapshot.
AppSettings get_settings(const AppState& state);

// Replaces the sources, then the mode, one lock at a time; max_results is dropped.
void save_settings(AppSettings settings, AppState& state);

// Asks a running extraction to stop; the flag stays set until the next extraction starts.
void cancel_scan(AppState& state);

// Hands `text` to the desktop's default handler (xdg-open) as one argument, with no shell in
// between, and returns at once. The child starts with every signal at its default and none
// blocked, and is reaped by a detached waiter so no zombie is left. A failure to start it is
// dropped silently, and so is a text holding a NUL byte (it is not started).
void open_file(const std::string& text);

// Writes `content` to `path`: created when missing (mode 0666 less the umask), cut to zero when
// it held data, written whole. nullopt on success, else "{message} (os error {code})", "failed to
// write whole buffer", or "file name contained an unexpected NUL byte" (nothing is opened). A
// failure half-way leaves the file cut and partly written.
[[nodiscard]] std::optional<platform::Error> write_report(const std::string& path, std::string_view content);

void extract_ips_cmd(shell::Call call);
void save_report_cmd(shell::Call call);

// The managed AppState of the call, or the argument-error text naming the command.
platform::Result<std::shared_ptr<AppState>> state_argument(const shell::Call& call);

}  // namespace lumora::app
