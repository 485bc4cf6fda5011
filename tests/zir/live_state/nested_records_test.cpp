// The records of other areas as the run record and the execution checkpoint
// hold them: broker records and risk results, shared market and session
// values and the order request, and the paper venue, accounting, return
// ledger and risk gate states.
#include <gtest/gtest.h>

#include "live_state_test_support.h"
#include "zir/live_state/run_state.h"

namespace zir {
namespace {

using live_state_test::expect_rereads;
using live_state_test::kRequest;

// Cases compare the whole rewritten text, so key order, filled-in defaults and number format all
// count, and a refused input is matched by its message without its place in the text.
TEST(StoredRiskRecords, DecisionsAndScores) {
  // A variant without fields reads from a bare name or from an object holding null, and both are
  // written as the bare name. A variant with fields needs its object: "Halt" alone is refused, and
  // {"Halt":{}} fails on the reason it lacks.
  expect_rereads<RiskDecision>({
      {R"("Continue")", R"("Continue")"},
      {R"({"Continue":null})", R"("Continue")"},
      {R"({"Halt":{"reason":"loss limit"}})", R"({"Halt":{"reason":"loss limit"}})"},
      {R"({"DailyHalt":{"reason":"daily"}})", R"({"DailyHalt":{"reason":"daily"}})"},
      {R"({"Halt":{}})", "error: missing field `reason`"},
      {R"("Halt")", "error: invalid type: unit variant, expected struct variant"},
      {R"("Stop")", "error: unknown variant `Stop`, expected one of `Continue`, `Halt`, `DailyHalt`"},
      {R"({"Pause":{"reason":"x"}})", "error: unknown variant `Pause`, expected one of `Continue`, `Halt`, `DailyHalt`"},
  });
  // A score stored without `test` reads as ci_mean, and the rewrite spells that out. Variant names
  // match by case, so "SPRT" fails although `sprt` is known, and the count live_n takes no
  // fraction.
  expect_rereads<TrustScore>({
      {R"({"trust":0.5,"reason":"within_baseline","live_n":12})",
       R"({"trust":0.5,"reason":"within_baseline","live_n":12,"test":"ci_mean"})"},
      {R"({"trust":0.5,"reason":"x","live_n":1.5})", "error: invalid type: floating point `1.5`, expected u64"},
      {R"({"trust":0.5,"reason":"x","live_n":1,"test":"SPRT"})", "error: unknown variant `SPRT`, expected `ci_mean` or `sprt`"},
  });
}

TEST(StoredBrokerRecords, LeftOutKeysAndRequiredOnes) {
  // Left without its closing brace so that a case can append further keys and close the object
  // itself.
  const std::string position = R"({"ticker":{"Symbol":"AAPL"},"qty":1,"avg_cost":2,"adopted":false)";
  // Absent optional keys come back as null, yet a null `currency` is dropped from the rewrite
  // altogether. Typed numbers gain a decimal point (qty 1 becomes 1.0), while `raw` keeps its JSON
  // as it came: the 1 inside it stays 1.
  expect_rereads<BrokerPosition>({
      {position + R"(,"currency":null,"raw":{"a":{"b":[1,2.5,"c"]}}})",
       R"({"market_value":null,"pnl_currency":null,"ticker":{"Symbol":"AAPL"},"account":null,"qty":1.0,"avg_cost":2.0,)"
       R"("market_price":null,"unrealized_pnl":null,"realized_pnl":null,"adopted":false,"run_id":null,)"
       R"("raw":{"a":{"b":[1,2.5,"c"]}}})"},
      {R"({"ticker":{"Symbol":"AAPL"},"qty":1,"avg_cost":2})", "error: missing field `adopted`"},
      {R"({"ticker":"AAPL","qty":1,"avg_cost":2,"adopted":false})",
       "error: unknown variant `AAPL`, expected one of `Symbol`, `IbContract`, `FutuSecurity`, `Custom`"},
  });
  // Has no base_currency, which the snapshot below must fill with an empty string rather than
  // refuse.
  const std::string rate = R"({"currency":"HKD","base_per_unit":0.128,"source":"acct","as_of":"2025-03-14T14:30:00Z"})";
  // `fx_rates` appears in the rewrite only for the input that brings a rate; the other optional
  // keys are written as null. Both lists are required even when empty, so a snapshot without
  // open_orders is an error and not an account with no orders.
  expect_rereads<BrokerAccountSnapshot>({
      {R"({"positions":[],"open_orders":[]})",
       R"({"account":null,"cash_balance":null,"daily_pnl":null,"unrealized_pnl":null,"realized_pnl":null,)"
       R"("gross_position_value":null,"available_funds":null,"excess_liquidity":null,"positions":[],"open_orders":[]})"},
      {R"({"positions":[],"open_orders":[],"fx_rates":[)" + rate + "]}",
       R"({"account":null,"cash_balance":null,"daily_pnl":null,"unrealized_pnl":null,"realized_pnl":null,)"
       R"("gross_position_value":null,"available_funds":null,"excess_liquidity":null,"fx_rates":[{"base_currency":"",)"
       R"("currency":"HKD","base_per_unit":0.128,"source":"acct","as_of":"2025-03-14T14:30:00Z"}],"positions":[],"open_orders":[]})"},
      {R"({"positions":[]})", "error: missing field `open_orders`"},
  });
  // Nulls nested inside `raw` must survive: {"x":{"y":null}} returns unchanged instead of losing
  // its inner key.
  expect_rereads<BrokerExecution>({
      {R"({"execution_id":"e1","order_id":"7","qty":1,"price":2,"raw":null})",
       R"({"commission":null,"execution_id":"e1","order_id":"7","ticker":null,"side":null,"qty":1.0,"price":2.0,)"
       R"("time":null,"order_ref":null,"raw":null})"},
      {R"({"execution_id":"e1","order_id":"7","qty":1,"price":2,"raw":{"x":{"y":null}}})",
       R"({"commission":null,"execution_id":"e1","order_id":"7","ticker":null,"side":null,"qty":1.0,"price":2.0,)"
       R"("time":null,"order_ref":null,"raw":{"x":{"y":null}}})"},
  });
}

TEST(StoredSliceRecords, EmptyMetadataAndQuality) {
  // A missing `quality` and an empty one differ: the first stays null, the second becomes a full
  // record of defaults whose state is backfilling. A corporate action likewise gains an empty
  // source and a null id, and its factor 2 is written as 2.0.
  expect_rereads<LiveSliceMetadata>({
      {"{}", R"({"edge":null,"auction_phase":null,"session":null,"next_session":null,"realization":null,)"
             R"("ack_deadline":null,"source_bar_kind":"standard","quality":null,"corporate_actions":[]})"},
      {R"({"quality":{}})",
       R"({"edge":null,"auction_phase":null,"session":null,"next_session":null,"realization":null,"ack_deadline":null,)"
       R"("source_bar_kind":"standard","quality":{"observed_through":null,"expected_through":null,"missing_intervals":[],)"
       R"("missing_tickers":[],"opening_bar_seen":false,"is_estimate":false,"state":"backfilling"},"corporate_actions":[]})"},
      {R"({"corporate_actions":[{"ticker":{"Symbol":"AAPL"},"effective_at":"2025-03-14T00:00:00Z","factor":2}]})",
       R"({"edge":null,"auction_phase":null,"session":null,"next_session":null,"realization":null,"ack_deadline":null,)"
       R"("source_bar_kind":"standard","quality":null,"corporate_actions":[{"ticker":{"Symbol":"AAPL"},)"
       R"("effective_at":"2025-03-14T00:00:00Z","factor":2.0,"source":"","id":null}]})"},
  });
}

TEST(StoredSharedValues, BarSizesTickersAndRequests) {
  // Sizes with a count are objects and fixed sizes are bare names, so "Minutes" without its number
  // is refused. The count is held in a u8, whose top value is 255, hence the failure at 300.
  expect_rereads<BarSize>({
      {R"({"Hours":2})", R"({"Hours":2})"},
      {R"("Minute5")", R"("Minute5")"},
      {R"({"Minutes":300})", "error: invalid value: integer `300`, expected u8"},
      {R"("Minutes")", "error: invalid type: unit variant, expected newtype variant"},
      {R"("Daily2")",
       "error: unknown variant `Daily2`, expected one of `Minute1`, `Minute5`, `Minute15`, `Minute30`, `Minutes`, "
       "`Hour1`, `Hour4`, `Hours`, `Daily`, `Weekly`, `Monthly`"},
  });
  // A ticker is tagged with its kind, so a plain "AAPL" is taken for a variant name and refused.
  // The contract id must be a whole number.
  expect_rereads<Ticker>({
      {R"({"Symbol":"AAPL"})", R"({"Symbol":"AAPL"})"},
      {R"("Symbol")", "error: invalid type: unit variant, expected newtype variant"},
      {R"("AAPL")", "error: unknown variant `AAPL`, expected one of `Symbol`, `IbContract`, `FutuSecurity`, `Custom`"},
      {R"({"IbContract":{"symbol":"ES","contract_id":1.5,"security_type":"FUT","primary_exchange":"CME","currency":"USD"}})",
       "error: invalid type: floating point `1.5`, expected i64"},
  });
  std::string request = kRequest;
  // Drops the closing brace of the copied request so that the case below can add a role and close
  // it again.
  request.pop_back();
  // A role is spelled as its variant name, StopLoss; the snake case form is refused. The second
  // input leaves out `transmit`, which has no default, so a stored request can't be read without
  // saying whether it transmits.
  expect_rereads<OrderRequest>({
      {request + R"(,"role":"stop_loss"})",
       "error: unknown variant `stop_loss`, expected one of `Entry`, `Exit`, `TakeProfit`, `StopLoss`"},
      {R"({"ticker":{"Symbol":"AAPL"},"side":"Buy","qty":1,"order_type":"Market","outside_rth":false,"run_id":"r1",)"
       R"("execution_mode":"Live","allow_live":true})", "error: missing field `transmit`"},
  });
  // An amendment may omit price and trail, which are written as null. A cancellation must name its
  // order, because order_id has no default.
  expect_rereads<ProtectiveAction>({
      {R"({"Amend":{"role":"StopLoss","reason":"stop_loss","order_id":"17","side":"Sell","qty":5,"order_type":"Stop"}})",
       R"({"Amend":{"role":"StopLoss","reason":"stop_loss","order_id":"17","side":"Sell","qty":5.0,"order_type":"Stop",)"
       R"("price":null,"trail":null}})"},
      {R"({"Cancel":{"role":"StopLoss","order_id":"17"}})", R"({"Cancel":{"role":"StopLoss","order_id":"17"}})"},
      {R"({"Cancel":{"role":"StopLoss"}})", "error: missing field `order_id`"},
      {R"({"Remove":{"role":"StopLoss","order_id":"17"}})",
       "error: unknown variant `Remove`, expected one of `Place`, `Amend`, `Cancel`"},
  });
}

TEST(StoredCheckpointRecords, AccountingLedgerAndRiskGate) {
  // Fees and the overflow flag have defaults, but the executions list must be present, even if
  // empty.
  expect_rereads<RunAccounting>({
      {R"({"executions":[]})", R"({"converted_fees":{},"overflowed":false,"executions":[]})"},
      {R"({"converted_fees":{}})", "error: missing field `executions`"},
  });
  // The mode is kept as a bare number: 7 passes through unchanged, and 256 fails because it is one
  // past what a u8 holds.
  expect_rereads<LiveCommissionModel>({
      {R"({"mode":7,"amount":1})", R"({"mode":7,"amount":1.0})"},
      {R"({"amount":1})", "error: missing field `mode`"},
      {R"({"mode":256,"amount":1})", "error: invalid value: integer `256`, expected u8"},
  });
  // Both halves may be missing, but their inner rules differ: a matcher fills in the lists it
  // lacks, while `stats`, once present, must carry its drawdown. Each lot is an array of exactly
  // two numbers, so [10] is refused for its length.
  expect_rereads<LiveReturnLedger>({
      {"{}", R"({"matcher":{"long_lots":{},"short_lots":{},"returns":[]},"stats":{"returns":[],"drawdown":0.0}})"},
      {R"({"matcher":{"long_lots":{"AAPL":[[10,5],[11,1]]}}})",
       R"({"matcher":{"long_lots":{"AAPL":[[10.0,5.0],[11.0,1.0]]},"short_lots":{},"returns":[]},)"
       R"("stats":{"returns":[],"drawdown":0.0}})"},
      {R"({"matcher":{"long_lots":{"AAPL":[[10]]}}})", "error: invalid length 1, expected a tuple of size 2"},
      {R"({"stats":{"returns":[0.1]}})", "error: missing field `drawdown`"},
  });
  // An empty object gives a gate with nothing halted and no baseline. The halt counter is
  // unsigned, so -1 is an error and is not wrapped or clamped.
  expect_rereads<RiskGateRuntime>({
      {"{}", R"({"session_key":null,"session_start_pnl":null,"daily_halted":false,"consecutive_confidence_halts":0,)"
             R"("last_known_pnl":null,"baseline_source":null,"boundary_untrusted":false,"awaiting_history_verification":false})"},
      {R"({"baseline_source":"first_sample","consecutive_confidence_halts":-1})",
       "error: invalid value: integer `-1`, expected u64"},
  });
  // Ledgers and the order index are stored as arrays of rows, not as objects. A ledger row has
  // three elements and an index row four; leaving out the ticker makes a ledger row of length 2,
  // which is refused before it can be misread.
  expect_rereads<ProtectiveReconcilerState>({
      {R"({"ledgers":[["r1","AAPL",{"filled_position":5,"avg_price":10}]],"order_index":[["7","r1","AAPL","StopLoss"]]})",
       R"({"ledgers":[["r1","AAPL",{"filled_position":5.0,"avg_price":10.0,"high_water":null,"tp":null,"sl":null,)"
       R"("entry_stops":[]}]],"order_index":[["7","r1","AAPL","StopLoss"]]})"},
      {R"({"ledgers":[["r1",{"filled_position":5,"avg_price":10}]],"order_index":[]})",
       "error: invalid length 2, expected a tuple of size 3"},
  });
}

// One valid venue text is built from parts and its rewrite checked piece by piece; each refused
// text then differs from a valid one by a single edit, so the expected message can only come from
// that edit.
TEST(StoredCheckpointRecords, PaperVenue) {
  const std::string policy =
      R"({"version":"v1","fixed_slippage_ticks":1,"slippage_bps":0,"price_increment":0.01,"participation_rate":0.25,)"
      R"("conservative_limit_fill":"at_limit","allow_unlabelled_auction_fallback":true,"unknown_trade_size_blocks_fill":true})";
  std::string v2 = policy;
  // The first "v1" in the text is the version's value, since the key `version` does not contain
  // that pair of characters.
  v2.replace(v2.find("v1"), 2, "v2");
  // Leaves out keys such as filled_qty and auction_consumed on purpose, so that the checks below
  // see their defaults.
  const std::string order = R"({"order_id":"p1","request":)" + kRequest +
                            R"(,"state":"submitted","created_at":"2025-03-14T14:30:00Z","data_ready":true,"working_qty":10})";
  const std::string execution =
      R"({"execution_id":"x1","order_id":"p1","ticker":{"Symbol":"AAPL"},"side":"Buy","role":"Entry","qty":10,)"
      R"("price":5,"event_ordinal":3,"time":"2025-03-14T14:31:00Z","paper":true})";
  // Text passed as `extra` lands between two keys and must end in a comma unless it is empty. The
  // oca group lists p2 twice and out of order to show what reading does to it.
  const auto venue = [&](const std::string& policy_text, const std::string& extra) {
    return R"({"policy":)" + policy_text + R"(,"next_order_seq":2,"next_execution_seq":2,"last_event_ordinal":3,)" +
           R"("orders":{"p1":)" + order + R"(},"executions":[)" + execution + R"(],"bracket_groups":{"b":{}},)" + extra +
           R"("oca_groups":{"g":["p2","p1","p2"]}})";
  };
  const std::string written = live_state_test::reread<PaperVenueCheckpoint>(venue(policy, ""));
  EXPECT_NE(written.find(R"("filled_qty":0.0,)"), std::string::npos) << written;
  EXPECT_NE(written.find(R"("auction_consumed":false,)"), std::string::npos) << written;
  // Including the key that follows pins the place of the null in the written order as well as its
  // value.
  EXPECT_NE(written.find(R"("parent_order_id":null,"ticker")"), std::string::npos) << written;
  EXPECT_NE(written.find(R"("auction_fill":null,"paper":true)"), std::string::npos) << written;
  // An empty bracket group gains an empty child list, and the oca members p2, p1, p2 come back as
  // p1, p2: sorted, with the duplicate gone.
  EXPECT_NE(written.find(R"("bracket_groups":{"b":{"child_order_ids":[]}},"oca_groups":{"g":["p1","p2"]})"),
            std::string::npos)
      << written;
  EXPECT_EQ(live_state_test::reread<PaperVenueCheckpoint>(venue(v2, "")),
            "error: unknown variant `v2`, expected `v1`");
  std::string without_ordinal = venue(policy, "");
  // The 23 characters are the key, its value and the trailing comma, so the rest remains valid
  // JSON and only the missing field can fail. If the key were not found, erase would throw for the
  // bad position. The 18 characters cut from the order below follow the same rule.
  without_ordinal.erase(without_ordinal.find(R"("last_event_ordinal":3,)"), 23);
  EXPECT_EQ(live_state_test::reread<PaperVenueCheckpoint>(without_ordinal), "error: missing field `last_event_ordinal`");
  std::string no_data_ready = order;
  no_data_ready.erase(no_data_ready.find(R"("data_ready":true,)"), 18);
  EXPECT_EQ(live_state_test::reread<PaperOrder>(no_data_ready), "error: missing field `data_ready`");
  // The position is found in a second, identical build of the text, so it holds for the one being
  // edited. Replacing 18 characters covers the key and its 2 but not the comma after them, which
  // still separates the next key.
  EXPECT_EQ(live_state_test::reread<PaperVenueCheckpoint>(venue(policy, "").replace(venue(policy, "").find(R"("next_order_seq":2)"), 18, R"("next_order_seq":2.5)")),
            "error: invalid type: floating point `2.5`, expected u64");
}

}  // namespace
}  // namespace zir
