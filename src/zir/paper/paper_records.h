#pragma once
// The paper venue's state as a paper run's execution checkpoint keeps it:
// the fill rules (PaperFillPolicy), every paper order with where it stands
// (PaperOrder, PaperOrderState), every paper fill (PaperExecution), the
// bracket and one-cancels-all groups, and the sequence counters
// (PaperVenueCheckpoint), from which a venue is rebuilt. How the venue fills
// orders lies with the venue; this file fixes the values and their JSON forms.
//
// JSON forms (record codec): keys in declared order, every key written, an
// absent optional value as null, maps written in ascending byte order of
// their keys, sets as arrays in ascending order (repeats collapse on read).
//   PaperOrderState        "planned", "awaiting_market_data", "submitted",
//                          "partially_filled", "filled", "cancel_pending",
//                          "cancelled", "rejected_data_unavailable", "missed"
//   PaperAuctionFillSource "labelled_opening", "labelled_closing",
//                          "unlabelled_opening", "unlabelled_closing",
//                          "bid_ask_opening", "bid_ask_closing", "eod_open", "eod_close"
//   ConservativeLimitFill  "at_limit", "at_trade_price"
//   PaperFillPolicyVersion "v1"
//   PaperFillPolicy        8 keys, all required
//   PendingAuctionCandidate {"ordinal","time","price","size"}; "size" may be missing
//   PaperOrder             20 keys; required: "order_id", "request", "state",
//                          "created_at", "data_ready", "working_qty";
//                          "filled_qty" (0.0) and "auction_consumed" (false)
//                          may be missing, the rest is optional
//   PaperExecution         12 keys; "parent_order_id" and "auction_fill" optional
//   PaperBracketGroup      {"child_order_ids":[...]}, may be missing (empty)
//   PaperVenueCheckpoint   8 keys, all required
// On read unknown keys are skipped, a key given twice fails, enumeration
// names are exact, counters are unsigned 64-bit integers (a negative or
// fractional number fails). A number that is not finite is written as null.
//
// Errors: readers throw quenlor::codec::CodecError; nothing else fails.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/codec/record.h"
#include "zir/broker/order_request.h"
#include "zir/market/market_codecs.h"
#include "zir/market/ticker.h"
#include "zir/market/utc_time.h"

namespace zir {

enum class PaperOrderState : std::uint8_t {
  Planned,
  AwaitingMarketData,
  Submitted,
  PartiallyFilled,
  Filled,
  CancelPending,
  Cancelled,
  RejectedDataUnavailable,
  Missed,
};

enum class PaperAuctionFillSource : std::uint8_t {
  LabelledOpening,
  LabelledClosing,
  UnlabelledOpening,
  UnlabelledClosing,
  BidAskOpening,
  BidAskClosing,
  EodOpen,
  EodClose,
};

// The price at which a limit order crossed by a trade fills.
enum class ConservativeLimitFill : std::uint8_t { AtLimit, AtTradePrice };

enum class PaperFillPolicyVersion : std::uint8_t { V1 };

constexpr auto enum_table(PaperOrderState) {
  using S = PaperOrderState;
  return quenlor::codec::enumeration<S>(
      "PaperOrderState", {{S::Planned, "Planned", "planned"},
                          {S::AwaitingMarketData, "AwaitingMarketData", "awaiting_market_data"},
                          {S::Submitted, "Submitted", "submitted"},
                          {S::PartiallyFilled, "PartiallyFilled", "partially_filled"},
                          {S::Filled, "Filled", "filled"},
                          {S::CancelPending, "CancelPending", "cancel_pending"},
                          {S::Cancelled, "Cancelled", "cancelled"},
                          {S::RejectedDataUnavailable, "RejectedDataUnavailable", "rejected_data_unavailable"},
                          {S::Missed, "Missed", "missed"}});
}

constexpr auto enum_table(PaperAuctionFillSource) {
  using S = PaperAuctionFillSource;
  return quenlor::codec::enumeration<S>("PaperAuctionFillSource",
                                        {{S::LabelledOpening, "LabelledOpening", "labelled_opening"},
                                         {S::LabelledClosing, "LabelledClosing", "labelled_closing"},
                                         {S::UnlabelledOpening, "UnlabelledOpening", "unlabelled_opening"},
                                         {S::UnlabelledClosing, "UnlabelledClosing", "unlabelled_closing"},
                                         {S::BidAskOpening, "BidAskOpening", "bid_ask_opening"},
                                         {S::BidAskClosing, "BidAskClosing", "bid_ask_closing"},
                                         {S::EodOpen, "EodOpen", "eod_open"},
                                         {S::EodClose, "EodClose", "eod_close"}});
}

constexpr auto enum_table(ConservativeLimitFill) {
  using F = ConservativeLimitFill;
  return quenlor::codec::enumeration<F>(
      "ConservativeLimitFill", {{F::AtLimit, "AtLimit", "at_limit"}, {F::AtTradePrice, "AtTradePrice", "at_trade_price"}});
}

constexpr auto enum_table(PaperFillPolicyVersion) {
  return quenlor::codec::enumeration<PaperFillPolicyVersion>("PaperFillPolicyVersion",
                                                             {{PaperFillPolicyVersion::V1, "V1", "v1"}});
}

// Whether an order in this state can no longer fill or change: filled,
// cancelled, rejected for want of data, or missed.
bool paper_order_state_is_final(PaperOrderState state) noexcept;

// The fill rules of a paper venue; the member defaults are those of a fresh venue.
struct PaperFillPolicy {
  PaperFillPolicyVersion version = PaperFillPolicyVersion::V1;
  double fixed_slippage_ticks = 1.0;
  double slippage_bps = 0.0;
  double price_increment = 0.01;
  double participation_rate = 0.25;  // share of a print's size paper orders may take
  ConservativeLimitFill conservative_limit_fill = ConservativeLimitFill::AtLimit;
  bool allow_unlabelled_auction_fallback = true;
  bool unknown_trade_size_blocks_fill = true;

  QUENLOR_RECORD(PaperFillPolicy,
                 QUENLOR_FIELD(version, "version"),
                 QUENLOR_FIELD(fixed_slippage_ticks, "fixed_slippage_ticks"),
                 QUENLOR_FIELD(slippage_bps, "slippage_bps"),
                 QUENLOR_FIELD(price_increment, "price_increment"),
                 QUENLOR_FIELD(participation_rate, "participation_rate"),
                 QUENLOR_FIELD(conservative_limit_fill, "conservative_limit_fill"),
                 QUENLOR_FIELD(allow_unlabelled_auction_fallback, "allow_unlabelled_auction_fallback"),
                 QUENLOR_FIELD(unknown_trade_size_blocks_fill, "unknown_trade_size_blocks_fill"))
  bool operator==(const PaperFillPolicy&) const = default;
};

// A print held as an order's candidate auction fill.
struct PendingAuctionCandidate {
  std::uint64_t ordinal = 0;  // the print's market event ordinal
  UtcDateTime time{};
  double price = 0;
  std::optional<double> size;

  QUENLOR_RECORD(PendingAuctionCandidate,
                 QUENLOR_FIELD(ordinal, "ordinal"),
                 QUENLOR_FIELD(time, "time"),
                 QUENLOR_FIELD(price, "price"),
                 QUENLOR_FIELD(size, "size").null_when_absent())
  bool operator==(const PendingAuctionCandidate&) const = default;
};

struct PaperOrder {
  std::string order_id;
  OrderRequest request;
  PaperOrderState state = PaperOrderState::Planned;
  UtcDateTime created_at{};
  std::optional<UtcDateTime> activated_at;
  std::optional<std::uint64_t> activation_ordinal;
  bool data_ready = false;  // execution data for the ticker is available
  std::optional<std::string> parent_order_id;  // of a bracket child
  double working_qty = 0;
  double filled_qty = 0;
  std::optional<double> avg_fill_price;
  std::optional<double> current_limit_price;
  std::optional<double> current_stop_price;
  std::optional<std::uint64_t> triggered_at_ordinal;
  std::optional<double> trailing_anchor;
  std::optional<std::string> rejection_reason;
  std::optional<UtcDateTime> last_fill_at;
  std::optional<PendingAuctionCandidate> pending_auction_candidate;
  bool auction_consumed = false;
  std::optional<std::uint64_t> auction_deadline_ordinal;

  QUENLOR_RECORD(PaperOrder,
                 QUENLOR_FIELD(order_id, "order_id"),
                 QUENLOR_FIELD(request, "request"),
                 QUENLOR_FIELD(state, "state"),
                 QUENLOR_FIELD(created_at, "created_at"),
                 QUENLOR_FIELD(activated_at, "activated_at").null_when_absent(),
                 QUENLOR_FIELD(activation_ordinal, "activation_ordinal").null_when_absent(),
                 QUENLOR_FIELD(data_ready, "data_ready"),
                 QUENLOR_FIELD(parent_order_id, "parent_order_id").null_when_absent(),
                 QUENLOR_FIELD(working_qty, "working_qty"),
                 QUENLOR_FIELD(filled_qty, "filled_qty").with_default(),
                 QUENLOR_FIELD(avg_fill_price, "avg_fill_price").null_when_absent(),
                 QUENLOR_FIELD(current_limit_price, "current_limit_price").null_when_absent(),
                 QUENLOR_FIELD(current_stop_price, "current_stop_price").null_when_absent(),
                 QUENLOR_FIELD(triggered_at_ordinal, "triggered_at_ordinal").null_when_absent(),
                 QUENLOR_FIELD(trailing_anchor, "trailing_anchor").null_when_absent(),
                 QUENLOR_FIELD(rejection_reason, "rejection_reason").null_when_absent(),
                 QUENLOR_FIELD(last_fill_at, "last_fill_at").null_when_absent(),
                 QUENLOR_FIELD(pending_auction_candidate, "pending_auction_candidate").null_when_absent(),
                 QUENLOR_FIELD(auction_consumed, "auction_consumed").with_default(),
                 QUENLOR_FIELD(auction_deadline_ordinal, "auction_deadline_ordinal").null_when_absent())
  bool operator==(const PaperOrder&) const = default;
};

struct PaperExecution {
  std::string execution_id;
  std::string order_id;
  std::optional<std::string> parent_order_id;
  Ticker ticker;
  BrokerSide side = BrokerSide::Buy;
  OrderRole role = OrderRole::Entry;
  double qty = 0;
  double price = 0;
  std::uint64_t event_ordinal = 0;  // the market event that produced it
  UtcDateTime time{};
  std::optional<PaperAuctionFillSource> auction_fill;
  bool paper = true;

  QUENLOR_RECORD(PaperExecution,
                 QUENLOR_FIELD(execution_id, "execution_id"),
                 QUENLOR_FIELD(order_id, "order_id"),
                 QUENLOR_FIELD(parent_order_id, "parent_order_id").null_when_absent(),
                 QUENLOR_FIELD(ticker, "ticker"),
                 QUENLOR_FIELD(side, "side"),
                 QUENLOR_FIELD(role, "role"),
                 QUENLOR_FIELD(qty, "qty"),
                 QUENLOR_FIELD(price, "price"),
                 QUENLOR_FIELD(event_ordinal, "event_ordinal"),
                 QUENLOR_FIELD(time, "time"),
                 QUENLOR_FIELD(auction_fill, "auction_fill").null_when_absent(),
                 QUENLOR_FIELD(paper, "paper"))
  bool operator==(const PaperExecution&) const = default;
};

struct PaperBracketGroup {
  std::set<std::string> child_order_ids;

  QUENLOR_RECORD(PaperBracketGroup, QUENLOR_FIELD(child_order_ids, "child_order_ids").with_default())
  bool operator==(const PaperBracketGroup&) const = default;
};

struct PaperVenueCheckpoint {
  PaperFillPolicy policy;
  std::uint64_t next_order_seq = 1;
  std::uint64_t next_execution_seq = 1;
  std::uint64_t last_event_ordinal = 0;
  std::map<std::string, PaperOrder> orders;  // working and finished
  std::vector<PaperExecution> executions;    // in the order made
  std::map<std::string, PaperBracketGroup> bracket_groups;
  std::map<std::string, std::set<std::string>> oca_groups;  // group name to order ids

  QUENLOR_RECORD(PaperVenueCheckpoint,
                 QUENLOR_FIELD(policy, "policy"),
                 QUENLOR_FIELD(next_order_seq, "next_order_seq"),
                 QUENLOR_FIELD(next_execution_seq, "next_execution_seq"),
                 QUENLOR_FIELD(last_event_ordinal, "last_event_ordinal"),
                 QUENLOR_FIELD(orders, "orders"),
                 QUENLOR_FIELD(executions, "executions"),
                 QUENLOR_FIELD(bracket_groups, "bracket_groups"),
                 QUENLOR_FIELD(oca_groups, "oca_groups"))
  bool operator==(const PaperVenueCheckpoint&) const = default;
};

}  // namespace zir
