#pragma once
// The window-extreme routines behind HHV, LLV, HHVBARS and LLVBARS, apart
// from their handlers (the benchmarks and tests call them too).
//
// The window of bar i with period p: p = 0 is the bar alone and gives its
// own value (bar count 0); 1 <= p <= i + 1 is bars i - p + 1 .. i; a
// negative p, or one longer than the bars so far, reaches back to bar 0. A
// segment layout of the same bar count (zir/ta/segment_layout.h) never lets
// the window reach back past the start of the bar's segment, or with its
// look-back of L days past the L-th date change back.
//
// Errors: a period array that does not give a period for every bar is
// refused (InvalidFunctionArguments under `label`: "Period array must give a
// period for every bar"); BF16 and F16 arrays fail in the array library.
#include <cstdint>
#include <string_view>

#include "zir/array/array.h"
#include "zir/ta/segment_layout.h"

namespace zir::patterns {

// A period for every bar: one number, or an array of the values' shape
// (its elements truncated toward zero, NaN read as 0).
struct WindowPeriods {
  std::int64_t constant = 0;
  const Array* per_bar = nullptr;
};

// Results in the values' element type (an all-NaN window: -inf / +inf).
Array hhv_with_layout(std::string_view label, const Array& values, const WindowPeriods& periods,
                      const ta::SegmentLayout* layout);
Array llv_with_layout(std::string_view label, const Array& values, const WindowPeriods& periods,
                      const ta::SegmentLayout* layout);
// Bars since the extreme as i64 (an all-NaN window: 0).
Array hhvbars_with_layout(std::string_view label, const Array& values, const WindowPeriods& periods,
                          const ta::SegmentLayout* layout);
Array llvbars_with_layout(std::string_view label, const Array& values, const WindowPeriods& periods,
                          const ta::SegmentLayout* layout);

}  // namespace zir::patterns
