// The three plugins: file dialogs and message boxes, the opener, and global shortcuts (none).
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "gui/plugins_impl.hpp"
#include "gui/runtime.hpp"
#include "gui/scripts.hpp"
#include "opener.hpp"
#include "platform/path_text.hpp"

namespace lumora::shell {
namespace {

// Returns the string stored under `key` only when `args` is an object holding a string there; a
// missing key, a value of another kind, or arguments that are not an object all give `fallback`,
// so handlers can read page input without checking its shape first.
std::string string_arg_or(const Json& args, const char* key, std::string fallback) {
  if (args.is_object()) {
    auto it = args.find(key);
    if (it != args.end() && it->is_string()) return it->get<std::string>();
  }
  return fallback;
}

// Same rule for booleans: a number such as 1 or the string "true" is not a boolean here and yields
// `fallback`.
bool bool_arg_or(const Json& args, const char* key, bool fallback) {
  if (args.is_object()) {
    auto it = args.find(key);
    if (it != args.end() && it->is_boolean()) return it->get<bool>();
  }
  return fallback;
}

// Rejection text for an unknown command, e.g. area "dialog" and command "print" give
// "plugin:dialog|print is not supported".
std::string unsupported(std::string_view area, std::string_view command) {
  return "plugin:" + std::string(area) + "|" + std::string(command) + " is not supported";
}

// A file chooser that answers its call when it closes; it owns itself until then.
struct ChooserCall {
  // Moved in only after the dialog is fully set up, and answered once, in on_chooser_response.
  Call call;
  // Holds the reference returned by gtk_file_chooser_native_new; the response handler releases it.
  GtkFileChooserNative* dialog = nullptr;
  // Decides whether an accepted answer is an array of paths or a single path.
  bool multiple = false;
};

// Runs when the dialog closes. Cancel, or any response other than accept, answers null. Accept
// with `multiple` answers an array of file names, otherwise one name, or null when the chooser
// gives no file name. It then drops the dialog reference and frees the ChooserCall, so neither may
// be touched after this returns.
void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<ChooserCall*>(data);
  Json answer = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    if (pending->multiple) {
      answer = Json::array();
      GSList* names = gtk_file_chooser_get_filenames(chooser);
      // Each name is copied into the JSON before the list and its strings are freed on the next
      // line.
      for (GSList* n = names; n != nullptr; n = n->next) answer.push_back(static_cast<char*>(n->data));
      g_slist_free_full(names, g_free);
    } else if (gchar* name = gtk_file_chooser_get_filename(chooser)) {
      answer = name;
      g_free(name);
    }
  }
  pending->call.reply.resolve(answer);
  g_object_unref(pending->dialog);
  delete pending;
}

// Filters: [{name, extensions: [..]}]; each extension becomes "*.<ext>".
void add_filters(GtkFileChooser* chooser, const Json& args) {
  // Missing or non-array "filters" add nothing. Entries that are not objects are skipped. Every
  // other entry becomes its own filter, even with no extensions.
  if (!args.is_object() || !args.contains("filters") || !args["filters"].is_array()) return;
  for (const auto& f : args["filters"]) {
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, string_arg_or(f, "name", "").c_str());
    if (f.contains("extensions") && f["extensions"].is_array()) {
      for (const auto& ext : f["extensions"]) {
        if (!ext.is_string()) continue;
        const std::string e = ext.get<std::string>();
        // "*" stays the match-all pattern and "png" becomes "*.png"; the temporary string lives to
        // the end of the full expression, so its pointer is valid for the call.
        gtk_file_filter_add_pattern(filter, e == "*" ? "*" : ("*." + e).c_str());
      }
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

class DialogPlugin final : public Plugin {
 public:
  std::string_view area() const override { return "dialog"; }
  std::string page_script() const override { return std::string(scripts::dialog()); }

  // "open" and "save" share the chooser path, "message" shows an info box, and any other command
  // is rejected with the unsupported text.
  void handle(Call call, PluginHost& host) override {
    if (call.command == "open" || call.command == "save") {
      choose(std::move(call), host);
    } else if (call.command == "message") {
      message(std::move(call), host);
    } else {
      call.reply.reject(unsupported(area(), call.command));
    }
  }

 private:
  static void choose(Call call, PluginHost& host) {
    const bool save = call.command == "save";
    // Saving ignores "directory" and "multiple": {"directory":true} on "save" still gives a save
    // dialog.
    const bool directory = !save && bool_arg_or(call.args, "directory", false);
    const GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                        : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
    const std::string title = string_arg_or(call.args, "title", save ? "Save File" : "Open");
    auto* pending = new ChooserCall;
    pending->multiple = !save && bool_arg_or(call.args, "multiple", false);
    pending->dialog =
        gtk_file_chooser_native_new(title.c_str(), host.window, action, save ? "_Save" : "_Open", "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(pending->dialog);
    gtk_file_chooser_set_select_multiple(chooser, pending->multiple);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    add_filters(chooser, call.args);
    // A defaultPath naming an existing folder starts the chooser there. Any other text is proposed
    // as the file name only when saving, and is ignored when opening.
    const std::string start = string_arg_or(call.args, "defaultPath", "");
    if (!start.empty()) {
      struct stat st {};
      if (::stat(start.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        gtk_file_chooser_set_current_folder(chooser, start.c_str());
      } else if (save) {
        gtk_file_chooser_set_current_name(chooser, start.c_str());
      }
    }
    // The call moves into `pending` only here, after every read of call.args above.
    pending->call = std::move(call);
    // From here the response handler owns `pending`; this function no longer touches it once the
    // dialog is shown.
    g_signal_connect(pending->dialog, "response", G_CALLBACK(on_chooser_response), pending);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(pending->dialog), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(pending->dialog));
  }

  // Shows the box and answers at once: the page never waits for it to close.
  static void message(Call call, PluginHost& host) {
    // A missing message or title reads as empty; an empty title leaves the box's default title.
    const std::string text = string_arg_or(call.args, "message", "");
    const std::string title = string_arg_or(call.args, "title", "");
    // The text goes through "%s", so percent signs in the page's message are printed as they are.
    GtkWidget* box = gtk_message_dialog_new(host.window, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO,
                                            GTK_BUTTONS_OK, "%s", text.c_str());
    if (!title.empty()) gtk_window_set_title(GTK_WINDOW(box), title.c_str());
    gtk_window_set_keep_above(GTK_WINDOW(box), TRUE);
    // Any response destroys the box, so it cleans up after itself.
    g_signal_connect(box, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(box);
    call.reply.resolve(nullptr);
  }
};

// Every command is rejected; the shortcut list is only stored.
class GlobalShortcutPlugin final : public Plugin {
 public:
  explicit GlobalShortcutPlugin(std::vector<std::string> shortcuts) : shortcuts_(std::move(shortcuts)) {}
  std::string_view area() const override { return "global-shortcut"; }
  void handle(Call call, PluginHost&) override { call.reply.reject(unsupported(area(), call.command)); }

 private:
  std::vector<std::string> shortcuts_;  // registering shortcuts is not supported by this layer
};

}  // namespace

namespace gui {

void OpenerPlugin::handle(Call call, PluginHost& host) {
  // The url must be non-empty and allowed by the authority's opener scope before anything is
  // started; a refused url is quoted as JSON in the error, e.g. a"b shows as "a\"b".
  if (call.command == "open_url") {
    const std::string url = string_arg_or(call.args, "url", "");
    if (url.empty() || !host.context->authority.opener_allows(url)) {
      call.reply.reject("the opener scope does not allow opening " + Json(url).dump());
      return;
    }
    // A failed start passes the opener's system-error text to the page.
    if (auto opened = open_with_default_handler(url); !opened) {
      call.reply.reject(opened.error().text());
      return;
    }
    call.reply.resolve(nullptr);
  } else if (call.command == "reveal_item_in_dir") {
    const std::string path = string_arg_or(call.args, "path", "");
    // The NUL check comes first, so stat never sees a path cut short at its first NUL.
    if (auto unnamed = platform::nul_in_path(path)) {
      call.reply.reject(unnamed->text());
      return;
    }
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) {
      // An empty path is reported as ENOENT; otherwise errno is read right after the failed stat,
      // before any other call can change it.
      const int err = path.empty() ? ENOENT : errno;
      call.reply.reject(std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")");
      return;
    }
    // A file reveals its parent folder, a folder itself: "/home/u/a.txt" opens "/home/u".
    if (auto opened = open_with_default_handler(containing_folder(path)); !opened) {
      call.reply.reject(opened.error().text());
      return;
    }
    call.reply.resolve(nullptr);
  } else {
    call.reply.reject(unsupported(area(), call.command));
  }
}

}  // namespace gui

// Factories hand out the plugins as the base type; only the opener's concrete type is visible
// outside this file.
std::unique_ptr<Plugin> dialog_plugin() { return std::make_unique<DialogPlugin>(); }
std::unique_ptr<Plugin> opener_plugin(OpenerOptions options) {
  return std::make_unique<gui::OpenerPlugin>(options);
}
std::unique_ptr<Plugin> global_shortcut_plugin(std::vector<std::string> shortcuts) {
  return std::make_unique<GlobalShortcutPlugin>(std::move(shortcuts));
}

}  // namespace lumora::shell
