/*
 * Turns amounts from one currency into another through the account's base currency, and settles
 * how an instrument's price translates into money. A conversion checks its codes and amount first,
 * then has each leg that needs a rate validated against the snapshot and the caller's `now`. The
 * instrument checks refuse what cannot be valued in the capital currency instead of assuming a
 * value. Refusals are thrown as InterpreterError, and nothing is kept between calls.
 */
#include "zir/accounting/money.h"

#include <cmath>

#include "zir/error/interpreter_error.h"
#include "zir/instruments/currency_timezone.h"
#include "zir/instruments/instrument_lookups.h"

namespace zir {
namespace {

[[noreturn]] void refuse(std::string message) { throw InterpreterError::runtime(std::move(message)); }

std::string pair_text(std::string_view base, std::string_view currency) {
  std::string text(base);
  text += '/';
  text += currency;
  return text;
}

// Checks the shape only, three ASCII capitals: "usd" fails, while an unassigned code such as "QQQ"
// passes.
bool is_currency_code(std::string_view code) noexcept {
  if (code.size() != 3) return false;
  for (const char c : code) {
    if (c < 'A' || c > 'Z') return false;
  }
  return true;
}

constexpr std::string_view kAccountUpdatesSource = "accountUpdates.ExchangeRate";

}  // namespace

double contract_point_value(const Ticker& ticker) {
  if (!ticker.is_futures()) return 1;
  // The index's terms first, then terms made from the symbol; a multiplier
  // the index holds is final even when it is unusable.
  const std::optional<double> multiplier = point_value(ticker);
  if (multiplier && std::isfinite(*multiplier) && *multiplier > 0) return *multiplier;
  refuse("futures point value unknown for " + ticker.to_string());
}

// Walks the whole list even after a match, so a later entry that disagrees is noticed; exact
// repeats are accepted. The result refers into `rates`, which must outlive its use.
const BrokerFxRate& validated_fx_rate(std::span<const BrokerFxRate> rates, std::string_view base,
                                      std::string_view currency, UtcDateTime now) {
  const BrokerFxRate* chosen = nullptr;
  bool conflicting = false;
  for (const BrokerFxRate& rate : rates) {
    if (rate.base_currency != base || rate.currency != currency) continue;
    if (chosen == nullptr) {
      // Written as a negated equality so that a repeated NaN rate counts as a conflict.
      chosen = &rate;
    } else if (!(rate.base_per_unit == chosen->base_per_unit) || rate.source != chosen->source ||
               rate.as_of != chosen->as_of) {
      conflicting = true;
    }
  }
  if (chosen == nullptr) refuse("missing directed " + pair_text(base, currency) + " broker FX");
  // The rate's time is compared with `now` before the subtraction, so the age is never negative;
  // an age of exactly kMaxBrokerFxAge still passes.
  const bool usable = std::isfinite(chosen->base_per_unit) && chosen->base_per_unit > 0 &&
                      chosen->source == kAccountUpdatesSource && chosen->as_of <= now &&
                      now - chosen->as_of <= kMaxBrokerFxAge;
  if (conflicting || !usable) {
    refuse("invalid, conflicting, stale or future " + pair_text(base, currency) + " broker FX");
  }
  return *chosen;
}

double convert_account_money(std::string_view from, std::string_view to, const BrokerAccountSnapshot& snapshot,
                             UtcDateTime now, double amount) {
  if (!is_currency_code(from) || !is_currency_code(to)) refuse("unknown monetary currency");
  if (!std::isfinite(amount)) refuse("non-finite monetary amount");
  // Returns before the snapshot is consulted, so money already in the target currency needs
  // neither a base currency nor a rate.
  if (from == to) return amount;
  if (!snapshot.currency) refuse("account base currency unknown");
  const std::string& base = *snapshot.currency;
  double x = amount;
  // Rates are base units per one unit of the currency, so entering the base multiplies and leaving
  // it divides. With base USD, EUR at 1.10 and GBP at 1.25, 100 EUR becomes 110 USD and then 88
  // GBP.
  if (from != base) x *= validated_fx_rate(snapshot.fx_rates, base, from, now).base_per_unit;
  if (to != base) x /= validated_fx_rate(snapshot.fx_rates, base, to, now).base_per_unit;
  // Finite inputs can still overflow in the product or the quotient.
  if (!std::isfinite(x)) refuse("currency conversion overflow");
  return x;
}

// Requires the instrument's currency to equal the capital currency exactly; no conversion is
// tried, even where the account has a rate.
void validate_instrument_currency(const Ticker& ticker, std::string_view capital) {
  if (ticker.is_options()) refuse("option contract accounting is unsupported; use stocks or qualified futures");
  const std::optional<std::string> currency = instrument_currency(ticker);
  const std::string text = ticker.to_string();
  if (!currency) refuse("currency of " + text + " could not be established; use a currency-qualified contract");
  if (*currency != capital) {
    refuse(text + " is priced in " + *currency + ", capital is " + std::string(capital) +
           "; mixed-currency strategies require historical FX and are not supported; use separate currency books");
  }
}

}  // namespace zir
