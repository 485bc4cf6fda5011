// zir live broker: drives one SimulatedBrokerage (no account and cash 0
// until a "new") and one ProtectiveReconciler with JSON operations, one per
// line on standard input, answering each with one JSON line (live_driver.h).
//
// Broker:
//   new {account, cash}                        -> {}
//   validate {request}                         -> {}
//   status {text}                              -> {"status"}   (a vendor status text)
//   place {request}                            -> {"order_id"}
//   amend {order_id, request}                  -> {"order_id"}
//   cancel {order_id}                          -> {}
//   bracket {parent, take_profit, stop_loss}   -> {"order_ids"}
//   ack {order_id, deadline}                   -> {"status"}
//   open_orders                                -> [orders]
//   snapshot                                   -> the account snapshot
// Protection:
//   plan {stops, is_short, entry, anchor}      -> plan
//   bracket_plan {parent, plan}                -> {"parent","take_profit","stop_loss"}
//   ingest {execution}                         -> {"attribution": [run, ticker, role] or null}
//   reconcile {run, ticker, plan, tp_increment, sl_increment} -> [actions]
//   apply {run, ticker, action, order_id}      -> {}
//   register {order_id, run, ticker, role, qty, price} -> {}
//   adopt {run, orders}                        -> [{"order_id","ticker","role"}]
//   split {run, action}                        -> {}   (a corporate action)
//   ledger {run, ticker}                       -> the ledger or null
//   checkpoint                                 -> the reconciler's state
// A plan is {"take_profit","stop_loss"}, each null or
// {"price","trail","order_type","reason"}. A ticker is a symbol text or a
// ticker's JSON form; requests, orders, fills, actions and stops take their
// JSON forms; an entry price may be null (not a number).
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/codec/json_value_codec.h"
#include "live_commands.h"
#include "live_driver.h"
#include "zir/broker/protective_plan.h"
#include "zir/broker/protective_reconciler.h"
#include "zir/broker/simulated_brokerage.h"
#include "zir/records/records_json.h"

namespace zir {

// These JSON forms serve both directions: a plan printed by "plan" can be pasted into
// "bracket_plan" or "reconcile", and the answer of "bracket_plan" has the keys "bracket" reads. A
// leg or price that is absent is written as null, so the keys stay in the output.
QUENLOR_RECORD_OF(ProtectiveLegPlan,
                  QUENLOR_FIELD(price, "price").null_when_absent(),
                  QUENLOR_FIELD(trail, "trail").null_when_absent(),
                  QUENLOR_FIELD(order_type, "order_type"),
                  QUENLOR_FIELD(reason, "reason").null_when_absent())

QUENLOR_RECORD_OF(ProtectivePlan,
                  QUENLOR_FIELD(take_profit, "take_profit").null_when_absent(),
                  QUENLOR_FIELD(stop_loss, "stop_loss").null_when_absent())

QUENLOR_RECORD_OF(BracketPlan,
                  QUENLOR_FIELD(parent, "parent"),
                  QUENLOR_FIELD(take_profit, "take_profit").null_when_absent(),
                  QUENLOR_FIELD(stop_loss, "stop_loss").null_when_absent())

QUENLOR_RECORD_OF(SurplusProtectiveOrder,
                  QUENLOR_FIELD(order_id, "order_id"),
                  QUENLOR_FIELD(ticker, "ticker"),
                  QUENLOR_FIELD(role, "role"))

}  // namespace zir

namespace zir_tool {
namespace {

using quenlor::codec::JsonValue;

// Both keys may be left out, which gives the same broker as the one the driver starts with: no
// account and cash 0.
struct BrokerNewArgs {
  std::optional<std::string> account;
  double cash = 0;
  QUENLOR_RECORD(BrokerNewArgs, QUENLOR_FIELD(account, "account"), QUENLOR_FIELD(cash, "cash").with_default())
};
// Used by both "validate" and "place", so a request can be checked and then placed with the same
// line but for the operation's name.
struct BrokerRequestArgs {
  zir::OrderRequest request;
  QUENLOR_RECORD(BrokerRequestArgs, QUENLOR_FIELD(request, "request"))
};
struct BrokerStatusArgs {
  std::string text;
  QUENLOR_RECORD(BrokerStatusArgs, QUENLOR_FIELD(text, "text"))
};
struct BrokerOrderIdArgs {
  std::string order_id;
  QUENLOR_RECORD(BrokerOrderIdArgs, QUENLOR_FIELD(order_id, "order_id"))
};
struct BrokerAmendArgs {
  std::string order_id;
  zir::OrderRequest request;
  QUENLOR_RECORD(BrokerAmendArgs, QUENLOR_FIELD(order_id, "order_id"), QUENLOR_FIELD(request, "request"))
};
struct BrokerAckArgs {
  std::string order_id;
  zir::UtcDateTime deadline{};
  QUENLOR_RECORD(BrokerAckArgs, QUENLOR_FIELD(order_id, "order_id"), QUENLOR_FIELD(deadline, "deadline"))
};
struct BrokerPlanArgs {
  std::vector<zir::StopSpec> stops;
  bool is_short = false;
  // JSON has no NaN, so null stands for an entry price that is not known. The custom reader turns
  // it into not-a-number; the initial 0 is not the fallback for it.
  double entry = 0;
  std::optional<double> anchor;
  QUENLOR_RECORD(BrokerPlanArgs,
                 QUENLOR_FIELD(stops, "stops"),
                 QUENLOR_FIELD(is_short, "is_short").with_default(),
                 QUENLOR_FIELD(entry, "entry").read_with(zir::read_nullable_price),
                 QUENLOR_FIELD(anchor, "anchor"))
};
struct BrokerBracketPlanArgs {
  zir::OrderRequest parent;
  zir::ProtectivePlan plan;
  QUENLOR_RECORD(BrokerBracketPlanArgs, QUENLOR_FIELD(parent, "parent"), QUENLOR_FIELD(plan, "plan"))
};
struct BrokerExecutionArgs {
  zir::BrokerExecution execution;
  QUENLOR_RECORD(BrokerExecutionArgs, QUENLOR_FIELD(execution, "execution"))
};
struct BrokerReconcileArgs {
  std::string run;
  // Accepts a symbol text or a ticker's JSON form. The wrapper holds the resolved ticker, which is
  // why the handlers write args.ticker.ticker.
  LiveTickerArg ticker;
  zir::ProtectivePlan plan;
  // Each leg has its own increment because the two may rest at prices of different tick sizes.
  // Either may be left out on its own; the handler then sends 0 for that leg only.
  std::optional<double> tp_increment;
  std::optional<double> sl_increment;
  QUENLOR_RECORD(BrokerReconcileArgs,
                 QUENLOR_FIELD(run, "run"),
                 QUENLOR_FIELD(ticker, "ticker"),
                 QUENLOR_FIELD(plan, "plan"),
                 QUENLOR_FIELD(tp_increment, "tp_increment"),
                 QUENLOR_FIELD(sl_increment, "sl_increment"))
};
struct BrokerApplyArgs {
  std::string run;
  LiveTickerArg ticker;
  zir::ProtectiveAction action;
  // May be absent, and is passed on as no value, not as an empty text.
  std::optional<std::string> order_id;
  QUENLOR_RECORD(BrokerApplyArgs,
                 QUENLOR_FIELD(run, "run"),
                 QUENLOR_FIELD(ticker, "ticker"),
                 QUENLOR_FIELD(action, "action"),
                 QUENLOR_FIELD(order_id, "order_id"))
};
struct BrokerRegisterArgs {
  std::string order_id;
  std::string run;
  LiveTickerArg ticker;
  // The initial value only keeps the field defined. Unlike qty, the role is not declared with a
  // default, so Entry is not a fallback for a line that leaves it out.
  zir::OrderRole role = zir::OrderRole::Entry;
  double qty = 0;
  std::optional<double> price;
  QUENLOR_RECORD(BrokerRegisterArgs,
                 QUENLOR_FIELD(order_id, "order_id"),
                 QUENLOR_FIELD(run, "run"),
                 QUENLOR_FIELD(ticker, "ticker"),
                 QUENLOR_FIELD(role, "role"),
                 QUENLOR_FIELD(qty, "qty").with_default(),
                 QUENLOR_FIELD(price, "price"))
};
struct BrokerAdoptArgs {
  std::string run;
  std::vector<zir::BrokerOrder> orders;
  QUENLOR_RECORD(BrokerAdoptArgs, QUENLOR_FIELD(run, "run"), QUENLOR_FIELD(orders, "orders"))
};
struct BrokerSplitArgs {
  std::string run;
  zir::CorporateAction action;
  QUENLOR_RECORD(BrokerSplitArgs, QUENLOR_FIELD(run, "run"), QUENLOR_FIELD(action, "action"))
};
struct BrokerLedgerArgs {
  std::string run;
  LiveTickerArg ticker;
  QUENLOR_RECORD(BrokerLedgerArgs, QUENLOR_FIELD(run, "run"), QUENLOR_FIELD(ticker, "ticker"))
};

// The answer of operations that change state or check something and have no result to report. It
// tells the caller that the line was handled, where nullopt would mean an unknown operation.
JsonValue empty_object() { return JsonValue::object(); }

// The driver's state: one broker and one reconciler.
class BrokerDriver {
 public:
  // Runs one operation and returns its answer, or nullopt for a name it does not know. The broker
  // and the reconciler are not wired together: placing an order does not tell the reconciler of
  // it, and a reconcile action is not sent to the broker. The input has to carry ids and actions
  // from one to the other, with "register", "apply", "adopt" and "ingest".
  std::optional<JsonValue> handle(std::string_view op, const JsonValue& line) {
    using quenlor::codec::to_json_value;
    if (op == "new") {
      auto args = read_live_args<BrokerNewArgs>(line);
      // Replaces the broker only. The reconciler keeps its ledgers and registered orders, so a
      // "ledger" after a second "new" can still answer from before it. A clean start of both needs
      // a new process.
      broker_ = std::make_shared<zir::SimulatedBrokerage>(std::move(args.account), args.cash);
      return empty_object();
    }
    if (op == "validate") {
      // Nothing is placed and no broker is involved. A refused request shows as the thrown error;
      // the empty object means that it passed.
      read_live_args<BrokerRequestArgs>(line).request.validate_for_broker();
      return empty_object();
    }
    if (op == "status") {
      // A plain mapping of the text, which neither reads nor changes the broker's orders.
      const auto status = zir::broker_order_status_from_vendor(read_live_args<BrokerStatusArgs>(line).text);
      return JsonValue::object({{"status", to_json_value(status)}});
    }
    if (op == "place") {
      return JsonValue::object({{"order_id", broker_->place_order(read_live_args<BrokerRequestArgs>(line).request)}});
    }
    if (op == "amend") {
      const auto args = read_live_args<BrokerAmendArgs>(line);
      // Answers with the id the broker returns, not the one sent in. Later operations should use
      // the returned one.
      return JsonValue::object({{"order_id", broker_->amend_order(args.order_id, args.request)}});
    }
    if (op == "cancel") {
      broker_->cancel_order(read_live_args<BrokerOrderIdArgs>(line).order_id);
      return empty_object();
    }
    if (op == "bracket") {
      // The line itself is the bracket: its three keys lie beside "op" with no wrapping object, so
      // there is no argument struct for this operation.
      const auto plan = read_live_args<zir::BracketPlan>(line);
      return JsonValue::object({{"order_ids", to_json_value(broker_->place_bracket(plan))}});
    }
    if (op == "ack") {
      const auto args = read_live_args<BrokerAckArgs>(line);
      return JsonValue::object({{"status", to_json_value(broker_->await_order_ack(args.order_id, args.deadline))}});
    }
    if (op == "open_orders") return to_json_value(broker_->get_open_orders());
    if (op == "snapshot") return to_json_value(broker_->account_snapshot());
    if (op == "plan") {
      const auto args = read_live_args<BrokerPlanArgs>(line);
      // Works from its arguments alone, so "plan" and "bracket_plan" need no "new" and leave the
      // driver's state as it was.
      return to_json_value(zir::derive_protective_plan(args.stops, args.is_short, args.entry, args.anchor));
    }
    if (op == "bracket_plan") {
      const auto args = read_live_args<BrokerBracketPlanArgs>(line);
      return to_json_value(zir::plan_bracket(args.parent, args.plan));
    }
    if (op == "ingest") {
      const auto attribution = reconciler_.ingest_execution(read_live_args<BrokerExecutionArgs>(line).execution);
      JsonValue out = JsonValue::object();
      // The key is present in both cases. A fill that belongs to a known order gives an array in
      // the fixed order run, ticker, role; one that cannot be attributed gives null, which is an
      // answer and not an error.
      out["attribution"] = attribution ? JsonValue::array({attribution->run_id, attribution->ticker,
                                                           to_json_value(attribution->role)})
                                       : JsonValue();
      return out;
    }
    if (op == "reconcile") {
      const auto args = read_live_args<BrokerReconcileArgs>(line);
      const double no_increment = 0;  // not a valid increment: the reconciler's default applies
      // The optional increments become plain numbers here. With tp_increment 0.05 and no
      // sl_increment the call gets 0.05 and 0, so the take-profit leg uses 0.05 and the stop leg
      // the reconciler's default. The actions come back to the caller, who carries them out and
      // reports each with "apply".
      return to_json_value(reconciler_.reconcile_with_price_increments(args.run, args.ticker.ticker, args.plan,
                                                                       args.tp_increment.value_or(no_increment),
                                                                       args.sl_increment.value_or(no_increment)));
    }
    if (op == "apply") {
      const auto args = read_live_args<BrokerApplyArgs>(line);
      // Records one action from "reconcile" as done. The driver does not check that the broker
      // holds such an order; whoever writes the input vouches for that.
      reconciler_.apply_confirmed_action(args.run, args.ticker.ticker, args.action, args.order_id);
      return empty_object();
    }
    if (op == "register") {
      const auto args = read_live_args<BrokerRegisterArgs>(line);
      // Tells the reconciler of an order that already rests, under the id the broker gave it, so
      // that the caller can link a "place" to a run, ticker and role.
      reconciler_.register_resting_order(args.order_id, args.run, args.ticker.ticker, args.role, args.qty, args.price);
      return empty_object();
    }
    if (op == "adopt") {
      const auto args = read_live_args<BrokerAdoptArgs>(line);
      // The orders come from the input line, not from the driver's own broker. To adopt that
      // broker's orders, pass on what "open_orders" printed.
      return to_json_value(reconciler_.adopt_open_orders(args.run, args.orders));
    }
    if (op == "split") {
      const auto args = read_live_args<BrokerSplitArgs>(line);
      // Goes to the reconciler's state for the run. The simulated broker's orders and position are
      // not adjusted by this operation.
      reconciler_.apply_corporate_action(args.run, args.action);
      return empty_object();
    }
    if (op == "ledger") {
      const auto args = read_live_args<BrokerLedgerArgs>(line);
      // A pointer into the reconciler, null when it has no ledger for this run and ticker. It is
      // turned into JSON at once and not kept, since a later operation may change what it points
      // to.
      const zir::PositionLedger* ledger = reconciler_.ledger(args.run, args.ticker.ticker);
      return ledger != nullptr ? to_json_value(*ledger) : JsonValue();
    }
    if (op == "checkpoint") return to_json_value(reconciler_.checkpoint());
    return std::nullopt;
  }

 private:
  // Made at once, not left null until "new", because the broker operations use the pointer without
  // a test.
  std::shared_ptr<zir::SimulatedBrokerage> broker_ = std::make_shared<zir::SimulatedBrokerage>(std::nullopt, 0);
  // Lives as long as the driver and is never replaced, so its state is the sum of all operations
  // so far.
  zir::ProtectiveReconciler reconciler_;
};

}  // namespace

int run_live_broker_command(const std::vector<std::string>& args) {
  if (!args.empty()) {
    std::fputs("usage: zir live broker < OPERATIONS    (one JSON operation per line)\n", stderr);
    return 2;
  }
  // One driver for the whole input, since the operations build on each other. The handler holds it
  // by reference, so it must outlive the call below.
  BrokerDriver driver;
  return run_live_driver("broker", std::cin, std::cout,
                         [&](std::string_view op, JsonValue& line) { return driver.handle(op, line); });
}

}  // namespace zir_tool
