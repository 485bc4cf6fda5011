#pragma once
// Which built-in functions can read future bars: the look-ahead each
// declares in the function catalogue.
#include <cstdint>
#include <string_view>

namespace zir::doctor {

enum class FunctionClass : std::uint8_t {
  RefShift,     // Ref
  Repaint,      // Zig, Peak, Trough, PeakBars, TroughBars
  WholeSeries,  // EndValue, LastValue, SelectedValue
  PassThrough,  // every other name, the empty name included
};

// Names match in any letter case.
FunctionClass classify_function(std::string_view name);

}  // namespace zir::doctor
