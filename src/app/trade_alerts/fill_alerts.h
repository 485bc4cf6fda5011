#pragma once
// Fill alerts: one recording of a run's fills becomes zero or more alerts.
// The run's positions are replayed from all of its fills into fresh books,
// the fills just recorded are picked out, partial fills of one order merge
// into one event, and each event is worded three ways (title, message,
// speech). Everything here is a pure function over copies of the records;
// nothing fails (non-finite numbers are only formatted).
//
//   auto events = fill_events(trades, new_fills, currency);
//   for (const FillEvent& e : events)
//     if (!fill_is_stale(e.time, now)) raise(app, fill_alert(e, label, broker_id));
//
// A quantity or position within 1e-9 of zero counts as zero throughout.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zir/live_state/fill_records.h"

namespace quenlor::app::trade_alerts {

enum class AlertSeverity : std::uint8_t { Success = 0, Warning = 1, Danger = 2 };
// "success", "warning", "danger".
std::string_view severity_text(AlertSeverity severity) noexcept;

// The recording that stands in when the speech cannot be synthesised.
enum class AlertClip : std::uint8_t {
  FillBought = 0,
  FillSold = 1,
  ClosedProfit = 2,
  ClosedLoss = 3,
  TwsDisconnected = 4,
  TwsDegraded = 5,
  TwsRestored = 6,
  FutuDisconnected = 7,
  FutuDegraded = 8,
  FutuRestored = 9,
};
inline constexpr std::size_t kAlertClipCount = 10;

struct TradeAlert {
  std::string title;
  std::string message;  // may hold a line break
  std::string speech;   // may be empty
  AlertSeverity severity = AlertSeverity::Success;
  AlertClip clip = AlertClip::FillBought;
  bool operator==(const TradeAlert&) const = default;
};

// One announced fill, possibly merged from partial fills of one order.
struct FillEvent {
  std::optional<double> realized_pnl;  // when the fill reduced, closed or reversed
  std::string symbol;                  // the position key
  std::string order_id;
  std::optional<std::string> currency;  // upper case
  std::optional<std::string> time;      // as recorded
  double qty = 0;                       // unsigned
  double price = 0;                     // quantity-weighted after merging
  double position_after = 0;            // signed; exactly 0 when flat
  bool paper = false;
  zir::BrokerSide side = zir::BrokerSide::Buy;
  bool operator==(const FillEvent&) const = default;
};

// The run symbol, trimmed, when present and not blank; else the ticker's text.
std::string fill_symbol(const zir::LiveFillRecord& fill);
// The contract symbol, trimmed, of an Interactive Brokers contract; else the ticker's text.
std::string broker_root(const zir::LiveFillRecord& fill);
// One position key per fill, in order: a fill without run symbol joins the
// one run symbol recorded for its broker root, when there is exactly one.
std::vector<std::string> position_keys(const std::vector<zir::LiveFillRecord>& fills);

// The events of the new fills among the run's fills, in the order of their first fill.
std::vector<FillEvent> fill_events(const std::vector<zir::LiveFillRecord>& run_fills,
                                   const std::vector<zir::LiveFillRecord>& new_fills,
                                   const std::optional<std::string>& currency);

// More than 900 whole seconds before `now`, for a time in RFC 3339 or in
// "%Y%m%d %H:%M:%S <IANA zone>" (the earlier instant when ambiguous); an
// absent or unreadable time, or one in the future, is never stale.
bool fill_is_stale(const std::optional<std::string>& time, std::chrono::system_clock::time_point now);

// The alert of one event for the run's strategy name and its session's
// broker id ("tws", "futu", anything else shown as written).
TradeAlert fill_alert(const FillEvent& event, std::string_view strategy_name, std::string_view broker_id);

// Fixed notation with `decimals` digits, then trailing zeros and a trailing
// point removed: 2.5 -> "2.5", 3 -> "3".
std::string plain_number(double value, int decimals);
// The absolute value in fixed notation, "," between groups of three integer
// digits, the fraction's zeros kept: 1234.5 -> "1,234.50".
std::string grouped(double value, int decimals);

}  // namespace quenlor::app::trade_alerts
