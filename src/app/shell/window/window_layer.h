#pragma once
// WindowLayer: what the application needs of the desktop around it. The
// shell's commands, its menu routing, the attention notices and the run
// events go through this interface only; a layer puts a toolkit behind it
// (GTK and WebKit), or keeps everything in memory (HeadlessWindowLayer,
// headless_window_layer.h: `quenlor ipc` and the tests).
//
// Windows are web-view windows named by a label, "main" being the first;
// sizes are logical (physical pixels divided by the window's scale).
//
// A layer is also the App's view sink (app.h): an event emitted by the
// application reaches every window through deliver().
//
// What the user does, a layer reports to the shell on the main thread:
//   menu choices:                     route_menu_choice (menu/menu_events.h)
//   a window asked to close:          on_close_requested (run_events.h);
//                                     the window closes only when it says so
//   a window that gained or lost focus: on_focus_changed
//   an exit request (last window closed: no code; an explicit quit: a code):
//                                     on_exit_requested; when it lets the
//                                     request through, the loop ends and the
//                                     exit steps run before the process goes
//
// Threads: post() and deliver() may be called from any thread; everything
// else on the main thread (the headless layer accepts any thread). A
// failing operation throws AppError with the toolkit's text, unless it says
// otherwise.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/app.h"

namespace quenlor::app {

struct MenuModel;

struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
};

// A window to create.
struct WindowSpec {
  std::string label;
  std::string url;  // the application page, relative to the front end's root
  std::string title;
  LogicalSize size;
  LogicalSize min_size;
  bool focused = true;  // takes the focus when it opens
};

// A window as the layer sees it now.
struct WindowInfo {
  std::string label;
  std::string url;
  std::string title;
  LogicalSize size;
  LogicalSize min_size;
  double scale = 1;
  bool visible = true;
  bool focused = false;
};

enum class AttentionKind : std::uint8_t { informational, critical };
// "informational", "critical".
std::string_view attention_kind_text(AttentionKind kind) noexcept;

class WindowLayer : public ViewSink {
 public:
  // ---- windows
  // In creation order.
  virtual std::vector<WindowInfo> windows() const = 0;
  virtual std::optional<WindowInfo> window(std::string_view label) const = 0;
  virtual void create_window(const WindowSpec& spec) = 0;
  virtual void show(std::string_view label) = 0;
  virtual void hide(std::string_view label) = 0;
  virtual void focus(std::string_view label) = 0;
  // Reloads the window's current page.
  virtual void reload(std::string_view label) = 0;
  // Asks the window system for the user's attention on the window:
  // informational (a bounce, a blinking task-bar entry) or critical
  // (repeated until the application is activated). Either stands until the
  // window takes the focus.
  virtual void request_attention(std::string_view label, AttentionKind kind) = 0;
  void request_attention(std::string_view label) { request_attention(label, AttentionKind::informational); }

  // ---- the application
  // The badge of the application's icon; nothing removes it.
  virtual void set_badge(std::optional<std::string> text) = 0;
  // Shows one system notification; the notification service's error text
  // when it cannot.
  virtual std::optional<std::string> notify(std::string_view title, std::string_view body) = 0;
  // Installs the application menu, replacing the previous one (which stays
  // when this throws).
  virtual void set_menu(const MenuModel& menu) = 0;
  // Runs `task` on the main thread, after the tasks posted before it; the
  // error text when the loop cannot take it (it has ended).
  virtual std::optional<std::string> post(std::function<void()> task) = 0;
  // Ends the event loop with the process's exit status `code` (the exit
  // steps run first).
  virtual void exit(int code) = 0;
};

// The window layer of the application, put under management (app.h) by the
// window's set-up; nothing before it or in an App that has none.
std::shared_ptr<WindowLayer> window_layer_of(const App& app);
// The same; AppError "the application has no window" without one.
std::shared_ptr<WindowLayer> require_window_layer(const App& app);
// Puts `layer` under management and makes it the App's view sink.
void install_window_layer(App& app, std::shared_ptr<WindowLayer> layer);

// The main window of a start: "main", "index.html", "Quenlor", 1000 × 800,
// at least 600 × 400.
inline constexpr std::string_view kMainWindow = "main";
WindowSpec main_window_spec();

// The refusal of an operation on a window that does not exist.
std::string no_window_text(std::string_view label);

}  // namespace quenlor::app
