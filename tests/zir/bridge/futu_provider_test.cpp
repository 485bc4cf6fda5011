// The Futu client's transport against the in-process fake bridge
// (acknowledgements, sync replies matched by request id, the trade-command
// envelope) and the provider's set-up: the trading account from settings,
// the unlock before order operations, the clock, the account list and the
// interface answers that need no bridge.
#include <gtest/gtest.h>

#include <fstream>

#include "futu_fixtures.h"
#include "zir/bridge/futu/futu_commands.h"
#include "zir/instruments/futures_margin.h"
#include "zir/market/request_ids.h"

namespace zir::bridge_test {
namespace futu_provider_test {

// The subclass is empty on purpose: it gives the transport tests a suite name of their own while
// they keep the helpers and the cache directory of the shared fixture.
class FutuTransport : public FutuTest {};

TEST_F(FutuTransport, AcknowledgementsAreTrimmedAndOnlyOkAccepts) {
  struct Case {
    json rule;
    std::string error;  // empty: accepted
  };
  // The answer is trimmed before it is compared, so " OK\r\n" passes, but case counts and "ok" is
  // rejected. A rejection quotes the trimmed text, which is why ERR:NOT_LOGGED_IN appears without
  // its blanks. The raw bytes of the ack_hex case end in ff, which cannot occur in UTF-8, and they
  // are reported as plain ERR. The last text ends in the system's wording for EAGAIN, the result
  // of a receive that ran out of time.
  const Case cases[] = {
      {{{"ack", " OK\r\n"}}, ""},
      {{{"ack", "ok"}}, "Runtime error: Futu command rejected by sidecar: ok"},
      {{{"ack", ""}}, "Runtime error: Futu command rejected by sidecar: "},
      {{{"ack", " ERR:NOT_LOGGED_IN "}}, "Runtime error: Futu command rejected by sidecar: ERR:NOT_LOGGED_IN"},
      {{{"ack_hex", "4f4bff"}}, "Runtime error: Futu command rejected by sidecar: ERR"},
      {{{"no_ack", true}}, "Runtime error: Futu command ACK receive failed: Resource temporarily unavailable"},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh bridge and provider, so a rule left over from one case cannot answer
    // the next. The bridge is declared first and therefore outlives the provider connected to it.
    const auto bridge = start_bridge(futu_script({c.rule}));
    const auto provider = futu_provider(*bridge);
    const std::string text = thrown_text([&] { provider->link().send_futu_cmd_ack(build_get_global_state_command(1), 400); });
    // thrown_text returns "no error" when nothing was thrown, so the empty string in the table is
    // translated to that before comparing.
    EXPECT_EQ(text, c.error.empty() ? "no error" : c.error) << c.rule.dump();
  }
  // What does not verify as a command is refused by the fake as the bridge
  // refuses it.
  const auto bridge = start_bridge(futu_script(json::array()));
  const auto provider = futu_provider(*bridge);
  const FutuCommand garbage = {std::byte{1}, std::byte{2}, std::byte{3}};
  EXPECT_EQ(thrown_text([&] { provider->link().send_futu_cmd_ack(garbage, 400); }),
            "Runtime error: Futu command rejected by sidecar: ERR:INVALID_CMD");
  // A provider that was only constructed, without with_connection, has no command socket. Sending
  // must then fail with its own message and not with a receive timeout.
  FutuDataProvider offline(cache_.path());
  EXPECT_FALSE(offline.is_connected());
  EXPECT_EQ(thrown_text([&] { offline.link().send_futu_cmd_ack(build_get_global_state_command(1), 400); }),
            "Runtime error: Futu cmd socket is not initialized");
}

TEST_F(FutuTransport, RepliesOfOtherRequestsAreSkipped) {
  // Five messages go out for one command: three with foreign request ids, one that is not JSON,
  // and last the real answer. The fake replaces ${req_id} with the id of the command it received,
  // as a number, so the last one carries 4242.
  const json others = json::array({{{"topic", "futu:sync"}, {"json", {{"req_id", 1}, {"type", "x"}}}},
                                   {{"topic", "futu:sync"}, {"text", "not json"}},
                                   {{"topic", "futu:sync"}, {"json", {{"req_id", 2}}}},
                                   {{"topic", "futu:sync"}, {"json", {{"req_id", 3}}}},
                                   {{"topic", "futu:sync"}, {"json", {{"req_id", "${req_id}"}, {"mine", true}}}}});
  const auto bridge = start_bridge(futu_script({{{"publish", others}}}));
  const auto provider = futu_provider(*bridge);
  // The capture has to exist before the command runs, because the two counts below are taken from
  // the lines logged while the client waits.
  const LogCapture log;
  // The id is passed twice, once inside the command and once as the id to wait for. The two must
  // agree, or the client would skip its own answer as a foreign one.
  const std::string reply = provider->link().run_futu_sync_cmd(4242, build_get_global_state_command(4242), 5000);
  EXPECT_EQ(json::parse(reply), json({{"req_id", 4242}, {"mine", true}}));
  EXPECT_EQ(log.matching("Skipping unrelated futu:sync response").size(), 3u);
  EXPECT_EQ(log.matching("Unparseable futu:sync payload skipped").size(), 1u);
}

TEST_F(FutuTransport, NoReplyByTheDeadline) {
  // An empty script still acknowledges the command; it just publishes nothing. That is why the
  // error is the timeout of the reply and not an ACK failure.
  const auto bridge = start_bridge(futu_script(json::array()));
  const auto provider = futu_provider(*bridge);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(thrown_text([&] { provider->link().run_futu_sync_cmd(7, build_get_global_state_command(7), 300); }),
            "Runtime error: Operation timed out");
  // Only the lower bound is checked: the client may not give up before its 300 ms are over, while
  // a slow machine can take longer without failing the test.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
}

TEST_F(FutuTransport, TradeCommandEnvelopes) {
  struct Case {
    const char* what;
    json reply;
    std::string outcome;  // the data as JSON, or the error
  };
  // A reply without data is a success whose result is JSON null. For a failed reply the error text
  // is tried first; a blank one such as "  " gives way to retMsg inside data, and with neither the
  // text is "unknown error".
  const Case cases[] = {
      {"no data", futu_envelope("GetFunds", nullptr), "null"},
      {"data", futu_envelope("GetFunds", {{"cash", 1}}), R"({"cash":1})"},
      {"another command's reply", futu_envelope("GetOrderList", nullptr),
       "Runtime error: Unexpected futu response type: GetOrderList"},
      {"failed with a message in data",
       {{"type", "GetFunds"}, {"req_id", "${req_id}"}, {"ok", false}, {"error", "  "}, {"data", {{"retMsg", "busy"}}}},
       "Runtime error: Futu GetFunds failed: busy"},
      {"failed without a word", futu_envelope("GetFunds", nullptr, false), "Runtime error: Futu GetFunds failed: unknown error"},
  };
  for (const Case& c : cases) {
    const auto bridge = start_bridge(futu_script({futu_rule("GetFunds", c.reply)}));
    const auto provider = futu_provider(*bridge);
    // The result is assigned inside the lambda and stays empty when the call throws, so the
    // comparison below picks either the dumped data or the error text.
    std::string outcome;
    const std::string error = thrown_text([&] {
      // Id 9 and the name GetFunds are repeated beside the command because the reply is matched by
      // the id and then checked against the expected type.
      outcome = provider->link()
                    .run_trade_json_command(build_futu_get_funds_command(9, FutuTradeConfig{1, 2, 1}), 9, "GetFunds")
                    .dump();
    });
    EXPECT_EQ(error == "no error" ? outcome : error, c.outcome) << c.what;
  }
  // This rule is written out by hand because the reply must lack its type. It still carries the
  // request id, so the client accepts it as its own and fails only when it reads the envelope.
  const auto bridge = start_bridge(futu_script(
      {{{"on", {{"type_", "GetFunds"}}},
        {"publish", {{{"topic", "futu:sync"}, {"json", {{"req_id", "${req_id}"}, {"ok", true}}}}}}}}));
  const auto provider = futu_provider(*bridge);
  const std::string error = thrown_text([&] {
    provider->link().run_trade_json_command(build_futu_get_funds_command(9, FutuTradeConfig{1, 2, 1}), 9, "GetFunds");
  });
  // Only the beginning is compared, since what follows the missing field is detail added by the
  // parser.
  EXPECT_TRUE(error.starts_with("Runtime error: Invalid futu GetFunds response json: missing field `type`")) << error;
}

// ---- the provider

class FutuProvider : public FutuTest {};

TEST_F(FutuProvider, TradeAccountFromSettings) {
  // One provider serves the whole test. The settings are read anew at each call, so changes to the
  // environment show without building another provider.
  FutuDataProvider provider(cache_.path());
  const std::string not_configured =
      "Runtime error: Futu trade account is not configured (set --futu-acc-id or ZIR_FUTU_ACC_ID)";
  EXPECT_EQ(thrown_text([&] { provider.configured_trade_config(); }), not_configured);
  // Blanks around the number and a leading plus are accepted. The other two fields are the
  // defaults: market 2 and environment 1.
  for (const char* id : {" 12345 ", "+12345", "\t12345\n"}) {
    ScopedEnv env("ZIR_FUTU_ACC_ID", std::string(id));
    EXPECT_EQ(provider.configured_trade_config(), (FutuTradeConfig{12345, 2, 1})) << id;
  }
  // An account id must be a positive whole number that fits 64 unsigned bits; 18446744073709551616
  // is 2^64, one too many. An empty value counts as set and blocks the fallback just as a
  // malformed one does.
  for (const char* id : {"0", "-5", "12a", "", "+", "18446744073709551616", "1 2"}) {
    ScopedEnv env("ZIR_FUTU_ACC_ID", std::string(id));
    ScopedEnv fallback("FUTU_ACC_ID", std::string("99"));  // no fallback once the first is set
    EXPECT_EQ(thrown_text([&] { provider.configured_trade_config(); }), not_configured) << id;
  }
  {
    // The first variable is unset again here because its guards went out of scope with the loops,
    // so now the second one is used.
    ScopedEnv fallback("FUTU_ACC_ID", std::string("99"));
    EXPECT_EQ(provider.configured_trade_config().acc_id, 99u);
  }
  ScopedEnv account("ZIR_FUTU_ACC_ID", std::string("5"));
  // Market names are trimmed and compared without regard to case, so " hk " gives 1. CN, CNSH and
  // CNSZ share 3. An unknown name such as XX does not fail but gives 2, the same as unset.
  const std::pair<std::optional<std::string>, int> markets[] = {
      {std::nullopt, 2}, {" hk ", 1}, {"cnsz", 3}, {"CN", 3}, {"CNSH", 3}, {"sg", 6}, {"JP", 15}, {"XX", 2}, {"US", 2}};
  for (const auto& [name, market] : markets) {
    ScopedEnv env("ZIR_FUTU_TRD_MARKET", name);
    EXPECT_EQ(provider.configured_trade_config().trd_market, market) << name.value_or("unset");
  }
  // The environment is stricter than the market: case is ignored but blanks are not, so " real"
  // gives 0. Only an unset variable defaults to 1; an empty one is set to something other than
  // real and gives 0.
  const std::pair<std::optional<std::string>, int> envs[] = {
      {std::nullopt, 1}, {"REAL", 1}, {"real", 1}, {" real", 0}, {"simulate", 0}, {"", 0}};
  for (const auto& [text, env_value] : envs) {
    ScopedEnv env("ZIR_FUTU_TRD_ENV", text);
    EXPECT_EQ(provider.configured_trade_config().trd_env, env_value) << text.value_or("unset");
  }
  // An account set in code wins over the environment, where ZIR_FUTU_ACC_ID is still 5. The second
  // call shows that a later account replaces the earlier one whole, market and environment
  // included.
  provider.with_trade_account(777, FutuMarket::JP, 0);
  EXPECT_EQ(provider.configured_trade_config(), (FutuTradeConfig{777, 15, 0}));
  provider.with_trade_account(778, FutuMarket::HK, 1);
  EXPECT_EQ(provider.configured_trade_config(), (FutuTradeConfig{778, 1, 1}));
}

TEST_F(FutuProvider, CapabilitiesNeedARealAccount) {
  FutuDataProvider provider(cache_.path());
  // The lambda asks the provider again at each use, so the three answers follow the settings in
  // force at that moment.
  const auto capabilities = [&] {
    return std::vector<bool>{provider.supports_protective_oca(), provider.supports_execution_reconciliation(),
                             provider.manages_bracket_children()};
  };
  EXPECT_EQ(capabilities(), std::vector<bool>(3, false));  // no account: no error either
  ScopedEnv account("ZIR_FUTU_ACC_ID", std::string("5"));
  EXPECT_EQ(capabilities(), std::vector<bool>(3, true));
  // The account guard is still alive, so the trading environment is the only thing that changed
  // and it alone turns the three answers back to false.
  ScopedEnv simulated("ZIR_FUTU_TRD_ENV", std::string("simulate"));
  EXPECT_EQ(capabilities(), std::vector<bool>(3, false));
}

// A script in which the bridge accepts UnlockTrade and returns no data. The test below can then
// judge the client by the commands the bridge recorded.
json unlock_script() {
  return futu_script({futu_rule("UnlockTrade", futu_envelope("UnlockTrade", nullptr))});
}

TEST_F(FutuProvider, UnlockGoesOnlyToALoopbackBridgeAndNeverShowsTheDigest) {
  // The value is kept in one place because it is used three times: padded in the setting, bare in
  // the command, and as the text that must not occur in the log.
  const std::string digest = "5f4dcc3b5aa765d61d8327deb882cf99";
  const auto bridge = start_bridge(unlock_script());
  const auto provider = futu_provider(*bridge);
  const FutuTradeConfig real{5, 1, 1};
  // The digest is not configured yet, so this call also shows that a simulated account returns
  // before the setting is looked up.
  provider->unlock_trade_if_required(FutuTradeConfig{5, 1, 0}, "order");  // simulated: nothing to do
  // The second argument is only wording for the error: "order amend" turns up in the message.
  EXPECT_EQ(thrown_text([&] { provider->unlock_trade_if_required(real, "order amend"); }),
            "Runtime error: Futu live order amend requires ZIR_FUTU_UNLOCK_PWD_MD5 for UnlockTrade");
  // Neither the simulated call nor the failed one may have sent a command.
  EXPECT_TRUE(bridge->commands().empty());

  const LogCapture log;
  // The blanks around the digest test the trimming: the command below must carry the bare value.
  ScopedEnv pwd("ZIR_FUTU_UNLOCK_PWD_MD5", " " + digest + " ");
  provider->unlock_trade_if_required(real, "order");
  ASSERT_EQ(bridge->commands().size(), 1u);
  const json unlock = command_log(*bridge).at(0);
  EXPECT_EQ(unlock["unlock_trade"], json({{"pwd_md5", digest}, {"security_firm", 1}}));

  // A host that is not a loopback address (0.0.0.0 still reaches the fake
  // on this machine) is refused before anything leaves, unless allowed.
  const auto remote = std::make_unique<FutuDataProvider>(cache_.path());
  remote->with_connection("0.0.0.0", bridge->pub_port(), bridge->cmd_port());
  // The digest is still configured, so the host is the only possible reason for this refusal.
  const std::string refusal = thrown_text([&] { remote->unlock_trade_if_required(real, "order"); });
  EXPECT_EQ(refusal,
            "Runtime error: Futu UnlockTrade refused: bridge host '0.0.0.0' is not a loopback address; set "
            "QUENLOR_FUTU_ALLOW_REMOTE_HOST=1 to allow it");
  // The count is still the one from the loopback provider, which proves that the refusal came
  // before sending.
  EXPECT_EQ(bridge->commands().size(), 1u);
  {
    // The permission is read at the time of the call: the same provider that was refused now sends
    // the second command.
    ScopedEnv allowed("QUENLOR_FUTU_ALLOW_REMOTE_HOST", std::string("1"));
    remote->unlock_trade_if_required(real, "order");
    EXPECT_EQ(bridge->commands().size(), 2u);
  }
  // The capture covers the accepted unlock, the refused one and the allowed one, so the digest is
  // looked for in the log lines of all three.
  for (const std::string& line : log.lines()) EXPECT_EQ(line.find(digest), std::string::npos) << line;
}

TEST_F(FutuProvider, AFailedUnlockIsTheBridgesAnswer) {
  const auto bridge = start_bridge(futu_script(
      {futu_rule("UnlockTrade", {{"type", "UnlockTrade"}, {"req_id", "${req_id}"}, {"ok", false}, {"error", "wrong password"}})}));
  const auto provider = futu_provider(*bridge);
  // The client does not check the form of the digest: "abc" is sent as it stands, and it is the
  // bridge that rejects it.
  ScopedEnv pwd("ZIR_FUTU_UNLOCK_PWD_MD5", std::string("abc"));
  EXPECT_EQ(thrown_text([&] { provider->unlock_trade_if_required(FutuTradeConfig{5, 1, 1}, "order"); }),
            "Runtime error: Futu UnlockTrade failed: wrong password");
}

TEST_F(FutuProvider, ClockAndAccounts) {
  // The fraction of the clock is cut: 1710000000.9 becomes 1710000000, which is 2024-03-09
  // 16:00:00 UTC. Of the two accounts only the second is real, so it is the one that can be
  // selected.
  const auto bridge = start_bridge(futu_script(
      {futu_rule("GetGlobalState", futu_envelope("GetGlobalState", {{"s2c", {{"time", 1710000000.9}}}})),
       futu_rule("GetAccList",
                 futu_envelope("GetAccList", {{"s2c", {{"accList", {{{"accID", 1}, {"trdEnv", 0}},
                                                                    {{"accID", 2}, {"trdEnv", 1}, {"accStatus", 0}}}}}}}))}));
  const auto provider = futu_provider(*bridge);
  EXPECT_EQ(provider->sync_time(), make_utc(2024, 3, 9, 16, 0));
  ASSERT_TRUE(provider->link().clock_cache().has_value());
  EXPECT_EQ(provider->link().clock_cache()->provider_time(), make_utc(2024, 3, 9, 16, 0));
  const json state = command_log(*bridge).at(0);
  EXPECT_EQ(state.size(), 2u);  // type and request id only
  // Ids of live requests start at kFirstLiveReqId, so a request the provider numbers itself may
  // not fall below it.
  EXPECT_GE(state["req_id"].get<std::int32_t>(), kFirstLiveReqId);
  const std::vector<FutuTradeAccount> accounts = provider->trade_accounts();
  ASSERT_EQ(accounts.size(), 2u);
  EXPECT_EQ(select_executable_futu_trade_account(accounts)->acc_id, 2u);
  // A new connection forgets the clock.
  provider->with_connection("127.0.0.1", bridge->pub_port(), bridge->cmd_port());
  EXPECT_FALSE(provider->link().clock_cache().has_value());
}

TEST_F(FutuProvider, AFailedClockReadingKeepsTheLastOne) {
  // Rule order matters: the first rule is good for one answer only, after which the second takes
  // over. The first reading therefore succeeds with 86400, one day after the epoch, and the second
  // fails.
  const auto bridge = start_bridge(futu_script(
      {{{"on", {{"type_", "GetGlobalState"}}},
        {"times", 1},
        {"publish", {{{"topic", "futu:sync"}, {"json", futu_envelope("GetGlobalState", {{"time", 86400}})}}}}},
       futu_rule("GetGlobalState", futu_envelope("GetGlobalState", {{"retMsg", "down"}}, false))}));
  const auto provider = futu_provider(*bridge);
  EXPECT_EQ(provider->sync_time(), make_utc(1970, 1, 2));
  EXPECT_EQ(thrown_text([&] { provider->sync_time(); }), "Runtime error: Futu GetGlobalState failed: down");
  // The cached clock is replaced only by a successful reading, so callers that use it keep the
  // earlier time after a failure.
  EXPECT_EQ(provider->link().clock_cache()->provider_time(), make_utc(1970, 1, 2));
}

TEST_F(FutuProvider, AnswersThatNeedNoBridge) {
  // Neither "a" nor "b" exists beforehand; the constructor has to create the whole path.
  const std::filesystem::path nested = cache_.path() / "a" / "b";
  FutuDataProvider provider(nested);
  EXPECT_TRUE(std::filesystem::is_directory(nested));
  // A regular file in the middle of a path cannot hold a directory, so creating the cache below it
  // must fail, and the constructor passes the system's reason on.
  std::ofstream(cache_.path() / "file") << "x";
  EXPECT_EQ(thrown_text([&] { FutuDataProvider blocked(cache_.path() / "file" / "cache"); }),
            "Runtime error: Not a directory");

  EXPECT_EQ(provider.native_subdaily_period(), std::chrono::seconds(60));
  EXPECT_TRUE(provider.get_completed_orders().empty());
  // The instant passed lies long in the past, and the call answers Submitted without a bridge and
  // without an error.
  EXPECT_EQ(provider.await_order_ack("1", make_utc(2000, 1, 1)), BrokerOrderStatus::Submitted);
  EXPECT_EQ(thrown_text([&] { provider.futures_margin(hk(), std::nullopt); }),
            "Runtime error: This data provider does not support a futures margin preview");
  EXPECT_EQ(thrown_text([&] { provider.get_ticker_date_range(hk()); }), "Runtime error: No data found for ticker: HK.00700");
  EXPECT_FALSE(provider.has_ticker_data(hk(), BarSize::Kind::Daily));
  EXPECT_EQ(thrown_text([&] { provider.get_index_tickers(MarketIndex::custom("HSI")); }),
            "Runtime error: Index not found: Custom(\"HSI\")");
  EXPECT_EQ(thrown_text([&] { provider.get_watchlist_tickers("w"); }), "Runtime error: Watchlist not found: w");
  // The same name failed one line above. Loading the list makes it known both to the lookup by
  // source and to the list of names.
  provider.load_watchlist("w", {hk()});
  EXPECT_EQ(provider.get_tickers_from_source(TickerSource::watchlist("w")), std::vector<Ticker>{hk()});
  EXPECT_EQ(provider.get_available_watchlists(), std::vector<std::string>{"w"});
  // The provider hands out itself and not a separate object. The cast matters because the address
  // of a base part can differ from that of the whole object.
  EXPECT_EQ(provider.as_brokerage(), static_cast<Brokerage*>(&provider));
  EXPECT_EQ(provider.as_live_feed(), static_cast<DataFeed*>(&provider));
}

}  // namespace futu_provider_test
}  // namespace zir::bridge_test
