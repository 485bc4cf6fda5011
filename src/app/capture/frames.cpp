/*
 * Turns captured four-byte frames into RGBA, bounds a queue of recent frames, and encodes RGBA
 * frames as PNG, either raw or as a data URL.
 */
#include "app/capture/frames.h"

#include <stb/stb_image_write.h>

#include "common/base64.h"
#include "common/log/log.h"
#include "common/utc_text.h"

namespace quenlor::capture {

namespace {

// The pointer refers into the given variant and is valid only as long as that frame. Null means
// another layout.
const PackedFrame* four_byte_frame(const Frame& frame) {
  if (const auto* f = std::get_if<BgraFrame>(&frame)) return f;
  if (const auto* f = std::get_if<BgrxFrame>(&frame)) return f;
  return nullptr;
}

void append_bytes(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

}  // namespace

std::optional<CaptureFrame> convert_frame(const Frame& frame, const std::string& source_id) {
  const PackedFrame* f = four_byte_frame(frame);
  // Negative sizes are ruled out before the casts, which would turn them into huge values. A 2 by
  // 2 frame needs 16 bytes; spare bytes are ignored, and a zero size passes with an empty result.
  if (f == nullptr || f->width < 0 || f->height < 0 ||
      f->data.size() < std::size_t(f->width) * std::size_t(f->height) * 4) {
    log::error("Unsupported frame format");
    return std::nullopt;
  }
  CaptureFrame out;
  out.source_id = source_id;
  out.timestamp = f->display_time;
  out.width = static_cast<std::uint32_t>(f->width);
  out.height = static_cast<std::uint32_t>(f->height);
  const std::size_t n = std::size_t(out.width) * out.height;
  out.data.resize(n * 4);
  const std::uint8_t* in = f->data.data();
  std::uint8_t* o = out.data.data();
  for (std::size_t i = 0; i < n; ++i) {
    // Blue and red change places: 10, 20, 30, 255 becomes 30, 20, 10, 255. The fourth byte is
    // copied even for Bgrx, where it then counts as alpha.
    o[4 * i] = in[4 * i + 2];
    o[4 * i + 1] = in[4 * i + 1];
    o[4 * i + 2] = in[4 * i];
    o[4 * i + 3] = in[4 * i + 3];
  }
  return out;
}

void keep_recent_frame(std::deque<Frame>& recent, Frame frame, std::size_t buffer_size) {
  recent.push_back(std::move(frame));
  while (recent.size() > buffer_size) recent.pop_front();
}

// The frame must hold width × height × 4 bytes, since the encoder reads that many without knowing
// the vector's size.
std::string encode_png(const CaptureFrame& frame) {
  std::string out;
  // A failure leaves what was written so far, as a failed encoder would.
  stbi_write_png_to_func(append_bytes, &out, static_cast<int>(frame.width), static_cast<int>(frame.height), 4,
                         frame.data.data(), static_cast<int>(frame.width) * 4);
  return out;
}

std::string png_data_url(const CaptureFrame& frame) {
  const std::string png = encode_png(frame);
  log::info("converted to png at " + rfc3339_now_with_offset());
  std::string out = "data:image/png;base64,";
  append_base64(out, png);
  log::info("encoded to base64 at " + rfc3339_now_with_offset());
  return out;
}

}  // namespace quenlor::capture
