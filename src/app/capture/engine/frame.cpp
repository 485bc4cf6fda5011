#include "app/capture/engine/frame.h"

#include <cmath>
#include <cstring>

namespace quenlor::capture {

const char* frame_type_name(FrameType type) noexcept {
  switch (type) {
    case FrameType::Yuv420: return "Yuv420";
    case FrameType::Bgr: return "Bgr";
    case FrameType::Rgb: return "Rgb";
    case FrameType::Bgra: return "Bgra";
  }
  return "";
}

std::uint64_t frame_display_time(const Frame& frame) noexcept {
  return std::visit([](const auto& f) { return f.display_time; }, frame);
}

std::uint64_t presentation_time_ns(const Sample& sample) noexcept {
  const double ns = sample.presentation_seconds * 1e9;
  if (!(ns > 0)) return 0;
  if (ns >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(ns);
}

namespace {

// Holds a buffer's lock for one builder, released on every path.
class BufferLock {
 public:
  explicit BufferLock(const PixelBuffer& buffer) : buffer_(buffer) { buffer_.lock(); }
  ~BufferLock() { buffer_.unlock(); }
  BufferLock(const BufferLock&) = delete;
  BufferLock& operator=(const BufferLock&) = delete;

 private:
  const PixelBuffer& buffer_;
};

bool usable_bgra(const PixelBuffer& b) {
  return b.width() > 0 && b.height() > 0 && b.format() == PixelFormat::Bgra && b.plane_count() >= 1 &&
         b.plane(0).stride >= b.width() * 4 &&
         b.plane(0).bytes.size() >= static_cast<std::size_t>(b.plane(0).stride) * b.height();
}

template <class F>
std::optional<Frame> three_byte_frame(const Sample& sample, Bytes (*convert)(const Bytes&)) {
  const std::uint64_t time = presentation_time_ns(sample);
  const PixelBuffer& b = sample.buffer;
  BufferLock lock(b);
  if (!usable_bgra(b)) return std::nullopt;
  const std::int32_t stride = b.plane(0).stride;
  const Bytes whole(b.plane(0).bytes.begin(), b.plane(0).bytes.begin() + std::size_t(stride) * b.height());
  const Bytes cropped = get_cropped_data(whole, stride / 4, b.height(), b.width());
  F frame;
  frame.display_time = time;
  frame.width = b.width();
  frame.height = b.height();
  frame.data = convert(cropped);
  return Frame(std::move(frame));
}

}  // namespace

std::optional<Frame> create_bgra_frame(const Sample& sample) {
  const std::uint64_t time = presentation_time_ns(sample);
  const PixelBuffer& b = sample.buffer;
  BufferLock lock(b);
  if (!usable_bgra(b)) return std::nullopt;
  BgraFrame frame;
  frame.display_time = time;
  frame.width = b.width();
  frame.height = b.height();
  const std::size_t row = std::size_t(b.width()) * 4;
  frame.data.resize(row * b.height());
  const std::uint8_t* src = b.plane(0).bytes.data();
  for (std::int32_t y = 0; y < b.height(); ++y) {
    std::memcpy(frame.data.data() + row * y, src + std::size_t(b.plane(0).stride) * y, row);
  }
  return Frame(std::move(frame));
}

std::optional<Frame> create_bgr_frame(const Sample& sample) {
  return three_byte_frame<BgrFrame>(sample, remove_alpha_channel);
}

std::optional<Frame> create_rgb_frame(const Sample& sample) {
  return three_byte_frame<RgbFrame>(sample, convert_bgra_to_rgb);
}

std::optional<Frame> create_yuv_frame(const Sample& sample) {
  if (sample.status != FrameStatus::Complete) return std::nullopt;
  const std::uint64_t time = presentation_time_ns(sample);
  const PixelBuffer& b = sample.buffer;
  BufferLock lock(b);
  if (b.width() <= 0 || b.height() <= 0 || b.format() != PixelFormat::Yuv420v || b.plane_count() < 2) {
    return std::nullopt;
  }
  const Plane& luma = b.plane(0);
  const Plane& chroma = b.plane(1);
  const std::size_t luma_size = std::size_t(b.height()) * luma.stride;
  const std::size_t chroma_size = std::size_t(b.height()) * chroma.stride / 2;
  if (luma.bytes.size() < luma_size || chroma.bytes.size() < chroma_size) return std::nullopt;
  Yuv420Frame frame;
  frame.display_time = time;
  frame.width = b.width();
  frame.height = b.height();
  frame.luminance_bytes.assign(luma.bytes.begin(), luma.bytes.begin() + luma_size);
  frame.luminance_stride = luma.stride;
  frame.chrominance_bytes.assign(chroma.bytes.begin(), chroma.bytes.begin() + chroma_size);
  frame.chrominance_stride = chroma.stride;
  return Frame(std::move(frame));
}

std::optional<Frame> process_sample_buffer(const Sample& sample, OutputKind kind, FrameType type) {
  if (kind == OutputKind::Audio) return std::nullopt;
  switch (sample.status) {
    case FrameStatus::Complete:
    case FrameStatus::Started:
      switch (type) {
        case FrameType::Yuv420: return create_yuv_frame(sample);
        case FrameType::Bgr: return create_bgr_frame(sample);
        case FrameType::Rgb: return create_rgb_frame(sample);
        case FrameType::Bgra: return create_bgra_frame(sample);
      }
      return std::nullopt;
    case FrameStatus::Idle:
      if (type != FrameType::Bgra) return std::nullopt;
      {
        BgraFrame empty;
        empty.display_time = presentation_time_ns(sample);
        return Frame(std::move(empty));
      }
    default: return std::nullopt;
  }
}

Bytes get_cropped_data(const Bytes& data, std::int32_t row_pixels, std::int32_t height, std::int32_t width) {
  const std::uint32_t row = static_cast<std::uint32_t>(row_pixels) * 4;
  if (row * static_cast<std::uint32_t>(height) != static_cast<std::uint32_t>(data.size())) return data;
  const std::size_t keep = std::size_t(width) * 4;
  Bytes out(keep * height, 0);
  if (keep >= row) {
    // Every byte is within its row's first `width` pixels.
    std::memcpy(out.data(), data.data(), data.size());
    return out;
  }
  for (std::int32_t y = 0; y < height; ++y) {
    std::memcpy(out.data() + keep * y, data.data() + std::size_t(row) * y, keep);
  }
  return out;
}

Bytes convert_bgra_to_rgb(const Bytes& data) {
  const std::size_t n = data.size() / 4;
  Bytes out(n * 3);
  const std::uint8_t* in = data.data();
  std::uint8_t* o = out.data();
  for (std::size_t i = 0; i < n; ++i) {
    o[3 * i] = in[4 * i + 2];
    o[3 * i + 1] = in[4 * i + 1];
    o[3 * i + 2] = in[4 * i];
  }
  return out;
}

Bytes remove_alpha_channel(const Bytes& data) {
  const std::size_t n = data.size() / 4;
  Bytes out(n * 3);
  const std::uint8_t* in = data.data();
  std::uint8_t* o = out.data();
  for (std::size_t i = 0; i < n; ++i) {
    o[3 * i] = in[4 * i];
    o[3 * i + 1] = in[4 * i + 1];
    o[3 * i + 2] = in[4 * i + 2];
  }
  return out;
}

PixelBuffer bgra_buffer_from_rows(const std::uint8_t* rows, std::int32_t width, std::int32_t height,
                                  std::int32_t stride) {
  Plane plane;
  plane.stride = width * 4;
  plane.bytes.resize(std::size_t(plane.stride) * height);
  for (std::int32_t y = 0; y < height; ++y) {
    const std::uint8_t* src = rows + std::size_t(stride) * y;
    std::uint8_t* dst = plane.bytes.data() + std::size_t(plane.stride) * y;
    std::memcpy(dst, src, std::size_t(width) * 4);
    for (std::int32_t x = 0; x < width; ++x) dst[4 * x + 3] = 255;
  }
  return PixelBuffer(PixelFormat::Bgra, width, height, {std::move(plane)});
}

PixelBuffer yuv420v_from_bgra(const PixelBuffer& bgra) {
  const std::int32_t w = bgra.width();
  const std::int32_t h = bgra.height();
  const Plane& src = bgra.plane(0);
  Plane luma;
  luma.stride = w;
  luma.bytes.resize(std::size_t(w) * h);
  const std::int32_t cw = (w + 1) / 2;
  const std::int32_t ch = (h + 1) / 2;
  Plane chroma;
  chroma.stride = cw * 2;
  chroma.bytes.resize(std::size_t(chroma.stride) * ch);
  const auto px = [&](std::int32_t x, std::int32_t y) {
    return src.bytes.data() + std::size_t(src.stride) * y + 4 * x;
  };
  for (std::int32_t y = 0; y < h; ++y) {
    for (std::int32_t x = 0; x < w; ++x) {
      const std::uint8_t* p = px(x, y);
      const int b = p[0], g = p[1], r = p[2];
      luma.bytes[std::size_t(w) * y + x] = static_cast<std::uint8_t>(16 + ((66 * r + 129 * g + 25 * b + 128) >> 8));
    }
  }
  for (std::int32_t cy = 0; cy < ch; ++cy) {
    for (std::int32_t cx = 0; cx < cw; ++cx) {
      int r = 0, g = 0, b = 0, n = 0;
      for (int dy = 0; dy < 2; ++dy) {
        for (int dx = 0; dx < 2; ++dx) {
          const std::int32_t x = 2 * cx + dx, y = 2 * cy + dy;
          if (x >= w || y >= h) continue;
          const std::uint8_t* p = px(x, y);
          b += p[0];
          g += p[1];
          r += p[2];
          ++n;
        }
      }
      r /= n;
      g /= n;
      b /= n;
      std::uint8_t* c = chroma.bytes.data() + std::size_t(chroma.stride) * cy + 2 * cx;
      c[0] = static_cast<std::uint8_t>(128 + ((-38 * r - 74 * g + 112 * b + 128) >> 8));
      c[1] = static_cast<std::uint8_t>(128 + ((112 * r - 94 * g - 18 * b + 128) >> 8));
    }
  }
  return PixelBuffer(PixelFormat::Yuv420v, w, h, {std::move(luma), std::move(chroma)});
}

}  // namespace quenlor::capture
