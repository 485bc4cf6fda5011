#include "vesko/evolution/config.h"

#include <cmath>

namespace vesko::evolution::config {

std::int32_t FeatureBinConfig::bin(double value) const noexcept {
  const double n = static_cast<double>(bins == 0 ? 1u : bins);
  // Comparisons with NaN are false, so a NaN value stays NaN here and lands
  // in the last bin below.
  double clamped = value;
  if (clamped < min) clamped = min;
  if (clamped > max) clamped = max;
  const double width = std::fmax(max - min, 2.220446049250313e-16);
  double index = std::floor((clamped - min) / width * n);
  // fmin and fmax return the number operand when the other is NaN.
  index = std::fmax(std::fmin(index, n - 1.0), 0.0);
  return static_cast<std::int32_t>(index);
}

void read_feature_bins(quenlor::codec::Content& content, FeatureBins& out, const quenlor::codec::ReadContext& ctx) {
  quenlor::codec::ValueCodec<FeatureBins>::read(content, out, ctx);
  for (const auto& [name, bins] : out) {
    if (bins.min > bins.max) {
      quenlor::codec::throw_message(ctx, "feature bin range of `" + name + "` has min above max");
    }
  }
}

}  // namespace vesko::evolution::config

namespace vesko::evolution::database {

std::int32_t default_bin(double value) noexcept {
  static constexpr config::FeatureBinConfig kDefault{-5.0, 5.0, 40};
  return kDefault.bin(value);
}

}  // namespace vesko::evolution::database
