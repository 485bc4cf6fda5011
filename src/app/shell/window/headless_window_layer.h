#pragma once
// HeadlessWindowLayer: the window layer with no toolkit. Windows, the menu,
// the badge, the notifications shown, the attention requests and the page
// reloads are records in memory, shown on request (shell_json); events to
// the windows go on to the sink the App had before (the output of `quenlor
// ipc`, a test's recorder); tasks are posted to the App's main thread.
// What the user does comes in through user_focus and user_close, which
// report to the shell as a toolkit would (run_events.h).
//
// `quenlor ipc` runs with it (install_headless_window): the window's set-up
// creates the layer, installs the menu of no recent documents and opens the
// main window ("main", "index.html", "Quenlor", 1000 × 800, at least
// 600 × 400, scale 1, visible and focused), and the session gains the lines
//   {"type":"window","label":L,"op":"focus"|"blur"|"close"}
//       the user focuses, leaves or closes the window L
//   {"type":"menu","id":ID}           the user chooses a menu item
//   {"type":"exit"} {"type":"exit","code":N}
//       an exit request (refused without a code, which prints nothing; with
//       a code from 0 to 255 the session ends with status N after the exit)
//   {"type":"shell"}
//       answered {"type":"shell","value":{"windows":[...],"menu":[...],
//       "badge":T|null,"notifications":[{"title","body"}],"attention":[L,...],
//       "attentionRequests":[{"label":L,"kind":"informational"|"critical"}],
//       "reloads":[L,...]}} once the window tasks posted before it have run;
//       windows {"label","url","title","width","height","minWidth",
//       "minHeight","visible","focused"} in creation order
// A line that names no window, or an unknown op, answers an error line.
//
// Thread-safe.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/menu/app_menu.h"
#include "app/shell/window/window_layer.h"

namespace quenlor::app {

struct AppServices;

struct ShownNotification {
  std::string title;
  std::string body;
  bool operator==(const ShownNotification&) const = default;
};

class HeadlessWindowLayer final : public WindowLayer {
 public:
  // `views`: where events to the windows go; nowhere when empty.
  HeadlessWindowLayer(App& app, std::shared_ptr<ViewSink> views);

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
  // Keeps the code for the loop's owner (the `quenlor ipc` session ends
  // with it).
  void exit(int code) override;
  std::optional<std::string> deliver(std::string_view event, const codec::JsonValue& payload) override;

  // ---- what the user does
  // The window gains or loses the focus (gaining it takes it from the
  // others).
  void user_focus(std::string_view label, bool focused);
  // The user asks to close the window; it closes when the shell lets it.
  void user_close(std::string_view label);

  // ---- the records
  std::optional<std::string> badge() const;
  std::vector<ShownNotification> notifications() const;
  std::vector<std::string> attention_requests() const;
  std::vector<std::string> reloads() const;
  MenuModel menu() const;
  std::optional<int> exit_code() const;
  codec::JsonValue shell_json() const;

  // ---- failures the toolkit may give, for the tests: while set, the
  // operation fails with `text`.
  enum class Fault : std::uint8_t { notification, set_menu, reload, create_window };
  void set_fault(Fault fault, std::optional<std::string> text);

 private:
  std::vector<WindowInfo>::iterator find_locked(std::string_view label);
  std::optional<std::string> fault_locked(Fault fault) const;
  void focus_locked(std::string_view label);

  App& app_;
  const std::shared_ptr<ViewSink> views_;
  mutable std::mutex mutex_;
  std::vector<WindowInfo> windows_;
  MenuModel menu_;
  std::optional<std::string> badge_;
  std::vector<ShownNotification> notifications_;
  std::vector<std::string> attention_;
  std::vector<AttentionKind> attention_kinds_;  // beside attention_
  std::vector<std::string> reloads_;
  std::optional<int> exit_code_;
  std::optional<std::string> faults_[4];
};

// The window's set-up of a headless application (see above).
void setup_headless_window(App& app);
// Installs that set-up and the session's lines above.
void install_headless_window(AppServices& services);

}  // namespace quenlor::app
