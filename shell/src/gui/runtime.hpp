// Internals of the GTK part, shared by builder.cpp, bridge.cpp, scheme.cpp and plugins.cpp.
// Everything here lives on the GTK main thread unless said otherwise.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "builder.hpp"

namespace lumora::shell::gui {

// Owns one GObject reference.
template <class T>
class GRef {
 public:
  GRef() = default;
  explicit GRef(T* p) : p_(p) {}  // adopts a reference
  GRef(const GRef&) = delete;
  GRef& operator=(const GRef&) = delete;
  GRef(GRef&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  GRef& operator=(GRef&& o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~GRef() {
    if (p_) g_object_unref(p_);
  }
  T* get() const { return p_; }

 private:
  T* p_ = nullptr;
};

// The one running application.
struct Runtime {
  AppContext context;
  std::vector<std::unique_ptr<Plugin>> plugins;
  std::shared_ptr<const StateManager> states;
  CommandHandler handler;
  bool automation = false;
  bool open_links = false;  // the opener's link rule is on

  // The bridge script's secret (see js/bridge.js), and how many documents the main frame has
  // committed so far: a call is answered only while the load that made it is still shown.
  std::string bridge_key;
  std::uint64_t page_loads = 0;  // main thread only

  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* web_context = nullptr;
  PluginHost host;
};

// The address the window loads for a window entry's url ("index.html" is the document at "/").
std::string start_address(const WindowConfig& window);
inline constexpr const char* kOrigin = "lumora://localhost";

// Asset scheme: registers "lumora" on the context, secure and CORS-enabled.
void register_asset_scheme(WebKitWebContext* context, Runtime& rt);

// Command bridge: the page scripts, the message handler, and the navigation policy (which also
// counts the page loads the answers are matched against).
void install_bridge(WebKitUserContentManager* manager, Runtime& rt);
void install_navigation_policy(WebKitWebView* view, Runtime& rt);

// Plugin calls to areas the core serves itself ("window"), or that this layer does not support.
void handle_core_area(std::string_view area, Call call, Runtime& rt);

// Whether `uri` is one of the application's own pages.
bool is_local_address(std::string_view uri);

}  // namespace lumora::shell::gui
