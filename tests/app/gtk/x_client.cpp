/*
 * Acts on an X display as a separate client, over a connection of its own. A close request is
 * opened, sent, synced and closed within one function, while a key grab keeps its connection from
 * constructor to destructor, because the grab belongs to that client. A refused grab arrives as an
 * asynchronous error, so it travels through the process-wide error handler and a file-level flag.
 */
#include "x_client.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace gtk_testing {
namespace {

int grab_failed = 0;

int note_error(Display*, XErrorEvent*) {
  grab_failed = 1;
  return 0;
}

}  // namespace

bool send_delete_window(const std::string& display, unsigned long window) {
  Display* x = XOpenDisplay(display.c_str());
  if (x == nullptr) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(x, window, False, NoEventMask, &event);
  XSync(x, False);
  XCloseDisplay(x);
  return true;
}

KeyGrab::KeyGrab(const std::string& display, const std::string& key) {
  Display* x = XOpenDisplay(display.c_str());
  if (x == nullptr) return;
  display_ = x;
  keycode_ = XKeysymToKeycode(x, XStringToKeysym(key.c_str()));
  grab_failed = 0;
  XErrorHandler previous = XSetErrorHandler(note_error);
  XGrabKey(x, static_cast<int>(keycode_), ControlMask | Mod1Mask, DefaultRootWindow(x), False, GrabModeAsync,
           GrabModeAsync);
  // XGrabKey merely queues the request; this round trip brings a refusal to note_error before the
  // old handler returns and the flag is read.
  XSync(x, False);
  XSetErrorHandler(previous);
  held_ = grab_failed == 0;
}

KeyGrab::~KeyGrab() {
  if (display_ == nullptr) return;
  auto* x = static_cast<Display*>(display_);
  if (held_) XUngrabKey(x, static_cast<int>(keycode_), ControlMask | Mod1Mask, DefaultRootWindow(x));
  XCloseDisplay(x);
}

}  // namespace gtk_testing
