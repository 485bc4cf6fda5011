#pragma once
// What the window's tests do to the X display as other programs would: a
// window manager's close request, another program's key grab. Plain C++
// here: the X headers stay in x_client.cpp, whose macros (None, Status,
// Bool) must not meet the tests.

#include <memory>
#include <string>

namespace gtk_testing {

// Sends WM_DELETE_WINDOW to `window`, as a window manager does when the
// user closes it; false when the display cannot be opened.
bool send_delete_window(const std::string& display, unsigned long window);

// A grab of Control+Alt+`key` on the root window, held until destroyed.
class KeyGrab {
 public:
  KeyGrab(const std::string& display, const std::string& key);
  ~KeyGrab();
  KeyGrab(const KeyGrab&) = delete;
  KeyGrab& operator=(const KeyGrab&) = delete;
  bool held() const { return held_; }

 private:
  void* display_ = nullptr;
  unsigned keycode_ = 0;
  bool held_ = false;
};

}  // namespace gtk_testing
