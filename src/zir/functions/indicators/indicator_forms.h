#pragma once
// Indicator forms: how `zir ta` and the tool server run one of the engine's
// indicators straight over a ticker's prices, and what they show of it: its
// parameters with kinds and defaults and the names of its outputs. A
// built-in row points at the form of its indicator (BuiltinSpec::indicator);
// several rows may share one form (BBANDTOP and BBANDBOT: "bbands").
#include <cmath>
#include <limits>
#include <span>
#include <string_view>
#include <vector>

#include "zir/array/array.h"
#include "zir/functions/catalogue.h"

namespace zir {
namespace ta {
class TaLib;
}

enum class IndicatorParamKind : std::uint8_t {
  Period,  // a whole number of bars, 1 or more
  Number,  // any number
  Flag,    // 0 or 1
};

// A parameter that has no default and must be given.
inline constexpr double kRequiredParam = std::numeric_limits<double>::quiet_NaN();

struct IndicatorParam {
  std::string_view name;
  IndicatorParamKind kind;
  double fallback;  // the default; kRequiredParam when the parameter must be given

  bool required() const noexcept { return std::isnan(fallback); }
};

// The prices an indicator reads; volume as a float series.
struct IndicatorPrices {
  Array open, high, low, close, volume;
};

// One result per output name, in the order of `outputs`.
using IndicatorRunner = std::vector<Array> (*)(const ta::TaLib& ta, const IndicatorPrices& prices,
                                              std::span<const double> params);

struct IndicatorForm {
  std::string_view name;  // as `zir ta` takes it: "rsi", "bbands"
  std::span<const IndicatorParam> params;
  std::span<const std::string_view> outputs;
  IndicatorRunner run;
};

std::string_view indicator_param_kind_name(IndicatorParamKind kind) noexcept;

}  // namespace zir
