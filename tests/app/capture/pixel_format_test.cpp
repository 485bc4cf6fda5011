// The pixel builders and byte helpers on buffers made here, and the sizes
// of crops and display outputs.

#include <gtest/gtest.h>

#include "app/capture/engine/capturer.h"
#include "app/capture/engine/frame.h"
#include "app/capture/frames.h"

namespace quenlor::capture {
namespace {

// A 2 × 2 'BGRA' buffer with 16-byte rows: pixels 1..4 as (10k+0..3),
// then 8 bytes of padding (0xEE) per row.
PixelBuffer padded_2x2() {
  // A stride of 16 is two pixels of four bytes plus eight bytes of padding, so the plane holds 32
  // bytes in all. A builder that ignored the stride would read the second row from the padding.
  Plane plane;
  plane.stride = 16;
  for (int row = 0; row < 2; ++row) {
    for (int px = 0; px < 2; ++px) {
      // k counts the pixels in reading order: row 1, px 0 gives 3 and the bytes 30 to 33. No pixel
      // byte occurs twice, so a swapped channel, a shifted row or a leaked 0xEE shows in a plain
      // comparison.
      const int k = row * 2 + px + 1;
      for (int c = 0; c < 4; ++c) plane.bytes.push_back(static_cast<std::uint8_t>(10 * k + c));
    }
    for (int pad = 0; pad < 8; ++pad) plane.bytes.push_back(0xEE);
  }
  return PixelBuffer(PixelFormat::Bgra, 2, 2, {plane});
}

// The defaults describe a sample that yields a frame: complete, at 1.5 seconds, which the tests
// expect back as 1'500'000'000 nanoseconds. The buffer is taken by value and moved in, so a
// caller's named buffer stays usable.
Sample sample_of(PixelBuffer buffer, FrameStatus status = FrameStatus::Complete, double seconds = 1.5) {
  Sample s;
  s.buffer = std::move(buffer);
  s.status = status;
  s.presentation_seconds = seconds;
  return s;
}

TEST(CapturePixels, PaddedBufferPerLayout) {
  const Sample s = sample_of(padded_2x2());
  struct Case {
    FrameType type;
    Bytes expected;
  };
  // The first pixel 10, 11, 12, 13 stays whole as Bgra, loses its fourth byte as Bgr and is also
  // reversed to 12, 11, 10 as Rgb. The padding appears in none of them.
  const Case cases[] = {
      {FrameType::Bgra, {10, 11, 12, 13, 20, 21, 22, 23, 30, 31, 32, 33, 40, 41, 42, 43}},
      {FrameType::Bgr, {10, 11, 12, 20, 21, 22, 30, 31, 32, 40, 41, 42}},
      {FrameType::Rgb, {12, 11, 10, 22, 21, 20, 32, 31, 30, 42, 41, 40}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(frame_type_name(c.type));
    const auto frame = process_sample_buffer(s, OutputKind::Screen, c.type);
    ASSERT_TRUE(frame.has_value());
    // The visitor is instantiated for each alternative of the frame variant, and all instances
    // must return the same type, hence the explicit reference and the compile-time branch. The
    // reference points into *frame, so frame has to outlive packed. An alternative that is not
    // packed throws, which fails the test.
    const auto& packed = std::visit(
        [](const auto& f) -> const PackedFrame& {
          if constexpr (std::is_base_of_v<PackedFrame, std::decay_t<decltype(f)>>) {
            return f;
          } else {
            throw std::logic_error("not packed");
          }
        },
        *frame);
    EXPECT_EQ(packed.data, c.expected);
    EXPECT_EQ(packed.width, 2);
    EXPECT_EQ(packed.height, 2);
    EXPECT_EQ(packed.display_time, 1'500'000'000u);
    // The count must be back at zero after the call, so a lock taken to read the pixels has to be
    // released before the builder returns.
    EXPECT_EQ(s.buffer.lock_count(), 0);
  }
}

TEST(CapturePixels, StatusAndKindRules) {
  struct Case {
    const char* name;
    FrameStatus status;
    OutputKind kind;
    FrameType type;
    bool frame;
  };
  // An idle sample gives a frame for Bgra but none for Rgb, so the status alone does not decide.
  // The audio row differs from the first one just in its kind, which shows that a complete status
  // does not help there.
  const Case cases[] = {
      {"complete", FrameStatus::Complete, OutputKind::Screen, FrameType::Bgra, true},
      {"started", FrameStatus::Started, OutputKind::Screen, FrameType::Rgb, true},
      {"idle bgra", FrameStatus::Idle, OutputKind::Screen, FrameType::Bgra, true},
      {"idle rgb", FrameStatus::Idle, OutputKind::Screen, FrameType::Rgb, false},
      {"blank", FrameStatus::Blank, OutputKind::Screen, FrameType::Bgra, false},
      {"stopped", FrameStatus::Stopped, OutputKind::Screen, FrameType::Bgra, false},
      {"audio", FrameStatus::Complete, OutputKind::Audio, FrameType::Bgra, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto frame = process_sample_buffer(sample_of(padded_2x2(), c.status, 2.0), c.kind, c.type);
    EXPECT_EQ(frame.has_value(), c.frame);
  }
  const auto idle =
      process_sample_buffer(sample_of(padded_2x2(), FrameStatus::Idle, 2.0), OutputKind::Screen, FrameType::Bgra);
  // The idle frame carries the time but no pixels, although its sample holds the full 2 × 2
  // buffer. A consumer therefore has to expect a Bgra frame of size 0 × 0.
  const auto& empty = std::get<BgraFrame>(*idle);
  EXPECT_EQ(empty.width, 0);
  EXPECT_EQ(empty.height, 0);
  EXPECT_TRUE(empty.data.empty());
  EXPECT_EQ(empty.display_time, 2'000'000'000u);
}

TEST(CapturePixels, YuvFramesOnlyFromCompleteSamples) {
  // The pointer goes into a temporary buffer, which lives until the end of this full expression
  // and so through both nested calls. The last argument is the padded stride of 16, not the 8
  // bytes that the pixels take.
  const PixelBuffer yuv = yuv420v_from_bgra(bgra_buffer_from_rows(padded_2x2().plane(0).bytes.data(), 2, 2, 16));
  EXPECT_FALSE(process_sample_buffer(sample_of(yuv, FrameStatus::Started), OutputKind::Screen, FrameType::Yuv420));
  const auto frame = process_sample_buffer(sample_of(yuv), OutputKind::Screen, FrameType::Yuv420);
  ASSERT_TRUE(frame.has_value());
  const auto& f = std::get<Yuv420Frame>(*frame);
  // Luminance has one byte per pixel, 2 × 2 = 4. Chrominance has one pair of bytes for the whole 2
  // × 2 block, which makes a single row of two bytes.
  EXPECT_EQ(f.luminance_stride, 2);
  EXPECT_EQ(f.luminance_bytes.size(), 4u);
  EXPECT_EQ(f.chrominance_stride, 2);
  EXPECT_EQ(f.chrominance_bytes.size(), 2u);
}

TEST(CapturePixels, VideoRangeConversionOfPrimaries) {
  // BT.601 video range: white 235/128/128, black 16/128/128, red 81/90/240.
  struct Case {
    std::uint8_t b, g, r;
    std::uint8_t y, cb, cr;
  };
  const Case cases[] = {{255, 255, 255, 235, 128, 128}, {0, 0, 0, 16, 128, 128}, {0, 0, 255, 82, 90, 240}};
  for (const Case& c : cases) {
    // All four pixels have the same colour, so the one chrominance pair they share does not depend
    // on how the block is averaged or sampled. The rows are unpadded, 8 bytes for two pixels.
    const std::uint8_t px[16] = {c.b, c.g, c.r, 0, c.b, c.g, c.r, 0, c.b, c.g, c.r, 0, c.b, c.g, c.r, 0};
    const PixelBuffer yuv = yuv420v_from_bgra(bgra_buffer_from_rows(px, 2, 2, 8));
    // A tolerance of one level leaves room for different rounding in the conversion: 81, 82 and 83
    // all pass for the luminance of red.
    EXPECT_NEAR(yuv.plane(0).bytes[0], c.y, 1);
    EXPECT_NEAR(yuv.plane(1).bytes[0], c.cb, 1);
    EXPECT_NEAR(yuv.plane(1).bytes[1], c.cr, 1);
  }
}

TEST(CapturePixels, EmptyBuffersGiveNothingAndStayUnlocked) {
  for (const FrameType type : {FrameType::Bgra, FrameType::Bgr, FrameType::Rgb, FrameType::Yuv420}) {
    SCOPED_TRACE(frame_type_name(type));
    // The buffer's format follows the requested type, so the missing frame comes from the width of
    // zero and not from a format that does not fit.
    const PixelFormat format = type == FrameType::Yuv420 ? PixelFormat::Yuv420v : PixelFormat::Bgra;
    const Sample s = sample_of(PixelBuffer(format, 0, 2, {Plane{}, Plane{}}));
    EXPECT_FALSE(process_sample_buffer(s, OutputKind::Screen, type).has_value());
    EXPECT_EQ(s.buffer.lock_count(), 0);
  }
}

TEST(CapturePixels, ByteHelpers) {
  const Bytes unpadded = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  EXPECT_EQ(get_cropped_data(unpadded, 2, 2, 2), unpadded);
  // A size that does not match the rows comes back as it was.
  EXPECT_EQ(get_cropped_data(Bytes{1, 2, 3}, 2, 2, 2), (Bytes{1, 2, 3}));
  // Seven bytes hold one whole pixel of four. It gives 3, 2, 1, and the three bytes left over are
  // dropped.
  EXPECT_EQ(convert_bgra_to_rgb(Bytes{1, 2, 3, 4, 5, 6, 7}), (Bytes{3, 2, 1}));
  EXPECT_EQ(remove_alpha_channel(Bytes{1, 2, 3, 4, 5, 6, 7, 8}), (Bytes{1, 2, 3, 5, 6, 7}));
  // Converting a negative or NaN double to an unsigned integer is undefined in C++, so such times
  // have to be caught before the cast. Both become 0.
  Sample negative;
  negative.presentation_seconds = -1;
  EXPECT_EQ(presentation_time_ns(negative), 0u);
  negative.presentation_seconds = std::nan("");
  EXPECT_EQ(presentation_time_ns(negative), 0u);
}

TEST(CaptureSizes, CropsAreMadeEven) {
  struct Case {
    double width, height;
    double out_width, out_height;
  };
  // Each expected side is the given one plus its remainder by two: 801 + 1 = 802, 800 + 0 = 800
  // and 800.5 + 0.5 = 801. The origin stays where it was.
  const Case cases[] = {{801, 600, 802, 600}, {800, 600, 800, 600}, {800.5, 601, 801, 602}};
  for (const Case& c : cases) {
    const Area crop = crop_area_for(Area{{5, 7}, {c.width, c.height}}, {1280, 720});
    EXPECT_EQ(crop.origin.x, 5);
    EXPECT_EQ(crop.origin.y, 7);
    EXPECT_EQ(crop.size.width, c.out_width);
    EXPECT_EQ(crop.size.height, c.out_height);
  }
  // Without a requested area the crop is the whole display, taken from the second argument.
  const Area whole = crop_area_for(std::nullopt, {1280, 720});
  EXPECT_EQ(whole.size.width, 1280);
  EXPECT_EQ(whole.size.height, 720);
}

TEST(CaptureSizes, DisplayOutputSizes) {
  struct Case {
    double width, height, scale;
    Resolution resolution;
    std::uint32_t out_width, out_height;
  };
  // A named resolution sets the width and the height follows the area's shape: 1920 × 982 / 1512
  // is 1246.98, which becomes 1246. Captured multiplies by the scale instead, 1512 × 2 = 3024. Odd
  // sizes go down here, 801 to 800, where the crops above go up.
  const Case cases[] = {
      {1512, 982, 2, Resolution::_1080p, 1920, 1246}, {1512, 982, 2, Resolution::Captured, 3024, 1964},
      {801, 601, 1, Resolution::Captured, 800, 600},  {1280, 720, 1, Resolution::_720p, 1280, 720},
      {1280, 720, 1, Resolution::_480p, 640, 360},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(resolution_name(c.resolution));
    const auto [w, h] = output_frame_size(Area{{0, 0}, {c.width, c.height}}, c.scale, c.resolution);
    EXPECT_EQ(w, c.out_width);
    EXPECT_EQ(h, c.out_height);
  }
}

TEST(CaptureFrames, RecentFramesKeepTheNewestOldestFirst) {
  const auto times = [](const std::deque<Frame>& frames) {
    std::vector<std::uint64_t> out;
    for (const Frame& f : frames) out.push_back(frame_display_time(f));
    return out;
  };
  // The sizes cover a list that keeps nothing, one that overflows and one that is not filled by
  // five frames. With size 3 the fifth frame pushes out the oldest, so 2, 3, 4 becomes 3, 4, 5.
  for (const std::size_t size : {0u, 3u, 8u}) {
    std::deque<Frame> recent;
    for (std::uint64_t t = 1; t <= 5; ++t) {
      BgraFrame f;
      f.display_time = t;
      keep_recent_frame(recent, Frame(f), size);
    }
    const std::vector<std::vector<std::uint64_t>> want = {{}, {3, 4, 5}, {1, 2, 3, 4, 5}};
    EXPECT_EQ(times(recent), want[size == 0 ? 0 : size == 3 ? 1 : 2]) << size;
  }
}

TEST(CaptureFrames, ConvertFrameSwapsRedAndBlue) {
  BgraFrame f;
  f.width = 1;
  f.height = 1;
  f.display_time = 77;
  f.data = {10, 20, 30, 40};
  const auto out = convert_frame(Frame(f), "id");
  ASSERT_TRUE(out.has_value());
  // Bytes one and three change places while the alpha of 40 stays fourth.
  EXPECT_EQ(out->data, (Bytes{30, 20, 10, 40}));
  EXPECT_EQ(out->timestamp, 77u);
  RgbFrame rgb;
  rgb.width = 1;
  rgb.height = 1;
  rgb.data = {1, 2, 3};
  // The Rgb frame's data fits its size, so it is refused for its type alone.
  EXPECT_FALSE(convert_frame(Frame(rgb), "id").has_value());
  // Two pixels need eight bytes and four are given. The conversion has to compare the size with
  // the data before it reads, or it would run past the end.
  BgraFrame short_data;
  short_data.width = 2;
  short_data.height = 1;
  short_data.data = {1, 2, 3, 4};
  EXPECT_FALSE(convert_frame(Frame(short_data), "id").has_value());
}

}  // namespace
}  // namespace quenlor::capture
