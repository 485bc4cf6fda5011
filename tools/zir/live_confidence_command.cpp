// zir live confidence: one run's return ledger and its confidence scores
// driven with JSON operations, one per line on standard input, one JSON line
// each (live_driver.h).
//
//   fill {ticker, side, qty, price}   -> {"returns"}   (the returns the fill added to the window)
//   score {baseline, settings}        -> {"scores","live_n","selected","trust_score"}
//                                        (settings: any of warn_below, halt_below,
//                                        min_live_trades, ci_z, sprt_alpha, sprt_beta,
//                                        sprt_h1_mean_fraction, test; the rest the defaults)
//   ledger                            -> the ledger's JSON form
//   load {ledger}                     -> {}            (replaces the ledger)
// A ticker is a symbol text or a ticker's JSON form; a side "Buy", "Sell",
// "Short" or "Cover".
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "common/codec/json_value_codec.h"
#include "live_commands.h"
#include "live_driver.h"
#include "zir/accounting/accounting.h"

namespace zir_tool {
namespace {

using quenlor::codec::JsonValue;
using quenlor::codec::to_json_value;

struct ConfidenceFillArgs {
  LiveTickerArg ticker;
  zir::BrokerSide side = zir::BrokerSide::Buy;
  double qty = 0;
  double price = 0;
  QUENLOR_RECORD(ConfidenceFillArgs,
                 QUENLOR_FIELD(ticker, "ticker"),
                 QUENLOR_FIELD(side, "side"),
                 QUENLOR_FIELD(qty, "qty"),
                 QUENLOR_FIELD(price, "price"))
};
struct ConfidenceScoreArgs {
  zir::StrategyBaseline baseline;
  zir::ConfidenceSettings settings;
  QUENLOR_RECORD(ConfidenceScoreArgs,
                 QUENLOR_FIELD(baseline, "baseline"),
                 QUENLOR_FIELD(settings, "settings").with_default())
};
struct ConfidenceLoadArgs {
  zir::LiveReturnLedger ledger;
  QUENLOR_RECORD(ConfidenceLoadArgs, QUENLOR_FIELD(ledger, "ledger"))
};

class ConfidenceDriver {
 public:
  std::optional<JsonValue> handle(std::string_view op, const JsonValue& line) {
    if (op == "fill") {
      const auto args = read_live_args<ConfidenceFillArgs>(line);
      return JsonValue::object(
          {{"returns", to_json_value(ledger_.ingest_fill(args.ticker.ticker, args.side, args.qty, args.price))}});
    }
    if (op == "score") {
      auto args = read_live_args<ConfidenceScoreArgs>(line);
      const zir::ConfidenceValidator validator =
          zir::ConfidenceValidator::with_settings(std::move(args.baseline), args.settings);
      const zir::ConfidenceReport report = validator.score_all(ledger_.stats);
      JsonValue out = to_json_value(report);
      out["trust_score"] = to_json_value(report.selected_score());
      return out;
    }
    if (op == "ledger") return to_json_value(ledger_);
    if (op == "load") {
      ledger_ = read_live_args<ConfidenceLoadArgs>(line).ledger;
      return JsonValue::object();
    }
    return std::nullopt;
  }

 private:
  zir::LiveReturnLedger ledger_;
};

}  // namespace

int run_live_confidence_command(const std::vector<std::string>& args) {
  if (!args.empty()) {
    std::fputs("usage: zir live confidence < OPERATIONS    (one JSON operation per line)\n", stderr);
    return 2;
  }
  ConfidenceDriver driver;
  return run_live_driver("confidence", std::cin, std::cout,
                         [&](std::string_view op, JsonValue& line) { return driver.handle(op, line); });
}

}  // namespace zir_tool
