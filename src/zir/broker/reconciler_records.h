#pragma once
// The protective reconciler's records: RestingLeg (one protective order),
// PositionLedger (a run's owned position of one ticker with its two legs),
// ProtectiveReconcilerState (the checkpoint, kept in the live run's runtime
// state under "reconciler"), ProtectiveAction (one change the reconciler
// asks a broker to make) and SurplusProtectiveOrder (in memory only).
//
// JSON forms (record codec):
//   RestingLeg      {"order_id":"41"|null,"qty":10.0,"price":95.0|null,
//                    "side":"Sell" (only when recorded)}
//   PositionLedger  {"filled_position","avg_price","high_water","tp","sl",
//                    "entry_stops":[StopSpec...]}
//   ProtectiveReconcilerState {"ledgers":[[run id, ticker text, ledger],...],
//                    "order_index":[[order id, run id, ticker text, role],...]}
//   ProtectiveAction {"Place":{"role","reason","side","qty","order_type",
//                    "price","trail"}}, {"Amend":{"role","reason","order_id",
//                    "side","qty","order_type","price","trail"}},
//                    {"Cancel":{"role","order_id"}}
// Every key is written (absent values as null), except a RestingLeg "side"
// that is not recorded. On read unknown keys are ignored, a key given twice
// fails ("duplicate field `qty`"), a missing required key fails ("missing
// field `role`"); may be missing: RestingLeg "order_id", "price" and "side";
// PositionLedger "high_water", "tp", "sl" and "entry_stops" (empty); a Place
// or Amend "price" and "trail". A record may also be an array of its values
// in order, each present, except that a RestingLeg array may stop before
// "side" and a PositionLedger array before "entry_stops". A ledger entry must be
// an array of exactly 3 ("a tuple of size 3"), an index entry of exactly 4.
// Wrong kinds name the form: "struct RestingLeg", "struct PositionLedger",
// "struct variant ProtectiveAction::Place", ... A number that is not finite
// is written as null; the reconciler never produces one (all_finite).
//
// Errors: readers throw quenlor::codec::CodecError; nothing else fails.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/codec/record.h"
#include "zir/broker/order_request.h"
#include "zir/records/records_json.h"
#include "zir/records/stop_records.h"

namespace zir {

// One protective order resting, or about to rest, at the broker. Pending
// while it has no order id (planned, not yet confirmed), resting once it has.
struct RestingLeg {
  std::optional<std::string> order_id;
  double qty = 0;               // the quantity it protects
  std::optional<double> price;  // limit or stop price; absent for a native trail
  // The order's side, recorded when adoption takes the order over while
  // the ledger is flat and when the position it was placed for closes or
  // reverses; absent, the order was placed or adopted for the ledger's open
  // position, on its exit side.
  std::optional<BrokerSide> side;

  static constexpr std::size_t positional_minimum = 3;
  QUENLOR_RECORD(RestingLeg,
                 QUENLOR_FIELD(order_id, "order_id").null_when_absent(),
                 QUENLOR_FIELD(qty, "qty"),
                 QUENLOR_FIELD(price, "price").null_when_absent(),
                 QUENLOR_FIELD(side, "side"))
  bool operator==(const RestingLeg&) const = default;
  bool all_finite() const noexcept;
};

// One ticker of one run; the key (run id, ticker text) is held outside. When
// the position becomes flat or reverses, high_water is cleared,
// entry_stops emptied and the legs keep the side they rest on.
struct PositionLedger {
  double filled_position = 0;  // signed; within 1e-6 of 0 is flat
  double avg_price = 0;        // of the open position; 0 when flat
  std::optional<double> high_water;  // highest high while long, lowest low while short
  std::optional<RestingLeg> tp;
  std::optional<RestingLeg> sl;
  std::vector<StopSpec> entry_stops;  // the stops held since the position opened

  static constexpr std::size_t positional_minimum = 5;
  QUENLOR_RECORD(PositionLedger,
                 QUENLOR_FIELD(filled_position, "filled_position"),
                 QUENLOR_FIELD(avg_price, "avg_price"),
                 QUENLOR_FIELD(high_water, "high_water").null_when_absent(),
                 QUENLOR_FIELD(tp, "tp").null_when_absent(),
                 QUENLOR_FIELD(sl, "sl").null_when_absent(),
                 QUENLOR_FIELD(entry_stops, "entry_stops").with_default())
  bool operator==(const PositionLedger&) const = default;
  bool all_finite() const noexcept;
};

struct LedgerEntry {
  std::string run_id;
  std::string ticker;
  PositionLedger ledger;
  bool operator==(const LedgerEntry&) const = default;
};

struct OrderIndexEntry {
  std::string order_id;
  std::string run_id;
  std::string ticker;
  OrderRole role = OrderRole::Entry;
  bool operator==(const OrderIndexEntry&) const = default;
};

// The reconciler's checkpoint. Written in key order (run id, then ticker
// text; order id), so equal states give equal text; readers take any order
// and a later duplicate key replaces an earlier one.
struct ProtectiveReconcilerState {
  std::vector<LedgerEntry> ledgers;
  std::vector<OrderIndexEntry> order_index;

  QUENLOR_RECORD(ProtectiveReconcilerState,
                 QUENLOR_FIELD(ledgers, "ledgers"),
                 QUENLOR_FIELD(order_index, "order_index"))
  bool operator==(const ProtectiveReconcilerState&) const = default;
  bool all_finite() const noexcept;
};

struct PlaceProtective {
  OrderRole role = OrderRole::StopLoss;
  OrderReason reason = OrderReason::StopLoss;
  BrokerSide side = BrokerSide::Sell;
  double qty = 0;
  BrokerOrderType order_type = BrokerOrderType::Stop;
  std::optional<double> price;
  std::optional<TrailSpec> trail;

  QUENLOR_RECORD(PlaceProtective,
                 QUENLOR_FIELD(role, "role"),
                 QUENLOR_FIELD(reason, "reason"),
                 QUENLOR_FIELD(side, "side"),
                 QUENLOR_FIELD(qty, "qty"),
                 QUENLOR_FIELD(order_type, "order_type"),
                 QUENLOR_FIELD(price, "price").null_when_absent(),
                 QUENLOR_FIELD(trail, "trail").null_when_absent())
  bool operator==(const PlaceProtective&) const = default;
};

struct AmendProtective {
  OrderRole role = OrderRole::StopLoss;
  OrderReason reason = OrderReason::StopLoss;
  std::string order_id;
  BrokerSide side = BrokerSide::Sell;
  double qty = 0;
  BrokerOrderType order_type = BrokerOrderType::Stop;
  std::optional<double> price;
  std::optional<TrailSpec> trail;

  QUENLOR_RECORD(AmendProtective,
                 QUENLOR_FIELD(role, "role"),
                 QUENLOR_FIELD(reason, "reason"),
                 QUENLOR_FIELD(order_id, "order_id"),
                 QUENLOR_FIELD(side, "side"),
                 QUENLOR_FIELD(qty, "qty"),
                 QUENLOR_FIELD(order_type, "order_type"),
                 QUENLOR_FIELD(price, "price").null_when_absent(),
                 QUENLOR_FIELD(trail, "trail").null_when_absent())
  bool operator==(const AmendProtective&) const = default;
};

struct CancelProtective {
  OrderRole role = OrderRole::StopLoss;
  std::string order_id;

  QUENLOR_RECORD(CancelProtective, QUENLOR_FIELD(role, "role"), QUENLOR_FIELD(order_id, "order_id"))
  bool operator==(const CancelProtective&) const = default;
};

// One change to a protective order. In the reconciler's own actions the
// role is TakeProfit or StopLoss, the side the exit side (Sell for a long,
// Cover for a short) and the qty the whole owned position.
struct ProtectiveAction {
  std::variant<PlaceProtective, AmendProtective, CancelProtective> value;

  static constexpr auto union_table = quenlor::codec::externally_tagged("ProtectiveAction", {"Place", "Amend", "Cancel"})
                                          .struct_variant("Place")
                                          .struct_variant("Amend")
                                          .struct_variant("Cancel");
  bool operator==(const ProtectiveAction&) const = default;

  OrderRole role() const noexcept;
  bool all_finite() const noexcept;
};

// A run-owned protective order found working at the broker that adoption
// did not keep; the caller decides what to do with it. In memory only.
struct SurplusProtectiveOrder {
  std::string order_id;
  std::string ticker;
  OrderRole role = OrderRole::StopLoss;
  bool wrong_side = false;  // on the side the position does not exit by, rather than a duplicate
  bool operator==(const SurplusProtectiveOrder&) const = default;
};

}  // namespace zir

namespace quenlor::codec {

// [run id, ticker text, ledger]: exactly three elements.
template <>
struct ValueCodec<zir::LedgerEntry> {
  template <class W>
  static void write(W& w, const zir::LedgerEntry& entry) {
    w.begin_array();
    w.string(entry.run_id);
    w.string(entry.ticker);
    ValueCodec<zir::PositionLedger>::write(w, entry.ledger);
    w.end_array();
  }
  static void read(Content& c, zir::LedgerEntry& out, const ReadContext& ctx);
  static void debug(DebugWriter& d, const zir::LedgerEntry& entry);
};

// [order id, run id, ticker text, role]: exactly four elements.
template <>
struct ValueCodec<zir::OrderIndexEntry> {
  template <class W>
  static void write(W& w, const zir::OrderIndexEntry& entry) {
    w.begin_array();
    w.string(entry.order_id);
    w.string(entry.run_id);
    w.string(entry.ticker);
    ValueCodec<zir::OrderRole>::write(w, entry.role);
    w.end_array();
  }
  static void read(Content& c, zir::OrderIndexEntry& out, const ReadContext& ctx);
  static void debug(DebugWriter& d, const zir::OrderIndexEntry& entry);
};

}  // namespace quenlor::codec
