// GetTicker, GetRT, GetSecuritySnapshot and GetFutureInfo: the securities
// each resolves from the command, its refusals, and its replies against the
// fake gateway.
#include <gtest/gtest.h>

#include "futu_opend/json_form.h"
#include "futulink/cmd/quote_queries.h"
#include "loop_fixtures.h"

namespace {

using futulink_test::command;
using futulink_test::Json;
using futulink_test::typed_command;
using quenlor::testing::FakeOpend;

// The request's c2s in its JSON form, or "error: " and the refusal.
template <class Request>
std::string outcome(const futulink::cmd::Built<Request>& built) {
  // The prefix keeps the two results apart: a request dumps as a JSON object and so starts with a
  // brace, never with "error: ".
  if (!built) return "error: " + built.error();
  return futu_opend::json_form(built.value().c2s()).dump();
}

// One row of the ticker table. name is printed when the row fails, command is the JSON that
// command() turns into the bytes a client would send, and want is compared with the whole text
// from outcome(), so an extra or reordered key fails too.
struct Case {
  const char* name;
  std::string command;
  std::string want;
};

// The rows pin down where the security comes from and which check speaks first. Once the command
// has a get_ticker table, only that table counts: the command's list is read just when the table
// is absent, and then only its first entry. A missing code is reported before a bad count, as the
// row with a blank code and 5000 shows. The count may be 1 to 1000, is 1000 when left out, and a
// stored 0 is refused rather than taken as left out.
TEST(QuoteQueryRequests, GetTickerTakesItsSecurityAndCount) {
  const std::vector<Case> cases = {
      {"no table: the first of the list, 1000", R"({"securities":[{"market":"HK","code":"00700"},{"code":"X"}]})",
       R"({"security":{"market":1,"code":"00700"},"max_ret_num":1000})"},
      {"the table's security and count",
       R"({"securities":[{"code":"X"}],"get_ticker":{"security":{"market":"US","code":"AAPL"},"max_ret_num":1000}})",
       R"({"security":{"market":11,"code":"AAPL"},"max_ret_num":1000})"},
      {"a table without its security's code does not fall back to the list",
       R"({"securities":[{"market":"HK","code":"00700"}],"get_ticker":{"security":{"market":"HK"}}})",
       "error: missing get_ticker.security"},
      {"a table without a security", R"({"securities":[{"code":"1"}],"get_ticker":{"max_ret_num":5}})",
       "error: missing get_ticker.security"},
      {"no table, no list", "{}", "error: missing get_ticker security"},
      {"no table, the first entry without a code", R"({"securities":[{"market":"HK"},{"code":"1"}]})",
       "error: missing get_ticker security"},
      {"1001", R"({"get_ticker":{"security":{"code":"1"},"max_ret_num":1001}})",
       "error: max_ret_num out of range [1,1000]: 1001"},
      {"a stored 0", R"({"get_ticker":{"security":{"code":"1"},"max_ret_num":0}})",
       "error: max_ret_num out of range [1,1000]: 0"},
      {"white space is no code, before the count",
       R"({"get_ticker":{"security":{"code":"   "},"max_ret_num":5000}})", "error: missing get_ticker security code"},
      {"an empty code", R"({"securities":[{"code":""}]})", "error: missing get_ticker security code"},
      {"the code is sent untrimmed", R"({"get_ticker":{"security":{"market":"HK","code":" 7 "},"max_ret_num":1}})",
       R"({"security":{"market":1,"code":" 7 "},"max_ret_num":1})"},
  };
  for (const Case& c : cases) {
    // The bytes stay in a named local while the request is built, so anything the root refers to
    // inside them is still alive.
    const std::string bytes = command(c.command);
    EXPECT_EQ(outcome(futulink::cmd::build_get_ticker_request(futulink::command_root(bytes))), c.want) << c.name;
  }
}

// The three commands read the same list by different rules. GetRT takes the first entry or
// refuses; the snapshot takes each entry that has a code; GetFutureInfo does the same but looks in
// its own argument first.
TEST(QuoteQueryRequests, GetRtSnapshotAndFutureInfoTakeTheirLists) {
  using futulink::command_root;
  using futulink::cmd::build_future_info_request;
  using futulink::cmd::build_get_rt_request;
  // This builder is given a list that command_security_list has already taken from the command,
  // while the two below are given the root and pick their securities themselves.
  const auto snapshot = [](const std::string& bytes) {
    return outcome(futulink::cmd::build_security_snapshot_request(futulink::command_security_list(command_root(bytes))));
  };
  const auto rt = [](const std::string& bytes) { return outcome(build_get_rt_request(command_root(bytes))); };
  const auto future = [](const std::string& bytes) { return outcome(build_future_info_request(command_root(bytes))); };
  const std::string two = R"("securities":[{"market":"HK","code":"A"},{"market":"US","code":"B"}])";
  // The middle entry has a market but no code. Dropping it leaves A and B, so a correct result
  // equals a_b, the same as if the entry had not been there.
  const std::string gap = R"("securities":[{"market":"HK","code":"A"},{"market":"HK"},{"market":"US","code":"B"}])";
  const std::string a_b = R"([{"market":1,"code":"A"},{"market":11,"code":"B"}])";

  // B is ignored without an error, since this request has room for one security only.
  EXPECT_EQ(rt(command("{" + two + "}")), R"({"security":{"market":1,"code":"A"}})");
  EXPECT_EQ(rt(command("{}")), "error: missing securities[0]");
  // The first entry has no code, and the builder does not move on to B: sending data for a
  // security the caller put second would hide the mistake.
  EXPECT_EQ(rt(command(R"({"securities":[{"market":"HK"},{"code":"B"}]})")), "error: missing securities[0]");
  EXPECT_EQ(rt(command(R"({"securities":[{"code":""}]})")), R"({"security":{"market":0,"code":""}})");

  // HK becomes 1 and US becomes 11, the order of the list is kept, and the codeless entry is gone.
  EXPECT_EQ(snapshot(command("{" + gap + "}")), R"({"security_list":)" + a_b + "}");
  // Dropping the only entry leaves an empty list, which gets the same refusal as no list at all.
  EXPECT_EQ(snapshot(command(R"({"securities":[{"market":"HK"}]})")), "error: securities is required");
  EXPECT_EQ(snapshot(command("{}")), "error: securities is required");
  // Duplicates are passed on as they are, and a market left out is sent as 0.
  EXPECT_EQ(snapshot(command(R"({"securities":[{"code":"A"},{"code":"A"}]})")),
            R"({"security_list":[{"market":0,"code":"A"},{"market":0,"code":"A"}]})");

  // The argument's list wins when it has entries, even entries without a
  // code; an empty one falls back to the command's.
  EXPECT_EQ(future(command(R"({"securities":[{"code":"X"}],"get_future_info":{"securities":[{"market":"HK","code":"A"}]}})")),
            R"({"security_list":[{"market":1,"code":"A"}]})");
  // The fallback list goes through the same filter, so the codeless entry of gap is dropped here
  // as well.
  EXPECT_EQ(future(command("{" + gap + R"(,"get_future_info":{"securities":[]}})")), R"({"security_list":)" + a_b + "}");
  // The choice of list comes before the filter. The argument has one entry, so X is out of the
  // running; that entry then has no code, and nothing is left to ask for.
  EXPECT_EQ(future(command(R"({"securities":[{"code":"X"}],"get_future_info":{"securities":[{"market":"HK"}]}})")),
            "error: missing securities");
  EXPECT_EQ(future(command(R"({"get_future_info":{}})")), "error: missing securities");
}

// The rules that name a code stand before the general rule for the same proto_id, and the test
// needs that precedence: 00700 must get the ticker while 99999 gets the refusal. Several fields
// are left out of the replies on purpose, such as price_spread, min_var and trade_time, because
// the test checks what is published in their place.
const char* const kQuoteScript = R"({"rules": [
  {"on": {"proto_id": 3010, "c2s.security.code": "00700"}, "reply": {"ret_type": 0, "s2c": {
    "security": {"market": 1, "code": "00700"}, "name": "TENCENT", "ticker_list": [{"time": "2024-01-02 09:30:00",
    "sequence": 1, "dir": 1, "price": 320.5, "volume": 100, "turnover": 32050, "timestamp": 1704159000}]}}},
  {"on": {"proto_id": 3010}, "reply": {"ret_type": -1, "ret_msg": "unknown stock", "err_code": 7}},
  {"on": {"proto_id": 3008}, "reply": {"ret_type": 0, "s2c": {"security": {"market": 1, "code": "00700"},
    "rt_list": []}}},
  {"on": {"proto_id": 3203, "c2s.security_list.0.code": "EMPTY"}, "reply_hex": ""},
  {"on": {"proto_id": 3203}, "reply": {"ret_type": 0, "s2c": {"snapshot_list": [{"basic": {
    "security": {"market": 1, "code": "00700"}, "type": 3, "is_suspend": false, "list_time": "2004-06-16",
    "lot_size": 100, "update_time": "x", "high_price": 1, "open_price": 1, "low_price": 1, "last_close_price": 1,
    "cur_price": 1, "volume": 1, "turnover": 1, "turnover_rate": 1}, "equity_ex_data": {"issued_shares": 1,
    "issued_market_val": 1, "net_asset": 1, "net_profit": 1, "earnings_pershare": 1, "outstanding_shares": 1,
    "outstanding_market_val": 1, "net_asset_pershare": 1, "ey_rate": 1, "pe_rate": 1, "pb_rate": 1,
    "pe_ttm_rate": 1}}]}}},
  {"on": {"proto_id": 3218, "c2s.security_list.0.code": "SLOW"}, "no_reply": true},
  {"on": {"proto_id": 3218}, "reply": {"ret_type": 0, "s2c": {"future_info_list": [{"name": "HSI", "security":
    {"market": 1, "code": "HSImain"}, "last_trade_time": "", "owner_other": "", "exchange": "HKFE",
    "contract_type": "Index", "contract_size": 50, "contract_size_unit": "", "quote_currency": "HKD",
    "min_var_unit": "", "time_zone": "", "exchange_format_url": ""}]}}}
]})";

// Eight commands cover the ways a query can end: a good reply, a refusal by the gateway, a body
// without fields, no reply, and a refusal before anything is sent.
TEST(QuoteQueryCommands, PublishOpenDsWholeReply) {
  FakeOpend opend(kQuoteScript);
  const auto published = futulink_test::run_commands(
      opend,
      {typed_command("GetTicker", 1, R"(,"get_ticker":{"security":{"market":"HK","code":"00700"},"max_ret_num":10})"),
       typed_command("GetTicker", 2, R"(,"securities":[{"market":"HK","code":"99999"}])"),
       typed_command("GetRT", 3, R"(,"securities":[{"market":"HK","code":"00700"},{"market":"HK","code":"00005"}])"),
       typed_command("GetSecuritySnapshot", 4, R"(,"securities":[{"market":"HK","code":"00700"}])"),
       typed_command("GetSecuritySnapshot", 5, R"(,"securities":[{"market":"HK","code":"EMPTY"}])"),
       typed_command("GetFutureInfo", 6, R"(,"get_future_info":{"securities":[{"market":"HK","code":"HSImain"}]})"),
       typed_command("GetFutureInfo", 7, R"(,"securities":[{"market":"HK","code":"SLOW"}])"),
       typed_command("GetRT", 8, "")},
      futulink_test::sub_registry(), std::chrono::milliseconds(300));
  // Each command gives exactly one message, whatever its outcome. The check is fatal because the
  // lines below index up to published[7], where published[n - 1] answers req_id n.
  ASSERT_EQ(published.size(), 8u);
  for (const auto& p : published) EXPECT_EQ(p.topic, "futu:sync");

  const Json& ticker = published[0].payload;
  EXPECT_EQ(ticker["ok"], true);
  EXPECT_EQ(ticker["type"], "GetTicker");
  EXPECT_EQ(ticker["data"]["s2c"]["name"], "TENCENT");
  EXPECT_EQ(ticker["data"]["s2c"]["ticker_list"][0]["price"], 320.5);
  // The caller's 10 reached the gateway, not the default of 1000.
  EXPECT_EQ(opend.requests(3010)[0]["request"]["c2s"]["max_ret_num"], 10);
  // Refused: "ok" false, OpenD's text inside "data", no "error".
  const Json& refused = published[1].payload;
  // The first 57 characters end inside the key ret_type, which is enough to fix the order of the
  // envelope's keys: ok, req_id, type, data.
  EXPECT_EQ(refused.dump().substr(0, 57), R"({"ok":false,"req_id":2,"type":"GetTicker","data":{"ret_ty)");
  EXPECT_EQ(refused["data"]["ret_msg"], "unknown stock");
  EXPECT_FALSE(refused.contains("error"));

  EXPECT_EQ(published[2].payload["type"], "GetRT");
  EXPECT_EQ(published[2].payload["ok"], true);
  // One request, although two commands were GetRT: req_id 3 asks for its first security only, and
  // req_id 8 is refused before it reaches the gateway.
  const auto rt = opend.requests(3008);
  ASSERT_EQ(rt.size(), 1u);
  EXPECT_EQ(rt[0]["request"]["c2s"]["security"]["code"], "00700");

  // A snapshot of basic and equity data only: all eight keys, six null; a
  // basic without its price spread shows 0.0.
  const Json& snapshot = published[3].payload["data"]["s2c"]["snapshot_list"][0];
  // The keys are collected as they come, so the comparison below checks their order as well as
  // their presence.
  std::vector<std::string> keys, nulls;
  for (const auto& [key, value] : snapshot.items()) {
    keys.push_back(key);
    if (value.is_null()) nulls.push_back(key);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"basic", "equity_ex_data", "warrant_ex_data", "option_ex_data",
                                            "index_ex_data", "plate_ex_data", "future_ex_data", "trust_ex_data"}));
  EXPECT_EQ(nulls.size(), 6u);
  // Compared as text, because 0.0 and 0 would be equal as numbers and a reader of the payload must
  // see a floating-point value.
  EXPECT_EQ(snapshot["basic"]["price_spread"].dump(), "0.0");
  // An empty body: ret_type's default, the other keys null.
  EXPECT_EQ(published[4].payload.dump(),
            R"({"ok":false,"req_id":5,"type":"GetSecuritySnapshot","data":{"ret_type":-400,"ret_msg":null,"err_code":null,"s2c":null}})");

  const Json& future = published[5].payload["data"]["s2c"]["future_info_list"][0];
  EXPECT_EQ(published[5].payload["ok"], true);
  // A list the gateway left out is published as an empty array, not as null, unlike the absent
  // parts of the snapshot above.
  EXPECT_EQ(future["trade_time"], Json::array());
  EXPECT_EQ(future["min_var"].dump(), "0.0");
  // No reply within the client's time-out: its display text.
  EXPECT_EQ(published[6].payload.dump(),
            R"({"ok":false,"req_id":7,"type":"GetFutureInfo","error":"Timeout: await response"})");
  // The command after the time-out is still answered, and its refusal has "error" and no "data".
  EXPECT_EQ(published[7].payload.dump(), R"({"ok":false,"req_id":8,"type":"GetRT","error":"missing securities[0]"})");
}

}  // namespace
