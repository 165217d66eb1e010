// A small program on the shell alone: one window showing the demo page, and a few made-up
// commands, so the bridge, the asset scheme and WebDriver can be tested before (and apart from)
// the real application.
//   demo_echo {text}   -> {text, calls}      (window thread; counts calls in managed state)
//   demo_fail          -> rejected "demo failure"
//   demo_task {text}   -> {text} from a worker thread
//   demo_throw         -> a task that throws before answering (the bridge still answers)
//   demo_print {text}  -> prints the text on stdout, answers null
//   demo_window_calls  -> the "plugin:window|..." calls that reached the window area since the last
//                         ask (a recording plugin stands in for the window area)
//   demo_hold {text}   -> held unanswered until demo_release
//   demo_release       -> answers every held call with its own text, in the order they came;
//                         answers the number released
#include <atomic>
#include <cstdio>
#include <thread>

#include "builder.hpp"

using namespace lumora::shell;

namespace {

struct Counter {
  std::atomic<int> calls{0};
};

// Calls kept unanswered until released (window thread only).
struct HeldCalls {
  std::vector<Call> calls;
};

// Window-area calls that passed the capability, in order (window thread only).
struct WindowCalls {
  std::vector<std::string> names;
};

class WindowRecorder final : public Plugin {
 public:
  explicit WindowRecorder(std::shared_ptr<WindowCalls> calls) : calls_(std::move(calls)) {}
  std::string_view area() const override { return "window"; }
  void handle(Call call, PluginHost&) override {
    calls_->names.push_back(call.command);
    call.reply.resolve(nullptr);
  }

 private:
  std::shared_ptr<WindowCalls> calls_;
};

bool handle(Call call) {
  if (call.command == "demo_echo") {
    auto text = read_string_arg(call, "text");
    if (!text) {
      call.reply.reject(text.error().text());
      return true;
    }
    const int n = ++call.states->get<Counter>()->calls;
    call.reply.resolve(Json{{"text", text.value()}, {"calls", n}});
    return true;
  }
  if (call.command == "demo_fail") {
    call.reply.reject("demo failure");
    return true;
  }
  if (call.command == "demo_task") {
    spawn_task([call = std::move(call)]() mutable {
      auto text = read_string_arg(call, "text");
      if (!text) return call.reply.reject(text.error().text());
      call.reply.resolve(Json{{"text", text.value()}, {"thread_differs", true}});
    });
    return true;
  }
  if (call.command == "demo_throw") {
    spawn_task([call = std::move(call)]() mutable { throw std::runtime_error("demo task failure"); });
    return true;
  }
  if (call.command == "demo_window_calls") {
    auto calls = call.states->get<WindowCalls>();
    call.reply.resolve(calls->names);
    calls->names.clear();
    return true;
  }
  if (call.command == "demo_hold") {
    auto held = call.states->get<HeldCalls>();
    held->calls.push_back(std::move(call));
    return true;
  }
  if (call.command == "demo_release") {
    std::vector<Call> held;
    held.swap(call.states->get<HeldCalls>()->calls);
    for (Call& h : held) {
      auto text = read_string_arg(h, "text");
      h.reply.resolve(text ? text.value() : "");
    }
    call.reply.resolve(held.size());
    return true;
  }
  if (call.command == "demo_print") {
    auto text = read_string_arg(call, "text");
    std::printf("%s\n", text ? text.value().c_str() : "");
    std::fflush(stdout);
    call.reply.resolve(nullptr);
    return true;
  }
  return false;
}

AppContext demo_context() {
  AppContext ctx;
  ctx.config.identity = {"org.example.shell-demo", "Shell Demo", "0.0.1"};
  WindowConfig w;
  w.title = "Shell Demo";
  w.width = 640;
  w.height = 480;
  w.center = true;
  w.always_on_top = true;
  ctx.config.windows.push_back(w);
  ctx.assets = embedded_assets();
  ctx.script_digests = ctx.assets.script_digests();
  ctx.icon.width = ctx.icon.height = 32;
  ctx.icon.rgba.assign(32 * 32 * 4, 0xff);
  ctx.package.name = "Shell Demo";
  ctx.package.version = parse_semver("0.0.1").value();
  std::vector<CommandGrant> grants;
  for (const char* c : {"plugin:dialog|message", "plugin:window|internal_toggle_maximize",
                        "plugin:opener|open_url", "plugin:opener|reveal_item_in_dir", "plugin:menu|new"}) {
    grants.push_back({c, Origin::local, {"main"}});
  }
  ctx.authority =
      Authority({}, std::move(grants), UrlScope{{"https://*", "http://*", "mailto:*", "tel:*"}, {}});
  return ctx;
}

}  // namespace

int main() {
  Builder builder;
  auto window_calls = std::make_shared<WindowCalls>();
  builder.plugin(dialog_plugin()).plugin(opener_plugin()).plugin(global_shortcut_plugin());
  builder.plugin(std::make_unique<WindowRecorder>(window_calls));
  builder.manage(std::make_shared<Counter>()).manage(window_calls).manage(std::make_shared<HeldCalls>());
  builder.invoke_handler(handle);
  builder.setup([] { return lumora::platform::Result<std::monostate>(std::monostate{}); });
  const lumora::platform::Error error = std::move(builder).run(demo_context());
  std::fprintf(stderr, "error while running the demo: %s\n", error.text().c_str());
  return 101;
}
