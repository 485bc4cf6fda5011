/*
 * Maps broker status text to the common status, tells which statuses may still work, and checks
 * records for NaN and infinity. The checks nest: a snapshot asks its rates, positions and orders,
 * and a fill asks its commission, so one bad number fails the whole record.
 */
#include "zir/broker/broker_records.h"

#include <algorithm>
#include <cmath>

#include "common/codec/enum_text.h"
#include "zir/broker/number_rules.h"
#include "zir/market/text_rules.h"

namespace zir {
namespace {

// One spelling and its status. `text` must be lower case, because the input is folded before the
// comparison; underscores are not removed, so each spelling with or without them needs its own
// entry.
struct VendorStatus {
  std::string_view text;
  BrokerOrderStatus status;
};

constexpr VendorStatus kVendorStatuses[] = {
    {"pendingsubmit", BrokerOrderStatus::PendingSubmit},
    {"pending_submit", BrokerOrderStatus::PendingSubmit},
    {"new", BrokerOrderStatus::Submitted},
    {"normal", BrokerOrderStatus::Submitted},
    {"submitted", BrokerOrderStatus::Submitted},
    {"presubmitted", BrokerOrderStatus::Submitted},
    {"partiallyfilled", BrokerOrderStatus::PartiallyFilled},
    {"partially_filled", BrokerOrderStatus::PartiallyFilled},
    {"partialfilled", BrokerOrderStatus::PartiallyFilled},
    {"partial_filled", BrokerOrderStatus::PartiallyFilled},
    {"filled", BrokerOrderStatus::Filled},
    {"allfilled", BrokerOrderStatus::Filled},
    {"all_filled", BrokerOrderStatus::Filled},
    {"cancelled", BrokerOrderStatus::Cancelled},
    {"canceled", BrokerOrderStatus::Cancelled},
    {"apicancelled", BrokerOrderStatus::Cancelled},
    {"deleted", BrokerOrderStatus::Cancelled},
    {"inactive", BrokerOrderStatus::Inactive},
    {"disabled", BrokerOrderStatus::Inactive},
    {"rejected", BrokerOrderStatus::Rejected},
    {"failed", BrokerOrderStatus::Rejected},
};

// The longest text of the table; anything longer is Unknown without folding.
constexpr std::size_t kLongestVendorStatus = 16;

}  // namespace

// The names come from the codec's enum text, not from a second list here, so a new status needs
// its entry in enum_table.
std::string_view to_string(BrokerOrderStatus status) noexcept { return quenlor::codec::enum_wire_text(status); }

BrokerOrderStatus broker_order_status_from_vendor(std::string_view text) noexcept {
  const std::string_view trimmed = instruments_text::trim(text);
  // The length test also protects the fixed buffer below. The limit of 16 is the length of
  // "partially_filled"; a longer table entry would never match unless the limit grows with it.
  if (trimmed.empty() || trimmed.size() > kLongestVendorStatus) return BrokerOrderStatus::Unknown;
  char folded[kLongestVendorStatus];
  for (std::size_t i = 0; i < trimmed.size(); ++i) {
    const char c = trimmed[i];
    // Only A to Z change, independent of locale: 'S' is 18 past 'A' and becomes 's'. Other bytes
    // are copied as they are.
    folded[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  // The buffer has no terminating zero, so the view needs the explicit length. " PreSubmitted "
  // trims to 12 characters, folds to "presubmitted" and gives Submitted.
  const std::string_view key(folded, trimmed.size());
  for (const VendorStatus& entry : kVendorStatuses) {
    if (entry.text == key) return entry.status;
  }
  return BrokerOrderStatus::Unknown;
}

// Unknown counts as working, so an order with an unrecognised status is not taken for finished.
// Inactive does not count.
bool is_working_status(BrokerOrderStatus status) noexcept {
  return status == BrokerOrderStatus::Unknown || status == BrokerOrderStatus::PendingSubmit ||
         status == BrokerOrderStatus::Submitted || status == BrokerOrderStatus::PartiallyFilled;
}

// An absent limit price passes; only a present one has to be finite.
bool BrokerOrder::all_finite() const noexcept {
  return std::isfinite(qty) && std::isfinite(filled_qty) && finite_or_absent(limit_price);
}

bool BrokerPosition::all_finite() const noexcept {
  return finite_or_absent(market_value) && std::isfinite(qty) && std::isfinite(avg_cost) &&
         finite_or_absent(market_price) && finite_or_absent(unrealized_pnl) && finite_or_absent(realized_pnl);
}

bool BrokerCommission::all_finite() const noexcept { return std::isfinite(amount); }

bool BrokerExecution::all_finite() const noexcept {
  // The commission is tested for presence first, so a fill whose commission is not yet reported
  // can pass.
  return (!commission || commission->all_finite()) && std::isfinite(qty) && std::isfinite(price);
}

bool BrokerFxRate::all_finite() const noexcept { return std::isfinite(base_per_unit); }

bool BrokerAccountSnapshot::all_finite() const noexcept {
  // Empty lists pass, since all_of is true on an empty range. A numeric field added to the
  // snapshot has to be added here too, or its NaN would go unnoticed.
  return finite_or_absent(cash_balance) && finite_or_absent(daily_pnl) && finite_or_absent(unrealized_pnl) &&
         finite_or_absent(realized_pnl) && finite_or_absent(gross_position_value) &&
         finite_or_absent(available_funds) && finite_or_absent(excess_liquidity) &&
         std::all_of(fx_rates.begin(), fx_rates.end(), [](const BrokerFxRate& r) { return r.all_finite(); }) &&
         std::all_of(positions.begin(), positions.end(), [](const BrokerPosition& p) { return p.all_finite(); }) &&
         std::all_of(open_orders.begin(), open_orders.end(), [](const BrokerOrder& o) { return o.all_finite(); });
}

}  // namespace zir
