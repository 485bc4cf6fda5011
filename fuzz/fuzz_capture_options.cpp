// libFuzzer target for the capture source options a page hands `quenlor`
// (an object or a ten-element array, as JSON text): any text ends in options
// or an invalid_argument (a repeated key among the ten included), never a
// crash or a sanitizer report, and the crop of accepted options goes through
// the size arithmetic at every resolution without a value no integer holds.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "app/capture/capture_daemon.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quenlor;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const capture::CaptureOptions options = capture::CaptureOptions::from_json_text(text);
    // No targets: a window title finds nothing, which is an error too.
    const capture::Options engine = capture::engine_options_for(options, {});
    if (engine.crop_area) {
      const capture::Area crop = capture::crop_area_for(engine.crop_area, {0, 0});
      for (const capture::Resolution r :
           {capture::Resolution::_480p, capture::Resolution::_1080p, capture::Resolution::Captured}) {
        (void)capture::output_frame_size(crop, 1.0, r);
      }
    }
  } catch (const std::exception&) {
  }
  return 0;
}
