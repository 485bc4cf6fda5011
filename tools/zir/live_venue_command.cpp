// zir live venue: drives one paper venue (new: the default fill policy) with
// JSON operations, one per line on standard input, answering each with one
// JSON line (live_driver.h). Tick sizes come from the symbol index
// (QUENLOR_SYMBOL_INDEX_FILE).
//
//   policy {fields}                            -> {}   (any policy keys; the rest stay)
//   queue {request, at, anchor}                -> {"order_id"}
//   ready {order_id, at}                       -> {}
//   reject {order_id, reason}                  -> {}
//   cancel {order_id}                          -> {}
//   modify {order_id, request}                 -> {"applied"}
//   link_bracket {parent, children}            -> {}
//   trade {trade}                              -> {"executions"}   (a TradeEvent)
//   bar {ticker, ordinal, open, high, low, close, start_time, end_time} -> {"executions"}
//   finalize {ticker, phase}                   -> {"executions"}   (phase "opening" or "closing")
//   can_advance {order_ids, low, high}         -> {"can_advance"}
//   advance {order_ids, low, high}             -> {}
//   evidence {order_ids, ready_at, trades}     -> {"settled"}
//   evidence_ranges {order_ids, ready_at, ranges} -> {"can_advance"}  (ranges [[low, high], ...])
//   order {order_id}                           -> the order or null
//   checkpoint                                 -> the venue's checkpoint
//   hash                                       -> {"hash"}
// A ticker is a symbol text or a ticker's JSON form; requests, trades and
// times take their JSON forms. Evidence is taken over the venue as it
// stands, which the questions never change.
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "common/codec/json_value_codec.h"
#include "live_commands.h"
#include "live_driver.h"
#include "zir/paper/paper.h"

namespace zir_tool {
namespace {

using quenlor::codec::JsonValue;
using quenlor::codec::to_json_value;

// The fields are optional so that a key left out can be told from one given as 0 or false;
// apply_if then leaves the policy's own value in place.
struct VenuePolicyArgs {
  std::optional<zir::PaperFillPolicyVersion> version;
  std::optional<double> fixed_slippage_ticks;
  std::optional<double> slippage_bps;
  std::optional<double> price_increment;
  std::optional<double> participation_rate;
  std::optional<zir::ConservativeLimitFill> conservative_limit_fill;
  std::optional<bool> allow_unlabelled_auction_fallback;
  std::optional<bool> unknown_trade_size_blocks_fill;
  QUENLOR_RECORD(VenuePolicyArgs,
                 QUENLOR_FIELD(version, "version"),
                 QUENLOR_FIELD(fixed_slippage_ticks, "fixed_slippage_ticks"),
                 QUENLOR_FIELD(slippage_bps, "slippage_bps"),
                 QUENLOR_FIELD(price_increment, "price_increment"),
                 QUENLOR_FIELD(participation_rate, "participation_rate"),
                 QUENLOR_FIELD(conservative_limit_fill, "conservative_limit_fill"),
                 QUENLOR_FIELD(allow_unlabelled_auction_fallback, "allow_unlabelled_auction_fallback"),
                 QUENLOR_FIELD(unknown_trade_size_blocks_fill, "unknown_trade_size_blocks_fill"))
};
// The anchor may be absent and is handed on as an empty optional, not as a price of 0.
struct VenueQueueArgs {
  zir::OrderRequest request;
  zir::UtcDateTime at{};
  std::optional<double> anchor;
  QUENLOR_RECORD(VenueQueueArgs,
                 QUENLOR_FIELD(request, "request"),
                 QUENLOR_FIELD(at, "at"),
                 QUENLOR_FIELD(anchor, "anchor"))
};
// Shared by the operations that need nothing but an order: cancel and order.
struct VenueOrderIdArgs {
  std::string order_id;
  QUENLOR_RECORD(VenueOrderIdArgs, QUENLOR_FIELD(order_id, "order_id"))
};
struct VenueReadyArgs {
  std::string order_id;
  zir::UtcDateTime at{};
  QUENLOR_RECORD(VenueReadyArgs, QUENLOR_FIELD(order_id, "order_id"), QUENLOR_FIELD(at, "at"))
};
struct VenueRejectArgs {
  std::string order_id;
  std::string reason;
  QUENLOR_RECORD(VenueRejectArgs, QUENLOR_FIELD(order_id, "order_id"), QUENLOR_FIELD(reason, "reason"))
};
struct VenueModifyArgs {
  std::string order_id;
  zir::OrderRequest request;
  QUENLOR_RECORD(VenueModifyArgs, QUENLOR_FIELD(order_id, "order_id"), QUENLOR_FIELD(request, "request"))
};
// Parent and children are order ids, so the orders are queued first and linked by the ids those
// answers gave.
struct VenueBracketArgs {
  std::string parent;
  std::vector<std::string> children;
  QUENLOR_RECORD(VenueBracketArgs, QUENLOR_FIELD(parent, "parent"), QUENLOR_FIELD(children, "children"))
};
// Holds the trade in its raw form; the trade operation normalises it before the venue sees it.
struct VenueTradeArgs {
  zir::TradeEvent trade;
  QUENLOR_RECORD(VenueTradeArgs, QUENLOR_FIELD(trade, "trade"))
};
struct VenueBarArgs {
  LiveTickerArg ticker;
  std::uint64_t ordinal = 0;
  double open = 0;
  double high = 0;
  double low = 0;
  double close = 0;
  zir::UtcDateTime start_time{};
  zir::UtcDateTime end_time{};
  QUENLOR_RECORD(VenueBarArgs,
                 QUENLOR_FIELD(ticker, "ticker"),
                 QUENLOR_FIELD(ordinal, "ordinal"),
                 QUENLOR_FIELD(open, "open"),
                 QUENLOR_FIELD(high, "high"),
                 QUENLOR_FIELD(low, "low"),
                 QUENLOR_FIELD(close, "close"),
                 QUENLOR_FIELD(start_time, "start_time"),
                 QUENLOR_FIELD(end_time, "end_time"))
};
struct VenueFinalizeArgs {
  // LiveTickerArg wraps the ticker it has read, which is why the handlers reach through
  // args.ticker.ticker.
  LiveTickerArg ticker;
  zir::AuctionPhase phase = zir::AuctionPhase::Opening;
  QUENLOR_RECORD(VenueFinalizeArgs, QUENLOR_FIELD(ticker, "ticker"), QUENLOR_FIELD(phase, "phase"))
};
// One shape for both can_advance and advance, so a caller can put the question and then take the
// step with the same fields.
struct VenueRangeArgs {
  std::vector<std::string> order_ids;
  double low = 0;
  double high = 0;
  QUENLOR_RECORD(VenueRangeArgs,
                 QUENLOR_FIELD(order_ids, "order_ids"),
                 QUENLOR_FIELD(low, "low"),
                 QUENLOR_FIELD(high, "high"))
};
// One price range, {"low","high"} or [low, high].
struct VenuePriceRange {
  double low = 0;
  double high = 0;
  QUENLOR_RECORD(VenuePriceRange, QUENLOR_FIELD(low, "low"), QUENLOR_FIELD(high, "high"))
};
// The trades here are only weighed as evidence; unlike those of the trade operation they are not
// fed to the venue.
struct VenueEvidenceArgs {
  std::vector<std::string> order_ids;
  zir::UtcDateTime ready_at{};
  std::vector<zir::TradeEvent> trades;
  QUENLOR_RECORD(VenueEvidenceArgs,
                 QUENLOR_FIELD(order_ids, "order_ids"),
                 QUENLOR_FIELD(ready_at, "ready_at"),
                 QUENLOR_FIELD(trades, "trades"))
};
struct VenueEvidenceRangesArgs {
  std::vector<std::string> order_ids;
  zir::UtcDateTime ready_at{};
  std::vector<VenuePriceRange> ranges;
  QUENLOR_RECORD(VenueEvidenceRangesArgs,
                 QUENLOR_FIELD(order_ids, "order_ids"),
                 QUENLOR_FIELD(ready_at, "ready_at"),
                 QUENLOR_FIELD(ranges, "ranges"))
};

// T is deduced from both arguments, so an optional in VenuePolicyArgs must wrap exactly the type
// of the policy field it sets; a mismatch does not compile.
template <class T>
void apply_if(std::optional<T>& given, T& target) {
  if (given) target = *given;
}

// The common answer of trade, bar and finalize. An operation that fills nothing still answers with
// the key, holding an empty list.
JsonValue executions_answer(const std::vector<zir::PaperExecution>& executions) {
  return JsonValue::object({{"executions", to_json_value(executions)}});
}

// Holds the one venue that successive lines act on, so orders, policy and fills carry over from
// line to line and the order of the lines matters. An id answered by queue is what later ready,
// modify, cancel or evidence lines refer to.
class VenueDriver {
 public:
  // Picks the branch by the operation's name, reads the line into that branch's own argument
  // struct, calls the venue and wraps the result. An empty optional means the name is unknown,
  // which is different from a JSON null, a real answer. Operations with nothing to report answer
  // with an empty object.
  std::optional<JsonValue> handle(std::string_view op, const JsonValue& line) {
    if (op == "policy") {
      // Not const, unlike most argument structs here, because apply_if takes its optionals by
      // non-const reference.
      auto args = read_live_args<VenuePolicyArgs>(line);
      // Works on a copy of the current policy, so successive policy lines add up: one that sets
      // slippage_bps to 5 and a later one that sets participation_rate to 0.1 leave both in force.
      zir::PaperFillPolicy policy = venue_.policy();
      apply_if(args.version, policy.version);
      apply_if(args.fixed_slippage_ticks, policy.fixed_slippage_ticks);
      apply_if(args.slippage_bps, policy.slippage_bps);
      apply_if(args.price_increment, policy.price_increment);
      apply_if(args.participation_rate, policy.participation_rate);
      apply_if(args.conservative_limit_fill, policy.conservative_limit_fill);
      apply_if(args.allow_unlabelled_auction_fallback, policy.allow_unlabelled_auction_fallback);
      apply_if(args.unknown_trade_size_blocks_fill, policy.unknown_trade_size_blocks_fill);
      // The venue takes the finished policy in one call and never sees it half changed. A new
      // policy field needs a member and a codec entry in VenuePolicyArgs as well as an apply_if
      // line above.
      venue_.set_policy(policy);
      return JsonValue::object();
    }
    if (op == "queue") {
      const auto args = read_live_args<VenueQueueArgs>(line);
      return JsonValue::object({{"order_id", zir::queue_paper_order(venue_, args.request, args.at, args.anchor)}});
    }
    if (op == "ready") {
      const auto args = read_live_args<VenueReadyArgs>(line);
      venue_.mark_market_data_ready(args.order_id, args.at);
      return JsonValue::object();
    }
    if (op == "reject") {
      auto args = read_live_args<VenueRejectArgs>(line);
      // The reason is moved out of args, which is why args is not const here; nothing reads it
      // afterwards.
      venue_.reject_data_unavailable(args.order_id, std::move(args.reason));
      return JsonValue::object();
    }
    if (op == "cancel") {
      venue_.cancel_order(read_live_args<VenueOrderIdArgs>(line).order_id);
      return JsonValue::object();
    }
    if (op == "modify") {
      const auto args = read_live_args<VenueModifyArgs>(line);
      // The venue's own result becomes "applied", so a change that was not made is reported as an
      // answer rather than as an error.
      return JsonValue::object({{"applied", venue_.modify_order(args.order_id, args.request)}});
    }
    if (op == "link_bracket") {
      const auto args = read_live_args<VenueBracketArgs>(line);
      venue_.link_bracket(args.parent, args.children);
      return JsonValue::object();
    }
    if (op == "trade") {
      const auto args = read_live_args<VenueTradeArgs>(line);
      // The venue works on normalised trades, so the conversion is done here for this one trade
      // before processing.
      return executions_answer(venue_.process_trade(zir::NormalizedTradeEvent::from_trade(args.trade)));
    }
    if (op == "bar") {
      const auto args = read_live_args<VenueBarArgs>(line);
      const zir::PaperExecutionBar bar{args.ticker.ticker, args.ordinal,   args.open,      args.low,
                                       args.high,          args.close,     args.start_time, args.end_time};
      return executions_answer(venue_.process_execution_bar(bar));
    }
    if (op == "finalize") {
      const auto args = read_live_args<VenueFinalizeArgs>(line);
      // Closing an auction window can itself produce fills, so the answer has the same form as for
      // a trade or a bar.
      return executions_answer(venue_.finalize_auction_window(args.ticker.ticker, args.phase));
    }
    if (op == "can_advance") {
      const auto args = read_live_args<VenueRangeArgs>(line);
      // Asks without taking the step; the venue moves on only when an advance line follows.
      return JsonValue::object({{"can_advance", venue_.can_advance_without_trade_tape(args.order_ids, args.low, args.high)}});
    }
    if (op == "advance") {
      const auto args = read_live_args<VenueRangeArgs>(line);
      // Does not put the can_advance question first. A caller that depends on the answer sends
      // that line before this one.
      venue_.advance_without_trade_tape(args.order_ids, args.low, args.high);
      return JsonValue::object();
    }
    if (op == "evidence") {
      const auto args = read_live_args<VenueEvidenceArgs>(line);
      // The evidence is built from a checkpoint taken for this line and dropped after the answer.
      // A later evidence line takes a new one and so reflects the operations in between.
      const zir::PaperExecutionEvidence evidence{venue_.checkpoint(), args.order_ids, args.ready_at};
      return JsonValue::object({{"settled", evidence.is_settled_by(args.trades)}});
    }
    if (op == "evidence_ranges") {
      const auto args = read_live_args<VenueEvidenceRangesArgs>(line);
      // The evidence call takes plain pairs, low first. Ranges [[10, 11], [12.5, 13]] become (10,
      // 11) and (12.5, 13), in the order given, with no sorting or merging.
      std::vector<std::pair<double, double>> ranges;
      ranges.reserve(args.ranges.size());
      for (const VenuePriceRange& range : args.ranges) ranges.emplace_back(range.low, range.high);
      const zir::PaperExecutionEvidence evidence{venue_.checkpoint(), args.order_ids, args.ready_at};
      return JsonValue::object({{"can_advance", evidence.can_advance_without_trade_tape_over(ranges)}});
    }
    if (op == "order") {
      // The pointer refers to an order the venue holds and is null when there is none for the id.
      // It is turned into JSON at once and not kept, since a later operation may change the venue.
      const zir::PaperOrder* order = venue_.order(read_live_args<VenueOrderIdArgs>(line).order_id);
      return order != nullptr ? to_json_value(*order) : JsonValue();
    }
    if (op == "checkpoint") return to_json_value(venue_.state());
    if (op == "hash") return JsonValue::object({{"hash", zir::paper_result_hash(venue_)}});
    // Reached when no name matched. The venue is untouched, and the driver loop that called
    // decides how to answer the line.
    return std::nullopt;
  }

 private:
  zir::PaperLiveVenue venue_;
};

}  // namespace

// Takes no options: an argument of any kind prints the usage and returns 2 before standard input
// is read.
int run_live_venue_command(const std::vector<std::string>& args) {
  if (!args.empty()) {
    std::fputs("usage: zir live venue < OPERATIONS    (one JSON operation per line)\n", stderr);
    return 2;
  }
  // Created once per run of the command, outside the loop, so that the lines share a venue. It
  // must outlive the call below, whose lambda holds it by reference.
  VenueDriver driver;
  return run_live_driver("venue", std::cin, std::cout,
                         [&](std::string_view op, JsonValue& line) { return driver.handle(op, line); });
}

}  // namespace zir_tool
