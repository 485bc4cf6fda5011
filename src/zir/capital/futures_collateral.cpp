/*
 * Works out how much collateral one unit of a position needs and carries the futures part of that
 * choice through a script context. A policy holds margin snapshots by symbol and a set of symbols
 * charged at full notional. It is built from two context options or from a margin config, and
 * apply_to_context writes the same two options that from_context reads. basis_for then picks one
 * basis for a symbol, and required_margin_per_unit turns that basis and a price into an amount.
 */
#include "zir/capital/futures_collateral.h"

#include <cmath>
#include <unordered_map>
#include <vector>

#include "common/codec/debug_writer.h"
#include "zir/context/zir_context.h"
#include "zir/instruments/futures_margin_json.h"
#include "zir/error/interpreter_error.h"
#include "zir/value/value_text.h"

namespace zir {

// Both options are strings holding JSON: an object of snapshots by symbol, and an array of
// symbols. An absent option leaves its part empty, so with neither set every symbol gets the
// DepositOrDefault basis.
FuturesCollateralPolicy FuturesCollateralPolicy::from_context(const ZirContext& context) {
  FuturesCollateralPolicy policy;
  if (const Value* value = context.get_option("__futures_margin_snapshots")) {
    const std::string* text = value->get_if<std::string>();
    if (text == nullptr) throw InterpreterError::runtime("Invalid futures margin configuration type");
    try {
      auto read = quenlor::codec::read_json_text<std::unordered_map<std::string, FuturesMarginSnapshot>>(*text);
      // Map keys are const, so the symbol is copied while the snapshot is moved out.
      for (auto& [symbol, snapshot] : read) policy.snapshots.insert_or_assign(symbol, std::move(snapshot));
    } catch (const quenlor::codec::CodecError& error) {
      // Codec failures become runtime errors, so callers handle one error type and still see the
      // codec's own text.
      throw InterpreterError::runtime(std::string("Invalid futures margin configuration: ") + error.what());
    }
  }
  if (const Value* value = context.get_option("__futures_full_notional")) {
    const std::string* text = value->get_if<std::string>();
    if (text == nullptr) throw InterpreterError::runtime("Invalid futures full-notional configuration type");
    try {
      for (std::string& symbol : quenlor::codec::read_json_text<std::vector<std::string>>(*text)) {
        policy.full_notional.insert(std::move(symbol));
      }
    } catch (const quenlor::codec::CodecError& error) {
      throw InterpreterError::runtime(std::string("Invalid futures full-notional configuration: ") + error.what());
    }
  }
  // Runs after both options are read, because the overlap check needs both parts.
  policy.validate();
  return policy;
}

void FuturesCollateralPolicy::apply_to_context(ZirContext& context) const {
  std::string snapshots_text;
  {
    // The writer appends to snapshots_text, so its scope ends before the string is moved into the
    // option.
    quenlor::codec::JsonTextWriter writer(snapshots_text);
    writer.begin_object();
    for (const auto& [symbol, snapshot] : snapshots) {
      writer.key(symbol);
      quenlor::codec::ValueCodec<FuturesMarginSnapshot>::write(writer, snapshot);
    }
    writer.end_object();
  }
  context.set_option("__futures_margin_snapshots", Value(std::move(snapshots_text)));
  // A std::set already iterates in byte order.
  const std::vector<std::string> symbols(full_notional.begin(), full_notional.end());
  context.set_option("__futures_full_notional", Value(quenlor::codec::to_json_text(symbols)));
}

// Keyed by the ticker's text, which is also the key basis_for must be given. A clash with an
// existing snapshot is not noticed here, only when validate runs.
void FuturesCollateralPolicy::set_full_notional(const Ticker& ticker) { full_notional.insert(ticker.to_string()); }

void FuturesCollateralPolicy::validate() const {
  for (const auto& [symbol, snapshot] : snapshots) {
    snapshot.validate();
    // A symbol may have one source of collateral; with both, basis_for would use the snapshot and
    // ignore the full-notional entry.
    if (full_notional.contains(symbol)) {
      throw InterpreterError::runtime("Futures collateral policy for " + symbol +
                                      " is both a broker preview and full notional");
    }
  }
}

// The BrokerPreview result points into this policy's snapshots, so the policy must outlive it and
// keep that entry; the other two kinds carry a null pointer.
FuturesCollateralBasis FuturesCollateralPolicy::basis_for(std::string_view symbol) const {
  const std::string key(symbol);
  if (const auto found = snapshots.find(key); found != snapshots.end()) {
    return {FuturesCollateralBasis::Kind::BrokerPreview, &found->second};
  }
  if (full_notional.contains(key)) return {FuturesCollateralBasis::Kind::FullNotional, nullptr};
  return {FuturesCollateralBasis::Kind::DepositOrDefault, nullptr};
}

std::string FuturesCollateralPolicy::debug_string() const {
  std::string out;
  quenlor::codec::DebugWriter writer(out, quenlor::codec::DebugStyle::Compact);
  writer.begin_record("FuturesCollateralPolicy");
  writer.field("snapshots");
  writer.begin_map();
  for (const auto& [symbol, snapshot] : snapshots) {
    writer.entry(symbol);
    quenlor::codec::ValueCodec<FuturesMarginSnapshot>::debug(writer, snapshot);
  }
  writer.end_map();
  writer.field("full_notional");
  writer.begin_list();
  for (const std::string& symbol : full_notional) {
    writer.item();
    writer.text(symbol);
  }
  writer.end_list();
  writer.end_record();
  return out;
}

double required_margin_per_unit(const Instrument& instrument, bool is_long, const FuturesCollateralBasis& basis,
                                double price, double account_margin, double short_margin, double margin_deposit) {
  // The margins are percentages: at price 50, a long with account_margin 100 needs 50 and a short
  // with short_margin 200 needs 100. The basis and margin_deposit play no part for these
  // instruments.
  if (instrument.stock_like()) return price * (is_long ? account_margin : short_margin) / 100.0;
  if (!instrument.is_futures()) throw InterpreterError::runtime("Invalid ticker type");
  // Evaluated on demand, so a missing point value is an error only where notional is used; a
  // broker preview or a fixed deposit works without one.
  auto notional = [&] {
    if (!instrument.point_value) {
      throw InterpreterError::runtime("Point value not specified for futures contract: " + instrument.symbol);
    }
    return price * *instrument.point_value;
  };
  double per_contract = 0;
  switch (basis.kind) {
    case FuturesCollateralBasis::Kind::BrokerPreview:
      // The snapshot is dereferenced unchecked, so a basis of this kind must carry one, as those
      // from basis_for do.
      per_contract = is_long ? basis.snapshot->long_initial : basis.snapshot->short_initial;
      break;
    case FuturesCollateralBasis::Kind::FullNotional: per_contract = notional(); break;
    case FuturesCollateralBasis::Kind::DepositOrDefault:
      // A positive deposit is an amount per contract and does not depend on price.
      if (std::isfinite(margin_deposit) && margin_deposit > 0) {
        per_contract = margin_deposit;
      } else {
        // A negative deposit is a percentage of notional, while zero or a non-finite value falls
        // back to 10 percent. At price 100 and point value 50 the notional is 5000, so -20 gives
        // 1000 and 0 gives 500.
        const double fraction = std::isfinite(margin_deposit) && margin_deposit < 0 ? -margin_deposit / 100.0 : 0.1;
        per_contract = notional() * fraction;
      }
      break;
  }
  // Applies to all three kinds, so a zero or negative price is refused wherever notional was used,
  // as is a snapshot amount that is not positive.
  if (!std::isfinite(per_contract) || per_contract <= 0) {
    throw InterpreterError::runtime("Invalid futures collateral per contract for " + instrument.symbol + ": " +
                                    plain_float_text(per_contract));
  }
  return per_contract;
}

double required_margin_per_unit(const Ticker& ticker, bool is_long, const FuturesCollateralBasis& basis, double price,
                                double account_margin, double short_margin, double margin_deposit) {
  return required_margin_per_unit(Instrument::resolve(ticker), is_long, basis, price, account_margin, short_margin,
                                  margin_deposit);
}

FuturesCollateralPolicy validated_collateral_policy(const FuturesMarginConfig& config, std::span<const Ticker> tickers,
                                                    std::string_view capital_currency,
                                                    const std::optional<std::string>& account, FuturesMarginMode mode) {
  FuturesCollateralPolicy policy;
  for (auto& [key, snapshot] : config.validated_snapshots(tickers, capital_currency, account, mode)) {
    policy.snapshots.insert_or_assign(key, std::move(snapshot));
  }
  for (const Ticker& ticker : tickers) {
    if (!ticker.is_futures()) continue;
    std::string key = ticker.to_string();
    const auto decision = config.decisions.find(key);
    // Only a decision that is present and false selects full notional. A futures ticker with
    // neither a decision nor a snapshot is left out of the policy and later resolves to
    // DepositOrDefault.
    if (decision != config.decisions.end() && !decision->second) policy.full_notional.insert(std::move(key));
  }
  // Catches a ticker that has a snapshot and was also decided as full notional.
  policy.validate();
  return policy;
}

void apply_futures_margin_config(ZirContext& context, const FuturesMarginConfig& config,
                                 std::span<const Ticker> tickers, std::string_view capital_currency,
                                 const std::optional<std::string>& account, FuturesMarginMode mode) {
  // The policy is complete and checked before the context is touched, so a rejected config leaves
  // the context's options as they were.
  validated_collateral_policy(config, tickers, capital_currency, account, mode).apply_to_context(context);
}

}  // namespace zir
