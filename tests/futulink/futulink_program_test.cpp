// build/futulink as a program in front of the fake gateway: its command
// line, the launch token, its start-up failures, and the commands of
// bridge-client and `zir futu` through it, subscriptions surviving a lost
// connection included.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/process/file_lock.h"
#include "futulink_process.h"
#include "support/fake_opend/fake_opend.h"
#include "support/temp_folder.h"
#include "support/tool_run.h"
#include "zir/bridge/bridge.h"

namespace {

using namespace std::chrono_literals;
using futulink_test::ChildProgram;
using futulink_test::free_tcp_port;
using futulink_test::kLaunchToken;
using nlohmann::ordered_json;
using quenlor::testing::FakeOpend;
using ::testing::HasSubstr;

// Starts the futulink executable as a child process in front of a FakeOpend scripted in JSON,
// drives it with the two client programs, and checks answers, exit codes, logs and the requests
// that reached the gateway. start() picks the ports and endpoint() builds the clients' address
// from them, so start() comes before any client call and a second start() redirects the clients.
// The line "futulink started" is the sign that commands can be sent. The last tests add a scripted
// broker and restart the program on the same home folder to see which orders and brackets survive.
const std::string kFutulink = FUTULINK_PROGRAM;
const std::string kBridgeClient = BRIDGE_CLIENT_PROGRAM;
const std::string kZir = ZIR_PROGRAM;

class FutulinkProgram : public testing::Test {
 protected:
  std::map<std::string, std::string> env() const {
    std::map<std::string, std::string> out = {{"HOME", home().string()}, {"PATH", "/usr/bin:/bin"}};
    // insert() keeps entries that are already there, so extra_env_ can add variables but not
    // change HOME or PATH.
    out.insert(extra_env_.begin(), extra_env_.end());
    return out;
  }
  // The test that kills futulink gives each case a folder of its own through home_at_, so that no
  // case loads the state of the one before.
  std::filesystem::path home() const { return home_at_ ? *home_at_ : home_.path(); }
  // futulink in front of OpenD on `opend_port`, on fresh ports.
  std::unique_ptr<ChildProgram> start(std::uint16_t opend_port, std::vector<std::string> more = {},
                                      std::optional<std::string> token = kLaunchToken + "\n") {
    pub_ = free_tcp_port();
    // Two calls may return the same free port, and futulink refuses to start with equal ports.
    do {
      cmd_ = free_tcp_port();
    } while (cmd_ == pub_);
    std::vector<std::string> args = {"--opend-port", std::to_string(opend_port), "--pub-port", std::to_string(pub_),
                                     "--cmd-port", std::to_string(cmd_)};
    args.insert(args.end(), more.begin(), more.end());
    // The default token ends with a newline, while bridge_client() is given it without one and is
    // accepted: the line end is not part of the token.
    return std::make_unique<ChildProgram>(kFutulink, args, std::move(token), env());
  }
  std::string endpoint() const { return "127.0.0.1:" + std::to_string(pub_) + ":" + std::to_string(cmd_); }
  // bridge-client's lines as JSON.
  std::vector<ordered_json> bridge_client(std::vector<std::string> args) {
    // The common options go in front, so the commands a test passes keep their order, and the acks
    // can be compared by position.
    args.insert(args.begin(), {"--bridge", "futu", "--endpoint", endpoint()});
    const auto run = test_support::run_tool(kBridgeClient, args);
    // A command that futulink refuses still gives exit code 0 here; the refusal is found in the
    // ack or in the reply.
    EXPECT_EQ(run.exit_code, 0) << run.err;
    std::vector<ordered_json> lines;
    std::istringstream in(run.out);
    // ordered_json keeps the fields as they were sent, which lets tests compare a whole payload as
    // text with dump().
    for (std::string line; std::getline(in, line);) lines.push_back(ordered_json::parse(line));
    return lines;
  }
  // Runs with the environment of the test process and not with env(), so a test passes variables
  // to zir by setting them in itself. The exit code is left to the caller, as some calls are
  // expected to fail.
  test_support::ToolRun zir(std::vector<std::string> args) {
    args.insert(args.begin(), "futu");
    // The trading-hours service the live runtime asks is never reached.
    ::setenv("QUENLOR_DATA_URL", "http://127.0.0.1:9", 1);
    return test_support::run_tool(kZir, args);
  }

  test_support::TempFolder home_;
  std::optional<std::filesystem::path> home_at_;  // HOME instead of home_
  std::map<std::string, std::string> extra_env_;  // for futulink
  std::uint16_t pub_ = 0;
  std::uint16_t cmd_ = 0;
};

// Three kinds of ending are told apart: 0 for the help text, 2 with the usage for a bad option,
// and 1 for a launch token that is absent or too short.
TEST_F(FutulinkProgram, CommandLineAndTheLaunchToken) {
  const auto help = test_support::run_tool(kFutulink, {"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_THAT(help.out, HasSubstr("--max-attempts <MAX_ATTEMPTS>"));
  // A port above 65535, a negative port, a count that is not a number, an unknown option, an
  // option without its value, and a short option that does not exist.
  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {"--pub-port", "70000"}, {"--opend-port", "-1"}, {"--max-attempts", "x"}, {"--verbose"}, {"--host"},
           {"-p", "1"}}) {
    const auto run = test_support::run_tool(kFutulink, bad);
    EXPECT_EQ(run.exit_code, 2) << bad[0];
    EXPECT_THAT(run.err, HasSubstr("Usage: futulink")) << bad[0];
  }
  const std::string missing = "Error: a launch token of at least 32 bytes must be given on file descriptor 3\n";
  // Descriptor 3 not open, open but empty, and 31 characters with a newline. The last one is 32
  // bytes long and still refused, so the newline does not count towards the length.
  for (const std::optional<std::string>& token :
       std::vector<std::optional<std::string>>{std::nullopt, std::string(""), std::string(31, 'x') + "\n"}) {
    // The message is about the token and not about a failed connection to port 1, so the token is
    // checked before OpenD is dialled.
    ChildProgram child(kFutulink, {"--opend-port", "1"}, token, env());
    EXPECT_EQ(child.wait_exit(), 1);
    EXPECT_EQ(child.err(), missing);
  }
}

// The cases cover a bridge that is absent or unknown, an endpoint that is absent or has one port
// only, an unknown command type, a bad hex digit and a listening time that is not a number.
TEST_F(FutulinkProgram, BridgeClientRefusesABadCommandLineBeforeSendingAnything) {
  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {"--endpoint", "127.0.0.1:1:2", "{}"},
           {"--bridge", "ib", "--endpoint", "127.0.0.1:1:2"},
           {"--bridge", "futu", "{}"},
           {"--bridge", "futu", "--endpoint", "127.0.0.1:2"},
           {"--bridge", "futu", "--endpoint", "127.0.0.1:1:2", R"({"type_":"NoSuchCommand"})"},
           {"--bridge", "futu", "--endpoint", "127.0.0.1:1:2", "hex:0g"},
           {"--bridge", "futu", "--endpoint", "127.0.0.1:1:2", "--listen-ms", "soon"}}) {
    const auto run = test_support::run_tool(kBridgeClient, bad);
    EXPECT_EQ(run.exit_code, 2) << bad.back();
    EXPECT_THAT(run.err, HasSubstr("usage: bridge-client")) << bad.back();
    // Not even an ack line was printed, as would happen if the arguments were checked only after
    // sending.
    EXPECT_EQ(run.out, "");
  }
}

TEST_F(FutulinkProgram, WithoutOpenDItGivesUpAfterFiveAttemptsASecondApart) {
  // A port that was just free has no listener, so on the loopback address each attempt is refused
  // at once and the time between attempts is almost all pause.
  const std::uint16_t nobody = free_tcp_port();
  auto child = start(nobody);
  EXPECT_EQ(child->wait_exit(), 1);
  EXPECT_EQ(child->err(), "Error: failed to connect after 5 attempts\n");
  // The single attempts are logged on standard output, while standard error holds the final error
  // alone.
  const auto failed = child->lines_with("connect failed: ");
  ASSERT_EQ(failed.size(), 5u);
  // Local time with milliseconds and the offset from UTC, the level, the text.
  const std::regex line(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d error connect failed: Connection refused)");
  for (const std::string& text : failed) EXPECT_TRUE(std::regex_match(text, line)) << text;
  // Takes the time of day from fixed positions: hours at 11, minutes at 14, seconds at 17,
  // milliseconds at 20. A line at 09:30:00.123 gives ((9 * 60 + 30) * 60 + 0) * 1000 + 123 =
  // 34200123. The date is not read.
  const auto ms_of = [](const std::string& text) {
    const int h = std::stoi(text.substr(11, 2)), m = std::stoi(text.substr(14, 2)), s = std::stoi(text.substr(17, 2));
    return ((h * 60 + m) * 60 + s) * 1000 + std::stoi(text.substr(20, 3));
  };
  const int spread = ms_of(failed[4]) - ms_of(failed[0]);
  // Five attempts have four pauses between them, hence 4000 ms, with 600 ms allowed either way.
  // Past midnight the difference is negative and the check is left out.
  if (spread > 0) EXPECT_NEAR(spread, 4000, 600);  // (not across midnight)
}

TEST_F(FutulinkProgram, StartUpStopsAtStateItCannotOpenOrPortsItCannotUse) {
  FakeOpend opend(R"({"rules": []})");
  // Equal ports: refused once OpenD was reached.
  {
    const std::uint16_t port = free_tcp_port();
    // Started directly, because start() never chooses equal ports.
    ChildProgram child(kFutulink,
                       {"--opend-port", std::to_string(opend.port()), "--pub-port", std::to_string(port), "--cmd-port",
                        std::to_string(port)},
                       kLaunchToken + "\n", env());
    EXPECT_EQ(child.wait_exit(), 1);
    EXPECT_EQ(child.err(), "Error: ZMQ PUB and command ports must be distinct (both were " + std::to_string(port) + ")\n");
    EXPECT_THAT(child.out(), HasSubstr("connected to opend: conn_id="));
  }
  const std::filesystem::path runtime = home_.path() / ".quenlor" / "runtime";
  std::filesystem::create_directories(runtime);
  // Another process holds the state.
  {
    // Held by the test process until this block ends. The start after it needs the lock free, or
    // it would fail here again and never come to read the broken file.
    auto lock = quenlor::process::FileLock::try_acquire(runtime / "futu-state.lock",
                                                       quenlor::process::FileLock::Mode::Exclusive);
    ASSERT_TRUE(lock.has_value());
    auto child = start(opend.port());
    EXPECT_EQ(child->wait_exit(), 1);
    EXPECT_EQ(child->err(), "Error: futu state in " + runtime.string() + " is in use by another process\n");
  }
  // A bracket file that does not parse is never replaced by an empty registry.
  std::ofstream(runtime / "futu-brackets.json") << "{";
  auto child = start(opend.port());
  EXPECT_EQ(child->wait_exit(), 1);
  EXPECT_THAT(child->err(), ::testing::StartsWith("Error: cannot load persisted futu bracket registry " +
                                                  (runtime / "futu-brackets.json").string() + ": "));
  std::ifstream kept(runtime / "futu-brackets.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "{");
}

// A gateway for the commands: history, a k-line push after each
// subscription, the rest by the fake's defaults.
const char* kGateway = R"({"init": {"conn_id": 1001, "keep_alive_interval": 10}, "rules": [
    {"on": {"proto_id": 3103}, "reply": {"ret_type": 0, "s2c": {"security": {"market": 1, "code": "00700"},
      "kl_list": [{"time": "2024-01-02 00:00:00", "is_blank": false, "open_price": 320, "high_price": 325,
      "low_price": 318, "close_price": 322.5, "volume": 1000, "timestamp": 1704153600}]}}},
    {"on": {"proto_id": 3001, "c2s.is_sub_or_un_sub": true}, "reply": {"ret_type": 0, "s2c": {}},
     "push": [{"proto_id": 3007, "delay_ms": 400, "body": {"ret_type": 0, "s2c": {"rehab_type": 1, "kl_type": 1,
       "security": {"market": 1, "code": "00700"}, "kl_list": [{"time": "x", "is_blank": false, "open_price": 1,
       "high_price": 2, "low_price": 0.5, "close_price": 1.5, "volume": 7, "timestamp": 1704153660}]}}}]}]})";

// One futulink serves the whole test: raw commands without and with the token, then zir's
// subcommands, then a subscription left running, and in the end an orderly stop.
TEST_F(FutulinkProgram, ServesBridgeClientAndZirFutuUntilTerminated) {
  FakeOpend opend(kGateway);
  auto child = start(opend.port());
  // The line repeats all three ports, so it also shows that the command line was applied.
  ASSERT_TRUE(child->wait_for("futulink started: opend=127.0.0.1:" + std::to_string(opend.port()) + " pub_port=" +
                              std::to_string(pub_) + " cmd_port=" + std::to_string(cmd_)))
      << child->out() << child->err();
  // Five commands in one run: a plain read, one without a type, one that moves money, an empty
  // message and a subscription. Listening for 800 ms leaves room for the k-line, which the gateway
  // pushes 400 ms after the subscription.
  const auto lines = bridge_client({"--listen-ms", "800", R"({"type_":"GetGlobalState","req_id":7})",
                                    R"({"req_id":8})", R"({"type_":"PlaceOrder","req_id":9})", "hex:",
                                    R"({"type_":"SubQuote","req_id":10,"sub_quote":{"securities":[{"market":"HK","code":"00700"}],"sub_types":[1]}})"});
  std::vector<std::string> acks, topics;
  std::map<int, ordered_json> replies;
  for (const ordered_json& line : lines) {
    if (line.contains("ack")) acks.push_back(line["ack"].is_null() ? "null" : line["ack"].get<std::string>());
    if (line.contains("topic")) {
      topics.push_back(line["topic"]);
      // Replies are published apart from the acks, so they are matched by req_id and not by their
      // position.
      if (line["topic"] == "futu:sync") replies[line["payload"]["req_id"].get<int>()] = line["payload"];
    }
  }
  // One ack for each command in the order sent. Without the token PlaceOrder is turned away, and
  // "hex:" without digits sends no bytes and counts as an empty command.
  EXPECT_EQ(acks, (std::vector<std::string>{"OK", "OK", "ERR:UNAUTHORIZED", "ERR:EMPTY_CMD", "OK"}));
  EXPECT_EQ(replies[7]["ok"], true);
  EXPECT_EQ(replies[7]["data"]["qot_logined"], true);
  // A command without type_ is run as a Ping.
  EXPECT_EQ(replies[8].dump(), R"({"ok":true,"req_id":8,"type":"Ping"})");
  EXPECT_EQ(replies.count(9), 0u);  // refused at the socket, never run
  EXPECT_EQ(replies[10]["ok"], true);
  EXPECT_THAT(topics, ::testing::Contains("futu:quote:kl"));
  // With the token a money-moving command is taken (and, without its table, refused).
  const auto with_token = bridge_client({"--token", kLaunchToken, "--listen-ms", "500", R"({"type_":"PlaceOrder","req_id":11})"});
  ASSERT_GE(with_token.size(), 2u);
  // The ack only says that the command was taken; that its table is absent is found when it runs
  // and told in the reply that follows.
  EXPECT_EQ(with_token[0]["ack"], "OK");
  EXPECT_EQ(with_token[1]["payload"].dump(), R"({"ok":false,"req_id":11,"type":"PlaceOrder","error":"missing place_order arg"})");

  // zir futu through the bridge.
  const auto ping = zir({"ping", "--endpoint", endpoint()});
  EXPECT_EQ(ping.exit_code, 0) << ping.err;
  EXPECT_EQ(ping.out, "{\"ack\":\"OK\"}\n");
  const auto time = zir({"time", "--endpoint", endpoint()});
  EXPECT_EQ(time.exit_code, 0) << time.err;
  EXPECT_THAT(time.out, HasSubstr("provider_time"));
  // The cache lies in the folder of this test, so bars stored by an earlier run cannot answer in
  // place of the gateway.
  const auto history = zir({"history", "--endpoint", endpoint(), "--cache", (home_.path() / "cache").string(), "--ticker",
                            "HK.00700", "--bar-size", "1_day", "--from", "2024-01-02", "--to", "2024-01-02"});
  EXPECT_EQ(history.exit_code, 0) << history.err;
  // The scripted integer prices come out as 320.0 while the volume stays 1000. The scripted
  // timestamp 1704153600 is midnight UTC of 2024-01-02, the same moment as t.
  EXPECT_EQ(ordered_json::parse(history.out)["bars"][0].dump(),
            R"({"o":320.0,"h":325.0,"l":318.0,"c":322.5,"v":1000,"t":"2024-01-02T00:00:00Z"})");
  // The first slice of a subscription (zir then holds the subscription for
  // OpenD's minimum of a minute before it withdraws it: not waited for here).
  std::map<std::string, std::string> zir_env = env();
  // ChildProgram gives the child exactly this environment, so the variable that zir() sets in the
  // test process would not reach it.
  zir_env["QUENLOR_DATA_URL"] = "http://127.0.0.1:9";
  // Run as a ChildProgram because its output is needed while it is still running, and because it
  // is killed instead of being awaited. It gets no token on descriptor 3.
  ChildProgram subscribe(kZir,
                         {"futu", "subscribe", "--endpoint", endpoint(), "--ticker", "HK.00700", "--bar-size", "1_min",
                          "--native", "--slices", "1", "--seconds", "10"},
                         std::nullopt, zir_env);
  EXPECT_TRUE(subscribe.wait_for(R"("bars":{"HK.00700":{"o":1.0,"h":2.0,"l":0.5,"c":1.5,"v":7)", 15s))
      << subscribe.out() << subscribe.err();
  subscribe.stop(SIGKILL);
  const auto subs = opend.requests(3001);
  // One request comes from the SubQuote command above, the other from zir, whose request is the
  // last one as it is killed before it can withdraw.
  ASSERT_GE(subs.size(), 2u);
  EXPECT_EQ(subs.back()["request"]["c2s"]["security_list"], ordered_json::parse(R"([{"market":1,"code":"00700"}])"));

  // The exit code is 0 and not 128 + 15 = 143, which wait_exit() would return if the signal itself
  // had ended the program.
  EXPECT_EQ(child->stop(SIGTERM), 0);
  EXPECT_THAT(child->out(), HasSubstr("shutdown requested"));
  // Searched after the stop, when the reader thread has been joined and the whole output of the
  // program is in.
  EXPECT_THAT(child->out(), ::testing::Not(HasSubstr(kLaunchToken)));
  EXPECT_THAT(child->err(), ::testing::Not(HasSubstr(kLaunchToken)));
}

// Quotes for the engine and the reference queries.
const char* kQuoteGateway = R"({"init": {"conn_id": 1001, "keep_alive_interval": 10}, "rules": [
    {"on": {"proto_id": 3010}, "reply": {"ret_type": 0, "s2c": {"security": {"market": 1, "code": "00700"},
      "name": "TENCENT", "ticker_list": [{"time": "2024-01-02 09:30:00", "sequence": 11, "dir": 1, "price": 320.4,
      "volume": 300, "turnover": 96120, "timestamp": 1704159000}, {"time": "2024-01-02 09:30:01", "sequence": 12,
      "dir": 2, "price": 320.6, "volume": 100, "turnover": 32060, "timestamp": 1704159001}]}}},
    {"on": {"proto_id": 3203, "c2s.security_list.0.code": "00700"}, "reply": {"ret_type": 0, "s2c": {"snapshot_list":
      [{"basic": {"security": {"market": 1, "code": "00700"}, "type": 3, "is_suspend": false, "list_time": "",
      "lot_size": 100, "price_spread": 0.2, "update_time": "", "high_price": 1, "open_price": 1, "low_price": 1,
      "last_close_price": 1, "cur_price": 1, "volume": 1, "turnover": 1, "turnover_rate": 1}}]}}},
    {"on": {"proto_id": 3203}, "reply": {"ret_type": 0, "s2c": {"snapshot_list": [{"basic": {"security":
      {"market": 1, "code": "00005"}, "type": 3, "is_suspend": false, "list_time": "", "lot_size": 400,
      "update_time": "", "high_price": 1, "open_price": 1, "low_price": 1, "last_close_price": 1, "cur_price": 1,
      "volume": 1, "turnover": 1, "turnover_rate": 1}}]}}},
    {"on": {"proto_id": 3215}, "reply": {"ret_type": 0, "s2c": {"last_page": true, "all_count": 1, "data_list":
      [{"security": {"market": 1, "code": "00700"}, "name": "TENCENT"}]}}},
    {"on": {"proto_id": 3204}, "reply": {"ret_type": 0, "s2c": {"plate_info_list": [{"plate": {"market": 1,
      "code": "BK1001"}, "name": "Banks"}]}}}]})";

// Each query is checked from both ends: what the client prints and, where the translation or the
// count matters, what the gateway was asked.
TEST_F(FutulinkProgram, QuoteAndReferenceQueriesReachOpenD) {
  FakeOpend opend(kQuoteGateway);
  auto child = start(opend.port());
  ASSERT_TRUE(child->wait_for("futulink started")) << child->out() << child->err();

  const auto ticker = zir({"ticker", "--endpoint", endpoint(), "--ticker", "HK.00700", "--max", "2"});
  ASSERT_EQ(ticker.exit_code, 0) << ticker.err;
  const ordered_json trades = ordered_json::parse(ticker.out)["trades"];
  ASSERT_EQ(trades.size(), 2u) << ticker.out;
  EXPECT_EQ(trades[0]["price"], 320.4);
  EXPECT_EQ(trades[1]["size"], 100.0);
  // HK.00700 is split into a market number and a code, and --max 2 arrives as max_ret_num.
  EXPECT_EQ(opend.requests(3010).back()["request"]["c2s"].dump(),
            R"({"security":{"market":1,"code":"00700"},"max_ret_num":2})");

  const auto spread = zir({"spread", "--endpoint", endpoint(), "--ticker", "HK.00700"});
  ASSERT_EQ(spread.exit_code, 0) << spread.err;
  EXPECT_EQ(spread.out, "{\"price_increment\":0.2}\n");
  // A snapshot without its price spread shows 0.0: no positive increment.
  const auto none = zir({"spread", "--endpoint", endpoint(), "--ticker", "HK.00005"});
  // The code 00005 does not match the first snapshot rule and gets the second, whose answer leaves
  // price_spread out.
  EXPECT_NE(none.exit_code, 0);
  EXPECT_THAT(none.out + none.err,
              HasSubstr("Futu security snapshot did not include a positive price spread for HK.00005"));

  const auto lines = bridge_client(
      {"--listen-ms", "800", R"({"type_":"StockFilter","req_id":21,"stock_filter":{"market":"HK","num":5}})",
       R"({"type_":"StockFilter","req_id":22,"stock_filter":{"num":5000}})",
       R"({"type_":"GetPlateSet","req_id":23,"get_plate_set":{"market":"HK","plate_set_type":1}})"});
  std::map<int, ordered_json> replies;
  for (const ordered_json& line : lines) {
    if (line.contains("topic") && line["topic"] == "futu:sync") replies[line["payload"]["req_id"].get<int>()] = line["payload"];
  }
  // The gateway marks its first answer as the last page, so one page is all that is fetched.
  EXPECT_EQ(replies[21]["pages"], 1);
  EXPECT_EQ(replies[21]["data"]["s2c"]["data_list"][0]["security"]["code"], "00700");
  EXPECT_EQ(replies[22]["error"], "stock_filter.num must be at most 1000, got 5000");
  EXPECT_EQ(replies[23]["data"]["s2c"]["plate_info_list"][0]["name"], "Banks");
  // Two StockFilter commands were sent and one request arrived: the one asking for 5000 was
  // refused before it reached OpenD.
  EXPECT_EQ(opend.requests(3215).size(), 1u);
  EXPECT_EQ(child->stop(SIGTERM), 0);
}

TEST_F(FutulinkProgram, SubscriptionsSurviveALostConnection) {
  // Connection 1 closes 2 s after it was accepted; connection 2 pushes a
  // basic quote once it is handshaken.
  FakeOpend opend(R"({"init": {"conn_id": 1001}, "connections": {"close_after_ms": [2000]}, "rules": [],
      "timeline": [{"proto_id": 3005, "at_ms": 600, "conn": 2, "body": {"ret_type": 0, "s2c": {"basic_qot_list": []}}}]})");
  auto child = start(opend.port());
  ASSERT_TRUE(child->wait_for("futulink started")) << child->err();
  zir::bridge::ZmqStatus status;
  // Connected before the connection to OpenD is lost, since a ZMQ publisher does not keep messages
  // for subscribers that join later.
  zir::bridge::Socket quotes = zir::bridge::open_subscriber("tcp://127.0.0.1:" + std::to_string(pub_), {"futu:quote:"}, 5s, status);
  ASSERT_TRUE(status.ok());
  const auto sub = bridge_client({"--listen-ms", "300",
                                  R"({"type_":"SubQuote","req_id":1,"sub_quote":{"securities":[{"market":"US","code":"AAPL"}],"sub_types":[1,4]}})"});
  ASSERT_TRUE(child->wait_for("reconnected to opend after 1 attempt(s): conn_id=1002", 15s)) << child->out();
  ASSERT_TRUE(child->wait_for("re-subscribed 1 securities", 5s));
  // The first request is the client's own subscription, the second the one futulink repeats by
  // itself; no client sends anything in between.
  ASSERT_TRUE(opend.wait_for_requests(3001, 2, 5s));
  const auto again = opend.requests(3001).back();
  EXPECT_EQ(again["conn"], 2);
  // The repeated request has the same security and both sub types. The market "US" of the command
  // reaches OpenD as 11.
  EXPECT_EQ(again["request"]["c2s"]["security_list"], ordered_json::parse(R"([{"market":11,"code":"AAPL"}])"));
  EXPECT_EQ(again["request"]["c2s"]["sub_type_list"], ordered_json::parse("[1,4]"));
  const auto push = zir::bridge::receive_push_until(quotes, std::chrono::steady_clock::now() + 10s);
  ASSERT_TRUE(push.status.ok());
  EXPECT_EQ(push.message->topic, "futu:quote:basic");
  EXPECT_EQ(ordered_json::parse(push.message->payload)["ok"], true);
  // Commands run on the new connection.
  const auto ping = zir({"time", "--endpoint", endpoint()});
  EXPECT_EQ(ping.exit_code, 0) << ping.err;
  EXPECT_EQ(opend.requests(1002).back()["conn"], 2);
  // SIGINT ends the program with 0, just as SIGTERM does in the other tests.
  EXPECT_EQ(child->stop(SIGINT), 0);
}

// Only the mode of the token file changes between the two pings, 0644 and then 0600. The variable
// naming the file is set in the test process, where zir() passes it on, and is removed again so
// that later tests do not inherit it.
TEST_F(FutulinkProgram, ZirFutuSendsTheTokenOfItsTokenFileAndRefusesOneOthersCanRead) {
  FakeOpend opend(kGateway);
  auto child = start(opend.port());
  ASSERT_TRUE(child->wait_for("futulink started")) << child->err();
  const std::filesystem::path file = home_.path() / "token";
  std::ofstream(file) << kLaunchToken << "\n";
  ::chmod(file.c_str(), 0644);
  ::setenv("QUENLOR_FUTU_BRIDGE_TOKEN_FILE", file.c_str(), 1);
  // A ping needs no token, yet zir fails: once a token file is named, it has to pass the check
  // whatever the command is.
  const auto refused = zir({"ping", "--endpoint", endpoint()});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_THAT(refused.err, HasSubstr("can be read or written by other users"));
  ::chmod(file.c_str(), 0600);
  const auto fine = zir({"ping", "--endpoint", endpoint()});
  EXPECT_EQ(fine.exit_code, 0) << fine.err;
  ::unsetenv("QUENLOR_FUTU_BRIDGE_TOKEN_FILE");
  EXPECT_THAT(fine.out + fine.err, ::testing::Not(HasSubstr(kLaunchToken)));
  EXPECT_EQ(child->stop(), 0);
}

// A gateway with one real HK account and what it holds.
const char* kAccountGateway = R"({"init": {"conn_id": 1001}, "rules": [
    {"on": {"proto_id": 2001}, "reply": {"ret_type": 0, "s2c": {"acc_list": [{"trd_env": 1, "acc_id": 12345,
      "trd_market_auth_list": [1], "acc_status": 0, "acc_role": 2}]}}},
    {"on": {"proto_id": 2005}, "reply": {"ret_type": 0, "s2c": {}}},
    {"on": {"proto_id": 2101}, "reply": {"ret_type": 0, "s2c": {"header": {"trd_env": 1, "acc_id": 12345, "trd_market": 1},
      "funds": {"power": 1, "total_assets": 9000, "cash": 5000, "market_val": 4000, "frozen_cash": 0, "debt_cash": 0,
      "avl_withdrawal_cash": 5000, "currency": 1}}}},
    {"on": {"proto_id": 2102}, "reply": {"ret_type": 0, "s2c": {"header": {"trd_env": 1, "acc_id": 12345, "trd_market": 1},
      "position_list": [{"position_id": 1, "position_side": 0, "code": "00700", "name": "TENCENT", "qty": 200,
      "can_sell_qty": 200, "price": 320, "cost_price": 300, "val": 64000, "pl_val": 4000, "trd_market": 1}]}}},
    {"on": {"proto_id": 2201}, "reply": {"ret_type": 0, "s2c": {"header": {"trd_env": 1, "acc_id": 12345, "trd_market": 1},
      "order_list": [{"trd_side": 1, "order_type": 1, "order_status": 5, "order_id": 42, "order_id_ex": "", "code": "00700",
      "name": "TENCENT", "qty": 100, "price": 320.2, "create_time": "2024-03-08 10:00:00", "update_time": "2024-03-08 10:00:00",
      "fill_qty": 0, "trd_market": 1}]}}},
    {"on": {"proto_id": 2211}, "reply": {"ret_type": 0, "s2c": {"header": {"trd_env": 1, "acc_id": 12345, "trd_market": 1},
      "order_fill_list": [{"trd_side": 1, "fill_id": 9, "fill_id_ex": "", "order_id": 42, "code": "00700", "name": "TENCENT",
      "qty": 100, "price": 320.2, "create_time": "2024-03-08 10:00:01", "create_timestamp": 1709863201, "trd_market": 1}]}}},
    {"on": {"proto_id": 2205}, "reply": {"ret_type": 0, "s2c": {"header": {"trd_env": 1, "acc_id": 12345, "trd_market": 1},
      "order_id": 42}}}]})";

// Reads the account through zir, amends order 42 once with zir and once with bridge-client, and
// then looks at the requests as the gateway received them. The unlock digest goes in by the
// environment and is followed to OpenD and through the logs.
TEST_F(FutulinkProgram, ZirFutuReadsTheAccountAndAmendsThroughIt) {
  FakeOpend opend(kAccountGateway);
  auto child = start(opend.port());
  ASSERT_TRUE(child->wait_for("futulink started")) << child->err();
  const std::filesystem::path file = home_.path() / "token";
  std::ofstream(file) << kLaunchToken << "\n";
  ::chmod(file.c_str(), 0600);
  ::setenv("QUENLOR_FUTU_BRIDGE_TOKEN_FILE", file.c_str(), 1);
  const std::string digest = "0123456789abcdef0123456789abcdef";
  ::setenv("ZIR_FUTU_UNLOCK_PWD_MD5", digest.c_str(), 1);
  const std::vector<std::string> account = {"--endpoint", endpoint(), "--futu-acc-id", "12345", "--trd-market", "HK"};
  // Adds the account options to each call. If zir fails, it returns a null value instead of
  // parsing the output, so the comparisons below fail one by one and the test goes on.
  const auto run = [&](std::vector<std::string> args) {
    args.insert(args.end(), account.begin(), account.end());
    const auto done = zir(args);
    EXPECT_EQ(done.exit_code, 0) << args[0] << ": " << done.err;
    return done.exit_code == 0 ? ordered_json::parse(done.out) : ordered_json();
  };
  EXPECT_EQ(run({"accounts"})["selected"], "12345");
  EXPECT_EQ(run({"cash"}).dump(), R"({"cash":5000.0})");
  EXPECT_EQ(run({"holdings"})["positions"][0]["qty"], 200.0);
  // zir gives order and fill ids as text, although the gateway sends them as numbers.
  EXPECT_EQ(run({"orders"})["orders"][0]["order_id"], "42");
  EXPECT_EQ(run({"executions"})["executions"][0]["execution_id"], "9");
  EXPECT_EQ(run({"amend", "42", "--ticker", "HK.00700", "--side", "buy", "--qty", "50", "--type", "lmt", "--limit",
                 "321", "--live"})
                .dump(),
            R"({"order_id":"42"})");
  ::unsetenv("QUENLOR_FUTU_BRIDGE_TOKEN_FILE");
  ::unsetenv("ZIR_FUTU_UNLOCK_PWD_MD5");
  // bridge-client: a read needs no token, an amendment does.
  const std::string modify = R"({"type_":"ModifyOrder","req_id":21,"modify_order":{"header":{"acc_id":12345,"trd_market":1},"order_id":42,"qty":10}})";
  const auto refused = bridge_client({"--listen-ms", "300", modify});
  // Ends the test before refused[0] could be read from an empty list.
  ASSERT_FALSE(refused.empty());
  EXPECT_EQ(refused[0]["ack"], "ERR:UNAUTHORIZED");
  const auto taken = bridge_client({"--token", kLaunchToken, "--listen-ms", "500", modify,
                                    R"({"type_":"GetAccList","req_id":22})"});
  std::map<int, ordered_json> replies;
  for (const ordered_json& line : taken) {
    if (line.contains("topic") && line["topic"] == "futu:sync") replies[line["payload"]["req_id"].get<int>()] = line["payload"];
  }
  EXPECT_EQ(replies[21]["ok"], true);
  EXPECT_EQ(replies[21]["data"]["s2c"]["order_id"], 42);
  EXPECT_EQ(replies[22]["data"]["s2c"]["acc_list"][0]["acc_id"], 12345);
  // The requests as OpenD got them.
  ASSERT_EQ(opend.requests(2205).size(), 2u);
  // Three amendments were sent and two arrived: the first is zir's, the second the one
  // bridge-client sent with the token. The one without a token never got this far.
  const auto amend = opend.requests(2205)[0]["request"]["c2s"];
  EXPECT_EQ(amend["order_id"], 42);
  EXPECT_EQ(amend["modify_order_op"], 1);
  // The new values are those of the amendment, 50 at 321, and not the 100 at 320.2 which the order
  // list shows.
  EXPECT_EQ(amend["qty"], 50.0);
  EXPECT_EQ(amend["price"], 321.0);
  EXPECT_EQ(amend["header"].dump(), R"({"trd_env":1,"acc_id":12345,"trd_market":1})");
  // zir's amendment was preceded by an unlock; the one from bridge-client went out without a
  // request for it.
  ASSERT_EQ(opend.requests(2005).size(), 1u);
  EXPECT_EQ(opend.requests(2005)[0]["request"]["c2s"]["pwd_md5"], digest);
  EXPECT_EQ(child->stop(), 0);
  EXPECT_EQ(child->lines_with("TrdGetFunds request").size(), 1u);
  EXPECT_EQ(child->lines_with("TrdUnlockTrade request").size(), 1u);
  // The log names the unlock request but must not show the digest it carried.
  EXPECT_THAT(child->out() + child->err(), ::testing::Not(HasSubstr(digest)));
}

// The engine program stages a bracket with entry order 10 and no fill. The broker's order list
// then shows that order filled with 100 of 100, which no push has told futulink, so both legs have
// to follow from the list read at start-up.
TEST_F(FutulinkProgram, ARestartRebindsItsBracketsAndPlacesTheLegsOfAnEntryFilledWhileAway) {
  // The state of a bracket staged before the restart, written by the registry itself.
  const std::string header = R"("header":{"trd_env":1,"acc_id":12345,"trd_market":2})";
  const std::string tp = "{" + header + R"(,"trd_side":2,"order_type":1,"code":"AAPL","qty":100,"price":190,"sec_market":2,"time_in_force":0,"remark":"quenlor:r7:AAPL:tp:1"})";
  const std::string sl = "{" + header + R"(,"trd_side":2,"order_type":2,"code":"AAPL","qty":100,"sec_market":2,"time_in_force":0,"remark":"quenlor:r7:AAPL:sl:2"})";
  const std::string input = R"({"op":"register","run_key":"r7:AAPL","take_profit":)" + tp + R"(,"stop_loss":)" + sl + "}\n" +
                            R"({"op":"record_parent_order","run_key":"r7:AAPL","order_id":{"order_id":10}})" + "\n";
  // The engine has ended when this returns, so the lock is free for futulink, which starts on the
  // same home folder.
  const auto engine = test_support::run_tool("/usr/bin/env", {"HOME=" + home_.path().string(), FUTU_ENGINE_PROGRAM}, &input);
  ASSERT_EQ(engine.exit_code, 0) << engine.err;
  // The engine exits with 0 even when it refuses a request, so the exit code alone would not show
  // that the bracket was staged.
  EXPECT_THAT(engine.out, ::testing::Not(HasSubstr("\"ok\":false")));

  // The gateway chooses its answer to a placed order by the remark: 21 for the take-profit and 22
  // for the stop. The state file can then show whether each id was stored with the right leg.
  FakeOpend opend(R"({"init": {"conn_id": 1001}, "rules": [
      {"on": {"proto_id": 2201}, "reply": {"ret_type": 0, "s2c": {"header": {"trd_env": 1, "acc_id": 12345, "trd_market": 2},
        "order_list": [{"trd_side": 1, "order_type": 1, "order_status": 11, "order_id": 10, "order_id_ex": "", "code": "AAPL",
        "name": "", "qty": 100, "fill_qty": 100, "create_time": "", "update_time": "", "remark": "quenlor:r7:AAPL:entry:0"}]}}},
      {"on": {"proto_id": 2202, "c2s.remark": "quenlor:r7:AAPL:tp:1"}, "reply": {"ret_type": 0, "s2c": {"header": {"trd_env": 1, "acc_id": 12345, "trd_market": 2}, "order_id": 21}}},
      {"on": {"proto_id": 2202, "c2s.remark": "quenlor:r7:AAPL:sl:2"}, "reply": {"ret_type": 0, "s2c": {"header": {"trd_env": 1, "acc_id": 12345, "trd_market": 2}, "order_id": 22}}}]})");
  auto child = start(opend.port());
  ASSERT_TRUE(child->wait_for("futulink started")) << child->err();
  // Subscribed, listed and both legs placed before the bridge took commands.
  ASSERT_EQ(opend.requests(2008).size(), 1u);
  EXPECT_EQ(opend.requests(2008)[0]["request"]["c2s"]["acc_id_list"].dump(), "[12345]");
  const auto placed = opend.requests(2202);
  ASSERT_EQ(placed.size(), 2u);
  EXPECT_EQ(placed[0]["request"]["c2s"]["remark"], "quenlor:r7:AAPL:tp:1");
  EXPECT_EQ(placed[0]["request"]["c2s"]["qty"], 100.0);
  EXPECT_EQ(placed[1]["request"]["c2s"]["remark"], "quenlor:r7:AAPL:sl:2");
  // futulink has to end before the engine runs again, because it holds the lock on the state.
  EXPECT_EQ(child->stop(), 0);
  // Both identities are in the state file.
  const auto check = std::string(R"({"op":"bracket","run_key":"r7:AAPL"})") + "\n";
  const auto after = test_support::run_tool("/usr/bin/env", {"HOME=" + home_.path().string(), FUTU_ENGINE_PROGRAM}, &check);
  ASSERT_EQ(after.exit_code, 0) << after.err;
  EXPECT_THAT(after.out, HasSubstr(R"("take_profit_id":{"order_id":21)"));
  EXPECT_THAT(after.out, HasSubstr(R"("stop_loss_id":{"order_id":22)"));
}

// ---- orders through the program

// The broker of the fake gateway: the entry of r1:AAPL fills 40 then 60,
// its take-profit fills whole; UnlockTrade is answered.
const char* kBrokerGateway = R"({"broker": {"fills": [
      {"remark_prefix": "quenlor:r1:AAPL:entry", "qty": 40, "after_ms": 200},
      {"remark_prefix": "quenlor:r1:AAPL:entry", "qty": 60, "after_ms": 900},
      {"remark_prefix": "quenlor:r1:AAPL:tp", "qty": 100, "after_ms": 1500}]},
    "rules": [{"on": {"proto_id": 2005}, "reply": {"ret_type": 0, "s2c": {}}}]})";

// Builds the order table by joining text. Nothing is escaped, so the remark must not contain
// quotes, and `more` is put in after the remark and has to begin with a comma, as in ,"price":190.
std::string order_arg(const std::string& remark, int side, const std::string& more = "") {
  return R"({"header":{"trd_env":0,"acc_id":5,"trd_market":2},"trd_side":)" + std::to_string(side) +
         R"(,"order_type":2,"code":"AAPL","qty":100,"remark":")" + remark + "\"" + more + "}";
}
// The run key and the remarks are fixed and only req_id changes, so a second call describes the
// same bracket again. The killing test uses this to send a repeat.
std::string bracket_command(int req_id) {
  return R"({"type_":"PlaceBracket","req_id":)" + std::to_string(req_id) +
         R"(,"place_bracket":{"run_key":"r1:AAPL","parent":)" + order_arg("quenlor:r1:AAPL:entry:1", 1) +
         R"(,"take_profit":)" + order_arg("quenlor:r1:AAPL:tp:1", 2, R"(,"price":190)") +
         R"(,"stop_loss":)" + order_arg("quenlor:r1:AAPL:sl:1", 2, R"(,"aux_price":170)") + "}}";
}
// The order's own remark is a decoy: the released order is found at the broker under the pending
// id, without the blanks around it.
std::string timed_command(int req_id, const std::string& pending_id, std::int64_t fire_at_utc_ms) {
  return R"({"type_":"PlaceTimedMarket","req_id":)" + std::to_string(req_id) + R"(,"place_timed_market":{"pending_id":")" +
         pending_id + R"(","session_edge":"Open","fire_at_utc_ms":)" + std::to_string(fire_at_utc_ms) +
         R"(,"order":)" + order_arg("ignored", 1) + "}}";
}
// Wall-clock time and not a steady clock, since another process compares the fire time with its
// own clock.
std::int64_t utc_ms_now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}
// Counts order requests as the gateway received them. As the gateway outlives a restart of
// futulink, the count covers both runs.
std::size_t placed_with_remark(const FakeOpend& opend, const std::string& remark) {
  std::size_t n = 0;
  for (const ordered_json& request : opend.requests(2202)) n += request["request"]["c2s"]["remark"] == remark ? 1 : 0;
  return n;
}
// A file that cannot be opened gives an empty string, so a comparison with the expected content
// fails without an error of its own.
std::string slurp_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The first half follows one bracket and one timed order from command to final event; the second
// places, cancels and brackets through zir against the same running futulink.
TEST_F(FutulinkProgram, BracketsArmOnFillsAndTimedOrdersGoOutAtTheirTime) {
  FakeOpend opend(kBrokerGateway);
  auto child = start(opend.port());
  ASSERT_TRUE(child->wait_for("futulink started")) << child->err();
  // Generous: the fills come within about 3 s of the entry, the timed order 3 s after it is sent.
  const auto lines = bridge_client({"--token", kLaunchToken, "--listen-ms", "8000", "--topic", "futu:sync", "--topic",
                                    "futu:bracket", "--topic", "futu:timed", bracket_command(1),
                                    timed_command(2, " t1 ", utc_ms_now() + 3000)});
  std::vector<std::string> steps;
  std::vector<ordered_json> sync, timed;
  for (const ordered_json& line : lines) {
    if (!line.contains("topic")) continue;
    const ordered_json& payload = line["payload"];
    if (line["topic"] == "futu:sync") sync.push_back(payload);
    if (line["topic"] == "futu:timed") timed.push_back(payload);
    if (line["topic"] != "futu:bracket") continue;
    // Makes one line of each bracket event, such as "place 9002 TakeProfit 40.0" or "amend 9002",
    // as only events with a leg show leg and quantity. The word "failed" is added unless ok is
    // true, so the comparison below also checks success.
    std::string step = payload["action"].get<std::string>() + " " + std::to_string(payload["order_id"].get<int>());
    if (payload.contains("leg")) step += " " + payload["leg"].get<std::string>() + " " + payload["qty"].dump();
    steps.push_back(step + (payload["ok"] == true ? "" : " failed"));
  }
  ASSERT_EQ(sync.size(), 2u);
  // The broker numbers orders from 9001 as they arrive. The first fill comes after 200 ms and the
  // timed order after three seconds, so the legs get 9002 and 9003.
  EXPECT_EQ(sync[0]["parent_order_id"], 9001);
  EXPECT_EQ(sync[1]["order_id_ex"], "t1");
  // TP and SL for the first 40, both raised to 100, the SL cancelled once the TP closed it all.
  EXPECT_EQ(steps, (std::vector<std::string>{"place 9002 TakeProfit 40.0", "place 9003 StopLoss 40.0", "amend 9002",
                                             "amend 9003", "cancel 9003"}));
  ASSERT_EQ(timed.size(), 1u);
  EXPECT_EQ(timed[0]["type"], "TimedMarketReleased");
  EXPECT_EQ(timed[0]["ok"], true);
  // The gateway saw the release once, with the trimmed id as its remark.
  EXPECT_EQ(placed_with_remark(opend, "t1"), 1u);

  // zir futu on a simulated account (a bracket needs a real one), the token from its file.
  const std::filesystem::path token = home() / "token";
  std::ofstream(token) << kLaunchToken << "\n";
  ::chmod(token.c_str(), 0600);
  // Sets the variables for this one process through env, so unlike with zir() nothing has to be
  // removed from the test process afterwards.
  const auto zir_in_home = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"HOME=" + home().string(), "QUENLOR_FUTU_BRIDGE_TOKEN_FILE=" + token.string(),
                               "QUENLOR_DATA_URL=http://127.0.0.1:9", "ZIR_FUTU_UNLOCK_PWD_MD5=0123456789abcdef0123456789abcdef",
                               kZir, "futu"});
    std::vector<std::string> account = {"--endpoint", endpoint(), "--futu-acc-id", "5", "--trd-market", "US"};
    args.insert(args.end(), account.begin(), account.end());
    return test_support::run_tool("/usr/bin/env", args);
  };
  const auto placed = zir_in_home({"place", "--trd-env", "simulate", "--ticker", "US.AAPL", "--side", "buy", "--qty", "10",
                                   "--type", "lmt", "--limit", "100", "--live"});
  ASSERT_EQ(placed.exit_code, 0) << placed.err;
  // The id given by the broker is carried over to the cancel command, so both calls concern the
  // same order.
  const std::string order_id = ordered_json::parse(placed.out)["order_id"];
  const auto cancelled = zir_in_home({"cancel", order_id, "--trd-env", "simulate"});
  EXPECT_EQ(cancelled.exit_code, 0) << cancelled.err;
  EXPECT_EQ(cancelled.out, R"({"cancelled":")" + order_id + "\"}\n");
  const auto bracketed = zir_in_home({"bracket", "--trd-env", "real", "--ticker", "US.AAPL", "--side", "buy", "--qty", "10",
                                      "--type", "lmt", "--limit", "100", "--tp", "120", "--sl", "90", "--live"});
  EXPECT_EQ(bracketed.exit_code, 0) << bracketed.err;
  // Only the presence of the ids is checked, as their numbers depend on the orders placed before.
  EXPECT_THAT(bracketed.out, HasSubstr("order_ids"));
  EXPECT_EQ(child->stop(), 0);
}

// futulink killed at each step of its order work where the outcome can be
// lost, then started again before the same broker: nothing is ever sent
// twice, and what the broker holds is found by its remark.
TEST_F(FutulinkProgram, KilledAtEachOrderStepItNeverSendsTwice) {
  // `point` is handed to futulink in QUENLOR_CRASH_AT, and `timed` chooses between the timed order
  // and the bracket.
  struct Case {
    const char* point;
    bool timed;
    std::size_t placed;  // by the first run, which the second never adds to
  };
  // Two cases die before the order is sent and two after it. The broker then holds 0 or 1 orders,
  // and the second run has to find out which from the broker's order list.
  const std::vector<Case> cases = {
      {"futu.bracket.after_stage", false, 0},
      {"futu.bracket.after_send", false, 1},
      {"futu.timed.before_send", true, 0},
      {"futu.timed.after_send", true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.point);
    // Created anew for each case, so the counts start at zero, and kept through both runs, so the
    // second run meets a broker that remembers the first. Without scripted fills the entry stays
    // open.
    FakeOpend opend(R"({"broker": {}})");
    home_at_ = home_.path() / c.point;
    std::filesystem::create_directories(*home_at_);
    const std::filesystem::path runtime = *home_at_ / ".quenlor" / "runtime";
    // What the order is known by at the broker: the pending id for a timed order, the parent's
    // remark for a bracket.
    const std::string remark = c.timed ? "t1" : "quenlor:r1:AAPL:entry:1";

    // Set before start(), which reads it through env() when it creates the process.
    extra_env_ = {{"QUENLOR_CRASH_AT", c.point}};
    auto first = start(opend.port());
    ASSERT_TRUE(first->wait_for("futulink started")) << first->err();
    (void)bridge_client({"--token", kLaunchToken, "--listen-ms", "100",
                         c.timed ? timed_command(1, "t1", utc_ms_now() + 3000) : bracket_command(1)});
    // 128 + 9 = 137: the program was killed and had no chance to tidy its state on the way out.
    // For a timed order this comes about three seconds later, well within the time-out of
    // wait_exit().
    EXPECT_EQ(first->wait_exit(), 128 + SIGKILL) << first->out();
    EXPECT_THAT(first->err(), HasSubstr(std::string("crash point ") + c.point));
    EXPECT_EQ(placed_with_remark(opend, remark), c.placed);

    // With the variable still set, the second run could die at the same point.
    extra_env_.clear();
    // start() chooses new ports, and the calls below reach the new process because endpoint()
    // reads them again.
    auto second = start(opend.port());
    ASSERT_TRUE(second->wait_for("futulink started")) << second->err();
    if (c.timed) {
      // Past the claim's lease: a release the first run may have sent is reconciled, never sent again.
      std::this_thread::sleep_for(6s);
      const std::string file = slurp_file(runtime / "futu-timed-orders.json");
      if (c.placed == 1) {
        // The order was found at the broker by its remark, so the release is settled and its
        // record removed.
        EXPECT_EQ(file, "{\n  \"pending\": []\n}");
        EXPECT_THAT(second->out(), ::testing::Not(HasSubstr("remaining fail-closed")));
      } else {
        // That the broker does not list the order is not taken as leave to send it. The record
        // stays in the file and waits, and the log says why.
        EXPECT_THAT(file, HasSubstr("\"awaiting_reconciliation\": true"));
        EXPECT_THAT(second->out(), HasSubstr("ambiguous timed release not present in refreshed broker order list"));
      }
    } else {
      // The rehydration found the entry at the broker by its remark, or the
      // bracket stays staged without one: either way a repeat sends nothing.
      const auto repeat = bridge_client({"--token", kLaunchToken, "--listen-ms", "300", "--topic", "futu:sync",
                                         bracket_command(2)});
      // The first line is the ack, the second the reply, which is read next.
      ASSERT_GE(repeat.size(), 2u);
      const ordered_json& reply = repeat[1]["payload"];
      if (c.placed == 1) {
        // The repeated command is answered with the order of the first run, 9001, and places no
        // other.
        EXPECT_EQ(reply["idempotent"], true) << reply.dump();
        EXPECT_EQ(reply["parent_order_id"], 9001);
      } else {
        // Staged, but with no order at the broker: the outcome of the first run stays open, and
        // the reply says so instead of sending the entry now.
        EXPECT_EQ(reply["ambiguous"], true) << reply.dump();
      }
    }
    // The same count as after the kill, so neither the restart nor the wait or the repeated
    // command has added an order.
    EXPECT_EQ(placed_with_remark(opend, remark), c.placed);
    EXPECT_EQ(second->stop(), 0);
  }
}

}  // namespace
