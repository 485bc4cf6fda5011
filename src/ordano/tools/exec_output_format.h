#pragma once
// A command's captured output as the model reads it, within the turn's
// truncation policy.
//
//   format_exec_output_str: the combined output (after "command timed out
//   after N milliseconds\n" when the run ran out of time), cut with the
//   line-count header ("Total output lines: L\n\n") when it does not fit.
//   Also the end event's formatted output.
//   format_exec_output_for_model_freeform: the lines "Exit code: C",
//   "Wall time: S seconds", "Total output lines: L" (only when the cut
//   changed the line count), "Output:" and the output cut without header;
//   no line feed at the end.
//   format_exec_output_for_model_structured: the compact JSON
//   {"output":<format_exec_output_str>,"metadata":{"exit_code":C,
//   "duration_seconds":S}}.
//
// S is the wall time in seconds as a 32-bit float rounded to a tenth
// (halves away from zero), written in the shortest form that reads back
// the same: 2.5, 3, 0 in the freeform text; 2.5, 3.0, 0.0 in JSON.

#include <string>

#include "ordano/common/exec_output.h"
#include "ordano/common/truncate_text.h"

namespace ordano {

struct ExecMetadata {
  std::int32_t exit_code = 0;
  float duration_seconds = 0;
};

// The wall time rounded to a tenth of a second.
float rounded_duration_seconds(std::chrono::nanoseconds duration) noexcept;

std::string format_exec_output_str(const ExecToolCallOutput& output, TruncationPolicy policy);
std::string format_exec_output_for_model_freeform(const ExecToolCallOutput& output, TruncationPolicy policy);
std::string format_exec_output_for_model_structured(const ExecToolCallOutput& output, TruncationPolicy policy);

}  // namespace ordano
