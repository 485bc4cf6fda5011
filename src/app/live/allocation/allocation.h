#pragma once
// Strategy allocations against the real buying power of a broker account.
//
// The allocations document: one JSON document per signed-in user,
// "strategy-allocations.enc" in the user's data folder, encrypted with the
// allocations subkey; written by the web view and stored whole. The empty
// document is {"allocations":{}}. Signed out, both read and write fail with
// require_user_context's text.
//
// AllocationCapacity {"account","account_currency","capital_currency",
// "capital_currency_source","account_buying_power","buying_power",
// "fx_rate"?,"fx_as_of"?,"fx_source"?}: the smallest of the snapshot's
// finite, non-negative cash balance, available funds and excess liquidity,
// in the account currency and converted into the strategy's capital
// currency (fx_* only when the two differ). Texts:
//   "account snapshot has no finite non-negative cash balance, available funds, or excess liquidity; refusing real-order allocation"
//   "broker did not identify the currency of its account funds; refusing to compare them against the allocation"
//   "Strategy capital currency unknown; re-run a currency-declared backtest"
//   "account funds are in A but the allocation is in C (declared): E"
//   "converted account buying power is not a finite non-negative amount"
//
// Reservations: the other armed, active Live sessions on the same execution
// target. Their total in the target currency:
//   "live run RUN: reservation capital currency unknown"
//   "live run RUN: a R reservation cannot be converted to T: the broker did not identify its account currency"
//   "live run RUN: a R reservation cannot be converted to T: E"
//   "live run RUN: a R reservation converted to T is not a finite non-negative amount"
// The check: reserved + requested <= buying power (equal passes), else
//   "over-allocation: S C in other live allocations + X C requested exceeds account buying power B C (AB A)"
//
// Errors: AppError with those texts. This header brings in Boost.Asio.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/live/supervisor/capital_denomination.h"
#include "common/codec/json_value_codec.h"
#include "zir/broker/broker_records.h"
#include "zir/market/utc_time.h"

namespace quenlor::app {

class App;

inline constexpr std::string_view kAllocationsFile = "strategy-allocations.enc";
inline constexpr std::string_view kAllocationUpdatedEvent = "live-allocation-updated";

codec::JsonValue empty_allocations();
std::optional<codec::JsonValue> read_allocations_json(const App& app);
void write_allocations_json(const App& app, const codec::JsonValue& document);

struct AllocationCapacity {
  std::optional<std::string> account;
  std::string account_currency;
  std::string capital_currency;
  std::string capital_currency_source;
  double account_buying_power = 0;
  double buying_power = 0;
  std::optional<double> fx_rate;
  std::optional<std::string> fx_as_of;
  std::optional<std::string> fx_source;
};
codec::JsonValue to_json(const AllocationCapacity& capacity);

AllocationCapacity allocation_capacity(const zir::BrokerAccountSnapshot& snapshot,
                                       const CapitalDenomination& denomination, zir::UtcDateTime now);

struct Reservation {
  std::string run_id;
  double allocated_capital = 0;
  CapitalDenomination denomination;
};

// Under the registry's read lock: the armed, active Live sessions other
// than `exclude_run_id` on the target (provider, account).
boost::asio::awaitable<std::vector<Reservation>> live_reservations(std::string exclude_run_id, std::string provider,
                                                                   std::optional<std::string> account);

double sum_live_allocations(const std::vector<Reservation>& reservations, const CapitalDenomination& target,
                            std::string_view account_currency, const std::vector<zir::BrokerFxRate>& fx_rates,
                            zir::UtcDateTime now);

boost::asio::awaitable<void> validate_allocation_against_buying_power(std::string run_id, std::string provider,
                                                                      zir::BrokerAccountSnapshot snapshot,
                                                                      CapitalDenomination denomination,
                                                                      std::optional<std::string> account,
                                                                      double requested);

}  // namespace quenlor::app
