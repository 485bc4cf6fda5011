// The command loop against the in-process fake gateway: the envelope, Ping
// and the unimplemented types, GetGlobalState, the subscription commands
// with the registry, GetKl with the composed bars, and the loop's logging.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "futulink/cmd/kline.h"
#include "loop_fixtures.h"
#include "support/captured_log.h"

namespace {

using futulink_test::command;
using futulink_test::Json;
using futulink_test::Published;
using futulink_test::run_commands;
using quenlor::testing::FakeOpend;
using ::testing::HasSubstr;

// A command whose type byte is `type`, also one the schema does not name.
std::string raw_type_command(std::uint8_t type, std::int32_t req_id) {
  // The cast lets a byte outside the named enumerators into the type field, which the JSON route
  // through `command` is not used for. No argument table is set, so the command holds a type and a
  // req_id alone.
  flatbuffers::FlatBufferBuilder builder;
  builder.Finish(futu_cmd::CreateCommand(builder, static_cast<futu_cmd::CmdType>(type), req_id));
  // Copies the finished bytes out, because the builder owns its buffer and frees it on return.
  return std::string(reinterpret_cast<const char*>(builder.GetBufferPointer()), builder.GetSize());
}

// The handshake gets connection id 7 and no rule overrides a reply, so this script suits commands
// that are expected to stay away from the gateway.
constexpr const char* kPlainScript = R"({"init": {"conn_id": 7}, "rules": []})";

// Returns the payload published at position `at` after checking its topic. The size expectation
// does not stop the test, so the explicit bounds check below is what prevents an out-of-range
// read; a caller then gets a null Json and its own comparisons fail.
Json reply_of(const std::vector<Published>& published, std::size_t at = 0) {
  EXPECT_GT(published.size(), at);
  if (published.size() <= at) return Json();
  EXPECT_EQ(published[at].topic, "futu:sync");
  return published[at].payload;
}

TEST(CommandLoop, PingUnknownTypesAndTheUnimplementedOnesGetTheirEnvelopes) {
  FakeOpend opend(kPlainScript);
  // The list mixes three routes. An empty object leaves the type and req_id at their defaults,
  // which read as Ping and 0. The named types without a handler are answered as unimplemented.
  // Bytes 33 and 255 lie past the named types and are answered as Ping with their own req_id.
  const auto published = run_commands(opend, {command("{}"), command(R"({"req_id":-12})"),
                                              command(R"({"type_":"GetBasicQot","req_id":5})"),
                                              command(R"({"type_":"GetOrderBook","req_id":7})"),
                                              command(R"({"type_":"GetMarketState","req_id":12})"),
                                              raw_type_command(33, 14), raw_type_command(255, 15)});
  ASSERT_EQ(published.size(), 7u);
  // Comparing the dumped text pins the key order as well as the values: ok, req_id, type, and then
  // error or data. Rearranging how the envelope is filled would break these strings even with
  // equal content.
  EXPECT_EQ(published[0].payload.dump(), R"({"ok":true,"req_id":0,"type":"Ping"})");
  EXPECT_EQ(published[1].payload.dump(), R"({"ok":true,"req_id":-12,"type":"Ping"})");
  EXPECT_EQ(published[2].payload.dump(), R"({"ok":false,"req_id":5,"type":"GetBasicQot","error":"unimplemented"})");
  EXPECT_EQ(published[3].payload.dump(), R"({"ok":false,"req_id":7,"type":"GetOrderBook","error":"unimplemented"})");
  EXPECT_EQ(published[4].payload.dump(),
            R"({"ok":false,"req_id":12,"type":"GetMarketState","error":"unimplemented"})");
  EXPECT_EQ(published[5].payload.dump(), R"({"ok":true,"req_id":14,"type":"Ping"})");
  EXPECT_EQ(published[6].payload.dump(), R"({"ok":true,"req_id":15,"type":"Ping"})");
  // 3001 is the id under which the fake gateway records subscription requests; none may result
  // from these seven commands.
  EXPECT_TRUE(opend.requests(3001).empty());
}

TEST(CommandLoop, GetGlobalStateCarriesTheStateOrTheClientsError) {
  // The first rule is good for one use, so request 1 gets the full state and request 2 falls
  // through to the second rule, a refusal with ret_type -1. One script thereby covers both
  // outcomes in order.
  FakeOpend opend(R"({"init": {"conn_id": 7}, "rules": [
      {"on": {"proto_id": 1002}, "times": 1, "reply": {"ret_type": 0, "s2c": {"market_hk": 1, "market_us": 2,
       "market_sh": 3, "market_sz": 4, "market_hk_future": 5, "qot_logined": true, "trd_logined": false,
       "server_ver": 800, "server_build_no": 9, "time": 1700000000}}},
      {"on": {"proto_id": 1002}, "reply": {"ret_type": -1, "ret_msg": "not logged in"}}]})");
  const auto published = run_commands(opend, {command(R"({"type_":"GetGlobalState","req_id":1})"),
                                              command(R"({"type_":"GetGlobalState","req_id":2})")});
  const Json first = reply_of(published, 0);
  EXPECT_EQ(first["ok"], true);
  // Lists the keys in the order the object holds them, so the comparisons below check presence and
  // order together.
  const auto keys = [](const Json& object) {
    std::vector<std::string> out;
    for (const auto& [key, value] : object.items()) out.push_back(key);
    return out;
  };
  EXPECT_EQ(keys(first), (std::vector<std::string>{"ok", "req_id", "type", "data"}));
  // The scripted state sets ten fields, yet eighteen keys are expected. Those the gateway left
  // out, such as market_us_future and conn_id, still appear, so a reader of the reply can rely on
  // a fixed set of keys.
  EXPECT_EQ(keys(first["data"]),
            (std::vector<std::string>{"market_hk", "market_us", "market_sh", "market_sz", "market_hk_future",
                                      "market_us_future", "market_sg_future", "market_jp_future", "qot_logined",
                                      "trd_logined", "server_ver", "server_build_no", "time", "local_time",
                                      "program_status", "qot_svr_ip_addr", "trd_svr_ip_addr", "conn_id"}));
  // A refusal by the gateway becomes one error string built from ret_type and ret_msg, and the
  // envelope then carries no data. Subscription commands treat a refusal differently and return
  // the gateway's reply as data.
  EXPECT_EQ(reply_of(published, 1).dump(),
            R"({"ok":false,"req_id":2,"type":"GetGlobalState","error":"Futu API error (retType=-1): not logged in"})");
}

TEST(CommandLoop, AClientErrorIsTheReplysErrorAndTheLoopGoesOn) {
  // The gateway takes the state request and stays silent, so the client's own timeout is the only
  // thing that can end the wait.
  FakeOpend opend(R"({"init": {"conn_id": 7}, "rules": [{"on": {"proto_id": 1002}, "no_reply": true}]})");
  const auto published = opend_test::run_async([&]() -> boost::asio::awaitable<std::vector<Published>> {
    // A 300 ms request timeout lets the unanswered request fail quickly.
    futulink_test::LoopState state(
        co_await futulink_test::handshaken_client(opend.port(), {.request_timeout = std::chrono::milliseconds(300)}));
    // Both byte strings are named locals of the coroutine, so they stay alive while run_command is
    // suspended on the gateway.
    const std::string state_command = command(R"({"type_":"GetGlobalState","req_id":1})");
    const std::string ping = command(R"({"req_id":2})");
    co_await futulink::cmd::run_command(state.parts, state_command);
    // Runs on the same state and client right after the timeout; its Ping reply shows that a
    // failed command leaves both usable.
    co_await futulink::cmd::run_command(state.parts, ping);
    co_return state.capture.take();
  });
  ASSERT_EQ(published.size(), 2u);
  EXPECT_EQ(published[0].payload.dump(),
            R"({"ok":false,"req_id":1,"type":"GetGlobalState","error":"Timeout: await response"})");
  EXPECT_EQ(published[1].payload["type"], "Ping");
}

TEST(CommandLoop, EachCommandIsLoggedReceivedOnlyAfterTheOneBeforeFinished) {
  // The 200 ms delay opens a window in which a loop that handled commands concurrently would log
  // the second as received before the first had finished. With an immediate reply that fault in
  // ordering could pass unnoticed.
  FakeOpend opend(R"({"init": {"conn_id": 7}, "rules": [{"on": {"proto_id": 1002}, "delay_ms": 200,
      "reply": {"ret_type": 0, "s2c": {"market_hk": 1, "market_us": 2, "market_sh": 3, "market_sz": 4,
      "market_hk_future": 5, "qot_logined": true, "trd_logined": false, "server_ver": 800, "server_build_no": 9,
      "time": 1}}}]})");
  // Set up before the loop starts so that its first lines are captured too.
  CapturedLog log;
  opend_test::run_async([&]() -> boost::asio::awaitable<int> {
    futulink_test::LoopState state(co_await futulink_test::handshaken_client(opend.port()));
    // Both queued at once; the loop takes them one at a time.
    std::string first = command(R"({"type_":"GetGlobalState","req_id":1})");
    // Carries no sub_quote table on purpose: the command ends with an argument error and needs no
    // scripted reply, and its received line has a details text to check.
    std::string second = command(R"({"type_":"SubQuote","req_id":2})");
    (void)state.commands.try_send(first);
    (void)state.commands.try_send(second);
    // Replacing the sender drops the held one, which closes the queue. The two commands already
    // queued are still delivered; otherwise the loop would go on waiting for a third.
    state.commands = futulink::CommandSender();  // the end after these two
    // Awaited to its end, so the finished line of the second command is in the log before the
    // lines are examined.
    co_await futulink::cmd::run_cmd_loop(std::move(state.parts));
    co_return 0;
  });
  // Keeps just the received and finished lines, since other messages logged in between would shift
  // the positions checked below.
  std::vector<std::string> framing;
  for (const std::string& line : log.lines) {
    if (line.find("futu command received") != std::string::npos ||
        line.find("futu command finished") != std::string::npos) {
      framing.push_back(line);
    }
  }
  ASSERT_EQ(framing.size(), 4u);
  EXPECT_THAT(framing[0], HasSubstr("futu command received req_id=1 cmd_type=GetGlobalState"));
  // Matches up to the equals sign, because the elapsed time varies from run to run.
  EXPECT_THAT(framing[1], HasSubstr("futu command finished req_id=1 cmd_type=GetGlobalState elapsed_ms="));
  EXPECT_THAT(framing[2], HasSubstr("futu command received req_id=2 cmd_type=SubQuote"));
  EXPECT_THAT(framing[2], HasSubstr("details=\"missing sub_quote arg\""));
  EXPECT_THAT(framing[3], HasSubstr("futu command finished req_id=2"));
}

TEST(CommandLoop, DetailsNameTheMainArguments) {
  struct Case {
    const char* text;
    const char* details;
  };
  // The cases pin how arguments are rendered. Securities without a code are left out, so three
  // entries give two names, while sub_types are shown as sent, 200 included. An absent get_kl
  // table is reported as missing, whereas an empty one is printed with its defaults. GetTicker
  // without its own table takes the first of the command's general securities and a max_ret_num of
  // 1000.
  const std::vector<Case> cases = {
      {R"({"type_":"SubQuote","sub_quote":{"securities":[{"market":"HK","code":"00700"},{"market":"US"},
          {"market":"US","code":"AAPL"}],"sub_types":[1,5,200]}})",
       "securities=[HK.00700,US.AAPL] sub_types=[1,5,200]"},
      {R"({"type_":"UnsubQuote","sub_quote":{}})", "securities=[] sub_types=[]"},
      {R"({"type_":"GetKL","get_kl":{"security":{"market":"HK","code":"00700"},"kl_type":"Day",
          "rehab_type":"Forward","req_num":30,"begin_time":"2024-01-02","end_time":"2024-03-01"}})",
       "security=HK.00700 kl_type=Day rehab_type=Forward req_num=30 begin=2024-01-02 end=2024-03-01 "
       "extended_time=false session=0"},
      {R"({"type_":"GetKL","get_kl":{}})",
       "security=Unknown. kl_type=Unknown rehab_type=None req_num=0 begin= end= extended_time=false session=0"},
      {R"({"type_":"GetKL"})", "missing get_kl arg"},
      {R"({"type_":"GetTicker"})", "security=Unknown. max_ret_num=1000"},
      {R"({"type_":"GetTicker","securities":[{"market":"US","code":"AAPL"}]})", "security=US.AAPL max_ret_num=1000"},
      {R"({"type_":"GetTicker","get_ticker":{"security":{"market":"HK","code":"1"},"max_ret_num":5}})",
       "security=HK.1 max_ret_num=5"},
      {R"({"type_":"GetGlobalState"})", ""},
  };
  for (const Case& c : cases) {
    // The bytes need a name: command_root returns a reference into this buffer, which has to
    // outlive the call that reads it.
    const std::string bytes = command(c.text);
    EXPECT_EQ(futulink::cmd::command_details(futulink::command_root(bytes)), c.details) << c.text;
  }
}

// ---- SubQuote, UnsubQuote, UnsubAll

const char* kSubScript = R"({"init": {"conn_id": 7}, "rules": [
    {"on": {"proto_id": 3001, "c2s.security_list.0.code": "REFUSED"}, "reply": {"ret_type": -1, "ret_msg": "no quota"}}]})";

// Splices `securities` and `sub_types` into the JSON unquoted, so callers pass complete JSON
// arrays such as [1,5].
std::string sub(const char* type, int req_id, const std::string& securities, const std::string& sub_types) {
  return command(std::string(R"({"type_":")") + type + R"(","req_id":)" + std::to_string(req_id) +
                 R"(,"sub_quote":{"securities":)" + securities + R"(,"sub_types":)" + sub_types + "}}");
}

// Returns a copy, which later commands on the same registry cannot alter.
std::map<futulink::SubKey, std::set<std::int32_t>> entries(const futulink::SubRegistryHandle& registry) {
  return registry->value.entries();
}

TEST(SubscriptionCommands, RefusalsSendNothingAndLeaveTheRegistry) {
  FakeOpend opend(kSubScript);
  auto registry = futulink_test::sub_registry();
  // Requests 1 to 3 fail on their arguments: no table at all, two securities that both lack a
  // code, and sub types 0 and 12, both outside the kept range of 1 to 11. Request 4 is well formed
  // and matches the refusal rule by its code.
  const auto published =
      run_commands(opend,
                   {command(R"({"type_":"SubQuote","req_id":1})"),
                    sub("SubQuote", 2, R"([{"market":"HK"},{"market":"US"}])", "[1]"),
                    sub("UnsubQuote", 3, R"([{"market":"HK","code":"00700"}])", "[0,12]"),
                    sub("SubQuote", 4, R"([{"market":"HK","code":"REFUSED"}])", "[1]")},
                   registry);
  ASSERT_EQ(published.size(), 4u);
  EXPECT_EQ(published[0].payload.dump(), R"({"ok":false,"req_id":1,"type":"SubQuote","error":"missing sub_quote arg"})");
  EXPECT_EQ(published[1].payload["error"], "sub_quote.securities is required");
  EXPECT_EQ(published[2].payload.dump(),
            R"({"ok":false,"req_id":3,"type":"UnsubQuote","error":"sub_quote.sub_types is required"})");
  // Refused by OpenD: "ok" false with its reply, no "error".
  EXPECT_EQ(published[3].payload.dump(),
            R"({"ok":false,"req_id":4,"type":"SubQuote","data":{"ret_type":-1,"ret_msg":"no quota","err_code":null,"s2c":null}})");
  // Request 4 is the one that was sent; the first three ended before any traffic.
  EXPECT_EQ(opend.requests(3001).size(), 1u);
  EXPECT_TRUE(entries(registry).empty());
}

TEST(SubscriptionCommands, AcceptedCommandsKeepTheRegistry) {
  FakeOpend opend(kSubScript);
  auto registry = futulink_test::sub_registry();
  const std::string hk = R"([{"market":"HK","code":"00700"}])";
  // No rule matches this code, so the gateway gives its default success reply with an empty s2c.
  // Subscribing to 1 and 5 and then dropping 1 leaves 5.
  const auto published = run_commands(opend,
                                      {sub("SubQuote", 1, hk, "[1,5]"), sub("UnsubQuote", 2, hk, "[1]")}, registry);
  EXPECT_EQ(published[0].payload.dump(),
            R"({"ok":true,"req_id":1,"type":"SubQuote","data":{"ret_type":0,"ret_msg":null,"err_code":null,"s2c":{}}})");
  EXPECT_EQ(entries(registry), (std::map<futulink::SubKey, std::set<std::int32_t>>{{{1, "00700"}, {5}}}));
  // Removing the last sub type removes the security's entry too, rather than leaving an empty set
  // behind.
  run_commands(opend, {sub("UnsubQuote", 3, hk, "[5]")}, registry);
  EXPECT_TRUE(entries(registry).empty());
  // Bytes 3 and 4 both send 4.
  run_commands(opend, {sub("SubQuote", 4, R"([{"market":"US","code":"AAPL"}])", "[3,4]")}, registry);
  // The request repeats 4 but the registry holds a set, so [4,4] is recorded as {4}.
  EXPECT_EQ(entries(registry), (std::map<futulink::SubKey, std::set<std::int32_t>>{{{11, "AAPL"}, {4}}}));
  const auto requests = opend.requests(3001);
  // Two requests from the first run and one from each of the next two. The fake gateway outlives
  // the separate runs, so its record adds up across them.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0]["request"]["c2s"]["sub_type_list"], Json::parse("[1,5]"));
  EXPECT_EQ(requests[0]["request"]["c2s"]["is_sub_or_un_sub"], true);
  // The push registration follows the subscription flag: both true when subscribing, both false
  // when unsubscribing.
  EXPECT_EQ(requests[0]["request"]["c2s"]["is_reg_or_un_reg_push"], true);
  EXPECT_EQ(requests[1]["request"]["c2s"]["is_sub_or_un_sub"], false);
  EXPECT_EQ(requests[1]["request"]["c2s"]["is_reg_or_un_reg_push"], false);
  EXPECT_EQ(requests[3]["request"]["c2s"]["sub_type_list"], Json::parse("[4,4]"));
  for (const Json& request : requests) {
    const Json& c2s = request["request"]["c2s"];
    EXPECT_EQ(c2s["reg_push_rehab_type_list"], Json::array());
    // These optional fields are left unset rather than sent as false, so a plain unsubscribe
    // differs from UnsubAll, which sets is_unsub_all.
    EXPECT_TRUE(c2s["is_unsub_all"].is_null() && c2s["is_first_push"].is_null() && c2s["session"].is_null());
  }
  // Unsubscribing what was never subscribed still asks OpenD.
  run_commands(opend, {sub("UnsubQuote", 5, R"([{"market":"SG","code":"D05"}])", "[1]")}, registry);
  EXPECT_EQ(opend.requests(3001).size(), 5u);
  // The remaining entry is AAPL; unsubscribing an unknown security neither adds an entry nor
  // disturbs another.
  EXPECT_EQ(entries(registry).size(), 1u);
}

TEST(SubscriptionCommands, UnsubAllSendsBothListsEmptyAndClearsTheRegistry) {
  FakeOpend opend(kSubScript);
  auto registry = futulink_test::sub_registry();
  // Seeds the registry directly, with no command, so the first recorded request below is the
  // UnsubAll itself and there is an entry whose removal can be seen.
  registry->value.record_sub({{1, "00700"}}, {1});
  const auto published = run_commands(opend, {command(R"({"type_":"UnsubAll","req_id":9})")}, registry);
  EXPECT_EQ(published[0].payload.dump(),
            R"({"ok":true,"req_id":9,"type":"UnsubAll","data":{"ret_type":0,"ret_msg":null,"err_code":null,"s2c":{}}})");
  EXPECT_TRUE(entries(registry).empty());
  const Json c2s = opend.requests(3001).at(0)["request"]["c2s"];
  EXPECT_EQ(c2s["security_list"], Json::array());
  EXPECT_EQ(c2s["sub_type_list"], Json::array());
  EXPECT_EQ(c2s["is_sub_or_un_sub"], false);
  EXPECT_EQ(c2s["is_reg_or_un_reg_push"], false);
  // With both lists empty, this flag is what tells the gateway that everything is meant.
  EXPECT_EQ(c2s["is_unsub_all"], true);
}

TEST(SubscriptionCommands, AnUnreachableGatewayFailsEachWithTheClientsError) {
  // The rule closes the connection when a subscription request arrives, so the client gets no
  // reply to judge.
  FakeOpend opend(R"({"init": {"conn_id": 7}, "rules": [{"on": {"proto_id": 3001}, "close": true}]})");
  auto registry = futulink_test::sub_registry();
  const auto published = run_commands(opend, {sub("SubQuote", 1, R"([{"market":"HK","code":"00700"}])", "[1]"),
                                              command(R"({"type_":"UnsubAll","req_id":2})")},
                                      registry, std::chrono::milliseconds(300));
  ASSERT_EQ(published.size(), 2u);
  // Checks the shape and not the wording of the error. Unlike a refusal, which has data and no
  // error, a failed exchange has an error string and no data.
  for (const Published& p : published) {
    EXPECT_EQ(p.payload["ok"], false);
    EXPECT_TRUE(p.payload["error"].is_string());
    EXPECT_FALSE(p.payload.contains("data"));
  }
  // The registry records what the gateway accepted, so a subscription whose outcome is unknown
  // must not be entered.
  EXPECT_TRUE(entries(registry).empty());
}

}  // namespace
