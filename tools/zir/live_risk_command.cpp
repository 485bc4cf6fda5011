// zir live risk: one run's risk gate, session day keys and flatten plans
// driven with JSON operations, one per line on standard input, one JSON line
// each (live_driver.h).
//
//   gate {allocated_capital, max_loss, confidence_halt_below,
//         confidence_halt_frontiers, max_daily_loss_pct, runtime}   -> {"runtime"}
//        (a new gate; with "runtime" a restored one)
//   frontier {pnl, trust, session_key, exposure_history}            -> {"decision","runtime"}
//        (each may be missing or null: unknown)
//   day_key {time_zone, futures_session, time}                      -> {"day_key"}   (null: none)
//   flatten {run_id, positions, orders, execution_mode, allow_live, limit_price_offset_bps,
//            outside_rth, order_type, adopted_scope, reason}        -> {"run_id","cancel_order_ids","orders"}
// Records take their JSON forms (trust a TrustScore, positions and orders
// the broker's).
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "common/codec/json_value_codec.h"
#include "live_commands.h"
#include "live_driver.h"
#include "zir/accounting/accounting.h"
#include "zir/error/interpreter_error.h"

namespace zir_tool {
namespace {

using quenlor::codec::JsonValue;
using quenlor::codec::to_json_value;

// The gate's limits sit beside "runtime" in the operation object rather than under a key of their
// own, because the record flattens them.
struct RiskGateArgs {
  zir::RiskLimits limits;
  std::optional<zir::RiskGateRuntime> runtime;
  QUENLOR_RECORD(RiskGateArgs, QUENLOR_FLATTEN(limits), QUENLOR_FIELD(runtime, "runtime"))
};
// One evaluation's inputs. Every field is optional so that an unknown value stays apart from a
// real one: a pnl of 0 is a known flat result, a null pnl is no reading at all.
struct RiskFrontierArgs {
  std::optional<double> pnl;
  std::optional<zir::TrustScore> trust;
  std::optional<std::int64_t> session_key;
  std::optional<bool> exposure_history;
  QUENLOR_RECORD(RiskFrontierArgs,
                 QUENLOR_FIELD(pnl, "pnl"),
                 QUENLOR_FIELD(trust, "trust"),
                 QUENLOR_FIELD(session_key, "session_key"),
                 QUENLOR_FIELD(exposure_history, "exposure_history"))
};
// The zone and the futures flag are given directly, so a day key can be asked for without naming a
// ticker.
struct RiskDayKeyArgs {
  std::string time_zone;
  bool futures_session = false;
  zir::UtcDateTime time{};
  QUENLOR_RECORD(RiskDayKeyArgs,
                 QUENLOR_FIELD(time_zone, "time_zone"),
                 QUENLOR_FIELD(futures_session, "futures_session").with_default(),
                 QUENLOR_FIELD(time, "time"))
};
// Fields marked with_default may be left out and keep the initial value written here, so an
// operation with just a run_id plans over no positions and no orders, as a PaperLive run with
// market orders.
struct RiskFlattenArgs {
  std::string run_id;
  std::vector<zir::BrokerPosition> positions;
  std::vector<zir::BrokerOrder> orders;
  zir::ExecutionMode execution_mode = zir::ExecutionMode::PaperLive;
  bool allow_live = false;
  std::optional<double> limit_price_offset_bps;
  bool outside_rth = false;
  zir::BrokerOrderType order_type = zir::BrokerOrderType::Market;
  std::uint8_t adopted_scope = 2;
  std::optional<zir::OrderReason> reason;
  QUENLOR_RECORD(RiskFlattenArgs,
                 QUENLOR_FIELD(run_id, "run_id"),
                 QUENLOR_FIELD(positions, "positions").with_default(),
                 QUENLOR_FIELD(orders, "orders").with_default(),
                 QUENLOR_FIELD(execution_mode, "execution_mode").with_default(),
                 QUENLOR_FIELD(allow_live, "allow_live").with_default(),
                 QUENLOR_FIELD(limit_price_offset_bps, "limit_price_offset_bps"),
                 QUENLOR_FIELD(outside_rth, "outside_rth").with_default(),
                 QUENLOR_FIELD(order_type, "order_type").with_default(),
                 QUENLOR_FIELD(adopted_scope, "adopted_scope").with_default(),
                 QUENLOR_FIELD(reason, "reason"))
};

// Holds the one gate that a sequence of operations shares. A gate operation sets it, and each
// later frontier operation evaluates against the state the earlier ones left, so the order of the
// input lines matters. The day_key and flatten operations neither read nor change it.
class RiskDriver {
 public:
  std::optional<JsonValue> handle(std::string_view op, const JsonValue& line) {
    if (op == "gate") {
      auto args = read_live_args<RiskGateArgs>(line);
      // Replaces any earlier gate whole, so nothing carries over from it. To go on from a former
      // state, the operation must pass that state as "runtime"; without one the gate starts from a
      // default RiskGateRuntime.
      gate_.emplace(args.limits, args.runtime.value_or(zir::RiskGateRuntime{}));
      return JsonValue::object({{"runtime", to_json_value(gate_->runtime())}});
    }
    if (op == "frontier") {
      // Without this check a frontier sent first would dereference an empty optional.
      if (!gate_) throw zir::InterpreterError::runtime("no risk gate: send a gate operation first");
      const auto args = read_live_args<RiskFrontierArgs>(line);
      // Evaluated before the reply is built, so the runtime sent back is the state after this
      // frontier and can be fed to a later gate operation to continue from here.
      const zir::RiskDecision decision =
          gate_->evaluate_frontier(args.pnl, args.trust, args.session_key, args.exposure_history);
      return JsonValue::object({{"decision", to_json_value(decision)}, {"runtime", to_json_value(gate_->runtime())}});
    }
    if (op == "day_key") {
      const auto args = read_live_args<RiskDayKeyArgs>(line);
      const std::optional<std::int64_t> key = zir::session_day_key_with(args.time_zone, args.futures_session, args.time);
      // Tests whether a key exists, not its value, so a key of 0 is still written as a number and
      // null is kept for no key.
      return JsonValue::object({{"day_key", key ? JsonValue(*key) : JsonValue(nullptr)}});
    }
    if (op == "flatten") {
      const auto args = read_live_args<RiskFlattenArgs>(line);
      // Built from the arguments alone; the plan is returned as JSON and no broker is called here.
      return to_json_value(zir::build_flatten_plan_with_reason(
          args.run_id, args.positions, args.orders, args.execution_mode, args.allow_live, args.limit_price_offset_bps,
          args.outside_rth, args.order_type, args.adopted_scope, args.reason));
    }
    // An empty result tells the caller that the operation's name is none of the four above, as
    // distinct from an operation that failed, which throws.
    return std::nullopt;
  }

 private:
  // Empty until the first gate operation.
  std::optional<zir::RiskGate> gate_;
};

}  // namespace

// Takes no arguments: any word gives the usage line and exit code 2 before standard input is read.
// Otherwise the exit code is the driver loop's.
int run_live_risk_command(const std::vector<std::string>& args) {
  if (!args.empty()) {
    std::fputs("usage: zir live risk < OPERATIONS    (one JSON operation per line)\n", stderr);
    return 2;
  }
  // Declared outside the callback, which captures it by reference, so the gate lives from one
  // input line to the next.
  RiskDriver driver;
  return run_live_driver("risk", std::cin, std::cout,
                         [&](std::string_view op, JsonValue& line) { return driver.handle(op, line); });
}

}  // namespace zir_tool
