/*
 * Keeps windows, menu, badge and notifications as plain records in memory, so the application can
 * run without a display and be driven by IPC lines. The line handlers find the layer through the
 * App and play the user: they focus or close a window, choose a menu item, ask to exit, or print
 * the whole record. One mutex guards all the records; methods ending in _locked expect it held,
 * and it is released before the application's focus and close handlers run. Faults set in advance
 * make chosen operations fail.
 */
#include "app/shell/window/headless_window_layer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "app/shell/app_error.h"
#include "app/shell/main_thread.h"
#include "app/shell/menu/menu_events.h"
#include "app/shell/run_events.h"
#include "app/shell/services.h"
#include "app/shell/view_messages.h"

namespace quenlor::app {
namespace headless_detail {

using codec::JsonValue;

// A logical length as JSON: whole lengths as integers (1000, not 1000.0).
JsonValue length_json(double value) {
  // Below 9.0e15 a double holds whole numbers exactly (the limit is 2^53, about 9.007e15) and the
  // cast cannot overflow. So 1000.0 becomes 1000, while 1000.5, infinities and NaN stay doubles.
  if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 9.0e15) {
    return static_cast<std::int64_t>(value);
  }
  return value;
}

JsonValue window_json(const WindowInfo& w) {
  JsonValue out = JsonValue::object();
  out["label"] = w.label;
  out["url"] = w.url;
  out["title"] = w.title;
  out["width"] = length_json(w.size.width);
  out["height"] = length_json(w.size.height);
  out["minWidth"] = length_json(w.min_size.width);
  out["minHeight"] = length_json(w.min_size.height);
  out["visible"] = w.visible;
  out["focused"] = w.focused;
  return out;
}

JsonValue texts_json(const std::vector<std::string>& texts) {
  JsonValue out = JsonValue::array();
  for (const auto& t : texts) out.push_back(t);
  return out;
}

// Throws both when no layer is installed and when the installed one is of another kind, so the
// line handlers never get a null layer.
std::shared_ptr<HeadlessWindowLayer> headless_layer(const App& app) {
  auto layer = std::dynamic_pointer_cast<HeadlessWindowLayer>(window_layer_of(app));
  if (!layer) throw AppError("the application has no headless window");
  return layer;
}

void window_line(App& app, const JsonValue& line, IpcLineOutput&) {
  auto layer = headless_layer(app);
  // Both members are read before anything is done, so a line without "op" changes nothing.
  const std::string label = view_text_member(line, "label");
  const std::string op = view_text_member(line, "op");
  if (op == "focus" || op == "blur") {
    layer->user_focus(label, op == "focus");
  } else if (op == "close") {
    layer->user_close(label);
  } else {
    throw AppError("unknown window op " + op + " (focus, blur or close)");
  }
}

void menu_line(App& app, const JsonValue& line, IpcLineOutput&) {
  (void)headless_layer(app);
  // The layer itself is not needed for a menu choice; the lookup above only refuses the line when
  // there is no headless window.
  route_menu_choice(app, view_text_member(line, "id"));
}

void exit_line(App& app, const JsonValue& line, IpcLineOutput& output) {
  auto layer = headless_layer(app);
  // Stays empty when the line has no "code" or a null one, which tells on_exit_requested that no
  // status was given.
  std::optional<int> code;
  if (const auto found = line.find("code"); found != line.end() && !found->is_null()) {
    // A status beyond a byte would reach the parent wrapped (256 as 0,
    // success), so it is refused rather than passed on.
    if (!found->is_number_integer() || found->get<std::int64_t>() < 0 || found->get<std::int64_t>() > 255) {
      throw AppError("`code` must be an integer from 0 to 255");
    }
    code = static_cast<int>(found->get<std::int64_t>());
  }
  // A refusal ends the line here: no exit code is recorded and the output is not told to exit.
  if (!on_exit_requested(app, code)) return;
  layer->exit(*code);
  output.exit(*code);
}

void shell_line(App& app, const JsonValue&, IpcLineOutput& output) {
  // The line runs on the main thread, behind every window task posted
  // before it was read.
  JsonValue out = JsonValue::object();
  out["type"] = "shell";
  out["value"] = headless_layer(app)->shell_json();
  output.write(out);
}

}  // namespace headless_detail

HeadlessWindowLayer::HeadlessWindowLayer(App& app, std::shared_ptr<ViewSink> views)
    : app_(app), views_(std::move(views)) {}

// The caller holds mutex_ and uses the iterator before releasing it, since adding or erasing a
// window can invalidate it. An unknown label throws, so the result can be dereferenced without
// comparing it to end().
std::vector<WindowInfo>::iterator HeadlessWindowLayer::find_locked(std::string_view label) {
  const auto found = std::find_if(windows_.begin(), windows_.end(), [&](const WindowInfo& w) { return w.label == label; });
  if (found == windows_.end()) throw AppError(no_window_text(label));
  return found;
}

// Reading a fault does not clear it: the operation keeps failing until set_fault stores nothing
// for it.
std::optional<std::string> HeadlessWindowLayer::fault_locked(Fault fault) const {
  return faults_[static_cast<std::size_t>(fault)];
}

// Gives focus to one window and takes it from the rest in a single pass. A label that matches none
// would leave every window unfocused, so callers make sure the window exists first.
void HeadlessWindowLayer::focus_locked(std::string_view label) {
  for (WindowInfo& w : windows_) w.focused = w.label == label;
}

std::vector<WindowInfo> HeadlessWindowLayer::windows() const {
  std::lock_guard held(mutex_);
  return windows_;
}

std::optional<WindowInfo> HeadlessWindowLayer::window(std::string_view label) const {
  std::lock_guard held(mutex_);
  for (const WindowInfo& w : windows_) {
    if (w.label == label) return w;
  }
  return std::nullopt;
}

void HeadlessWindowLayer::create_window(const WindowSpec& spec) {
  std::lock_guard held(mutex_);
  // The fault and the duplicate label are both checked before the list changes, so a failed call
  // leaves the windows as they were. Labels must stay unique because find_locked stops at the
  // first match.
  if (const auto failure = fault_locked(Fault::create_window)) throw AppError(*failure);
  for (const WindowInfo& w : windows_) {
    if (w.label == spec.label) throw AppError("a window labelled " + spec.label + " is open already");
  }
  windows_.push_back({spec.label, spec.url, spec.title, spec.size, spec.min_size, 1.0, true, false});
  // Runs after the new entry is in the list, so the pass reaches it as well as the window that
  // loses focus. Without spec.focused the current focus stays.
  if (spec.focused) focus_locked(spec.label);
}

void HeadlessWindowLayer::show(std::string_view label) {
  std::lock_guard held(mutex_);
  find_locked(label)->visible = true;
}

void HeadlessWindowLayer::hide(std::string_view label) {
  std::lock_guard held(mutex_);
  auto w = find_locked(label);
  w->visible = false;
  // A hidden window gives up its focus, and no other window receives it.
  w->focused = false;
}

// Takes the same path as a user's focus, so on_focus_changed runs for it too.
void HeadlessWindowLayer::focus(std::string_view label) { user_focus(label, true); }

void HeadlessWindowLayer::reload(std::string_view label) {
  std::lock_guard held(mutex_);
  (void)find_locked(label);
  // An unknown label is reported ahead of the fault, and only a reload that passes both checks is
  // recorded.
  if (const auto failure = fault_locked(Fault::reload)) throw AppError(*failure);
  reloads_.emplace_back(label);
}

void HeadlessWindowLayer::request_attention(std::string_view label, AttentionKind kind) {
  std::lock_guard held(mutex_);
  (void)find_locked(label);
  // The two lists run in parallel: entry i of one belongs to entry i of the other, and shell_json
  // reads them by that index. They must grow together.
  attention_.emplace_back(label);
  attention_kinds_.emplace_back(kind);
}

void HeadlessWindowLayer::set_badge(std::optional<std::string> text) {
  std::lock_guard held(mutex_);
  badge_ = std::move(text);
}

std::optional<std::string> HeadlessWindowLayer::notify(std::string_view title, std::string_view body) {
  std::lock_guard held(mutex_);
  // The failure is returned as text, not thrown as in create_window, reload and set_menu, and the
  // notification is not recorded.
  if (auto failure = fault_locked(Fault::notification)) return failure;
  notifications_.push_back({std::string(title), std::string(body)});
  return std::nullopt;
}

void HeadlessWindowLayer::set_menu(const MenuModel& menu) {
  std::lock_guard held(mutex_);
  if (const auto failure = fault_locked(Fault::set_menu)) throw AppError(*failure);
  menu_ = menu;
}

std::optional<std::string> HeadlessWindowLayer::post(std::function<void()> task) {
  // The task is handed on without taking mutex_, so it may call the layer's methods when it runs.
  app_.main_thread().post(std::move(task));
  return std::nullopt;
}

void HeadlessWindowLayer::exit(int code) {
  std::lock_guard held(mutex_);
  // Only records the code for exit_code() to read; nothing is stopped here.
  exit_code_ = code;
}

std::optional<std::string> HeadlessWindowLayer::deliver(std::string_view event, const codec::JsonValue& payload) {
  // Without a sink the event is dropped and the call counts as a success.
  if (!views_) return std::nullopt;
  return views_->deliver(event, payload);
}

void HeadlessWindowLayer::user_focus(std::string_view label, bool focused) {
  {
    std::lock_guard held(mutex_);
    auto w = find_locked(label);
    if (focused) {
      focus_locked(label);
    } else {
      // A blur touches this window alone; focus moves to no other.
      w->focused = false;
    }
  }
  on_focus_changed(app_, label, focused);
}

void HeadlessWindowLayer::user_close(std::string_view label) {
  {
    std::lock_guard held(mutex_);
    (void)find_locked(label);
  }
  // Asked without the lock, for the same reason as in user_focus. A refusal leaves the window in
  // the list.
  if (!on_close_requested(app_, label)) return;
  std::lock_guard held(mutex_);
  // The list may have changed while the handler ran, so the window is looked up again by label; if
  // it is already gone, nothing is erased.
  std::erase_if(windows_, [&](const WindowInfo& w) { return w.label == label; });
}

std::optional<std::string> HeadlessWindowLayer::badge() const {
  std::lock_guard held(mutex_);
  return badge_;
}

std::vector<ShownNotification> HeadlessWindowLayer::notifications() const {
  std::lock_guard held(mutex_);
  return notifications_;
}

std::vector<std::string> HeadlessWindowLayer::attention_requests() const {
  std::lock_guard held(mutex_);
  return attention_;
}

std::vector<std::string> HeadlessWindowLayer::reloads() const {
  std::lock_guard held(mutex_);
  return reloads_;
}

MenuModel HeadlessWindowLayer::menu() const {
  std::lock_guard held(mutex_);
  return menu_;
}

std::optional<int> HeadlessWindowLayer::exit_code() const {
  std::lock_guard held(mutex_);
  return exit_code_;
}

codec::JsonValue HeadlessWindowLayer::shell_json() const {
  using namespace headless_detail;
  // Held for the whole build, so the parts of the record belong to one moment. The public getters
  // lock the same mutex and cannot be called from here; the fields are read directly.
  std::lock_guard held(mutex_);
  JsonValue out = JsonValue::object();
  JsonValue windows = JsonValue::array();
  for (const WindowInfo& w : windows_) windows.push_back(window_json(w));
  out["windows"] = std::move(windows);
  out["menu"] = menu_json(menu_);
  // No badge is null, which keeps it distinct from a badge with an empty text.
  out["badge"] = badge_ ? JsonValue(*badge_) : JsonValue(nullptr);
  JsonValue notifications = JsonValue::array();
  for (const ShownNotification& n : notifications_) {
    JsonValue one = JsonValue::object();
    one["title"] = n.title;
    one["body"] = n.body;
    notifications.push_back(std::move(one));
  }
  out["notifications"] = std::move(notifications);
  out["attention"] = texts_json(attention_);
  JsonValue requests = JsonValue::array();
  // "attention" above lists the labels alone; this list pairs each label with its kind, in the
  // order the requests came.
  for (std::size_t i = 0; i < attention_.size(); ++i) {
    JsonValue one = JsonValue::object();
    one["label"] = attention_[i];
    one["kind"] = std::string(attention_kind_text(attention_kinds_[i]));
    requests.push_back(std::move(one));
  }
  out["attentionRequests"] = std::move(requests);
  out["reloads"] = texts_json(reloads_);
  return out;
}

void HeadlessWindowLayer::set_fault(Fault fault, std::optional<std::string> text) {
  std::lock_guard held(mutex_);
  // Storing nothing clears the fault, and the operation works again.
  faults_[static_cast<std::size_t>(fault)] = std::move(text);
}

void setup_headless_window(App& app) {
  // The sink is taken once, at set-up; one that the App gains later would not reach this layer.
  auto layer = std::make_shared<HeadlessWindowLayer>(app, app.view_sink());
  // Installed before the menu and the main window are made, so code that looks the layer up
  // through the App finds it from then on.
  install_window_layer(app, layer);
  layer->set_menu(build_app_menu({}));
  layer->create_window(main_window_spec());
}

void install_headless_window(AppServices& services) {
  // Only stores functions; no layer exists until setup_window is called. The line handlers look
  // the layer up anew for each line and throw until it is installed.
  services.setup_window = setup_headless_window;
  services.ipc_lines["window"] = headless_detail::window_line;
  services.ipc_lines["menu"] = headless_detail::menu_line;
  services.ipc_lines["exit"] = headless_detail::exit_line;
  services.ipc_lines["shell"] = headless_detail::shell_line;
}

}  // namespace quenlor::app
