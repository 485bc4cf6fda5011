#include "zir/history/corporate_action.h"

#include <array>
#include <cmath>

namespace zir {

std::optional<CorporateAction> infer_split_from_daily_discontinuity(const Ticker& ticker, BarSize bar_size,
                                                                    const std::optional<Bar>& previous,
                                                                    const Bar& current, bool disabled) {
  if (disabled || bar_size.kind() != BarSize::Kind::Daily || !ticker.is_stock() || !previous) return std::nullopt;
  auto usable = [](double price) { return std::isfinite(price) && price > 0; };
  const double before = previous->c;
  const double after = usable(current.o) ? current.o : current.c;
  if (!usable(before) || !usable(after)) return std::nullopt;
  const double ratio = before / after;
  if (!std::isfinite(ratio) || (ratio >= 0.8 && ratio <= 1.25)) return std::nullopt;

  static constexpr std::array<double, 21> kCandidates = {0.01, 0.02, 0.04, 0.05, 0.1, 0.2, 0.25,
                                                         1.0 / 3.0, 0.5, 2.0 / 3.0, 4.0 / 3.0, 1.5, 2, 3,
                                                         4, 5, 10, 20, 25, 50, 100};
  double factor = kCandidates[0];
  double best = std::fabs(ratio / factor - 1.0);
  for (const double candidate : kCandidates) {
    const double distance = std::fabs(ratio / candidate - 1.0);
    if (distance < best) {
      best = distance;
      factor = candidate;
    }
  }
  if (std::fabs(ratio / factor - 1.0) > 0.05) return std::nullopt;
  return CorporateAction{ticker, current.t, factor, std::string(kInferredSplitSource), std::nullopt};
}

}  // namespace zir
