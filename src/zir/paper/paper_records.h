#pragma once
// The records a paper venue is made of: its orders with their states, its
// fills, the fill policy, an auction order's fallback print, bracket groups
// and the checkpoint that holds the whole venue. Values: copies are
// independent (a checkpoint's orders and OCA groups are shared with the
// copy it came from until one side changes them), records refer to each
// other by id only.
//
// JSON forms (record codec), in three forms with the same keys and values:
// compact text (paper_checkpoint_text), indented text with two spaces per
// level (paper_checkpoint_pretty_text) and JSON values (to_json_value).
// Keys in declared order, every key written, an absent optional value as
// null; floats in their shortest round-trip text; ordinals and sequence
// numbers as integers; times as RFC 3339 in UTC with "Z" (fraction digits
// only when needed); maps as objects and sets as arrays, both in ascending
// byte order; executions in the order they happened.
//
// Reading: keys in any order, unknown keys skipped, a key given twice fails,
// a record may also be an array of its values in key order. Required:
//   PaperFillPolicy          all 8 keys
//   PaperVenueCheckpoint     all 8 keys
//   PaperOrder               order_id, request, state, created_at,
//                            data_ready, working_qty ("filled_qty" missing
//                            reads 0, "auction_consumed" false)
//   PaperExecution           all but parent_order_id and auction_fill
//   PendingAuctionCandidate  ordinal, time, price
//   PaperBracketGroup        none ("child_order_ids" missing: empty)
// A missing or null optional key is absent; null for any other key fails.
// Ordinals and sequence numbers are non-negative integers (no fraction, no
// exponent). Enumerations are their JSON strings exactly, or an object with
// that one key and null ("version": {"v1": null}). A map key given twice
// keeps the later value; reading checks no ranges. A number that is not
// finite is written as null and cannot be read back: the venue stores only
// finite numbers (all_finite).
//
// Errors: readers throw quenlor::codec::CodecError; nothing else fails.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/codec/cow_codecs.h"
#include "common/codec/record.h"
#include "zir/broker/order_request.h"
#include "zir/market/market_codecs.h"
#include "zir/market/ticker.h"
#include "zir/market/utc_time.h"

namespace zir {

// Every quantity comparison of the venue: an open quantity of at most this
// counts as none.
inline constexpr double kPaperQtyEpsilon = 1e-9;

enum class PaperFillPolicyVersion : std::uint8_t { V1 };

// The price at which a touched limit order fills from a print.
enum class ConservativeLimitFill : std::uint8_t {
  AtLimit,       // the order's current limit
  AtTradePrice,  // the print's price, never worse than the limit
};

struct PaperFillPolicy {
  PaperFillPolicyVersion version = PaperFillPolicyVersion::V1;
  double fixed_slippage_ticks = 1.0;  // adverse ticks on slipped fills; below 0 counts as 0
  double slippage_bps = 0.0;          // further adverse basis points of the print price; below 0 counts as 0
  double price_increment = 0.01;      // the tick when the instrument has none at the price
  double participation_rate = 0.25;   // share of a print one order may take, clamped to 0..1
  ConservativeLimitFill conservative_limit_fill = ConservativeLimitFill::AtLimit;
  bool allow_unlabelled_auction_fallback = true;  // an auction order may fill from its candidate
  bool unknown_trade_size_blocks_fill = true;     // a print without size fills nothing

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
  bool all_finite() const noexcept;
};

// Open states: planned, awaiting_market_data, submitted, partially_filled,
// cancel_pending. Terminal: filled, cancelled, rejected_data_unavailable,
// missed. Working: submitted, partially_filled. The venue never moves an
// order into planned or cancel_pending; stored data may hold them.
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

bool is_terminal(PaperOrderState state) noexcept;
bool is_working(PaperOrderState state) noexcept;

// Where an auction fill's price came from.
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

// The JSON spellings ("awaiting_market_data", "unlabelled_closing", ...).
std::string_view to_string(PaperOrderState state) noexcept;
std::string_view to_string(PaperAuctionFillSource source) noexcept;

// An unlabelled print an auction order keeps for a fallback fill.
struct PendingAuctionCandidate {
  std::uint64_t ordinal = 0;
  UtcDateTime time{};
  double price = 0;
  std::optional<double> size;  // absent when the tape gave none

  QUENLOR_RECORD(PendingAuctionCandidate,
                 QUENLOR_FIELD(ordinal, "ordinal"),
                 QUENLOR_FIELD(time, "time"),
                 QUENLOR_FIELD(price, "price"),
                 QUENLOR_FIELD(size, "size").null_when_absent())
  bool operator==(const PendingAuctionCandidate&) const = default;
};

struct PaperOrder {
  std::string order_id;  // "paper:<run>:<seq, at least 8 digits>"
  OrderRequest request;  // as placed; amending rewrites qty, prices and trail
  PaperOrderState state = PaperOrderState::AwaitingMarketData;
  UtcDateTime created_at{};
  std::optional<UtcDateTime> activated_at;
  // Only events with a higher ordinal can fill the order (or, once
  // triggered, with one above triggered_at_ordinal).
  std::optional<std::uint64_t> activation_ordinal;
  bool data_ready = false;
  std::optional<std::string> parent_order_id;  // a bracket child works only through its parent's fills
  double working_qty = 0;  // the whole quantity to fill, filled part included
  double filled_qty = 0;
  std::optional<double> avg_fill_price;  // present exactly when something filled
  std::optional<double> current_limit_price;
  std::optional<double> current_stop_price;
  std::optional<std::uint64_t> triggered_at_ordinal;
  std::optional<double> trailing_anchor;  // best price seen: lowest for buys, highest for sells
  std::optional<std::string> rejection_reason;
  std::optional<UtcDateTime> last_fill_at;
  std::optional<PendingAuctionCandidate> pending_auction_candidate;
  bool auction_consumed = false;
  std::optional<std::uint64_t> auction_deadline_ordinal;  // past it an auction order is missed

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

  // max(working_qty - filled_qty, 0).
  double open_qty() const noexcept;
  bool is_sell_side() const noexcept;
  bool is_auction() const noexcept;  // MarketOnOpen or MarketOnClose
  bool all_finite() const noexcept;
};

struct PaperExecution {
  std::string execution_id;  // "paper-exec:<seq, at least 8 digits>"
  std::string order_id;
  std::optional<std::string> parent_order_id;
  Ticker ticker;
  BrokerSide side = BrokerSide::Buy;
  OrderRole role = OrderRole::Entry;
  double qty = 0;    // above zero
  double price = 0;  // slippage included
  std::uint64_t event_ordinal = 0;
  UtcDateTime time{};
  std::optional<PaperAuctionFillSource> auction_fill;  // only for auction fills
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
  bool all_finite() const noexcept;
};

// The children (protective orders) of one bracket parent.
struct PaperBracketGroup {
  std::set<std::string> child_order_ids;

  QUENLOR_RECORD(PaperBracketGroup, QUENLOR_FIELD(child_order_ids, "child_order_ids").with_default())
  bool operator==(const PaperBracketGroup&) const = default;
};

// Orders by id, in ascending byte order of the ids, so the map visits one
// run's zero-padded ids in creation order. Copies share each order until one
// of them changes it (common/cow_containers.h): the checkpoint of a long
// run's venue holds every order it ever took, and a step changes a few.
using PaperOrders = quenlor::CowMap<PaperOrder>;
using PaperExecutions = std::vector<PaperExecution>;  // in the order they happened
// OCA group name -> the ids of every order queued in it, each group shared
// between copies until one side adds to it.
using PaperOcaGroups = quenlor::CowMap<std::set<std::string>>;

// The whole state of one venue.
struct PaperVenueCheckpoint {
  PaperFillPolicy policy;
  std::uint64_t next_order_seq = 1;
  std::uint64_t next_execution_seq = 1;
  std::uint64_t last_event_ordinal = 0;  // events must come above it
  PaperOrders orders;                    // every order ever held, terminal ones included
  PaperExecutions executions;
  std::map<std::string, PaperBracketGroup> bracket_groups;  // by parent order id
  PaperOcaGroups oca_groups;                                // OCA group name -> order ids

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
  bool all_finite() const noexcept;
};

// The compact form: a stable byte string of the venue state.
std::string paper_checkpoint_text(const PaperVenueCheckpoint& checkpoint);
// The indented form (two spaces per level), as the live run records keep it.
std::string paper_checkpoint_pretty_text(const PaperVenueCheckpoint& checkpoint);
// Reads either text form; throws quenlor::codec::CodecError.
PaperVenueCheckpoint read_paper_checkpoint(std::string_view text);

constexpr auto enum_table(PaperFillPolicyVersion) {
  return quenlor::codec::enumeration<PaperFillPolicyVersion>("PaperFillPolicyVersion",
                                                             {{PaperFillPolicyVersion::V1, "V1", "v1"}});
}

constexpr auto enum_table(ConservativeLimitFill) {
  return quenlor::codec::enumeration<ConservativeLimitFill>(
      "ConservativeLimitFill", {{ConservativeLimitFill::AtLimit, "AtLimit", "at_limit"},
                                {ConservativeLimitFill::AtTradePrice, "AtTradePrice", "at_trade_price"}});
}

constexpr auto enum_table(PaperOrderState) {
  using S = PaperOrderState;
  return quenlor::codec::enumeration<S>("PaperOrderState",
                                        {{S::Planned, "Planned", "planned"},
                                         {S::AwaitingMarketData, "AwaitingMarketData", "awaiting_market_data"},
                                         {S::Submitted, "Submitted", "submitted"},
                                         {S::PartiallyFilled, "PartiallyFilled", "partially_filled"},
                                         {S::Filled, "Filled", "filled"},
                                         {S::CancelPending, "CancelPending", "cancel_pending"},
                                         {S::Cancelled, "Cancelled", "cancelled"},
                                         {S::RejectedDataUnavailable, "RejectedDataUnavailable",
                                          "rejected_data_unavailable"},
                                         {S::Missed, "Missed", "missed"}});
}

constexpr auto enum_table(PaperAuctionFillSource) {
  using A = PaperAuctionFillSource;
  return quenlor::codec::enumeration<A>("PaperAuctionFillSource",
                                        {{A::LabelledOpening, "LabelledOpening", "labelled_opening"},
                                         {A::LabelledClosing, "LabelledClosing", "labelled_closing"},
                                         {A::UnlabelledOpening, "UnlabelledOpening", "unlabelled_opening"},
                                         {A::UnlabelledClosing, "UnlabelledClosing", "unlabelled_closing"},
                                         {A::BidAskOpening, "BidAskOpening", "bid_ask_opening"},
                                         {A::BidAskClosing, "BidAskClosing", "bid_ask_closing"},
                                         {A::EodOpen, "EodOpen", "eod_open"},
                                         {A::EodClose, "EodClose", "eod_close"}});
}

}  // namespace zir
