#pragma once
// The screen-capture engine: a Capturer aims one grab thread at a display
// or a window of the X display, takes images at most `fps` times a second
// (XShm, plain XGetImage without it) and hands them out one at a time,
// converted to the options' layout. The queue between the grab thread and
// the reader keeps the newest few samples only, so a slow reader loses old
// frames instead of growing memory.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/capture/engine/frame.h"
#include "app/capture/engine/targets.h"
#include "common/result.h"

namespace quenlor::capture {

struct Point {
  double x = 0;
  double y = 0;
};
struct Size {
  double width = 0;
  double height = 0;
};
struct Area {
  Point origin;
  Size size;
};

// A cap on the output size of display captures, by width.
enum class Resolution { _480p, _720p, _1080p, _1440p, _2160p, _4320p, Captured };

const char* resolution_name(Resolution resolution) noexcept;
// The width a resolution stands for; none for Captured.
std::optional<std::uint32_t> resolution_width(Resolution resolution) noexcept;

struct Options {
  std::uint32_t fps = 30;
  bool show_cursor = false;
  std::optional<Target> target;  // none: the main display
  std::optional<Area> crop_area;
  FrameType output_type = FrameType::Bgra;
  Resolution output_resolution = Resolution::Captured;
  std::optional<std::vector<Target>> excluded_targets;  // windows left out of a display capture
};

struct CapturerBuildError {
  enum class Kind { NotSupported, PermissionNotGranted, TargetNotFound };
  Kind kind = Kind::NotSupported;
  std::string detail;  // TargetNotFound's text

  std::string text() const;
};

// Samples the grab thread holds for the reader at most.
inline constexpr std::size_t kSampleQueueLimit = 4;

// The crop of a target of `dimensions` points: a given crop keeps its
// origin, its width and height made even upward by their floating
// remainder (801 → 802, 800.5 → 801); none is the whole target.
Area crop_area_for(const std::optional<Area>& crop, std::pair<std::uint64_t, std::uint64_t> dimensions);
// The output size of a display capture: the crop times the whole-number
// scale, capped by the resolution's width and that width over the crop's
// aspect, both made even.
std::pair<std::uint32_t, std::uint32_t> output_frame_size(const Area& crop, double scale, Resolution resolution);

Target resolved_target(const Options& options);
Area get_crop_area(const Options& options);
std::pair<std::uint32_t, std::uint32_t> get_output_frame_size(const Options& options);

class Engine;

class Capturer {
 public:
  static Result<Capturer, CapturerBuildError> build(Options options);

  Capturer(Capturer&&) noexcept;
  Capturer& operator=(Capturer&&) noexcept;
  ~Capturer();

  // Nothing, or "Failed to start capture: {error}".
  std::optional<std::string> start_capture();
  // One waiting sample as a frame of the options' layout; never waits.
  std::optional<Frame> get_next_frame();
  void stop_capture();

  // The grab thread met an error it cannot recover from (the window has
  // gone, the display closed); no frames arrive afterwards.
  bool failed() const noexcept;
  // Samples waiting, at most kSampleQueueLimit.
  std::size_t queued_samples() const;

 private:
  explicit Capturer(std::unique_ptr<Engine> engine);
  std::unique_ptr<Engine> engine_;
};

}  // namespace quenlor::capture
