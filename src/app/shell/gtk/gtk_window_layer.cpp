/*
 * Owns the application's windows, each a GTK window with a menu bar and a WebKit view, and carries
 * traffic between them and the application. Requests for the app scheme are answered from scheme_;
 * page messages arrive in on_message, are checked for their sender and become events, log lines or
 * commands; events go back to the pages as scripts. Work from other threads goes through
 * GtkLoop::post, since window operations such as show() throw elsewhere. Signal handlers get raw
 * Window pointers, so a window's handlers are disconnected before its record is freed.
 */
#include "app/shell/gtk/gtk_window_layer.h"

#include <libnotify/notify.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/shell/app.h"
#include "app/shell/app_error.h"
#include "app/shell/dispatcher.h"
#include "app/shell/gtk/embedded_icons.h"
#include "app/shell/gtk/gtk_menu_bar.h"
#include "app/shell/gtk/tray.h"
#include "app/shell/gtk/web_view_bridge.h"
#include "app/shell/menu/menu_events.h"
#include "app/shell/run_events.h"
#include "common/log/log.h"

namespace quenlor::app {

// One window's record, kept on the heap so that the address given to signal handlers stays the
// same while windows_ grows or shrinks. content and accelerators each hold a reference that
// on_destroy or the layer's destructor gives back; the widgets belong to GTK and go with the
// window.
struct GtkWindowLayer::Window {
  GtkWindowLayer* layer = nullptr;
  std::string label;
  std::string url;
  LogicalSize min_size;
  GtkWidget* window = nullptr;
  GtkWidget* box = nullptr;
  GtkWidget* menu_bar = nullptr;
  GtkAccelGroup* accelerators = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  bool allow_navigation = false;
};

namespace gtk_layer_detail {

constexpr std::string_view kOffMainThreadText = "window operations run on the main thread";

// A script message's reply, answered once on the main thread; a reply that
// is never answered (the loop ended first) is let go with the process.
struct PendingReply {
  // Copies share the same two references without counting them, so release() must be called
  // exactly once, after answer().
  WebKitScriptMessageReply* reply;
  JSCContext* context;

  void answer(const std::string& text) const {
    JSCValue* value = jsc_value_new_string(context, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }
  void release() const {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
};

// A window not yet realised has no GdkWindow and so has none of the states.
bool has_state(GtkWidget* window, GdkWindowState state) {
  GdkWindow* gdk = gtk_widget_get_window(window);
  return gdk != nullptr && (gdk_window_get_state(gdk) & state) != 0;
}

// Whether the desktop's handler may open what a link with target "_blank"
// points at.
bool opens_outside(std::string_view uri) {
  for (const std::string_view scheme : {"http:", "https:", "mailto:", "tel:"}) {
    if (uri.size() > scheme.size() && g_ascii_strncasecmp(uri.data(), scheme.data(), scheme.size()) == 0) {
      return true;
    }
  }
  return false;
}

bool navigable(std::string_view uri) { return is_app_uri(uri) || uri == "about:blank" || uri == "about:srcdoc"; }

std::string view_uri(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri == nullptr ? std::string() : std::string(uri);
}

const char* editing_command(PredefinedItem item) {
  switch (item) {
    case PredefinedItem::undo: return WEBKIT_EDITING_COMMAND_UNDO;
    case PredefinedItem::redo: return WEBKIT_EDITING_COMMAND_REDO;
    case PredefinedItem::cut: return WEBKIT_EDITING_COMMAND_CUT;
    case PredefinedItem::copy: return WEBKIT_EDITING_COMMAND_COPY;
    case PredefinedItem::paste: return WEBKIT_EDITING_COMMAND_PASTE;
    case PredefinedItem::select_all: return WEBKIT_EDITING_COMMAND_SELECT_ALL;
    default: return nullptr;
  }
}

}  // namespace gtk_layer_detail

// ---- the loop

bool GtkLoop::post(std::function<void()> task) {
  // Only the post that finds no drain scheduled adds an idle source; later posts join the same
  // batch. False means the loop has closed and the task was dropped.
  bool schedule = false;
  {
    std::lock_guard held(mutex_);
    if (closed_) return false;
    tasks_.push_back(std::move(task));
    schedule = !scheduled_;
    scheduled_ = true;
    // The loop lives until its scheduled drain has run. What the drain
    // reads is handed over under this lock, never through GLib's own
    // (which the thread sanitizer cannot see).
    if (schedule) keep_alive_ = shared_from_this();
  }
  if (schedule) g_idle_add_full(G_PRIORITY_DEFAULT, drain, this, nullptr);
  return true;
}

gboolean GtkLoop::drain(gpointer data) {
  auto& loop = *static_cast<GtkLoop*>(data);
  std::deque<std::function<void()>> batch;
  std::shared_ptr<GtkLoop> alive;
  {
    std::lock_guard held(loop.mutex_);
    // The whole queue is taken in one swap and run outside the lock, so a task may post again:
    // with scheduled_ already false, that post adds a new idle source, and its task runs in a
    // later drain instead of this batch.
    batch.swap(loop.tasks_);
    loop.scheduled_ = false;
    // Moving the reference out ends the loop's ownership of itself, while alive keeps the loop
    // valid until the batch is done.
    alive = std::move(loop.keep_alive_);
  }
  for (auto& task : batch) run_main_thread_task(task);
  return G_SOURCE_REMOVE;
}

void GtkLoop::quit() {
  (void)post([] { gtk_main_quit(); });
  // The quit task is posted first because post() refuses once closed_ is set, and the lock is
  // taken only afterwards because post() takes it too. Tasks queued before the quit still run
  // ahead of gtk_main_quit.
  std::lock_guard held(mutex_);
  closed_ = true;
}

// ---- the icon

std::string_view tray_icon_png() {
  for (const icons::EmbeddedFile& file : icons::icons_dir().files) {
    if (file.path == "tray_icon.png") {
      return {reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size()};
    }
  }
  return {};
}

GdkPixbuf* tray_icon() {
  // Decoded once, on the first call, and kept for the life of the program, so callers borrow it
  // and must not unref it.
  static GdkPixbuf* const icon = [] {
    const std::string_view png = tray_icon_png();
    GInputStream* stream = g_memory_input_stream_new_from_data(png.data(), static_cast<gssize>(png.size()), nullptr);
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr);
    g_object_unref(stream);
    if (pixbuf == nullptr) {
      std::fputs("tray template icon should be a valid PNG\n", stderr);
      std::abort();
    }
    return pixbuf;
  }();
  return icon;
}

// ---- the layer

GtkWindowLayer::GtkWindowLayer(App& app, std::shared_ptr<GtkLoop> loop, AppScheme scheme, std::filesystem::path data)
    : app_(app), loop_(std::move(loop)), scheme_(std::move(scheme)), data_(std::move(data)) {
  const std::string storage = (data_ / "webview").string();
  const std::string cache = (data_ / "webview" / "cache").string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", storage.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  // Each view that create_window() makes uses this context, so the storage and the scheme handler
  // set up here serve all the windows.
  context_ = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_register_uri_scheme(context_, kAppScheme.data(), on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  // Secure makes the pages count as a secure context, as https pages do, which some web features
  // require; CORS-enabled lets the scheme be the target of cross-origin requests.
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme.data());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme.data());
  icon_ = tray_icon();
  gtk_window_set_default_icon(icon_);
}

GtkWindowLayer::~GtkWindowLayer() {
  tray_.reset();
  for (auto& window : windows_) {
    // The handlers are disconnected before the window is destroyed; otherwise on_destroy() would
    // run, erase from windows_ during this loop and release the same references that are released
    // below.
    g_signal_handlers_disconnect_by_data(window->window, window.get());
    g_signal_handlers_disconnect_by_data(window->view, window.get());
    g_signal_handlers_disconnect_by_data(window->content, window.get());
    gtk_widget_destroy(window->window);
    g_object_unref(window->content);
    g_object_unref(window->accelerators);
  }
  windows_.clear();
  if (context_ != nullptr) g_object_unref(context_);
}

void GtkWindowLayer::require_main_thread() const {
  if (!loop_->on_loop_thread()) throw AppError(std::string(gtk_layer_detail::kOffMainThreadText));
}

// Does not check the thread and returns null for an unknown label; require() is the form that
// throws in both cases.
GtkWindowLayer::Window* GtkWindowLayer::find(std::string_view label) const {
  for (const auto& window : windows_) {
    if (window->label == label) return window.get();
  }
  return nullptr;
}

GtkWindowLayer::Window& GtkWindowLayer::require(std::string_view label) const {
  require_main_thread();
  Window* window = find(label);
  if (window == nullptr) throw AppError(no_window_text(label));
  return *window;
}

WindowInfo GtkWindowLayer::info_of(const Window& window) const {
  WindowInfo info;
  info.label = window.label;
  info.url = window.url;
  info.title = gtk_window_get_title(GTK_WINDOW(window.window)) ? gtk_window_get_title(GTK_WINDOW(window.window)) : "";
  int width = 0;
  int height = 0;
  // GTK measures in logical pixels: at scale 2, a window reported as 800 by 600 covers 1600 by
  // 1200 device pixels.
  gtk_window_get_size(GTK_WINDOW(window.window), &width, &height);
  info.size = {static_cast<double>(width), static_cast<double>(height)};
  info.min_size = window.min_size;
  info.scale = gtk_widget_get_scale_factor(window.window);
  info.visible = gtk_widget_get_visible(window.window);
  info.focused = gtk_window_is_active(GTK_WINDOW(window.window));
  return info;
}

std::vector<WindowInfo> GtkWindowLayer::windows() const {
  require_main_thread();
  std::vector<WindowInfo> out;
  for (const auto& window : windows_) out.push_back(info_of(*window));
  return out;
}

std::optional<WindowInfo> GtkWindowLayer::window(std::string_view label) const {
  require_main_thread();
  if (const Window* window = find(label)) return info_of(*window);
  return std::nullopt;
}

void GtkWindowLayer::create_window(const WindowSpec& spec) {
  require_main_thread();
  // Labels are the keys for find(), which returns the first match, so a second window with the
  // same label could not be reached.
  if (find(spec.label) != nullptr) throw AppError("a window labelled " + spec.label + " is open already");
  auto owned = std::make_unique<Window>();
  Window& w = *owned;
  w.layer = this;
  w.label = spec.label;
  w.url = spec.url;
  w.min_size = spec.min_size;

  w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(w.window);
  gtk_window_set_title(window, spec.title.c_str());
  gtk_window_set_role(window, spec.label.c_str());
  gtk_window_set_default_size(window, static_cast<int>(spec.size.width), static_cast<int>(spec.size.height));
  GdkGeometry geometry{};
  geometry.min_width = static_cast<int>(spec.min_size.width);
  geometry.min_height = static_cast<int>(spec.min_size.height);
  gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  w.accelerators = gtk_accel_group_new();
  gtk_window_add_accel_group(window, w.accelerators);
  w.box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(w.window), w.box);

  w.content = webkit_user_content_manager_new();
  // The handler is registered in the bridge's own script world, so the page's scripts do not see
  // it. The bridge script below runs in that world, while the page script runs among the page's
  // own.
  webkit_user_content_manager_register_script_message_handler_with_reply(w.content, kBridgeHandler.data(),
                                                                         kBridgeWorld.data());
  const std::string signal = "script-message-with-reply-received::" + std::string(kBridgeHandler);
  g_signal_connect(w.content, signal.c_str(), G_CALLBACK(on_message), &w);
  // Both scripts are injected at document start in every frame, ahead of the page's own scripts.
  WebKitUserScript* page = webkit_user_script_new(page_script().data(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  WebKitUserScript* bridge =
      webkit_user_script_new_for_world(bridge_script().data(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld.data(), nullptr, nullptr);
  webkit_user_content_manager_add_script(w.content, page);
  webkit_user_content_manager_add_script(w.content, bridge);
  webkit_user_script_unref(page);
  webkit_user_script_unref(bridge);

  w.view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", w.content, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(w.view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  g_signal_connect(w.view, "decide-policy", G_CALLBACK(on_decide_policy), &w);
  g_signal_connect(w.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &w);
  // The view is packed from the end and the menu bar from the start, so a bar that install_menu()
  // puts in later still lands above the view.
  gtk_box_pack_end(GTK_BOX(w.box), GTK_WIDGET(w.view), TRUE, TRUE, 0);

  g_signal_connect(w.window, "delete-event", G_CALLBACK(on_delete), &w);
  g_signal_connect(w.window, "destroy", G_CALLBACK(on_destroy), &w);
  g_signal_connect(w.window, "notify::is-active", G_CALLBACK(on_active), &w);

  // The record joins windows_ before the menu, load and show, since these can lead to handlers or
  // menu actions that look the window up by label. w remains valid because the move passes on
  // ownership and leaves the object in place.
  windows_.push_back(std::move(owned));
  install_menu(w);
  webkit_web_view_load_uri(w.view, (std::string(kAppOrigin) + spec.url).c_str());
  gtk_widget_show_all(w.window);
  if (spec.focused) gtk_window_present(window);
}

void GtkWindowLayer::install_menu(Window& w) {
  if (w.menu_bar != nullptr) {
    gtk_widget_destroy(w.menu_bar);
    w.menu_bar = nullptr;
  }
  // A new group for the new bar: the old one's accelerators go with it.
  gtk_window_remove_accel_group(GTK_WINDOW(w.window), w.accelerators);
  g_object_unref(w.accelerators);
  w.accelerators = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(w.window), w.accelerators);

  auto actions = std::make_shared<MenuBarActions>();
  std::weak_ptr<GtkWindowLayer> weak = weak_from_this();
  const std::string label = w.label;
  // this may be used only while the weak pointer still locks, since the layer may go before the
  // menu does.
  actions->item = [this, weak](const std::string& id) {
    if (!weak.lock()) return;
    route_menu_choice(app_, id);
  };
  // The window is looked up by label at each choice instead of being held by pointer, so a choice
  // for a window that has closed is ignored.
  actions->predefined = [weak, label](PredefinedItem item) {
    auto layer = weak.lock();
    if (!layer) return;
    if (Window* window = layer->find(label)) layer->predefined_action(*window, item);
  };
  w.menu_bar = build_menu_bar(menu_, w.accelerators, std::move(actions));
  gtk_box_pack_start(GTK_BOX(w.box), w.menu_bar, FALSE, FALSE, 0);
  gtk_widget_show_all(w.menu_bar);
}

void GtkWindowLayer::predefined_action(Window& w, PredefinedItem item) {
  GtkWindow* window = GTK_WINDOW(w.window);
  switch (item) {
    case PredefinedItem::about:
      gtk_show_about_dialog(window, "program-name", "Quenlor", "title", "About Quenlor", "logo", icon_, "comments",
                            "A trading research desk", nullptr);
      return;
    case PredefinedItem::hide:
      hide(w.label);
      return;
    case PredefinedItem::quit:
      request_exit(0);
      return;
    case PredefinedItem::fullscreen:
      if (gtk_layer_detail::has_state(w.window, GDK_WINDOW_STATE_FULLSCREEN)) {
        gtk_window_unfullscreen(window);
      } else {
        gtk_window_fullscreen(window);
      }
      return;
    case PredefinedItem::minimize:
      if (gtk_layer_detail::has_state(w.window, GDK_WINDOW_STATE_ICONIFIED)) {
        gtk_window_deiconify(window);
      } else {
        gtk_window_iconify(window);
      }
      return;
    case PredefinedItem::maximize:
      if (gtk_window_is_maximized(window)) {
        gtk_window_unmaximize(window);
      } else {
        gtk_window_maximize(window);
      }
      return;
    default:
      // Editing items act on the web view; an item with neither a case above nor an editing
      // command is ignored.
      if (const char* command = gtk_layer_detail::editing_command(item)) {
        webkit_web_view_execute_editing_command(w.view, command);
      }
      return;
  }
}

// show, hide, focus and reload throw through require() when called off the main thread or with an
// unknown label.
void GtkWindowLayer::show(std::string_view label) { gtk_widget_show(require(label).window); }

void GtkWindowLayer::hide(std::string_view label) { gtk_widget_hide(require(label).window); }

void GtkWindowLayer::focus(std::string_view label) { gtk_window_present(GTK_WINDOW(require(label).window)); }

void GtkWindowLayer::reload(std::string_view label) { webkit_web_view_reload(require(label).view); }

// GTK has one urgency hint for both kinds; it stays until the window is active.
void GtkWindowLayer::request_attention(std::string_view label, AttentionKind) {
  Window& w = require(label);
  // An active window gets no hint, because on_active() clears one only when the active state
  // changes, and it would stay on.
  if (!gtk_window_is_active(GTK_WINDOW(w.window))) gtk_window_set_urgency_hint(GTK_WINDOW(w.window), TRUE);
}

void GtkWindowLayer::set_badge(std::optional<std::string> text) {
  require_main_thread();
  if (tray_) tray_->set_badge(text);
}

std::optional<std::string> GtkWindowLayer::notify(std::string_view title, std::string_view body) {
  require_main_thread();
  // The library starts with the first notification; a failed start is tried again at the next
  // call.
  if (!notify_ready_) notify_ready_ = notify_init("Quenlor");
  if (!notify_ready_) return std::string("the notification library could not start");
  const std::string t(title);
  const std::string b(body);
  NotifyNotification* notification = notify_notification_new(t.c_str(), b.c_str(), nullptr);
  notify_notification_set_image_from_pixbuf(notification, icon_);
  GError* error = nullptr;
  std::optional<std::string> failure;
  if (!notify_notification_show(notification, &error)) {
    failure = error != nullptr ? std::string(error->message) : std::string("the notification was not shown");
    g_clear_error(&error);
  }
  g_object_unref(notification);
  return failure;
}

void GtkWindowLayer::set_menu(const MenuModel& menu) {
  require_main_thread();
  // The menu is kept so that windows created later get the same one; the bars of windows already
  // open are rebuilt now.
  menu_ = menu;
  for (auto& window : windows_) install_menu(*window);
}

std::optional<std::string> GtkWindowLayer::post(std::function<void()> task) {
  if (!loop_->post(std::move(task))) return std::string("the event loop has ended");
  return std::nullopt;
}

void GtkWindowLayer::exit(int code) {
  require_main_thread();
  // The code is stored for the toolkit's exit_status(), which returns 0 when none was set.
  exit_code_ = code;
  // The windows go at once; the exit steps run once the loop has ended.
  for (auto& window : windows_) gtk_widget_hide(window->window);
  loop_->quit();
}

// Exits only when the application agrees, unlike exit(), which goes ahead without asking.
void GtkWindowLayer::request_exit(int code) {
  if (on_exit_requested(app_, code)) exit(code);
}

// Has no main-thread check, since the windows are touched only in the posted task. An empty result
// means the task was queued, not that a page has run the script.
std::optional<std::string> GtkWindowLayer::deliver(std::string_view event, const codec::JsonValue& payload) {
  std::string script = event_script(event, payload);
  std::weak_ptr<GtkWindowLayer> weak = weak_from_this();
  const bool posted = loop_->post([weak, script = std::move(script)] {
    auto layer = weak.lock();
    if (!layer) return;
    for (const auto& window : layer->windows_) {
      // Only the application's pages hear the application.
      if (!is_app_uri(gtk_layer_detail::view_uri(window->view))) continue;
      webkit_web_view_evaluate_javascript(window->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
    }
  });
  if (!posted) return std::string("the event loop has ended");
  return std::nullopt;
}

void GtkWindowLayer::create_tray() {
  // The actions hold the layer weakly because the layer owns the tray: strong references would
  // form a cycle and neither would be freed. weak_from_this() also needs the layer to be in a
  // shared_ptr already, so this cannot be called from the constructor.
  std::weak_ptr<GtkWindowLayer> weak = weak_from_this();
  Tray::Actions actions;
  actions.toggle = [weak] {
    if (auto layer = weak.lock()) layer->tray_toggle();
  };
  actions.activate = [weak] {
    if (auto layer = weak.lock()) layer->tray_activate();
  };
  actions.new_window = [weak] {
    if (auto layer = weak.lock()) open_new_window(layer->app_);
  };
  actions.quit = [weak] {
    if (auto layer = weak.lock()) layer->request_exit(0);
  };
  // A desktop without a tray is not fatal: the warning is logged, tray_ stays empty and
  // set_badge() then does nothing.
  try {
    tray_ = std::make_unique<Tray>(data_ / "icons", loop_, std::move(actions));
  } catch (const std::exception& e) {
    log::warn(std::string("no tray icon: ") + e.what());
  }
}

// Visible here is GTK's shown flag, so a minimised or covered window counts as visible and is
// hidden by the first toggle.
void GtkWindowLayer::tray_toggle() {
  Window* main = find(kMainWindow);
  if (main == nullptr) return;
  if (gtk_widget_get_visible(main->window)) {
    gtk_widget_hide(main->window);
  } else {
    gtk_widget_show(main->window);
    gtk_window_present(GTK_WINDOW(main->window));
  }
}

// Unlike tray_toggle(), this does not hide: a window already visible is brought forward.
void GtkWindowLayer::tray_activate() {
  Window* main = find(kMainWindow);
  if (main == nullptr) return;
  gtk_widget_show(main->window);
  gtk_window_present(GTK_WINDOW(main->window));
}

WebKitWebView* GtkWindowLayer::view_of(std::string_view label) const { return require(label).view; }

GtkWindow* GtkWindowLayer::gtk_window_of(std::string_view label) const { return GTK_WINDOW(require(label).window); }

void GtkWindowLayer::allow_next_navigation(std::string_view label) { require(label).allow_navigation = true; }

// Skips the question to the application that on_delete() asks, but on_destroy() still runs.
void GtkWindowLayer::destroy(std::string_view label) { gtk_widget_destroy(require(label).window); }

// ---- signals

gboolean GtkWindowLayer::on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  // Once the destroy returns, on_destroy() has freed w, so it must not be used again. TRUE stops
  // GTK's default handler, which would destroy the window even when the application said no.
  if (on_close_requested(w->layer->app_, w->label)) gtk_widget_destroy(widget);
  return TRUE;
}

void GtkWindowLayer::on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  GtkWindowLayer* layer = w->layer;
  // The handlers go before the record is freed, since they carry w as a raw pointer and the
  // objects may live on for a moment. The erase below frees w, so only the layer pointer saved
  // above is used after it.
  g_signal_handlers_disconnect_by_data(w->view, w);
  g_signal_handlers_disconnect_by_data(w->content, w);
  g_signal_handlers_disconnect_by_data(w->window, w);
  g_object_unref(w->content);
  g_object_unref(w->accelerators);
  std::erase_if(layer->windows_, [w](const std::unique_ptr<Window>& owned) { return owned.get() == w; });
  // The last window gone asks for an exit without a code, which the shell
  // refuses: the tray and the menu keep the application.
  if (layer->windows_.empty() && on_exit_requested(layer->app_, std::nullopt)) layer->exit(0);
}

void GtkWindowLayer::on_active(GObject*, GParamSpec*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  const bool active = gtk_window_is_active(GTK_WINDOW(w->window));
  if (active) gtk_window_set_urgency_hint(GTK_WINDOW(w->window), FALSE);
  on_focus_changed(w->layer->app_, w->label, active);
}

gboolean GtkWindowLayer::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* raw = webkit_uri_request_get_uri(request);
  const std::string uri = raw == nullptr ? std::string() : std::string(raw);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // No new web view is opened for such a request. It is refused, and only a link click with a
    // scheme from opens_outside() goes on to the desktop's handler, so a window opened by a script
    // does not reach it.
    webkit_policy_decision_ignore(decision);
    if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
        gtk_layer_detail::opens_outside(uri)) {
      GError* error = nullptr;
      if (!gtk_show_uri_on_window(GTK_WINDOW(w->window), uri.c_str(), GDK_CURRENT_TIME, &error)) {
        log::warn("cannot open " + uri + ": " + (error ? error->message : "unknown error"));
        g_clear_error(&error);
      }
    }
    return TRUE;
  }
  // The test hook's pass is for the one navigation it starts.
  const bool allowed = std::exchange(w->allow_navigation, false);
  if (allowed || gtk_layer_detail::navigable(uri)) return FALSE;
  log::info("navigation refused: " + uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean GtkWindowLayer::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data) {
  auto* w = static_cast<Window*>(data);
  GtkWindowLayer& layer = *w->layer;
  // Both references are taken because the answer may come long after this handler returns; each
  // path that answers also releases them once.
  const gtk_layer_detail::PendingReply pending{webkit_script_message_reply_ref(reply),
                                               JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
  const auto refuse = [&](const std::string& text) {
    pending.answer(bridge_reply_text(false, codec::JsonValue(text)));
    pending.release();
  };
  if (!jsc_value_is_string(value)) {
    refuse("a message must be text");
    // TRUE tells WebKit that the reply is dealt with here, even for a refusal.
    return TRUE;
  }
  char* raw = jsc_value_to_string(value);
  const std::string text = raw == nullptr ? std::string() : std::string(raw);
  g_free(raw);
  BridgeMessage message;
  try {
    message = read_bridge_message(text);
  } catch (const std::exception& e) {
    refuse(e.what());
    return TRUE;
  }
  // The sender is judged by the message together with the view's current address, before a message
  // of any kind is acted on.
  if (!sender_allowed(message, gtk_layer_detail::view_uri(w->view))) {
    refuse(std::string(kNotAppPageText));
    return TRUE;
  }
  switch (message.message.kind) {
    case ViewMessage::Kind::emit:
      layer.app_.deliver_view_event(message.message.name, message.message.body.dump());
      pending.answer(bridge_reply_text(true, nullptr));
      pending.release();
      return TRUE;
    case ViewMessage::Kind::log:
      kWebviewLog.write(message.message.level, message.message.message);
      pending.answer(bridge_reply_text(true, nullptr));
      pending.release();
      return TRUE;
    case ViewMessage::Kind::invoke:
      break;
  }
  // The answer may come from any thread; the engine takes it on the main
  // thread.
  std::shared_ptr<GtkLoop> loop = layer.loop_;
  Call call;
  call.command = std::move(message.message.name);
  call.args = std::make_shared<const codec::JsonValue>(std::move(message.message.body));
  call.window = w->label;
  // The lambda holds the loop and the pending references but no window, so an answer can arrive
  // after the window has closed. The reply text is made on the answering thread; the JavaScript
  // objects are touched only on the loop's thread.
  call.reply = Reply([loop, pending](bool ok, const codec::JsonValue& answer) {
    std::string reply_text = bridge_reply_text(ok, answer);
    if (loop->on_loop_thread()) {
      pending.answer(reply_text);
      pending.release();
      return;
    }
    (void)loop->post([pending, reply_text = std::move(reply_text)] {
      pending.answer(reply_text);
      pending.release();
    });
  });
  layer.app_.dispatcher().dispatch_or_reject(std::move(call));
  return TRUE;
}

void GtkWindowLayer::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* layer = static_cast<const GtkWindowLayer*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  SchemeResponse response = layer->scheme_.serve(uri == nullptr ? std::string_view() : std::string_view(uri));
  // The bytes object borrows the string's buffer without a copy, so the string lives on the heap
  // and is deleted when the last reference to the bytes goes; the stream may still be read after
  // this function returns.
  auto* body = new std::string(std::move(response.body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(), [](gpointer owned) {
    delete static_cast<std::string*>(owned);
  }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(answer, response.mime.c_str());
  // The type as a header too, for the page's fetch() to read.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", response.mime.c_str());
  // The response takes ownership of headers here, so unlike the other objects they are not
  // unreferenced below.
  webkit_uri_scheme_response_set_http_headers(answer, headers);
  webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.status),
                                        response.status == 200 ? "OK" : "Not Found");
  webkit_uri_scheme_request_finish_with_response(request, answer);
  g_object_unref(answer);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void GtkWindowLayer::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                               gpointer data) {
  auto* w = static_cast<Window*>(data);
  log::error("the web view of window " + w->label + " ended (" +
             (reason == WEBKIT_WEB_PROCESS_CRASHED ? std::string("crashed") : std::string("out of memory")) +
             "); reloading it");
  // The view stays without a page once its web process has ended; the reload starts a new process
  // for the same address.
  webkit_web_view_reload(w->view);
}

}  // namespace quenlor::app
