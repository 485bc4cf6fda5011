// Futu orders and account queries against the in-process fake bridge: what
// each operation sends (and what it must not send), rejections told from
// outcomes that are not known, brackets, orders timed to a session edge with
// the trading hours of a local fake service, and the account records.
#include <gtest/gtest.h>

#include "futu_fixtures.h"
#include "support/fake_http_server.h"
#include "zir/instruments/session_resolution.h"

namespace zir::bridge_test {
namespace futu_orders_test {

// Thirty-two hex digits, the length of an MD5 digest. The tests need a digest to be present for
// UnlockTrade; none of them compares the value that is sent.
constexpr const char* kDigest = "0123456789abcdef0123456789abcdef";

// The default reply carries the id as the number 42 under s2c, so a test that expects "42" also
// checks that the provider finds the nested field and turns it into text.
json order_id_reply(const std::string& type, const json& data = {{"s2c", {{"order_id", 42}}}}) {
  return futu_envelope(type, data);
}

// Builds the rules for a bridge on which each trade command succeeds, with the caller's rules put
// first. The order matters: the refusal tests pass a rule for a type that also has a default
// below, and rely on theirs being the one that answers. A lone rule object is wrapped into an
// array, so a bare rule and a braced list both work.
json broker_script(const json& extra = json::array()) {
  json rules = extra.is_object() ? json::array({extra}) : extra;
  for (const char* type : {"PlaceOrder", "PlaceBracket", "PlaceTimedMarket", "PlaceTimedBracket"}) {
    rules.push_back(futu_rule(type, order_id_reply(type)));
  }
  rules.push_back(futu_rule("UnlockTrade", futu_envelope("UnlockTrade", nullptr)));
  // A null payload has no order id, which is why amend_order against this script returns the id it
  // was given.
  rules.push_back(futu_rule("ModifyOrder", futu_envelope("ModifyOrder", nullptr)));
  rules.push_back(futu_rule("CancelOrder", futu_envelope("CancelOrder", nullptr)));
  return futu_script(rules);
}

// Base for the order tests. The digest is a fixture member, so it is in the environment before
// each test body runs, and a test that wants it absent has to override it in a narrower scope.
class FutuOrders : public FutuTest {
 protected:
  ScopedEnv digest_{"ZIR_FUTU_UNLOCK_PWD_MD5", std::string(kDigest)};

  // The last argument of with_trade_account selects the environment: 1 is a real account, which
  // needs an unlock before orders, and 0 a simulated one, which never gets one in these tests.
  std::unique_ptr<FutuDataProvider> real_hk(const quenlor::testing::FakeBridge& bridge) {
    auto provider = futu_provider(bridge);
    provider->with_trade_account(12345, FutuMarket::HK, 1);
    return provider;
  }
};

TEST_F(FutuOrders, ALiveLimitOrderUnlocksThenPlaces) {
  const auto bridge = start_bridge(broker_script());
  const auto provider = real_hk(*bridge);
  const OrderRequest request = live_order(hk(), BrokerOrderType::Limit, 320.2);
  EXPECT_EQ(provider->place_order(request), "42");
  EXPECT_EQ(futu_types(*bridge), (std::vector<std::string>{"UnlockTrade", "PlaceOrder"}));
  // The whole object is compared, so an added field fails the test as surely as a missing one. In
  // particular the header of a real account has no trd_env, while a simulated account sends
  // trd_env 0.
  EXPECT_EQ(last_futu_command(*bridge, "PlaceOrder")["place_order"],
            json({{"header", {{"acc_id", 12345}, {"trd_market", 1}}},
                  {"trd_side", 1},
                  {"order_type", 1},
                  {"code", "00700"},
                  {"qty", 100.0},
                  {"price", 320.2},
                  {"remark", request.order_tag()},
                  {"session", 1}}));
  // Each operation unlocks again.
  (void)provider->amend_order("42", request);
  EXPECT_EQ(futu_types(*bridge), (std::vector<std::string>{"UnlockTrade", "PlaceOrder", "UnlockTrade", "ModifyOrder"}));
}

// Walks through the refusals one by one, then uses a single provider to show which operations need
// the live flags, the digest and the unlock. The steps of the second half depend on each other,
// because the command log and the configured account carry over.
TEST_F(FutuOrders, RefusalsSendNothing) {
  struct Case {
    const char* what;
    std::function<void(FutuDataProvider&)> set_up;
    OrderRequest request;
    std::string error;
  };
  OrderRequest paper = live_order(hk(), BrokerOrderType::Limit, 1);
  paper.execution_mode = ExecutionMode::PaperLive;
  OrderRequest not_allowed = live_order(hk(), BrokerOrderType::Limit, 1);
  // The live guard needs both flags. The paper request breaks only execution_mode and this one
  // only allow_live, so dropping either half of the check is noticed.
  not_allowed.allow_live = false;
  OrderRequest stop = live_order(hk(), BrokerOrderType::Stop);
  // With a stop price given, the expected refusal is about the type of account and not about an
  // incomplete order.
  stop.stop_price = 300;
  const auto real = [](FutuDataProvider& p) { p.with_trade_account(1, FutuMarket::HK, 1); };
  const auto simulated = [](FutuDataProvider& p) { p.with_trade_account(1, FutuMarket::HK, 0); };
  const Case cases[] = {
      {"paper live", real, paper, "broker order placement is disabled unless execution_mode=Live and allow_live=true"},
      {"live not allowed", real, not_allowed,
       "broker order placement is disabled unless execution_mode=Live and allow_live=true"},
      {"no account", [](FutuDataProvider&) {}, live_order(hk(), BrokerOrderType::Market),
       "Futu trade account is not configured (set --futu-acc-id or ZIR_FUTU_ACC_ID)"},
      {"a stop on a simulated account", simulated, stop, "Futu simulated accounts support only market and limit orders"},
      {"an IB contract", real, live_order(stock("AAPL"), BrokerOrderType::Limit, 1),
       "Futu order requires a Futu security ticker, got AAPL"},
  };
  for (const Case& c : cases) {
    const auto bridge = start_bridge(broker_script());
    const auto provider = futu_provider(*bridge);
    c.set_up(*provider);
    EXPECT_EQ(thrown_text([&] { provider->place_order(c.request); }), "Runtime error: " + c.error) << c.what;
    const std::vector<std::string> types = futu_types(*bridge);
    // Only PlaceOrder is ruled out here, since a refusal may come after the unlock has already
    // gone out. The check for an empty command log further down is the stricter one.
    EXPECT_TRUE(std::find(types.begin(), types.end(), "PlaceOrder") == types.end()) << c.what;
  }
  // Paper requests and simulated accounts never unlock; a real account
  // without the digest does not either.
  const auto bridge = start_bridge(broker_script());
  const auto provider = futu_provider(*bridge);
  provider->with_trade_account(1, FutuMarket::HK, 1);
  EXPECT_EQ(thrown_text([&] { provider->amend_order("7", paper); }),
            "Runtime error: broker order placement is disabled unless execution_mode=Live and allow_live=true");
  {
    // Hides the fixture's digest until the end of this block. The provider was created while the
    // digest was still set, so the expected refusal also shows that the variable is read when the
    // order is placed and not at construction.
    ScopedEnv no_digest("ZIR_FUTU_UNLOCK_PWD_MD5", std::nullopt);
    EXPECT_EQ(thrown_text([&] { provider->place_order(live_order(hk(), BrokerOrderType::Market)); }),
              "Runtime error: Futu live order requires ZIR_FUTU_UNLOCK_PWD_MD5 for UnlockTrade");
  }
  // Covers both refusals above: neither the paper amendment nor the order without a digest got as
  // far as UnlockTrade.
  EXPECT_TRUE(bridge->commands().empty());
  // A cancellation has no mode to check and needs no unlock.
  provider->cancel_order("7");
  EXPECT_EQ(futu_types(*bridge), std::vector<std::string>{"CancelOrder"});
  // Configuring the account again on the same provider replaces the real one. The next order then
  // goes out without an unlock, and its header names environment 0.
  provider->with_trade_account(1, FutuMarket::HK, 0);
  EXPECT_EQ(provider->place_order(live_order(hk(), BrokerOrderType::Market)), "42");
  EXPECT_EQ(futu_types(*bridge), (std::vector<std::string>{"CancelOrder", "PlaceOrder"}));
  EXPECT_EQ(last_futu_command(*bridge, "PlaceOrder")["place_order"]["header"]["trd_env"], 0);
}

TEST_F(FutuOrders, AmendAndCancelIds) {
  const auto bridge = start_bridge(broker_script());
  const auto provider = real_hk(*bridge);
  const OrderRequest request = live_order(hk(), BrokerOrderType::Limit, 10);
  EXPECT_EQ(provider->amend_order("+12345", request), "+12345");  // no id in the reply: the one given
  // An id that parses as a positive number is sent as a number, so the plus sign of "+12345" is
  // lost on the wire although the caller gets its own spelling back.
  EXPECT_EQ(last_futu_command(*bridge, "ModifyOrder")["modify_order"]["order_id"], 12345);
  provider->cancel_order("-5");
  const json cancel = last_futu_command(*bridge, "CancelOrder")["cancel_order"];
  // "-5" is not usable as a numeric id, so it travels unchanged as the extended text id and
  // order_id is left out. Sending both could address two different orders.
  EXPECT_EQ(cancel["order_id_ex"], "-5");
  EXPECT_FALSE(cancel.contains("order_id"));
  // A cancellation carries the market at its top level, unlike a placement, which nests it in the
  // header.
  EXPECT_EQ(cancel["trd_market"], 1);

  const auto answering = start_bridge(futu_script(
      {futu_rule("UnlockTrade", futu_envelope("UnlockTrade", nullptr)),
       futu_rule("ModifyOrder", futu_envelope("ModifyOrder", {{"order_id_ex", "FUTU-9"}}))}));
  // An id in the reply wins over the one passed in: the caller gave "12" and must go on with
  // "FUTU-9".
  EXPECT_EQ(real_hk(*answering)->amend_order("12", request), "FUTU-9");
}

// A reply that carries the broker's refusal is a rejection; a command that
// may have reached the broker without an answer that says it was refused
// leaves its outcome unknown, so that the caller reconciles instead of
// sending it again.
json refused_by_broker(const std::string& type, const std::string& message) {
  // The broker's message sits in data.ret_msg and there is no top-level error text, so the
  // provider has to look inside the payload. The ${req_id} text is a placeholder for the id of the
  // command being answered, which is not known when the script is written.
  return {{"ok", false},
          {"broker_accepted", false},
          {"state_error", nullptr},
          {"req_id", "${req_id}"},
          {"type", type},
          {"data", {{"ret_type", -1}, {"ret_msg", message}, {"err_code", 0}, {"s2c", nullptr}}}};
}

// {"ok":false,"error":TEXT}, as the bridge answers a refusal it words itself.
json refused_with_text(const std::string& type, const std::string& text) {
  // Has neither broker_accepted nor data. The provider can only go by the wording of the error,
  // which is why the same shape appears below among both the rejections and the unknown outcomes.
  return {{"ok", false}, {"req_id", "${req_id}"}, {"type", type}, {"error", text}};
}

const BracketPlan& market_bracket() {
  // Built on first use and shared by the cases that follow. It has a parent and no children, which
  // place_bracket accepts, so the errors seen in those cases come from the scripted reply and not
  // from the plan.
  static const BracketPlan plan{live_order(hk(), BrokerOrderType::Market), std::nullopt, std::nullopt};
  return plan;
}

// Splits failures into two kinds that callers treat differently. A rejection means that no order
// or change took effect, so a new attempt cannot duplicate it; an unknown outcome must be
// reconciled first. Moving a case from one table to the other changes what a caller may safely do.
TEST_F(FutuOrders, RejectionsAndUnknownOutcomes) {
  struct Refusal {
    const char* what;
    std::string type;
    json reply;
    std::function<void(FutuDataProvider&)> call;
    std::string message;
  };
  const auto place = [](FutuDataProvider& p) { p.place_order(live_order(hk(), BrokerOrderType::Market)); };
  const Refusal refusals[] = {
      {"an order the broker refused", "PlaceOrder", refused_by_broker("PlaceOrder", "insufficient funds"), place,
       "insufficient funds"},
      {"a change the broker refused", "ModifyOrder",
       futu_envelope("ModifyOrder", {{"ret_type", -1}, {"ret_msg", "price out of range"}}, false),
       [](FutuDataProvider& p) { p.amend_order("42", live_order(hk(), BrokerOrderType::Limit, 10)); },
       "price out of range"},
      {"a bracket parent the broker refused", "PlaceBracket", refused_by_broker("PlaceBracket", "market closed"),
       [](FutuDataProvider& p) { p.place_bracket(market_bracket()); }, "market closed"},
      // A refusal the bridge or the gateway words itself: no order exists.
      {"an order refused with a text", "PlaceOrder", refused_with_text("PlaceOrder", "insufficient buying power"),
       place, "insufficient buying power"},
      {"a change refused with a text", "ModifyOrder", refused_with_text("ModifyOrder", "order is not modifiable"),
       [](FutuDataProvider& p) { p.amend_order("42", live_order(hk(), BrokerOrderType::Limit, 10)); },
       "order is not modifiable"},
      {"a bracket refused with a text", "PlaceBracket", refused_with_text("PlaceBracket", "insufficient buying power"),
       [](FutuDataProvider& p) { p.place_bracket(market_bracket()); }, "insufficient buying power"},
      {"a request the bridge found invalid", "PlaceOrder",
       refused_with_text("PlaceOrder", "tracked protective quantity must be finite and positive"), place,
       "tracked protective quantity must be finite and positive"},
      {"a request that could not be encoded", "PlaceOrder",
       refused_with_text("PlaceOrder", "Protobuf encode error: missing field"), place,
       "Protobuf encode error: missing field"},
  };
  for (const Refusal& c : refusals) {
    // The unlock still succeeds through the default rules, so the scripted refusal is the first
    // failure the provider meets.
    const auto bridge = start_bridge(broker_script({futu_rule(c.type, c.reply)}));
    const std::optional<InterpreterError> error = thrown_error([&] { c.call(*real_hk(*bridge)); });
    // Has to be an ASSERT, because the lines after it dereference the optional.
    ASSERT_TRUE(error.has_value()) << c.what;
    EXPECT_EQ(error->kind(), InterpreterError::Kind::BrokerOrderRejected) << c.what;
    EXPECT_EQ(error->text(), "Broker rejected order: Futu " + c.type + " failed: " + c.message) << c.what;
  }
  struct Case {
    const char* what;
    std::string type;
    json reply;
    std::function<void(FutuDataProvider&)> call;
    std::string cause;
  };
  // The wording decides between the tables. "Protobuf encode error" is a rejection because nothing
  // was sent, while "Protobuf decode error" means an answer came back that nobody could read. With
  // broker_accepted true the order exists although ok is false, and as neither an error nor a
  // ret_msg is given, the cause reads "unknown error". An id of 0 or an empty extended id counts
  // as no id. "too late" on a cancellation is also an unknown outcome, although a plain text
  // refusal of a placement is a rejection.
  const Case cases[] = {
      // The gateway did not answer the bridge: the order may be working.
      {"the gateway's time-out",
       "PlaceOrder",
       {{"ok", false}, {"req_id", "${req_id}"}, {"type", "PlaceOrder"}, {"error", "Timeout: no reply from OpenD"}},
       place,
       "Runtime error: Futu PlaceOrder failed: Timeout: no reply from OpenD"},
      {"an order the broker took but the bridge could not record",
       "PlaceOrder",
       {{"ok", false},
        {"broker_accepted", true},
        {"state_error", "cannot write the bracket state"},
        {"req_id", "${req_id}"},
        {"type", "PlaceOrder"},
        {"data", {{"ret_type", 0}, {"ret_msg", ""}, {"s2c", {{"order_id", 42}}}}}},
       place,
       "Runtime error: Futu PlaceOrder failed: unknown error"},
      {"a gateway that closed the connection",
       "PlaceOrder",
       refused_with_text("PlaceOrder", "Connection closed by server"),
       place,
       "Runtime error: Futu PlaceOrder failed: Connection closed by server"},
      {"an answer the bridge could not read",
       "PlaceOrder",
       refused_with_text("PlaceOrder", "Protobuf decode error: truncated"),
       place,
       "Runtime error: Futu PlaceOrder failed: Protobuf decode error: truncated"},
      {"a change the gateway did not answer",
       "ModifyOrder",
       {{"ok", false}, {"req_id", "${req_id}"}, {"type", "ModifyOrder"}, {"error", "Timeout: no reply from OpenD"}},
       [](FutuDataProvider& p) { p.amend_order("42", live_order(hk(), BrokerOrderType::Limit, 10)); },
       "Runtime error: Futu ModifyOrder failed: Timeout: no reply from OpenD"},
      {"a bracket parent staged without a broker id",
       "PlaceBracket",
       {{"ok", false},
        {"req_id", "${req_id}"},
        {"type", "PlaceBracket"},
        {"ambiguous", true},
        {"state", "AwaitingReconciliation"},
        {"error", "Timeout: no reply from OpenD"}},
       [](FutuDataProvider& p) { p.place_bracket(market_bracket()); },
       "Runtime error: Futu PlaceBracket failed: Timeout: no reply from OpenD"},
      {"a reply of another kind", "PlaceOrder", futu_envelope("ModifyOrder", {{"order_id", 1}}), place,
       "Runtime error: Unexpected futu response type: ModifyOrder"},
      {"no order id", "PlaceOrder", futu_envelope("PlaceOrder", {{"s2c", json::object()}}), place,
       "Runtime error: Futu PlaceOrder did not return order id"},
      {"a blank extended id", "PlaceOrder", futu_envelope("PlaceOrder", {{"order_id", 0}, {"order_id_ex", ""}}), place,
       "Runtime error: Futu PlaceOrder did not return order id"},
      {"a cancellation the bridge could not do",
       "CancelOrder",
       {{"type", "CancelOrder"}, {"req_id", "${req_id}"}, {"ok", false}, {"error", "too late"}},
       [](FutuDataProvider& p) { p.cancel_order("7"); },
       "Runtime error: Futu CancelOrder failed: too late"},
      {"a bracket without parent id", "PlaceBracket", futu_envelope("PlaceBracket", json::object()),
       [](FutuDataProvider& p) { p.place_bracket(market_bracket()); },
       "Runtime error: Futu PlaceBracket did not return parent order id"},
  };
  for (const Case& c : cases) {
    const auto bridge = start_bridge(broker_script({futu_rule(c.type, c.reply)}));
    const auto provider = real_hk(*bridge);
    const std::optional<InterpreterError> error = thrown_error([&] { c.call(*provider); });
    ASSERT_TRUE(error.has_value()) << c.what;
    // The id is taken from the recorded command because UnlockTrade goes out before most of these
    // commands, so it cannot be written down as a constant. Selecting by type keeps the unlock's
    // own id out of the message.
    const std::string req_id = std::to_string(last_futu_command(*bridge, c.type)["req_id"].get<std::int32_t>());
    EXPECT_EQ(error->kind(), InterpreterError::Kind::Runtime) << c.what;
    // The message wraps the original failure with its own prefix kept, so "Runtime error:" appears
    // twice. The request id is what lets an operator match the message to the command.
    EXPECT_EQ(error->text(), "Runtime error: Futu " + c.type + " outcome unknown for request " + req_id +
                                 "; reconcile the broker order before retrying: " + c.cause)
        << c.what;
  }
  // A refusal of the bridge before it took the command is neither.
  const auto refusing = start_bridge(broker_script({{{"on", {{"type_", "PlaceOrder"}}}, {"ack", "ERR:BUSY"}}}));
  // The error acknowledgement says the command was never taken, so the text must not ask for a
  // reconciliation, and the refusal is not reported as coming from the broker either.
  EXPECT_EQ(thrown_text([&] { real_hk(*refusing)->place_order(live_order(hk(), BrokerOrderType::Market)); }),
            "Runtime error: Futu command rejected by sidecar: ERR:BUSY");
}

// The case the unknown outcome is for: the bridge took the order and then
// said nothing within the 15 s a trade command waits.
TEST_F(FutuOrders, AnAcceptedOrderWithoutAReplyIsOfUnknownOutcome) {
  // This rule acknowledges the command and defines no reply. It also keeps the default PlaceOrder
  // rule, which comes later in the script, from answering with an order id.
  const auto bridge = start_bridge(broker_script({{{"on", {{"type_", "PlaceOrder"}}}, {"ack", "OK"}}}));
  const std::optional<InterpreterError> error =
      thrown_error([&] { real_hk(*bridge)->place_order(live_order(hk(), BrokerOrderType::Market)); });
  ASSERT_TRUE(error.has_value());
  const std::string req_id = std::to_string(last_futu_command(*bridge, "PlaceOrder")["req_id"].get<std::int32_t>());
  EXPECT_EQ(error->text(), "Runtime error: Futu PlaceOrder outcome unknown for request " + req_id +
                               "; reconcile the broker order before retrying: Runtime error: Operation timed out");
}

// ---- orders timed to the open or the close

const UtcDateTime kOpen = make_utc(2024, 3, 8, 14, 30);
// Together with the open above this is Friday's regular New York session, 09:30 to 16:00 in
// standard time. Daylight saving time starts on Sunday 10 March 2024, so Monday's session in
// hours_body lies one hour earlier in UTC, from 13:30 to 20:00.
const UtcDateTime kClose = make_utc(2024, 3, 8, 21, 0);

// The sessions are awkward on purpose. Monday is listed before Friday, so taking the first entry
// is wrong; the 9th has no close and the 10th closes before it opens, so neither may be chosen as
// the next session. XHKG comes first with no sessions, so the calendar has to be matched by name.
std::string hours_body() {
  return json({{"success", true},
               {"data",
                {{"markets",
                  {{{"calendar", "XHKG"}, {"sessions", json::array()}},
                   {{"calendar", "XNYS"},
                    {"sessions",
                     {{{"session_date", "2024-03-11"}, {"open_utc", "2024-03-11T13:30:00Z"},
                       {"close_utc", "2024-03-11T20:00:00Z"}},
                      {{"session_date", "2024-03-08"}, {"open_utc", "2024-03-08T14:30:00Z"},
                       {"close_utc", "2024-03-08T21:00:00Z"}},
                      {{"session_date", "2024-03-09"}, {"open_utc", "2024-03-09T14:30:00Z"}, {"close_utc", nullptr}},
                      {{"session_date", "2024-03-10"}, {"open_utc", "2024-03-10T15:00:00Z"},
                       {"close_utc", "2024-03-10T14:00:00Z"}}}}}}}}}})
      .dump();
}

// Gives the unit of fire_at_utc_ms, milliseconds since the Unix epoch, rounded down.
std::int64_t ms_of(UtcDateTime time) {
  return std::chrono::floor<std::chrono::milliseconds>(time).time_since_epoch().count();
}

class FutuTimed : public FutuOrders {
 protected:
  // Must stay declared before data_url_, whose initialiser calls base_url() on it. Members are
  // destroyed in reverse order, so the override also ends before the server does.
  quenlor::testing::FakeHttpServer hours_;
  ScopedEnv data_url_{"QUENLOR_DATA_URL", hours_.base_url()};
};

TEST_F(FutuTimed, FiringInstantsFromThePublishedSessions) {
  hours_.route("GET", "/api/v1/markets/trading-hours", {.status = 200, .body = hours_body()});
  const OrderRequest moo = live_order(us(), BrokerOrderType::MarketOnOpen);
  const OrderRequest moc = live_order(us(), BrokerOrderType::MarketOnClose);
  struct Case {
    const char* what;
    const OrderRequest* request;
    UtcDateTime now;
    FutuSessionEdge edge;
    UtcDateTime fires;
  };
  // An open order fires 1 s after the open and a close order 2 s before the close: 14:30:00 gives
  // 14:30:01 and 21:00:00 gives 20:59:58. From the close itself onwards the search moves to the
  // next usable session, which is Monday the 11th, past the two broken entries: 13:30:01 for the
  // open and 19:59:58 for the close.
  const Case cases[] = {
      {"open before the open", &moo, kOpen - 1h, FutuSessionEdge::Open, kOpen + 1s},
      {"close before the open", &moc, kOpen - 1h, FutuSessionEdge::Close, kClose - 2s},
      {"close 3 s before the close", &moc, kClose - 3s, FutuSessionEdge::Close, kClose - 2s},
      {"open after the close: the next session", &moo, kClose + 1h, FutuSessionEdge::Open,
       make_utc(2024, 3, 11, 13, 30, 1)},
      {"close after the close: the next session", &moc, kClose, FutuSessionEdge::Close, make_utc(2024, 3, 11, 19, 59, 58)},
  };
  for (const Case& c : cases) {
    // The extra 700 microseconds give a current time that is not a whole millisecond. The result
    // must still fall exactly on the second, because it derives from the session edge and not from
    // the time of the call.
    const FutuTimedFire fire = resolve_futu_timed_fire_at(*c.request, c.now + std::chrono::microseconds(700));
    EXPECT_EQ(fire.edge, c.edge) << c.what;
    EXPECT_EQ(fire.fire_at_utc_ms, ms_of(c.fires)) << c.what;
  }
  // At 20:59:59 the cutoff of 20:59:58 has passed but the session is not over. The order is
  // refused instead of being moved silently to Monday, which happens only once the session has
  // closed.
  EXPECT_EQ(thrown_text([&] { resolve_futu_timed_fire_at(moc, kClose - 1s); }),
            "Runtime error: Futu US MOC rejected for US.AAPL: Runtime error: today's XNYS closing release cutoff has "
            "already passed");
  // The same rule for the open: during the session the missed opening is an error, while an hour
  // after the close the same request resolves to Monday.
  EXPECT_EQ(thrown_text([&] { resolve_futu_timed_fire_at(moo, kOpen + 1h); }),
            "Runtime error: Futu US MOO rejected for US.AAPL: Runtime error: today's XNYS opening release has already "
            "passed");
  EXPECT_EQ(thrown_text([&] { resolve_futu_timed_fire_at(live_order(us(), BrokerOrderType::Market), kOpen); }),
            "Runtime error: timed Futu command requires a MOO or MOC order");
}

TEST_F(FutuTimed, AServiceThatCannotAnswerLeavesItToTheBuiltInHours) {
  struct Case {
    const char* what;
    quenlor::testing::FakeReply reply;
    const char* warning;  // nullptr: none
  };
  // A bad status and an unreadable body are logged as warnings. A well-formed answer that reports
  // no success or does not list the calendar falls back without one.
  const Case cases[] = {
      {"503", {.status = 503, .body = "busy"}, "Timed-order trading-hours request returned non-success status"},
      {"a body that is not trading hours", {.status = 200, .body = "{\"success\": 1}"},
       "Failed to decode timed-order trading hours"},
      {"success false", {.status = 200, .body = R"({"success": false})"}, nullptr},
      {"the calendar not listed", {.status = 200, .body = R"({"success": true, "data": {"markets": []}})"}, nullptr},
  };
  const OrderRequest moc = live_order(us(), BrokerOrderType::MarketOnClose);
  const UtcDateTime now = make_utc(2024, 3, 6, 12, 0);  // a Wednesday morning in New York
  // The built-in edge already includes the 2 s lead. The last check of the test pins it to a
  // literal time, 20:59:58 for a 21:00 UTC close, so that the comparison in the loop is not merely
  // the fallback agreeing with itself.
  const std::int64_t built_in = ms_of(fallback_market_session_edge(us(), MarketSessionEdge::Close, now));
  for (const Case& c : cases) {
    quenlor::testing::FakeHttpServer server;
    server.route("GET", "/api/v1/markets/trading-hours", c.reply);
    // Overrides the fixture's address for one iteration, so that each case talks to its own server
    // and the request count starts at zero.
    ScopedEnv url("QUENLOR_DATA_URL", server.base_url());
    // Created anew for each case, so a warning from an earlier case cannot satisfy or spoil the
    // counts.
    const LogCapture log;
    EXPECT_EQ(resolve_futu_timed_fire_at(moc, now).fire_at_utc_ms, built_in) << c.what;
    // Exactly one request shows that the service was really asked before the fallback, and that a
    // 503 is not tried again.
    EXPECT_EQ(server.request_count("/api/v1/markets/trading-hours"), 1u) << c.what;
    if (c.warning != nullptr) {
      EXPECT_EQ(log.matching(c.warning).size(), 1u) << c.what;
    }
    EXPECT_TRUE(log.matching("timed-order trading hours").empty() || c.warning != nullptr) << c.what;
  }
  EXPECT_EQ(built_in, ms_of(make_utc(2024, 3, 6, 20, 59, 58)));
}

// The market of the ticker decides the route, not that of the account, which is a Hong Kong one
// throughout. Hong Kong has a native auction order type and uses the ordinary PlaceOrder; a US
// order is handed to the bridge as a timed command; other markets are refused.
TEST_F(FutuTimed, MarketOnOpenAndCloseByMarket) {
  hours_.route("GET", "/api/v1/markets/trading-hours", {.status = 200, .body = hours_body()});
  const auto bridge = start_bridge(broker_script());
  const auto provider = real_hk(*bridge);
  EXPECT_EQ(provider->place_order(live_order(hk(), BrokerOrderType::MarketOnOpen)), "42");
  EXPECT_EQ(last_futu_command(*bridge, "PlaceOrder")["place_order"]["order_type"], 6);
  EXPECT_EQ(provider->place_order(live_order(Ticker::symbol("0700.HK"), BrokerOrderType::MarketOnClose)), "42");
  // A plain symbol ending in .HK is accepted for an order and its code is passed on unchanged,
  // without padding it to five digits.
  EXPECT_EQ(last_futu_command(*bridge, "PlaceOrder")["place_order"]["code"], "0700.HK");

  // The 5 is a limit price that a market order has no use for. It is given so that the check for a
  // missing price below proves it is dropped and not just never set.
  OrderRequest us_moc = live_order(us(), BrokerOrderType::MarketOnClose, 5);
  EXPECT_EQ(provider->place_order(us_moc), "42");
  const json timed = last_futu_command(*bridge, "PlaceTimedMarket")["place_timed_market"];
  // The order tag serves both as the bridge's key for the waiting order and as the remark on the
  // order released later, which ties the two together.
  EXPECT_EQ(timed["pending_id"], us_moc.order_tag());
  EXPECT_EQ(timed["session_edge"], "Close");
  // The released order is a plain market order, type 2. The timing is carried by session_edge and
  // not by the order type, unlike type 6 for Hong Kong above.
  EXPECT_EQ(timed["order"]["order_type"], 2);
  EXPECT_FALSE(timed["order"].contains("price"));
  EXPECT_EQ(timed["order"]["remark"], us_moc.order_tag());

  const std::size_t sent = bridge->commands().size();
  EXPECT_EQ(thrown_text([&] { provider->place_order(live_order(Ticker(FutuSecurity{FutuMarket::CNSH, "600000", std::nullopt}),
                                                         BrokerOrderType::MarketOnOpen)); }),
            "Runtime error: Futu MOO/MOC is supported only for HK (native Auction) or US (timed RTH release), got "
            "CNSH.600000");
  EXPECT_EQ(futu_types(*bridge).back(), "UnlockTrade");  // the unlock came first, no order followed
  EXPECT_EQ(bridge->commands().size(), sent + 1);
}

// A timed order lives in the bridge until its edge and reaches the broker
// only then: a failed registration is a refusal, nothing was placed.
TEST_F(FutuTimed, ATimedOrderTheBridgeDidNotRegisterIsRejected) {
  hours_.route("GET", "/api/v1/markets/trading-hours", {.status = 200, .body = hours_body()});
  // The rule is passed bare here, so this goes through the branch of broker_script that wraps a
  // single object.
  const auto bridge =
      start_bridge(broker_script(futu_rule("PlaceTimedMarket", {{"ok", false},
                                                                {"req_id", "${req_id}"},
                                                                {"type", "PlaceTimedMarket"},
                                                                {"error", "cannot write the state file"}})));
  const std::optional<InterpreterError> error =
      thrown_error([&] { real_hk(*bridge)->place_order(live_order(us(), BrokerOrderType::MarketOnClose)); });
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->kind(), InterpreterError::Kind::BrokerOrderRejected);
  EXPECT_EQ(error->text(), "Broker rejected order: Futu PlaceTimedMarket failed: cannot write the state file");
}

// ---- brackets

TEST_F(FutuTimed, Brackets) {
  hours_.route("GET", "/api/v1/markets/trading-hours", {.status = 200, .body = hours_body()});
  const auto bridge = start_bridge(broker_script());
  const auto provider = real_hk(*bridge);
  // A protective stop has a trigger price and no limit price. Both children sell because the
  // parent buys.
  OrderRequest stop_loss = live_order(hk(), BrokerOrderType::Stop, std::nullopt, OrderRole::StopLoss);
  stop_loss.side = BrokerSide::Sell;
  stop_loss.stop_price = 300;
  OrderRequest take_profit = live_order(hk(), BrokerOrderType::Limit, 340, OrderRole::TakeProfit);
  take_profit.side = BrokerSide::Sell;
  // The members are positional: parent, take profit, stop loss. The two children have the same
  // type, so swapping them would still compile; the remark checks below would catch it.
  const BracketPlan full{live_order(hk(), BrokerOrderType::Limit, 320), take_profit, stop_loss};
  // Only the parent's id is returned, however many children the plan has. They are recognised by
  // their own tags, sent as remarks.
  EXPECT_EQ(provider->place_bracket(full), std::vector<std::string>{"42"});
  const json bracket = last_futu_command(*bridge, "PlaceBracket")["place_bracket"];
  // The run key joins the run and the instrument, here run1 and HK.00700, so brackets of one run
  // on different instruments get different keys.
  EXPECT_EQ(bracket["run_key"], "run1:HK.00700");
  EXPECT_EQ(bracket["parent"]["remark"], full.parent.order_tag());
  EXPECT_EQ(bracket["take_profit"]["remark"], take_profit.order_tag());
  EXPECT_EQ(bracket["stop_loss"]["remark"], stop_loss.order_tag());
  EXPECT_EQ(bracket["stop_loss"]["order_type"], 10);
  EXPECT_EQ(bracket["stop_loss"]["trd_side"], 2);
  // One unlock covers the whole bracket, not one for each leg.
  EXPECT_EQ(futu_types(*bridge), (std::vector<std::string>{"UnlockTrade", "PlaceBracket"}));

  (void)provider->place_bracket(BracketPlan{full.parent, std::nullopt, stop_loss});
  // A leg that is not planned is left out of the command altogether and not sent as null.
  EXPECT_FALSE(last_futu_command(*bridge, "PlaceBracket")["place_bracket"].contains("take_profit"));

  BracketPlan hk_moo{live_order(hk(), BrokerOrderType::MarketOnOpen), take_profit, std::nullopt};
  (void)provider->place_bracket(hk_moo);
  // A Hong Kong parent timed to the open still uses the ordinary bracket command, because the
  // auction type does the timing at the broker.
  EXPECT_EQ(last_futu_command(*bridge, "PlaceBracket")["place_bracket"]["parent"]["order_type"], 6);

  OrderRequest us_child = take_profit;
  // The copied child has to be moved to the parent's instrument, as it was built for the Hong Kong
  // ticker.
  us_child.ticker = us();
  const BracketPlan us_moc{live_order(us(), BrokerOrderType::MarketOnClose, 5), us_child, std::nullopt};
  EXPECT_EQ(provider->place_bracket(us_moc), std::vector<std::string>{"42"});
  const json timed = last_futu_command(*bridge, "PlaceTimedBracket")["place_timed_bracket"];
  EXPECT_EQ(timed["pending_id"], us_moc.parent.order_tag());
  EXPECT_EQ(timed["run_key"], "run1:US.AAPL");
  EXPECT_EQ(timed["session_edge"], "Close");
  // Only the parent is turned into a market order for release at the edge. The child keeps its
  // limit type and its price of 340.
  EXPECT_EQ(timed["parent"]["order_type"], 2);
  EXPECT_EQ(timed["take_profit"]["order_type"], 1);
  EXPECT_EQ(timed["take_profit"]["price"], 340.0);
}

// Every leg passes the live guard before the account is unlocked: a paper
// leg must never unlock a real account.
TEST_F(FutuOrders, BracketsRefusedBeforeTheUnlock) {
  OrderRequest paper_child = live_order(hk(), BrokerOrderType::Limit, 340, OrderRole::TakeProfit);
  paper_child.execution_mode = ExecutionMode::PaperLive;
  OrderRequest paper_parent = live_order(hk(), BrokerOrderType::Limit, 320);
  paper_parent.execution_mode = ExecutionMode::PaperLive;
  struct Case {
    const char* what;
    BracketPlan plan;
    std::uint8_t trd_env;
    std::string error;
  };
  // The second case has a live parent, so a guard that looked only at the parent would let it
  // through. The third passes the live guard and fails on the account: a simulated one is refused
  // even for a parent without children.
  const Case cases[] = {
      {"a paper parent", {paper_parent, std::nullopt, std::nullopt}, 1,
       "broker order placement is disabled unless execution_mode=Live and allow_live=true"},
      {"a paper child", {live_order(hk(), BrokerOrderType::Limit, 320), paper_child, std::nullopt}, 1,
       "broker order placement is disabled unless execution_mode=Live and allow_live=true"},
      {"a simulated account", {live_order(hk(), BrokerOrderType::Limit, 320), std::nullopt, std::nullopt}, 0,
       "Futu simulated accounts do not support stop/trailing children or deal updates required by bracket emulation"},
  };
  for (const Case& c : cases) {
    const auto bridge = start_bridge(broker_script());
    const auto provider = futu_provider(*bridge);
    provider->with_trade_account(1, FutuMarket::HK, c.trd_env);
    EXPECT_EQ(thrown_text([&] { provider->place_bracket(c.plan); }), "Runtime error: " + c.error) << c.what;
    // Stricter than checking for a missing PlaceBracket: not even the unlock may have been sent.
    EXPECT_TRUE(bridge->commands().empty()) << c.what;
  }
}

// ---- account queries

json account_rules() {
  // ASnapshotWithoutFunds replaces entries by position, 0 for the funds and 1 for the positions,
  // so the order of this list must be kept. The order list mixes two shapes: broker orders under
  // s2c with camel-case keys, and the bridge's own waiting orders beside s2c with order_id_ex.
  return json::array(
      {futu_rule("GetFunds", futu_envelope("GetFunds", {{"s2c", {{"funds", {{"cash", 1000.5}, {"currency", 1}}}}}})),
       futu_rule("GetPositionList",
                 futu_envelope("GetPositionList", {{"s2c", {{"positionList", {{{"code", "00700"}, {"qty", 100}}}}}}})),
       futu_rule("GetOrderList",
                 futu_envelope("GetOrderList",
                               {{"s2c",
                                 {{"orderList",
                                   {{{"orderID", 1}, {"orderStatus", 11}, {"code", "00700"}},
                                    {{"orderID", 2}, {"orderStatus", 0}, {"code", "00700"}},
                                    {{"orderID", 3}, {"orderStatus", 23}},
                                    {{"orderID", 4}, {"orderStatus", 21}},
                                    {{"orderID", 5}, {"orderStatus", 2}, {"trdMarket", 4}, {"code", "X"}},
                                    {{"orderID", 6}, {"orderStatus", 13}},
                                    {{"orderID", 7}, {"orderStatus", 14}},
                                    {{"orderID", 8}, {"orderStatus", 3}},
                                    {{"orderID", 9}, {"orderStatus", 24}}}}}},
                                {"timed_orders", {{{"order_id_ex", "T1"}, {"code", "AAPL"}, {"trdMarket", 2}}}}})),
       futu_rule("GetOrderFillList",
                 futu_envelope("GetOrderFillList", {{"s2c", {{"orderFillList", {{{"fillID", 8}, {"orderID", 2}}}}}}})),
       futu_rule("GetSecuritySnapshot",
                 futu_envelope("GetSecuritySnapshot",
                               {{"s2c", {{"snapshotList", {{{"basic", {{"priceSpread", 0.2}}}}}}}}}))});
}

TEST_F(FutuOrders, AccountQueries) {
  const auto bridge = start_bridge(futu_script(account_rules()));
  const auto provider = real_hk(*bridge);
  EXPECT_EQ(provider->get_cash_balance(), 1000.5);
  EXPECT_EQ(last_futu_command(*bridge, "GetFunds")["get_funds"]["currency"], 1);
  const std::vector<BrokerOrder> open = provider->get_open_orders();
  std::vector<std::string> ids;
  for (const BrokerOrder& order : open) ids.push_back(order.order_id);
  // An order whose cancellation is still pending (13) works on; one
  // cancelled after a part fill (14), one deleted (23), one whose submission
  // failed (3) and one whose fill was reversed (24) are done.
  EXPECT_EQ(ids, (std::vector<std::string>{"2", "5", "6", "T1"}));
  // Status 0 says nothing about the order, so it is listed as Unknown and not dropped: leaving it
  // out would make a possibly working order look finished. Order 1, with status 11, is left out.
  EXPECT_EQ(open[0].status, BrokerOrderStatus::Unknown);
  // Order 5 names trading market 4 but is still given a Hong Kong ticker built from its code.
  EXPECT_EQ(open[1].ticker, hk("X"));
  // A pending cancellation is still reported as Submitted, since the order can be filled until the
  // cancellation takes effect.
  EXPECT_EQ(open[2].status, BrokerOrderStatus::Submitted);
  // T1 waits in the bridge and has no status field. It counts as submitted, so the caller sees it
  // among its open orders.
  EXPECT_EQ(open[3].status, BrokerOrderStatus::Submitted);
  EXPECT_EQ(provider->get_account_holdings().at(0).qty, 100);
  EXPECT_EQ(provider->get_executions().at(0).execution_id, "8");
  EXPECT_EQ(provider->price_increment(hk(), 320), 0.2);
  // Market data requests name the market as text, "HK", where the trade commands use the number 1.
  EXPECT_EQ(last_futu_command(*bridge, "GetSecuritySnapshot")["securities"], json({{{"market", "HK"}, {"code", "00700"}}}));
  const BrokerAccountSnapshot snapshot = provider->account_snapshot();
  EXPECT_EQ(snapshot.account, "12345");
  EXPECT_EQ(snapshot.cash_balance, 1000.5);
  // Taken from the currency field of the funds reply, where 1 stands for HKD.
  EXPECT_EQ(snapshot.currency, "HKD");
  EXPECT_EQ(snapshot.positions.size(), 1u);
  EXPECT_EQ(snapshot.open_orders.size(), 4u);
  // A bare symbol without a market suffix cannot be mapped to a security. The command list below
  // shows that this refusal sent nothing.
  EXPECT_EQ(thrown_text([&] { provider->price_increment(Ticker::symbol("00700"), 1); }),
            "Runtime error: Invalid ticker type for Futu provider");
  // No UnlockTrade appears although the account is real: queries do not need it. The last three
  // entries are one account_snapshot, which asks for funds, positions and orders in turn.
  EXPECT_EQ(futu_types(*bridge), (std::vector<std::string>{"GetFunds", "GetOrderList", "GetPositionList",
                                                           "GetOrderFillList", "GetSecuritySnapshot", "GetFunds",
                                                           "GetPositionList", "GetOrderList"}));

  provider->with_trade_account(12345, FutuMarket::HK, 0);
  EXPECT_TRUE(provider->get_executions().empty());
  EXPECT_EQ(bridge->commands().size(), 8u);  // nothing sent for a simulated account's fills
}

TEST_F(FutuOrders, ASnapshotWithoutFunds) {
  json rules = account_rules();
  // The query succeeds but holds no cash figure. get_cash_balance treats that as an error, while
  // the snapshot leaves the balance empty and carries on.
  rules[0] = futu_rule("GetFunds", futu_envelope("GetFunds", {{"s2c", {{"funds", {{"power", 1}}}}}}));
  {
    const auto bridge = start_bridge(futu_script(rules));
    const auto provider = real_hk(*bridge);
    EXPECT_EQ(thrown_text([&] { provider->get_cash_balance(); }),
              "Runtime error: Futu GetFunds response did not include cash balance");
    const BrokerAccountSnapshot snapshot = provider->account_snapshot();
    EXPECT_EQ(snapshot.cash_balance, std::nullopt);
    EXPECT_EQ(snapshot.currency, "HKD");  // from the trade market
  }
  // Now the funds query itself fails. The snapshot does not fall back to the market's currency in
  // this case, but positions and open orders are still delivered.
  rules[0] = futu_rule("GetFunds", futu_envelope("GetFunds", nullptr, false));
  {
    const auto bridge = start_bridge(futu_script(rules));
    const BrokerAccountSnapshot snapshot = real_hk(*bridge)->account_snapshot();
    EXPECT_EQ(snapshot.cash_balance, std::nullopt);
    EXPECT_EQ(snapshot.currency, std::nullopt);
    EXPECT_EQ(snapshot.positions.size(), 1u);
    EXPECT_EQ(snapshot.open_orders.size(), 4u);
  }
  // Positions are not optional: a snapshot without them could pass for an empty account, so the
  // failure is raised. The failing funds rule is still in place, which shows that it is the
  // positions that stop the snapshot. The message is read from retMsg here, the camel-case
  // spelling of ret_msg.
  rules[1] = futu_rule("GetPositionList", futu_envelope("GetPositionList", {{"retMsg", "offline"}}, false));
  const auto bridge = start_bridge(futu_script(rules));
  EXPECT_EQ(thrown_text([&] { real_hk(*bridge)->account_snapshot(); }),
            "Runtime error: Futu GetPositionList failed: offline");
}

}  // namespace futu_orders_test
}  // namespace zir::bridge_test
