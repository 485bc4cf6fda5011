// The handler's construction refusals and its checkpoint and restore.
#include "live_execution_test_support.h"

namespace {

using namespace lexec_test;
using zir::LiveExecutionHandler;

// Builds a margin preview in which the currency is the one thing a caller can vary. The other
// values are fixed, so a refusal in the tests below turns on the currency or on how the preview is
// combined with other settings.
zir::FuturesMarginSnapshot margin_in(std::string currency) {
  zir::FuturesMarginSnapshot s;
  s.long_initial = s.short_initial = 12000;
  s.long_maintenance = s.short_maintenance = 11000;
  s.currency = std::move(currency);
  s.account = "DU1";
  s.requested_ticker = "ES=H25";
  s.contract = "ES 202503";
  s.source = "broker preview";
  s.as_of = kT0;
  return s;
}

TEST_F(HandlerTest, ConstructionRefusesBadRunIdsAndCollateralPolicies) {
  // Each case edits a fresh config_for(), so no edit leaks into the next one, and the whole error
  // text is compared rather than a part of it.
  struct Case {
    const char* name;
    std::function<void(zir::LiveExecutionConfig&)> edit;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"blank run id", [](auto& c) { c.run_id = "   "; }, "live execution run_id cannot be empty"},
      {"run id with a colon", [](auto& c) { c.run_id = "r:1"; }, "live execution run_id cannot contain ':'"},
      // The checkpoint keeps its per-ticker state under the ticker's text,
      // stored as UTF-8: such a ticker's state would not be found again
      // after a restart.
      {"ticker not UTF-8",
       [](auto& c) {
         // The byte 0xFF cannot occur in UTF-8. The valid AAPL comes first, so the check has to
         // look past the first ticker. In the message the bad byte appears as EF BF BD, the
         // encoding of U+FFFD, which keeps the message itself valid.
         c.tickers = {zir::Ticker::symbol("AAPL"), zir::Ticker::symbol("AB\xff")};
       },
       "live execution ticker is not valid UTF-8: AB\xEF\xBF\xBD"},
      {"previews without a capital currency", [](auto& c) { c.collateral_margins["ES=H25"] = margin_in("USD"); },
       "live margin and capital currencies differ"},
      {"upper vs lower case",
       [](auto& c) {
         // The comparison is exact: "usd" and "USD" count as two currencies.
         c.capital_currency = "usd";
         c.collateral_margins["ES=H25"] = margin_in("USD");
       },
       "live margin and capital currencies differ"},
      {"preview and full notional",
       [](auto& c) {
         // The currencies match here on purpose. Otherwise the currency refusal could hide the one
         // under test, a contract listed under both collateral policies.
         c.capital_currency = "USD";
         c.collateral_margins["ES=H25"] = margin_in("USD");
         c.collateral_full_notional.insert("ES=H25");
       },
       "live collateral policy for ES=H25 is both a broker preview and full notional"},
  };
  for (const Case& c : cases) {
    auto config = config_for();
    c.edit(config);
    // failure() gives the error's text, or "(no failure)" when the call returns normally, so the
    // same helper serves the refusals and the accepted configs below.
    EXPECT_EQ(failure([&] { (void)handler_for(config); }), c.expected) << c.name;
  }
  // Matching currencies pass; no previews skip every currency check.
  auto matching = config_for();
  matching.capital_currency = "USD";
  matching.collateral_margins["ES=H25"] = margin_in("USD");
  EXPECT_EQ(failure([&] { (void)handler_for(matching); }), "(no failure)");
  auto none = config_for();
  none.capital_currency = "usd";
  EXPECT_EQ(failure([&] { (void)handler_for(none); }), "(no failure)");
}

TEST_F(HandlerTest, EveryHandlerDrawsItsOwnSixteenDigitNonce) {
  const auto a = handler_for();
  const auto b = handler_for();
  // Two handlers built from the same defaults must still differ, so the nonce cannot be derived
  // from the config.
  EXPECT_NE(a.oca_nonce, b.oca_nonce);
  for (const std::string& nonce : {a.oca_nonce, b.oca_nonce}) {
    ASSERT_EQ(nonce.size(), 16u);
    EXPECT_EQ(nonce.find_first_not_of("0123456789abcdef"), std::string::npos) << nonce;
  }
  // A new handler has no risk baseline yet, and its paper venue numbers orders from 1.
  EXPECT_FALSE(a.risk_gate.runtime().baseline_source.has_value());
  EXPECT_EQ(a.paper_venue.state().next_order_seq, 1u);
}

// Builds a sell intent with no broker id, which the restore tests read as not yet dispatched.
// Role, policy and quantity are left to the caller.
zir::LiveOrderIntent planned_intent(std::string id, zir::ZirOrderRole role, zir::IntentQtyPolicy policy, double qty) {
  zir::LiveOrderIntent intent;
  intent.intent_id = std::move(id);
  intent.run_id = "r1";
  intent.ticker = kSym;
  intent.zir_role = role;
  intent.qty_policy = policy;
  intent.request = request_for(zir::BrokerSide::Sell, qty);
  return intent;
}

TEST_F(HandlerTest, CheckpointRestoredIntoAFreshHandlerGivesTheSameCheckpoint) {
  // Marks, market time, seen executions, a paper position, a resting paper order, an intent and an
  // execution are all filled in, because a part left at its default would compare equal even if
  // restore dropped it.
  auto handler = handler_for();
  handler.last_marks["SYM"] = 101.5;
  handler.last_market_time = kT0;
  handler.seen_executions.insert("e1");
  handler.paper_positions[kSym] = zir::PaperPosition{10, 100, 2.5};
  handler.queue_paper_order(request_for(zir::BrokerSide::Buy, 10), kT0);
  auto intent = planned_intent("intent-a", zir::ZirOrderRole::Sell, zir::IntentQtyPolicy::close_filled_position(), 10);
  intent.status = zir::LiveIntentStatus::Acknowledged;
  handler.intents[intent.intent_id] = intent;
  handler.accounting.executions.push_back(execution_for("e1", kSym, zir::BrokerSide::Buy, 10, 100));
  // The reconciler gets the same execution that accounting holds, so the two agree when the
  // checkpoint is taken.
  handler.reconciler.ingest_execution(handler.accounting.executions.back());

  const zir::LiveExecutionRuntimeState first = handler.runtime_state();
  // Both optional parts must be present. If the checkpoint left them out, the equality below could
  // hold without testing them.
  ASSERT_TRUE(first.paper_venue.has_value());
  ASSERT_TRUE(first.risk_gate.has_value());
  auto restored = handler_for();
  restored.restore_runtime_state(first);
  EXPECT_EQ(restored.runtime_state(), first);
  // The restored handler drew a nonce of its own when it was built, so equality here means the
  // stored one replaced it.
  EXPECT_EQ(restored.oca_nonce, handler.oca_nonce);
}

TEST_F(HandlerTest, RestoreKeepsTheFreshNonceAndRebuildsWhatTheRecordLacks) {
  auto fresh = handler_for();
  const std::string nonce = fresh.oca_nonce;
  // A default record carries no nonce, no venue and no risk gate. Restoring it must not wipe the
  // nonce the handler drew at construction.
  zir::LiveExecutionRuntimeState empty;
  fresh.restore_runtime_state(empty);
  EXPECT_EQ(fresh.oca_nonce, nonce);
  // No venue stored: an empty one, numbering from 1.
  EXPECT_EQ(fresh.queue_paper_order(request_for(zir::BrokerSide::Buy, 1), kT0), "paper:r1:00000001");
}

TEST_F(HandlerTest, RestoreWithoutRiskGateJudgesTheBoundaryByHistory) {
  // Neither record stores a risk gate. With an execution in the history the boundary is marked
  // untrusted at once; with none the handler waits for the history to be verified. The baseline
  // source is the same in both.
  struct Case {
    const char* name;
    bool with_execution;
    bool boundary_untrusted;
    bool awaiting_history_verification;
  };
  for (const Case& c : {Case{"one ingested execution", true, true, false}, Case{"no history", false, false, true}}) {
    zir::LiveExecutionRuntimeState state;
    if (c.with_execution) state.accounting.executions.push_back(execution_for("e1", kSym, zir::BrokerSide::Buy, 1, 10));
    auto handler = handler_for();
    handler.restore_runtime_state(state);
    const auto& runtime = handler.risk_gate.runtime();
    EXPECT_EQ(runtime.boundary_untrusted, c.boundary_untrusted) << c.name;
    EXPECT_EQ(runtime.awaiting_history_verification, c.awaiting_history_verification) << c.name;
    EXPECT_EQ(runtime.baseline_source, zir::RiskBaselineSource::UntrustedBoundary) << c.name;
  }
}

TEST_F(HandlerTest, RestoreTurnsUndispatchedScaleOutsIntoReductionsOfTheirRequest) {
  using zir::IntentQtyPolicy;
  zir::LiveExecutionRuntimeState state;
  // The three intents share the policy and a request for 30 and differ in one respect each: the
  // second already has a broker id, and the third is a plain sell. Just the first, a scale-out
  // without a broker id, becomes a reduction by its requested 30.
  auto scale_out = planned_intent("intent-1", zir::ZirOrderRole::ScaleOutLong, IntentQtyPolicy::close_filled_position(), 30);
  auto dispatched = scale_out;
  dispatched.intent_id = "intent-2";
  dispatched.broker_order_ids = {"o1"};
  auto sell = planned_intent("intent-3", zir::ZirOrderRole::Sell, IntentQtyPolicy::close_filled_position(), 30);
  for (const auto& i : {scale_out, dispatched, sell}) state.intents[i.intent_id] = i;
  auto handler = handler_for();
  handler.restore_runtime_state(state);
  EXPECT_EQ(handler.intents.at("intent-1").qty_policy, IntentQtyPolicy::reduce_position(30));
  EXPECT_EQ(handler.intents.at("intent-2").qty_policy, IntentQtyPolicy::close_filled_position());
  EXPECT_EQ(handler.intents.at("intent-3").qty_policy, IntentQtyPolicy::close_filled_position());
}

TEST_F(HandlerTest, RestoreCancelsRestingPaperEntriesWhenTheGateBlocksThem) {
  auto source = handler_for();
  const std::string entry = source.queue_paper_order(request_for(zir::BrokerSide::Buy, 5), kT0);
  const std::string exit = source.queue_paper_order(request_for(zir::BrokerSide::Sell, 5), kT0);
  auto state = source.runtime_state();
  // The halt is written into the stored state, not into a running handler, so restore itself has
  // to apply the gate to orders already resting in the venue.
  state.risk_gate->daily_halted = true;
  auto restored = handler_for();
  restored.restore_runtime_state(state);
  EXPECT_EQ(restored.paper_venue.order(entry)->state, zir::PaperOrderState::Cancelled);
  // The sell reduces risk, so the halt leaves it waiting for market data while the buy is
  // cancelled.
  EXPECT_EQ(restored.paper_venue.order(exit)->state, zir::PaperOrderState::AwaitingMarketData);
}

}  // namespace
