// zir live money: the money rules of live runs driven with JSON operations,
// one per line on standard input, one JSON line each (live_driver.h).
// Instrument facts come from the symbol index (QUENLOR_SYMBOL_INDEX_FILE).
//
//   model {script}                             -> {"mode","amount"}  (runs the script, reads its options)
//   charge {model, first, qty, price, ticker}  -> {"fee"}
//   point_value {ticker}                       -> {"point_value"}
//   fx_rate {rates, base, currency, now}       -> the chosen rate
//   convert {from, to, amount, snapshot, now}  -> {"amount"}
//   currency {ticker, capital}                 -> {}
// A ticker is a symbol text or a ticker's JSON form; a model is
// {"mode","amount"}, rates and snapshots take their broker JSON forms.
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "common/codec/json_value_codec.h"
#include "live_commands.h"
#include "live_driver.h"
#include "zir/accounting/accounting.h"
#include "zir/error/interpreter_error.h"
#include "zir/interpreter/run_script.h"

namespace zir_tool {
namespace {

using quenlor::codec::JsonValue;
using quenlor::codec::to_json_value;

struct MoneyModelArgs {
  std::string script;
  QUENLOR_RECORD(MoneyModelArgs, QUENLOR_FIELD(script, "script"))
};
struct MoneyChargeArgs {
  zir::LiveCommissionModel model;
  bool first = true;
  double qty = 0;
  double price = 0;
  LiveTickerArg ticker;
  QUENLOR_RECORD(MoneyChargeArgs,
                 QUENLOR_FIELD(model, "model"),
                 QUENLOR_FIELD(first, "first"),
                 QUENLOR_FIELD(qty, "qty"),
                 QUENLOR_FIELD(price, "price"),
                 QUENLOR_FIELD(ticker, "ticker"))
};
struct MoneyTickerArgs {
  LiveTickerArg ticker;
  QUENLOR_RECORD(MoneyTickerArgs, QUENLOR_FIELD(ticker, "ticker"))
};
struct MoneyFxArgs {
  std::vector<zir::BrokerFxRate> rates;
  std::string base;
  std::string currency;
  zir::UtcDateTime now{};
  QUENLOR_RECORD(MoneyFxArgs,
                 QUENLOR_FIELD(rates, "rates"),
                 QUENLOR_FIELD(base, "base"),
                 QUENLOR_FIELD(currency, "currency"),
                 QUENLOR_FIELD(now, "now"))
};
struct MoneyConvertArgs {
  std::string from;
  std::string to;
  double amount = 0;
  zir::BrokerAccountSnapshot snapshot;
  zir::UtcDateTime now{};
  QUENLOR_RECORD(MoneyConvertArgs,
                 QUENLOR_FIELD(from, "from"),
                 QUENLOR_FIELD(to, "to"),
                 QUENLOR_FIELD(amount, "amount"),
                 QUENLOR_FIELD(snapshot, "snapshot"),
                 QUENLOR_FIELD(now, "now"))
};
struct MoneyCurrencyArgs {
  LiveTickerArg ticker;
  std::string capital;
  QUENLOR_RECORD(MoneyCurrencyArgs, QUENLOR_FIELD(ticker, "ticker"), QUENLOR_FIELD(capital, "capital"))
};

// The model of the options the script sets; a script that fails is the
// operation's error.
zir::LiveCommissionModel model_of_script(std::string script) {
  const zir::ScriptOutcome outcome = zir::run_script(zir::ScriptSource{std::move(script), std::nullopt}, zir::ZirContext());
  if (!outcome.ok()) {
    throw zir::InterpreterError::runtime(outcome.error ? outcome.error->text() : outcome.data_error);
  }
  return zir::LiveCommissionModel::from_context(outcome.context);
}

std::optional<JsonValue> handle_money(std::string_view op, const JsonValue& line) {
  if (op == "model") return to_json_value(model_of_script(read_live_args<MoneyModelArgs>(line).script));
  if (op == "charge") {
    const auto args = read_live_args<MoneyChargeArgs>(line);
    const double point_value = zir::contract_point_value(args.ticker.ticker);
    return JsonValue::object({{"fee", args.model.charge(args.first, args.qty, args.price, point_value)}});
  }
  if (op == "point_value") {
    const auto args = read_live_args<MoneyTickerArgs>(line);
    return JsonValue::object({{"point_value", zir::contract_point_value(args.ticker.ticker)}});
  }
  if (op == "fx_rate") {
    const auto args = read_live_args<MoneyFxArgs>(line);
    return to_json_value(zir::validated_fx_rate(args.rates, args.base, args.currency, args.now));
  }
  if (op == "convert") {
    const auto args = read_live_args<MoneyConvertArgs>(line);
    return JsonValue::object(
        {{"amount", zir::convert_account_money(args.from, args.to, args.snapshot, args.now, args.amount)}});
  }
  if (op == "currency") {
    const auto args = read_live_args<MoneyCurrencyArgs>(line);
    zir::validate_instrument_currency(args.ticker.ticker, args.capital);
    return JsonValue::object();
  }
  return std::nullopt;
}

}  // namespace

int run_live_money_command(const std::vector<std::string>& args) {
  if (!args.empty()) {
    std::fputs("usage: zir live money < OPERATIONS    (one JSON operation per line)\n", stderr);
    return 2;
  }
  return run_live_driver("money", std::cin, std::cout, handle_money);
}

}  // namespace zir_tool
