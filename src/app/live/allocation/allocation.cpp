/*
 * Bounds what a live strategy may allocate by what its broker account can pay for, and stores the
 * user's allocations document. allocation_capacity turns an account snapshot into one buying-power
 * figure in the strategy's capital currency. live_reservations collects what other running
 * sessions hold on the same account, and sum_live_allocations brings those amounts into that same
 * currency. validate_allocation_against_buying_power chains the three and throws when the total is
 * too high. Currencies are trimmed and upper-cased before they are compared, and an amount that
 * cannot be expressed in the target currency is an error, not a zero.
 */
#include "app/live/allocation/allocation.h"

#include <cmath>
#include <cstdio>

#include "app/dashboard_store/dashboard_store.h"
#include "app/dashboard_store/store_files.h"
#include "app/live/supervisor/execution_checks.h"
#include "app/live/supervisor/session_registry.h"
#include "app/secure/purposes.h"
#include "app/secure/secure_storage.h"
#include "app/shell/app.h"
#include "app/shell/app_error.h"
#include "common/ascii_case.h"
#include "common/codec/utf8.h"

namespace quenlor::app {
namespace {

using codec::JsonValue;

// For message text only; the comparisons use the unrounded amounts. An excess of 0.001 is
// therefore refused with figures that look equal. The buffer cuts off an amount longer than 63
// characters.
std::string two_decimals(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.2f", value);
  return buffer;
}

// Trimmed and upper-cased; empty for none or blank.
std::string currency_code(const std::optional<std::string>& text) {
  if (!text) return {};
  return ascii_upper(codec::trim_unicode_white_space(*text));
}

// Zero is usable: an account with nothing left has a capacity of 0, which is different from an
// account whose funds are unknown. NaN and the infinities are not.
bool usable(const std::optional<double>& v) { return v && std::isfinite(*v) && *v >= 0; }

}  // namespace

JsonValue empty_allocations() {
  JsonValue doc = JsonValue::object();
  doc["allocations"] = JsonValue::object();
  return doc;
}

// No value means only that the file does not exist; the caller decides what stands in for it.
// Trouble in reading or decrypting an existing file must not look the same, or the next
// whole-document write would replace it.
std::optional<JsonValue> read_allocations_json(const App& app) {
  const UserStoreDir user = user_store_dir(app);
  const auto path = user.dir / kAllocationsFile;
  if (!store_files::exists(path)) return std::nullopt;
  return store_files::secure([&] { return read_encrypted_json<JsonValue>(*user.key, purposes::kAllocations, path); });
}

// Uses the same key, purpose and path as read_allocations_json. Change them together, or documents
// already stored can no longer be read back.
void write_allocations_json(const App& app, const JsonValue& document) {
  const UserStoreDir user = user_store_dir(app);
  store_files::secure(
      [&] { write_encrypted_json(*user.key, purposes::kAllocations, user.dir / kAllocationsFile, document); });
}

// "account" is present even when unknown, as null, while the fx members are left out when no rate
// was used, so a reader tests the first for null and the others for presence.
JsonValue to_json(const AllocationCapacity& c) {
  JsonValue out = JsonValue::object();
  out["account"] = c.account ? JsonValue(*c.account) : JsonValue(nullptr);
  out["account_currency"] = c.account_currency;
  out["capital_currency"] = c.capital_currency;
  out["capital_currency_source"] = c.capital_currency_source;
  out["account_buying_power"] = c.account_buying_power;
  out["buying_power"] = c.buying_power;
  if (c.fx_rate) out["fx_rate"] = *c.fx_rate;
  if (c.fx_as_of) out["fx_as_of"] = *c.fx_as_of;
  if (c.fx_source) out["fx_source"] = *c.fx_source;
  return out;
}

AllocationCapacity allocation_capacity(const zir::BrokerAccountSnapshot& snapshot,
                                       const CapitalDenomination& denomination, zir::UtcDateTime now) {
  // The tightest usable figure wins: cash 5000, available funds 3000 and no excess liquidity give
  // 3000. An unusable field is passed over, and only when all three are unusable is there no
  // answer.
  std::optional<double> power;
  for (const auto* field : {&snapshot.cash_balance, &snapshot.available_funds, &snapshot.excess_liquidity}) {
    if (usable(*field)) power = power ? std::min(*power, **field) : **field;
  }
  if (!power) {
    throw AppError(
        "account snapshot has no finite non-negative cash balance, available funds, or excess liquidity; refusing "
        "real-order allocation");
  }
  const std::string account_currency = currency_code(snapshot.currency);
  if (account_currency.empty()) {
    throw AppError(
        "broker did not identify the currency of its account funds; refusing to compare them against the allocation");
  }
  const std::string capital_currency = currency_code(denomination.capital_currency);
  if (capital_currency.empty()) throw AppError("Strategy capital currency unknown; re-run a currency-declared backtest");
  // The conversion helper reports a missing or unfit rate by throwing. The catch adds which two
  // currencies were involved, as the inner text alone need not say so.
  CapitalConversion factor;
  try {
    factor = CapitalDenomination::account_units_per_capital_unit(denomination.conversions, account_currency,
                                                                 capital_currency, snapshot.fx_rates, now);
  } catch (const std::exception& e) {
    throw AppError("account funds are in " + account_currency + " but the allocation is in " + capital_currency + " (" +
                   std::string(kDeclaredCurrencySource) + "): " + e.what());
  }
  // The factor is account units per capital unit, hence the division: 78000 HKD at 7.8 HKD per USD
  // is 10000 USD. A factor of zero would give an infinity or NaN, which the next test refuses.
  const double converted = *power / factor.factor;
  if (!std::isfinite(converted) || converted < 0) {
    throw AppError("converted account buying power is not a finite non-negative amount");
  }
  AllocationCapacity out;
  out.account = snapshot.account;
  out.account_currency = account_currency;
  out.capital_currency = capital_currency;
  out.capital_currency_source = std::string(kDeclaredCurrencySource);
  out.account_buying_power = *power;
  out.buying_power = converted;
  // The source is what tells a real conversion from equal currencies; without it the rate of the
  // result stays unset.
  if (factor.source) {
    out.fx_rate = factor.factor;
    if (factor.as_of) out.fx_as_of = zir::format_rfc3339_utc(*factor.as_of);
    out.fx_source = *factor.source;
  }
  return out;
}

// The parameters are taken by value because the coroutine suspends at its locks; references to the
// caller's temporaries could dangle by then.
boost::asio::awaitable<std::vector<Reservation>> live_reservations(std::string exclude_run_id, std::string provider,
                                                                   std::optional<std::string> account) {
  std::vector<Reservation> out;
  auto& registry = live_sessions();
  auto held = co_await registry.lock.read();
  for (const auto& entry : registry.sessions) {
    const LiveStrategySession& session = *entry.second;
    // The plain tests and the atomic flag come first, so the status lock is awaited only for
    // sessions that could count. The registry lock is held throughout, which keeps the session
    // references valid across that wait.
    if (session.run_id == exclude_run_id || session.execution_mode != zir::ExecutionMode::Live) continue;
    if (!same_execution_target(session.provider, session.account, provider, account)) continue;
    if (!session.shared->armed.load()) continue;
    bool active = false;
    {
      auto status = co_await session.shared->status.lock();
      active = is_active(*status);
    }
    if (active) out.push_back({session.run_id, session.allocated_capital, session.capital});
  }
  co_return out;
}

// Each reservation carries its own declared conversions, so it goes through the account currency:
// its own factor into account units, then the target's factor out of them. One reservation that
// cannot be converted fails the whole sum, since leaving it out would understate what is reserved.
double sum_live_allocations(const std::vector<Reservation>& reservations, const CapitalDenomination& target,
                            std::string_view account_currency, const std::vector<zir::BrokerFxRate>& fx_rates,
                            zir::UtcDateTime now) {
  double total = 0;
  const std::string t = currency_code(target.capital_currency);
  for (const Reservation& r : reservations) {
    try {
      const std::string rc = currency_code(r.denomination.capital_currency);
      // Must precede the equality test: two unknown currencies are both empty and would otherwise
      // count as the same.
      if (rc.empty() || t.empty()) throw AppError("reservation capital currency unknown");
      if (rc == t) {
        // Equal currencies need neither a rate nor the account currency, so such reservations add
        // up even when the broker named none.
        total += r.allocated_capital;
        continue;
      }
      const std::string a = ascii_upper(codec::trim_unicode_white_space(account_currency));
      const std::string lead = "a " + rc + " reservation cannot be converted to " + t + ": ";
      if (a.empty()) throw AppError(lead + "the broker did not identify its account currency");
      double f_r = 0;
      double f_t = 0;
      try {
        f_r = CapitalDenomination::account_units_per_capital_unit(r.denomination.conversions, a, rc, fx_rates, now)
                  .factor;
        f_t = CapitalDenomination::account_units_per_capital_unit(target.conversions, a, t, fx_rates, now).factor;
      } catch (const std::exception& e) {
        throw AppError(lead + e.what());
      }
      // With an HKD account, 7800 EUR at 8.5 HKD and a USD target at 7.8 HKD give 7800 * 8.5 / 7.8
      // = 8500 USD.
      const double converted = r.allocated_capital * f_r / f_t;
      if (!std::isfinite(converted) || converted < 0) {
        throw AppError("a " + rc + " reservation converted to " + t + " is not a finite non-negative amount");
      }
      total += converted;
    } catch (const std::exception& e) {
      // Puts the run in front of every error raised above, so the user can tell which session
      // blocks the allocation.
      throw AppError("live run " + r.run_id + ": " + e.what());
    }
  }
  return total;
}

boost::asio::awaitable<void> validate_allocation_against_buying_power(std::string run_id, std::string provider,
                                                                      zir::BrokerAccountSnapshot snapshot,
                                                                      CapitalDenomination denomination,
                                                                      std::optional<std::string> account,
                                                                      double requested) {
  // One instant serves both the capacity and the reservations, so the two sides judge the age of
  // the rates alike.
  const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  const AllocationCapacity capacity = allocation_capacity(snapshot, denomination, now);
  const std::vector<Reservation> reservations = co_await live_reservations(run_id, provider, account);
  const double reserved =
      sum_live_allocations(reservations, denomination, capacity.account_currency, snapshot.fx_rates, now);
  // With a buying power of 10000 and 6000 reserved, a request for 4000 passes and 4000.01 does
  // not. A NaN request makes the comparison false and so is refused too.
  if (reserved + requested <= capacity.buying_power) co_return;
  const std::string& c = capacity.capital_currency;
  throw AppError("over-allocation: " + two_decimals(reserved) + " " + c + " in other live allocations + " +
                 two_decimals(requested) + " " + c + " requested exceeds account buying power " +
                 two_decimals(capacity.buying_power) + " " + c + " (" + two_decimals(capacity.account_buying_power) +
                 " " + capacity.account_currency + ")");
}

}  // namespace quenlor::app
