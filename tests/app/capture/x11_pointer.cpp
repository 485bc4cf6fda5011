/*
 * Each call opens its own connection to the X server and closes it on return, early returns
 * included, so the calls share no state and follow whatever DISPLAY names at that moment.
 */
#include "capture/x11_pointer.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

namespace capture_testing {

namespace {

struct Connection {
  Display* display = XOpenDisplay(nullptr);
  ~Connection() {
    if (display != nullptr) XCloseDisplay(display);
  }
};

}  // namespace

bool warp_pointer(int x, int y) {
  Connection c;
  if (c.display == nullptr) return false;
  XWarpPointer(c.display, 0, DefaultRootWindow(c.display), 0, 0, 0, 0, x, y);
  // Xlib queues requests, so this waits until the server has handled the move.
  XSync(c.display, False);
  return true;
}

std::optional<CursorImage> cursor_image() {
  Connection c;
  if (c.display == nullptr) return std::nullopt;
  int event_base = 0, error_base = 0;
  if (!XFixesQueryExtension(c.display, &event_base, &error_base)) return std::nullopt;
  XFixesCursorImage* image = XFixesGetCursorImage(c.display);
  if (image == nullptr) return std::nullopt;
  CursorImage out;
  out.x = image->x;
  out.y = image->y;
  out.xhot = image->xhot;
  out.yhot = image->yhot;
  out.width = image->width;
  out.height = image->height;
  const int count = image->width * image->height;
  // XFixes delivers pixels as unsigned long, which can be 64 bits wide, so they are narrowed one
  // by one.
  for (int i = 0; i < count; ++i) out.argb.push_back(static_cast<std::uint32_t>(image->pixels[i]));
  XFree(image);
  return out;
}

}  // namespace capture_testing
