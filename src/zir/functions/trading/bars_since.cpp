// BARSSINCE and BARSSINCECOMPARE: how many bars ago something held.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "zir/functions/conventions.h"
#include "zir/functions/trading/trading_handlers.h"

namespace zir::trading {
namespace since_detail {

enum class Operator : std::uint8_t { Greater, Less, GreaterEqual, LessEqual };

std::optional<Operator> parse_operator(const std::string& text) {
  if (text == ">") return Operator::Greater;
  if (text == "<") return Operator::Less;
  if (text == ">=") return Operator::GreaterEqual;
  if (text == "<=") return Operator::LessEqual;
  return std::nullopt;
}

// For every bar i the most recent earlier bar j with a[j] op b[i]: i - j,
// or 0 when there is none (bar 0 always 0; NaN never compares).
//
// Instead of scanning back from every bar, it keeps the chain of earlier
// bars whose value beats every later one (for > and >=: strictly above every
// later value; for < and <=: strictly below). The bar sought is always on
// that chain, and along the chain the values are monotonic, so a binary
// search finds it: O(n log n) instead of O(n^2), same results.
template <bool kAbove>
void bars_since_compare_row(std::span<const double> a, std::span<const double> b, bool or_equal,
                            std::span<std::uint32_t> out, std::vector<std::size_t>& chain) {
  chain.clear();
  if (!out.empty()) out[0] = 0;
  // beats(x, y): x is strictly beyond y in the chain's direction.
  const auto beats = [](double x, double y) { return kAbove ? x > y : x < y; };
  for (std::size_t i = 1; i < out.size(); ++i) {
    const double latest = a[i - 1];
    if (latest == latest) {
      while (!chain.empty() && !beats(a[chain.back()], latest)) chain.pop_back();
      chain.push_back(i - 1);
    }
    const double threshold = b[i];
    // The chain's values run from most extreme (oldest) to least; the bars
    // that hold form its prefix, and the most recent of them is sought.
    const auto holds = [&](std::size_t j) {
      const double x = a[j];
      return or_equal ? (kAbove ? x >= threshold : x <= threshold) : beats(x, threshold);
    };
    const auto end = std::partition_point(chain.begin(), chain.end(), holds);
    out[i] = end == chain.begin() ? 0 : static_cast<std::uint32_t>(i - *(end - 1));
  }
}

}  // namespace since_detail

Value handle_bars_since(CallContext&, std::span<const Value> arguments) {
  const Array* condition = arguments.size() == 1 ? array_argument(arguments[0]) : nullptr;
  if (condition == nullptr) refuse_arguments("BarsSince", "Expected (Array)");
  const F64Elements values(*condition);
  const SeriesRows rows = SeriesRows::of(condition->shape());
  return Value(build_rows<std::uint32_t>(condition->shape(), [&](std::size_t r, std::span<std::uint32_t> out) {
    const std::span<const double> a = row_of(values.values(), rows, r);
    bool seen = false;
    std::size_t last = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
      if (bar_is_true(a[i])) {
        seen = true;
        last = i;
      }
      out[i] = seen ? static_cast<std::uint32_t>(i - last) : 0;
    }
  }));
}

Value handle_bars_since_compare(CallContext&, std::span<const Value> arguments) {
  using since_detail::Operator;
  const bool shaped = arguments.size() == 3;
  const Array* a = shaped ? array_argument(arguments[0]) : nullptr;
  const std::string* op_text = shaped ? arguments[1].get_if<std::string>() : nullptr;
  const Array* b = shaped ? array_argument(arguments[2]) : nullptr;
  if (a == nullptr || op_text == nullptr || b == nullptr)
    refuse_arguments("BarsSinceCompare", "Expected (Array, String, Array)");
  require_same_dimensions(*a, *b, "BarsSinceCompare");
  const std::optional<Operator> op = since_detail::parse_operator(*op_text);
  if (!op) refuse_arguments("BarsSinceCompare", "Invalid comparison operator. Must be '>', '<', '>=', or '<='");
  const F64Elements left(*a);
  const F64Elements right(*b);
  const SeriesRows rows = SeriesRows::of(a->shape());
  std::vector<std::size_t> chain;
  return Value(build_rows<std::uint32_t>(a->shape(), [&](std::size_t r, std::span<std::uint32_t> out) {
    const std::span<const double> x = row_of(left.values(), rows, r);
    const std::span<const double> y = row_of(right.values(), rows, r);
    switch (*op) {
      case Operator::Greater: since_detail::bars_since_compare_row<true>(x, y, false, out, chain); break;
      case Operator::GreaterEqual: since_detail::bars_since_compare_row<true>(x, y, true, out, chain); break;
      case Operator::Less: since_detail::bars_since_compare_row<false>(x, y, false, out, chain); break;
      case Operator::LessEqual: since_detail::bars_since_compare_row<false>(x, y, true, out, chain); break;
    }
  }));
}

}  // namespace zir::trading
