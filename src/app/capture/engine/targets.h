#pragma once
// What the engine can capture on the X display named by DISPLAY: the
// XRandR monitors in order (id = raw_handle = position + 1) and the
// titled top-level windows (id = raw_handle = the X window id), with their
// sizes in points. X11 has one pixel per point.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace quenlor::capture {

struct Display {
  std::uint32_t id = 0;
  std::string title;
  std::uint32_t raw_handle = 0;
};

struct Window {
  std::uint32_t id = 0;
  std::string title;
  std::optional<std::string> app_name;           // WM_CLASS class
  std::optional<std::string> bundle_identifier;  // WM_CLASS instance
  std::optional<std::int32_t> process_id;        // _NET_WM_PID
  bool visible = false;                          // viewable
  std::uint32_t raw_handle = 0;
};

using Target = std::variant<Display, Window>;

// The debug form of a window, as the daemon's log lines write it.
std::string window_debug_text(const Window& window);

// The X display opens.
bool is_supported();

// Displays first, then windows.
std::vector<Target> get_all_targets();
std::pair<std::uint64_t, std::uint64_t> get_target_dimensions(const Target& target);
double get_scale_factor(const Target& target);
std::string get_display_name(std::uint32_t id);
// The first monitor, named by get_display_name.
Display main_display();

// One top-level window as the window list of the daemon sees it.
struct X11WindowInfo {
  std::uint32_t id = 0;
  std::string name;                        // _NET_WM_NAME, else WM_NAME; may be empty
  std::optional<std::string> wm_class;     // class
  std::optional<std::string> wm_instance;  // instance
  std::optional<std::int32_t> pid;
  bool viewable = false;
  bool override_redirect = false;
  bool dock_or_desktop = false;  // _NET_WM_WINDOW_TYPE dock or desktop
  std::int32_t x = 0, y = 0;     // on the root
  std::uint32_t width = 0, height = 0;
};

// _NET_CLIENT_LIST when a window manager publishes it, else the root's
// mapped children, in stacking order. Empty when the display does not open.
std::vector<X11WindowInfo> list_top_level_windows();

}  // namespace quenlor::capture
