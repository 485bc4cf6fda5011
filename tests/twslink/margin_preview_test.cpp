// The futures margin preview against an in-process fake TWS holding an
// account: its refusals, the account summary it reads, the what-if order
// and its result, and the proof that a preview never leaves a live order:
// only a one-contract what-if market order can be sent, and a broker that
// takes it as a live order has it cancelled at once.
#include <gtest/gtest.h>

#include <limits>

#include "twslink/margin_preview.h"
#include "twslink_fixture.h"

namespace {

using namespace twslink_test;
using twslink::IbtwsProbe;
using ibcmd::CmdType;
namespace api = twslink::api;

// The fake's answer to the what-if order. Margins are text and commissions are numbers, and the
// preview must pass both on in that form. The amounts agree with each other: 1000 + 15000 = 16000
// and 900 + 12000 = 12900.
constexpr const char* kWhatIf = R"({"status": "PreSubmitted", "initialMarginBefore": "1000",
    "initialMarginChange": "15000", "initialMarginAfter": "16000", "maintenanceMarginBefore": "900",
    "maintenanceMarginChange": "12000", "maintenanceMarginAfter": "12900", "commission": 2.25,
    "minCommission": 2.0, "maxCommission": 2.5, "commissionCurrency": "USD", "warningText": ""})";

// One managed account DU1 in USD unless `account` says more.
std::string script(const std::string& account = "", const char* accounts = R"(["DU1"])", int next_id = 500) {
  // The extra text is spliced into the account object after the what-if answer, and its comma is
  // added only when there is text, so the result stays valid JSON in both cases.
  return std::string(R"({"next_valid_id": )") + std::to_string(next_id) + R"(, "accounts": )" + accounts +
         R"(, "account": {"summary": [{"tag": "NetLiquidation", "value": "100000", "currency": "USD"}],
                         "what_if": )" + kWhatIf + (account.empty() ? "" : ", " + account) + "}}";
}

// A fixed wall-clock time, so that the timestamp of the exchange rate can be compared exactly.
const auto kAt = twslink::SystemTime{} + std::chrono::milliseconds(1'767'000'000'000);

// Replaces only the system clock; the twelve-second limit still follows the harness clock, which
// the tests advance by hand.
struct PreviewHarness : Harness {
  explicit PreviewHarness(const std::string& s = script())
      : Harness(s, [](twslink::BridgeOptions& o) { o.clocks.system = [] { return kAt; }; }) {}

  // Connected, the managed accounts received.
  bool start() {
    // Waiting for the accounts matters: a preview that names none falls back on the managed
    // account, and before the list has arrived it would be refused instead.
    return connect() && pump_until([&] { return !IbtwsProbe::managedAccountIds(*bridge).empty(); });
  }
  std::vector<Json> previews() {
    std::vector<Json> out;
    for (const auto& p : on("ibtws:margin:preview")) out.push_back(p.json());
    return out;
  }
  // Waits for at least n, so that a surplus message does not turn into a timeout; the tests check
  // the exact number themselves.
  bool wait_previews(std::size_t n) { return pump_until([&] { return on("ibtws:margin:preview").size() >= n; }); }
};

// Each row breaks one requirement. There are two managed accounts, so a preview that names none is
// ambiguous. No refusal may draw an order id, send a request or leave a payload behind.
TEST(TwslinkMarginPreview, RefusalsAtTheCommand) {
  PreviewHarness h(script("", R"(["DU1", "DU2"])"));
  ASSERT_TRUE(h.start());
  // A contract that would pass, with only its type changed, so the refusal can have no other
  // cause.
  ContractSpec stock = future();
  stock.sec_type = ibcmd::SecType::STK;
  // The row with false leaves out the preview arguments. The side is compared with its case, so
  // "buy" is refused.
  const struct {
    std::string command;
    const char* error;
  } cases[] = {
      {margin_preview(0), "margin preview requires positive req_id, contract and preview arguments"},
      {margin_preview(3, "BUY", "DU1", future(), false),
       "margin preview requires positive req_id, contract and preview arguments"},
      {margin_preview(3, "BUY", "DU1", stock), "margin preview requires a resolved FUT contract with positive conId"},
      {margin_preview(3, "BUY", "DU1", future(0)),
       "margin preview requires a resolved FUT contract with positive conId"},
      {margin_preview(3, "buy", "DU1"), "margin preview side must be BUY or SELL"},
      {margin_preview(3, "BUY"),
       "margin preview requires an explicit account when managed accounts are unavailable or ambiguous"},
      {margin_preview(3, "SELL", "U9"), "margin preview account is not a managed account"},
  };
  // Publications are forgotten before each case, so the single preview found afterwards is that
  // case's own.
  for (const auto& c : cases) {
    h.forget_publications();
    h.dispatch(c.command);
    const auto published = h.previews();
    ASSERT_EQ(published.size(), 1u) << c.error;
    EXPECT_EQ(published[0]["error"], c.error);
    EXPECT_EQ(published[0]["errorCode"], -1);
    // Zero says that no order id was drawn. The account currency is null because no summary has
    // been read at this point.
    EXPECT_EQ(published[0]["orderId"], 0);
    EXPECT_EQ(published[0]["event"], "futuresMarginPreview");
    EXPECT_TRUE(published[0]["accountCurrency"].is_null());
  }
  // The contract is filled in once it was read.
  h.forget_publications();
  h.dispatch(margin_preview(3, "BUY", "DU1", stock));
  EXPECT_EQ(h.previews()[0]["contract"]["secType"], "STK");
  EXPECT_EQ(h.previews()[0]["reqId"], 3);
  // Before the broker's next valid id: refused, no id taken.
  IbtwsProbe::setHandshakeDone(*h.bridge, false);
  h.forget_publications();
  h.dispatch(margin_preview(4, "BUY", "DU1"));
  EXPECT_EQ(h.previews()[0]["error"], "margin preview is waiting for the broker order-id handshake");
  // The counter still stands at the first id, so none of the refusals above used one.
  EXPECT_EQ(IbtwsProbe::nextOrderId(*h.bridge), 500);
  // Settling comes first, so that a request sent by mistake would have reached the fake before the
  // list is found empty.
  h.settle();
  EXPECT_TRUE(h.requests().empty());
  EXPECT_TRUE(IbtwsProbe::marginPreviewPayloads(*h.bridge).empty());
}

// The whole path: the command asks for an account summary, its end releases the what-if order, and
// the broker's answer to that becomes the result. One id, 500, serves the summary, the order and
// the later cancel, while 8 is the caller's own and only comes back in the result.
TEST(TwslinkMarginPreview, ASuccessfulPreviewSendsOnlyAWhatIfOrder) {
  PreviewHarness h;
  ASSERT_TRUE(h.start());
  // No account is named; with a single managed account the preview takes DU1, as the result shows.
  h.dispatch(margin_preview(8, "SELL"));
  // The id is taken at dispatch, before any answer, so no other order can get it while the preview
  // is under way.
  EXPECT_EQ(IbtwsProbe::nextOrderId(*h.bridge), 501);
  ASSERT_TRUE(h.wait_previews(1));
  const Json result = h.previews()[0];
  EXPECT_FALSE(result.contains("error")) << result.dump();
  EXPECT_EQ(result["orderId"], 500);
  EXPECT_EQ(result["reqId"], 8);
  EXPECT_EQ(result["account"], "DU1");
  EXPECT_EQ(result["side"], "SELL");
  EXPECT_EQ(result["accountCurrency"], "USD");
  EXPECT_EQ(result["accountCurrencySource"], "accountSummary.NetLiquidation");
  // Account and contract are both in USD, so the rate is 1.0 by definition and no ExchangeRate row
  // is needed; the script sends none.
  EXPECT_EQ(result["accountBasePerContractCurrency"], 1.0);
  EXPECT_EQ(result["accountFxSource"], "sameCurrency");
  EXPECT_EQ(result["accountFxTimestampMs"], 1'767'000'000'000);
  EXPECT_EQ(result["status"], "PreSubmitted");
  EXPECT_EQ(result["initialMarginChange"], "15000");
  EXPECT_EQ(result["maintenanceMarginAfter"], "12900");
  EXPECT_EQ(result["initialMarginBefore"], "1000");
  EXPECT_EQ(result["commission"], 2.25);
  EXPECT_EQ(result["minCommission"], 2.0);
  EXPECT_EQ(result["maxCommission"], 2.5);
  EXPECT_EQ(result["commissionCurrency"], "USD");
  // The scripted answer has no such field, and the result leaves it out rather than inventing a
  // value.
  EXPECT_FALSE(result.contains("equityWithLoanChange"));
  // The summary under the order id, ended with a cancel; the what-if order.
  EXPECT_EQ(h.fake.requests("reqAccountSummary")[0]["args"], Json::parse(R"([500, "All", "NetLiquidation,$LEDGER:ALL"])"));
  ASSERT_TRUE(h.fake.wait_for_requests("placeOrder", 1));
  // The arguments are the id, the contract and the order, so index 2 holds the fields that make
  // this a what-if market order for one contract.
  const Json placed = h.fake.requests("placeOrder")[0]["args"];
  EXPECT_EQ(placed[0], 500);
  EXPECT_EQ(placed[2]["whatIf"], true);
  EXPECT_EQ(placed[2]["orderType"], "MKT");
  EXPECT_EQ(placed[2]["totalQuantity"], "1");
  EXPECT_EQ(placed[2]["action"], "SELL");
  EXPECT_EQ(placed[2]["tif"], "DAY");
  EXPECT_EQ(placed[2]["account"], "DU1");
  EXPECT_EQ(placed[2]["orderRef"], "quenlor-futures-margin-preview");
  EXPECT_EQ(h.fake.requests("cancelAccountSummary")[0]["args"], Json::parse("[500]"));
  // Kept off the order topics; the id is reserved; the next order gets 501.
  EXPECT_TRUE(h.on("ibtws:orders:open").empty());
  // A late "Cancelled" for a preview's id is no sign of a live order and stays off the order
  // topics.
  h.bridge->orderStatus(500, "Cancelled", {}, {}, 0, 0, 0, 0, 0, "", 0);
  EXPECT_TRUE(h.on("ibtws:orders:status").empty());
  // The caller names 500 itself. The id stays reserved although the preview is finished, since a
  // real order under it would be mixed up with the preview.
  h.dispatch(place_order(500));
  EXPECT_EQ(h.on("ibtws:error")[0].body,
            R"({"error":"order id is reserved for a margin preview","event":"invalidPlaceOrder","orderId":500})");
  h.dispatch(place_order(0));
  EXPECT_EQ(h.on("ibtws:orders:request")[0].json()["orderId"], 501);
  h.settle();
  // The two are the what-if order and order 501; the refused one was not sent. No cancel went out,
  // so a broker that honours the flag sets off no alarm.
  EXPECT_EQ(h.fake.requests("placeOrder").size(), 2u);
  EXPECT_TRUE(h.fake.requests("cancelOrder").empty());
}

// The rows of one summary, fed straight to a pending preview of DU1 for a
// contract in `currency`.
struct Rows {
  const char* name;
  std::vector<std::array<const char*, 4>> rows;  // account, tag, value, currency
  const char* error;                             // null: the what-if order goes out
  double rate;                                   // 0: none recorded
};

// The base currency comes from the account's own NetLiquidation row. If it differs from the
// contract's currency, an ExchangeRate row for that currency is needed as well. Whatever is
// missing or unusable ends the preview before an order is sent.
TEST(TwslinkMarginPreview, TheAccountSummaryGivesTheCurrencyAndTheRate) {
  // A space before the number is accepted but letters after it are not. The largest double is
  // refused because the TWS API uses it to mark a value that was not set.
  const Rows cases[] = {
      {"same currency", {{"DU1", "NetLiquidation", "1", "USD"}}, nullptr, 1.0},
      {"lower-case currency", {{"DU1", "NetLiquidation", "1", "usd"}},
       "account summary did not provide an authoritative base currency", 0},
      {"BASE", {{"DU1", "NetLiquidation", "1", "BASE"}}, "account summary did not provide an authoritative base currency", 0},
      {"another account", {{"DU2", "NetLiquidation", "1", "USD"}},
       "account summary did not provide an authoritative base currency", 0},
      {"a rate", {{"DU1", "NetLiquidation", "1", "EUR"}, {"DU1", "ExchangeRate", " 0.92", "USD"}}, nullptr, 0.92},
      {"no rate", {{"DU1", "NetLiquidation", "1", "EUR"}},
       "account summary did not provide an account-scoped contract-to-base ExchangeRate", 0},
      {"letters after the rate", {{"DU1", "NetLiquidation", "1", "EUR"}, {"DU1", "ExchangeRate", "0.92x", "USD"}},
       "account summary did not provide an account-scoped contract-to-base ExchangeRate", 0},
      {"a zero rate", {{"DU1", "NetLiquidation", "1", "EUR"}, {"DU1", "ExchangeRate", "0", "USD"}},
       "account summary did not provide an account-scoped contract-to-base ExchangeRate", 0},
      {"a negative rate", {{"DU1", "NetLiquidation", "1", "EUR"}, {"DU1", "ExchangeRate", "-1", "USD"}},
       "account summary did not provide an account-scoped contract-to-base ExchangeRate", 0},
      {"the largest double",
       {{"DU1", "NetLiquidation", "1", "EUR"}, {"DU1", "ExchangeRate", "1.7976931348623157e+308", "USD"}},
       "account summary did not provide an account-scoped contract-to-base ExchangeRate", 0},
      {"a rate of All with one account", {{"DU1", "NetLiquidation", "1", "EUR"}, {"All", "ExchangeRate", "0.9", "USD"}},
       nullptr, 0.9},
      {"a rate of another currency", {{"DU1", "NetLiquidation", "1", "EUR"}, {"DU1", "ExchangeRate", "0.9", "GBP"}},
       "account summary did not provide an account-scoped contract-to-base ExchangeRate", 0},
  };
  for (const auto& c : cases) {
    PreviewHarness h(script(R"("ignore_what_if": false)"));
    ASSERT_TRUE(h.start());
    // Rows are fed by hand: the fake's own summary must not answer.
    IbtwsProbe::setHandshakeDone(*h.bridge, true);
    h.dispatch(margin_preview(8, "BUY"));
    // There is one pending preview, and its key is the order id that the summary rows must carry.
    const auto id = IbtwsProbe::pendingMarginPreviews(*h.bridge).begin()->first;
    // The fake answered the summary at once; take its end out of the way
    // by feeding the rows before the loop reads it.
    for (const auto& row : c.rows) h.bridge->accountSummary(static_cast<int>(id), row[0], row[1], row[2], row[3]);
    h.bridge->accountSummaryEnd(static_cast<int>(id));
    const auto published = h.previews();
    // A failure is published at once. In a good case nothing is published yet, because the result
    // waits for the broker's answer; what shows is the order going out.
    if (c.error != nullptr) {
      ASSERT_EQ(published.size(), 1u) << c.name;
      EXPECT_EQ(published[0]["error"], c.error) << c.name;
      EXPECT_EQ(published[0]["errorCode"], -1) << c.name;
      h.settle();
      EXPECT_TRUE(h.fake.requests("placeOrder").empty()) << c.name;
    } else {
      EXPECT_TRUE(published.empty()) << c.name;
      ASSERT_TRUE(h.fake.wait_for_requests("placeOrder", 1)) << c.name;
      // The rate is read from the payload, which is filled in step by step and later published. In
      // the "a rate" case it holds 0.92.
      EXPECT_EQ(IbtwsProbe::marginPreviewPayloads(*h.bridge)[id]["accountBasePerContractCurrency"], c.rate) << c.name;
      // In this table a rate of 1.0 occurs only with equal currencies, so it also tells which
      // source must be named.
      const bool same = c.rate == 1.0;
      EXPECT_EQ(IbtwsProbe::marginPreviewPayloads(*h.bridge)[id]["accountFxSource"],
                same ? "sameCurrency" : "accountSummary.ExchangeRate")
          << c.name;
    }
    // The fake's own answer to the summary arrives late: ignored.
    h.forget_publications();
    // These passes let the bridge read what the fake has sent by itself.
    h.bridge->processMessages();
    h.bridge->processMessages();
    // Only the failed cases must stay silent. In a good case the answer to the what-if order may
    // arrive in these same passes and is a proper result.
    if (c.error != nullptr) {
      EXPECT_TRUE(h.previews().empty()) << c.name;
    }
  }
}

// The rules as plain functions, without a session. A rate of 0.0 means that the row gives no
// usable rate.
TEST(TwslinkMarginPreview, RateRules) {
  using twslink::marginPreviewExchangeRate;
  const std::vector<std::string> one{"DU1"};
  const std::vector<std::string> two{"DU1", "DU2"};
  // A row for "All" may stand for DU1 when that is the only managed account. With two accounts, as
  // in the next line, it cannot be told whose rate it is.
  EXPECT_EQ(marginPreviewExchangeRate("DU1", one, "All", "ExchangeRate", "USD", "USD", "0.5"), 0.5);
  EXPECT_EQ(marginPreviewExchangeRate("DU1", two, "All", "ExchangeRate", "USD", "USD", "0.5"), 0.0);
  // Two empty accounts are equal but match nothing, and the same holds for two empty currencies in
  // the next line. Without this rule, missing data would pass as a match.
  EXPECT_EQ(marginPreviewExchangeRate("", one, "", "ExchangeRate", "USD", "USD", "0.5"), 0.0);
  EXPECT_EQ(marginPreviewExchangeRate("DU1", one, "DU1", "ExchangeRate", "", "", "0.5"), 0.0);
  // "inf" can be read as a number but is no rate, so it is refused after parsing.
  EXPECT_EQ(marginPreviewExchangeRate("DU1", one, "DU1", "ExchangeRate", "USD", "USD", "inf"), 0.0);
  EXPECT_TRUE(twslink::isMarginPreviewBaseCurrency("DU1", "DU1", "NetLiquidation", "CHF"));
  // The tag must match as a whole; a longer one that begins with the same word does not count.
  EXPECT_FALSE(twslink::isMarginPreviewBaseCurrency("DU1", "DU1", "NetLiquidationByCurrency", "CHF"));
  EXPECT_FALSE(twslink::isMarginPreviewBaseCurrency("", "", "NetLiquidation", "CHF"));
  // With one managed account and none given, that account.
  api::Contract es;
  es.secType = "FUT";
  es.conId = 1;
  EXPECT_EQ(twslink::makeFuturesMarginPreview(es, "BUY", "", one, 5).account, "DU1");
  // An order id of 0 throws, so a caller must have drawn a positive id before it builds the
  // preview.
  EXPECT_THROW(twslink::makeFuturesMarginPreview(es, "BUY", "DU1", one, 0), std::invalid_argument);
}

// Tests the last check before sending: the order was built correctly and then changed while it
// waited for the summary.
TEST(TwslinkMarginPreview, AnOrderThatIsNotTheWhatIfOrderIsNeverSent) {
  // The rule silences the fake's summary, so the preview stays pending until the test feeds the
  // rows and the end itself.
  PreviewHarness h(R"({"next_valid_id": 500, "rules": [{"on": {"request": "reqAccountSummary"}, "send": []}]})");
  ASSERT_TRUE(h.start());
  h.dispatch(margin_preview(8, "BUY"));
  // As a fault that dropped the flag on the way would leave it.
  IbtwsProbe::pendingMarginPreviews(*h.bridge).at(500).order.whatIf = false;
  h.bridge->accountSummary(500, "DU1", "NetLiquidation", "1", "USD");
  h.bridge->accountSummaryEnd(500);
  ASSERT_EQ(h.previews().size(), 1u);
  EXPECT_EQ(h.previews()[0]["error"], "margin preview order is not a what-if order; not sent");
  EXPECT_EQ(h.previews()[0]["errorCode"], -1);
  // The id had been drawn before the order was stopped, so this failure carries 500, unlike the
  // refusals at the command.
  EXPECT_EQ(h.previews()[0]["orderId"], 500);
  h.settle();
  EXPECT_TRUE(h.fake.requests("placeOrder").empty());
}

// The same limit seen from the command on: the summary is requested and its end does not come. The
// fake is silenced by the rule in its script.
TEST(TwslinkMarginPreview, NoSummaryEndWithin12SecondsTimesOut) {
  PreviewHarness h(R"({"next_valid_id": 500, "rules": [{"on": {"request": "reqAccountSummary"}, "send": []}]})");
  ASSERT_TRUE(h.start());
  h.dispatch(margin_preview(8, "BUY"));
  // Exactly twelve seconds, the first moment that counts as too late.
  h.clock.advance(std::chrono::seconds(12));
  h.bridge->processMessages();
  ASSERT_EQ(h.previews().size(), 1u);
  EXPECT_EQ(h.previews()[0]["error"], "account summary timed out before futures margin preview");
  EXPECT_EQ(h.previews()[0]["orderId"], 500);
  // A late end is ignored, and never sends the order.
  h.bridge->accountSummary(500, "DU1", "NetLiquidation", "1", "USD");
  h.bridge->accountSummaryEnd(500);
  EXPECT_EQ(h.previews().size(), 1u);
  // The late row is not passed on as an ordinary account summary either, so listeners there do not
  // see data they never asked for.
  EXPECT_TRUE(h.on("ibtws:acct:summary").empty());
  h.settle();
  // The complete list of requests is compared, which also proves that no order was placed.
  EXPECT_EQ(h.requests(), (std::vector<std::string>{"reqAccountSummary", "cancelAccountSummary"}));
}

// The client has a check of its own beneath the bridge's: it compares flag, order type, quantity
// and reference itself, so an error higher up cannot turn a preview into a real order.
TEST(TwslinkMarginPreview, TheClientSendsNothingButTheWhatIfOrder) {
  Harness h;
  ASSERT_TRUE(h.connect());
  api::Signal signal;
  api::Contract es;
  es.secType = "FUT";
  es.conId = 1;
  api::Contract contract = es;
  // Builds a fresh acceptable order on each call, so that every case spoils just one property and
  // no change carries over to the next.
  const auto good = [] {
    api::Order o;
    o.action = "BUY";
    o.orderType = "MKT";
    o.totalQuantity = api::doubleToDecimal(1);
    o.whatIf = true;
    o.orderRef = "quenlor-futures-margin-preview";
    return o;
  };
  // A client of its own on the fake, so that its requests can be counted.
  twslink_test::CapturedLog log;
  // The bridge only receives this client's callbacks; the requests go out on the client's own
  // connection.
  api::Client client(*h.bridge, signal, {std::chrono::milliseconds(2000), &log.stream()});
  ASSERT_TRUE(client.eConnect("127.0.0.1", h.fake.port(), 3));
  const struct {
    const char* name;
    std::function<void(api::Order&)> spoil;
  } refused[] = {
      {"no what-if flag", [](api::Order& o) { o.whatIf = false; }},
      {"a limit order", [](api::Order& o) { o.orderType = "LMT"; }},
      {"two contracts", [](api::Order& o) { o.totalQuantity = api::doubleToDecimal(2); }},
      {"no quantity", [](api::Order& o) { o.totalQuantity = {}; }},
      {"another reference", [](api::Order& o) { o.orderRef = "mine"; }},
  };
  for (const auto& c : refused) {
    api::Order order = good();
    c.spoil(order);
    // A refusal is reported by the return value, so the caller can fail the preview instead of
    // waiting for an answer.
    EXPECT_FALSE(client.placeWhatIfOrder(9, contract, order, "quenlor-futures-margin-preview")) << c.name;
  }
  // The order does carry a reference, but an empty expected one is refused, so a caller that
  // forgets to name it sends nothing.
  EXPECT_FALSE(client.placeWhatIfOrder(9, contract, good(), "")) << "no reference to match";
  EXPECT_TRUE(client.placeWhatIfOrder(9, contract, good(), "quenlor-futures-margin-preview"));
  ASSERT_TRUE(h.fake.wait_for_requests("placeOrder", 1));
  // Requests on one connection arrive in order. Once the fake has seen this later one, it has also
  // seen any order sent before it, so the count below is final.
  client.reqCurrentTime();
  ASSERT_TRUE(h.fake.wait_for_requests("reqCurrentTime", 1));
  // Six attempts were refused and one accepted; only the accepted one arrived.
  EXPECT_EQ(h.fake.requests("placeOrder").size(), 1u);
  EXPECT_EQ(h.fake.requests("placeOrder")[0]["args"][2]["whatIf"], true);
}

// A broker that takes the what-if order as a live one (it dropped the
// flag): the order is cancelled at once and the preview fails; with a fill
// the execution is published as any other.
TEST(TwslinkMarginPreview, ABrokerThatIgnoresTheFlagHasTheOrderCancelled) {
  // The run without a fill follows the order to its cancellation; the run with one shows that the
  // execution is not hidden.
  for (const bool fill : {false, true}) {
    PreviewHarness h(script(std::string(R"("ignore_what_if": true, "fill": )") + (fill ? "true" : "false")));
    ASSERT_TRUE(h.start());
    h.dispatch(margin_preview(8, "BUY"));
    // The cancel, the status and the execution arrive at different moments, so the test waits for
    // all that this run expects before it checks any of them.
    ASSERT_TRUE(h.pump_until([&] {
      return !h.fake.requests("cancelOrder").empty() && !h.on("ibtws:orders:status").empty() &&
             (!fill || !h.on("ibtws:exec:details").empty());
    }))
        << fill;
    const auto previews = h.previews();
    // The open order, its status and a fill are each a sign of a live order, yet the preview fails
    // only once.
    ASSERT_EQ(previews.size(), 1u) << fill;
    EXPECT_EQ(previews[0]["error"], "margin preview reached the broker as a live order; cancelled");
    EXPECT_EQ(previews[0]["errorCode"], -1);
    EXPECT_EQ(previews[0]["orderId"], 500);
    // The failure carries no broker status, so it cannot be taken for a margin result.
    EXPECT_FALSE(previews[0].contains("status"));
    const auto errors = h.on("ibtws:error");
    ASSERT_FALSE(errors.empty());
    // A separate event on the error topic raises the alarm for listeners that do not follow
    // previews, and it comes before any other error.
    EXPECT_EQ(errors[0].body, R"({"event":"marginPreviewLiveOrder","orderId":500})");
    EXPECT_EQ(h.fake.requests("cancelOrder")[0]["args"][0], 500);
    // The live order is seen on the order topics, not hidden.
    EXPECT_EQ(h.on("ibtws:orders:open")[0].json()["orderId"], 500);
    EXPECT_EQ(h.on("ibtws:orders:status")[0].json()["orderId"], 500);
    if (fill) {
      EXPECT_EQ(h.on("ibtws:exec:details")[0].json()["execution"]["orderId"], 500);
    } else {
      // Without a fill the test goes on until a status says "Cancelled", which shows that the
      // cancel took effect and was not merely sent.
      ASSERT_TRUE(h.pump_until([&] {
        for (const auto& s : h.on("ibtws:orders:status")) {
          if (s.json()["status"] == "Cancelled") return true;
        }
        return false;
      }));
    }
    EXPECT_TRUE(h.err.has("Margin preview order 500 reached the broker as a live order; cancel sent\n"));
    // The id is remembered as live, which is what lets its later messages through to the order
    // topics.
    EXPECT_EQ(IbtwsProbe::liveMarginPreviewOrders(*h.bridge).count(500), 1u);
  }
}

// Sorts the signs. A status that says the order is over means no live order; a working status or
// any execution does. The ninth argument of orderStatus is the client id, and a status with
// another client's id, 4 here, concerns that client's order of the same number.
TEST(TwslinkMarginPreview, AWorkingStatusOrAFillOfAPreviewIdMeansALiveOrder) {
  const struct {
    const char* name;
    std::function<void(twslink::IBTWS&)> callback;
    bool live;
  } cases[] = {
      {"Cancelled", [](auto& b) { b.orderStatus(500, "Cancelled", {}, {}, 0, 0, 0, 0, 0, "", 0); }, false},
      {"ApiCancelled", [](auto& b) { b.orderStatus(500, "ApiCancelled", {}, {}, 0, 0, 0, 0, 0, "", 0); }, false},
      {"Inactive", [](auto& b) { b.orderStatus(500, "Inactive", {}, {}, 0, 0, 0, 0, 0, "", 0); }, false},
      {"another client's status", [](auto& b) { b.orderStatus(500, "Submitted", {}, {}, 0, 0, 0, 0, 4, "", 0); },
       false},
      {"Submitted", [](auto& b) { b.orderStatus(500, "Submitted", {}, {}, 0, 0, 0, 0, 0, "", 0); }, true},
      {"PreSubmitted", [](auto& b) { b.orderStatus(500, "PreSubmitted", {}, {}, 0, 0, 0, 0, 0, "", 0); }, true},
      {"an execution",
       [](auto& b) {
         // The request id -1 marks an execution nobody asked for, so the order id inside it is the
         // only link to the preview.
         api::Execution e;
         e.orderId = 500;
         b.execDetails(-1, {}, e);
       },
       true},
  };
  for (const auto& c : cases) {
    PreviewHarness h(script("", R"(["DU1"])"));
    ASSERT_TRUE(h.start());
    // The payload alone makes 500 a preview's id. No what-if order was sent, so a cancel at the
    // fake can only come from the callback.
    IbtwsProbe::marginPreviewPayloads(*h.bridge)[500] = Json{{"orderId", 500}, {"reqId", 8}};
    c.callback(*h.bridge);
    h.settle();
    // A live sign brings one cancel and one failed preview; the other cases bring neither.
    EXPECT_EQ(h.fake.requests("cancelOrder").size(), c.live ? 1u : 0u) << c.name;
    EXPECT_EQ(h.previews().size(), c.live ? 1u : 0u) << c.name;
    if (c.live) {
      EXPECT_EQ(h.previews()[0], Json::parse(R"({"error":"margin preview reached the broker as a live order; cancelled",
                                                "errorCode":-1,"orderId":500,"reqId":8})"))
          << c.name;
      // Reported once; a second sign only cancels again.
      c.callback(*h.bridge);
      h.settle();
      EXPECT_EQ(h.previews().size(), 1u) << c.name;
      // The cancel is repeated on each sign, since an earlier one may not have taken effect, while
      // the failure is published once.
      EXPECT_EQ(h.fake.requests("cancelOrder").size(), 2u) << c.name;
      // What TWS says of the cancel is an order's error, not a preview's.
      h.bridge->error(500, 202, "Order Canceled", "");
      EXPECT_EQ(h.previews().size(), 1u) << c.name;
      EXPECT_EQ(h.on("ibtws:error").back().body,
                R"({"error":"Order Canceled","errorCode":202,"event":"error","reqId":500})")
          << c.name;
    }
  }
}

}  // namespace
