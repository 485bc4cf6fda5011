// The engine on an Xvfb display of the test's own: targets, frames grabbed
// from x11-window windows and their PNG data URLs.

#include <stb/stb_image.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "app/capture/engine/capturer.h"
#include "app/capture/frames.h"
#include "capture/x11_pointer.h"
#include "capture/x11_session.h"
#include "common/base64.h"

namespace quenlor::capture {
namespace {

using namespace std::chrono_literals;

// Checks the capture engine against real windows of known colour and size, so that frames can be
// compared byte by byte. A test picks a target, puts it in Options, builds a Capturer, starts it
// and polls for frames; build() reports failure in its result, and start_capture() by returning an
// error. Because get_next_frame() returns at once when nothing is queued, first_frame() polls it
// up to a limit, and first_display_frame() wraps the whole sequence for display captures. Tests
// are skipped when the session cannot start, and the case without a display stands outside the
// fixture.
class CaptureX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const auto why = session_.start()) GTEST_SKIP() << *why;
  }

  // Returns a copy, since the target list lives only as long as the loop. The first window with
  // exactly this title wins, so tests give their windows distinct titles.
  std::optional<Window> window_titled(const std::string& title) {
    for (const Target& t : get_all_targets()) {
      if (const auto* w = std::get_if<Window>(&t); w != nullptr && w->title == title) return *w;
    }
    return std::nullopt;
  }

  // The first frame the capturer hands out within the limit.
  static std::optional<Frame> first_frame(Capturer& capturer, std::chrono::milliseconds limit = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto frame = capturer.get_next_frame()) return frame;
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }

  // The first frame of a capturer of the display started with `options`.
  static std::optional<BgraFrame> first_display_frame(const Options& options) {
    // Any failure on the way, in the build, the start or the wait, comes back as nullopt. The
    // options must leave the output type at BGRA, or the std::get at the end throws.
    auto built = Capturer::build(options);
    if (!built.ok()) return std::nullopt;
    Capturer capturer = std::move(built).value();
    // start_capture() returns an error or nothing, so a true condition here means that it failed.
    if (capturer.start_capture()) return std::nullopt;
    std::optional<Frame> frame = first_frame(capturer);
    if (!frame) return std::nullopt;
    // The frame is moved out by value and outlives the local capturer, which is destroyed on
    // return.
    return std::get<BgraFrame>(std::move(*frame));
  }

  capture_testing::X11Session session_;
};

TEST_F(CaptureX11, TargetsListMonitorsThenTitledWindows) {
  // open_window() gives the X window id, which the listed target must repeat as both its id and
  // its raw handle.
  const unsigned long id = session_.open_window({"--title", "Ledger", "--class", "ledger-app", "--size", "300x150"});
  ASSERT_NE(id, 0u);
  ASSERT_NE(session_.open_window({"--title", ""}), 0u);
  const auto targets = get_all_targets();
  ASSERT_FALSE(targets.empty());
  // Monitors come before windows, so the front entry must be a display; std::get throws otherwise.
  const auto& display = std::get<Display>(targets.front());
  EXPECT_EQ(display.id, 1u);
  EXPECT_EQ(display.raw_handle, 1u);
  EXPECT_EQ(display.title, get_display_name(1));
  EXPECT_EQ(get_display_name(9), "Unknown Display 9");
  std::size_t windows = 0;
  for (const Target& t : targets) {
    if (const auto* w = std::get_if<Window>(&t)) {
      ++windows;
      EXPECT_FALSE(w->title.empty());
    }
  }
  EXPECT_EQ(windows, 1u);  // the untitled one is skipped
  const auto w = window_titled("Ledger");
  ASSERT_TRUE(w.has_value());
  EXPECT_EQ(w->id, id);
  EXPECT_EQ(w->raw_handle, id);
  EXPECT_EQ(w->app_name, "ledger-app");
  EXPECT_EQ(w->bundle_identifier, "ledger-app");
  EXPECT_TRUE(w->process_id.has_value());
  EXPECT_TRUE(w->visible);
  EXPECT_EQ(get_target_dimensions(*w), (std::pair<std::uint64_t, std::uint64_t>{300, 150}));
  // A window that does not exist still gets dimensions, the fixed 1200 by 800, rather than an
  // error. Callers cannot tell from the size that a window is gone.
  Window gone;
  gone.id = gone.raw_handle = 0x7ffffff;
  EXPECT_EQ(get_target_dimensions(gone), (std::pair<std::uint64_t, std::uint64_t>{1200, 800}));
  EXPECT_EQ(get_scale_factor(display), 1.0);
}

TEST_F(CaptureX11, NoTargetIsTheFirstMonitor) {
  // With no target and no crop the engine takes display 1 and its whole area, which on this
  // session's screen is 1280 by 720.
  const Options options;
  const Target target = resolved_target(options);
  ASSERT_TRUE(std::holds_alternative<Display>(target));
  EXPECT_EQ(std::get<Display>(target).id, 1u);
  const Area crop = get_crop_area(options);
  EXPECT_EQ(crop.size.width, 1280);
  EXPECT_EQ(crop.size.height, 720);
  EXPECT_EQ(get_output_frame_size(options), (std::pair<std::uint32_t, std::uint32_t>{1280, 720}));
}

TEST_F(CaptureX11, RedWindowBecomesRedPngDataUrls) {
  ASSERT_NE(session_.open_window({"--title", "Red", "--color", "ff0000", "--size", "320x200"}), 0u);
  const auto w = window_titled("Red");
  ASSERT_TRUE(w.has_value());
  Options options;
  options.fps = 10;
  options.target = *w;
  auto built = Capturer::build(options);
  ASSERT_TRUE(built.ok()) << built.error().text();
  Capturer capturer = std::move(built).value();
  EXPECT_FALSE(capturer.get_next_frame().has_value());  // nothing before the start
  ASSERT_EQ(capturer.start_capture(), std::nullopt);
  const auto frame = first_frame(capturer);
  ASSERT_TRUE(frame.has_value());
  const auto& bgra = std::get<BgraFrame>(*frame);
  ASSERT_EQ(bgra.width, 320);
  ASSERT_EQ(bgra.height, 200);
  EXPECT_GT(bgra.display_time, 0u);
  // Four bytes a pixel in the order blue, green, red, alpha, so opaque red reads 0, 0, 255, 255.
  // ASSERT stops at the first wrong byte instead of reporting thousands.
  for (std::size_t i = 0; i < bgra.data.size(); i += 4) {
    ASSERT_EQ(bgra.data[i], 0);
    ASSERT_EQ(bgra.data[i + 1], 0);
    ASSERT_EQ(bgra.data[i + 2], 255);
    ASSERT_EQ(bgra.data[i + 3], 255);
  }
  capturer.stop_capture();

  const auto converted = convert_frame(*frame, "3f2b8c1e-9d4a-4e7b-a1c2-0f9e8d7c6b5a");
  ASSERT_TRUE(converted.has_value());
  const std::string url = png_data_url(*converted);
  const std::string prefix = "data:image/png;base64,";
  ASSERT_EQ(url.rfind(prefix, 0), 0u);
  const auto png = from_base64(url.substr(prefix.size()));
  ASSERT_TRUE(png.has_value());
  int width = 0, height = 0, channels = 0;
  // The last argument asks for four channels in the output, while `channels` receives the number
  // in the file itself. Its check for 4 below thus shows that the PNG really stores alpha.
  stbi_uc* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(png->data()), static_cast<int>(png->size()),
                                          &width, &height, &channels, 4);
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(width, 320);
  EXPECT_EQ(height, 200);
  EXPECT_EQ(channels, 4);
  // The result is gathered in a flag so that the pixels are freed before it is checked. The
  // decoder's order is red, green, blue, alpha, the reverse of the captured frame for the three
  // colours.
  bool all_red = true;
  for (int i = 0; i < width * height; ++i) {
    all_red =
        all_red && pixels[4 * i] == 255 && pixels[4 * i + 1] == 0 && pixels[4 * i + 2] == 0 && pixels[4 * i + 3] == 255;
  }
  stbi_image_free(pixels);
  EXPECT_TRUE(all_red);
}

TEST_F(CaptureX11, DisplayCropAndExcludedWindows) {
  ASSERT_NE(session_.open_window({"--title", "Green", "--color", "00ff00", "--size", "100x80"}), 0u);
  const auto w = window_titled("Green");
  ASSERT_TRUE(w.has_value());
  Options options;
  options.fps = 20;
  // Larger than the 100 by 80 window, so that one frame shows both the window and the root beside
  // it.
  options.crop_area = Area{{0, 0}, {200, 100}};
  {
    const std::optional<BgraFrame> frame = first_display_frame(options);
    ASSERT_TRUE(frame.has_value());
    const BgraFrame& f = *frame;
    ASSERT_EQ(f.width, 200);
    ASSERT_EQ(f.height, 100);
    // Rows follow each other without padding: pixel (10, 10) in a frame 200 wide starts at byte
    // (10 * 200 + 10) * 4 = 8040.
    const auto pixel = [&](int x, int y) { return f.data.data() + (std::size_t(y) * f.width + x) * 4; };
    EXPECT_EQ(pixel(10, 10)[1], 255);  // the window, at the top-left corner
    EXPECT_EQ(pixel(10, 10)[2], 0);
    EXPECT_NE(pixel(150, 90)[1], 255);  // beside it, the root
  }
  // The excluded window is painted black in the frame rather than showing what lies beneath. The
  // display in the same list does not stop the display from being captured.
  options.excluded_targets = std::vector<Target>{*w, main_display()};
  auto capturer = std::move(Capturer::build(options)).value();
  ASSERT_EQ(capturer.start_capture(), std::nullopt);
  const auto frame = first_frame(capturer);
  ASSERT_TRUE(frame.has_value());
  const auto& f = std::get<BgraFrame>(*frame);
  const std::uint8_t* p = f.data.data() + (std::size_t(10) * f.width + 10) * 4;
  EXPECT_EQ(p[0], 0);
  EXPECT_EQ(p[1], 0);
  EXPECT_EQ(p[2], 0);
}

TEST_F(CaptureX11, CursorIsCompositedOnlyWhenAskedFor) {
  ASSERT_NE(session_.open_window({"--title", "Blue", "--color", "0000ff", "--size", "400x300"}), 0u);
  ASSERT_TRUE(capture_testing::warp_pointer(100, 100));
  const auto cursor = capture_testing::cursor_image();
  ASSERT_TRUE(cursor.has_value());
  ASSERT_EQ(cursor->x, 100);
  // The pointer position marks the hotspot, not the image's corner. With the pointer at 100 and a
  // hotspot 7 pixels in, the image starts at 93.
  const int left = cursor->x - cursor->xhot, top = cursor->y - cursor->yhot;
  // The whole cursor image must lie inside the blue 400 by 300 area. Otherwise the indexes below
  // could leave the frame, and the colour behind the cursor would not be known.
  ASSERT_GE(left, 0);
  ASSERT_GE(top, 0);
  ASSERT_LE(left + cursor->width, 400);
  ASSERT_LE(top + cursor->height, 300);
  const std::uint8_t blue[3] = {255, 0, 0};  // B, G, R
  for (const bool show : {false, true}) {
    SCOPED_TRACE(show ? "shown" : "hidden");
    Options options;
    options.fps = 20;
    options.show_cursor = show;
    options.crop_area = Area{{0, 0}, {400, 300}};
    const std::optional<BgraFrame> frame = first_display_frame(options);
    ASSERT_TRUE(frame.has_value());
    const BgraFrame& f = *frame;
    ASSERT_EQ(f.width, 400);
    std::size_t covered = 0, wrong = 0;
    for (int y = 0; y < cursor->height; ++y) {
      for (int x = 0; x < cursor->width; ++x) {
        const std::uint32_t argb = cursor->argb[std::size_t(y) * cursor->width + x];
        const unsigned a = argb >> 24;
        const std::uint8_t* p = f.data.data() + (std::size_t(top + y) * f.width + left + x) * 4;
        // Premultiplied source over the window: src + dst * (255 - a) / 255.
        for (int k = 0; k < 3; ++k) {
          // Shifting by 0, 8 and 16 bits yields blue, green and red, the same order as the frame's
          // bytes.
          const unsigned src = (argb >> (8 * k)) & 0xff;
          // A black cursor pixel with alpha 128 over blue gives 0 + 255 * 127 / 255 = 127 in the
          // blue byte. Hidden cursors and fully transparent pixels must leave the plain window
          // colour.
          const unsigned expected = !show || a == 0 ? blue[k] : std::min(255u, src + blue[k] * (255 - a) / 255);
          wrong += p[k] != expected;
        }
        covered += show && a != 0;
      }
    }
    EXPECT_EQ(wrong, 0u);
    // With the cursor shown at least one pixel must be covered, or a wholly transparent image
    // would pass the comparison without testing anything.
    EXPECT_EQ(covered > 0, show);
    // Away from the pointer the window is untouched.
    const std::uint8_t* far = f.data.data() + (std::size_t(250) * f.width + 350) * 4;
    // Copied into vectors of int so that the three bytes are compared by value and a failure
    // prints them as numbers.
    EXPECT_EQ(std::vector<int>(far, far + 3), std::vector<int>(blue, blue + 3));
  }
}

TEST_F(CaptureX11, ResolutionCapScalesDisplayFrames) {
  Options options;
  options.fps = 20;
  // The cap keeps the screen's shape: 1280 by 720 is halved to 640 by 360, not stretched to a
  // height of 480.
  options.output_resolution = Resolution::_480p;
  auto capturer = std::move(Capturer::build(options)).value();
  ASSERT_EQ(capturer.start_capture(), std::nullopt);
  const auto frame = first_frame(capturer);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(std::get<BgraFrame>(*frame).width, 640);
  EXPECT_EQ(std::get<BgraFrame>(*frame).height, 360);
}

TEST_F(CaptureX11, YuvOutputAndOtherLayouts) {
  ASSERT_NE(session_.open_window({"--title", "Blue", "--color", "0000ff", "--size", "64x32"}), 0u);
  const auto w = window_titled("Blue");
  ASSERT_TRUE(w.has_value());
  for (const FrameType type : {FrameType::Yuv420, FrameType::Rgb, FrameType::Bgr}) {
    SCOPED_TRACE(frame_type_name(type));
    Options options;
    options.fps = 20;
    options.target = *w;
    options.output_type = type;
    auto capturer = std::move(Capturer::build(options)).value();
    ASSERT_EQ(capturer.start_capture(), std::nullopt);
    const auto frame = first_frame(capturer);
    ASSERT_TRUE(frame.has_value());
    if (type == FrameType::Yuv420) {
      const auto& f = std::get<Yuv420Frame>(*frame);
      EXPECT_EQ(f.width, 64);
      EXPECT_NEAR(f.luminance_bytes[0], 41, 1);  // blue: Y 41, Cb 240, Cr 110
      // The chrominance plane is interleaved, Cb first and Cr after it. The tolerance of 1 allows
      // for rounding in the conversion.
      EXPECT_NEAR(f.chrominance_bytes[0], 240, 1);
      EXPECT_NEAR(f.chrominance_bytes[1], 110, 1);
    } else if (type == FrameType::Rgb) {
      const auto& f = std::get<RgbFrame>(*frame);
      // Three bytes a pixel, no alpha and no row padding: 64 * 32 * 3 = 6144. Blue is then the
      // third byte in RGB and the first in BGR.
      ASSERT_EQ(f.data.size(), 64u * 32 * 3);
      EXPECT_EQ(f.data[2], 255);
    } else {
      const auto& f = std::get<BgrFrame>(*frame);
      ASSERT_EQ(f.data.size(), 64u * 32 * 3);
      EXPECT_EQ(f.data[0], 255);
    }
  }
}

TEST_F(CaptureX11, SlowReaderKeepsOnlyTheNewestSamples) {
  Options options;
  options.fps = 60;
  options.crop_area = Area{{0, 0}, {64, 64}};
  auto capturer = std::move(Capturer::build(options)).value();
  ASSERT_EQ(capturer.start_capture(), std::nullopt);
  // At 60 frames a second about 24 samples fall due in 400 ms while nobody reads, enough to fill
  // the queue up to its limit.
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(capturer.queued_samples(), kSampleQueueLimit);
  std::uint64_t last = 0;
  std::size_t taken = 0;
  // Stopping before the drain keeps new samples from joining while the loop counts. Frames already
  // queued must stay readable after the stop.
  capturer.stop_capture();
  while (auto frame = capturer.get_next_frame()) {
    const std::uint64_t t = frame_display_time(*frame);
    // Starting from 0 this also demands a non-zero time for the first frame, and a strict rise
    // means that no sample is handed out twice.
    EXPECT_GT(t, last);  // oldest first
    last = t;
    ++taken;
  }
  EXPECT_EQ(taken, kSampleQueueLimit);
}

TEST_F(CaptureX11, VanishedWindowsFailTheCapture) {
  ASSERT_NE(session_.open_window({"--title", "Brief"}), 0u);
  const auto w = window_titled("Brief");
  ASSERT_TRUE(w.has_value());
  Options options;
  options.fps = 20;
  options.target = *w;
  auto capturer = std::move(Capturer::build(options)).value();
  ASSERT_EQ(capturer.start_capture(), std::nullopt);
  // The window goes while the capture is running. The engine notices this on its own time, so
  // failed() is polled with a limit.
  session_.close_windows();
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!capturer.failed() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(capturer.failed());
  // A window that is gone cannot be built on.
  const auto again = Capturer::build(options);
  // The options still hold the old window, and build() must look it up afresh instead of relying
  // on the stored target.
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().text(), "Could not find window with id: " + std::to_string(w->id));
}

TEST(CaptureWithoutDisplay, IsNotSupported) {
  const char* display = std::getenv("DISPLAY");
  // Copied before the variable is removed, as the pointer from getenv may not stay valid
  // afterwards.
  const std::optional<std::string> saved = display ? std::optional<std::string>(display) : std::nullopt;
  ::unsetenv("DISPLAY");
  EXPECT_FALSE(is_supported());
  // Without a display the build comes back as an error value and the target list is empty; neither
  // call throws.
  const auto built = Capturer::build(Options{});
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error().text(), "Screen capturing is not supported");
  EXPECT_TRUE(get_all_targets().empty());
  if (saved) ::setenv("DISPLAY", saved->c_str(), 1);
}

}  // namespace
}  // namespace quenlor::capture
