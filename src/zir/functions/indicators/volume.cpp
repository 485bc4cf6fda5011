// The volume indicators of the current ticker: OBV, ACCDIST, NVI and PVI.
// They run over each whole row: their running values carry on across
// session boundaries.
#include "zir/context/call_context.h"
#include "zir/context/data_side.h"
#include "zir/functions/conventions.h"
#include "zir/functions/indicators/indicator_handlers.h"
#include "zir/parser/syntax_tree.h"

namespace zir {
namespace volume_detail {

using CloseVolumeMethod = Array (ta::TaLib::*)(const Array&, const Array&) const;

// Shared body of OBV, NVI and PVI. The empty argument list is checked before the prices are read,
// so a stray argument is refused even when the prices cannot be had.
Value over_close_volume(CallContext& call, std::span<const Value> arguments, std::string_view label,
                        CloseVolumeMethod method) {
  if (!arguments.empty()) refuse_arguments(label, "Expected ()");
  // Close is p[0] and volume p[1]. Both have the same type, so a swapped order would compile and
  // give wrong figures.
  const std::vector<Array> p = indicators::bar_prices(call, {ReservedVariable::Close, ReservedVariable::Volume},
                                                      "Failed to get Close/Volume data");
  return indicators::like_series((call.data().ta().*method)(p[0], p[1]), p[0]);
}

}  // namespace volume_detail

// OBV, NVI and PVI differ only in the label and the method passed on.
Value handle_obv(CallContext& call, std::span<const Value> arguments) {
  return volume_detail::over_close_volume(call, arguments, "OBV", &ta::TaLib::obv);
}
Value handle_nvi(CallContext& call, std::span<const Value> arguments) {
  return volume_detail::over_close_volume(call, arguments, "NVI", &ta::TaLib::nvi);
}
Value handle_pvi(CallContext& call, std::span<const Value> arguments) {
  return volume_detail::over_close_volume(call, arguments, "PVI", &ta::TaLib::pvi);
}

// Stands apart from over_close_volume because it also needs high and low. It keeps the same order
// of checks, and its result is modelled on the closes at p[2].
Value handle_accdist(CallContext& call, std::span<const Value> arguments) {
  if (!arguments.empty()) refuse_arguments("ACCDIST", "Expected ()");
  const std::vector<Array> p = indicators::bar_prices(
      call, {ReservedVariable::High, ReservedVariable::Low, ReservedVariable::Close, ReservedVariable::Volume},
      "Failed to get OHLCV data");
  return indicators::like_series(call.data().ta().accdist(p[0], p[1], p[2], p[3]), p[2]);
}

}  // namespace zir
