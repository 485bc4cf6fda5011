/*
 * Works out a ticker's session zone and local dates, and adds the end-of-day exits by a round
 * trip: signal rows become the analysis's signal map, the synthesis edits that map, and the rows
 * are rebuilt from it. The map is keyed by time, so a ticker has at most one row per time
 * afterwards. A field added to SignalRow has to be copied in both directions or it is lost on the
 * way.
 */
#include "zir/runs/session_exits.h"

#include <date/tz.h>

#include "zir/analysis/session_flat.h"
#include "zir/instruments/currency_timezone.h"

namespace zir {

ta::TimeZone ticker_session_zone(const Ticker& ticker) {
  const std::optional<std::string> name = get_contract_timezone(ticker);
  return session_signals::session_timezone(name ? std::optional<std::string_view>(*name) : std::nullopt);
}

// A null zone pointer is how a TimeZone stands for UTC here, so it has to be tested before the
// name is read.
std::string zone_name(const ta::TimeZone& zone) { return zone.zone() == nullptr ? "UTC" : zone.zone()->name(); }

std::chrono::year_month_day local_date(UtcDateTime time, const ta::TimeZone& zone) { return session_signals::local_date_in(time, zone); }

void add_session_flat_exits(std::span<const UtcDateTime> times, std::span<const double> closes,
                            const LocalDates& allowed, const ta::TimeZone& zone, std::vector<SignalRow>& signals) {
  session_signals::SignalMap map;
  for (const SignalRow& row : signals) {
    session_signals::TradeSignal signal;
    signal.date = row.time;
    // The casts carry plain numbers across, so the backtest's and the analysis's enumerations must
    // number their values alike.
    signal.signal_type = static_cast<session_signals::SignalType>(row.signal_type);
    signal.status = static_cast<session_signals::SignalStatus>(row.status);
    if (row.from_stop) signal.from_stop = static_cast<StopType>(*row.from_stop);
    signal.is_long = row.is_long;
    signal.price = row.price;
    signal.position_score = row.position_score;
    signal.position_size = row.position_size;
    signal.position_size_method = row.position_size_method;
    signal.shares = row.shares;
    // Two rows with the same time collapse into one, and the later row wins.
    map.insert_or_assign(row.time, signal);
  }
  session_signals::synthesize_session_flat_exits(session_signals::TickerBars{times, closes}, allowed, zone, map);
  signals.clear();
  signals.reserve(map.size());
  for (std::size_t i = 0; i < map.size(); ++i) {
    const auto& [time, signal] = map.at_position(i);
    SignalRow row;
    row.time = time;
    row.signal_type = static_cast<std::uint8_t>(signal.signal_type);
    row.status = static_cast<std::uint8_t>(signal.status);
    if (signal.from_stop) row.from_stop = static_cast<std::uint8_t>(*signal.from_stop);
    row.is_long = signal.is_long;
    row.price = signal.price;
    row.position_score = signal.position_score;
    row.position_size = signal.position_size;
    row.position_size_method = signal.position_size_method;
    row.shares = signal.shares;
    signals.push_back(row);
  }
}

}  // namespace zir
