#pragma once
// The pointer of the test's X display ($DISPLAY): moving it, and the cursor
// image the server draws for it (XFixes), kept apart from the X headers.

#include <cstdint>
#include <optional>
#include <vector>

namespace capture_testing {

struct CursorImage {
  int x = 0, y = 0;  // the pointer, in root coordinates
  int xhot = 0, yhot = 0;
  int width = 0, height = 0;
  std::vector<std::uint32_t> argb;  // premultiplied, row by row
};

// Moves the pointer to (x, y) of the root window; false without a display.
bool warp_pointer(int x, int y);
std::optional<CursorImage> cursor_image();

}  // namespace capture_testing
