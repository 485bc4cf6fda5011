// The bracket action driver and the rehydration against the in-process fake
// gateway: each placement outcome and its event, amendments and
// cancellations, the actions of a bracket that is gone, and the rebuilding
// of brackets and timed orders from the broker's order list.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "futulink/engine_tasks.h"
#include "futulink/push/bracket_driver.h"
#include "futulink_test_support.h"
#include "loop_fixtures.h"

namespace {

using futulink::FutuOrderId;
using futulink::LiveBracketAction;
using futulink::LiveBracketActions;
using futulink_test::Json;
using futulink_test::kRun;
using futulink_test::order_id;
using futulink_test::Published;
using quenlor::testing::FakeOpend;

// Spliced as text into the scripted replies. Its account id is the one the events and requests
// below are expected to carry.
const std::string kUsHeader = R"({"trd_env": 1, "acc_id": 281756475296104, "trd_market": 2})";

// A bracket whose entry (order 10) filled 40: both legs to place.
futulink::BracketRegistryHandle armed_bracket(LiveBracketActions& actions,
                                              futulink::LiveBracketRegistry registry =
                                                  futulink::LiveBracketRegistry::in_memory()) {
  // The order matters: the bracket has to exist before its entry's order id can be recorded, and
  // the fill finds the bracket through that id. The fill of 40 then yields the placements handed
  // back through `actions`, which the caller can change or drive later.
  auto brackets = futulink_test::bracket_registry(std::move(registry));
  EXPECT_TRUE(brackets->value.register_bracket(kRun, futulink_test::take_profit(), futulink_test::stop_loss()).ok());
  EXPECT_TRUE(brackets->value.record_parent_order(kRun, order_id(10)).ok());
  auto placed = brackets->value.on_fill_update("f1", order_id(10), 40);
  EXPECT_TRUE(placed.ok());
  if (placed.ok()) actions = placed.value();
  return brackets;
}

// Drives `actions` on a connection to `opend`; what was published.
std::vector<Published> drive(const FakeOpend& opend, const futulink::BracketRegistryHandle& brackets,
                             LiveBracketActions actions,
                             std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  futulink_test::Capture capture;
  opend_test::run_async([&]() -> boost::asio::awaitable<int> {
    // The driver takes the client through a shared slot, not directly. The timeout is a parameter
    // so that tests of unanswered requests need not wait five seconds.
    auto slot = std::make_shared<futulink::SharedClient>(
        co_await futulink_test::handshaken_client(opend.port(), {.request_timeout = timeout}));
    co_await futulink::drive_bracket_actions(capture.sender(), std::move(actions), slot, brackets);
    // Lets go of the connection while the coroutine is still running, after the driver has
    // finished with it.
    slot->client = futu_opend::FutuClient();
    co_return 0;
  });
  return capture.take();
}

std::string place_reply(const std::string& leg, const std::string& s2c_ids) {
  // Both legs are sent as 2202, so the rule tells them apart by remark; a `leg` other than "tp"
  // means the stop-loss. `s2c_ids` is pasted directly behind the header object and must therefore
  // start with a comma.
  return R"({"on": {"proto_id": 2202, "c2s.remark": ")" + std::string(leg == "tp" ? "quenlor:r7:AAPL:tp:1" : "quenlor:r7:AAPL:sl:2") +
         R"("}, "reply": {"ret_type": 0, "s2c": {"header": )" + kUsHeader + s2c_ids + "}}}";
}

TEST(BracketDriver, AnEmptyListSendsAndPublishesNothing) {
  FakeOpend opend(R"({"rules": []})");
  auto brackets = futulink_test::bracket_registry();
  EXPECT_TRUE(drive(opend, brackets, {}).empty());
  // 2202 carries the placements and 2205 the amendments and cancellations, so neither kind was
  // sent.
  EXPECT_TRUE(opend.requests(2202).empty());
  EXPECT_TRUE(opend.requests(2205).empty());
}

TEST(BracketDriver, AnExtendedIdAloneIsRecordedAndNoIdIsLeftForAdoption) {
  LiveBracketActions actions;
  auto brackets = armed_bracket(actions);
  ASSERT_EQ(futulink_test::describe(actions), (std::vector<std::string>{"place TakeProfit 40", "place StopLoss 40"}));
  // The take-profit is answered with an extended id only, padded with blanks. The stop-loss gets 0
  // and a blank text, which both count as no id although the fields are present.
  FakeOpend opend(std::string(R"({"rules": [)") + place_reply("tp", R"(, "order_id_ex": " X ")") + "," +
                  place_reply("sl", R"(, "order_id": 0, "order_id_ex": "   ")") + "]}");
  const auto published = drive(opend, brackets, actions);
  ASSERT_EQ(published.size(), 2u);
  EXPECT_EQ(published[0].topic, "futu:bracket");
  // The blanks around X are gone from the event's own order_id_ex, while "data" repeats the reply
  // unchanged. The numeric id that was not sent shows as 0.
  EXPECT_EQ(published[0].payload.dump(),
            R"({"ok":true,"broker_accepted":true,"action":"place","run_key":"r7:AAPL","leg":"TakeProfit","qty":40.0,"order_id":0,"order_id_ex":"X","state_error":null,"data":{"ret_type":0,"ret_msg":null,"err_code":null,"s2c":{"header":{"trd_env":1,"acc_id":281756475296104,"trd_market":2},"order_id":null,"order_id_ex":" X "}}})");
  // The broker answered with success, so the order may well exist, but nothing identifies it. It
  // is reported as ambiguous and the leg stays without an id, instead of being recorded as order
  // 0.
  EXPECT_EQ(published[1].payload.dump(),
            R"({"ok":false,"ambiguous":true,"action":"place","run_key":"r7:AAPL","leg":"StopLoss","qty":40.0,"error":"PlaceOrder was accepted without an order id; awaiting push adoption","data":{"ret_type":0,"ret_msg":null,"err_code":null,"s2c":{"header":{"trd_env":1,"acc_id":281756475296104,"trd_market":2},"order_id":0,"order_id_ex":"   "}}})");
  const futulink::LiveBracket* bracket = brackets->value.find(kRun);
  ASSERT_NE(bracket, nullptr);
  EXPECT_EQ(bracket->take_profit_id, (FutuOrderId{0, "X"}));
  EXPECT_EQ(bracket->stop_loss_id, std::nullopt);
  // The quantity sent is the action's; the take-profit went first, each with
  // a serial of its own.
  const auto requests = opend.requests(2202);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["request"]["c2s"]["remark"], "quenlor:r7:AAPL:tp:1");
  EXPECT_EQ(requests[0]["request"]["c2s"]["qty"], 40.0);
  // Equal serials would make the two requests look like one and the same packet.
  EXPECT_NE(requests[0]["request"]["c2s"]["packet_id"]["serial_no"],
            requests[1]["request"]["c2s"]["packet_id"]["serial_no"]);
}

TEST(BracketDriver, ATimeOutIsAmbiguousAndTheNextActionStillRuns) {
  LiveBracketActions actions;
  auto brackets = armed_bracket(actions);
  // The first rule keeps silent on the take-profit; the second matches the remaining 2202 request,
  // the stop-loss, and refuses it.
  FakeOpend opend(R"({"rules": [
      {"on": {"proto_id": 2202, "c2s.remark": "quenlor:r7:AAPL:tp:1"}, "no_reply": true},
      {"on": {"proto_id": 2202}, "reply": {"ret_type": -1, "ret_msg": "insufficient"}}]})");
  const auto published = drive(opend, brackets, actions, std::chrono::milliseconds(300));
  ASSERT_EQ(published.size(), 2u);
  // A timeout does not tell whether the order reached the broker, hence "ambiguous". The refusal
  // below is a definite answer and lacks that key.
  EXPECT_EQ(published[0].payload.dump(),
            R"({"ok":false,"ambiguous":true,"action":"place","run_key":"r7:AAPL","leg":"TakeProfit","qty":40.0,"error":"Timeout: await response"})");
  EXPECT_EQ(published[1].payload.dump(),
            R"({"ok":false,"action":"place","run_key":"r7:AAPL","leg":"StopLoss","qty":40.0,"state_error":null,"data":{"ret_type":-1,"ret_msg":"insufficient","err_code":null,"s2c":null}})");
  // The unanswered leg stays armed (never placed again); the refused one is
  // rolled back for the next reconciliation.
  const futulink::LiveBracket* bracket = brackets->value.find(kRun);
  ASSERT_NE(bracket, nullptr);
  EXPECT_EQ(bracket->state.tp_armed, 40.0);
  EXPECT_EQ(bracket->state.sl_armed, 0.0);
  // One request per leg: the timeout did not lead to a second attempt.
  EXPECT_EQ(opend.requests(2202).size(), 2u);
}

TEST(BracketDriver, ARegistryThatCannotWriteIsReportedNotRetried) {
  futulink_test::StateHome home;
  auto loaded = futulink::LiveBracketRegistry::load_from_path(home.brackets());
  ASSERT_TRUE(loaded.ok());
  LiveBracketActions actions;
  auto brackets = armed_bracket(actions, std::move(loaded).value());
  // Blocked only after armed_bracket, whose own steps must still be written; from here on each
  // change to the registry fails to persist.
  home.block(home.brackets());
  // One leg is accepted and the other refused, so that both follow-up writes are tried: recording
  // an id, and rolling a leg back.
  FakeOpend opend(std::string(R"({"rules": [)") + place_reply("tp", R"(, "order_id": 21)") +
                  R"(, {"on": {"proto_id": 2202}, "reply": {"ret_type": -1}}]})");
  const auto published = drive(opend, brackets, actions);
  ASSERT_EQ(published.size(), 2u);
  // Accepted by the broker, not recorded: "ok" false, the order stays bindable by its remark.
  EXPECT_EQ(published[0].payload["ok"], false);
  EXPECT_EQ(published[0].payload["broker_accepted"], true);
  EXPECT_EQ(published[0].payload["order_id"], 21);
  EXPECT_THAT(published[0].payload["state_error"].get<std::string>(), ::testing::StartsWith("failed to persist "));
  // Undoing the refused leg is a change that needs writing as well, so this event has a
  // state_error too.
  EXPECT_THAT(published[1].payload["state_error"].get<std::string>(), ::testing::StartsWith("failed to persist "));
  // The id that could not be written is not kept in memory either, so memory does not run ahead of
  // the file.
  EXPECT_EQ(brackets->value.find(kRun)->take_profit_id, std::nullopt);
  EXPECT_EQ(opend.requests(2202).size(), 2u);
}

TEST(BracketDriver, AmendmentsAndCancellations) {
  LiveBracketActions actions;
  auto brackets = armed_bracket(actions);
  // The legs are given ids first, so that the amendments below refer to orders of a tracked
  // bracket.
  ASSERT_TRUE(brackets->value.record_child_order(kRun, futulink::Leg::TakeProfit, order_id(21)).ok());
  ASSERT_TRUE(brackets->value.record_child_order(kRun, futulink::Leg::StopLoss, FutuOrderId{22, "E22"}).ok());
  // The first rule refuses only the cancellation of order 22; the other 2205 requests are accepted
  // by the second. The conn_id of 9 is set here so that it can be recognised in the packet_id of
  // the requests.
  FakeOpend opend(R"({"init": {"conn_id": 9}, "rules": [
      {"on": {"proto_id": 2205, "c2s.modify_order_op": 2, "c2s.order_id": 22}, "reply": {"ret_type": -1, "ret_msg": "gone"}},
      {"on": {"proto_id": 2205}, "reply": {"ret_type": 0, "s2c": {"header": )" + kUsHeader + R"(, "order_id": 21}}}]})");
  const auto tp = futulink_test::take_profit();
  const auto sl = futulink_test::stop_loss();
  // Three ways of naming an order: by number alone, by extended id alone, and by both. The second
  // must still be matched to the stop-loss leg, which was recorded as 22 with "E22".
  const auto published = drive(opend, brackets,
                               {LiveBracketAction{LiveBracketAction::Modify{order_id(21), tp, 30}},
                                LiveBracketAction{LiveBracketAction::Modify{FutuOrderId{0, "E22"}, sl, 30}},
                                LiveBracketAction{LiveBracketAction::Cancel{FutuOrderId{22, "E22"}, sl}}});
  ASSERT_EQ(published.size(), 3u);
  EXPECT_EQ(published[0].payload.dump(),
            R"({"ok":true,"action":"amend","order_id":21,"order_id_ex":null,"data":{"ret_type":0,"ret_msg":null,"err_code":null,"s2c":{"header":{"trd_env":1,"acc_id":281756475296104,"trd_market":2},"order_id":21,"order_id_ex":null}}})");
  EXPECT_EQ(published[1].payload["order_id_ex"], "E22");
  EXPECT_EQ(published[2].payload.dump(),
            R"({"ok":false,"action":"cancel","order_id":22,"order_id_ex":"E22","data":{"ret_type":-1,"ret_msg":"gone","err_code":null,"s2c":null}})");
  const auto requests = opend.requests(2205);
  ASSERT_EQ(requests.size(), 3u);
  Json amend = requests[0]["request"]["c2s"];
  EXPECT_EQ(amend["packet_id"]["conn_id"], 9);
  // The serial in packet_id is not a fixed value, so it is removed before the exact comparison;
  // conn_id has been checked by then.
  amend.erase("packet_id");
  // Operation 1 changes the order, and 30 is its new quantity. The prices are left null, so only
  // the quantity is asked to change.
  EXPECT_EQ(amend.dump(),
            R"({"header":{"trd_env":1,"acc_id":281756475296104,"trd_market":2},"order_id":21,"modify_order_op":1,"for_all":null,"trd_market":null,"qty":30.0,"price":null,"adjust_price":null,"adjust_side_and_limit":null,"aux_price":null,"trail_type":null,"trail_value":null,"trail_spread":null,"order_id_ex":null})");
  // The numeric field is sent as 0 and the extended id does the naming.
  EXPECT_EQ(requests[1]["request"]["c2s"]["order_id"], 0);
  EXPECT_EQ(requests[1]["request"]["c2s"]["order_id_ex"], "E22");
  const Json cancel = requests[2]["request"]["c2s"];
  EXPECT_EQ(cancel["modify_order_op"], 2);
  // A cancellation, operation 2, carries no quantity.
  EXPECT_TRUE(cancel["qty"].is_null());
}

TEST(BracketDriver, AModificationWithoutAnAnswerIsReportedAndNotSentAgain) {
  FakeOpend opend(R"({"rules": [{"on": {"proto_id": 2205}, "no_reply": true}]})");
  // The registry is empty, which does not hold back a cancellation. Unlike a placement that timed
  // out, the event has no "ambiguous" key.
  const auto published =
      drive(opend, futulink_test::bracket_registry(),
            {LiveBracketAction{LiveBracketAction::Cancel{FutuOrderId{23, "E23"}, futulink_test::stop_loss()}}},
            std::chrono::milliseconds(300));
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].payload.dump(),
            R"({"ok":false,"action":"cancel","order_id":23,"order_id_ex":"E23","error":"Timeout: await response"})");
  EXPECT_EQ(opend.requests(2205).size(), 1u);
}

TEST(BracketDriver, APlaceOrAmendForABracketNoLongerTrackedIsNotSentButACancelIs) {
  LiveBracketActions actions;
  auto brackets = armed_bracket(actions);
  // Removed after its actions were worked out, as when a bracket ends while its actions are still
  // waiting to run. The list then holds two placements, to which an amendment and a cancellation
  // are added.
  ASSERT_TRUE(brackets->value.remove(kRun).ok());
  FakeOpend opend(R"({"rules": [{"on": {"proto_id": 2205}, "reply": {"ret_type": 0}}]})");
  actions.push_back(LiveBracketAction{LiveBracketAction::Modify{order_id(21), futulink_test::take_profit(), 30}});
  actions.push_back(LiveBracketAction{LiveBracketAction::Cancel{order_id(22), futulink_test::stop_loss()}});
  const auto published = drive(opend, brackets, actions);
  ASSERT_EQ(published.size(), 4u);
  // A skipped action counts as "ok": true, since nothing went wrong, but it still gets an event of
  // its own so that the number of events matches the number of actions.
  EXPECT_EQ(published[0].payload.dump(),
            R"({"ok":true,"action":"place","run_key":"r7:AAPL","skipped":"bracket no longer tracked"})");
  EXPECT_EQ(published[1].payload["skipped"], "bracket no longer tracked");
  EXPECT_EQ(published[2].payload.dump(),
            R"({"ok":true,"action":"amend","order_id":21,"skipped":"bracket no longer tracked"})");
  EXPECT_EQ(published[3].payload["action"], "cancel");
  EXPECT_TRUE(opend.requests(2202).empty());
  // Two 2205 actions were driven and one arrived. Its operation is 2, so it is the cancellation.
  ASSERT_EQ(opend.requests(2205).size(), 1u);
  EXPECT_EQ(opend.requests(2205)[0]["request"]["c2s"]["modify_order_op"], 2);
}

// ---- rehydration

std::string order_entry(const std::string& remark, std::uint64_t id, int status, double qty, double filled) {
  // The text is assembled without escaping, so a remark must not contain quotes or backslashes.
  // std::to_string writes 100 as 100.000000, which is still a valid JSON number.
  return R"({"trd_side": 1, "order_type": 1, "order_status": )" + std::to_string(status) + R"(, "order_id": )" +
         std::to_string(id) + R"(, "code": "AAPL", "name": "", "qty": )" + std::to_string(qty) +
         R"(, "fill_qty": )" + std::to_string(filled) + R"(, "create_time": "", "update_time": "", "remark": ")" + remark + R"("})";
}

std::string order_list_script(const std::vector<std::string>& orders, const std::string& more_rules = "") {
  std::string list;
  for (const std::string& order : orders) list += (list.empty() ? "" : ",") + order;
  // `more_rules` goes in front of the order list rule, so when it is not empty it has to end with
  // a comma.
  return R"({"rules": [)" + more_rules + R"({"on": {"proto_id": 2201}, "reply": {"ret_type": 0, "s2c": {"header": )" +
         kUsHeader + R"(, "order_list": [)" + list + "]}}}]}";
}

std::vector<Published> rehydrate(const FakeOpend& opend, const futulink::BracketRegistryHandle& brackets,
                                 const futulink::TimedRegistryHandle& timed = futulink_test::timed_registry(),
                                 std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  futulink_test::Capture capture;
  opend_test::run_async([&]() -> boost::asio::awaitable<int> {
    // Here the client is passed directly, without the shared slot that drive() sets up. The same
    // capture receives the events of placements made on the way and the closing event of the
    // account.
    auto client = co_await futulink_test::handshaken_client(opend.port(), {.request_timeout = timeout});
    co_await futulink::rehydrate_brackets_from_client(capture.sender(), client, brackets, timed);
    co_return 0;
  });
  return capture.take();
}

// Differs from armed_bracket in that no entry order id and no fill are recorded. Whatever a test
// later finds out about the entry must have come from the broker's order list.
futulink::BracketRegistryHandle staged(futulink::LiveBracketRegistry registry = futulink::LiveBracketRegistry::in_memory()) {
  auto brackets = futulink_test::bracket_registry(std::move(registry));
  EXPECT_TRUE(brackets->value.register_bracket(kRun, futulink_test::take_profit(), futulink_test::stop_loss()).ok());
  return brackets;
}

TEST(Rehydration, NothingTrackedAsksNothing) {
  FakeOpend opend(order_list_script({}));
  // With no bracket to restore there is no account to ask about, so neither the 2008 subscription
  // nor the 2201 list is requested.
  EXPECT_TRUE(rehydrate(opend, futulink_test::bracket_registry()).empty());
  EXPECT_TRUE(opend.requests(2008).empty());
  EXPECT_TRUE(opend.requests(2201).empty());
}

TEST(Rehydration, OneSubscriptionOneListAndOneEventPerAccount) {
  auto brackets = staged();
  auto second_tp = futulink_test::spec("quenlor:r8:MSFT:tp:1", 10, 400.0, "MSFT");
  // A second bracket in the same account, with a take-profit but no stop-loss. Work is grouped by
  // account, so two brackets must still lead to one request of each kind.
  ASSERT_TRUE(brackets->value.register_bracket("r8:MSFT", second_tp, std::nullopt).ok());
  FakeOpend opend(R"({"rules": [{"on": {"proto_id": 2201}, "reply": {"ret_type": 0}}]})");
  const auto published = rehydrate(opend, brackets);
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].topic, "futu:bracket");
  // No s2c: no orders, fine.
  EXPECT_EQ(published[0].payload.dump(),
            R"({"ok":true,"action":"rehydrate","account":281756475296104,"orders":0,"state_error":null})");
  ASSERT_EQ(opend.requests(2008).size(), 1u);
  EXPECT_EQ(opend.requests(2008)[0]["request"]["c2s"]["acc_id_list"].dump(), "[281756475296104]");
  ASSERT_EQ(opend.requests(2201).size(), 1u);
  // No status filter is sent, so finished orders are not excluded by the request; an entry that
  // was filled or cancelled in the meantime matters as much as an open one. The broker is also
  // asked to refresh its cache.
  EXPECT_EQ(opend.requests(2201)[0]["request"]["c2s"].dump(),
            R"({"header":{"trd_env":1,"acc_id":281756475296104,"trd_market":2},"filter_conditions":null,"filter_status_list":[],"refresh_cache":true})");
}

TEST(Rehydration, FailuresSkipTheAccount) {
  struct Case {
    std::string script;
    std::string event;
  };
  // The subscription is refused, then the list is refused, then the list goes unanswered. A
  // refused subscription is reported by its message under "error", while a refused list has the
  // whole reply under "data".
  const std::vector<Case> cases = {
      {R"({"rules": [{"on": {"proto_id": 2008}, "reply": {"ret_type": -1, "ret_msg": "not allowed"}}]})",
       R"({"ok":false,"action":"rehydrate","account":281756475296104,"error":"not allowed"})"},
      {R"({"rules": [{"on": {"proto_id": 2201}, "reply": {"ret_type": -1, "ret_msg": "busy"}}]})",
       R"({"ok":false,"action":"rehydrate","account":281756475296104,"data":{"ret_type":-1,"ret_msg":"busy","err_code":null,"s2c":null}})"},
      {R"({"rules": [{"on": {"proto_id": 2201}, "no_reply": true}]})",
       R"({"ok":false,"action":"rehydrate","account":281756475296104,"error":"Timeout: await response"})"},
  };
  for (const Case& c : cases) {
    auto brackets = staged();
    FakeOpend opend(c.script);
    const auto published = rehydrate(opend, brackets, futulink_test::timed_registry(), std::chrono::milliseconds(300));
    ASSERT_EQ(published.size(), 1u) << c.script;
    EXPECT_EQ(published[0].payload.dump(), c.event);
    // Failing to learn the state of the orders is no reason to drop the bracket: it has to stay
    // for a later attempt.
    EXPECT_NE(brackets->value.find(kRun), nullptr);
  }
}

TEST(Rehydration, AnEntryCancelledUnfilledWhileAwayEndsItsBracket) {
  auto brackets = staged();
  // Status 15 with 0 of 100 filled. The entry's id was never recorded, so the run key r7:AAPL
  // inside the remark is what ties order 10 to its bracket.
  FakeOpend opend(order_list_script({order_entry("quenlor:r7:AAPL:entry:0", 10, 15, 100, 0)}));
  const auto published = rehydrate(opend, brackets);
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].payload.dump(),
            R"({"ok":true,"action":"rehydrate","account":281756475296104,"orders":1,"state_error":null})");
  // Without a filled entry there is no position for the legs to close, so the bracket goes and
  // nothing is placed.
  EXPECT_EQ(brackets->value.find(kRun), nullptr);
  EXPECT_TRUE(opend.requests(2202).empty());
}

TEST(Rehydration, AnEntryFilledWhileAwayPlacesBothLegsBeforeItsEvent) {
  auto brackets = staged();
  // The entry comes back fully filled. The second order belongs to no bracket: it is counted in
  // the event's "orders" of 2 but changes nothing else.
  FakeOpend opend(order_list_script({order_entry("quenlor:r7:AAPL:entry:0", 10, 11, 100, 100),
                                     order_entry("not a bracket", 11, 5, 1, 0)},
                                    place_reply("tp", R"(, "order_id": 21)") + "," +
                                        place_reply("sl", R"(, "order_id": 22)") + ","));
  const auto published = rehydrate(opend, brackets);
  // Two placements and then the account's own event, so whoever sees "rehydrate" with "ok" knows
  // that the legs have already been sent. Each is for 100, the quantity the list reports as
  // filled.
  ASSERT_EQ(published.size(), 3u);
  EXPECT_EQ(published[0].payload["leg"], "TakeProfit");
  EXPECT_EQ(published[0].payload["qty"], 100.0);
  EXPECT_EQ(published[1].payload["leg"], "StopLoss");
  EXPECT_EQ(published[2].payload.dump(),
            R"({"ok":true,"action":"rehydrate","account":281756475296104,"orders":2,"state_error":null})");
  const futulink::LiveBracket* bracket = brackets->value.find(kRun);
  ASSERT_NE(bracket, nullptr);
  // Id 10 was learned from the list; 21 and 22 come from the replies to the placements made during
  // the rehydration.
  EXPECT_EQ(bracket->parent_id, order_id(10));
  EXPECT_EQ(bracket->take_profit_id, order_id(21));
  EXPECT_EQ(bracket->stop_loss_id, order_id(22));
}

TEST(Rehydration, AFailedWriteStopsThePassesAndTheActionsButNotTheTimedCompletion) {
  futulink_test::StateHome home;
  auto loaded = futulink::LiveBracketRegistry::load_from_path(home.brackets());
  ASSERT_TRUE(loaded.ok());
  auto brackets = staged(std::move(loaded).value());
  // The bracket is already on file; it is the writes during rehydration that fail. The timed
  // registry is separate and keeps working.
  home.block(home.brackets());
  auto timed = futulink_test::timed_registry();
  const std::int64_t now = 1'700'000'000'000;
  // Two timed orders, of which only the first appears in the broker's list, so that the second
  // shows whether others are touched. Both are due just after `now`, which is a fixed number, so
  // the registration does not depend on the clock.
  for (const char* id : {"pend-1", "pend-2"}) {
    ASSERT_TRUE(timed->value.register_inner(id, futulink::TimedSessionEdge::Open, now + 10, futulink_test::spec(id),
                                            std::nullopt, now, "place_timed_market").ok());
  }
  // The filled entry would call for two placements, and "pend-1" should complete its timed order.
  // The list thus has work for both registries, and only one of them can write.
  FakeOpend opend(order_list_script({order_entry("no bracket remark", 9, 11, 1, 1),
                                     order_entry("quenlor:r7:AAPL:entry:0", 10, 11, 100, 100),
                                     order_entry("pend-1", 12, 11, 100, 100)}));
  const auto published = rehydrate(opend, brackets, timed);
  // One event means that no placement was published, and "orders" still counts the whole list of
  // three.
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].payload["ok"], false);
  EXPECT_EQ(published[0].payload["orders"], 3);
  EXPECT_THAT(published[0].payload["state_error"].get<std::string>(), ::testing::StartsWith("failed to persist "));
  // Legs placed now could not be recorded, so the actions are held back when the bracket state
  // fails to persist.
  EXPECT_TRUE(opend.requests(2202).empty());
  // Restored: the entry's identity is not held.
  EXPECT_EQ(brackets->value.find(kRun)->parent_id, std::nullopt);
  // The order whose remark is a pending id settled that timed order only.
  EXPECT_EQ(timed->value.pending().count("pend-1"), 0u);
  EXPECT_EQ(timed->value.pending().count("pend-2"), 1u);
}

TEST(Rehydration, AFailedTimedCompletionQuarantinesTheOrderAndHoldsTheActions) {
  futulink_test::StateHome home;
  auto loaded = futulink::TimedOrderRegistry::load_from_path(home.timed());
  ASSERT_TRUE(loaded.ok());
  auto timed = futulink_test::timed_registry(std::move(loaded).value());
  const std::int64_t now = 1'700'000'000'000;
  ASSERT_TRUE(timed->value.register_inner("pend-1", futulink::TimedSessionEdge::Open, now + 10,
                                          futulink_test::spec("pend-1"), std::nullopt, now, "place_timed_market").ok());
  // The reverse of the test above: the timed registry cannot write, while the brackets are held in
  // memory and have no file that could fail.
  home.block(home.timed());
  auto brackets = staged();
  // The filled entry is there to give the brackets something to place; without it, the missing
  // 2202 requests below would prove nothing.
  FakeOpend opend(order_list_script({order_entry("quenlor:r7:AAPL:entry:0", 10, 11, 100, 100),
                                     order_entry("pend-1", 12, 11, 100, 100)}));
  const auto published = rehydrate(opend, brackets, timed);
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].payload["ok"], false);
  // Two writes fail one after the other, first the completion and then the quarantine. The second
  // message is appended to the first behind "; ", so neither is lost.
  EXPECT_THAT(published[0].payload["state_error"].get<std::string>(),
              ::testing::HasSubstr("; failed to quarantine accepted timed order: "));
  // The brackets themselves had no trouble, yet their legs are held back too: a failure in either
  // registry stops the placements.
  EXPECT_TRUE(opend.requests(2202).empty());
  // The mark is kept in memory even though it could not be written. The order stays in pending()
  // instead of being dropped, and the flag records that its outcome still has to be reconciled;
  // at() would throw if the entry were gone.
  EXPECT_TRUE(timed->value.pending().at("pend-1").awaiting_reconciliation);
}

}  // namespace
