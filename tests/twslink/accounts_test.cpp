// The account and reference commands and callbacks against an in-process
// fake TWS: summary and account-updates subscriptions, the account objects
// the callbacks build, contract details and symbol search.
#include <gtest/gtest.h>

#include "twslink/utils.h"
#include "twslink_fixture.h"

namespace {

using namespace twslink_test;
using twslink::IbtwsProbe;
using ibcmd::CmdType;
namespace api = twslink::api;

std::string summary(const std::vector<std::int8_t>& tags) {
  return command(CmdType::SubAccountSummary, 0, 0, [&](auto& fbb, auto& set) {
    const auto vector = fbb.CreateVector(reinterpret_cast<const std::int8_t*>(tags.data()), tags.size());
    set = [=](ibcmd::CommandBuilder& b) {
      b.add_account_summary_tags(flatbuffers::Offset<flatbuffers::Vector<ibcmd::AccountSummaryTag>>(vector.o));
    };
  });
}

std::string account_updates(const char* account) {
  return command(CmdType::SubAccountUpdates, 0, 0, [&](auto& fbb, auto& set) {
    const auto code = fbb.CreateString(account);
    set = [=](ibcmd::CommandBuilder& b) { b.add_account_code(code); };
  });
}

api::Contract contract(const char* symbol, const char* type, long long conid, const char* primary,
                       const char* exchange) {
  api::Contract c;
  c.symbol = symbol;
  c.secType = type;
  c.conId = conid;
  c.primaryExchange = primary;
  c.exchange = exchange;
  c.currency = "USD";
  return c;
}

TEST(TwslinkAccountSummary, OneSubscriptionAtATime) {
  Harness h(R"({"next_valid_id": 20})");
  ASSERT_TRUE(h.connect());
  h.dispatch(command(CmdType::UnsubAccountSummary));  // none active: nothing
  EXPECT_TRUE(IbtwsProbe::accountSummaryValues(*h.bridge).is_null());
  h.dispatch(summary({}));  // no tags: nothing
  h.dispatch(summary({1, 14}));
  h.dispatch(summary({2}));  // one is active: nothing
  EXPECT_EQ(IbtwsProbe::accountSummaryValues(*h.bridge),
            Json::parse(R"({"_reqId":20,"_tags":"NetLiquidation,AvailableFunds"})"));
  EXPECT_EQ(IbtwsProbe::nextOrderId(*h.bridge), 21);
  h.dispatch(command(CmdType::UnsubAccountSummary));
  EXPECT_EQ(IbtwsProbe::accountSummaryValues(*h.bridge), Json::object());
  h.dispatch(command(CmdType::UnsubAccountSummary));
  h.settle();
  EXPECT_EQ(h.requests(), (std::vector<std::string>{"reqAccountSummary", "cancelAccountSummary"}));
  EXPECT_EQ(h.fake.requests("reqAccountSummary")[0]["args"],
            Json::parse(R"([20, "All", "NetLiquidation,AvailableFunds"])"));
  EXPECT_EQ(h.fake.requests("cancelAccountSummary")[0]["args"], Json::parse("[20]"));
}

TEST(TwslinkAccountSummary, RowsAreTypedAndTheLastOfATagWins) {
  Harness h;
  IbtwsProbe::accountSummaryValues(*h.bridge) = Json{{"_reqId", 4}, {"_tags", "NetLiquidation"}};
  h.bridge->accountSummary(4, "U1", "NetLiquidation", "250000.5", "USD");
  h.bridge->accountSummary(4, "U2", "NetLiquidation", "100", "USD");
  h.bridge->accountSummary(4, "U1", "Currency", "USD", "");
  h.bridge->accountSummary(4, "U1", "Empty", "", "");
  h.bridge->accountSummary(4, "U1", "Padded", "5 ", "");
  h.bridge->accountSummary(4, "U1", "Grouped", "1,000", "");
  h.bridge->accountSummaryEnd(4);
  ASSERT_EQ(h.on("ibtws:acct:summary").size(), 1u);
  EXPECT_EQ(h.on("ibtws:acct:summary")[0].body,
            R"({"Currency":"USD","Empty":"","Grouped":"1,000","NetLiquidation":100.0,"Padded":"5 ","_reqId":4,"_tags":"NetLiquidation"})");
  EXPECT_TRUE(h.out.has("Acct Summary. ReqId: 4, Account: U1, Tag: NetLiquidation, Value: 250000.5, Currency: USD\n"));
  h.bridge->accountSummary(4, "U1", "AvailableFunds", "250000.5", "USD");
  EXPECT_EQ(IbtwsProbe::accountSummaryValues(*h.bridge)["AvailableFunds"], 250000.5);
}

TEST(TwslinkAccountUpdates, FollowOneAccountAndRefreshAfter120Seconds) {
  Harness h(R"({"next_valid_id": 50})");
  ASSERT_TRUE(h.connect());
  h.dispatch(account_updates("U1"));
  ASSERT_EQ(h.on("ibtws:acct:updates").size(), 1u);
  EXPECT_EQ(h.on("ibtws:acct:updates")[0].body, R"({"DownloadComplete":false,"account":"U1"})");
  h.bridge->updateAccountValue("NetLiquidation", "100", "", "U1");
  h.clock.advance(std::chrono::seconds(100));
  h.dispatch(account_updates("U1"));  // the cached object, no request
  ASSERT_EQ(h.on("ibtws:acct:updates").size(), 2u);
  EXPECT_EQ(h.on("ibtws:acct:updates")[1].body, R"({"DownloadComplete":false,"NetLiquidation":100.0,"account":"U1"})");
  h.settle();
  EXPECT_EQ(h.requests(), (std::vector<std::string>{"reqPositions", "reqPnL", "reqAccountUpdates"}));
  h.clock.advance(std::chrono::seconds(21));  // 121 s after the request
  h.dispatch(account_updates("U1"));
  EXPECT_EQ(h.on("ibtws:acct:updates").size(), 3u);
  h.dispatch(account_updates("U2"));
  h.settle();
  EXPECT_EQ(h.requests(), (std::vector<std::string>{"reqPositions", "reqPnL", "reqAccountUpdates", "reqAccountUpdates",
                                                    "reqAccountUpdates", "reqPnL", "reqAccountUpdates",
                                                    "reqAccountUpdates"}));
  const auto updates = h.fake.requests("reqAccountUpdates");
  EXPECT_EQ(updates[1]["args"], Json::parse(R"([false, "U1"])"));
  EXPECT_EQ(updates[2]["args"], Json::parse(R"([true, "U1"])"));
  EXPECT_EQ(updates[3]["args"], Json::parse(R"([false, "U1"])"));
  EXPECT_EQ(updates[4]["args"], Json::parse(R"([true, "U2"])"));
  EXPECT_EQ(h.fake.requests("reqPnL")[0]["args"], Json::parse(R"([50, "U1", ""])"));
  EXPECT_EQ(h.fake.requests("reqPnL")[1]["args"], Json::parse(R"([51, "U2", ""])"));
  // Unsubscribing stops all of it, once.
  h.dispatch(command(CmdType::UnsubAccountUpdates));
  h.dispatch(command(CmdType::UnsubAccountUpdates));
  h.settle();
  const auto names = h.requests();
  EXPECT_EQ(std::vector<std::string>(names.begin() + 8, names.end()),
            (std::vector<std::string>{"reqAccountUpdates", "cancelPnL", "cancelPnL", "cancelPositions"}));
  EXPECT_TRUE(IbtwsProbe::accountUpdates(*h.bridge).empty());
  EXPECT_TRUE(IbtwsProbe::pnlRequestAccounts(*h.bridge).empty());
}

TEST(TwslinkAccountUpdates, TheAccountObjectMergesValuesPositionsAndPnL) {
  const auto at = twslink::SystemTime{} + std::chrono::milliseconds(1'767'000'000'123);
  Harness h("{}", [at](twslink::BridgeOptions& o) { o.clocks.system = [at] { return at; }; });
  IbtwsProbe::pnlRequestAccounts(*h.bridge)[7] = "U1";
  h.bridge->updateAccountValue("CashBalance", "10.5", "C", "U1");
  h.bridge->updateAccountValue("ExchangeRate", "1.25", "EUR", "U1");
  h.bridge->updateAccountValue("AccountType", "INDIVIDUAL", "", "U1");
  EXPECT_TRUE(h.all().empty());  // values wait for the next change
  const api::Contract smart = contract("X", "STK", 0, "", "SMART");
  h.bridge->updatePortfolio(smart, api::doubleToDecimal(3), 10, 30, 9, 3, 1, "U1");
  h.bridge->position("U1", smart, api::doubleToDecimal(4), 8.5);
  h.bridge->pnl(7, 1, 2, 3);
  h.bridge->pnl(8, 1, 2, 3);  // not ours: only logged
  const auto updates = h.on("ibtws:acct:updates");
  ASSERT_EQ(updates.size(), 3u);
  const Json object = updates[2].json();
  EXPECT_EQ(object["C"], Json::parse(R"({"CashBalance":10.5})"));
  EXPECT_EQ(object["EUR"], Json::parse(R"({"ExchangeRate":1.25,"ExchangeRateAsOf":1767000000123})"));
  EXPECT_EQ(object["AccountType"], "INDIVIDUAL");
  const Json entry = object["Portfolio"]["X, STK @ SMART"];
  EXPECT_EQ(entry["Position"], "4");
  EXPECT_EQ(entry["AverageCost"], 8.5);
  EXPECT_EQ(entry["MarketPrice"], 10.0);
  EXPECT_EQ(entry["MarketValue"], 30.0);
  EXPECT_EQ(entry["UnrealizedPNL"], 3.0);
  EXPECT_EQ(entry["RealizedPNL"], 1.0);
  EXPECT_EQ(object["DailyPnL"], 1.0);
  EXPECT_EQ(object["RealizedPnL"], 3.0);
  EXPECT_TRUE(h.out.has("PnL. ReqId: 8, daily PnL: 1, unrealized PnL: 2, realized PnL: 3\n"));
  // A portfolio update after the position replaces the whole entry.
  h.bridge->updatePortfolio(smart, api::doubleToDecimal(5), 11, 55, 9, 0, 0, "U1");
  EXPECT_EQ(IbtwsProbe::accountUpdates(*h.bridge)["U1"]["Portfolio"]["X, STK @ SMART"]["MarketPrice"], 11.0);
}

TEST(TwslinkAccounts, PositionKeysAndAccountLists) {
  const struct {
    api::Contract contract;
    const char* key;
  } keys[] = {
      {contract("X", "STK", 42, "NASDAQ", "SMART"), "X, STK #42"},
      {contract("Y", "FUT", 0, "Z", "CME"), "Y, FUT @ Z"},
      {contract("X", "STK", 0, "", "SMART"), "X, STK @ SMART"},
      {contract("X", "STK", 0, "", ""), "X, STK"},
  };
  for (const auto& k : keys) EXPECT_EQ(twslink::UtilsNS::accountPositionKey(k.contract), k.key);
  Harness h;
  h.bridge->managedAccounts(",U1,,U2,");
  h.bridge->managedAccounts("");
  const auto sync = h.on("ibtws:sync");
  ASSERT_EQ(sync.size(), 2u);
  EXPECT_EQ(sync[0].body, R"({"accounts":["U1","U2"]})");
  EXPECT_EQ(sync[1].body, R"({"accounts":[]})");
  EXPECT_TRUE(IbtwsProbe::managedAccountIds(*h.bridge).empty());
  // Position reports at the end go out per account, in order.
  h.bridge->position("U2", contract("A", "STK", 1, "", ""), api::doubleToDecimal(1), 1);
  h.bridge->position("U1", contract("A", "STK", 1, "", ""), api::doubleToDecimal(1), 1);
  h.forget_publications();
  h.bridge->positionEnd();
  const auto all = h.on("ibtws:acct:updates");
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].json()["account"], "U1");
  EXPECT_EQ(all[1].json()["account"], "U2");
}

api::ContractDetails details(long long conid) {
  api::ContractDetails d;
  d.contract = contract("ES", "FUT", conid, "", "CME");
  d.minTick = 0.25;
  d.underConId = std::numeric_limits<int>::max();
  d.aggGroup = 4;
  return d;
}

TEST(TwslinkContractDetails, CollectedPerRequestAndPublishedAtTheEnd) {
  Harness h;
  h.bridge->contractDetails(9, details(1));
  h.bridge->contractDetails(10, details(4));
  h.bridge->contractDetails(9, details(2));
  h.bridge->contractDetails(9, details(3));
  h.bridge->contractDetailsEnd(9);
  h.bridge->contractDetailsEnd(9);   // gone: nothing
  h.bridge->contractDetailsEnd(11);  // no details: nothing
  const auto sync = h.on("ibtws:sync");
  ASSERT_EQ(sync.size(), 1u);
  const Json list = sync[0].json();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[2]["ConId"], 3);
  EXPECT_EQ(list[0]["UnderConId"], "");
  EXPECT_EQ(list[0]["AggGroup"], "4");
  EXPECT_EQ(list[0]["MinTick"], 0.25);
  EXPECT_EQ(list[0].size(), 38u);
  EXPECT_FALSE(IbtwsProbe::contractDetailsResults(*h.bridge).contains("reqId_9"));
  EXPECT_TRUE(IbtwsProbe::contractDetailsResults(*h.bridge).contains("reqId_10"));
  h.bridge->contractDetailsEnd(10);
  EXPECT_EQ(h.on("ibtws:sync")[1].json()[0]["ConId"], 4);
  EXPECT_TRUE(h.out.has("ContractDetails begin. ReqId: 9\n\tConId: 1\n\tSymbol: ES\n"));
  // Symbol search: the samples, none as [].
  api::ContractDescription found;
  found.contract = contract("AAPL", "STK", 265598, "NASDAQ", "");
  found.derivativeSecTypes = {"OPT", "WAR"};
  h.bridge->symbolSamples(3, {found});
  h.bridge->symbolSamples(4, {});
  EXPECT_EQ(h.on("ibtws:sync")[2].body,
            R"([{"conId":265598,"currency":"USD","derivativeSecTypes":["OPT","WAR"],"description":"","issuerId":"","primaryExchange":"NASDAQ","secType":"STK","symbol":"AAPL"}])");
  EXPECT_EQ(h.on("ibtws:sync")[3].body, "[]");
}

TEST(TwslinkReferenceCommands, TakeTheirIdsFromTheCounter) {
  Harness h(R"({"next_valid_id": 70})");
  ASSERT_TRUE(h.connect());
  h.dispatch(command(CmdType::ReqContractDetails));  // no contract: nothing
  h.dispatch(command(CmdType::ReqContractDetails, 0, 0, [](auto& fbb, auto& set) {
    const auto c = contract_arg(fbb, future());
    set = [=](ibcmd::CommandBuilder& b) { b.add_contract(c); };
  }));
  h.dispatch(command(CmdType::SearchStocks));  // empty text: nothing
  h.dispatch(command(CmdType::SearchStocks, 0, 0, [](auto& fbb, auto& set) {
    const auto text = fbb.CreateString("AA");
    set = [=](ibcmd::CommandBuilder& b) { b.add_stk_search(text); };
  }));
  h.dispatch(command(CmdType::ReqAccounts));
  h.settle();
  EXPECT_EQ(h.requests(), (std::vector<std::string>{"reqContractDetails", "reqMatchingSymbols", "reqManagedAccts"}));
  const Json details = h.fake.requests("reqContractDetails")[0]["args"];
  EXPECT_EQ(details[0], 70);
  EXPECT_EQ(details[1]["conId"], 495512563);
  EXPECT_EQ(details[1]["includeExpired"], true);
  EXPECT_EQ(h.fake.requests("reqMatchingSymbols")[0]["args"], Json::parse(R"([71, "AA"])"));
}

}  // namespace
