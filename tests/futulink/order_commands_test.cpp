// The order commands against the in-process fake gateway and its broker:
// PlaceOrder with tracked protective legs, PlaceBracket and its rule that
// an entry is never sent twice, the timed-order commands, CancelOrder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "futulink/push/push_hooks.h"
#include "futulink/timed/scheduler.h"
#include "futulink_test_support.h"
#include "loop_fixtures.h"
#include "support/captured_log.h"

namespace {

using futulink_test::command;
using futulink_test::Json;
using futulink_test::Published;
using quenlor::testing::FakeOpend;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::uint64_t kAcc = 5;
// An empty broker object turns on the fake's own broker, which accepts orders and numbers them
// from 9001 upwards. The tests use those ids to tell how many orders went out before.
const char* kBroker = R"({"broker": {}})";

// A PlaceOrderArg (buying 100 AAPL at market on US account 5 unless told
// otherwise); `more` continues the table (",\"price\":190").
struct Order {
  std::string remark;
  int side = 1;
  int order_type = 2;
  std::string code = "AAPL";
  std::string qty = "100";
  int market = 2;
  std::uint64_t acc = 5;
  std::string more;
};
// The text is glued together without escaping: strings in an Order must not hold quotes, and
// `more` starts with its own comma. An empty remark leaves the key out, so the argument carries no
// remark at all.
std::string table(const Order& o) {
  std::string out = R"({"header":{"acc_id":)" + std::to_string(o.acc) + R"(,"trd_market":)" +
                    std::to_string(o.market) + R"(},"trd_side":)" + std::to_string(o.side) + R"(,"order_type":)" +
                    std::to_string(o.order_type) + R"(,"code":")" + o.code + R"(","qty":)" + o.qty;
  if (!o.remark.empty()) out += R"(,"remark":")" + o.remark + "\"";
  return out + o.more + "}";
}
std::string order_table(const std::string& remark = "") { return table({.remark = remark}); }
std::string sell_table(const std::string& remark) { return table({.remark = remark, .side = 2}); }

// `field` is the argument's key inside the command and `table` its complete object text; a
// mismatch between `type` and `field` would produce a command without its argument.
std::string typed(const std::string& type, int req_id, const std::string& field, const std::string& table) {
  return command(R"({"type_":")" + type + R"(","req_id":)" + std::to_string(req_id) + R"(,")" + field + R"(":)" +
                 table + "}");
}
std::string place_order(int req_id, const std::string& table) { return typed("PlaceOrder", req_id, "place_order", table); }
// `children` is spliced in behind the parent and is either empty or starts with a comma, as kTp
// and kSl do, so both can be joined with +. The default parent buys and carries the entry remark
// of the same run.
std::string bracket(int req_id, const std::string& run_key, const std::string& children,
                    const std::string& parent = order_table("quenlor:r1:AAPL:entry:1")) {
  return typed("PlaceBracket", req_id, "place_bracket",
               R"({"run_key":")" + run_key + R"(","parent":)" + parent + children + "}");
}
// Both legs sell, on the account and symbol of the default parent, because PlaceBracket refuses
// children of the parent's side or of another account or security.
const std::string kTp =
    R"(,"take_profit":)" + table({.remark = "quenlor:r1:AAPL:tp:1", .side = 2, .order_type = 1, .more = R"(,"price":190)"});
const std::string kSl = R"(,"stop_loss":)" +
                        table({.remark = "quenlor:r1:AAPL:sl:1", .side = 2, .order_type = 3, .more = R"(,"aux_price":170)"});

// The fake gateway and registries that outlive one connection.
struct Bridge {
  explicit Bridge(const char* script = kBroker) : opend(script) {}

  // Runs the commands on a new connection and returns their replies;
  // everything published goes to `published`.
  std::vector<Json> run(const std::vector<std::string>& commands) {
    // The commands share one connection and run one after the other, so a later command sees what
    // the earlier ones left in the registries.
    return run_with([&](futulink_test::LoopState& state) -> boost::asio::awaitable<void> {
      for (const std::string& bytes : commands) co_await futulink::cmd::run_command(state.parts, bytes);
    });
  }
  // One scheduler tick at `now`.
  std::vector<Json> tick(std::int64_t now) {
    return run_with([&](futulink_test::LoopState& state) -> boost::asio::awaitable<void> {
      // The tick publishes and sends through the connection's own parts but works on the Bridge's
      // registries, so it acts on what an earlier run registered.
      futulink::TimedSchedulerParts parts{state.parts.publisher, timed, brackets, state.parts.client};
      co_await futulink::run_timed_tick(parts, now);
    });
  }
  template <class Body>
  std::vector<Json> run_with(Body body) {
    const std::size_t before = published.size();
    opend_test::run_async([&]() -> boost::asio::awaitable<int> {
      futulink_test::LoopState state(
          co_await futulink_test::handshaken_client(opend.port(), {.request_timeout = request_timeout}));
      // LoopState comes with fresh, empty registries. They are replaced before the body runs,
      // otherwise brackets and timed orders from an earlier connection would be gone and each run
      // would begin with nothing staged.
      state.parts.brackets = brackets;
      state.parts.timed = timed;
      co_await body(state);
      for (Published& p : state.capture.take()) published.push_back(std::move(p));
      co_return 0;
    });
    std::vector<Json> out;
    for (std::size_t i = before; i < published.size(); ++i) out.push_back(published[i].payload);
    return out;
  }
  std::vector<Json> on(std::string_view topic, std::size_t from = 0) const {
    std::vector<Json> out;
    for (std::size_t i = from; i < published.size(); ++i) {
      if (published[i].topic == topic) out.push_back(published[i].payload);
    }
    return out;
  }
  std::vector<Json> places() const { return opend.requests(2202); }
  // Null when no bracket has the key. The pointer leads into the registry, so look the bracket up
  // again after commands that may remove it.
  const futulink::LiveBracket* find(const std::string& run_key) const { return brackets->value.find(run_key); }

  FakeOpend opend;
  futulink::BracketRegistryHandle brackets = futulink_test::bracket_registry();
  futulink::TimedRegistryHandle timed = futulink_test::timed_registry();
  // Read anew by each run_with, so a test can shorten it after construction. Tests of a silent
  // broker set 300 ms to reach the timeout quickly.
  std::chrono::milliseconds request_timeout = std::chrono::seconds(5);
  std::vector<Published> published;
};

// ---- PlaceOrder

TEST(PlaceOrderCommand, APlainAcceptedOrderRepliesWithWhatWasSentAndTheBrokersAnswer) {
  Bridge bridge;
  const auto replies = bridge.run({place_order(3, table({.code = "  AAPL "}))});
  ASSERT_EQ(replies.size(), 1u);
  // `sent` repeats the code with its spaces as the caller gave it, while the request checked below
  // holds the trimmed "AAPL".
  EXPECT_EQ(replies[0].dump(),
            R"({"ok":true,"broker_accepted":true,"state_error":null,"req_id":3,"type":"PlaceOrder",)"
            R"("sent":{"proto_id":2202,"header":{"trd_env":1,"acc_id":5,"trd_market":2},"sec_market":2,)"
            R"("code":"  AAPL ","qty":100.0,"trd_side":1,"order_type":2,"tracked_protection":false,"tracked_exit":false},)"
            R"("data":{"ret_type":0,"ret_msg":null,"err_code":null,"s2c":{"header":{"trd_env":1,"acc_id":5,"trd_market":2},)"
            R"("order_id":9001,"order_id_ex":null}}})");
  const auto places = bridge.places();
  ASSERT_EQ(places.size(), 1u);
  const Json& c2s = places[0]["request"]["c2s"];
  EXPECT_EQ(c2s["code"], "AAPL");
  EXPECT_EQ(c2s["qty"], 100.0);
  // The packet id was drawn before the order's own frame serial.
  EXPECT_LT(c2s["packet_id"]["serial_no"].get<std::uint32_t>(), places[0]["serial"].get<std::uint32_t>());
  EXPECT_TRUE(bridge.brackets->value.brackets().empty());
}

TEST(PlaceOrderCommand, OnlyAWellFormedTpOrSlRemarkIsTrackedAsProtection) {
  Bridge bridge;
  // A tracked remark needs the run, the symbol, a lower-case tp or sl and a number behind it. The
  // first lacks the number, the second has TP in capitals; both still go out as plain orders,
  // which is why the third gets id 9003.
  const auto replies = bridge.run({place_order(1, sell_table("quenlor:r7:AAPL:tp")),
                                   place_order(2, sell_table("quenlor:r7:AAPL:TP:1")),
                                   place_order(3, sell_table("quenlor:r7:AAPL:tp:1"))});
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0]["sent"]["tracked_protection"], false);
  EXPECT_EQ(replies[1]["sent"]["tracked_protection"], false);
  EXPECT_EQ(replies[2]["sent"]["tracked_protection"], true);
  EXPECT_EQ(replies[2]["sent"]["tracked_exit"], false);
  EXPECT_EQ(replies[2]["ok"], true);
  // The bracket key is the run and symbol of the remark joined by a colon. No entry belongs to it,
  // hence standalone_protection.
  const futulink::LiveBracket* staged = bridge.find("r7:AAPL");
  ASSERT_NE(staged, nullptr);
  EXPECT_TRUE(staged->standalone_protection);
  ASSERT_TRUE(staged->take_profit_id.has_value());
  EXPECT_EQ(staged->take_profit_id->order_id, 9003u);
  EXPECT_EQ(bridge.brackets->value.brackets().size(), 1u);
}

TEST(PlaceOrderCommand, ARefusedProtectionSendsNothingAndARepeatedOneIsSentAgain) {
  Bridge bridge;
  // For a tracked leg the quantity is checked before the send; the NaN quantity of an untracked
  // order further down goes to the broker.
  auto replies = bridge.run({place_order(1, table({.remark = "quenlor:r7:AAPL:tp:1", .side = 2, .qty = "0"}))});
  EXPECT_EQ(replies[0].dump(),
            R"({"ok":false,"req_id":1,"type":"PlaceOrder","error":"tracked protective quantity must be finite and positive"})");
  EXPECT_THAT(bridge.places(), IsEmpty());
  replies = bridge.run({place_order(2, sell_table("quenlor:r7:AAPL:tp:1")), place_order(3, sell_table("quenlor:r7:AAPL:tp:1"))});
  EXPECT_EQ(replies[0]["ok"], true);
  EXPECT_EQ(replies[1]["ok"], true);
  // A repeat with the same remark is no duplicate here: both orders reach the broker, and the
  // bracket ends up pointing at the later one, 9002. PlaceBracket treats its entry the other way.
  EXPECT_EQ(bridge.places().size(), 2u);
  EXPECT_EQ(bridge.find("r7:AAPL")->take_profit_id->order_id, 9002u);
}

TEST(PlaceOrderCommand, TheBrokersVerdictDecidesWhatHappensToTheStagedLeg) {
  {
    // A refusal is a definite answer that no order exists, so the staged leg is taken out again
    // and the bracket, having nothing else, goes with it.
    Bridge refused(R"({"broker": {"place": "reject"}})");
    const auto replies = refused.run({place_order(1, sell_table("quenlor:r7:AAPL:sl:1"))});
    EXPECT_EQ(replies[0]["ok"], false);
    EXPECT_EQ(replies[0]["broker_accepted"], false);
    EXPECT_TRUE(replies[0]["state_error"].is_null());
    EXPECT_EQ(replies[0]["data"]["ret_msg"], "fake-opend broker: order rejected");
    EXPECT_FALSE(replies[0].contains("error"));
    EXPECT_EQ(refused.find("r7:AAPL"), nullptr);
  }
  {
    // A timeout does not tell whether the broker took the order. The leg stays staged without an
    // id, so that a later push can still be matched to it.
    Bridge silent(R"({"broker": {"place": "no_reply"}})");
    silent.request_timeout = std::chrono::milliseconds(300);
    const auto replies = silent.run({place_order(1, sell_table("quenlor:r7:AAPL:sl:1"))});
    EXPECT_EQ(replies[0].dump(),
              R"({"ok":false,"req_id":1,"type":"PlaceOrder","error":"Timeout: await response"})");
    const futulink::LiveBracket* staged = silent.find("r7:AAPL");
    ASSERT_NE(staged, nullptr);
    EXPECT_TRUE(staged->stop_loss.has_value());
    EXPECT_FALSE(staged->stop_loss_id.has_value());
  }
  {
    // Accepted, but without s2c there is no order id to record: the leg stays as after a timeout,
    // while the reply is still ok.
    Bridge bare(R"({"rules": [{"on": {"proto_id": 2202}, "reply": {"ret_type": 0}}]})");
    const auto replies = bare.run({place_order(1, sell_table("quenlor:r7:AAPL:sl:1"))});
    EXPECT_EQ(replies[0]["ok"], true);
    EXPECT_TRUE(replies[0]["data"]["s2c"].is_null());
    ASSERT_NE(bare.find("r7:AAPL"), nullptr);
    EXPECT_FALSE(bare.find("r7:AAPL")->stop_loss_id.has_value());
  }
}

// JSON has no NaN, so the echo shows null although the request went to the broker with the value
// given.
TEST(PlaceOrderCommand, ANonFiniteQuantityIsSentAsGivenAndShownAsNull) {
  Bridge bridge(R"({"rules": [{"on": {"proto_id": 2202}, "reply": {"ret_type": -1, "ret_msg": "bad qty"}}]})");
  const auto replies = bridge.run({place_order(1, table({.qty = "nan"}))});
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_TRUE(replies[0]["sent"]["qty"].is_null());
  EXPECT_EQ(bridge.places().size(), 1u);
}

TEST(PlaceOrderCommand, ATrackedExitIsCheckedStagedAndRecorded) {
  Bridge bridge;
  // The bracket is brought by hand to the state an exit needs: entry filled with 100, both legs
  // placed and known by id. The on_fill_update call is what opens the quantity, and its two steps
  // are the placements that record_child_order then answers.
  futulink::LiveBracketRegistry& registry = bridge.brackets->value;
  ASSERT_TRUE(registry.register_bracket("r7:AAPL", futulink_test::take_profit(), futulink_test::stop_loss()).ok());
  ASSERT_TRUE(registry.record_parent_order("r7:AAPL", futulink_test::order_id(10)).ok());
  ASSERT_EQ(registry.on_fill_update("f1", futulink_test::order_id(10), 100).value().size(), 2u);
  ASSERT_TRUE(registry.record_child_order("r7:AAPL", futulink::Leg::TakeProfit, futulink_test::order_id(11)).ok());
  ASSERT_TRUE(registry.record_child_order("r7:AAPL", futulink::Leg::StopLoss, futulink_test::order_id(12)).ok());
  const auto exit = [](const std::string& remark, const std::string& qty) {
    return table({.remark = remark, .side = 2, .qty = qty, .acc = futulink_test::kAccount});
  };
  const auto replies = bridge.run({place_order(1, exit("quenlor:r7:AAPL:exit:3", "0")),
                                   place_order(2, exit("quenlor:r9:AAPL:exit:1", "0")),
                                   place_order(3, exit("quenlor:r7:AAPL:exit:3", "100"))});
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0]["error"], "tracked explicit exit quantity must be finite and positive");
  EXPECT_EQ(replies[1]["sent"]["tracked_exit"], false);  // no bracket r9:AAPL: a plain order
  EXPECT_EQ(replies[2]["ok"], true);
  EXPECT_EQ(replies[2]["sent"]["tracked_exit"], true);
  // Recorded with the bracket; its fills will settle the legs.
  ASSERT_NE(bridge.find("r7:AAPL"), nullptr);
  ASSERT_TRUE(bridge.find("r7:AAPL")->exit_id.has_value());
  EXPECT_EQ(bridge.find("r7:AAPL")->exit_id->order_id, 9002u);
  EXPECT_EQ(bridge.places().size(), 2u);
}

// ---- PlaceBracket

TEST(PlaceBracketCommand, ChecksRunInOrderAndSendNothing) {
  struct Case {
    std::string command;
    const char* error;
  };
  const std::string other_account = R"(,"take_profit":)" + table({.remark = "quenlor:r1:AAPL:tp:1", .side = 2, .acc = 6});
  // A command is answered with one error although some break several rules, so the expected text
  // also fixes the order of the checks. The take-profit with a bare account header lacks both
  // market and code, and it is the market that is reported.
  const std::vector<Case> cases = {
      {typed("PlaceBracket", 1, "place_bracket", R"({"run_key":"r1"})"), "place_bracket.parent is required"},
      {bracket(1, "  ", kTp), "place_bracket.run_key is required"},
      {bracket(1, "r1", R"(,"stop_loss":{"header":{"acc_id":5,"trd_market":2}})"), "place_order.code is required"},
      {bracket(1, "r1", R"(,"take_profit":{"header":{"acc_id":5}})" + kSl),
       "trd_market is required (cannot be Unknown)"},
      {bracket(1, "r1", ""), "place_bracket requires at least one child"},
      {bracket(1, "r1", other_account), "place_bracket parent and children must share account and security"},
      {bracket(1, "r1", R"(,"take_profit":)" + table({.remark = "x", .side = 2, .code = "MSFT"})),
       "place_bracket parent and children must share account and security"},
      {bracket(1, "r1", kTp + R"(,"stop_loss":)" + order_table("quenlor:r1:AAPL:sl:1")),
       "place_bracket children must be on the opposite side of the parent"},
  };
  Bridge bridge;
  for (const Case& c : cases) {
    const auto replies = bridge.run({c.command});
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].dump(),
              R"({"ok":false,"req_id":1,"type":"PlaceBracket","error":")" + std::string(c.error) + "\"}")
        << c.error;
  }
  // 2008 is the account subscription that a valid bracket sends ahead of its entry; its absence
  // shows that the checks come before either request.
  EXPECT_THAT(bridge.opend.requests(2008), IsEmpty());
  EXPECT_THAT(bridge.places(), IsEmpty());
  EXPECT_TRUE(bridge.brackets->value.brackets().empty());
}

TEST(PlaceBracketCommand, AnAcceptedEntryIsRecordedAndARepeatAnswersWithItsIdentity) {
  Bridge bridge;
  // The run key is trimmed, so " r1 " and "r1" name one bracket. The second command matches it and
  // is answered from the registry; the third asks for a stop-loss that the staged bracket lacks,
  // and a repeat may not change the children.
  const auto replies = bridge.run({bracket(1, " r1 ", kTp), bracket(2, "r1", kTp),
                                   bracket(3, "r1", kTp + kSl)});
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0]["ok"], true);
  EXPECT_EQ(replies[0]["run_key"], "r1");
  EXPECT_EQ(replies[0]["parent_order_id"], 9001);
  EXPECT_EQ(replies[0]["has_take_profit"], true);
  EXPECT_EQ(replies[0]["has_stop_loss"], false);
  EXPECT_EQ(replies[0]["ambiguous"], false);
  EXPECT_TRUE(replies[0]["state"].is_null());
  EXPECT_EQ(replies[1].dump(), R"({"ok":true,"req_id":2,"type":"PlaceBracket","idempotent":true,"run_key":"r1",)"
                               R"("parent_order_id":9001,"parent_order_id_ex":null})");
  EXPECT_EQ(replies[2].dump(), R"({"ok":false,"req_id":3,"type":"PlaceBracket","error":)"
                               R"("bracket r1 is already staged with different protective children"})");
  EXPECT_EQ(bridge.places().size(), 1u);
  EXPECT_EQ(bridge.opend.requests(2008).size(), 3u);  // every valid command subscribes first
  ASSERT_NE(bridge.find("r1"), nullptr);
  EXPECT_EQ(bridge.find("r1")->parent_id->order_id, 9001u);
}

TEST(PlaceBracketCommand, AnEntryWhoseOutcomeIsUnknownIsNeverSentAgain) {
  // Same answer for both causes below: a lost reply and an accepted entry without an id leave a
  // staged bracket whose parent id is unknown, and sending again could buy twice.
  const std::string held =
      R"({"ok":false,"req_id":2,"type":"PlaceBracket","ambiguous":true,"run_key":"r1","error":)"
      R"("bracket parent is durably staged without a broker id; awaiting push/reconciliation instead of resubmitting"})";
  {
    Bridge silent(R"({"broker": {"place": "no_reply"}})");
    silent.request_timeout = std::chrono::milliseconds(300);
    const auto replies = silent.run({bracket(1, "r1", kTp), bracket(2, "r1", kTp)});
    EXPECT_EQ(replies[0].dump(), R"({"ok":false,"req_id":1,"type":"PlaceBracket","ambiguous":true,)"
                                 R"("state":"AwaitingReconciliation","error":"Timeout: await response"})");
    EXPECT_EQ(replies[1].dump(), held);
    EXPECT_EQ(silent.places().size(), 1u);
  }
  {
    Bridge bare(R"({"broker": {"place": "accept_without_id"}})");
    const auto replies = bare.run({bracket(1, "r1", kSl), bracket(2, "r1", kSl)});
    EXPECT_EQ(replies[0]["ok"], false);
    // ok is false although the broker accepted, because without an id the entry still has to be
    // reconciled.
    EXPECT_EQ(replies[0]["broker_accepted"], true);
    EXPECT_EQ(replies[0]["ambiguous"], true);
    EXPECT_EQ(replies[0]["state"], "AwaitingReconciliation");
    EXPECT_TRUE(replies[0]["parent_order_id"].is_null());
    EXPECT_TRUE(replies[0]["state_error"].is_null());
    EXPECT_EQ(replies[1].dump(), held);
    EXPECT_EQ(bare.places().size(), 1u);
  }
}

TEST(PlaceBracketCommand, ARefusedEntryRemovesTheBracketSoARepeatSubmitsAgain) {
  // The rule answers one request and is then used up, so the second entry falls through to the
  // accepting broker. Had the refused bracket stayed, the repeat would have met the held answer
  // instead and not been sent.
  Bridge bridge(R"({"broker": {}, "rules": [{"on": {"proto_id": 2202}, "times": 1,
                   "reply": {"ret_type": -1, "ret_msg": "insufficient buying power"}}]})");
  const auto replies = bridge.run({bracket(1, "r1", kTp), bracket(2, "r1", kTp)});
  EXPECT_EQ(replies[0].dump(), R"({"ok":false,"req_id":1,"type":"PlaceBracket","state_error":null,"data":)"
                               R"({"ret_type":-1,"ret_msg":"insufficient buying power","err_code":null,"s2c":null}})");
  EXPECT_EQ(replies[1]["ok"], true);
  EXPECT_EQ(bridge.places().size(), 2u);
}

TEST(PlaceBracketCommand, AFullRegistryRefusesANewBracketBeforeAnythingIsSent) {
  Bridge bridge;
  // Keys k0 to k4095 fill the registry without any network use. r1 is new and needs a slot, which
  // must be found before the entry is sent: an entry at the broker with no bracket to track it
  // would get no protective legs.
  for (std::size_t i = 0; i < futulink::kMaxBrackets; ++i) {
    ASSERT_TRUE(bridge.brackets->value.register_bracket("k" + std::to_string(i), futulink_test::take_profit(), std::nullopt)
                    .ok());
  }
  const auto replies = bridge.run({bracket(1, "r1", kTp)});
  EXPECT_EQ(replies[0]["error"], "bracket capacity reached (4096)");
  EXPECT_THAT(bridge.places(), IsEmpty());
}

// ---- the timed-order commands

std::int64_t soon() { return futulink::push::now_utc_ms() + 60'000; }

// An empty id, edge or order leaves its key out. `edge` is written as it stands, so a caller
// supplies its own quotes for a name or passes a bare number such as 3.
std::string timed_market(int req_id, const std::string& pending_id, const std::string& edge, std::int64_t fire,
                         const std::string& order = order_table()) {
  std::string table = "{";
  if (!pending_id.empty()) table += R"("pending_id":")" + pending_id + "\",";
  if (!edge.empty()) table += R"("session_edge":)" + edge + ",";
  table += R"("fire_at_utc_ms":)" + std::to_string(fire);
  if (!order.empty()) table += R"(,"order":)" + order;
  return typed("PlaceTimedMarket", req_id, "place_timed_market", table + "}");
}
std::string timed_bracket(int req_id, const std::string& pending_id, const std::string& run_key,
                          const std::string& edge, std::int64_t fire, const std::string& children,
                          const std::string& parent = order_table()) {
  return typed("PlaceTimedBracket", req_id, "place_timed_bracket",
               R"({"pending_id":")" + pending_id + R"(","run_key":")" + run_key + R"(","session_edge":)" + edge +
                   R"(,"fire_at_utc_ms":)" + std::to_string(fire) + R"(,"parent":)" + parent + children + "}");
}

TEST(TimedCommands, ArgumentsAreCheckedInOrder) {
  // A minute ahead, so that no case is turned down as late except the one that fires at 0.
  const std::int64_t fire = soon();
  struct Case {
    std::string command;
    std::string error;
  };
  // Where a command breaks two rules the earlier check wins: the second one has neither pending_id
  // nor order and is told about the id. The order inside a timed command goes through the same
  // checks as a PlaceOrder, hence the place_order prefix in its error.
  const std::vector<Case> cases = {
      {timed_market(1, "   ", "\"Open\"", fire), "place_timed_market.pending_id is required"},
      {timed_market(1, "", "\"Open\"", fire, ""), "place_timed_market.pending_id is required"},
      {timed_market(1, "a", "\"Unset\"", fire), "place_timed_market.session_edge must be Open or Close"},
      {timed_market(1, "a", "3", fire), "place_timed_market.session_edge must be Open or Close"},
      {timed_market(1, "a", "", fire), "place_timed_market.session_edge must be Open or Close"},
      {timed_market(1, "a", "\"Open\"", fire, ""), "place_timed_market.order is required"},
      {timed_market(1, "a", "\"Open\"", fire, R"({"header":{"acc_id":5,"trd_market":2}})"),
       "place_order.code is required"},
      {timed_market(1, "a", "\"Open\"", 0), "timed order a is late: target release 0 UTC ms has already passed"},
      {timed_bracket(1, "b", " ", "0", fire, kTp), "place_timed_bracket.run_key is required"},
      {timed_bracket(1, "b", "r1", "\"Open\"", fire, kTp, table({.market = 1})),
       "place_timed_bracket is supported only for Futu US accounts"},
      {timed_bracket(1, "b", "r1", "\"Open\"", fire, R"(,"take_profit":)" + order_table("x")),
       "place_timed_bracket children must be on the opposite side of the parent"},
  };
  Bridge bridge;
  for (const Case& c : cases) {
    const auto replies = bridge.run({c.command});
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0]["ok"], false) << c.error;
    EXPECT_TRUE(replies[0]["error"].get<std::string>().starts_with(c.error)) << replies[0].dump();
  }
  EXPECT_TRUE(bridge.timed->value.pending().empty());
}

TEST(TimedCommands, ARegistrationEchoesTheCommandAndARepeatRegistersOnce) {
  Bridge bridge;
  const std::int64_t fire = soon();
  // Padded ids and run keys are stored trimmed. The repeat of " abc " gives the same reply as the
  // first and no second entry, so two orders are pending: abc and b1.
  const auto replies = bridge.run({timed_market(1, " abc ", "\"Close\"", fire), timed_market(1, " abc ", "\"Close\"", fire),
                                   timed_bracket(2, "b1", " r1 ", "\"Open\"", fire, kSl)});
  ASSERT_EQ(replies.size(), 3u);
  const std::string f = std::to_string(fire);
  EXPECT_EQ(replies[0].dump(),
            R"({"ok":true,"req_id":1,"type":"PlaceTimedMarket","order_id_ex":"abc","session_edge":"Close",)"
            R"("fire_at_utc_ms":)" + f + R"(,"emulation":"continuous-market order near the RTH edge; not an auction print",)"
            R"("data":{"order_id_ex":"abc","session_edge":"Close","fire_at_utc_ms":)" + f + "}}");
  EXPECT_EQ(replies[1], replies[0]);
  EXPECT_EQ(replies[2].dump(),
            R"({"ok":true,"req_id":2,"type":"PlaceTimedBracket","order_id_ex":"b1","session_edge":"Open",)"
            R"("fire_at_utc_ms":)" + f + R"(,"run_key":"r1","has_take_profit":false,"has_stop_loss":true,)"
            R"("emulation":"timed continuous-market parent near the RTH edge with fill-driven software OCA children",)"
            R"("data":{"order_id_ex":"b1","session_edge":"Open","fire_at_utc_ms":)" + f + R"(,"run_key":"r1"}})");
  EXPECT_EQ(bridge.timed->value.pending().size(), 2u);
  EXPECT_EQ(bridge.timed->value.pending().at("abc").order.order_type, 2);
  EXPECT_THAT(bridge.places(), IsEmpty());
}

// ---- CancelOrder

std::string cancel(int req_id, const std::string& rest) {
  return typed("CancelOrder", req_id, "cancel_order", R"({"header":{"acc_id":5,"trd_market":2})" + rest + "}");
}

TEST(CancelOrderCommand, AHeldTimedOrderIsCancelledHereAndAnythingElseAtTheBroker) {
  Bridge bridge(R"({"rules": [{"on": {"proto_id": 2205}, "reply": {"ret_type": 0, "s2c": {"header":
                   {"trd_env": 1, "acc_id": 5, "trd_market": 2}, "order_id": 0}}}]})");
  const std::int64_t fire = soon();
  // Of these nine, three do not reach the broker: the registration, the sixth, which cancels T1
  // here, and the eighth, which names no order. The six requests are therefore commands 2, 3, 4,
  // 5, 7 and 9, and c2s(i) counts in that order.
  const auto replies = bridge.run({
      timed_bracket(1, "T1", "r1", "\"Open\"", fire, kTp),
      cancel(2, R"(,"order_id_ex":"t1")"),
      cancel(3, R"(,"order_id":123,"order_id_ex":"T1")"),
      cancel(4, R"(,"for_all":true,"order_id":99,"order_id_ex":"T1","trd_market":2)"),
      cancel(5, R"(,"order_id":77,"trd_market":2)"),
      cancel(6, R"(,"order_id_ex":"  T1  ")"),
      cancel(7, R"(,"order_id_ex":"T1")"),
      cancel(8, R"(,"order_id_ex":"   ")"),
      cancel(9, R"(,"for_all":true,"trd_market":7)"),
  });
  ASSERT_EQ(replies.size(), 9u);
  const auto modifies = bridge.opend.requests(2205);
  ASSERT_EQ(modifies.size(), 6u);
  const auto c2s = [&](std::size_t i) { return modifies[i]["request"]["c2s"]; };
  // "t1" is not "T1": the cancel goes to the broker.
  EXPECT_EQ(c2s(0)["order_id_ex"], "t1");
  // A numeric order id sends the cancel to the broker even though T1 is held here under the same
  // order_id_ex, and T1 stays pending.
  EXPECT_EQ(c2s(1)["order_id"], 123);
  EXPECT_EQ(c2s(1)["modify_order_op"], 2);
  EXPECT_EQ(c2s(1)["order_id_ex"], "T1");
  // for_all drops the given 99 and passes the market; T1 again survives, as the sixth command
  // still finds it.
  EXPECT_EQ(c2s(2)["order_id"], 0);
  EXPECT_EQ(c2s(2)["for_all"], true);
  EXPECT_EQ(c2s(2)["trd_market"], 2);
  EXPECT_TRUE(c2s(3)["trd_market"].is_null());  // only with for_all
  EXPECT_TRUE(c2s(3)["for_all"].is_null());
  EXPECT_EQ(replies[5].dump(), R"({"ok":true,"req_id":6,"type":"CancelOrder","cancelled_timed_order":"T1","state_errors":[]})");
  // With T1 gone, the same id is unknown here and the seventh command goes to the broker by
  // order_id_ex, with 0 in the numeric id.
  EXPECT_EQ(c2s(4)["order_id"], 0);
  EXPECT_EQ(c2s(4)["order_id_ex"], "T1");
  EXPECT_EQ(replies[6]["ok"], true);
  EXPECT_EQ(replies[6]["data"]["ret_type"], 0);
  EXPECT_EQ(replies[7]["error"], "cancel_order requires order_id/order_id_ex (unless for_all=true)");
  EXPECT_TRUE(c2s(5)["trd_market"].is_null());  // 7 reads as 0
  EXPECT_TRUE(bridge.timed->value.pending().empty());
}

TEST(CancelOrderCommand, ACancelledTimedBracketTakesItsStagedBracketAlong) {
  Bridge bridge;
  const std::int64_t fire = soon();
  bridge.run({timed_bracket(1, "T1", "r1", "\"Open\"", fire, kTp)});
  // Stages a bracket under the timed order's run key, built from the timed order's own leg. In
  // this state a cancel must clear both registries, or the leftover would keep r1 taken for a
  // later bracket.
  ASSERT_TRUE(bridge.brackets->value.register_bracket("r1", bridge.timed->value.pending().at("T1").bracket->take_profit
                                                                 ->into_live(),
                                                      std::nullopt)
                  .ok());
  const auto replies = bridge.run({cancel(2, R"(,"order_id_ex":"T1")")});
  EXPECT_EQ(replies[0]["ok"], true);
  EXPECT_EQ(bridge.find("r1"), nullptr);
  EXPECT_THAT(bridge.opend.requests(2205), IsEmpty());
}

TEST(CancelOrderCommand, ACleanUpThatCannotBeWrittenIsReportedButTheTimedOrderIsGone) {
  futulink_test::StateHome home;
  Bridge bridge;
  // File-backed in place of the in-memory default, and loaded while the path is still usable.
  // `home` is declared before `bridge`, so it outlives the registry that writes to it.
  bridge.brackets = futulink_test::bracket_registry(futulink::LiveBracketRegistry::load_from_path(home.brackets()).value());
  bridge.run({timed_bracket(1, "T1", "r1", "\"Open\"", soon(), kTp)});
  ASSERT_TRUE(bridge.brackets->value.register_bracket("r1", futulink_test::take_profit(), std::nullopt).ok());
  home.block(home.brackets());
  const auto replies = bridge.run({cancel(2, R"(,"order_id_ex":"T1")")});
  ASSERT_EQ(replies.size(), 1u);
  // The timed registry is a separate one and its removal succeeds, so the order will not fire; ok
  // is false since the staged bracket's removal could not be saved.
  EXPECT_EQ(replies[0]["ok"], false);
  ASSERT_EQ(replies[0]["state_errors"].size(), 1u);
  EXPECT_THAT(replies[0]["state_errors"][0].get<std::string>(), ::testing::HasSubstr("Is a directory"));
  EXPECT_FALSE(replies[0].contains("error"));
  EXPECT_TRUE(bridge.timed->value.pending().empty());
}

// ---- the scheduler and its reconciliation

constexpr std::int64_t kT = 1'900'000'000'000;

// `now` is the registration time, a minute before kT. It must precede `fire`, since registering a
// release that has already passed is refused; this is how an order that is late at kT gets in.
void register_market(Bridge& bridge, const std::string& id, std::int64_t fire, std::int64_t now = kT - 60'000) {
  auto holder = futulink_test::spec(id);
  holder.header = {1, kAcc, 2};
  holder.trd_side = 1;
  ASSERT_TRUE(bridge.timed->value.register_inner(id, futulink::TimedSessionEdge::Open, fire, holder, std::nullopt, now,
                                                 "place_timed_market")
                  .ok());
}

void register_bracket(Bridge& bridge, const std::string& id, std::int64_t fire) {
  auto parent = futulink_test::spec(id);
  parent.header = {1, kAcc, 2};
  parent.trd_side = 1;
  auto tp = futulink_test::take_profit();
  tp.header = parent.header;
  ASSERT_TRUE(bridge.timed->value.register_bracket(id, futulink::TimedSessionEdge::Close, fire, "r7:AAPL", parent, tp,
                                                   std::nullopt, kT - 60'000)
                  .ok());
}

TEST(TimedScheduler, ADueOrderIsReleasedOnceAndSettled) {
  Bridge bridge;
  // 29 seconds late is still within the limit of 30. It is registered first and due first, yet a2
  // is released before it: the registry goes by id, not by time.
  register_market(bridge, "late29", kT - 29'000);
  register_market(bridge, "a2", kT);
  const auto events = bridge.tick(kT);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].dump(),
            R"({"ok":true,"broker_accepted":true,"ambiguous":false,"state":null,"type":"TimedMarketReleased",)"
            R"("pending_id":"a2","session_edge":"Open","fire_at_utc_ms":1900000000000,"run_key":null,)"
            R"("broker_order_id":9001,"broker_order_id_ex":null,"state_error":null,"completion_error":null,)"
            R"("quarantine_error":null,"data":{"ret_type":0,"ret_msg":null,"err_code":null,"s2c":{"header":)"
            R"({"trd_env":1,"acc_id":5,"trd_market":2},"order_id":9001,"order_id_ex":null}}})");
  EXPECT_EQ(events[1]["pending_id"], "late29");
  EXPECT_EQ(events[1]["broker_order_id"], 9002);
  // One after the other, in the registry's order, each a market order of its remark.
  const auto places = bridge.places();
  ASSERT_EQ(places.size(), 2u);
  EXPECT_EQ(places[0]["request"]["c2s"]["remark"], "a2");
  EXPECT_EQ(places[1]["request"]["c2s"]["remark"], "late29");
  EXPECT_EQ(places[0]["request"]["c2s"]["order_type"], 2);
  EXPECT_TRUE(bridge.timed->value.pending().empty());
  EXPECT_THAT(bridge.tick(kT + 6'000), IsEmpty());
  EXPECT_EQ(bridge.places().size(), 2u);
}

TEST(TimedScheduler, AStaleOrderIsExpiredNotPlaced) {
  Bridge bridge;
  // The event shows 1899999969000, which is kT less 31000 ms: 31 seconds late, one past the limit
  // of 30.
  register_market(bridge, "old", kT - 31'000);
  const auto events = bridge.tick(kT);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].dump(),
            R"({"ok":false,"type":"TimedMarketExpired","pending_id":"old","session_edge":"Open","fire_at_utc_ms":)"
            R"(1899999969000,"error":"timed release is more than 30 seconds late after sidecar recovery; refusing to )"
            R"(misfire","state_errors":[]})");
  EXPECT_THAT(bridge.places(), IsEmpty());
}

TEST(TimedScheduler, AReleaseWithoutAnAnswerIsQuarantinedAndOnlyReconciled) {
  // This broker takes the order but does not answer, so the release times out with its outcome
  // unknown. The order stays registered, marked awaiting_reconciliation, and from then on a tick
  // looks for it in the broker's list instead of placing it.
  Bridge bridge(R"({"broker": {"place": "no_reply"}})");
  bridge.request_timeout = std::chrono::milliseconds(300);
  register_market(bridge, "m1", kT);
  auto events = bridge.tick(kT);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].dump(), R"({"ok":false,"ambiguous":true,"state":"AwaitingReconciliation",)"
                              R"("type":"TimedMarketReleaseAmbiguous","pending_id":"m1","error":"Timeout: await response",)"
                              R"("persistence_error":null})");
  EXPECT_TRUE(bridge.timed->value.pending().at("m1").awaiting_reconciliation);
  // The broker took it: the next tick finds it by its remark.
  events = bridge.tick(kT + 100);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].dump(),
            R"({"ok":true,"type":"TimedReleaseReconciled","pending_id":"m1","broker_order_id":9001,"broker_order_id_ex":null})");
  EXPECT_TRUE(bridge.timed->value.pending().empty());
  EXPECT_EQ(bridge.places().size(), 1u);
}

TEST(TimedScheduler, AReleaseThatNeverReachedTheBrokerStaysQuarantined) {
  // Closing the connection on the placement request keeps the order from the broker, yet to the
  // scheduler it looks like a lost answer. Not finding it in the list is no proof that it was
  // never taken, so it stays quarantined and is not sent again.
  Bridge bridge(R"({"broker": {}, "rules": [{"on": {"proto_id": 2202}, "close": true}]})");
  bridge.request_timeout = std::chrono::milliseconds(300);
  register_market(bridge, "m1", kT);
  auto events = bridge.tick(kT);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["type"], "TimedMarketReleaseAmbiguous");
  CapturedLog log(quenlor::log::Level::warn);
  // The first tick and the one at 60 seconds search the list; the one at 5 seconds, 4.9 after the
  // first search, comes too soon and is silent. Hence two warnings and two requests 2201 for three
  // ticks.
  for (std::int64_t at : {kT + 100, kT + 5'000, kT + 60'000}) EXPECT_THAT(bridge.tick(at), IsEmpty()) << at;
  EXPECT_EQ(log.containing("ambiguous timed release not present in refreshed broker order list").size(), 2u);
  EXPECT_TRUE(bridge.timed->value.pending().at("m1").awaiting_reconciliation);
  EXPECT_EQ(bridge.places().size(), 1u);
  EXPECT_EQ(bridge.opend.requests(2201).size(), 2u);
}

TEST(TimedScheduler, TimedBracketOutcomes) {
  {
    // A refusal is final: the timed order and the bracket staged for it are both removed. The
    // single request 2008 shows that a timed bracket subscribes to the account too.
    Bridge refused(R"({"broker": {"place": "reject"}})");
    register_bracket(refused, "b1", kT);
    const auto events = refused.tick(kT);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["type"], "TimedBracketReleaseRejected");
    EXPECT_EQ(events[0]["error"], "fake-opend broker: order rejected");
    EXPECT_EQ(events[0]["state_errors"], Json::array());
    EXPECT_EQ(events[0]["data"]["ret_type"], -1);
    EXPECT_EQ(refused.find("r7:AAPL"), nullptr);
    EXPECT_TRUE(refused.timed->value.pending().empty());
    EXPECT_EQ(refused.opend.requests(2008).size(), 1u);
  }
  {
    // Accepted without an id: the event says released but not ok, and both registries keep their
    // entries so that the broker's order can be identified later.
    Bridge bare(R"({"broker": {"place": "accept_without_id"}})");
    register_bracket(bare, "b1", kT);
    const auto events = bare.tick(kT);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["type"], "TimedBracketReleased");
    EXPECT_EQ(events[0]["ok"], false);
    EXPECT_EQ(events[0]["ambiguous"], true);
    EXPECT_EQ(events[0]["run_key"], "r7:AAPL");
    EXPECT_TRUE(events[0]["broker_order_id"].is_null());
    EXPECT_TRUE(bare.timed->value.pending().at("b1").awaiting_reconciliation);
    ASSERT_NE(bare.find("r7:AAPL"), nullptr);
    EXPECT_EQ(bare.places().size(), 1u);
  }
}

TEST(TimedScheduler, ATimedExitTheBracketRefusesIsDroppedUnsent) {
  Bridge bridge;
  ASSERT_TRUE(bridge.brackets->value.register_bracket("r7:AAPL", futulink_test::take_profit(), std::nullopt).ok());
  // The pending id doubles as the order's remark, so this one is recognised as an explicit exit of
  // r7:AAPL. Its bracket has had no entry fill, so there is nothing to exit and the release is
  // dropped before sending.
  register_market(bridge, "quenlor:r7:AAPL:exit:5", kT);
  const auto events = bridge.tick(kT);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].dump(), R"({"ok":false,"type":"TimedExitReleaseRejected","pending_id":"quenlor:r7:AAPL:exit:5",)"
                              R"("session_edge":"Open","fire_at_utc_ms":1900000000000,"error":"cannot attach explicit )"
                              R"(exit for r7:AAPL: bracket has no open filled quantity","completion_error":null})");
  EXPECT_TRUE(bridge.timed->value.pending().empty());
  EXPECT_THAT(bridge.places(), IsEmpty());
}

TEST(TimedScheduler, NothingIsReleasedWhileTheStateFileCannotBeWritten) {
  futulink_test::StateHome home;
  Bridge bridge;
  bridge.timed = futulink_test::timed_registry(futulink::TimedOrderRegistry::load_from_path(home.timed()).value());
  // Saved while the path still works; the next line then makes writing fail. A release has to be
  // recorded on disk before the order goes out, as otherwise a restart could find it still due and
  // place it twice.
  register_market(bridge, "m1", kT);
  home.block(home.timed());
  auto events = bridge.tick(kT);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["type"], "TimedRegistryPersistenceFailed");
  EXPECT_EQ(events[0]["error"], "Is a directory");
  EXPECT_THAT(bridge.places(), IsEmpty());
  // The failed tick left the order pending. The next is 100 ms later, well inside the 30 seconds,
  // so it is released as usual.
  home.unblock(home.timed());
  events = bridge.tick(kT + 100);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["type"], "TimedMarketReleased");
  EXPECT_EQ(bridge.places().size(), 1u);
}

const char* list_reply(const char* orders) {
  // Static because the function returns a pointer into it. The next call overwrites the text, so a
  // result may not be kept across calls; each case below is done with its Bridge before another
  // reply is built.
  static std::string text;
  text = std::string(R"({"rules": [{"on": {"proto_id": 2201}, "reply": {"ret_type": 0, "s2c": {"header":
      {"trd_env": 1, "acc_id": 5, "trd_market": 2}, "order_list": [)") + orders + "]}}}]}";
  return text.c_str();
}
std::string listed(const char* remark, int id, const char* ex) {
  return std::string(R"({"trd_side": 1, "order_type": 2, "order_status": 5, "order_id": )") + std::to_string(id) +
         R"(, "order_id_ex": ")" + ex + R"(", "code": "AAPL", "name": "", "qty": 100, "create_time": "",)"
         R"( "update_time": "", "remark": ")" + remark + "\"}";
}

TEST(TimedReconciliation, TheBrokersListIsSearchedByTheExactRemark) {
  struct Case {
    std::string orders;
    const char* outcome;  // the event, or "" for none
  };
  // Two orders with the remark: the first listed, 41, is taken. A blank order_id_ex becomes null
  // in the event. A remark with one trailing space is another remark, so that order does not count
  // as a match.
  const std::vector<Case> cases = {
      {listed("m1", 41, "FX41") + "," + listed("m1", 42, "FX42"),
       R"({"ok":true,"type":"TimedReleaseReconciled","pending_id":"m1","broker_order_id":41,"broker_order_id_ex":"FX41"})"},
      {listed("m1", 43, "  "),
       R"({"ok":true,"type":"TimedReleaseReconciled","pending_id":"m1","broker_order_id":43,"broker_order_id_ex":null})"},
      {listed("m1 ", 44, ""), ""},
  };
  for (const Case& c : cases) {
    Bridge bridge(list_reply(c.orders.c_str()));
    register_market(bridge, "m1", kT);
    // Puts the order straight into quarantine, so the tick starts with the search and needs no
    // failed release first.
    ASSERT_TRUE(bridge.timed->value.mark_ambiguous("m1", kT).value());
    CapturedLog log(quenlor::log::Level::warn);
    const auto events = bridge.tick(kT);
    if (*c.outcome == '\0') {
      EXPECT_THAT(events, IsEmpty());
      EXPECT_TRUE(log.has("ambiguous timed release not present in refreshed broker order list; remaining fail-closed"));
      EXPECT_EQ(bridge.timed->value.pending().count("m1"), 1u);
    } else {
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].dump(), c.outcome);
      EXPECT_TRUE(bridge.timed->value.pending().empty());
    }
    const auto lists = bridge.opend.requests(2201);
    ASSERT_EQ(lists.size(), 1u);
    // The broker's list must be fetched fresh; a cached one could predate the release and miss the
    // order.
    EXPECT_EQ(lists[0]["request"]["c2s"]["refresh_cache"], true);
    EXPECT_THAT(bridge.places(), IsEmpty());
  }
}

}  // namespace
