// One bar of the portfolio: the bar start shared by every mode (interest,
// corporate actions), the regular modes' bar as one list of steps, entries
// with their checks, scale-ins and scale-outs, closing a trade, price
// lookups and the script cursors.
//
// The steps iterate the current bar's candidate and exit lists in place: a
// rebuild of the tables after an engine exit changes only later bars. Lists
// that a step changes while it walks them (a ticker's open trades) are copied
// first.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <span>
#include <utility>

#include "common/log/log.h"
#include "zir/backtest/backtester.h"
#include "zir/backtest/stretch_walk.h"
#include "zir/instruments/market_calendar.h"
#include "zir/instruments/session_day.h"
#include "zir/context/zir_context.h"
#include "zir/error/interpreter_error.h"
#include "zir/market/ticker_data.h"

namespace zir {
namespace bar_processing_detail {

// Whole numbers are exact in a double only up to 2^53.
constexpr double kExactUnitLimit = 9007199254740992.0;

bool usable_price(double price) { return std::isfinite(price) && price > 0; }

ExitReason reason_of_stop(std::optional<StopType> stop) {
  if (!stop) return ExitReason::RegularExit;
  switch (*stop) {
    case StopType::StopTypeLoss: return ExitReason::MaxLoss;
    case StopType::StopTypeProfit: return ExitReason::Profit;
    case StopType::StopTypeTrailing: return ExitReason::Trail;
    case StopType::StopTypeNBar: return ExitReason::NBar;
  }
  return ExitReason::RegularExit;
}

PriceField parse_field(std::string_view field) {
  if (field == "O") return PriceField::Open;
  if (field == "H") return PriceField::High;
  if (field == "L") return PriceField::Low;
  if (field == "C") return PriceField::Close;
  throw InterpreterError(InterpreterError::TypeError{"Invalid field"});
}

// A split applied to `units`: rounded half away from zero, within exact
// whole numbers, or nothing.
std::optional<double> split_units(double factor, double units) {
  const double scaled = std::round(factor * units);
  if (!(std::fabs(scaled) <= kExactUnitLimit)) return std::nullopt;
  return scaled;
}

bool is_entry_type(SignalType type) {
  return type == SignalType::Buy || type == SignalType::Short || type == SignalType::ScaleIn;
}

}  // namespace bar_processing_detail

namespace bpd = bar_processing_detail;

// --- The bar ----------------------------------------------------------------------------

void Backtester::process_trade_signal(ZirContext& context, std::size_t bar) {
  // A bar beyond the axis is refused before it counts as entered: it
  // changes nothing, and the bars still to come can be processed.
  if (bar >= bars.dates().size()) {
    context.set_current_backtest_bar(bar);
    throw InterpreterError::runtime("Invalid bar number for interest accrual");
  }
  enter_bar(bar);
  context.set_current_backtest_bar(bar);
  if (interest_may_accrue()) accrue_interest(bar);
  if (bar < bars.corporate_actions_by_bar.size() && !bars.corporate_actions_by_bar[bar].empty()) {
    apply_corporate_actions(bar);
  }
  if (settings.mode == BacktestMode::Rotational) {
    process_rotational_bar(context, bar);
  } else {
    process_standard_bar(bar);
  }
}

void Backtester::process_standard_bar(std::size_t bar) {
  const UtcDateTime time = bar_time_of(bar);
  const bool daily_loss_rule = settings.max_daily_loss_percent > 0;

  // The steps with nothing to do at the bar (no entries, no exits, no
  // maintenance margin) are passed over here.
  const bool exits = tables.exits_signals_by_bar.listed(bar);
  const bool entries = tables.ranked_signals_by_bar.listed(bar);
  const bool maintenance = settings.long_maintenance_margin != 0 || settings.short_maintenance_margin != 0;

  count_bars_in_trade(bar);
  if (daily_loss_rule) update_daily_loss_session(time);
  if (exits) exit_signals_at_open(bar, time);
  if (maintenance && enforce_maintenance_margin(bar, time)) return finalize_bar_state(bar);

  const WorstAndClose equity = worst_and_close_equity(bar);
  const double worst_equity = equity.worst;
  record_worst_equity(bar, worst_equity);
  if (is_ruined(worst_equity)) return handle_account_ruin(bar);

  if (equity.close_failure) std::rethrow_exception(equity.close_failure);
  account.equity = equity.close;
  if (daily_loss_rule && !account.daily_loss_halted) check_daily_loss_limit(bar, time, worst_equity);

  if (entries && !account.daily_loss_halted && !take_ranked_entries(bar, time, equity)) {
    return finalize_bar_state(bar, &equity);
  }
  if (maintenance && enforce_maintenance_margin(bar, time)) return finalize_bar_state(bar, &equity);
  if (exits) exit_signals_at_close(bar, time);
  finalize_bar_state(bar, &equity);
}

bool Backtester::settings_allow_stretches() const {
  return settings.mode != BacktestMode::Rotational && !(settings.max_daily_loss_percent > 0) &&
         settings.long_maintenance_margin == 0 && settings.short_maintenance_margin == 0 &&
         settings.margin_rate == 0 && settings.short_borrow_rate == 0 && settings.interest_rate == 0;
}

std::size_t Backtester::move_with_prices(ZirContext& context, std::size_t first, std::size_t end) {
  if (account.cash == std::numeric_limits<double>::infinity()) return 0;
  end = std::min(end, bars.dates().size());
  // Each series holds its start value and one value per bar before `first`.
  const std::size_t recorded = first + 1;
  // (The account's other lists, when it keeps them.)
  const bool account_series = outputs.account_series;
  if (series.equity_array.size() != recorded || series.equity_worst_array.size() != recorded ||
      (account_series && (series.cash_array.size() != recorded || series.collateral_array.size() != recorded ||
                          series.borrowing_array.size() != recorded)) ||
      (last_bar_entered_ && *last_bar_entered_ >= first)) {
    return 0;
  }
  // The stretch ends at the next bar with an entry or an exit (the caller's
  // `end`, see backtest_pre_processed) or a corporate action.
  for (std::size_t bar = first; bar < end && bar < bars.corporate_actions_by_bar.size(); ++bar) {
    if (!bars.corporate_actions_by_bar[bar].empty()) end = bar;
  }
  if (end <= first) return 0;
  std::vector<HeldPosition>& held = scratch_held_;
  held.clear();
  bool ruin_possible = account.margin_loan > 0;
  for (const TradeKey key : book.open_trades) {
    const std::size_t ticker = key.ticker;
    if (ticker >= instruments.size() || !instruments[ticker].stock_like()) return 0;
    const Trade& trade = book.trade(key);
    const BarRows<double>& worst_rows = trade.is_long ? bars.price_low : bars.price_high;
    if (ticker >= worst_rows.size() || ticker >= bars.price_close.size() || ticker >= bars.mask_cache.size()) return 0;
    const BarRows<double>::Row& worst_row = worst_rows[ticker];
    const BarRows<double>::Row& close_row = bars.price_close[ticker];
    const BarRows<std::uint8_t>::Row& flag_row = bars.mask_cache[ticker];
    held.push_back({worst_row.data(), close_row.data(), flag_row.data(),
                    std::min({worst_row.size(), close_row.size(), flag_row.size()}),
                    static_cast<double>(trade.shares), trade.margin_loan, trade.accrued_margin_interest, trade.is_long,
                    key});
    ruin_possible = ruin_possible || !trade.is_long;
  }
  // The account stands still over the stretch (the stores below could
  // otherwise be taken to change it).
  const double cash = account.cash;
  const double collateral = account.collateral;
  const double margin_loan = account.margin_loan;
  double accrued = 0;
  for (const HeldPosition& position : held) accrued += position.accrued_interest;
  const double borrowing = margin_loan + accrued;
  // The stretch's equity and worst values are worked out in place, in
  // room made past the bars recorded so far (not cleared: the walk writes
  // every value of it), and the room the stretch did not take is let go
  // again; a copy from room of its own, or clearing the room first, would
  // cost about as much as the walk. The account's other lists stand still
  // over the stretch and take their values once it is known. Without open
  // trades every bar of the stretch has the start value, and the lists
  // take it directly.
  const std::size_t room = end - first;
  const bool flat = held.empty();
  const double start_value = cash + collateral;
  double* equity_out = nullptr;
  double* worst_out = nullptr;
  const auto keep_taken = [&](std::size_t bars) {
    series.equity_array.resize(recorded + bars);
    series.equity_worst_array.resize(recorded + bars);
  };
  if (!flat) {
    keep_taken(room);
    equity_out = series.equity_array.data() + recorded;
    worst_out = series.equity_worst_array.data() + recorded;
  }
  // The terms of worst_and_close_equity and finalize_bar_state, each bar's
  // added in book order: position by position over the bars, so that the
  // bars' sums, which do not depend on one another, run side by side. The
  // stretch stops at the first bar on which a position has no bar or no
  // usable price (finite and above 0): each position's walk stops there,
  // and a later position walks no further. The bars a later position cuts
  // off are let go with the rest below.
  std::size_t taken = room;
  for (std::size_t p = 0; p < held.size() && taken > 0; ++p) {
    const HeldPosition& position = held[p];
    if (position.bars <= first) {
      taken = 0;
      break;
    }
    const std::size_t count = std::min(taken, position.bars - first);
    const StretchTerms terms{position.worst_prices + first, position.close_prices + first, position.flags + first,
                             position.is_long ? position.shares : -position.shares, position.margin_loan,
                             position.accrued_interest};
    taken = walk_stretch(terms, count, p == 0, start_value, worst_out, equity_out);
  }
  if (!flat && taken == 0) {
    keep_taken(0);
    return 0;
  }
  // Ruin ends the stretch before its bar.
  if (ruin_possible && flat) {
    if (start_value <= 0) taken = 0;
  } else if (ruin_possible) {
    for (std::size_t i = 0; i < taken; ++i) {
      if (worst_out[i] <= 0) {
        taken = i;
        break;
      }
    }
  }
  if (!flat) keep_taken(taken);
  end = first + taken;
  if (outputs.ticker_series) {
    std::vector<OpenValue>& values = scratch_open_values_;
    for (std::size_t bar = first; bar < end; ++bar) {
      values.clear();
      for (const HeldPosition& position : held) {
        const double close_price = position.close_prices[bar];
        const double value = position.is_long ? position.shares * close_price : -position.shares * close_price;
        values.push_back({position.key.ticker, position.key.trade,
                          value - position.margin_loan - position.accrued_interest, value,
                          position.accrued_interest});
      }
      record_ticker_values(values);
    }
  }
  if (taken == 0) return 0;
  if (flat) {
    series.equity_array.resize(recorded + taken, start_value);
    series.equity_worst_array.resize(recorded + taken, start_value);
  }
  if (account_series) {
    series.cash_array.resize(recorded + taken, cash);
    series.collateral_array.resize(recorded + taken, collateral);
    series.borrowing_array.resize(recorded + taken, borrowing);
  }
  account.equity = flat ? start_value : series.equity_array[recorded + taken - 1];
  for (const HeldPosition& position : held) book.trade(position.key).bars_in_trade += taken;
  last_bar_entered_ = end - 1;
  context.set_current_backtest_bar(end - 1);
  return taken;
}

// --- Bar start ----------------------------------------------------------------------------

void Backtester::accrue_interest(std::size_t bar) {
  // Without rates nothing accrues (cash stays as it is unless it is
  // infinite, where the zero interest would make it NaN), and the date of
  // the last accrual serves nothing else.
  if (!interest_may_accrue()) return;
  const std::chrono::sys_days day = std::chrono::floor<std::chrono::days>(bars.dates()[bar]);
  if (!account.last_interest_date) {
    account.last_interest_date = day;
    return;
  }
  if (*account.last_interest_date == day) return;
  const std::int64_t days = (day - *account.last_interest_date).count();
  const double elapsed = static_cast<double>(std::max<std::int64_t>(days, 0));

  if (settings.margin_rate != 0) {
    for (const TradeKey key : book.open_trades) {
      Trade& trade = book.trade(key);
      trade.accrued_margin_interest += settings.margin_rate / 100 * elapsed / 365 * trade.margin_loan;
    }
  }
  if (days >= 1) {
    double fees = 0;
    if (settings.short_borrow_rate != 0) {
      for (const TradeKey key : book.open_trades) {
        Trade& trade = book.trade(key);
        if (trade.is_long || instruments[key.ticker].kind != InstrumentKind::Stock) continue;
        const double fee = settings.short_borrow_rate / 100 / 365 * trade.entry_price *
                           static_cast<double>(trade.shares) * static_cast<double>(days);
        trade.short_borrow_paid += fee;
        fees += fee;
      }
    }
    const double interest = std::max(account.cash, 0.0) * settings.interest_rate / 100 / 365 * static_cast<double>(days);
    account.cash += interest - fees;
  }
  account.last_interest_date = day;
}

void Backtester::apply_corporate_actions(std::size_t bar) {
  if (bar >= bars.corporate_actions_by_bar.size()) return;
  for (const auto& [ticker, action] : bars.corporate_actions_by_bar[bar]) {
    const double factor = action.factor;
    if (!(std::isfinite(factor) && factor > 0)) continue;
    const std::vector<std::size_t> open =
        ticker < book.open_trades_by_ticker.size() ? book.open_trades_by_ticker[ticker] : std::vector<std::size_t>{};

    // A factor that would carry a count beyond exact whole numbers is refused
    // whole: nothing is adjusted, so the book stays as it was.
    bool fits = true;
    for (const std::size_t index : open) {
      const Trade& trade = book.trade({ticker, index});
      fits = fits && bpd::split_units(factor, static_cast<double>(trade.shares)) &&
             bpd::split_units(factor, static_cast<double>(trade.entered_shares));
      for (const TradeFill& fill : trade.trade_details) {
        fits = fits && bpd::split_units(factor, static_cast<double>(fill.units));
      }
    }
    if (!fits) {
      quenlor::log::warn("Corporate action skipped",
                         {{"ticker", instruments[ticker].symbol},
                          {"effective_at", format_rfc3339_utc(action.effective_at)},
                          {"factor", factor},
                          {"reason", "adjusted unit counts would exceed 2^53"}});
      continue;
    }

    if (bar > 0) {
      legs_ahead_.drop();  // they were made of the closes adjusted here
      for (auto* prices : {&bars.price_open, &bars.price_high, &bars.price_low, &bars.price_close}) {
        if (ticker >= prices->size()) continue;
        const std::size_t size = (*prices)[ticker].size();
        double* row = prices->writable(ticker);
        for (std::size_t j = 0; j < bar && j < size; ++j) {
          if (bpd::usable_price(row[j])) row[j] /= factor;
        }
      }
    }

    std::uint64_t before = 0;
    std::uint64_t after = 0;
    for (const std::size_t index : open) {
      Trade& trade = book.trade({ticker, index});
      before += trade.shares;
      trade.shares = static_cast<std::uint64_t>(
          std::max(*bpd::split_units(factor, static_cast<double>(trade.shares)), 1.0));
      trade.entered_shares = static_cast<std::uint64_t>(
          std::max(*bpd::split_units(factor, static_cast<double>(trade.entered_shares)), 1.0));
      if (bpd::usable_price(trade.entry_price)) trade.entry_price /= factor;
      for (TradeFill& fill : trade.trade_details) {
        if (fill.time >= action.effective_at) continue;
        fill.units = static_cast<std::int64_t>(*bpd::split_units(factor, static_cast<double>(fill.units)));
        if (bpd::usable_price(fill.price)) fill.price /= factor;
      }
      after += trade.shares;
    }
    applied_corporate_actions.push_back({action, open.size(), before, after});
  }
}

// --- Regular bar steps ----------------------------------------------------------------------

void Backtester::count_bars_in_trade(std::size_t bar) {
  for (const TradeKey key : book.open_trades) {
    if (has_data(key.ticker, bar)) ++book.trade(key).bars_in_trade;
  }
}

void Backtester::update_daily_loss_session(UtcDateTime bar_time) {
  if (!account.daily_loss_tz) {
    account.daily_loss_tz = ticker_signals.empty() ? std::string("UTC")
                                                   : infer_market_timezone(ticker_signals.front().ticker, std::nullopt);
  }
  // A zone the tables do not know counts as UTC.
  std::optional<std::int64_t> key = session_day_key_with(*account.daily_loss_tz, any_futures_, bar_time);
  if (!key) key = session_day_key_with("UTC", any_futures_, bar_time);
  if (account.daily_loss_session_key == key) return;
  account.daily_loss_session_key = key;
  account.daily_loss_session_equity = std::isfinite(account.equity) ? account.equity : account.initial_equity;
  account.daily_loss_halted = false;
}

std::span<const std::size_t> Backtester::exit_positions_of(std::size_t bar,
                                                           std::span<const std::size_t> exits) const {
  if (bar >= exit_signal_positions_.bars()) return {};
  const std::span<const std::size_t> positions = exit_signal_positions_.at(bar);
  return positions.size() == exits.size() ? positions : std::span<const std::size_t>();
}

const TradeSignal* Backtester::exit_signal_at(std::span<const std::size_t> positions, std::size_t i,
                                              const TickerSignals& set, UtcDateTime bar_time) const {
  if (i < positions.size() && positions[i] < set.signals.size()) {
    const auto& [time, signal] = set.signals.at_position(positions[i]);
    if (time == bar_time) return &signal;
  }
  return set.signals.find(bar_time);
}

void Backtester::exit_signals_at_open(std::size_t bar, UtcDateTime bar_time) {
  const std::span<const std::size_t> exits = tables.exits_signals_by_bar.at_or_none(bar);
  for (std::size_t i = 0; i < exits.size(); ++i) {
    const std::size_t ticker = exits[i];
    if (ticker >= book.open_trades_by_ticker.size() || book.open_trades_by_ticker[ticker].empty()) continue;
    const TickerSignals& set = ticker_signals[ticker];
    if (set.open_exits.empty() || !set.open_exits.contains(bar_time)) continue;
    const TradeSignal* found = exit_signal_at(exit_positions_of(bar, exits), i, set, bar_time);
    if (found == nullptr) continue;
    const TradeSignal exit = *found;
    const std::vector<std::size_t> open = book.open_trades_by_ticker[ticker];
    for (const std::size_t index : open) {
      close_trade_at_bar({ticker, index}, bar, bar_time, exit.from_stop, std::nullopt, exit.price);
    }
  }
}

void Backtester::check_daily_loss_limit(std::size_t bar, UtcDateTime bar_time, double worst_equity) {
  const double threshold = account.daily_loss_session_equity * (1 - settings.max_daily_loss_percent / 100);
  auto holds = [threshold](double value) { return std::isnan(value) || value > threshold; };
  if (holds(worst_equity) && holds(account.equity)) return;
  account.daily_loss_halted = true;
  flatten_for_daily_loss_limit(bar, bar_time);
  account.equity = calc_equity(bar, false);
}

bool Backtester::take_ranked_entries(std::size_t bar, UtcDateTime bar_time, const WorstAndClose& known) {
  const std::span<const std::size_t> ranked = tables.ranked_signals_by_bar.at_or_none(bar);
  if (ranked.empty()) return true;

  // Entries filled at the open come first; the ranking holds within each
  // group. Each candidate's signal is looked up once: the signal maps change
  // only when a margin call regenerates them, and that ends the step.
  std::vector<RankedPick>& picks = scratch_picks_;
  picks.clear();
  std::size_t at_open_count = 0;
  std::span<const RankedCandidate> bar_plan;
  if (bar < ranked_candidates_.bars()) bar_plan = std::as_const(ranked_candidates_).at(bar);
  const RankedCandidate* plan = bar_plan.size() == ranked.size() ? bar_plan.data() : nullptr;
  for (std::size_t i = 0; plan != nullptr && i < ranked.size(); ++i) {
    if (plan[i].ticker != ranked[i]) plan = nullptr;
  }
  // What the candidates read (their signal maps and the signals these hold)
  // lies in memory the bar has not touched yet, one place per ticker: it is
  // fetched in two rounds ahead of use (the maps, then what they point to),
  // so that the loads of all candidates overlap instead of waiting one after
  // another. A single candidate has nothing to overlap with.
  const bool several = ranked.size() > 1;
  for (const std::size_t ticker : several ? ranked : std::span<const std::size_t>()) {
    __builtin_prefetch(&ticker_signals[ticker].signals);
    if (ticker < instruments.size()) __builtin_prefetch(&instruments[ticker].kind);
  }
  if (plan != nullptr && several) {
    for (std::size_t i = 0; i < ranked.size(); ++i) {
      const SignalMap& signals = ticker_signals[ranked[i]].signals;
      if (plan[i].position < signals.size()) {
        const TradeSignal& signal = signals.at_position(plan[i].position).second;
        __builtin_prefetch(&signal.signal_type);
        __builtin_prefetch(&signal.position_size_method);
      }
    }
  }
  for (std::size_t i = 0; i < ranked.size(); ++i) {
    const std::size_t ticker = ranked[i];
    const TickerSignals& set = ticker_signals[ticker];
    const TradeSignal* signal = nullptr;
    if (plan != nullptr && plan[i].position < set.signals.size()) {
      const auto& [time, at] = set.signals.at_position(plan[i].position);
      if (time == bar_time) signal = &at;
    }
    if (signal == nullptr) signal = set.signals.find(bar_time);
    bool at_open = false;
    bool data = false;
    if (plan != nullptr) {
      at_open = plan[i].at_open;
      data = plan[i].has_data;
    } else {
      const bool is_long = signal == nullptr || signal->is_long;
      at_open = is_long ? set.long_entry_at_open : set.short_entry_at_open;
      data = has_data(ticker, bar);
    }
    picks.push_back({ticker, signal, at_open, data});
    at_open_count += at_open ? 1 : 0;
  }
  if (at_open_count != 0 && at_open_count != picks.size()) {
    std::vector<RankedPick>& ordered = scratch_ordered_picks_;
    ordered.clear();
    for (const RankedPick& pick : picks) {
      if (pick.at_open) ordered.push_back(pick);
    }
    for (const RankedPick& pick : picks) {
      if (!pick.at_open) ordered.push_back(pick);
    }
    picks.swap(ordered);
  }

  MarginUsedMemo margin_used(*this, known);
  // Whether the position limits leave room, asked again only once the book
  // has changed: the candidates turned away change nothing.
  enum class Room : std::uint8_t { Unknown, Yes, No };
  Room limits_allow = Room::Unknown;
  auto room_for_new_trade = [&] {
    if (limits_allow == Room::Unknown) limits_allow = position_limits_allow_new_trade() ? Room::Yes : Room::No;
    return limits_allow == Room::Yes;
  };
  for (const RankedPick& pick : picks) {
    const std::size_t ticker = pick.ticker;
    if (reentry_delayed(ticker, bar)) continue;
    const TradeSignal* found = pick.signal;
    if (found == nullptr || !bpd::is_entry_type(found->signal_type)) continue;
    if (!pick.has_data || !bpd::usable_price(found->price)) continue;
    const bool has_open = ticker < book.open_trades_by_ticker.size() && !book.open_trades_by_ticker[ticker].empty();
    // A candidate the book turns away whatever its size (no trade to scale
    // into, one already held, the position limits reached): sizing a
    // stock-like entry does nothing beyond its unit count (a count that
    // cannot be filled is recorded, a sizing error fails the bar), so only
    // that part runs; its collateral, commission and money check would be
    // thrown away.
    const bool refused = found->signal_type == SignalType::ScaleIn
                             ? !has_open
                             : (has_open && !is_multi_mode(settings.mode)) || !room_for_new_trade();
    if (refused && instruments[ticker].stock_like()) {
      accept_units(ticker, bar_time, calc_trade_shares(ticker, *found));
      continue;
    }
    const std::optional<EntryOrder> entry = size_entry(ticker, *found, bar_time);
    if (!entry) continue;

    if (entry->signal.signal_type == SignalType::ScaleIn) {
      if (!has_open) continue;
      scale_in(*entry, bar_time);
      margin_used.book_changed();
    } else {
      if (has_open && !is_multi_mode(settings.mode)) continue;
      if (!room_for_new_trade()) continue;
      open_new_trade(*entry, bar_time);
      margin_used.trade_opened();
    }
    limits_allow = Room::Unknown;

    const TickerSignals& set = ticker_signals[ticker];
    const bool at_open = entry->signal.is_long ? set.long_entry_at_open : set.short_entry_at_open;
    if (at_open && enforce_maintenance_margin(bar, bar_time)) return false;
  }
  return true;
}

void Backtester::exit_signals_at_close(std::size_t bar, UtcDateTime bar_time) {
  const std::span<const std::size_t> exits = tables.exits_signals_by_bar.at_or_none(bar);
  std::span<const std::size_t> positions;
  bool positions_found = false;
  for (std::size_t i = 0; i < exits.size(); ++i) {
    const std::size_t ticker = exits[i];
    // An exit of a ticker without an open trade (most of a bar's list) has
    // nothing to close or scale out: it is passed before its signal is looked up.
    if (ticker >= book.open_trades_by_ticker.size() || book.open_trades_by_ticker[ticker].empty()) continue;
    const TickerSignals& set = ticker_signals[ticker];
    const TradeSignal* found = set.same_bar_exits.empty() ? nullptr : set.same_bar_exits.find(bar_time);
    if (found == nullptr) {
      if (!positions_found) positions = exit_positions_of(bar, exits);
      positions_found = true;
      found = exit_signal_at(positions, i, set, bar_time);
    }
    if (found == nullptr) continue;
    const TradeSignal exit = *found;
    if (exit.signal_type == SignalType::ScaleOut) {
      scale_out(ticker, exit, bar, bar_time);
      continue;
    }
    if (is_multi_mode(settings.mode)) {
      const std::vector<std::size_t> open = book.open_trades_by_ticker[ticker];
      for (const std::size_t index : open) {
        close_trade_at_bar({ticker, index}, bar, bar_time, exit.from_stop, std::nullopt, exit.price);
      }
    } else {
      const std::size_t oldest = book.open_trades_by_ticker[ticker].front();
      close_trade_at_bar({ticker, oldest}, bar, bar_time, exit.from_stop, std::nullopt, exit.price);
    }
  }
}

// --- Entries ----------------------------------------------------------------------------------

bool Backtester::reentry_delayed(std::size_t ticker, std::size_t bar) const {
  const std::uint64_t delay = settings.same_symbol_reentry_delay_bars;
  if (delay == 0 || ticker >= book.last_exit_bar_by_ticker.size()) return false;
  const std::optional<std::size_t>& exit = book.last_exit_bar_by_ticker[ticker];
  if (!exit) return false;
  const std::size_t since = bar >= *exit ? bar - *exit : 0;
  return since <= delay;
}

std::optional<Backtester::EntryOrder> Backtester::size_entry(std::size_t ticker, const TradeSignal& signal,
                                                             UtcDateTime bar_time) {
  const std::optional<std::uint64_t> units = accept_units(ticker, bar_time, calc_trade_shares(ticker, signal));
  if (!units) return std::nullopt;
  const double count = static_cast<double>(*units);
  // The collateral per unit is asked for once: the entry's collateral and
  // the cash it ties up (calc_required_margin and equity_margin) are both
  // made of it.
  const Instrument& instrument = instruments.at(ticker);
  const double per_unit = collateral_terms().per_unit(instrument, signal.is_long, signal.price);
  const double required = count * per_unit;
  const double commission = calc_commission(ticker, count, signal.price);
  if (instrument.is_futures() && account.cash < required + commission) return std::nullopt;
  double tied_up = required;
  if (!signal.is_long && instrument.stock_like()) tied_up -= count * signal.price;
  if (tied_up > account.equity - calc_margin_used() - commission) return std::nullopt;
  return EntryOrder{ticker, signal, *units, required, commission};
}

bool Backtester::position_limits_allow_new_trade() const {
  const std::size_t open = book.open_trades.size();
  if (settings.max_positions > 0 && open >= settings.max_positions) return false;
  if (settings.max_long == 0 && settings.max_short == 0) return true;
  std::uint64_t longs = 0;
  for (const TradeKey key : book.open_trades) longs += book.trade(key).is_long ? 1 : 0;
  const std::uint64_t shorts = open - longs;
  if (settings.max_long > 0 && longs >= settings.max_long) return false;
  if (settings.max_short > 0 && shorts >= settings.max_short) return false;
  return true;
}

void Backtester::scale_in(const EntryOrder& order, UtcDateTime bar_time) {
  const std::size_t ticker = order.ticker;
  const Instrument& instrument = instruments[ticker];
  const TradeKey key{ticker, book.open_trades_by_ticker[ticker].front()};
  const bool is_long = order.signal.is_long;
  const double q = static_cast<double>(order.units);
  const double p = order.signal.price;
  const double c = order.commission;
  Trade& trade = book.trade(key);
  ++book_changes_;
  ++open_trade_edits_;
  const double held = static_cast<double>(trade.shares);
  const double entry_price = (trade.entry_price * held + q * p) / (q + held);
  const double total_margin = calc_required_margin(ticker, is_long, q + held, entry_price);

  if (instrument.stock_like() && !is_long) account.cash += q * p;  // the short sale's proceeds
  trade.trade_details.push_back(TradeFill{bar_time, static_cast<std::int64_t>(order.units), p, c});
  trade.shares += order.units;
  trade.entered_shares += order.units;
  trade.entered_cost += q * p;
  trade.entry_price = entry_price;
  trade.commission_exclude_exit += c;
  trade.commission = trade.commission_exclude_exit;
  trade.margin_deposit = total_margin;
  const double need = c + (instrument.stock_like() && is_long ? q * p : order.required_margin) - account.cash;
  if (need > 0) {
    trade.margin_loan += need;
    account.margin_loan += need;
  }
  pay_for_entry(instrument, is_long, q, p, order.required_margin, c);
}

void Backtester::open_new_trade(const EntryOrder& order, UtcDateTime bar_time) {
  const Instrument& instrument = instruments[order.ticker];
  ++book_changes_;
  const bool is_long = order.signal.is_long;
  const double units = static_cast<double>(order.units);
  if (instrument.stock_like() && !is_long) account.cash += units * order.signal.price;
  double margin_loan = 0;
  book.add_open_trade_made(order.ticker, [&](Trade& trade) {
    if (!spare_fills_.empty()) {
      trade.trade_details.swap(spare_fills_.back());
      spare_fills_.pop_back();
    }
    Trade::open_in_place(trade, order.ticker, instrument, order.signal, order.units, bar_time, std::nullopt,
                         account.cash, order.required_margin, order.commission);
    margin_loan = trade.margin_loan;
  });
  account.margin_loan += margin_loan;
  pay_for_entry(instrument, is_long, units, order.signal.price, order.required_margin, order.commission);
}

void Backtester::pay_for_entry(const Instrument& instrument, bool is_long, double units, double price,
                               double required_margin, double commission) {
  if (instrument.is_futures() || (instrument.stock_like() && !is_long)) {
    account.cash = std::max(account.cash - required_margin - commission, 0.0);
    account.collateral += required_margin;
  } else if (instrument.stock_like()) {
    account.cash = std::max(account.cash - units * price - commission, 0.0);
  }
}

// --- Scale-out ----------------------------------------------------------------------------------

void Backtester::scale_out(std::size_t ticker, const TradeSignal& signal, std::size_t bar, UtcDateTime bar_time) {
  if (ticker >= book.open_trades_by_ticker.size() || book.open_trades_by_ticker[ticker].empty()) return;
  // The same price rule as a whole close: a bar without data or an unusable
  // price takes the last valid close, for the sizing (a futures contract's
  // collateral is priced) and for the cash, which never takes a NaN.
  TradeSignal priced = signal;
  if (!has_data(ticker, bar) || !bpd::usable_price(priced.price)) {
    priced.price = price_at_or_last_valid_close(ticker, bar, PriceField::Close);
  }
  const double p = priced.price;
  const std::optional<std::uint64_t> units = accept_units(ticker, bar_time, calc_trade_shares(ticker, priced));
  if (!units) return;
  const double q = static_cast<double>(*units);
  const double c = calc_commission(ticker, q, p);
  const TradeKey key{ticker, book.open_trades_by_ticker[ticker].front()};
  Trade& trade = book.trade(key);
  if (trade.shares <= *units) {
    close_trade_at_bar(key, bar, bar_time, signal.from_stop, std::nullopt, p);
    return;
  }
  const Instrument& instrument = instruments[ticker];
  double point_value = 1;
  if (instrument.is_futures()) {
    if (!instrument.point_value) {
      throw InterpreterError::runtime("Point value not specified for futures contract: " + instrument.symbol);
    }
    point_value = *instrument.point_value;
  }
  ++book_changes_;
  ++open_trade_edits_;
  const double fraction = q / static_cast<double>(trade.shares);
  const double per_unit = trade.is_long ? p - trade.entry_price : trade.entry_price - p;
  const double realised = point_value * q * per_unit;

  trade.trade_details.push_back(TradeFill{bar_time, -static_cast<std::int64_t>(*units), p, c});
  trade.shares -= *units;
  trade.realized_pnl += realised;
  trade.commission_exclude_exit += c;
  trade.commission = trade.commission_exclude_exit;
  const double released = trade.margin_deposit * fraction;
  trade.margin_deposit -= released;
  const double repaid = trade.margin_loan * fraction;
  trade.margin_loan -= repaid;
  const double settled = trade.accrued_margin_interest * fraction;
  trade.accrued_margin_interest -= settled;
  trade.margin_interest_paid += settled;
  account.margin_loan = std::max(account.margin_loan - repaid, 0.0);

  if (instrument.is_futures()) {
    account.cash += realised - c + released;
    account.collateral -= released;
  } else if (instrument.stock_like() && trade.is_long) {
    account.cash += q * p - repaid - settled - c;
  } else if (instrument.stock_like()) {
    account.cash += released - q * p - c - repaid - settled;
    account.collateral -= released;
  }
}

// --- Closing a trade ------------------------------------------------------------------------------

void Backtester::close_open_trade_for_signal(TradeKey key, std::optional<StopType> stop, UtcDateTime time,
                                             std::optional<ExitReason> reason, double price) {
  const std::vector<UtcDateTime>& dates = bars.dates();
  const auto found = std::lower_bound(dates.begin(), dates.end(), time);
  if (found == dates.end() || *found != time) throw InterpreterError::runtime("Exit date not found");
  close_trade_at_bar(key, static_cast<std::size_t>(found - dates.begin()), time, stop, reason, price);
}

void Backtester::close_trade_at_bar(TradeKey key, std::size_t bar, UtcDateTime time, std::optional<StopType> stop,
                                    std::optional<ExitReason> reason, double price) {
  if (!book.is_open(key)) return;  // closed once, by whichever step came first
  Trade& trade = book.trade(key);
  const std::size_t ticker = key.ticker;
  const Instrument& instrument = instruments[ticker];
  // Everything that can fail comes before the first change.
  if (!instrument.stock_like() && !instrument.is_futures()) throw InterpreterError::runtime("Invalid ticker type");
  double point_value = 1;
  if (instrument.is_futures()) {
    if (!instrument.point_value) {
      throw InterpreterError::runtime("Point value not specified for futures contract: " + instrument.symbol);
    }
    point_value = *instrument.point_value;
  }
  if (!has_data(ticker, bar) || !bpd::usable_price(price)) {
    price = price_at_or_last_valid_close(ticker, bar, PriceField::Close);
  }
  const double shares = static_cast<double>(trade.shares);
  const double c = calc_commission(ticker, shares, price);

  ++book_changes_;
  trade.trade_details.push_back(TradeFill{time, -static_cast<std::int64_t>(trade.shares), price, c});
  trade.exit_datetime = time;
  trade.exit_price = price;
  trade.commission += c;
  trade.is_open = false;
  trade.exit_reason = reason ? *reason : bpd::reason_of_stop(stop);

  if (instrument.is_futures()) {
    const double profit = point_value * (trade.is_long ? price - trade.entry_price : trade.entry_price - price) * shares;
    account.cash += profit - c + trade.margin_deposit;
    account.collateral -= trade.margin_deposit;
  } else {
    if (trade.is_long) {
      account.cash += price * shares - c - trade.margin_loan;
    } else {
      account.cash += trade.margin_deposit - price * shares - c - trade.margin_loan;
      account.collateral -= trade.margin_deposit;
    }
    account.margin_loan = std::max(account.margin_loan - trade.margin_loan, 0.0);
    trade.margin_loan = 0;
  }
  account.cash -= trade.accrued_margin_interest;
  trade.margin_interest_paid += trade.accrued_margin_interest;
  trade.accrued_margin_interest = 0;

  book.open_trades.erase(key);
  std::vector<std::size_t>& open = book.open_trades_by_ticker[ticker];
  if (const auto at = std::find(open.begin(), open.end(), key.trade); at != open.end()) open.erase(at);
  book.closed_trades.insert(key);
  if (ticker < book.last_exit_bar_by_ticker.size()) book.last_exit_bar_by_ticker[ticker] = bar;
}

// --- Prices ------------------------------------------------------------------------------------------

UtcDateTime Backtester::bar_time_of(std::size_t bar) const {
  if (bar >= bars.dates().size()) throw InterpreterError::invalid_args("ProcessTradeSignal", "Invalid bar number");
  return bars.dates()[bar];
}

double Backtester::price_at(std::size_t ticker, std::size_t bar, std::string_view field) const {
  return price_at(ticker, bar, bpd::parse_field(field));
}

double Backtester::price_at_or_last_valid_close(std::size_t ticker, std::size_t bar, PriceField field) const {
  const double price = price_at(ticker, bar, field);
  if (has_data(ticker, bar) && bpd::usable_price(price)) return price;
  const BarRows<double>::Row& closes = bars.price_close.at(ticker);
  if (const std::optional<std::uint32_t> last =
          bars.last_valid_closes.find(ticker, bar, bars.price_close, bars.mask_cache)) {
    if (*last != LastValidCloses::kNoBar) return closes[*last];
  } else {
    for (std::size_t j = std::min(bar + 1, closes.size()); j-- > 0;) {
      if (has_data(ticker, j) && bpd::usable_price(closes[j])) return closes[j];
    }
  }
  throw InterpreterError::runtime("No valid price available for " + instruments.at(ticker).symbol +
                                  " at or before bar " + std::to_string(bar));
}

double Backtester::price_at_or_last_valid_close(std::size_t ticker, std::size_t bar, std::string_view field) const {
  return price_at_or_last_valid_close(ticker, bar, bpd::parse_field(field));
}

// --- Script cursors ------------------------------------------------------------------------------------

std::optional<Trade> Backtester::get_next_trade() {
  const std::uint64_t next = ++cursors.current_closed_trade_idx;
  if (next >= book.closed_trades.size()) return std::nullopt;
  return book.trade(book.closed_trades.at_position(next));
}

std::optional<Trade> Backtester::get_next_open_position() {
  const std::uint64_t next = ++cursors.current_open_trade_idx;
  if (next >= book.open_trades.size()) return std::nullopt;
  return book.trade(book.open_trades.at_position(next));
}

std::optional<Signal> Backtester::get_next_signal(const ZirContext& context, std::size_t bar) {
  const std::shared_ptr<const BarColumns>& data = context.data().current_data();
  if (!data) return std::nullopt;
  std::vector<UtcDateTime> dates;
  try {
    dates = tensor_to_utc_dates(data->dates);
  } catch (const InterpreterError&) {
    return std::nullopt;
  }
  if (bar >= dates.size()) return std::nullopt;
  const UtcDateTime time = dates[bar];
  const std::span<const std::size_t> list =
      bar < tables.all_signals_by_bar.bars() ? tables.all_signals_by_bar.at(bar) : tables.all_signals_at(time);
  if (list.empty()) return std::nullopt;
  const std::uint64_t next = ++cursors.current_signal_idx;
  if (next >= list.size()) return std::nullopt;
  const std::size_t ticker = list[next];
  if (ticker >= ticker_signals.size()) return std::nullopt;
  const TradeSignal* signal = ticker_signals[ticker].signals.find(time);
  if (signal == nullptr) return std::nullopt;
  return Signal::from_trade_signal(ticker, instruments[ticker], *signal);
}

}  // namespace zir
