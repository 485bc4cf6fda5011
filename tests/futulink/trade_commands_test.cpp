// The account and trade commands against the in-process fake gateway: the
// trade header, GetAccList, UnlockTrade, SubAccPush and the bridge's own
// account push, the funds, position and maximum-quantity queries, the order
// spec and its submission, ModifyOrder, and the order and fill lists with the
// timed orders.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "futu_opend/json_form.h"
#include "futulink/cmd/account_push.h"
#include "futulink/cmd/order_request.h"
#include "futulink/cmd/trade_args.h"
#include "futulink_test_support.h"
#include "loop_fixtures.h"
#include "support/captured_log.h"

namespace {

using futulink_test::command;
using futulink_test::Json;
using futulink_test::Published;
using futulink_test::run_commands;
using quenlor::testing::FakeOpend;
using ::testing::HasSubstr;

constexpr const char* kHeader = R"("header":{"acc_id":5,"trd_market":2})";
const Json kSentHeader = Json::parse(R"({"trd_env":1,"acc_id":5,"trd_market":2})");

std::string trade(const std::string& type, int req_id, const std::string& field, const std::string& table) {
  return command(R"({"type_":")" + type + R"(","req_id":)" + std::to_string(req_id) + R"(,")" + field + R"(":)" +
                 table + "}");
}

// The C2S part of the `at`-th request of `proto_id`.
Json c2s_of(const FakeOpend& opend, std::uint32_t proto_id, std::size_t at = 0) {
  const auto requests = opend.requests(proto_id);
  EXPECT_GT(requests.size(), at) << proto_id;
  if (requests.size() <= at) return Json();
  return requests[at]["request"]["c2s"];
}

std::vector<std::string> keys(const Json& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.items()) out.push_back(key);
  return out;
}

// ---- the trade header

TEST(TradeHeader, MarketBeforeAccountAndTheEnvironmentsDefault) {
  struct Case {
    const char* header;
    const char* outcome;  // the error, or the header's JSON form
  };
  const std::vector<Case> cases = {
      {"{}", "trd_market is required (cannot be Unknown)"},
      {R"({"acc_id":5})", "trd_market is required (cannot be Unknown)"},
      {R"({"trd_market":2})", "acc_id is required (cannot be 0)"},
      {R"({"trd_market":2,"acc_id":0})", "acc_id is required (cannot be 0)"},
      {R"({"trd_market":8,"acc_id":5})", R"({"trd_env":1,"acc_id":5,"trd_market":8})"},
      {R"({"trd_market":15,"acc_id":18446744073709551615})",
       R"({"trd_env":1,"acc_id":18446744073709551615,"trd_market":15})"},
      {R"({"trd_market":1,"acc_id":5,"trd_env":0})", R"({"trd_env":0,"acc_id":5,"trd_market":1})"},
      {R"({"trd_market":1,"acc_id":5,"trd_env":1})", R"({"trd_env":1,"acc_id":5,"trd_market":1})"},
  };
  const auto convert = [](const std::string& header) {
    const std::string bytes = trade("GetFunds", 1, "get_funds", R"({"header":)" + header + "}");
    auto converted = futulink::cmd::pb_trd_header_from_fb(*futulink::command_root(bytes).get_funds()->header());
    return converted ? futu_opend::json_form_text(converted.value()) : converted.error();
  };
  for (const Case& c : cases) EXPECT_EQ(convert(c.header), c.outcome) << c.header;
  for (int market : {0, 7, 9, 10, 11, 12, 13, 14, 16, 111, 255}) {
    EXPECT_EQ(convert(R"({"acc_id":5,"trd_market":)" + std::to_string(market) + "}"),
              "trd_market is required (cannot be Unknown)")
        << market;
  }
}

// ---- GetAccList, UnlockTrade, SubAccPush

TEST(AccountCommands, GetAccListAlwaysSendsTheSameBody) {
  FakeOpend opend(R"({"rules": [{"on": {"proto_id": 2001}, "reply": {"ret_type": 0, "s2c": {"acc_list": []}}}]})");
  const auto published =
      run_commands(opend, {command(R"({"type_":"GetAccList","req_id":3})"),
                           trade("GetAccList", 4, "get_funds", std::string("{") + kHeader + "}")});
  ASSERT_EQ(published.size(), 2u);
  EXPECT_EQ(published[0].payload.dump(),
            R"({"ok":true,"req_id":3,"type":"GetAccList","data":{"ret_type":0,"ret_msg":null,"err_code":null,"s2c":{"acc_list":[]}}})");
  for (std::size_t at : {0u, 1u}) {
    EXPECT_EQ(c2s_of(opend, 2001, at).dump(), R"({"user_id":0,"trd_category":null,"need_general_sec_account":true})");
  }
}

TEST(AccountCommands, UnlockTradeNeedsADigestToUnlockAndNeverShowsIt) {
  FakeOpend opend(R"({"rules": [
      {"on": {"proto_id": 2005, "c2s.pwd_md5": "0123456789abcdef0123456789abcdef"}, "reply": {"ret_type": 0, "s2c": {}}},
      {"on": {"proto_id": 2005, "c2s.unlock": false}, "reply": {"ret_type": 0}},
      {"on": {"proto_id": 2005}, "reply": {"ret_type": -1, "ret_msg": "wrong password"}}]})");
  const std::string digest = "0123456789abcdef0123456789abcdef";
  CapturedLog log;
  const auto published = run_commands(
      opend, {command(R"({"type_":"UnlockTrade","req_id":1})"),
              trade("UnlockTrade", 2, "unlock_trade", "{}"),
              trade("UnlockTrade", 3, "unlock_trade", R"({"pwd_md5":" \t "})"),
              trade("UnlockTrade", 4, "unlock_trade", R"({"unlock":false,"security_firm":0})"),
              trade("UnlockTrade", 5, "unlock_trade", R"({"pwd_md5":"  )" + digest + R"( ","security_firm":1})"),
              trade("UnlockTrade", 6, "unlock_trade", R"({"pwd_md5":"ffff"})")});
  ASSERT_EQ(published.size(), 6u);
  const std::string required = "unlock_trade.pwd_md5 is required when unlock=true (32-char lowercase md5)";
  EXPECT_EQ(published[0].payload["error"], "missing unlock_trade arg");
  EXPECT_EQ(published[1].payload.dump(),
            R"({"ok":false,"req_id":2,"type":"UnlockTrade","error":")" + required + R"("})");
  EXPECT_EQ(published[2].payload["error"], required);
  EXPECT_EQ(published[3].payload.dump(),
            R"({"ok":true,"req_id":4,"type":"UnlockTrade","data":{"ret_type":0,"ret_msg":null,"err_code":null,"s2c":null}})");
  EXPECT_EQ(published[4].payload["data"]["s2c"].dump(), "{}");
  // A refusal: "ok" false with OpenD's answer, no "error".
  EXPECT_EQ(published[5].payload.dump(),
            R"({"ok":false,"req_id":6,"type":"UnlockTrade","data":{"ret_type":-1,"ret_msg":"wrong password","err_code":null,"s2c":null}})");
  const auto sent = opend.requests(2005);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(c2s_of(opend, 2005, 0).dump(), R"({"unlock":false,"pwd_md5":null,"security_firm":null})");
  EXPECT_EQ(c2s_of(opend, 2005, 1).dump(), R"({"unlock":true,"pwd_md5":")" + digest + R"(","security_firm":1})");
  const auto lines = log.containing("TrdUnlockTrade request");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_THAT(lines[0], HasSubstr("req_id=4 unlock=false security_firm=0"));
  for (const std::string& line : log.lines) {
    EXPECT_THAT(line, ::testing::Not(HasSubstr(digest)));
    EXPECT_THAT(line, ::testing::Not(HasSubstr("ffff")));
  }
  for (const Published& p : published) EXPECT_THAT(p.payload.dump(), ::testing::Not(HasSubstr(digest)));
}

TEST(AccountCommands, SubAccPushSendsTheListAndEnsureAccountPushJudgesTheAnswer) {
  FakeOpend opend(R"({"rules": [
      {"on": {"proto_id": 2008, "c2s.acc_id_list.0": 9}, "reply": {"ret_type": 1}},
      {"on": {"proto_id": 2008, "c2s.acc_id_list.0": 10}, "reply": {"ret_type": -1, "ret_msg": ""}},
      {"on": {"proto_id": 2008, "c2s.acc_id_list.0": 11}, "no_reply": true}]})");
  const auto published =
      run_commands(opend, {command(R"({"type_":"SubAccPush","req_id":1})"),
                           trade("SubAccPush", 2, "sub_acc_push", R"({"acc_ids":[]})"),
                           trade("SubAccPush", 3, "sub_acc_push", R"({"acc_ids":[5,5,7]})"),
                           trade("SubAccPush", 4, "sub_acc_push", R"({"acc_ids":[9]})")});
  ASSERT_EQ(published.size(), 4u);
  EXPECT_EQ(published[0].payload["error"], "missing sub_acc_push arg");
  EXPECT_EQ(published[1].payload["error"], "sub_acc_push.acc_ids is required");
  EXPECT_EQ(published[2].payload["ok"], true);
  EXPECT_EQ(published[3].payload.dump(),
            R"({"ok":false,"req_id":4,"type":"SubAccPush","data":{"ret_type":1,"ret_msg":null,"err_code":null,"s2c":null}})");
  EXPECT_EQ(c2s_of(opend, 2008, 0)["acc_id_list"].dump(), "[5,5,7]");

  const auto outcomes = opend_test::run_async([&]() -> boost::asio::awaitable<std::vector<std::string>> {
    auto client = co_await futulink_test::handshaken_client(opend.port(), {.request_timeout = std::chrono::milliseconds(300)});
    std::vector<std::string> out;
    for (std::uint64_t account : {5u, 9u, 10u, 11u}) {
      auto failure = co_await futulink::cmd::ensure_account_push(client, account);
      out.push_back(failure ? "error:" + *failure : "ok");
    }
    co_return out;
  });
  EXPECT_EQ(outcomes, (std::vector<std::string>{"ok", "error:SubAccPush failed for bracket", "error:",
                                                "error:Timeout: await response"}));
}

// ---- GetFunds, GetPositionList, GetMaxTrdQtys

TEST(AccountQueries, GetFundsSendsOnlyWhatDiffersAndRepeatsWhatItAsked) {
  FakeOpend opend(R"({"rules": [
      {"on": {"proto_id": 2101, "c2s.currency": 2}, "reply": {"ret_type": -1, "ret_msg": "no"}},
      {"on": {"proto_id": 2101}, "reply": {"ret_type": 0, "s2c": {"header": {"trd_env": 1, "acc_id": 5, "trd_market": 2}}}}]})");
  CapturedLog log;
  const auto published = run_commands(
      opend, {command(R"({"type_":"GetFunds","req_id":1})"), trade("GetFunds", 2, "get_funds", "{}"),
              trade("GetFunds", 3, "get_funds", R"({"header":{"trd_market":2}})"),
              trade("GetFunds", 4, "get_funds", std::string("{") + kHeader + R"(,"refresh_cache":false,"currency":0})"),
              trade("GetFunds", 5, "get_funds", std::string("{") + kHeader + R"(,"refresh_cache":true,"currency":2})")});
  ASSERT_EQ(published.size(), 5u);
  EXPECT_EQ(published[0].payload["error"], "missing get_funds arg");
  EXPECT_EQ(published[1].payload["error"], "missing get_funds.header");
  EXPECT_EQ(published[2].payload["error"], "acc_id is required (cannot be 0)");
  EXPECT_EQ(keys(published[3].payload), (std::vector<std::string>{"ok", "req_id", "type", "sent", "data"}));
  EXPECT_EQ(published[3].payload["sent"].dump(),
            R"({"proto_id":2101,"header":{"trd_env":1,"acc_id":5,"trd_market":2},"refresh_cache":false,"currency":0})");
  // A reply without funds: null.
  EXPECT_EQ(published[3].payload["data"]["s2c"].dump(), R"({"header":{"trd_env":1,"acc_id":5,"trd_market":2},"funds":null})");
  EXPECT_EQ(published[4].payload["ok"], false);
  EXPECT_FALSE(published[4].payload.contains("error"));
  EXPECT_EQ(published[4].payload["sent"]["currency"], 2);
  EXPECT_EQ(c2s_of(opend, 2101, 0).dump(),
            R"({"header":{"trd_env":1,"acc_id":5,"trd_market":2},"refresh_cache":null,"currency":null})");
  EXPECT_EQ(c2s_of(opend, 2101, 1)["refresh_cache"], true);
  EXPECT_EQ(c2s_of(opend, 2101, 1)["currency"], 2);
  const auto lines = log.containing("TrdGetFunds request");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[1], HasSubstr("req_id=5 trd_env=1 acc_id=5 trd_market=2 refresh_cache=true currency=2"));
}

TEST(AccountQueries, GetPositionListBoundsAndFilter) {
  FakeOpend opend(R"({"rules": [{"on": {"proto_id": 2102}, "reply": {"ret_type": 0, "s2c": {"header": {"trd_env": 1, "acc_id": 5, "trd_market": 2}, "position_list": []}}},
      {"on": {"proto_id": 1002}, "no_reply": true}]})");
  const auto published = run_commands(
      opend, {trade("GetPositionList", 1, "get_position_list", std::string("{") + kHeader + "}"),
              trade("GetPositionList", 2, "get_position_list",
                    std::string("{") + kHeader + R"(,"filter_pl_ratio_min":0,"filter_pl_ratio_max":-2.5,"filter":{"code_list":["AAPL"]}})")});
  ASSERT_EQ(published.size(), 2u);
  EXPECT_EQ(published[0].payload["sent"].dump(),
            R"({"proto_id":2102,"header":{"trd_env":1,"acc_id":5,"trd_market":2},"refresh_cache":false,"filter_pl_ratio_min":null,"filter_pl_ratio_max":null,"filter":null})");
  EXPECT_EQ(c2s_of(opend, 2102, 0).dump(),
            R"({"header":{"trd_env":1,"acc_id":5,"trd_market":2},"filter_conditions":null,"filter_pl_ratio_min":null,"filter_pl_ratio_max":null,"refresh_cache":null})");
  const Json second = c2s_of(opend, 2102, 1);
  EXPECT_EQ(second["filter_pl_ratio_min"], 0.0);
  EXPECT_EQ(second["filter_pl_ratio_max"], -2.5);
  EXPECT_EQ(second["filter_conditions"]["code_list"].dump(), R"(["AAPL"])");
  EXPECT_EQ(published[1].payload["sent"]["filter"], second["filter_conditions"]);
  EXPECT_EQ(published[1].payload["sent"]["filter_pl_ratio_min"], 0.0);
}

TEST(AccountQueries, GetMaxTrdQtysChecksInOrderAndResolvesTheSecurityMarket) {
  FakeOpend opend(R"({"rules": [{"on": {"proto_id": 2111}, "reply": {"ret_type": 0, "s2c": {"header": {"trd_env": 1, "acc_id": 5, "trd_market": 2}}}}]})");
  const std::string sec_market_text =
      "get_max_trd_qtys.sec_market is required for this trd_market; see Trd_Common.TrdSecMarket (e.g. HK=1, US=2, "
      "CN_SH=31, CN_SZ=32)";
  const auto published = run_commands(
      opend,
      {trade("GetMaxTrdQtys", 1, "get_max_trd_qtys", R"({"header":{"trd_market":9,"acc_id":5}})"),
       trade("GetMaxTrdQtys", 2, "get_max_trd_qtys", std::string("{") + kHeader + R"(,"code":"  "})"),
       trade("GetMaxTrdQtys", 3, "get_max_trd_qtys", R"({"header":{"acc_id":5,"trd_market":3},"code":"600000"})"),
       trade("GetMaxTrdQtys", 4, "get_max_trd_qtys",
             R"({"header":{"acc_id":5,"trd_market":3},"code":" 600000 ","sec_market":31,"order_type":3,"order_id_ex":" "})"),
       trade("GetMaxTrdQtys", 5, "get_max_trd_qtys",
             std::string("{") + kHeader + R"(,"code":"AAPL","order_type":5,"price":1.5,"order_id":9,"order_id_ex":" E ","session":2,"adjust_price":true})")});
  ASSERT_EQ(published.size(), 5u);
  EXPECT_EQ(published[0].payload["error"], "trd_market is required (cannot be Unknown)");
  EXPECT_EQ(published[1].payload["error"], "get_max_trd_qtys.code is required");
  EXPECT_EQ(published[2].payload["error"], sec_market_text);
  EXPECT_EQ(keys(published[3].payload), (std::vector<std::string>{"ok", "req_id", "type", "data"}));
  EXPECT_EQ(c2s_of(opend, 2111, 0).dump(),
            R"({"header":{"trd_env":1,"acc_id":5,"trd_market":3},"order_type":0,"code":"600000","price":0.0,"order_id":null,"adjust_price":null,"adjust_side_and_limit":null,"sec_market":31,"order_id_ex":null,"session":null})");
  EXPECT_EQ(c2s_of(opend, 2111, 1).dump(),
            R"({"header":{"trd_env":1,"acc_id":5,"trd_market":2},"order_type":5,"code":"AAPL","price":1.5,"order_id":9,"adjust_price":true,"adjust_side_and_limit":null,"sec_market":2,"order_id_ex":"E","session":2})");
}

// ---- the order spec and its submission

FutuResult<futulink::FutuOrderSpec> spec_of(const std::string& table) {
  const std::string bytes = trade("PlaceOrder", 1, "place_order", table);
  return futulink::cmd::place_order_spec_from_fb(*futulink::command_root(bytes).place_order());
}

TEST(OrderSpec, ChecksInOrderAndReadsEachField) {
  EXPECT_EQ(spec_of("{}").error(), "missing place_order.header");
  EXPECT_EQ(spec_of(R"({"header":{"acc_id":5}})").error(), "trd_market is required (cannot be Unknown)");
  EXPECT_EQ(spec_of(std::string("{") + kHeader + R"(,"code":" \t"})").error(), "place_order.code is required");
  const std::string sec_text = spec_of(R"({"header":{"acc_id":5,"trd_market":3},"code":"X"})").error();
  EXPECT_EQ(sec_text,
            "place_order.sec_market is required for this trd_market; see Trd_Common.TrdSecMarket (e.g. HK=1, US=2, "
            "CN_SH=31, CN_SZ=32)");
  EXPECT_EQ(sec_text.size(), 121u);
  const auto bare = spec_of(R"({"header":{"acc_id":5,"trd_market":1},"code":" 00700 ","trd_side":3,"order_type":7,"remark":"   "})");
  ASSERT_TRUE(bare.ok());
  const futulink::FutuOrderSpec& b = bare.value();
  EXPECT_EQ(b.code, "00700");
  EXPECT_EQ(b.sec_market, 1);
  EXPECT_EQ(b.trd_side, 0);
  EXPECT_EQ(b.order_type, 0);
  EXPECT_EQ(b.remark, std::nullopt);
  EXPECT_EQ(b.time_in_force, 0);
  EXPECT_EQ(b.price, std::nullopt);
  EXPECT_EQ(b.adjust_price, std::nullopt);
  EXPECT_EQ(b.fill_outside_rth, std::nullopt);
  EXPECT_EQ(b.session, std::nullopt);
  const auto full = spec_of(std::string("{") + kHeader +
                            R"(,"code":"AAPL","sec_market":31,"trd_side":2,"order_type":10,"qty":10,"price":-1.5,"adjust_price":true,)"
                            R"("adjust_side_and_limit":0.5,"remark":" quenlor:r:x:tp:1 ","time_in_force":1,"fill_outside_rth":true,)"
                            R"("aux_price":2,"trail_type":1,"trail_value":3,"trail_spread":4,"session":3})");
  ASSERT_TRUE(full.ok());
  const futulink::FutuOrderSpec& f = full.value();
  EXPECT_EQ(f.header, (futulink::TrdHeader{1, 5, 2}));
  EXPECT_EQ(f.sec_market, 31);
  EXPECT_EQ(f.trd_side, 2);
  EXPECT_EQ(f.order_type, 10);
  EXPECT_EQ(f.price, -1.5);
  EXPECT_EQ(f.adjust_price, true);
  EXPECT_EQ(f.adjust_side_and_limit, 0.5);
  EXPECT_EQ(f.remark, "quenlor:r:x:tp:1");
  EXPECT_EQ(f.time_in_force, 1);
  EXPECT_EQ(f.fill_outside_rth, true);
  EXPECT_EQ(f.aux_price, 2.0);
  EXPECT_EQ(f.trail_type, 1);
  EXPECT_EQ(f.trail_value, 3.0);
  EXPECT_EQ(f.trail_spread, 4.0);
  EXPECT_EQ(f.session, 3);
  for (int type : {1, 2, 5, 6, 10, 11, 14, 15}) {
    EXPECT_EQ(spec_of(std::string("{") + kHeader + R"(,"code":"A","order_type":)" + std::to_string(type) + "}")
                  .value()
                  .order_type,
              type);
  }
  for (int type : {3, 4, 7, 9, 200}) {
    EXPECT_EQ(spec_of(std::string("{") + kHeader + R"(,"code":"A","order_type":)" + std::to_string(type) + "}")
                  .value()
                  .order_type,
              0);
  }
  const std::vector<std::pair<int, int>> defaults = {{1, 1}, {2, 2}, {6, 41}, {8, 61}, {15, 51}, {111, 71},
                                                     {112, 81}, {0, 0}, {3, 0}, {4, 0}, {5, 0}};
  for (const auto& [market, sec] : defaults) EXPECT_EQ(futulink::cmd::default_sec_market_from_trd_market(market), sec);
}

TEST(OrderSpec, TheIdentityOfAPlacedOrder) {
  struct Case {
    const char* response;
    std::optional<futulink::FutuOrderId> id;
  };
  const std::vector<Case> cases = {
      {R"({"ret_type":0,"s2c":{"header":{"trd_env":1,"acc_id":5,"trd_market":2},"order_id":12345}})",
       futulink::FutuOrderId{12345, std::nullopt}},
      {R"({"ret_type":0,"s2c":{"header":{"trd_env":1,"acc_id":5,"trd_market":2},"order_id_ex":"  X1 "}})",
       futulink::FutuOrderId{0, "X1"}},
      {R"({"ret_type":0,"s2c":{"header":{"trd_env":1,"acc_id":5,"trd_market":2}}})", std::nullopt},
      {R"({"ret_type":0,"s2c":{"header":{"trd_env":1,"acc_id":5,"trd_market":2},"order_id":0,"order_id_ex":"  "}})",
       std::nullopt},
      {R"({"ret_type":0})", std::nullopt},
  };
  for (const Case& c : cases) {
    futulink::cmd::trd_place_order::Response response;
    ASSERT_FALSE(futu_opend::read_json_form(Json::parse(c.response), response).has_value());
    EXPECT_EQ(futulink::cmd::order_id_from_place_response(response), c.id) << c.response;
  }
}

TEST(OrderSpec, SubmitSendsTheQuantityGivenWithAFreshPacketId) {
  FakeOpend opend(R"({"init": {"conn_id": 77}, "rules": [{"on": {"proto_id": 2202}, "reply": {"ret_type": -1, "ret_msg": "refused"}}]})");
  auto spec = spec_of(std::string("{") + kHeader + R"(,"code":"AAPL","qty":10,"trd_side":1,"order_type":2})").value();
  const auto outcomes = opend_test::run_async([&]() -> boost::asio::awaitable<std::vector<std::string>> {
    auto client = co_await futulink_test::handshaken_client(opend.port());
    std::vector<std::string> out;
    for (int i = 0; i < 2; ++i) {
      auto sent = co_await futulink::cmd::submit_place_order(client, spec, 4);
      out.push_back(sent ? futu_opend::json_form_text(sent.value()) : sent.error());
    }
    co_return out;
  });
  // A refusal is returned as it came.
  EXPECT_EQ(outcomes[0], R"({"ret_type":-1,"ret_msg":"refused","err_code":null,"s2c":null})");
  const auto requests = opend.requests(2202);
  ASSERT_EQ(requests.size(), 2u);
  const Json c2s = requests[0]["request"]["c2s"];
  EXPECT_EQ(c2s["qty"], 4.0);
  EXPECT_EQ(c2s["packet_id"]["conn_id"], 77);
  EXPECT_EQ(c2s["time_in_force"], 0);
  EXPECT_EQ(c2s["sec_market"], 2);
  EXPECT_TRUE(c2s["price"].is_null());
  EXPECT_TRUE(c2s["remark"].is_null());
  // The packet serials differ from each other and from their frames'.
  const auto serial = [](const Json& r) { return r["request"]["c2s"]["packet_id"]["serial_no"].get<std::uint32_t>(); };
  EXPECT_NE(serial(requests[0]), serial(requests[1]));
  EXPECT_NE(serial(requests[0]), requests[0]["serial"].get<std::uint32_t>());
}

// ---- ModifyOrder

TEST(ModifyOrderCommand, ChecksAndSendsWhatItWasGiven) {
  FakeOpend opend(R"({"init": {"conn_id": 7}, "rules": [
      {"on": {"proto_id": 2205, "c2s.order_id": 13}, "no_reply": true},
      {"on": {"proto_id": 2205, "c2s.order_id": 12}, "reply": {"ret_type": -1, "ret_msg": "too late"}},
      {"on": {"proto_id": 2205}, "reply": {"ret_type": 0, "s2c": {"header": {"trd_env": 1, "acc_id": 5, "trd_market": 2}, "order_id": 0}}}]})");
  const auto published = run_commands(
      opend,
      {command(R"({"type_":"ModifyOrder","req_id":1})"), trade("ModifyOrder", 2, "modify_order", "{}"),
       trade("ModifyOrder", 3, "modify_order", std::string("{") + kHeader + "}"),
       trade("ModifyOrder", 4, "modify_order", std::string("{") + kHeader + R"(,"order_id_ex":" X "})"),
       trade("ModifyOrder", 5, "modify_order", std::string("{") + kHeader + R"(,"order_id":11,"price":12.5,"qty":0,"adjust_price":false})"),
       trade("ModifyOrder", 6, "modify_order", std::string("{") + kHeader + R"(,"order_id_ex":"  "})"),
       trade("ModifyOrder", 7, "modify_order", std::string("{") + kHeader + R"(,"order_id":12,"qty":3})"),
       trade("ModifyOrder", 8, "modify_order", std::string("{") + kHeader + R"(,"order_id":13,"qty":3})")},
      futulink_test::sub_registry(), std::chrono::milliseconds(300));
  ASSERT_EQ(published.size(), 8u);
  EXPECT_EQ(published[0].payload["error"], "missing modify_order arg");
  EXPECT_EQ(published[1].payload["error"], "missing modify_order.header");
  EXPECT_EQ(published[2].payload["error"], "modify_order requires order_id or order_id_ex");
  EXPECT_EQ(published[3].payload["ok"], true);
  EXPECT_EQ(published[3].payload["data"]["s2c"]["order_id"], 0);
  EXPECT_EQ(published[6].payload.dump(),
            R"({"ok":false,"req_id":7,"type":"ModifyOrder","data":{"ret_type":-1,"ret_msg":"too late","err_code":null,"s2c":null}})");
  EXPECT_EQ(published[7].payload.dump(),
            R"({"ok":false,"req_id":8,"type":"ModifyOrder","error":"Timeout: await response"})");
  const auto requests = opend.requests(2205);
  ASSERT_EQ(requests.size(), 5u);
  Json first = c2s_of(opend, 2205, 0);
  EXPECT_EQ(first["packet_id"]["conn_id"], 7);
  first.erase("packet_id");
  EXPECT_EQ(first.dump(),
            R"({"header":{"trd_env":1,"acc_id":5,"trd_market":2},"order_id":0,"modify_order_op":1,"for_all":null,"trd_market":null,"qty":null,"price":null,"adjust_price":null,"adjust_side_and_limit":null,"aux_price":null,"trail_type":null,"trail_value":null,"trail_spread":null,"order_id_ex":"X"})");
  const Json price_only = c2s_of(opend, 2205, 1);
  EXPECT_EQ(price_only["order_id"], 11);
  EXPECT_EQ(price_only["price"], 12.5);
  EXPECT_TRUE(price_only["qty"].is_null());
  EXPECT_TRUE(price_only["adjust_price"].is_null());
  const Json blank_ex = c2s_of(opend, 2205, 2);
  EXPECT_EQ(blank_ex["order_id"], 0);
  EXPECT_TRUE(blank_ex["order_id_ex"].is_null());
}

// ---- the order and fill lists

TEST(OrderLists, TheFilterAndTheHistoryRule) {
  FakeOpend opend(R"({"rules": [
      {"on": {"proto_id": 2201}, "reply": {"ret_type": 0, "s2c": {"header": {"trd_env": 1, "acc_id": 5, "trd_market": 2}, "order_list": []}}},
      {"on": {"proto_id": 2211}, "reply": {"ret_type": 0, "s2c": {"header": {"trd_env": 1, "acc_id": 5, "trd_market": 2}, "order_fill_list": []}}},
      {"on": {"proto_id": 2221}, "reply": {"ret_type": 0}},
      {"on": {"proto_id": 2222}, "reply": {"ret_type": 0}}]})");
  const std::string h = std::string("{") + kHeader;
  const std::string history_text = "history queries require filter.begin_time and filter.end_time";
  const auto published = run_commands(
      opend,
      {trade("GetOrderList", 1, "get_order_list",
             h + R"(,"filter":{"code_list":[""," \u00a0"," X "],"begin_time":"  2024-01-02 09:30:00 ","end_time":"  ","filter_market":7,"order_id_ex_list":["","e"]},"filter_status_list":[999,-1],"refresh_cache":true})"),
       trade("GetOrderFillList", 2, "get_order_fill_list", h + R"(,"filter":{"filter_market":15}})"),
       trade("GetOrderFillList", 3, "get_order_fill_list", h + R"(,"filter":{},"refresh_cache":false})"),
       trade("GetHistoryOrderList", 4, "get_history_order_list", h + "}"),
       trade("GetHistoryOrderList", 5, "get_history_order_list", h + R"(,"filter":{"begin_time":"2024-01-01"}})"),
       trade("GetHistoryOrderFillList", 6, "get_history_order_fill_list",
             h + R"(,"filter":{"begin_time":"2024-01-01","end_time":" \t"}})"),
       trade("GetHistoryOrderFillList", 7, "get_history_order_fill_list",
             R"({"header":{},"filter":{"begin_time":"2024-01-01"}})"),
       trade("GetHistoryOrderList", 8, "get_history_order_list",
             h + R"(,"filter":{"begin_time":"2024-01-01","end_time":"2024-02-01"},"filter_status_list":[5]})"),
       trade("GetHistoryOrderFillList", 9, "get_history_order_fill_list",
             h + R"(,"filter":{"begin_time":"2024-01-01","end_time":"2024-02-01"}})"),
       command(R"({"type_":"GetOrderFillList","req_id":10})")});
  ASSERT_EQ(published.size(), 10u);
  for (std::size_t i : {3u, 4u, 5u}) EXPECT_EQ(published[i].payload["error"], history_text) << i;
  EXPECT_EQ(published[6].payload["error"], "trd_market is required (cannot be Unknown)");
  EXPECT_EQ(published[9].payload["error"], "missing get_order_fill_list arg");
  EXPECT_EQ(c2s_of(opend, 2201, 0).dump(),
            R"({"header":{"trd_env":1,"acc_id":5,"trd_market":2},"filter_conditions":{"code_list":[" X "],"id_list":[],"begin_time":"2024-01-02 09:30:00","end_time":null,"order_id_ex_list":["e"],"filter_market":null},"filter_status_list":[999,-1],"refresh_cache":true})");
  EXPECT_EQ(c2s_of(opend, 2211, 0)["filter_conditions"]["filter_market"], 15);
  // An empty filter table: conditions present, empty; no refresh sent.
  EXPECT_EQ(c2s_of(opend, 2211, 1).dump(),
            R"({"header":{"trd_env":1,"acc_id":5,"trd_market":2},"filter_conditions":{"code_list":[],"id_list":[],"begin_time":null,"end_time":null,"order_id_ex_list":[],"filter_market":null},"refresh_cache":null})");
  EXPECT_EQ(c2s_of(opend, 2221, 0)["filter_status_list"].dump(), "[5]");
  EXPECT_EQ(c2s_of(opend, 2222, 0)["filter_conditions"]["end_time"], "2024-02-01");
  for (std::size_t i : {1u, 7u, 8u}) EXPECT_FALSE(published[i].payload["data"].contains("timed_orders")) << i;
}

TEST(OrderLists, GetOrderListAddsTheAccountsTimedOrders) {
  FakeOpend opend(R"({"rules": [
      {"on": {"proto_id": 2201, "c2s.header.acc_id": 5}, "reply": {"ret_type": -1, "ret_msg": "busy"}},
      {"on": {"proto_id": 2201, "c2s.header.acc_id": 6}, "no_reply": true}]})");
  auto timed = futulink_test::timed_registry();
  const std::int64_t now = 1'700'000'000'000;
  const auto order = [](std::int32_t env, std::uint64_t account, std::int32_t market) {
    futulink::FutuOrderSpec spec = futulink_test::spec("x");
    spec.header = {env, account, market};
    return spec;
  };
  ASSERT_TRUE(timed->value.register_inner("mine", futulink::TimedSessionEdge::Close, now + 10, order(1, 5, 2),
                                          std::nullopt, now, "place_timed_market").ok());
  ASSERT_TRUE(timed->value.register_inner("other-market", futulink::TimedSessionEdge::Open, now + 10, order(1, 5, 1),
                                          std::nullopt, now, "place_timed_market").ok());
  ASSERT_TRUE(timed->value.register_inner("simulated", futulink::TimedSessionEdge::Open, now + 10, order(0, 5, 2),
                                          std::nullopt, now, "place_timed_market").ok());
  const auto published = opend_test::run_async([&]() -> boost::asio::awaitable<std::vector<Published>> {
    futulink_test::LoopState state(
        co_await futulink_test::handshaken_client(opend.port(), {.request_timeout = std::chrono::milliseconds(300)}));
    state.parts.timed = timed;
    for (const std::string& bytes : {trade("GetOrderList", 1, "get_order_list", std::string("{") + kHeader + "}"),
                                     trade("GetOrderList", 2, "get_order_list", R"({"header":{"acc_id":6,"trd_market":2}})")}) {
      co_await futulink::cmd::run_command(state.parts, bytes);
    }
    co_return state.capture.take();
  });
  ASSERT_EQ(published.size(), 2u);
  EXPECT_EQ(published[0].payload["ok"], false);
  EXPECT_EQ(keys(published[0].payload["data"]),
            (std::vector<std::string>{"ret_type", "ret_msg", "err_code", "s2c", "timed_orders"}));
  EXPECT_EQ(published[0].payload["data"]["timed_orders"].dump(),
            R"([{"order_id_ex":"mine","order_status":1,"trd_side":2,"trd_market":2,"code":"AAPL","qty":100.0,"fill_qty":0.0,"price":0.0,"remark":"mine","session_edge":"Close","fire_at_utc_ms":1700000000010,"timed_bracket":false,"emulation":"queued continuous-market order near the RTH edge"}])");
  EXPECT_EQ(published[1].payload.dump(),
            R"({"ok":false,"req_id":2,"type":"GetOrderList","error":"Timeout: await response"})");
  EXPECT_EQ(timed->value.pending().size(), 3u);
}

}  // namespace
