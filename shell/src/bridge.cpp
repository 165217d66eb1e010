// The native side of the command bridge: receives {key, load, id, cmd, args} from the page's
// bridge script (js/bridge.js), routes it, and sends each answer exactly once on the GTK main
// thread, into the page load that made the call.
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <random>

#include "bridge_message.hpp"
#include "capability.hpp"
#include "gui/runtime.hpp"
#include "gui/scripts.hpp"
#include "opener.hpp"

namespace lumora::shell::gui {
namespace {

constexpr const char* kHandlerName = "lumora";

// One call's answer slot. Settling is thread-safe and happens once; a slot released without an
// answer (a handler that took the call and then dropped it) rejects the call rather than leaving
// the page waiting forever. The answer goes only to the page load that made the call: the web view
// stays the same across reloads, so each slot remembers which load it came from (the native count
// of committed loads, and the page's own value for it) and an answer for an earlier load is
// dropped.
class Pending {
 public:
  Pending(Runtime& rt, std::string load, std::uint64_t id, std::string command)
      : view_(WEBKIT_WEB_VIEW(g_object_ref(rt.view))),
        current_load_(&rt.page_loads),
        load_seen_(rt.page_loads),
        load_(std::move(load)),
        id_(id),
        command_(std::move(command)) {}
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;
  ~Pending() {
    settle(false, Json("command " + command_ + " ended without an answer").dump());
    g_object_unref(view_);
  }

  void settle(bool ok, std::string json_text) {
    if (done_.exchange(true)) return;
    auto* job = new Job{WEBKIT_WEB_VIEW(g_object_ref(view_)),
                        current_load_,
                        load_seen_,
                        load_,
                        id_,
                        ok,
                        std::move(json_text)};
    // Runs at once when already on the main thread, else queued to it.
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, &Pending::deliver, job, &Pending::free_job);
  }

 private:
  struct Job {
    WebKitWebView* view;
    const std::uint64_t* current_load;  // read on the main thread only
    std::uint64_t load_seen;
    std::string load;
    std::uint64_t id;
    bool ok;
    std::string json_text;
  };

  static gboolean deliver(gpointer data) {
    auto* job = static_cast<Job*>(data);
    // The page that made the call is gone; its ids are reused by the page shown now.
    if (*job->current_load != job->load_seen) return G_SOURCE_REMOVE;
    // Texts travel as JSON string literals (ASCII only); the page parses the answer again, and
    // drops it too when its own load value differs (a load committed while this was on its way).
    const std::string script = "window.__LUMORA__&&window.__LUMORA__.__settle(" + ascii_literal(job->load) +
                               "," + std::to_string(job->id) + "," + (job->ok ? "true" : "false") + "," +
                               ascii_literal(job->json_text) + ")";
    webkit_web_view_evaluate_javascript(job->view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
    return G_SOURCE_REMOVE;
  }
  static void free_job(gpointer data) {
    auto* job = static_cast<Job*>(data);
    g_object_unref(job->view);
    delete job;
  }
  static std::string ascii_literal(const std::string& text) {
    return Json(text).dump(-1, ' ', true, Json::error_handler_t::replace);
  }

  WebKitWebView* view_;
  const std::uint64_t* current_load_;
  std::uint64_t load_seen_;
  std::string load_;
  std::uint64_t id_;
  std::string command_;
  std::atomic<bool> done_{false};
};

Reply make_reply(const std::shared_ptr<Pending>& pending) {
  return Reply([pending](bool ok, std::string json_text) { pending->settle(ok, std::move(json_text)); });
}

void reject_now(const std::shared_ptr<Pending>& pending, const std::string& message) {
  pending->settle(false, Json(message).dump(-1, ' ', false, Json::error_handler_t::replace));
}

void route(Runtime& rt, const std::shared_ptr<Pending>& pending, std::string command, Json args,
           Origin origin) {
  if (origin != Origin::local) {
    reject_now(pending,
               "command " + command + " refused: the calling page is not the application's own content");
    return;
  }

  Call call;
  call.args = args.is_null() ? Json::object() : std::move(args);
  call.states = rt.states;
  call.reply = make_reply(pending);

  constexpr std::string_view kPrefix = "plugin:";
  if (std::string_view(command).starts_with(kPrefix)) {
    const std::string_view rest = std::string_view(command).substr(kPrefix.size());
    const auto bar = rest.find('|');
    const std::string label =
        rt.context.config.windows.empty() ? "main" : rt.context.config.windows.front().label;
    if (bar == std::string_view::npos || !rt.context.authority.allows(command, label, origin)) {
      reject_now(pending, refusal_text(command));
      return;
    }
    const std::string_view area = rest.substr(0, bar);
    call.command = std::string(rest.substr(bar + 1));
    for (auto& plugin : rt.plugins) {
      if (plugin->area() == area) {
        plugin->handle(std::move(call), rt.host);
        return;
      }
    }
    handle_core_area(area, std::move(call), rt);
    return;
  }

  call.command = command;
  const bool taken = rt.handler && rt.handler(std::move(call));
  if (!taken) reject_now(pending, not_found_text(command));
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto& rt = *static_cast<Runtime*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  gchar* raw = jsc_value_to_string(value);
  BridgeMessage message = read_bridge_message(raw);
  g_free(raw);
  // The handler exists in every frame, but only the bridge script in the main frame has the key.
  if (message.key != rt.bridge_key) {
    std::fprintf(stderr,
                 "lumora shell: refused a bridge message that did not come from the main frame's bridge\n");
    return;
  }
  if (!message.id || message.load.empty()) {
    std::fprintf(stderr, "lumora shell: dropped a bridge message that names no call\n");
    return;
  }
  auto pending = std::make_shared<Pending>(rt, std::move(message.load), *message.id,
                                           message.command.value_or(std::string()));
  if (!message.error.empty()) {
    reject_now(pending, unreadable_message_text(message));
    return;
  }
  const char* uri = webkit_web_view_get_uri(rt.view);
  const Origin origin = uri != nullptr && is_local_address(uri) ? Origin::local : Origin::remote;
  route(rt, pending, std::move(*message.command), std::move(message.args), origin);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // A new document now fills the main frame: calls of the one before can no longer be answered.
  if (event == WEBKIT_LOAD_COMMITTED) ++static_cast<Runtime*>(data)->page_loads;
}

// 128 random bits as hex: the bridge key of this process.
std::string random_key() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      break;
    }
  }
  if (got < sizeof bytes) {
    std::random_device device;
    for (auto& b : bytes) b = static_cast<unsigned char>(device());
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  for (unsigned char b : bytes) {
    key += kHex[b >> 4];
    key += kHex[b & 15];
  }
  return key;
}

// The link rule: what the page would open in a new window (target "_blank", or a click with Ctrl
// or Shift), with the primary button and neither Alt nor Meta, goes to the default handler.
bool is_link_click_for_opener(WebKitNavigationAction* action, bool new_window) {
  if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED)
    return false;
  if (webkit_navigation_action_get_mouse_button(action) != 1) return false;
  const guint mods = webkit_navigation_action_get_modifiers(action);
  if (mods & (GDK_MOD1_MASK | GDK_META_MASK | GDK_SUPER_MASK)) return false;
  return new_window || (mods & (GDK_CONTROL_MASK | GDK_SHIFT_MASK));
}

bool opener_scheme(std::string_view uri) {
  for (std::string_view s : {"http:", "https:", "mailto:", "tel:"})
    if (uri.starts_with(s)) return true;
  return false;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto& rt = *static_cast<Runtime*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // default handling
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const std::string uri = webkit_uri_request_get_uri(request);
  const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;

  if (!new_window && (is_local_address(uri) || uri == "about:blank")) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  if (rt.open_links && opener_scheme(uri) && is_link_click_for_opener(action, new_window) &&
      rt.context.authority.opener_allows(uri)) {
    if (auto opened = open_with_default_handler(uri); !opened)
      std::fprintf(stderr, "lumora shell: cannot open %s: %s\n", uri.c_str(), opened.error().text().c_str());
  }
  // The window never leaves the application's own content.
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace

bool is_local_address(std::string_view uri) {
  const std::string_view origin = kOrigin;
  return uri.starts_with(origin) && (uri.size() == origin.size() || uri[origin.size()] == '/');
}

std::string start_address(const WindowConfig& window) {
  std::string_view url = window.url;
  while (url.starts_with('/')) url.remove_prefix(1);
  if (url.empty() || url == "index.html") return std::string(kOrigin) + "/";
  return std::string(kOrigin) + "/" + std::string(url);
}

void install_bridge(WebKitUserContentManager* manager, Runtime& rt) {
  rt.bridge_key = random_key();
  // The script is a function of the key; it runs first, then the plugins' scripts that use it.
  std::string source = "(";
  source += scripts::bridge();
  source += ")(" + Json(rt.bridge_key).dump() + ");\n";
  for (const auto& plugin : rt.plugins) {
    const std::string extra = plugin->page_script();
    if (!extra.empty()) source += "\n" + extra;
  }
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);

  g_signal_connect(manager, "script-message-received::lumora", G_CALLBACK(on_message), &rt);
  webkit_user_content_manager_register_script_message_handler(manager, kHandlerName);
}

void install_navigation_policy(WebKitWebView* view, Runtime& rt) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &rt);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &rt);
}

void handle_core_area(std::string_view area, Call call, Runtime& rt) {
  if (area == "window" && call.command == "internal_toggle_maximize") {
    GtkWindow* window = GTK_WINDOW(rt.window);
    if (gtk_window_is_maximized(window)) {
      gtk_window_unmaximize(window);
    } else if (rt.context.config.windows.empty() || rt.context.config.windows.front().maximizable) {
      gtk_window_maximize(window);
    }
    call.reply.resolve(nullptr);
    return;
  }
  static constexpr std::string_view kCoreAreas[] = {"app",       "event", "image",   "menu",  "path",
                                                    "resources", "tray",  "webview", "window"};
  const std::string full = "plugin:" + std::string(area) + "|" + call.command;
  for (auto known : kCoreAreas) {
    if (known == area) {
      call.reply.reject(full + " is not supported");
      return;
    }
  }
  call.reply.reject(not_found_text(full));
}

}  // namespace lumora::shell::gui
