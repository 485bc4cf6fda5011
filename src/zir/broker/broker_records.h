#pragma once
// The records in which a broker reports an account: orders with their
// status, positions, fills with their commission, the account's exchange
// rates and a snapshot that bundles them. Plain values: copied in full,
// never linked (a vendor payload in `raw` is immutable and shared, see
// raw_json.h).
//
// JSON form (record codec), one form for the run records (indented), the web
// view's replies (JSON values) and reports: keys in declared order, absent
// optional values as null, except that BrokerPosition leaves out "currency"
// when absent and BrokerAccountSnapshot leaves out "currency" when absent and
// "fx_rates" when empty. Reading: any key order, unknown keys ignored, a key
// given twice fails, a missing or null optional key is absent; required keys:
//   BrokerOrder            order_id, qty, filled_qty, status
//   BrokerPosition         ticker, qty, avg_cost, adopted
//   BrokerExecution        execution_id, order_id, qty, price
//   BrokerCommission       amount, currency
//   BrokerFxRate           currency, base_per_unit, source, as_of
//                          ("base_currency" missing reads as empty text)
//   BrokerAccountSnapshot  positions, open_orders ("fx_rates" missing: empty)
// A required number given as null fails, and so does a defaulted key given as
// null. A record may also be read from an array of all its values in order
// (never written); a missing or an extra element fails. Statuses are their
// variant names exactly ("PartiallyFilled"); "as_of" is RFC 3339 text, written
// in UTC with "Z" and 0, 3, 6 or 9 fraction digits, read with any offset.
// A number that is not finite is written as null and cannot be read back as
// a required number: producers build only records whose all_finite() holds.
//
// Errors: readers throw quenlor::codec::CodecError; nothing else fails.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec/record.h"
#include "zir/broker/order_request.h"
#include "zir/broker/raw_json.h"
#include "zir/market/market_codecs.h"
#include "zir/market/ticker.h"
#include "zir/market/utc_time.h"

namespace zir {

enum class BrokerOrderStatus : std::uint8_t {
  Unknown,          // missing or not recognised
  PendingSubmit,    // created, not yet sent on by the broker
  Submitted,        // working at the broker or exchange
  PartiallyFilled,  // part filled, the rest working
  Filled,
  Cancelled,        // cancelled or deleted
  Inactive,         // held inactive or disabled by the broker
  Rejected,         // refused or failed
};

// The variant name ("PartiallyFilled").
std::string_view to_string(BrokerOrderStatus status) noexcept;

// A broker's status text as a status: trimmed of white space, ASCII letters
// folded to lower case, then looked up exactly:
//   pendingsubmit pending_submit                                 PendingSubmit
//   new normal submitted presubmitted                            Submitted
//   partiallyfilled partially_filled partialfilled partial_filled PartiallyFilled
//   filled allfilled all_filled                                  Filled
//   cancelled canceled apicancelled deleted                      Cancelled
//   inactive disabled                                            Inactive
//   rejected failed                                              Rejected
// Anything else, empty text included, is Unknown. Never fails.
BrokerOrderStatus broker_order_status_from_vendor(std::string_view text) noexcept;

// A status under which an order may still work: Unknown, PendingSubmit,
// Submitted, PartiallyFilled.
bool is_working_status(BrokerOrderStatus status) noexcept;

struct BrokerOrder {
  std::string order_id;  // the broker's id, as text
  std::optional<Ticker> ticker;  // absent: the broker's contract maps to no ticker
  std::optional<std::string> account;
  std::optional<BrokerSide> side;
  double qty = 0;
  double filled_qty = 0;
  std::optional<double> limit_price;
  BrokerOrderStatus status = BrokerOrderStatus::Unknown;
  std::optional<std::string> order_ref;  // the order tag for orders a run placed
  std::optional<OrderReason> reason;     // the reason the tag in order_ref carries
  std::optional<std::string> rejection_reason;
  std::optional<RawJson> raw;  // the broker's record as received

  static constexpr std::size_t positional_minimum = 12;
  QUENLOR_RECORD(BrokerOrder,
                 QUENLOR_FIELD(order_id, "order_id"),
                 QUENLOR_FIELD(ticker, "ticker").null_when_absent(),
                 QUENLOR_FIELD(account, "account").null_when_absent(),
                 QUENLOR_FIELD(side, "side").null_when_absent(),
                 QUENLOR_FIELD(qty, "qty"),
                 QUENLOR_FIELD(filled_qty, "filled_qty"),
                 QUENLOR_FIELD(limit_price, "limit_price").null_when_absent(),
                 QUENLOR_FIELD(status, "status"),
                 QUENLOR_FIELD(order_ref, "order_ref").null_when_absent(),
                 QUENLOR_FIELD(reason, "reason").null_when_absent(),
                 QUENLOR_FIELD(rejection_reason, "rejection_reason").null_when_absent(),
                 QUENLOR_FIELD(raw, "raw").null_when_absent())
  bool operator==(const BrokerOrder&) const = default;
  bool all_finite() const noexcept;
};

struct BrokerPosition {
  std::optional<double> market_value;
  std::optional<std::string> pnl_currency;  // of unrealized_pnl and realized_pnl
  Ticker ticker;
  std::optional<std::string> account;
  double qty = 0;       // signed: positive long, negative short
  double avg_cost = 0;  // per unit of quantity (a contract's multiplier divided out)
  std::optional<double> market_price;
  std::optional<double> unrealized_pnl;
  std::optional<double> realized_pnl;
  std::optional<std::string> currency;  // the instrument's price currency; left out of JSON when absent
  bool adopted = false;  // true: as the account reports it; false: derived by a run from its ledger
  std::optional<std::string> run_id;  // the owning run; absent for broker-reported positions
  std::optional<RawJson> raw;

  static constexpr std::size_t positional_minimum = 13;
  QUENLOR_RECORD(BrokerPosition,
                 QUENLOR_FIELD(market_value, "market_value").null_when_absent(),
                 QUENLOR_FIELD(pnl_currency, "pnl_currency").null_when_absent(),
                 QUENLOR_FIELD(ticker, "ticker"),
                 QUENLOR_FIELD(account, "account").null_when_absent(),
                 QUENLOR_FIELD(qty, "qty"),
                 QUENLOR_FIELD(avg_cost, "avg_cost"),
                 QUENLOR_FIELD(market_price, "market_price").null_when_absent(),
                 QUENLOR_FIELD(unrealized_pnl, "unrealized_pnl").null_when_absent(),
                 QUENLOR_FIELD(realized_pnl, "realized_pnl").null_when_absent(),
                 QUENLOR_FIELD(currency, "currency"),
                 QUENLOR_FIELD(adopted, "adopted"),
                 QUENLOR_FIELD(run_id, "run_id").null_when_absent(),
                 QUENLOR_FIELD(raw, "raw").null_when_absent())
  bool operator==(const BrokerPosition&) const = default;
  bool all_finite() const noexcept;
};

struct BrokerCommission {
  double amount = 0;
  std::string currency;

  QUENLOR_RECORD(BrokerCommission, QUENLOR_FIELD(amount, "amount"), QUENLOR_FIELD(currency, "currency"))
  bool operator==(const BrokerCommission&) const = default;
  bool all_finite() const noexcept;
};

struct BrokerExecution {
  std::optional<BrokerCommission> commission;  // absent until the broker reports it
  std::string execution_id;                    // the broker's unique id of the fill
  std::string order_id;                        // the order that filled
  std::optional<Ticker> ticker;
  std::optional<BrokerSide> side;
  double qty = 0;    // unsigned; the direction is in `side`
  double price = 0;
  std::optional<std::string> time;       // the broker's time stamp, kept as its text
  std::optional<std::string> order_ref;  // the order tag for run-placed orders
  std::optional<RawJson> raw;

  static constexpr std::size_t positional_minimum = 10;
  QUENLOR_RECORD(BrokerExecution,
                 QUENLOR_FIELD(commission, "commission").null_when_absent(),
                 QUENLOR_FIELD(execution_id, "execution_id"),
                 QUENLOR_FIELD(order_id, "order_id"),
                 QUENLOR_FIELD(ticker, "ticker").null_when_absent(),
                 QUENLOR_FIELD(side, "side").null_when_absent(),
                 QUENLOR_FIELD(qty, "qty"),
                 QUENLOR_FIELD(price, "price"),
                 QUENLOR_FIELD(time, "time").null_when_absent(),
                 QUENLOR_FIELD(order_ref, "order_ref").null_when_absent(),
                 QUENLOR_FIELD(raw, "raw").null_when_absent())
  bool operator==(const BrokerExecution&) const = default;
  bool all_finite() const noexcept;
};

struct BrokerFxRate {
  std::string base_currency;  // the account's base currency; empty when unknown
  std::string currency;       // the currency the rate converts
  double base_per_unit = 0;   // units of base_currency per unit of currency
  std::string source;         // e.g. "accountUpdates.ExchangeRate"
  UtcDateTime as_of{};        // when the rate was received

  static constexpr std::size_t positional_minimum = 5;
  QUENLOR_RECORD(BrokerFxRate,
                 QUENLOR_FIELD(base_currency, "base_currency").with_default(),
                 QUENLOR_FIELD(currency, "currency"),
                 QUENLOR_FIELD(base_per_unit, "base_per_unit"),
                 QUENLOR_FIELD(source, "source"),
                 QUENLOR_FIELD(as_of, "as_of"))
  bool operator==(const BrokerFxRate&) const = default;
  bool all_finite() const noexcept;
};

// One account at one moment. Amounts are in `currency`; an absent amount is
// unknown, never zero.
struct BrokerAccountSnapshot {
  std::optional<std::string> account;
  std::optional<double> cash_balance;
  std::optional<double> daily_pnl;
  std::optional<double> unrealized_pnl;
  std::optional<double> realized_pnl;
  std::optional<double> gross_position_value;
  std::optional<double> available_funds;
  std::optional<double> excess_liquidity;
  std::optional<std::string> currency;  // left out of JSON when absent
  std::vector<BrokerFxRate> fx_rates;   // left out of JSON when empty
  std::vector<BrokerPosition> positions;
  std::vector<BrokerOrder> open_orders;

  static constexpr std::size_t positional_minimum = 12;
  QUENLOR_RECORD(BrokerAccountSnapshot,
                 QUENLOR_FIELD(account, "account").null_when_absent(),
                 QUENLOR_FIELD(cash_balance, "cash_balance").null_when_absent(),
                 QUENLOR_FIELD(daily_pnl, "daily_pnl").null_when_absent(),
                 QUENLOR_FIELD(unrealized_pnl, "unrealized_pnl").null_when_absent(),
                 QUENLOR_FIELD(realized_pnl, "realized_pnl").null_when_absent(),
                 QUENLOR_FIELD(gross_position_value, "gross_position_value").null_when_absent(),
                 QUENLOR_FIELD(available_funds, "available_funds").null_when_absent(),
                 QUENLOR_FIELD(excess_liquidity, "excess_liquidity").null_when_absent(),
                 QUENLOR_FIELD(currency, "currency"),
                 QUENLOR_FIELD(fx_rates, "fx_rates").omitted_when_empty(),
                 QUENLOR_FIELD(positions, "positions"),
                 QUENLOR_FIELD(open_orders, "open_orders"))
  bool operator==(const BrokerAccountSnapshot&) const = default;
  bool all_finite() const noexcept;
};

constexpr auto enum_table(BrokerOrderStatus) {
  using S = BrokerOrderStatus;
  return quenlor::codec::enumeration<S>("BrokerOrderStatus",
                                        {{S::Unknown, "Unknown", "Unknown"},
                                         {S::PendingSubmit, "PendingSubmit", "PendingSubmit"},
                                         {S::Submitted, "Submitted", "Submitted"},
                                         {S::PartiallyFilled, "PartiallyFilled", "PartiallyFilled"},
                                         {S::Filled, "Filled", "Filled"},
                                         {S::Cancelled, "Cancelled", "Cancelled"},
                                         {S::Inactive, "Inactive", "Inactive"},
                                         {S::Rejected, "Rejected", "Rejected"}});
}

}  // namespace zir
