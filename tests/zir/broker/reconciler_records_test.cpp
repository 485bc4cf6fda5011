// The JSON forms of the reconciler's records: legs, ledgers, the checkpoint
// with its tuples, and protective actions.
#include <gtest/gtest.h>

#include "broker_test_support.h"
#include "common/codec/json_pretty_writer.h"
#include "zir/broker/reconciler_records.h"

namespace zir {
namespace {

using broker_test::read_failure;
using quenlor::codec::read_json_text;
using quenlor::codec::to_json_text;

// The expected texts are exact, so a change in field order, in the .0 of whole amounts or in
// writing null for an unset field fails here, even if the value would still read back equal.
TEST(ReconcilerRecordsJson, LedgerDefaultsAndRoundTrip) {
  EXPECT_EQ(to_json_text(PositionLedger{}),
            R"({"filled_position":0.0,"avg_price":0.0,"high_water":null,"tp":null,"sl":null,"entry_stops":[]})");
  EXPECT_EQ(read_json_text<PositionLedger>(to_json_text(PositionLedger{})), PositionLedger{});
  // Only filled_position and avg_price are required: the other four keys may be left out and read
  // as unset or empty.
  EXPECT_EQ(read_json_text<PositionLedger>(R"({"filled_position":0,"avg_price":0})"), PositionLedger{});
  EXPECT_EQ(read_failure<PositionLedger>(R"({"filled_position":0})"), "missing field `avg_price`");
  EXPECT_EQ(read_json_text<RestingLeg>(R"({"qty":5})"), (RestingLeg{std::nullopt, 5, std::nullopt}));
  // An array gives the fields by position. Two elements are too few for a leg, though the
  // three-element legs below are accepted, so only the side may be dropped from the end.
  EXPECT_EQ(read_failure<RestingLeg>(R"([null,5])"), "invalid length 2, expected struct RestingLeg with 4 elements");
  // A leg's side is written only when recorded: a leg without one keeps the
  // form checkpoints were written in before.
  EXPECT_EQ(to_json_text(RestingLeg{"41", 10, 90.0}), R"({"order_id":"41","qty":10.0,"price":90.0})");
  const RestingLeg sided{"41", 10, 90.0, BrokerSide::Sell};
  EXPECT_EQ(to_json_text(sided), R"({"order_id":"41","qty":10.0,"price":90.0,"side":"Sell"})");
  EXPECT_EQ(read_json_text<RestingLeg>(to_json_text(sided)), sided);
  EXPECT_EQ(read_json_text<RestingLeg>(R"(["41",10,90,"Sell"])"), sided);
  EXPECT_EQ(read_failure<RestingLeg>(R"("x")"), "invalid type: string \"x\", expected struct RestingLeg");

  // The stop leg has a quantity but neither order id nor price, so the round trip also covers null
  // fields inside a nested leg.
  PositionLedger full{-10, 120, 95.5, RestingLeg{"41", 10, 90.0}, RestingLeg{std::nullopt, 10, std::nullopt},
                      {StopSpec{StopType::StopTypeLoss, StopMode::StopModePoint, 5, false}}};
  std::string pretty;
  // The indented layout is not compared as text; it only has to read back to the same ledger.
  quenlor::codec::write_json_text_pretty(pretty, full);
  EXPECT_EQ(read_json_text<PositionLedger>(pretty), full);
  // The positional form may stop before the stops.
  EXPECT_EQ(read_json_text<PositionLedger>(R"([-10,120,95.5,["41",10,90],[null,10,null]])").entry_stops.size(), 0U);
  // Five elements were enough above, four are not: the place of sl must be filled, with null if
  // there is no stop leg.
  EXPECT_EQ(read_failure<PositionLedger>(R"([-10,120,95.5,null])"),
            "invalid length 4, expected struct PositionLedger with 6 elements");
}

// The state is an object with named lists, but each entry inside them is a bare array, so the
// order of an entry's members is part of the stored format.
TEST(ReconcilerRecordsJson, StateTuples) {
  ProtectiveReconcilerState state;
  state.ledgers.push_back(LedgerEntry{"r1", "AAPL", PositionLedger{}});
  state.order_index.push_back(OrderIndexEntry{"41", "r1", "AAPL", OrderRole::StopLoss});
  const std::string text = to_json_text(state);
  EXPECT_EQ(text, R"({"ledgers":[["r1","AAPL",{"filled_position":0.0,"avg_price":0.0,"high_water":null,"tp":null,)"
                  R"("sl":null,"entry_stops":[]}]],"order_index":[["41","r1","AAPL","StopLoss"]]})");
  EXPECT_EQ(read_json_text<ProtectiveReconcilerState>(text), state);
  // Both lists must be present, even when empty; a missing one is not read as an empty list.
  EXPECT_EQ(read_failure<ProtectiveReconcilerState>(R"({"ledgers":[]})"), "missing field `order_index`");
  // Entries have no short form, unlike legs and ledgers: two of three elements are refused.
  EXPECT_EQ(read_failure<ProtectiveReconcilerState>(R"({"ledgers":[["r1","AAPL"]],"order_index":[]})"),
            "invalid length 2, expected a tuple of size 3");
  EXPECT_EQ(read_failure<ProtectiveReconcilerState>(R"({"ledgers":[],"order_index":[["41","r1","AAPL","Stop"]]})"),
            "unknown variant `Stop`, expected one of `Entry`, `Exit`, `TakeProfit`, `StopLoss`");
  EXPECT_EQ(read_failure<ProtectiveReconcilerState>(R"({"ledgers":[],"order_index":[{"a":1}]})"),
            "invalid type: map, expected a tuple of size 4");
}

// An action is an object whose single key names the alternative and whose value holds that
// alternative's fields.
TEST(ReconcilerRecordsJson, Actions) {
  const ProtectiveAction cancel = read_json_text<ProtectiveAction>(R"({"Cancel":{"role":"StopLoss","order_id":"41"}})");
  EXPECT_EQ(cancel, (ProtectiveAction{CancelProtective{OrderRole::StopLoss, "41"}}));
  EXPECT_EQ(read_failure<ProtectiveAction>(R"({"Cancel":{"order_id":"41"}})"), "missing field `role`");

  // The unknown key note is ignored, and the absent price and trail read as unset.
  const ProtectiveAction place = read_json_text<ProtectiveAction>(
      R"({"Place":{"role":"TakeProfit","reason":"profit_target","side":"Sell","qty":100,"order_type":"Limit","note":1}})");
  EXPECT_EQ(place, (ProtectiveAction{PlaceProtective{OrderRole::TakeProfit, OrderReason::ProfitTarget,
                                                     BrokerSide::Sell, 100, BrokerOrderType::Limit, std::nullopt,
                                                     std::nullopt}}));
  // Unset price and trail are written as null, unlike a leg's side, which is left out. The reason
  // has its own spelling, profit_target, while role, side and order type use the enumerator names.
  EXPECT_EQ(to_json_text(place),
            R"({"Place":{"role":"TakeProfit","reason":"profit_target","side":"Sell","qty":100.0,)"
            R"("order_type":"Limit","price":null,"trail":null}})");
  const ProtectiveAction amend{AmendProtective{OrderRole::StopLoss, OrderReason::TrailingStop, "7", BrokerSide::Cover,
                                              3, BrokerOrderType::Trailing, std::nullopt,
                                              TrailSpec{TrailKind::Percent, 2, std::nullopt}}};
  EXPECT_EQ(read_json_text<ProtectiveAction>(to_json_text(amend)), amend);

  EXPECT_EQ(read_failure<ProtectiveAction>(R"({"Replace":{}})"),
            "unknown variant `Replace`, expected one of `Place`, `Amend`, `Cancel`");
  // Only the failure is required here, not its wording: an alternative's name without its fields
  // is no action.
  EXPECT_NE(read_failure<ProtectiveAction>(R"("Cancel")"), "(no failure)");
  EXPECT_EQ(read_failure<ProtectiveAction>(R"({"Cancel":"41"})"),
            "invalid type: string \"41\", expected struct variant ProtectiveAction::Cancel");
  // An array is taken as the fields in order, so the complaint is about its length and not its
  // type.
  EXPECT_EQ(read_failure<ProtectiveAction>(R"({"Cancel":["StopLoss"]})"),
            "invalid length 1, expected struct variant ProtectiveAction::Cancel with 2 elements");
}

}  // namespace
}  // namespace zir
