#pragma once
// Engine frames for callers: RGBA CaptureFrames and PNG data URLs.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "app/capture/engine/frame.h"

namespace quenlor::capture {

struct CaptureFrame {
  std::vector<std::uint8_t> data;  // R, G, B, A rows, width × 4 bytes each
  std::string source_id;
  std::uint64_t timestamp = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Bgra and Bgrx frames become R, G, B and the fourth byte; any other
// layout, or a frame with too few bytes or a negative size, gives none
// (logged as "Unsupported frame format").
std::optional<CaptureFrame> convert_frame(const Frame& frame, const std::string& source_id);

// Appends a source's newest frame, then drops the oldest while more than
// `buffer_size` are kept (none kept for 0).
void keep_recent_frame(std::deque<Frame>& recent, Frame frame, std::size_t buffer_size);

// The PNG file of an RGBA frame (8 bits a channel).
std::string encode_png(const CaptureFrame& frame);
// "data:image/png;base64," and the PNG's base64.
std::string png_data_url(const CaptureFrame& frame);

}  // namespace quenlor::capture
