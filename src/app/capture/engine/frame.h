#pragma once
// Frames of the screen-capture engine and the pixel layouts it hands out.
//
// The grabber hands the engine samples: one pixel buffer ('BGRA' rows of B,
// G, R, A with a stride, or '420v' bi-planar 4:2:0 video-range Y'CbCr), a
// presentation time and a frame status. process_sample_buffer turns one
// sample into a Frame of the layout the caller chose, copying the pixels
// out so the frame outlives the sample. Frames are converted on the
// caller's thread when taken, never on the grab thread.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quenlor::capture {

using Bytes = std::vector<std::uint8_t>;

// The options' output layout. Only Yuv420 makes the grabber deliver '420v'
// buffers; every other layout is built from 'BGRA' buffers.
enum class FrameType { Yuv420, Bgr, Rgb, Bgra };

const char* frame_type_name(FrameType type) noexcept;

struct Yuv420Frame {
  std::uint64_t display_time = 0;  // ns
  std::int32_t width = 0;
  std::int32_t height = 0;
  Bytes luminance_bytes;
  std::int32_t luminance_stride = 0;
  Bytes chrominance_bytes;  // interleaved Cb, Cr; half as many rows as luma
  std::int32_t chrominance_stride = 0;
};

// Rows packed tightly (width × bytes per pixel), top row first.
struct PackedFrame {
  std::uint64_t display_time = 0;  // ns
  std::int32_t width = 0;
  std::int32_t height = 0;
  Bytes data;
};
struct RgbFrame : PackedFrame {};   // R, G, B
struct BgrFrame : PackedFrame {};   // B, G, R
struct BgraFrame : PackedFrame {};  // B, G, R, A
struct BgrxFrame : PackedFrame {};  // B, G, R, a byte without meaning (never produced, accepted)

using Frame = std::variant<Yuv420Frame, RgbFrame, BgrFrame, BgraFrame, BgrxFrame>;

std::uint64_t frame_display_time(const Frame& frame) noexcept;

enum class PixelFormat { Bgra, Yuv420v };

// One plane of a pixel buffer: rows of `stride` bytes.
struct Plane {
  Bytes bytes;
  std::int32_t stride = 0;
};

// A pixel buffer as the grabber delivers it. Readers lock it before
// touching its planes and unlock it on every path; lock_count() shows a
// reader that forgot.
class PixelBuffer {
 public:
  PixelBuffer() = default;
  PixelBuffer(PixelFormat format, std::int32_t width, std::int32_t height, std::vector<Plane> planes)
      : format_(format), width_(width), height_(height), planes_(std::move(planes)) {}

  PixelFormat format() const noexcept { return format_; }
  std::int32_t width() const noexcept { return width_; }
  std::int32_t height() const noexcept { return height_; }
  const Plane& plane(std::size_t i) const { return planes_.at(i); }
  std::size_t plane_count() const noexcept { return planes_.size(); }

  void lock() const noexcept { ++locks_; }
  void unlock() const noexcept { --locks_; }
  int lock_count() const noexcept { return locks_; }

 private:
  PixelFormat format_ = PixelFormat::Bgra;
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  std::vector<Plane> planes_;
  mutable int locks_ = 0;
};

enum class FrameStatus { Complete, Idle, Blank, Suspended, Started, Stopped };
enum class OutputKind { Screen, Audio };

struct Sample {
  PixelBuffer buffer;
  double presentation_seconds = 0;  // on the monotonic clock
  FrameStatus status = FrameStatus::Complete;
};

// The presentation time in nanoseconds, truncated (negative or NaN: 0).
std::uint64_t presentation_time_ns(const Sample& sample) noexcept;

std::optional<Frame> process_sample_buffer(const Sample& sample, OutputKind kind, FrameType type);

std::optional<Frame> create_yuv_frame(const Sample& sample);
std::optional<Frame> create_rgb_frame(const Sample& sample);
std::optional<Frame> create_bgr_frame(const Sample& sample);
std::optional<Frame> create_bgra_frame(const Sample& sample);

// Drops the bytes beyond `width` pixels at the end of each row of `data`
// (rows of `row_pixels` pixels, 4 bytes each); data whose size is not
// row_pixels × 4 × height comes back unchanged.
Bytes get_cropped_data(const Bytes& data, std::int32_t row_pixels, std::int32_t height, std::int32_t width);
// 4-byte B, G, R, X pixels to R, G, B; bytes past the last whole pixel are ignored.
Bytes convert_bgra_to_rgb(const Bytes& data);
// 4-byte B, G, R, X pixels to B, G, R.
Bytes remove_alpha_channel(const Bytes& data);

// A 'BGRA' buffer (alpha forced to 255) from grabbed rows of B, G, R, X
// with `stride` bytes per row.
PixelBuffer bgra_buffer_from_rows(const std::uint8_t* rows, std::int32_t width, std::int32_t height,
                                  std::int32_t stride);
// The '420v' buffer (BT.601, video range) of a 'BGRA' buffer; odd sizes
// round the chroma plane up.
PixelBuffer yuv420v_from_bgra(const PixelBuffer& bgra);

}  // namespace quenlor::capture
