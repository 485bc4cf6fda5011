/*
 * Starts GTK for the program and builds the desktop once the application exists. open() must
 * succeed first, because it creates the loop that main_thread() and setup() share; install() only
 * stores a callback, and that callback builds the layer, shortcuts, tray, menu and main window.
 * Key presses come from keybinder through a C callback and leave as application events. With the
 * developer commands built in, a reader thread turns lines of standard input into tasks on the
 * loop, so the hooks touch windows on the main thread.
 */
#include "app/shell/gtk/gtk_desktop.h"

#include <gdk/gdkx.h>
#include <keybinder.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/shell/app.h"
#include "app/shell/app_error.h"
#include "app/shell/gtk/gtk_window_layer.h"
#include "app/shell/gtk/shortcuts.h"
#include "app/shell/menu/app_menu.h"
#include "app/shell/services.h"
#include "app/shell/window/desktop_toolkit.h"
#include "common/codec/codec_error.h"
#include "common/codec/json_value_codec.h"
#include "common/codec/record.h"
#include "common/log/log.h"

namespace quenlor::app {
namespace gtk_desktop_detail {

using codec::JsonValue;

// ---- global shortcuts through keybinder (X11 key grabs on the root window)

void on_key(const char* keystring, void* shortcuts) {
  static_cast<Shortcuts*>(shortcuts)->on_pressed(keystring);
}

// The grab callback needs the address of the Shortcuts object that it is itself passed to, so it
// reads it through a holder that is null during construction and filled right after. A grab gets a
// usable pointer only from then on.
std::shared_ptr<Shortcuts> make_shortcuts(App& app) {
  auto holder = std::make_shared<Shortcuts*>(nullptr);
  Shortcuts::Grabber grabber;
  grabber.grab = [holder](const std::string& accelerator) {
    return keybinder_bind(accelerator.c_str(), on_key, *holder) == TRUE;
  };
  // keybinder finds a binding by its key string and handler together, so the release names the
  // same on_key as the grab.
  grabber.release = [](const std::string& accelerator) { keybinder_unbind(accelerator.c_str(), on_key); };
  auto shortcuts = std::make_shared<Shortcuts>(std::move(grabber), [&app](const std::string& shortcut) {
    (void)app.emit(kGlobalShortcutEvent, global_shortcut_payload(shortcut));
  });
  *holder = shortcuts.get();
  return shortcuts;
}

#ifdef QUENLOR_DEV_COMMANDS
// ---- the test hooks: JSON lines on standard input, answers on standard
// output, each line handled on the main thread.
class TestHooks {
 public:
  TestHooks(std::shared_ptr<GtkLoop> loop, std::weak_ptr<GtkWindowLayer> layer)
      : loop_(std::move(loop)), layer_(std::move(layer)), wake_(::eventfd(0, EFD_CLOEXEC)) {
    thread_ = std::thread([this] { read(); });
  }
  // The eventfd write wakes the poll, which otherwise waits without limit on standard input. The
  // join then ends the thread, and only after that is the descriptor closed, so read() does not
  // poll a closed one.
  ~TestHooks() {
    const std::uint64_t one = 1;
    if (wake_ >= 0) (void)!::write(wake_, &one, sizeof one);
    thread_.join();
    if (wake_ >= 0) ::close(wake_);
  }

 private:
  void read() {
    std::string pending;
    char chunk[4096];
    for (;;) {
      pollfd fds[2] = {{0, POLLIN, 0}, {wake_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // The stop signal is looked at before the input, so a destructor in progress ends the thread
      // even when more lines are waiting.
      if (fds[1].revents != 0) return;
      const ssize_t n = ::read(0, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      pending.append(chunk, static_cast<std::size_t>(n));
      // A chunk may end inside a line, so the tail stays in pending for the next read. For
      // example, the chunk "a\nb" yields the line "a" and leaves "b"; text without a final newline
      // is dropped when the input ends.
      for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
        std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        // The task holds a weak layer and its own text, not this object, so it can still run after
        // the hooks are destroyed and does not keep the layer alive.
        auto layer = layer_;
        (void)loop_->post([layer, line = std::move(line)] { handle(layer.lock(), line); });
      }
    }
  }

  static void answer(const JsonValue& id, bool ok, const JsonValue& value) {
    static std::mutex out;
    JsonValue line = JsonValue::object();
    line["id"] = id;
    line[ok ? "value" : "error"] = value;
    // dump() without an indent writes no line breaks, so one answer is exactly one line. The flush
    // lets the reader see it at once even when standard output is a pipe.
    const std::string text = line.dump() + "\n";
    std::lock_guard held(out);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }

  static void handle(const std::shared_ptr<GtkWindowLayer>& layer, const std::string& text) {
    JsonValue line;
    try {
      line = codec::read_json_text<JsonValue>(text);
    } catch (const codec::CodecError& e) {
      answer(nullptr, false, e.what());
      return;
    }
    // The id is read before the operation is, so later errors carry it; a line that is not an
    // object, or has no id, is answered with a null id.
    const JsonValue id = line.is_object() && line.contains("id") ? line["id"] : JsonValue(nullptr);
    if (!layer) {
      answer(id, false, "the window layer has gone");
      return;
    }
    try {
      const std::string op = line.at("op").get<std::string>();
      if (op == "windows") {
        JsonValue out = JsonValue::array();
        for (const WindowInfo& info : layer->windows()) {
          GtkWindow* window = layer->gtk_window_of(info.label);
          GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
          const char* uri = webkit_web_view_get_uri(layer->view_of(info.label));
          JsonValue one = JsonValue::object();
          one["label"] = info.label;
          one["xid"] = gdk != nullptr && GDK_IS_X11_WINDOW(gdk) ? static_cast<std::uint64_t>(GDK_WINDOW_XID(gdk)) : 0;
          one["uri"] = uri == nullptr ? "" : uri;
          one["visible"] = info.visible;
          one["active"] = info.focused;
          out.push_back(std::move(one));
        }
        answer(id, true, out);
      } else if (op == "eval") {
        const std::string js = line.at("js").get<std::string>();
        // The script finishes later on the main loop, so the id moves to the heap and the callback
        // takes it back into a unique_ptr, which frees it on each way out.
        auto* held_id = new JsonValue(id);
        webkit_web_view_evaluate_javascript(
            layer->view_of(line.at("window").get<std::string>()), js.c_str(), static_cast<gssize>(js.size()), nullptr,
            nullptr, nullptr,
            [](GObject* view, GAsyncResult* result, gpointer data) {
              std::unique_ptr<JsonValue> id(static_cast<JsonValue*>(data));
              GError* error = nullptr;
              JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
              if (value == nullptr) {
                answer(*id, false, error != nullptr ? error->message : "the script failed");
                g_clear_error(&error);
                return;
              }
              char* json = jsc_value_to_json(value, 0);
              JsonValue out = nullptr;
              if (json != nullptr) {
                try {
                  out = JsonValue::parse(json);
                } catch (const std::exception&) {
                  out = json;
                }
              }
              g_free(json);
              g_object_unref(value);
              answer(*id, true, out);
            },
            held_id);
      } else if (op == "load") {
        const std::string label = line.at("window").get<std::string>();
        layer->allow_next_navigation(label);
        webkit_web_view_load_uri(layer->view_of(label), line.at("uri").get<std::string>().c_str());
        answer(id, true, nullptr);
      } else if (op == "html") {
        const std::string label = line.at("window").get<std::string>();
        layer->allow_next_navigation(label);
        webkit_web_view_load_html(layer->view_of(label), line.at("html").get<std::string>().c_str(),
                                  line.at("base").get<std::string>().c_str());
        answer(id, true, nullptr);
      } else if (op == "destroy") {
        layer->destroy(line.at("window").get<std::string>());
        answer(id, true, nullptr);
      } else {
        answer(id, false, "unknown hook " + op);
      }
    } catch (const std::exception& e) {
      answer(id, false, e.what());
    }
  }

  std::shared_ptr<GtkLoop> loop_;
  std::weak_ptr<GtkWindowLayer> layer_;
  int wake_;
  std::thread thread_;
};

bool hooks_wanted() {
  const char* value = std::getenv("QUENLOR_TEST_HOOKS");
  return value != nullptr && std::string_view(value) == "1";
}
#endif

class GtkToolkit final : public DesktopToolkit {
 public:
  void install(AppServices& services, CommandRegistry& commands) override {
    services.setup_window = [this](App& app) { setup(app); };
    add_global_shortcut_plugin(commands);
  }

  std::optional<std::string> open() override {
    g_set_prgname("quenlor");
    gdk_set_program_class("Quenlor");
    g_set_application_name("Quenlor");
    if (!gtk_init_check(nullptr, nullptr)) return std::string("cannot open display");
    // keybinder needs an X display, so it starts only when the display GTK opened is an X one.
    if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) keybinder_init();
    loop_ = std::make_shared<GtkLoop>();
    return std::nullopt;
  }

  std::unique_ptr<MainThread> main_thread() override { return std::make_unique<GtkMainThread>(loop_); }

  // The layer is held weakly, so the toolkit does not prolong its life; the status is 0 when the
  // layer has gone or when no exit code was set.
  int exit_status() const override {
    auto layer = layer_.lock();
    return layer && layer->exit_code() ? *layer->exit_code() : 0;
  }

 private:
  void setup(App& app) {
    auto layer = std::make_shared<GtkWindowLayer>(app, loop_, AppScheme(frontend_root()), app.folders().data);
    install_window_layer(app, layer);
    layer_ = layer;
    app.manage(make_shortcuts(app));
    layer->create_tray();
    // The menu is stored before any window exists; create_window() then builds the window's bar
    // from it.
    layer->set_menu(build_app_menu({}));
    layer->create_window(main_window_spec());
#ifdef QUENLOR_DEV_COMMANDS
    if (hooks_wanted()) app.manage(std::make_shared<TestHooks>(loop_, layer));
#endif
  }

  std::shared_ptr<GtkLoop> loop_;
  std::weak_ptr<GtkWindowLayer> layer_;
};

}  // namespace gtk_desktop_detail

std::unique_ptr<DesktopToolkit> make_gtk_toolkit() { return std::make_unique<gtk_desktop_detail::GtkToolkit>(); }

}  // namespace quenlor::app
