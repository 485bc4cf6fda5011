/*
 * Lists the monitors and windows of an X display and reads their names and sizes. Queries that
 * need the server open a short-lived Connection, read through the property and monitor helpers,
 * and copy the answers into plain structs before it closes. One process-wide error handler marks
 * the connection an X error arrived on, and take_error reads and clears that mark, which is how a
 * window destroyed while being read gets noticed. Monitor ids are list positions counted from 1,
 * looked up afresh by each query, so they follow the current layout.
 */
#include "app/capture/engine/targets.h"

// clang-format off
#include "app/capture/engine/x11_support.h"
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
// clang-format on

#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "common/log/log.h"

namespace quenlor::capture {

namespace x11 {

namespace {

// Guards g_connections. The error handler takes it from inside Xlib calls, so no Xlib call may be
// made while it is held: an error delivered then would lock it twice on one thread.
std::mutex g_connections_mutex;
std::map<::Display*, bool> g_connections;  // ours, and whether an error arrived

// The X extension libraries keep one list of displays per extension, which
// a display's first use of the extension adds to and its close removes
// from; with grab threads opening and closing their own connections at
// once, those updates corrupted the heap. Opening (with the first use of
// every extension we call) and closing happen one at a time.
std::mutex g_lifecycle_mutex;
XErrorHandler g_previous_handler = nullptr;

// Runs inside whichever Xlib call reads the error. For a display in the map it only sets the flag;
// for others it passes the event on, after the lock's scope has ended, so the previous handler
// runs without our mutex.
int record_error(::Display* display, XErrorEvent* event) {
  {
    std::lock_guard lock(g_connections_mutex);
    const auto it = g_connections.find(display);
    if (it != g_connections.end()) {
      it->second = true;
      return 0;
    }
  }
  return g_previous_handler != nullptr ? g_previous_handler(display, event) : 0;
}

// Xlib has one error handler for the whole process, hence the saved predecessor. call_once also
// makes a second thread wait until the setup is complete before it opens a display, and
// XInitThreads has to come before that opening for the display to get its own locking.
void install_handler_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    g_previous_handler = XSetErrorHandler(record_error);
  });
}

}  // namespace

Connection::Connection() {
  install_handler_once();
  // A busy server now and then refuses a connection it would take a moment
  // later; a few short retries keep one refusal from failing a capture.
  for (int attempt = 0; attempt < 5 && display_ == nullptr; ++attempt) {
    // Slept before the lifecycle lock is taken, so other threads can open and close meanwhile.
    // Five attempts have four pauses, at most about 80 ms of waiting before display_ is left null.
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::lock_guard lifecycle(g_lifecycle_mutex);
    display_ = XOpenDisplay(nullptr);
    if (display_ != nullptr) {
      // The answers are discarded: the calls are made for the list entries they add while the lock
      // is held. Another extension used on these connections would need its query here too.
      int event_base = 0, error_base = 0;
      (void)XShmQueryExtension(display_);
      (void)XFixesQueryExtension(display_, &event_base, &error_base);
      (void)XRRQueryExtension(display_, &event_base, &error_base);
    }
  }
  if (display_ != nullptr) {
    std::lock_guard lock(g_connections_mutex);
    g_connections[display_] = false;
  }
}

Connection::~Connection() {
  if (display_ == nullptr) return;
  {
    // Erased before the close, because once the display is freed a new connection may get the same
    // address, and a later erase would remove that connection's entry.
    std::lock_guard lock(g_connections_mutex);
    g_connections.erase(display_);
  }
  std::lock_guard lifecycle(g_lifecycle_mutex);
  XCloseDisplay(display_);
}

// Needs an open display. Reading clears the flag, so each call answers for the requests made since
// the one before.
bool Connection::take_error() {
  // Waits until the server has handled every request sent so far, so that their errors have
  // reached record_error. It must precede the lock, which record_error takes itself. False keeps
  // queued events.
  XSync(display_, False);
  std::lock_guard lock(g_connections_mutex);
  bool& flag = g_connections[display_];
  const bool was = flag;
  flag = false;
  return was;
}

// Returns nothing when the property is missing or does not have 8-bit items. A property of another
// type than the one asked for comes back with no items, so an empty string is possible too and
// callers must test for it.
std::optional<std::string> text_property(::Display* d, ::Window w, const char* atom_name, bool utf8) {
  const Atom atom = XInternAtom(d, atom_name, False);
  const Atom type = utf8 ? XInternAtom(d, "UTF8_STRING", False) : AnyPropertyType;
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // The length is counted in 32-bit units: 65,536 of them allow up to 262,144 bytes, and a longer
  // value is cut there.
  if (XGetWindowProperty(d, w, atom, 0, 1 << 16, False, type, &actual, &format, &count, &after, &data) != Success ||
      data == nullptr) {
    return std::nullopt;
  }
  std::optional<std::string> out;
  if (format == 8) out = std::string(reinterpret_cast<const char*>(data), count);
  XFree(data);
  return out;
}

std::vector<unsigned long> cardinal_property(::Display* d, ::Window w, const char* atom_name, Atom type) {
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  if (XGetWindowProperty(d, w, XInternAtom(d, atom_name, False), 0, 1 << 16, False, type, &actual, &format, &count,
                         &after, &data) != Success ||
      data == nullptr) {
    return out;
  }
  if (format == 32) {
    // Xlib hands out 32-bit items as an array of C longs, eight bytes each on 64-bit Linux, so
    // reading them as 32-bit integers would give wrong values.
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    out.assign(values, values + count);
  }
  XFree(data);
  return out;
}

std::vector<::Window> window_property(::Display* d, ::Window w, const char* atom_name) {
  std::vector<::Window> out;
  for (unsigned long v : cardinal_property(d, w, atom_name, XA_WINDOW)) out.push_back(v);
  return out;
}

// The result is never empty, and its order defines the display ids used by the callers.
std::vector<Monitor> monitors(::Display* d) {
  std::vector<Monitor> out;
  int event_base = 0, error_base = 0;
  if (XRRQueryExtension(d, &event_base, &error_base)) {
    int count = 0;
    XRRMonitorInfo* info = XRRGetMonitors(d, DefaultRootWindow(d), True, &count);
    for (int i = 0; info != nullptr && i < count; ++i) {
      Monitor m;
      if (info[i].name != 0) {
        if (char* name = XGetAtomName(d, info[i].name)) {
          m.name = name;
          XFree(name);
        }
      }
      m.x = info[i].x;
      m.y = info[i].y;
      m.width = static_cast<unsigned>(info[i].width);
      m.height = static_cast<unsigned>(info[i].height);
      out.push_back(std::move(m));
    }
    if (info != nullptr) XRRFreeMonitors(info);
  }
  // Covers both a server without XRandR and one that reports no monitor. The single entry sits at
  // 0,0 and has no name, so callers show their "Unknown Display" text for it.
  if (out.empty()) {
    Monitor whole;
    whole.width = static_cast<unsigned>(DisplayWidth(d, DefaultScreen(d)));
    whole.height = static_cast<unsigned>(DisplayHeight(d, DefaultScreen(d)));
    out.push_back(whole);
  }
  return out;
}

}  // namespace x11

namespace {

std::string optional_debug(const std::optional<std::string>& v) {
  return v ? "Some(\"" + *v + "\")" : "None";
}

// Fields that cannot be read keep their defaults. The caller must ask take_error afterwards, since
// a window that vanished halfway leaves a partly filled record.
X11WindowInfo read_window(::Display* d, ::Window w) {
  X11WindowInfo info;
  info.id = static_cast<std::uint32_t>(w);
  auto name = x11::text_property(d, w, "_NET_WM_NAME", true);
  if (!name || name->empty()) name = x11::text_property(d, w, "WM_NAME", false);
  info.name = name.value_or("");
  XClassHint hint{};
  // Xlib allocates the two strings separately, so they are copied and each is freed on its own.
  if (XGetClassHint(d, w, &hint) != 0) {
    if (hint.res_name != nullptr) info.wm_instance = std::string(hint.res_name);
    if (hint.res_class != nullptr) info.wm_class = std::string(hint.res_class);
    if (hint.res_name != nullptr) XFree(hint.res_name);
    if (hint.res_class != nullptr) XFree(hint.res_class);
  }
  const auto pid = x11::cardinal_property(d, w, "_NET_WM_PID", XA_CARDINAL);
  if (!pid.empty()) info.pid = static_cast<std::int32_t>(pid.front());
  const Atom dock = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DOCK", False);
  const Atom desktop = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
  for (unsigned long type : x11::cardinal_property(d, w, "_NET_WM_WINDOW_TYPE", XA_ATOM)) {
    if (type == dock || type == desktop) info.dock_or_desktop = true;
  }
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(d, w, &attributes) != 0) {
    info.viewable = attributes.map_state == IsViewable;
    info.override_redirect = attributes.override_redirect != 0;
    info.width = static_cast<std::uint32_t>(attributes.width);
    info.height = static_cast<std::uint32_t>(attributes.height);
    int x = 0, y = 0;
    ::Window child = 0;
    // The attributes give a position relative to the parent, which under many window managers is a
    // frame around the window. Translating the window's own corner 0,0 gives its place on the root
    // instead.
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
    info.x = x;
    info.y = y;
  }
  return info;
}

std::vector<X11WindowInfo> top_level_windows(x11::Connection& c) {
  std::vector<X11WindowInfo> out;
  ::Display* d = c.get();
  std::vector<::Window> ids = x11::window_property(d, c.root(), "_NET_CLIENT_LIST");
  const bool managed = !ids.empty();
  if (!managed) {
    ::Window root_return = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    // Without a client list the root's direct children are taken, which include unmapped helper
    // windows; the viewable test in the loop below removes those. Windows from a client list stay
    // even when unmapped, such as minimized ones.
    if (XQueryTree(d, c.root(), &root_return, &parent, &children, &count) != 0) {
      ids.assign(children, children + count);
      if (children != nullptr) XFree(children);
    }
  }
  for (::Window w : ids) {
    X11WindowInfo info = read_window(d, w);
    // Asked once per window, so an error from one window is cleared before the next is read.
    if (c.take_error()) continue;  // gone while being read
    if (!managed && !info.viewable) continue;
    out.push_back(std::move(info));
  }
  return out;
}

}  // namespace

std::string window_debug_text(const Window& w) {
  return "Window { id: " + std::to_string(w.id) + ", title: \"" + w.title +
         "\", app_name: " + optional_debug(w.app_name) + ", bundle_identifier: " + optional_debug(w.bundle_identifier) +
         ", process_id: " + (w.process_id ? "Some(" + std::to_string(*w.process_id) + ")" : std::string("None")) +
         ", visible: " + (w.visible ? "true" : "false") + ", raw_handle: " + std::to_string(w.raw_handle) + " }";
}

bool is_supported() {
  x11::Connection c;
  return static_cast<bool>(c);
}

std::vector<X11WindowInfo> list_top_level_windows() {
  x11::Connection c;
  if (!c) return {};
  return top_level_windows(c);
}

std::string get_display_name(std::uint32_t id) {
  x11::Connection c;
  if (c) {
    const auto all = x11::monitors(c.get());
    // Ids start at 1, and testing for 0 first keeps id - 1 from wrapping round. With two monitors,
    // id 2 reads all[1], while id 3 gives "Unknown Display 3".
    if (id >= 1 && id <= all.size() && !all[id - 1].name.empty()) return all[id - 1].name;
  }
  return "Unknown Display " + std::to_string(id);
}

Display main_display() {
  return Display{1, get_display_name(1), 1};
}

std::vector<Target> get_all_targets() {
  std::vector<Target> out;
  x11::Connection c;
  if (!c) return out;
  const auto all = x11::monitors(c.get());
  for (std::size_t i = 0; i < all.size(); ++i) {
    const auto id = static_cast<std::uint32_t>(i + 1);
    out.emplace_back(Display{id, all[i].name.empty() ? "Unknown Display " + std::to_string(id) : all[i].name, id});
  }
  for (const X11WindowInfo& info : top_level_windows(c)) {
    // Untitled windows are left out of the targets, though list_top_level_windows still returns
    // them.
    if (info.name.empty()) continue;
    Window w;
    w.id = w.raw_handle = info.id;
    w.title = info.name;
    w.app_name = info.wm_class;
    w.bundle_identifier = info.wm_instance;
    w.process_id = info.pid;
    w.visible = info.viewable;
    out.emplace_back(std::move(w));
  }
  return out;
}

// A display that cannot be found gives 0 by 0, but a window that cannot be measured gives 1200 by
// 800, so a caller cannot tell that fallback from a real size.
std::pair<std::uint64_t, std::uint64_t> get_target_dimensions(const Target& target) {
  x11::Connection c;
  if (const auto* display = std::get_if<Display>(&target)) {
    if (!c) return {0, 0};
    const auto all = x11::monitors(c.get());
    if (display->raw_handle >= 1 && display->raw_handle <= all.size()) {
      const auto& m = all[display->raw_handle - 1];
      return {m.width, m.height};
    }
    return {0, 0};
  }
  const auto& window = std::get<Window>(target);
  if (c) {
    XWindowAttributes attributes{};
    const Status ok = XGetWindowAttributes(c.get(), window.raw_handle, &attributes);
    // take_error comes first so that the sync always happens. A stale window id raises an X error,
    // which is recorded here and leads to the fallback below.
    if (!c.take_error() && ok != 0 && attributes.width > 0 && attributes.height > 0) {
      log::debug("Found window dimensions from X11: " + std::to_string(attributes.width) + "x" +
                 std::to_string(attributes.height) + " for window " + std::to_string(window.raw_handle));
      return {static_cast<std::uint64_t>(attributes.width), static_cast<std::uint64_t>(attributes.height)};
    }
  }
  log::warn("Could not find window " + std::to_string(window.raw_handle) + " in X11 content");
  return {1200, 800};
}

double get_scale_factor(const Target&) {
  return 1.0;
}

}  // namespace quenlor::capture
