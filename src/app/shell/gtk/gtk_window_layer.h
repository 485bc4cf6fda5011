#pragma once
// The GTK 3 and WebKitGTK window layer. This header and the sources of this
// folder are the only ones that see GTK and WebKit; the rest of the program
// knows the layer through WindowLayer (window/window_layer.h) and the
// toolkit through gtk_desktop.h.
//
// GtkLoop: the main thread's tasks, run in the order they were posted by
//   GLib's main loop (the loop of gtk_main), from any thread; once quit,
//   the tasks posted before run and later ones are refused.
//
// GtkWindowLayer: each window is a GtkWindow (title, role = its label,
//   normal decorations) holding the menu bar (gtk_menu_bar.h) above a
//   WebKitWebView. The views share one web context, whose "quenlor"
//   scheme serves the front-end folder (app_scheme.h) and whose data lives
//   in D/webview; each view has its own content manager with the bridge
//   (web_view_bridge.h), so a message names its window. A view may
//   navigate only to pages of "quenlor://app/" (and about:blank); a link
//   with target "_blank" to http, https, mailto or tel opens with the
//   desktop's handler; no page opens another view; the inspector is off;
//   WebKit's own dialogs answer alert() and confirm().
//   Closing a window asks the shell (on_close_requested); focus changes
//   are reported (on_focus_changed) and clear the urgency hint that
//   request_attention sets; the last window gone is an exit request
//   without a code (refused). Events to the windows are evaluated in the
//   views of application pages only.
//   The badge is the tray's (tray.h); notifications are libnotify's.
//   Everything but post() and deliver() runs on the main thread (AppError
//   "window operations run on the main thread" elsewhere).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/shell/gtk/app_scheme.h"
#include "app/shell/main_thread.h"
#include "app/shell/menu/app_menu.h"
#include "app/shell/window/window_layer.h"

namespace quenlor::app {

class Tray;

class GtkLoop : public std::enable_shared_from_this<GtkLoop> {
 public:
  GtkLoop() : thread_(std::this_thread::get_id()) {}
  // False once the loop was told to quit.
  bool post(std::function<void()> task);
  // Ends gtk_main after the tasks posted before; refuses later ones.
  void quit();
  bool on_loop_thread() const { return std::this_thread::get_id() == thread_; }

 private:
  static gboolean drain(gpointer self);
  const std::thread::id thread_;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  std::shared_ptr<GtkLoop> keep_alive_;  // while a drain is scheduled
  bool scheduled_ = false;
  bool closed_ = false;
};

class GtkMainThread final : public MainThread {
 public:
  explicit GtkMainThread(std::shared_ptr<GtkLoop> loop) : loop_(std::move(loop)) {}
  void post(std::function<void()> task) override { (void)loop_->post(std::move(task)); }
  void run() override { gtk_main(); }
  void quit() override { loop_->quit(); }
  bool on_main_thread() const override { return loop_->on_loop_thread(); }

 private:
  std::shared_ptr<GtkLoop> loop_;
};

class GtkWindowLayer final : public WindowLayer, public std::enable_shared_from_this<GtkWindowLayer> {
 public:
  // `data`: the application data folder (the web view's storage, the
  // tray's icon).
  GtkWindowLayer(App& app, std::shared_ptr<GtkLoop> loop, AppScheme scheme, std::filesystem::path data);
  ~GtkWindowLayer() override;

  std::vector<WindowInfo> windows() const override;
  std::optional<WindowInfo> window(std::string_view label) const override;
  void create_window(const WindowSpec& spec) override;
  void show(std::string_view label) override;
  void hide(std::string_view label) override;
  void focus(std::string_view label) override;
  void reload(std::string_view label) override;
  using WindowLayer::request_attention;
  void request_attention(std::string_view label, AttentionKind kind) override;
  void set_badge(std::optional<std::string> text) override;
  std::optional<std::string> notify(std::string_view title, std::string_view body) override;
  void set_menu(const MenuModel& menu) override;
  std::optional<std::string> post(std::function<void()> task) override;
  void exit(int code) override;
  std::optional<std::string> deliver(std::string_view event, const codec::JsonValue& payload) override;

  // The tray icon with its menu; a failure to show it is logged and
  // dropped. Its image is the embedded PNG (also the windows' icon).
  void create_tray();
  // An exit with a code, as Quit asks for it: through the shell's run
  // events.
  void request_exit(int code);
  std::optional<int> exit_code() const { return exit_code_; }

  // ---- for the test hooks (gtk_desktop.h)
  WebKitWebView* view_of(std::string_view label) const;
  GtkWindow* gtk_window_of(std::string_view label) const;
  // The next navigation of the window passes the scheme check.
  void allow_next_navigation(std::string_view label);
  // Destroys the window as the desktop would, without asking the shell.
  void destroy(std::string_view label);

  struct Window;

 private:
  Window* find(std::string_view label) const;
  Window& require(std::string_view label) const;
  void require_main_thread() const;
  void install_menu(Window& window);
  void predefined_action(Window& window, PredefinedItem item);
  void tray_toggle();
  void tray_activate();
  WindowInfo info_of(const Window& window) const;

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer window);
  static void on_destroy(GtkWidget*, gpointer window);
  static void on_active(GObject*, GParamSpec*, gpointer window);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer window);
  static gboolean on_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer window);
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer layer);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer window);

  App& app_;
  const std::shared_ptr<GtkLoop> loop_;
  const AppScheme scheme_;
  const std::filesystem::path data_;
  WebKitWebContext* context_ = nullptr;
  GdkPixbuf* icon_ = nullptr;
  std::vector<std::unique_ptr<Window>> windows_;
  MenuModel menu_;
  std::unique_ptr<Tray> tray_;
  bool notify_ready_ = false;
  std::optional<int> exit_code_;
};

// The embedded icon, decoded; stops the process with "tray template icon
// should be a valid PNG" if it does not decode (it always does).
GdkPixbuf* tray_icon();
// Its PNG bytes.
std::string_view tray_icon_png();

}  // namespace quenlor::app
