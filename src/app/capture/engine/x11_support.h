#pragma once
// Private to the engine's X11 files (the X headers' macros stay here).
// Each caller opens its own connection: Xlib connections are not shared
// between threads. X errors on these connections are recorded instead of
// ending the process; other connections (the window's own) keep the
// handler that was there before.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <optional>
#include <string>
#include <vector>

namespace quenlor::capture::x11 {

class Connection {
 public:
  Connection();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  ::Display* get() const noexcept { return display_; }
  explicit operator bool() const noexcept { return display_ != nullptr; }
  ::Window root() const noexcept { return DefaultRootWindow(display_); }

  // Whether an X error arrived since the last call (after XSync).
  bool take_error();

 private:
  ::Display* display_ = nullptr;
};

std::optional<std::string> text_property(::Display* d, ::Window w, const char* atom_name, bool utf8);
std::vector<unsigned long> cardinal_property(::Display* d, ::Window w, const char* atom_name, Atom type);
std::vector<::Window> window_property(::Display* d, ::Window w, const char* atom_name);

struct Monitor {
  std::string name;
  int x = 0, y = 0;
  unsigned width = 0, height = 0;
};
// The XRandR monitors in order; the whole screen when XRandR has none.
std::vector<Monitor> monitors(::Display* d);

}  // namespace quenlor::capture::x11
