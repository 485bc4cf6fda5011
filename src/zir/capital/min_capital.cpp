/*
 * Estimates the equity an account needs before a script's first entry can open, and judges an
 * allocation against that figure. estimate_min_capital turns each probe into a row, asking
 * side_requirement about the long and short sides, then folds the rows that could be sized into
 * portfolio figures: the smallest need, the largest, and a concurrent total with headroom.
 * side_requirement returns either a sized side or a text saying why there is none, and when no
 * side can be sized those texts become the row's blocker. MinCapitalEstimate::assess reads the
 * finished estimate and compares it with the allocation, without sizing anything again.
 */
#include "zir/capital/min_capital.h"

#include <charconv>
#include <cmath>

#include "common/float_text.h"
#include "zir/error/interpreter_error.h"

namespace zir {
namespace min_capital_detail {

std::string plain(double x) {
  std::string out;
  quenlor::append_plain_float_text(out, x);
  return out;
}

std::string two_decimals(double x) {
  if (!std::isfinite(x)) return plain(x);
  // The largest finite double has 309 digits before the point; with a sign, the point and two
  // decimals that is 313 characters, so the conversion fits and its error code needs no check.
  char buffer[400];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::fixed, 2);
  return std::string(buffer, result.ptr);
}

// The numbering must match the switch in side_requirement, where 4, 1 and 2 size an entry and 0
// and 3 are refused.
std::string_view method_name(std::optional<std::uint8_t> method) {
  if (!method) return "unset";
  switch (*method) {
    case 0: return "spsNoChange";
    case 1: return "spsValue";
    case 2: return "spsPercentOfEquity";
    case 3: return "spsPercentOfPosition";
    case 4: return "spsShares";
    default: return "unknown";
  }
}

// The smaller and larger of two values, a NaN operand giving way to the other.
double nan_min(double a, double b) { return std::fmin(a, b); }
double nan_max(double a, double b) { return std::fmax(a, b); }

}  // namespace min_capital_detail

namespace mcd = min_capital_detail;

// Built on first use and then shared; each estimate takes its own copy. The texts describe rules
// coded below, so a change to sizing, the entry gate or the concurrent total needs its sentence
// changed too.
const std::vector<std::string>& min_capital_assumptions() {
  static const std::vector<std::string> kAssumptions = {
      "Prices are the latest close of the probe window; live collateral moves with price.",
      "Futures collateral is the broker's current one-contract initial margin preview when available, otherwise the "
      "frozen full-notional decision, the script MarginDeposit, or a default fraction of notional; maintenance margin "
      "and adverse moves are covered only by the headroom.",
      "Stock quantities round down to the exchange board lot (e.g. HKEX lots of 100-2000 shares), as the backtester "
      "and live orders do; every sizing method must reach at least one full lot.",
      "The entry gate mirrors the backtester: futures need cash >= collateral + commission; cash securities need free "
      "equity >= collateral (+ commission), with short-sale proceeds offsetting short collateral.",
      "Percent-of-equity sizing is evaluated against the allocation as the starting equity; later entries scale with "
      "realized equity.",
      "Concurrent capital sums the largest fixed-size requirements up to MaxOpenPositions and takes the maximum of "
      "percent-of-equity requirements; it is a first-entry estimate, not a drawdown or risk budget."};
  return kAssumptions;
}

// Sizes the first entry in one direction and works out the equity it takes. Shares and value
// sizing fix the units from the script's number, while percent-of-equity sizing fixes the units at
// one lot and solves for the equity. A returned string is a reason this side cannot be sized; the
// caller is expected to have checked that the price is finite and positive.
SideOutcome side_requirement(const Instrument& instrument, const FuturesCollateralBasis& basis,
                             const CapitalSizingSettings& settings, double price, double position_size,
                             std::uint8_t method, bool is_long, bool observed) {
  // A lot size of 0 counts as 1, because the rounding below divides by it.
  const double lot = static_cast<double>(std::max<std::uint64_t>(instrument.lot_size, 1));
  const bool futures = instrument.is_futures();
  // A broker preview gives the collateral without the multiplier, so an unknown point value then
  // matters only to the value-based commission of mode 1. Returning a text here blocks this one
  // instrument, where a throw from required_margin_per_unit would end the whole estimate.
  if (futures && !instrument.point_value &&
      (basis.kind != FuturesCollateralBasis::Kind::BrokerPreview || settings.commission_mode == 1)) {
    return "futures point value is unavailable for " + instrument.symbol +
           "; cannot estimate full-notional collateral or value-based commission";
  }
  const double unit_collateral = required_margin_per_unit(instrument, is_long, basis, price, settings.account_margin,
                                                          settings.short_margin, settings.margin_deposit);
  // This is what a budget is divided by. Futures are bought by their collateral, stocks and
  // options by their full price: a budget of 10000 at price 50 buys 200 shares whether
  // account_margin is 50 or 100.
  const double unit_cost = futures ? unit_collateral : price;
  // A short sale's proceeds offset the collateral of a stock-like short.
  const double cash_per_unit = !is_long && instrument.stock_like() ? unit_collateral - price : unit_collateral;

  const double m = settings.position_size_multiplier;
  const double s = position_size;
  // Sizing uses the magnitude; the signed value is kept for the messages.
  const double p = std::fabs(s);
  double units = 0;
  std::optional<double> percent_equity;
  switch (method) {
    case 4:
      // Rounds to whole units first, then down to whole lots: 250 shares with multiplier 1 and a
      // lot of 100 give 200 units, and 80 shares give 0. The negated test below also catches NaN.
      units = lot * std::floor(std::floor(p * m) / lot);
      if (!(units > 0)) {
        return "SetPositionSize(" + mcd::plain(s) + ", spsShares) rounds below one lot of " + mcd::plain(lot) +
               "; raising capital cannot fix this";
      }
      break;
    case 1:
      // A budget of 12000 at a unit cost of 50 gives 240 units, which a lot of 100 cuts to 200.
      units = lot * std::floor(std::floor(p * m / unit_cost) / lot);
      if (!(units > 0)) {
        return "SetPositionSize(" + mcd::plain(s) + ", spsValue) buys less than one lot at " +
               mcd::two_decimals(unit_cost) + " per unit; raise the budget in the script";
      }
      break;
    case 2: {
      // Zero would be a divisor below, and a size that is not finite has no equity to solve for.
      if (s == 0 || !std::isfinite(s)) return "SetPositionSize(" + mcd::plain(s) + ", spsPercentOfEquity) allocates nothing";
      units = lot;
      // Solves for the equity whose percentage just buys one lot. With a lot of 100, a unit cost
      // of 50, multiplier 1 and 10 percent this is 100 x 50 x 100 / 10 = 50000, of which 10
      // percent is the 5000 that one lot costs.
      double equity = lot * unit_cost * 100 / (m * p);
      // Rounding may leave the percentage just short of one lot at exactly E.
      if (lot * std::floor(std::floor(m * (p * equity / 100) / unit_cost) / lot) < lot) {
        // The relative step moves large amounts, on which a fixed 1e-9 would be lost to rounding;
        // the fixed step serves very small ones.
        equity = equity * 1.000000001 + 1e-9;
      }
      percent_equity = equity;
      break;
    }
    case 0:
    case 3:
      return std::string(mcd::method_name(method)) +
             " is not an entry sizing method; the script must size entries with spsShares, spsValue or "
             "spsPercentOfEquity";
    default: return "unknown position size method " + std::to_string(method);
  }

  // Charged on the units sized above, for the entry order alone. With 200 units at price 50, mode
  // 3 and an amount of 0.01 give 2, mode 2 gives the amount itself, and mode 1 with 0.001 gives
  // 10. Other modes leave it at zero.
  double commission = 0;
  switch (settings.commission_mode) {
    case 3: commission = settings.commission_amount * units; break;
    case 2: commission = settings.commission_amount; break;
    case 1: {
      double point_value = 1;
      if (futures) {
        if (!instrument.point_value)
          throw InterpreterError::runtime("Point value not specified for futures contract: " + instrument.symbol);
        point_value = *instrument.point_value;
      }
      commission = settings.commission_amount * units * price * point_value;
      break;
    }
    default: break;
  }

  // Equity that is NaN or infinite can never pass the engine's entry gate,
  // and every comparison with NaN is false: sized, such a side would make
  // any allocation look sufficient.
  const double entry_equity = units * cash_per_unit + commission;
  // A percent equity that is not finite is looked at first, because nan_max below would pass over
  // a NaN and hide it. A PositionSizeMultiplier of 0, for example, makes that equity infinite.
  const double needed = percent_equity && !std::isfinite(*percent_equity) ? *percent_equity : entry_equity;
  if (!std::isfinite(needed)) {
    return "the first entry needs equity " + mcd::plain(needed) + " (unit collateral " + mcd::plain(unit_collateral) +
           ", commission " + mcd::plain(commission) +
           "); check AccountMargin, ShortMargin, CommissionAmount and PositionSizeMultiplier";
  }

  SideCapitalRequirement out;
  out.side = is_long ? "long" : "short";
  out.units = units;
  out.unit_collateral = unit_collateral;
  out.collateral = units * unit_collateral;
  out.commission = commission;
  out.min_equity = entry_equity;
  // The percentage must reach one lot and the equity must also cover the entry itself, so the
  // larger figure counts. For a lot costing 5000 with full collateral and no commission, 10
  // percent needs 50000; 200 percent would reach the lot at 2500, but the entry still needs 5000.
  if (percent_equity) out.min_equity = mcd::nan_max(*percent_equity, out.min_equity);
  out.observed = observed;
  return out;
}

// Works in two passes: the first builds one row per probe, in probe order and with blocked ones
// kept, and the second combines the sizable rows. A row that cannot be sized does not stop the
// others, but an exception from required_margin_per_unit passes through to the caller.
MinCapitalEstimate estimate_min_capital(std::span<const InstrumentSizingProbe> probes,
                                        const CapitalSizingSettings& settings,
                                        const FuturesCollateralPolicy& policy, std::string_view currency,
                                        double headroom_pct, std::shared_ptr<const InstrumentReference> reference) {
  if (!std::isfinite(headroom_pct) || headroom_pct < 0)
    throw InterpreterError::runtime("headroom_pct must be finite and nonnegative");
  if (!reference) reference = default_instrument_reference();

  MinCapitalEstimate estimate;
  estimate.currency = std::string(currency);
  estimate.settings = settings;
  estimate.headroom_pct = headroom_pct;
  estimate.assumptions = min_capital_assumptions();
  estimate.instruments.reserve(probes.size());

  for (const InstrumentSizingProbe& probe : probes) {
    const Instrument instrument = Instrument::resolve(probe.ticker, reference);
    InstrumentCapitalRequirement row;
    row.symbol = instrument.symbol;
    row.asset_class = instrument.is_futures()                         ? "futures"
                      : instrument.kind == InstrumentKind::Option ? "options"
                                                                      : "stock";
    // Looked up by display text, which is also the key of the policy's collections.
    const FuturesCollateralBasis basis = policy.basis_for(instrument.symbol);
    if (!instrument.is_futures()) {
      row.collateral_source = "cash_margin";
    } else if (basis.kind == FuturesCollateralBasis::Kind::BrokerPreview) {
      row.collateral_source = "broker_preview";
    } else if (basis.kind == FuturesCollateralBasis::Kind::FullNotional) {
      row.collateral_source = "full_notional";
    } else {
      // A negative deposit counts as the script's own as well, since it states a percentage of
      // notional.
      row.collateral_source = settings.margin_deposit != 0 ? "script_margin_deposit" : "default_margin_fraction";
    }
    row.price = probe.last_close;
    row.as_of = probe.last_date;
    row.position_size = probe.position_size;
    row.position_size_method = probe.position_size_method;
    row.long_signals = probe.buy_bars;
    row.short_signals = probe.short_bars;
    // The same floor of 1 as in side_requirement, so the row shows the lot that sizing used.
    row.lot_size = std::max<std::uint64_t>(instrument.lot_size, 1);
    if (instrument.is_futures()) row.point_value = instrument.point_value;
    row.position_size_method_name = std::string(mcd::method_name(probe.position_size_method));

    // Must come before sizing, which divides by a unit cost taken from the price; the negated
    // comparison and the finite test keep out NaN, zero and negative closes.
    if (!std::isfinite(row.price) || !(row.price > 0)) {
      row.blocker = "no valid close price in the probe window";
    } else if (!probe.position_size || !probe.position_size_method) {
      row.blocker = "script sets no position size (SetPositionSize/PositionSize); the engine opens nothing";
    } else {
      // With no signals in the window both sides are sized anyway and marked as not observed, so a
      // quiet window still yields an estimate. Once either side has signals, a side without them
      // is skipped.
      const bool neither = probe.buy_bars == 0 && probe.short_bars == 0;
      std::vector<std::string> blockers;
      for (const bool is_long : {true, false}) {
        const std::size_t count = is_long ? probe.buy_bars : probe.short_bars;
        if (count == 0 && !neither) continue;
        SideOutcome side = side_requirement(instrument, basis, settings, row.price, *probe.position_size,
                                            *probe.position_size_method, is_long, count > 0);
        if (auto* sized = std::get_if<SideCapitalRequirement>(&side)) {
          (is_long ? row.long_side : row.short_side) = std::move(*sized);
        } else {
          std::string& text = std::get<std::string>(side);
          // Many blocker texts do not mention the side, so long and short can give the same one;
          // it is kept once.
          if (blockers.empty() || blockers.back() != text) blockers.push_back(std::move(text));
        }
      }
      // One sized side is enough for the row to count, and the other side's blocker is then
      // dropped.
      if (!row.long_side && !row.short_side) {
        std::string joined;
        for (const std::string& text : blockers) joined += (joined.empty() ? "" : "; ") + text;
        row.blocker = std::move(joined);
      } else {
        // A missing side borrows the figure of the one present, which makes both results equal.
        // With 5000 for the long side and 2500 for the short, min_capital is 2500 and
        // min_capital_both_sides is 5000.
        const double a = row.long_side ? row.long_side->min_equity : row.short_side->min_equity;
        const double b = row.short_side ? row.short_side->min_equity : row.long_side->min_equity;
        row.min_capital = mcd::nan_min(a, b);
        row.min_capital_both_sides = mcd::nan_max(a, b);
      }
    }
    estimate.instruments.push_back(std::move(row));
  }

  std::uint64_t sizable = 0;
  std::vector<double> fixed;
  for (const InstrumentCapitalRequirement& row : estimate.instruments) {
    // The dereferences below rely on sizable() being true only when both capital figures of the
    // row are set.
    if (!row.sizable()) {
      estimate.blocked_instruments.push_back(row.symbol);
      continue;
    }
    ++sizable;
    // The smallest need over the rows lets at least one position open; the largest, below, lets
    // each sizable instrument open alone on any side that was sized.
    estimate.min_capital =
        estimate.min_capital ? mcd::nan_min(*estimate.min_capital, *row.min_capital) : *row.min_capital;
    estimate.min_capital_all_instruments =
        estimate.min_capital_all_instruments
            ? mcd::nan_max(*estimate.min_capital_all_instruments, *row.min_capital_both_sides)
            : *row.min_capital_both_sides;
    // Shares and value sizing need their cash whatever the size of the account, so these rows add
    // up. A percent-of-equity row counts only through the maximum.
    if (row.position_size_method == 4 || row.position_size_method == 1) fixed.push_back(*row.min_capital_both_sides);
  }
  // A limit of 0 means no limit: five sizable instruments give 5 with a limit of 0 or 8, and 3
  // with a limit of 3.
  estimate.concurrent_positions = sizable;
  if (settings.max_open_positions != 0 && settings.max_open_positions < sizable)
    estimate.concurrent_positions = settings.max_open_positions;

  // Largest first; a stable insertion sort, since NaN compares equal to
  // everything and would break the ordering a library sort relies on.
  for (std::size_t i = 1; i < fixed.size(); ++i) {
    const double value = fixed[i];
    std::size_t j = i;
    while (j > 0 && value > fixed[j - 1]) {
      fixed[j] = fixed[j - 1];
      --j;
    }
    fixed[j] = value;
  }
  // Sums the largest fixed needs, one for each position that may be open: 9000, 5000 and 2000 with
  // two positions give 14000.
  double top = 0;
  for (std::size_t i = 0; i < fixed.size() && i < estimate.concurrent_positions; ++i) top += fixed[i];

  if (estimate.min_capital_all_instruments) {
    // The total may not fall below the need of any single instrument: a fixed total of 14000
    // beside a percentage row needing 50000 gives 50000, and 20 percent headroom makes the
    // recommendation 60000. With no sizable row both figures stay absent.
    estimate.concurrent_capital = mcd::nan_max(*estimate.min_capital_all_instruments, top);
    estimate.recommended_capital = *estimate.concurrent_capital * (1 + headroom_pct / 100);
  }
  return estimate;
}

// Tests the verdicts from the most serious to the least and stops at the first that fits, so each
// branch relies on the earlier ones having failed. An allocation equal to a requirement meets it.
CapitalAssessment MinCapitalEstimate::assess(double allocated) const {
  auto money = [&](double x) { return currency + " " + mcd::two_decimals(x); };
  CapitalAssessment out;
  out.allocated = allocated;
  out.currency = currency;
  out.min_capital = min_capital;
  out.recommended_capital = recommended_capital;

  std::size_t n = 0;
  for (const InstrumentCapitalRequirement& row : instruments) {
    if (!row.sizable()) continue;
    ++n;
    // Compares the cheaper side, so an instrument that can open in just one direction is not
    // listed. Blocked rows are left out here and out of n, which the Partial message uses as its
    // total.
    if (row.min_capital && *row.min_capital > allocated) out.untradable_instruments.push_back(row.symbol);
  }
  const std::string tail = recommended_capital ? " Recommended: " + money(*recommended_capital) + "." : "";

  // min_capital is absent when no row was sizable, so the blockers are the only explanation to
  // give; with no instruments at all the list is empty and the general sentence is used.
  if (!min_capital) {
    out.verdict = CapitalVerdict::Unknown;
    std::string list;
    for (const InstrumentCapitalRequirement& row : instruments) {
      if (!row.blocker) continue;
      if (!list.empty()) list += "; ";
      list += row.symbol + " (" + *row.blocker + ")";
    }
    out.message = list.empty() ? "No instrument could be sized, so the allocation cannot be checked."
                               : "No instrument can be sized at any capital: " + list + ".";
  } else if (*min_capital > allocated) {
    out.verdict = CapitalVerdict::Insufficient;
    std::string symbol = "?";
    for (const InstrumentCapitalRequirement& row : instruments) {
      // Exact equality works because min_capital was picked from the rows' own values, not
      // computed anew. On a tie the first row is named.
      if (row.min_capital && *row.min_capital == *min_capital) {
        symbol = row.symbol;
        break;
      }
    }
    out.message = "Allocated " + money(allocated) + " is below the " + money(*min_capital) +
                  " needed to open even one position (" + symbol + "); the strategy would never trade." + tail;
  } else if (!out.untradable_instruments.empty()) {
    // At least one instrument can open here, since the smallest need has already been found to be
    // within the allocation.
    out.verdict = CapitalVerdict::Partial;
    std::string symbols;
    for (const std::string& symbol : out.untradable_instruments) symbols += (symbols.empty() ? "" : ", ") + symbol;
    out.message = std::to_string(out.untradable_instruments.size()) + " of " + std::to_string(n) +
                  " instruments can never enter at " + money(allocated) + ": " + symbols + "." + tail;
  } else if (recommended_capital && *recommended_capital > allocated) {
    // Each sizable instrument can open by itself, but the concurrent total with headroom is not
    // covered. This can happen with a headroom of 0 too, when several fixed-size positions add up
    // to more than the allocation.
    out.verdict = CapitalVerdict::BelowRecommended;
    out.message = "Allocated " + money(allocated) + " covers the first entry but is below the recommended " +
                  money(*recommended_capital) + " (" + mcd::plain(headroom_pct) +
                  "% headroom for commissions, adverse moves and maintenance margin).";
  } else {
    out.verdict = CapitalVerdict::Sufficient;
    out.message = "Allocated " + money(allocated) + " covers every instrument's first entry" +
                  (recommended_capital ? " and the recommended " + money(*recommended_capital) : std::string()) + ".";
  }
  return out;
}

}  // namespace zir
