// The desktop application builder: plugins, managed state, the command handler, the set-up hook,
// and `run`, which opens the window from the application context and enters the GTK main loop.
//
// Calls from the page arrive on the GTK main thread:
// - "plugin:AREA|CMD": checked against the context's capability (window label, local content,
//   allowed list), then handed to the plugin that serves AREA; a refused call is rejected with
//   `refusal_text`, an area nobody serves with `not_found_text`.
// - any other name: handed to the command handler without the check; a call it does not take is
//   rejected with `not_found_text`.
// Every call is answered exactly once; answers may be sent from any thread and always reach the
// page on the main thread.
//
// `run` returns only when start-up fails (the error's text says why); otherwise the process ends
// when the window's event loop ends. Not thread-safe: build and run on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <variant>
#include <vector>

#include "call.hpp"
#include "context.hpp"
#include "platform/result.hpp"

typedef struct _GtkWindow GtkWindow;

namespace lumora::shell {

// What a plugin may use while it serves a call (main thread only).
struct PluginHost {
  GtkWindow* window = nullptr;
  const AppContext* context = nullptr;
};

class Plugin {
 public:
  virtual ~Plugin() = default;
  // The area it serves: "dialog" serves "plugin:dialog|...".
  virtual std::string_view area() const = 0;
  // A script the page runs at document start, after the bridge (may be empty).
  virtual std::string page_script() const { return {}; }
  // Serves one allowed call (`call.command` is the command after the "|"); answers it exactly once,
  // now or later.
  virtual void handle(Call call, PluginHost& host) = 0;
};

// The file-dialog plugin: "open" {directory, multiple, title} -> path or null; "save"
// {title, filters: [{name, extensions}]} -> path or null; "message" {message, title?} -> null
// without waiting for the box. Its page script turns `window.alert` into "message".
std::unique_ptr<Plugin> dialog_plugin();

// The opener plugin: "open_url" {url} within the capability's opener scope, "reveal_item_in_dir"
// {path}. With `open_links`, links the page would open in a new window (target "_blank", or
// clicked with Ctrl or Shift) with an http, https, mailto or tel address go to the system's
// default handler instead.
struct OpenerOptions {
  bool open_links = true;
};
std::unique_ptr<Plugin> opener_plugin(OpenerOptions options = {});

// The global-shortcut plugin; it registers the given shortcuts (this layer supports none).
std::unique_ptr<Plugin> global_shortcut_plugin(std::vector<std::string> shortcuts = {});

using CommandHandler = std::function<bool(Call)>;
using SetupHook = std::function<platform::Result<std::monostate>()>;

class Builder {
 public:
  Builder();  // the framework's defaults: no plugins, no state, a handler that takes nothing
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;
  Builder(Builder&&) noexcept = default;
  Builder& operator=(Builder&&) noexcept = default;

  Builder& plugin(std::unique_ptr<Plugin> plugin);

  // Takes ownership of one value per type. A second value of a managed type stops start-up: `run`
  // then fails with a message naming the type.
  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    if (!states_->manage<T>(std::move(value))) note_duplicate_state(typeid(T));
    return *this;
  }

  Builder& invoke_handler(CommandHandler handler);
  Builder& setup(SetupHook hook);

  // Opens the window and runs the event loop; returns only with a start-up error. The process
  // arguments are read from the system ("--automation" lets WebKitWebDriver drive the window).
  platform::Error run(AppContext context) &&;

 private:
  void note_duplicate_state(const std::type_info& type);

  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::shared_ptr<StateManager> states_;
  CommandHandler handler_;
  SetupHook setup_;
  std::string start_error_;
};

}  // namespace lumora::shell
