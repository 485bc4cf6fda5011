#pragma once
// Order intents: the durable record of one order a run's script asked for
// at one session edge, from planning to its end (LiveOrderIntent), with its
// status (LiveIntentStatus), the script signal behind it (ZirOrderRole), how
// its quantity is settled (IntentQtyPolicy), the key of a fired session edge
// (EdgeDedupeKey), and the identity that makes an intent planned again after
// a restart meet the one already stored.
//
// JSON forms (record codec), one for the live runs file and the JSON values
// of events and replies; every key written, absent optional values as null:
//   LiveOrderIntent  21 keys in declared order; "broker_order_ids" ([]) and
//                    "filled_qty" (0.0) may be missing, "reason",
//                    "target_auction_phase", "ack_deadline", "last_error",
//                    "depends_on_intent_id" and "preview_quality" may be
//                    missing or null, the rest is required; also an array
//                    of all 21 values ("invalid length N, expected struct
//                    LiveOrderIntent with 21 elements")
//   LiveIntentStatus "planned", "dispatching", "acknowledged", "part_filled",
//                    "filled", "cancel_pending", "cancelled", "rejected",
//                    "missed", "rejected_unsupported_same_edge_reversal"
//   ZirOrderRole     "buy", "sell", "short", "cover", "scale_in_long",
//                    "scale_in_short", "scale_out_long", "scale_out_short"
//   IntentQtyPolicy  {"kind":"fixed","value":N}, {"kind":"close_filled_position"},
//                    {"kind":"reduce_position","value":N}; keys in any order;
//                    "value" required for fixed and reduce_position
//                    ("missing field `value`"), absent or null for
//                    close_filled_position; also [kind] or [kind, value]
//   EdgeDedupeKey    {"run_id","session","edge","auction_phase","intent_id"};
//                    the last two optional; also an array of all 5 values
// Readers: unknown keys skipped, a key twice fails ("duplicate field `x`"),
// enumerations exact (an unknown-variant error listing every name).
//
// Errors: readers throw quenlor::codec::CodecError; nothing else fails.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec/record.h"
#include "zir/broker/order_request.h"
#include "zir/instruments/session_types.h"
#include "zir/live/slice_records.h"
#include "zir/market/market_codecs.h"
#include "zir/market/ticker.h"
#include "zir/market/utc_time.h"

namespace zir {

enum class LiveIntentStatus : std::uint8_t {
  Planned,
  Dispatching,
  Acknowledged,
  PartFilled,
  Filled,
  CancelPending,
  Cancelled,
  Rejected,
  Missed,
  RejectedUnsupportedSameEdgeReversal,
};

// Filled, cancelled, rejected, missed or the unsupported same-edge
// reversal: no frontier step moves such an intent.
bool is_final_intent_status(LiveIntentStatus status) noexcept;

// The JSON text ("part_filled").
std::string_view to_string(LiveIntentStatus status) noexcept;

enum class ZirOrderRole : std::uint8_t {
  Buy,
  Sell,
  Short,
  Cover,
  ScaleInLong,
  ScaleInShort,
  ScaleOutLong,
  ScaleOutShort,
};

// The JSON text ("scale_in_long").
std::string_view to_string(ZirOrderRole role) noexcept;
// The form used in identity texts ("ScaleInLong").
std::string_view identity_name(ZirOrderRole role) noexcept;
// Sell, Cover and the two scale-outs.
bool is_exit_role(ZirOrderRole role) noexcept;

// How the quantity of an intent is settled when a frontier registers it.
struct IntentQtyPolicy {
  enum class Kind : std::uint8_t {
    Fixed,                // the planned quantity stands
    CloseFilledPosition,  // the position to close (scale-outs: reduce by the request's quantity)
    ReducePosition,       // `value` is the total reduction over all the intent's fills
  };
  Kind kind = Kind::Fixed;
  double value = 0;  // Fixed and ReducePosition only

  static IntentQtyPolicy fixed(double qty) { return {Kind::Fixed, qty}; }
  static IntentQtyPolicy close_filled_position() { return {Kind::CloseFilledPosition, 0}; }
  static IntentQtyPolicy reduce_position(double qty) { return {Kind::ReducePosition, qty}; }

  bool has_value() const noexcept { return kind != Kind::CloseFilledPosition; }
  bool operator==(const IntentQtyPolicy& other) const noexcept {
    return kind == other.kind && (!has_value() || value == other.value);
  }
};

// A session edge that fired for a run, or (with an intent id) an intent
// dispatched at that edge. Equal only when all five parts are.
struct EdgeDedupeKey {
  std::string run_id;
  SessionKey session;
  SessionEdge edge = SessionEdge::PreCloseDecision;
  std::optional<AuctionPhase> auction_phase;
  std::optional<std::string> intent_id;

  static constexpr std::size_t positional_minimum = 5;
  QUENLOR_RECORD(EdgeDedupeKey,
                 QUENLOR_FIELD(run_id, "run_id"),
                 QUENLOR_FIELD(session, "session"),
                 QUENLOR_FIELD(edge, "edge"),
                 QUENLOR_FIELD(auction_phase, "auction_phase").null_when_absent(),
                 QUENLOR_FIELD(intent_id, "intent_id").null_when_absent())
  bool operator==(const EdgeDedupeKey&) const = default;
  // Run id, trading date, venue, edge, phase, intent id (absent first): the
  // order in which a set of keys is written.
  auto operator<=>(const EdgeDedupeKey&) const = default;
  // Over run id, venue, trading date, edge, phase and intent id, in that order.
  std::size_t hash() const noexcept;
};

struct LiveOrderIntent {
  std::string intent_id;  // "intent-" and 16 lower-case hex digits (intent_id_for)
  std::string run_id;
  Ticker ticker;
  ZirOrderRole zir_role = ZirOrderRole::Buy;
  std::optional<OrderReason> reason;
  SessionKey signal_session;   // the session whose bar produced the signal
  SessionKey target_session;   // the session at one of whose edges it is due
  SessionEdge target_edge = SessionEdge::CanonicalClose;
  std::optional<AuctionPhase> target_auction_phase;  // absent: any phase
  AuctionRealization realization = AuctionRealization::Disabled;
  std::optional<UtcDateTime> ack_deadline;
  IntentQtyPolicy qty_policy;
  SourceBarKind source_bar_kind = SourceBarKind::Standard;
  LiveIntentStatus status = LiveIntentStatus::Planned;
  std::vector<std::string> broker_order_ids;  // in the order added, no id twice
  double filled_qty = 0;
  std::optional<std::string> last_error;
  std::uint32_t revision = 1;
  std::optional<std::string> depends_on_intent_id;
  OrderRequest request;
  std::optional<BarQualityMetadata> preview_quality;

  static constexpr std::size_t positional_minimum = 21;
  QUENLOR_RECORD(LiveOrderIntent,
                 QUENLOR_FIELD(intent_id, "intent_id"),
                 QUENLOR_FIELD(run_id, "run_id"),
                 QUENLOR_FIELD(ticker, "ticker"),
                 QUENLOR_FIELD(zir_role, "zir_role"),
                 QUENLOR_FIELD(reason, "reason").null_when_absent(),
                 QUENLOR_FIELD(signal_session, "signal_session"),
                 QUENLOR_FIELD(target_session, "target_session"),
                 QUENLOR_FIELD(target_edge, "target_edge"),
                 QUENLOR_FIELD(target_auction_phase, "target_auction_phase").null_when_absent(),
                 QUENLOR_FIELD(realization, "realization"),
                 QUENLOR_FIELD(ack_deadline, "ack_deadline").null_when_absent(),
                 QUENLOR_FIELD(qty_policy, "qty_policy"),
                 QUENLOR_FIELD(source_bar_kind, "source_bar_kind"),
                 QUENLOR_FIELD(status, "status"),
                 QUENLOR_FIELD(broker_order_ids, "broker_order_ids").with_default(),
                 QUENLOR_FIELD(filled_qty, "filled_qty").with_default(),
                 QUENLOR_FIELD(last_error, "last_error").null_when_absent(),
                 QUENLOR_FIELD(revision, "revision"),
                 QUENLOR_FIELD(depends_on_intent_id, "depends_on_intent_id").null_when_absent(),
                 QUENLOR_FIELD(request, "request"),
                 QUENLOR_FIELD(preview_quality, "preview_quality").null_when_absent())
  bool operator==(const LiveOrderIntent&) const = default;
};

// The identity text of an intent: run id, ticker display text, role
// identity name, signal venue and date, target venue and date, target edge,
// phase ("None", "Some(Opening)", "Some(Closing)") and revision, joined by "|":
//   r1|AAPL|Buy|Nyse|2025-03-14|Nyse|2025-03-14|CanonicalClose|None|1
std::string intent_identity_text(std::string_view run_id, const Ticker& ticker, ZirOrderRole role,
                                 const SessionKey& signal_session, const SessionKey& target_session,
                                 SessionEdge target_edge, std::optional<AuctionPhase> target_phase,
                                 std::uint32_t revision);

// "intent-" and the 64-bit FNV-1a hash of the identity text's bytes as 16
// lower-case hex digits: intent-b6b95fd61330976d for the text above.
std::string intent_id_for(std::string_view identity_text);

constexpr auto enum_table(LiveIntentStatus) {
  using S = LiveIntentStatus;
  return quenlor::codec::enumeration<S>(
      "LiveIntentStatus",
      {{S::Planned, "Planned", "planned"},
       {S::Dispatching, "Dispatching", "dispatching"},
       {S::Acknowledged, "Acknowledged", "acknowledged"},
       {S::PartFilled, "PartFilled", "part_filled"},
       {S::Filled, "Filled", "filled"},
       {S::CancelPending, "CancelPending", "cancel_pending"},
       {S::Cancelled, "Cancelled", "cancelled"},
       {S::Rejected, "Rejected", "rejected"},
       {S::Missed, "Missed", "missed"},
       {S::RejectedUnsupportedSameEdgeReversal, "RejectedUnsupportedSameEdgeReversal",
        "rejected_unsupported_same_edge_reversal"}});
}

constexpr auto enum_table(ZirOrderRole) {
  using R = ZirOrderRole;
  return quenlor::codec::enumeration<R>("ZirOrderRole", {{R::Buy, "Buy", "buy"},
                                                          {R::Sell, "Sell", "sell"},
                                                          {R::Short, "Short", "short"},
                                                          {R::Cover, "Cover", "cover"},
                                                          {R::ScaleInLong, "ScaleInLong", "scale_in_long"},
                                                          {R::ScaleInShort, "ScaleInShort", "scale_in_short"},
                                                          {R::ScaleOutLong, "ScaleOutLong", "scale_out_long"},
                                                          {R::ScaleOutShort, "ScaleOutShort", "scale_out_short"}});
}

}  // namespace zir

template <>
struct std::hash<zir::EdgeDedupeKey> {
  std::size_t operator()(const zir::EdgeDedupeKey& key) const noexcept { return key.hash(); }
};

namespace quenlor::codec {

template <>
struct ValueCodec<zir::IntentQtyPolicy> {
  template <class W>
  static void write(W& w, const zir::IntentQtyPolicy& policy) {
    w.begin_object();
    w.key("kind");
    w.string(kind_text(policy.kind));
    if (policy.has_value()) {
      w.key("value");
      w.float64(policy.value);
    }
    w.end_object();
  }
  static void read(Content& c, zir::IntentQtyPolicy& out, const ReadContext& ctx);
  static void debug(DebugWriter& d, const zir::IntentQtyPolicy& policy);
  static std::string_view kind_text(zir::IntentQtyPolicy::Kind kind) noexcept;
};

}  // namespace quenlor::codec
