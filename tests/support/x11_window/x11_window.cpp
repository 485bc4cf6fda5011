// x11-window --title T [--class C] [--color RRGGBB] [--size WxH]
//
// Maps one top-level window on $DISPLAY with _NET_WM_NAME and WM_NAME (T),
// WM_CLASS (C, C), _NET_WM_PID, filled with the colour (default ff0000,
// 320x200); prints its id in decimal once it is viewable and painted, then
// repaints on every expose until killed.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  std::string title, wm_class = "x11-window", color = "ff0000";
  unsigned width = 320, height = 200;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i], value = argv[i + 1];
    if (key == "--title") {
      title = value;
    } else if (key == "--class") {
      wm_class = value;
    } else if (key == "--color") {
      color = value;
    } else if (key == "--size") {
      if (std::sscanf(value.c_str(), "%ux%u", &width, &height) != 2) return 2;
    } else {
      std::fprintf(stderr, "unknown option %s\n", key.c_str());
      return 2;
    }
  }
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) {
    std::fprintf(stderr, "cannot open display\n");
    return 1;
  }
  const unsigned long pixel = std::strtoul(color.c_str(), nullptr, 16);
  const int screen = DefaultScreen(d);
  XSetWindowAttributes attributes{};
  attributes.background_pixel = pixel;
  attributes.event_mask = ExposureMask | StructureNotifyMask;
  const Window w = XCreateWindow(d, RootWindow(d, screen), 0, 0, width, height, 0, CopyFromParent, InputOutput,
                                 CopyFromParent, CWBackPixel | CWEventMask, &attributes);
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
  XStoreName(d, w, title.c_str());
  XClassHint hint{};
  hint.res_name = wm_class.data();
  hint.res_class = wm_class.data();
  XSetClassHint(d, w, &hint);
  const long pid = ::getpid();
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  XMapWindow(d, w);
  GC gc = XCreateGC(d, w, 0, nullptr);
  XSetForeground(d, gc, pixel);
  bool announced = false;
  for (;;) {
    XEvent event;
    XNextEvent(d, &event);
    if (event.type == Expose || event.type == MapNotify) {
      XFillRectangle(d, w, gc, 0, 0, width, height);
      XSync(d, False);
      if (!announced) {
        std::printf("%lu\n", static_cast<unsigned long>(w));
        std::fflush(stdout);
        announced = true;
      }
    }
  }
}
