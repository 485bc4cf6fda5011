/*
 * Works out which currency a strategy's capital is counted in, what one unit of it is worth in the
 * account's currency, and what collateral its futures execute under. Single settings are looked up
 * in the configuration first and in its nested backtest arguments second, so the outer value wins.
 * Reading the denomination is lenient and drops rates it cannot parse; refusals come later, when a
 * conversion or a collateral policy is asked for. Failures of the engine's checks are rethrown as
 * AppError with their text, so callers see one error type. Nothing is kept between calls.
 */
#include "app/live/supervisor/capital_denomination.h"

#include <chrono>
#include <cmath>

#include "app/shell/app_error.h"
#include "common/ascii_case.h"
#include "common/codec/json_lookup.h"
#include "common/codec/utf8.h"
#include "zir/accounting/money.h"
#include "zir/instruments/currency_timezone.h"
#include "zir/instruments/futures_margin_json.h"

namespace quenlor::app {
namespace {

using codec::json_member;
using codec::JsonValue;

// The configuration, then its backtest arguments when they are an object.
std::vector<const JsonValue*> candidates(const JsonValue& cfg) {
  // The pointers lead into cfg, so they hold only while cfg lives unchanged. The configuration
  // itself is always the first entry; a second one exists only when the backtest arguments are an
  // object.
  std::vector<const JsonValue*> out{&cfg};
  if (const JsonValue* args = json_member(cfg, "backtest_arguments"); args != nullptr && args->is_object()) {
    out.push_back(args);
  }
  return out;
}

// Accepts a null object so that lookups can be chained through an absent parent. A value that is
// not a string counts as absent, which lets the caller try its next spelling.
const JsonValue* string_member(const JsonValue* object, std::string_view key) {
  const JsonValue* v = object == nullptr ? nullptr : json_member(*object, key);
  return v != nullptr && v->is_string() ? v : nullptr;
}

std::optional<std::string> declared_currency(const JsonValue& candidate) {
  const JsonValue* found = string_member(&candidate, "capital_currency");
  if (found == nullptr) found = string_member(&candidate, "capitalCurrency");
  if (found == nullptr) found = string_member(json_member(candidate, "futures_margin_config"), "capital_currency");
  if (found == nullptr) return std::nullopt;
  const std::string_view text = codec::trim_unicode_white_space(found->get_ref<const std::string&>());
  // A blank string ends the search within this candidate: {"capital_currency": " ",
  // "capitalCurrency": "usd"} gives none here, and from_ds_cfg goes on to the next candidate.
  if (text.empty()) return std::nullopt;
  return ascii_upper(text);
}

std::string pair_text(std::string_view a, std::string_view c) {
  return std::string(a) + "/" + std::string(c);
}

// "futures_margin_config" of the configuration, else of its backtest
// arguments.
const JsonValue* margin_config_of(const JsonValue& cfg) {
  // Presence alone decides: an outer margin configuration hides the nested one even when it holds
  // no decisions. from_ds_cfg differs, since it gathers conversions from both.
  for (const JsonValue* candidate : candidates(cfg)) {
    if (const JsonValue* found = json_member(*candidate, "futures_margin_config")) return found;
  }
  return nullptr;
}

const JsonValue* margin_mode_of(const JsonValue& cfg) {
  for (const JsonValue* candidate : candidates(cfg)) {
    if (const JsonValue* found = json_member(*candidate, "futures_margin_mode")) return found;
  }
  return nullptr;
}

}  // namespace

CapitalDenomination CapitalDenomination::from_ds_cfg(const JsonValue& cfg) {
  CapitalDenomination d;
  const auto objects = candidates(cfg);
  for (const JsonValue* candidate : objects) {
    if ((d.capital_currency = declared_currency(*candidate))) break;
  }
  // The size test must come first, because objects[1] exists only when there is a backtest
  // arguments object.
  if (!d.capital_currency && objects.size() > 1 &&
      (json_member(*objects[1], "script_path") != nullptr || json_member(*objects[1], "script") != nullptr)) {
    d.capital_currency = "USD";
  }
  // No early exit here: rates from both objects are collected, repeats included.
  // account_units_per_capital_unit accepts repeats as long as their rate and time agree.
  for (const JsonValue* candidate : objects) {
    const JsonValue* config = json_member(*candidate, "futures_margin_config");
    const JsonValue* decisions = config == nullptr ? nullptr : json_member(*config, "decisions");
    if (decisions == nullptr || !decisions->is_object()) continue;
    for (const auto& [key, decision] : decisions->items()) {
      const JsonValue* conversion = json_member(decision, "currency_conversion");
      if (conversion == nullptr || !(conversion->is_object() || conversion->is_array())) continue;
      try {
        d.conversions.push_back(
            codec::read_json_value<zir::FuturesMarginCurrencyConversion>(JsonValue(*conversion)));
      } catch (const std::exception&) {
        // An unreadable recorded rate is no rate.
      }
    }
  }
  return d;
}

std::pair<std::string, std::string_view> CapitalDenomination::effective_capital_currency() const {
  if (capital_currency) {
    // The field is public and may have been set by other means than from_ds_cfg, so it is trimmed
    // and upper-cased again.
    const std::string_view text = codec::trim_unicode_white_space(*capital_currency);
    if (!text.empty()) return {ascii_upper(text), kDeclaredCurrencySource};
  }
  return {std::string(), kUnknownCurrencySource};
}

CapitalConversion CapitalDenomination::account_units_per_capital_unit(
    const std::vector<zir::FuturesMarginCurrencyConversion>& conversions, std::string_view account_currency,
    std::string_view capital_currency, const std::vector<zir::BrokerFxRate>& fx_rates, zir::UtcDateTime now) {
  if (ascii_iequals(account_currency, capital_currency)) return {};
  for (const auto& rate : fx_rates) {
    if (!ascii_iequals(rate.currency, capital_currency)) continue;
    // The broker's rates decide once it quotes the currency at all, even
    // when the rate it quotes is refused.
    try {
      const zir::BrokerFxRate& chosen = zir::validated_fx_rate(fx_rates, account_currency, capital_currency, now);
      // The factor multiplies capital to give account units: with a USD account and HKD capital, a
      // base_per_unit of 0.128 turns 1000 HKD into 128 USD.
      return {chosen.base_per_unit, chosen.source, chosen.as_of};
    } catch (const AppError&) {
      throw;
    } catch (const std::exception& e) {
      throw AppError(e.what());
    }
  }
  const std::string pair = pair_text(account_currency, capital_currency);
  const zir::FuturesMarginCurrencyConversion* first = nullptr;
  for (const auto& c : conversions) {
    // The account currency must be the source and the capital currency the target; the inverse
    // pair is not turned around. Rates that are zero, negative or not finite are passed over, as
    // if they had not been recorded.
    if (!ascii_iequals(c.source_currency, account_currency) || !ascii_iequals(c.target_currency, capital_currency) ||
        !(std::isfinite(c.source_per_target) && c.source_per_target > 0.0)) {
      continue;
    }
    if (first == nullptr) {
      first = &c;
    } else if (c.source_per_target != first->source_per_target || c.as_of != first->as_of) {
      throw AppError("the strategy's recorded " + pair +
                     " exchange rates disagree; re-run the exact backtest before enabling Live");
    }
  }
  if (first == nullptr) {
    throw AppError("no broker " + pair +
                   " exchange rate was recorded by the strategy's exact backtest; run it with a broker margin "
                   "preview on this account before enabling Live");
  }
  const auto age = now - first->as_of;
  // An age of exactly 30 minutes still passes. A rate stamped later than now has a negative age
  // and is refused with the same text.
  if (age < zir::UtcDateTime::duration::zero() || age > std::chrono::seconds(1800)) {
    throw AppError("the recorded " + pair + " exchange rate from " + zir::format_rfc3339_utc(first->as_of) +
                   " is older than 30 minutes; re-run the exact backtest before enabling Live");
  }
  return {first->source_per_target, std::string(kRecordedConversionSource), first->as_of};
}

std::string session_display_currency(const CapitalDenomination& denomination,
                                     const std::vector<std::string>& symbols) {
  if (auto [currency, source] = denomination.effective_capital_currency(); !currency.empty()) return currency;
  std::optional<std::string> shared;
  for (const auto& symbol : symbols) {
    const auto currency = zir::instrument_currency(zir::Ticker::symbol(symbol));
    // One symbol without a known currency, or one that differs from those before it, empties the
    // result: two USD symbols and one HKD symbol give "". An empty symbol list ends at "" too.
    if (!currency || (shared && *shared != *currency)) return std::string();
    shared = currency;
  }
  return shared.value_or(std::string());
}

void validate_capital_currency_against_instruments(const std::vector<zir::Ticker>& tickers,
                                                   std::string_view capital_currency) {
  // Stops at the first refusal; an empty list passes.
  for (const auto& ticker : tickers) {
    try {
      zir::validate_instrument_currency(ticker, capital_currency);
    } catch (const AppError&) {
      throw;
    } catch (const std::exception& e) {
      throw AppError(e.what());
    }
  }
}

zir::FuturesCollateralPolicy execution_collateral_policy(
    const JsonValue& cfg, const std::vector<std::pair<zir::Ticker, zir::Ticker>>& pairs) {
  zir::FuturesCollateralPolicy policy;
  const JsonValue* config = margin_config_of(cfg);
  const JsonValue* decisions = config == nullptr ? nullptr : json_member(*config, "decisions");
  // Once a decisions object exists it is the sole source, and the margin mode is not consulted. A
  // pair without an entry then gets neither a snapshot nor full notional.
  if (decisions != nullptr && decisions->is_object()) {
    for (const auto& [data, execution] : pairs) {
      // Decisions are looked up by data ticker but stored under the execution ticker, so a mapped
      // instrument is found under the name it trades by.
      const JsonValue* decision = json_member(*decisions, data.to_string());
      if (decision == nullptr) continue;
      const std::string key = execution.to_string();
      // A recorded null is a decision in itself, for full notional, unlike a missing entry.
      if (decision->is_null()) {
        policy.full_notional.insert(key);
        continue;
      }
      try {
        auto snapshot = codec::read_json_value<zir::FuturesMarginSnapshot>(JsonValue(*decision));
        // Checked before it is stored, so one bad snapshot refuses the whole policy; from_ds_cfg
        // merely skips an unreadable rate.
        snapshot.validate();
        // If two data tickers map to one execution ticker, the later pair's snapshot replaces the
        // earlier one.
        policy.snapshots.insert_or_assign(key, std::move(snapshot));
      } catch (const AppError&) {
        throw;
      } catch (const std::exception& e) {
        throw AppError(e.what());
      }
    }
    return policy;
  }
  bool checked_mode = false;
  for (const auto& [data, execution] : pairs) {
    if (!execution.is_futures()) continue;
    // The mode is read at the first futures ticker and only once, so a run without futures is
    // never refused over it. An absent mode, or one that is not a string, counts as full notional.
    if (!checked_mode) {
      const JsonValue* mode = margin_mode_of(cfg);
      if (mode != nullptr && mode->is_string() && mode->get_ref<const std::string&>() != "full_notional") {
        throw AppError(
            "Current futures margin previews require the ZIR MCP backtest; rerun through MCP to save a frozen "
            "futures_margin_config before enabling Live");
      }
      checked_mode = true;
    }
    policy.full_notional.insert(execution.to_string());
  }
  return policy;
}

ExecutionCollateral executing_run_collateral(const JsonValue& request, const std::vector<zir::Ticker>& tickers) {
  std::vector<std::pair<zir::Ticker, zir::Ticker>> pairs;
  pairs.reserve(tickers.size());
  // No ticker mapping applies here, so each ticker stands on both the data and the execution side.
  for (const zir::Ticker& ticker : tickers) pairs.emplace_back(ticker, ticker);
  ExecutionCollateral out;
  out.policy = execution_collateral_policy(request, pairs);
  const std::string currency = CapitalDenomination::from_ds_cfg(request).effective_capital_currency().first;
  // An unknown currency arrives as an empty string and is left as no value, so callers need not
  // test for "".
  if (!currency.empty()) out.capital_currency = currency;
  return out;
}

}  // namespace quenlor::app
