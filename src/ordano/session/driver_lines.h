#pragma once
// The session driver's input: lines cut from a byte stream, and what each
// line asks for.
//
//   LineSplitter         bytes in (any chunking), lines out without their
//                        "\n"; a line longer than the limit comes out as
//                        TooLong, its bytes never kept; the rest after the
//                        last "\n" comes out at finish()
//   read_driver_command  a submission (issue ids from `ids` for lines
//                        without one), {"wait_for":"KIND","timeout_ms":N}
//                        (N 60000 when left out, at most 30 days), nothing
//                        for a blank line, or the failure's text
//
// Nothing here throws; every bad line is one failure.

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "ordano/records/submission.h"

namespace ordano {

struct WaitFor {
  std::string kind;
  std::chrono::milliseconds timeout{60'000};
};

struct BlankLine {};

struct DriverLineFailure {
  std::string message;
};

using DriverCommand = std::variant<Submission, WaitFor, BlankLine, DriverLineFailure>;

inline constexpr std::chrono::milliseconds kMaxWaitFor = std::chrono::hours(24 * 30);

DriverCommand read_driver_command(std::string_view line, SubmissionIds& ids);

class LineSplitter {
 public:
  struct Line {
    bool too_long = false;
    std::string text;
  };
  explicit LineSplitter(std::size_t max_line_bytes) : max_(max_line_bytes) {}

  void feed(std::string_view bytes);
  // The unterminated rest, when there is one.
  void finish();
  std::optional<Line> next();

 private:
  std::size_t max_;
  std::string partial_;
  bool skipping_ = false;
  std::deque<Line> ready_;
};

}  // namespace ordano
