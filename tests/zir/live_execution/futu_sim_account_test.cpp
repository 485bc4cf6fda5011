// A live run's dispatch against a Futu simulated (paper) account on the fake
// bridge, through the real Futu client: such an account cannot list the
// run's fills, so nothing is sent and the frontier ends with the reason.
#include <memory>

#include <nlohmann/json.hpp>

#include "live_execution_test_support.h"
#include "support/fake_bridge/fake_bridge.h"
#include "support/scoped_env.h"
#include "zir/bridge/futu/futu_data_provider.h"
#include "zir/live_execution/live_frontier.h"

namespace {

using namespace lexec_test;

// The variables are fixture members, so they are in place before the test body constructs its
// FutuDataProvider.
class FutuSimulatedAccount : public HandlerTest {
 protected:
  test_support::ScopedEnv acc_id_{"ZIR_FUTU_ACC_ID", std::string("281756")};
  test_support::ScopedEnv market_{"ZIR_FUTU_TRD_MARKET", std::string("US")};
  test_support::ScopedEnv env_{"ZIR_FUTU_TRD_ENV", std::string("simulate")};
  // No value is given here, unlike the three above, so the test does not lean on an unlock
  // password from the surrounding environment.
  test_support::ScopedEnv pwd_{"ZIR_FUTU_UNLOCK_PWD_MD5", std::nullopt};
};

TEST_F(FutuSimulatedAccount, ALiveDispatchSendsNothingAndSaysWhy) {
  const quenlor::testing::FakeBridge bridge(R"({"bridge":"futu","account":{}})");
  const std::filesystem::path cache = std::filesystem::temp_directory_path() / "futu_sim_account_cache";
  zir::FutuDataProvider futu(cache);
  futu.with_connection("127.0.0.1", bridge.pub_port(), bridge.cmd_port());
  // Precondition for the rest: a provider that could reconcile executions would not meet the
  // refusal this test is about, so the test stops here if it claims to.
  ASSERT_FALSE(futu.supports_execution_reconciliation());
  // The first pass has no stops and the second a 5 percent stop loss. Both are refused, but with
  // different reasons, and each pass builds its own handler so no intent carries over.
  for (const bool stops : {false, true}) {
    auto handler = broker_live_handler();
    FrontierBuilder frontier;
    frontier.daily(zir::SessionEdge::CanonicalClose, zir::SourceBarKind::CanonicalSessionBar);
    auto signals = signals_for("buy");
    if (stops) signals.stops = {zir::StopSpec{zir::StopType::StopTypeLoss, zir::StopMode::StopModePercent, 5, false}};
    frontier.update(kSym, signals);
    zir::PlannedLiveOrder order;
    order.ticker = kSym;
    order.action = "buy";
    order.request = request_for(zir::BrokerSide::Buy, 10);
    order.request.execution_mode = zir::ExecutionMode::Live;
    order.request.allow_live = true;
    order.request.client_order_id = "intent-a";
    order.intent_id = "intent-a";
    zir::LiveOrderIntent intent;
    intent.intent_id = "intent-a";
    intent.run_id = "r1";
    intent.ticker = kSym;
    intent.signal_session = intent.target_session = FrontierBuilder::session(14);
    intent.target_edge = zir::SessionEdge::CanonicalClose;
    intent.request = order.request;
    // The handler and the planned order hold the same intent under one id. The handler's copy is
    // the one checked after the refusal.
    handler.intents["intent-a"] = intent;
    order.intent = intent;
    std::vector<std::string> errors;
    EXPECT_EQ(failure([&] {
                zir::dispatch_planned_orders(handler, futu, frontier, {order}, {},
                                             [](const zir::LiveExecutionRuntimeState&) {}, errors);
              }),
              stops ? "broker environment cannot reconcile executions required for protected live entries"
                    : "broker environment cannot reconcile executions required for live order tracking");
    EXPECT_NE(handler.intents.at("intent-a").status, zir::LiveIntentStatus::Dispatching);  // never held: never sent
  }
  // The bridge outlives both passes, so one loop at the end covers the commands of both. Text that
  // is not a JSON object is labelled "invalid" and an object without type_ counts as "Ping", so
  // neither stops the scan.
  for (const auto& command : bridge.commands()) {
    const nlohmann::json text = nlohmann::json::parse(command.command);
    const std::string type = text.is_object() ? text.value("type_", "Ping") : "invalid";
    EXPECT_NE(type, "PlaceOrder");
    // No fill list is requested either: the refusal comes from what the provider says it supports,
    // not from a failed query.
    EXPECT_NE(type, "GetOrderFillList");
  }
  std::filesystem::remove_all(cache);
}

}  // namespace
