// build/twslink as a child in front of fake-tws, driven by build/zir tws
// through its endpoint; and fake-tws as a program.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/process/process.h"
#include "support/fake_tws/fake_tws.h"
#include "support/tool_run.h"
#include "twslink_fixture.h"
#include "zir/bridge/command_exchange.h"

namespace {

using nlohmann::ordered_json;
namespace process = quenlor::process;

// Each program under test is started from this build folder, so twslink, zir, tests/bridge-client
// and tests/fake-tws must be built before these tests run.
const std::string kBuild = QUENLOR_BUILD_DIR;
// The symbol has to stay in step with tws_script(), whose history rule answers only a request with
// AAPL as its contract symbol.
const std::string kAapl =
    R"({"IbContract":{"symbol":"AAPL","contract_id":265598,"security_type":"STK","primary_exchange":"NASDAQ","currency":"USD","description":null}})";

// At 64 characters this passes the 32-byte minimum the bridge asks of a launch token. Tests also
// search the bridge's output for it, so it has to be a text that would not turn up in a log by
// chance.
const std::string kToken = "9d41c3a6e08f19d2b7c4e65f2c8a0e9b7d41c3a6e08f19d2b7c4e65f2c8a0e9b";

// A child whose standard output is read until a line holds a text; `token`,
// when given, is written on a pipe that becomes its descriptor 3.
class Program {
 public:
  Program(const std::string& program, const std::vector<std::string>& args,
          std::optional<std::string> token = std::nullopt) {
    process::SpawnRequest request{.program = program, .args = args, .stderr_stream = process::Stdio::pipe()};
    // Declared outside the block below because the read end must still be open when spawn() hands
    // it to the child.
    process::UniqueFd token_read;
    if (token) {
      // The write end belongs to this block and goes out of scope before the spawn, so the parent
      // keeps no writer that would hold the pipe open.
      auto [read_end, write_end] = process::make_pipe();
      // The line is written before any child exists to read it. That cannot block, because a token
      // and its newline are far smaller than what a pipe holds.
      const std::string line = *token + "\n";
      (void)!::write(write_end.get(), line.data(), line.size());
      token_read = std::move(read_end);
      // The pair reads as the parent's descriptor first, then the number the child sees it under.
      request.inherited = {{token_read.get(), 3}};
    }
    child_ = process::spawn(request);
    out_ = child_.take_stdout();
    err_ = child_.take_stderr();
  }
  // A child a test has already stopped is left alone, since stop() returns the stored code on a
  // second call. One left running by a failed assertion is ended here.
  ~Program() { stop(); }

  // The search covers everything read since the start, not just new text, so a line that has
  // already come makes this return at once, and two waits may name lines in either order.
  bool wait_for(const std::string& text, std::chrono::seconds timeout = std::chrono::seconds(10)) {
    return wait_for_count(text, 1, timeout);
  }

  // Until `text` has come `count` times.
  bool wait_for_count(const std::string& text, std::size_t count,
                      std::chrono::seconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const auto seen = [&] {
      std::size_t n = 0;
      // The search resumes one character after each hit, so overlapping matches count: "aa" is
      // seen twice in "aaa".
      for (std::size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + 1)) ++n;
      return n;
    };
    // The count is checked before the deadline and before any read, so text already collected
    // succeeds even with a timeout of zero.
    while (seen() < count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      // Waiting in slices of 100 ms brings the loop back to the deadline check while the child is
      // silent. The wait can therefore overrun its timeout by about one slice.
      pollfd fd{out_.get(), POLLIN, 0};
      if (::poll(&fd, 1, 100) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(out_.get(), buffer, sizeof buffer);
      // End of file means the child has closed its output and the text can no longer come, so the
      // wait fails now instead of running to the deadline.
      if (n <= 0) return false;
      output.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }

  // The exit code once it ends by itself (within 15 s), with everything it
  // wrote; SIGKILL when it did not end.
  int stop_after_exit() {
    if (stopped_) return code_;
    const auto status = child_.wait_until(process::Clock::now() + std::chrono::seconds(15));
    // stopped_ is still false here, so stop() really signals the child, with its default SIGTERM,
    // and gives it up to another 15 s.
    if (!status) return stop();
    stopped_ = true;
    // A child killed by a signal has no exit code. It is reported as -1, which no normal exit can
    // produce.
    code_ = process::exited_normally(*status) ? process::exit_code_of(*status) : -1;
    drain();
    return code_;
  }

  // The exit code after the signal (or after it ended by itself).
  int stop(int signal = SIGTERM) {
    if (stopped_) return code_;
    stopped_ = true;
    child_.kill(signal);
    const auto status = child_.wait_until(process::Clock::now() + std::chrono::seconds(15));
    // Both a child that is still running after 15 s and one that a signal killed give -1. A test
    // that expects 0 thus proves that the program handled the signal and left through its normal
    // exit.
    code_ = status && process::exited_normally(*status) ? process::exit_code_of(*status) : -1;
    // Draining comes after the wait so that lines printed during shutdown are in `output` when the
    // caller looks at them.
    drain();
    return code_;
  }

  // Grows in wait_for_count() and is completed by drain(). Text that matched nothing is kept too,
  // so later checks can search the whole run.
  std::string output;
  // Filled only by drain(), so it stays empty until the child has been stopped or has ended. Check
  // it after stop() or stop_after_exit().
  std::string errors;

 private:
  // Reads each pipe to its end, standard output first. It runs once per child, guarded by
  // `stopped_` in both callers.
  void drain() {
    char buffer[4096];
    for (ssize_t n; (n = ::read(out_.get(), buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<std::size_t>(n));
    for (ssize_t n; (n = ::read(err_.get(), buffer, sizeof buffer)) > 0;) errors.append(buffer, static_cast<std::size_t>(n));
  }

  process::Child child_;
  process::UniqueFd out_;
  process::UniqueFd err_;
  bool stopped_ = false;
  int code_ = -1;
};

// Each rule answers one kind of request, and "${req.0}" puts the request's own first argument, its
// id, into the callback so that the answer finds its request. The times are chosen to be checked
// in UTC: 1678890600 is 14:30:00 and the trade's 1741008600 is 13:30:00.
ordered_json tws_script() {
  return ordered_json::parse(R"({
    "accounts": ["DU1", "DU2"],
    "rules": [
      {"on": {"request": "reqCurrentTime"}, "send": [{"callback": "currentTime", "args": [1678890600]}]},
      {"on": {"request": "reqHistoricalData", "args.1.symbol": "AAPL"}, "send": [
        {"callback": "historicalData", "args": ["${req.0}", {"Date": "20250303 09:30:00 US/Eastern", "Open": 1,
          "High": 2, "Low": 0.5, "Close": 1.5, "Volume": "100", "Count": 3, "WAP": "1.2"}]},
        {"callback": "historicalDataEnd", "args": ["${req.0}", "", ""]}]},
      {"on": {"request": "reqRealTimeBars"}, "send": [
        {"callback": "realtimeBar", "args": ["${req.0}", 1678890600, 1, 2, 0.5, 1.5, "3", "1.2", 3], "delay_ms": 200}]},
      {"on": {"request": "reqHistoricalTicks"}, "send": [
        {"callback": "historicalTicksLast", "args": ["${req.0}",
          [{"time": 1741008600, "price": 10.5, "size": "100", "exchange": "ARCA"}], true]}]}
    ]})");
}

// Keeps zir and the bridge away from the user's own setup: home, data address and bridge file all
// point into a fresh folder or at a local port. The variables are set in the test process, from
// which the children inherit them, and are not restored afterwards. Each SetUp() therefore sets or
// clears all five again, including the token file an earlier test may have named.
class TwslinkProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep test processes that run side by side out of each
    // other's folders.
    folder_ = std::filesystem::temp_directory_path() / ("twslink_programs_" + std::to_string(::getpid()) + "_" +
                                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A process id can come round again, so a folder left by a run that was cut short is emptied
    // before use.
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    ::setenv("QUENLOR_DATA_URL", "http://127.0.0.1:9", 1);
    ::setenv("QUENLOR_TWS_BRIDGE_FILE", (folder_ / "no-bridge.json").c_str(), 1);
    ::setenv("HOME", folder_.c_str(), 1);
    ::unsetenv("ZIR_TWS_ACCOUNT");
    ::unsetenv("QUENLOR_TWS_BRIDGE_TOKEN_FILE");
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // build/twslink with the token in front of `fake` on fresh ports, once
  // its session and command intake stand (null, with a failure, if not).
  std::unique_ptr<Program> start_bridge(const quenlor::testing::FakeTws& fake) {
    // free_port() does not hold the port it reports, so two calls can give the same number. The
    // loop below asks again until the command port differs from the publishing one.
    const std::uint16_t pub = twslink_test::free_port();
    std::uint16_t cmd = twslink_test::free_port();
    while (cmd == pub) cmd = twslink_test::free_port();
    // The arguments are the host and port of TWS, then the publishing port, then the command port.
    auto bridge = std::make_unique<Program>(
        kBuild + "/twslink",
        std::vector<std::string>{"127.0.0.1", std::to_string(fake.port()), std::to_string(pub), std::to_string(cmd)},
        kToken);
    // Both lines are needed: the first shows that the session with the fake has its order id, the
    // second that commands can be received. Sending earlier would race the bridge's start.
    if (!bridge->wait_for("Next Valid Id: 1") ||
        !bridge->wait_for("ZMQ command receiver ready on port " + std::to_string(cmd))) {
      // ASSERT macros cannot be used in a function that returns a value, so the failure is
      // recorded and null returned. Callers have to assert the pointer before they use it.
      ADD_FAILURE() << "twslink did not start: " << bridge->output;
      return nullptr;
    }
    // Set only once the bridge is up, in the form host:publishing port:command port that the
    // --endpoint option takes.
    endpoint_ = "127.0.0.1:" + std::to_string(pub) + ":" + std::to_string(cmd);
    return bridge;
  }

  // The bridge's token in a file of the owner's alone, named to zir.
  std::filesystem::path give_zir_the_token() {
    const auto token_file = folder_ / "tws-token";
    // The stream is a temporary, so the file is written out and closed at the end of this
    // statement, before its permissions change and before zir reads it.
    std::ofstream(token_file) << kToken << "\n";
    // This replaces the whole mode, leaving read and write for the owner and nothing for group or
    // others.
    std::filesystem::permissions(token_file,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    ::setenv("QUENLOR_TWS_BRIDGE_TOKEN_FILE", token_file.c_str(), 1);
    // The path is returned so that a test can overwrite the token later while the variable goes on
    // naming the same file.
    return token_file;
  }

  // Runs zir to its end and collects its output. The token is not an argument here: zir finds it
  // through the variable that give_zir_the_token() sets, so call that first for commands that need
  // it.
  test_support::ToolRun tws(std::vector<std::string> args) {
    args.insert(args.begin(), "tws");
    return test_support::run_tool(kBuild + "/zir", args);
  }

  std::filesystem::path folder_;
  std::string endpoint_;  // of the bridge start_bridge started
};

// Follows each read command from zir through the bridge to the scripted broker and back, then
// changes the token and checks the log the bridge has written along the way.
TEST_F(TwslinkProgram, ZirTwsThroughTwslinkAndTheFake) {
  quenlor::testing::FakeTws fake(tws_script().dump());
  const auto started = start_bridge(fake);
  ASSERT_TRUE(started);
  Program& bridge = *started;
  const std::string endpoint = endpoint_;
  // zir sends the token from its file with every command (a wrong one would
  // be refused whatever the command).
  const auto token_file = give_zir_the_token();
  // The expected texts are the scripted values after conversion. The bar stamped 09:30:00
  // US/Eastern comes out as 14:30:00 UTC, since the zone is five hours behind UTC on that day, and
  // the volume "100" becomes a number.
  const struct {
    std::vector<std::string> args;
    const char* expected;
  } cases[] = {
      {{"time", "--endpoint", endpoint}, R"({"provider_time":"2023-03-15T14:30:00Z"})"},
      {{"accounts", "--endpoint", endpoint}, R"({"accounts":["DU1","DU2"]})"},
      {{"history", "--endpoint", endpoint, "--cache", (folder_ / "cache").string(), "--ticker", kAapl, "--bar-size",
        "5_mins", "--from", "2025-03-03", "--to", "2025-03-03"},
       R"({"bars":[{"o":1.0,"h":2.0,"l":0.5,"c":1.5,"v":100,"t":"2025-03-03T14:30:00Z"}]})"},
  };
  for (const auto& c : cases) {
    const test_support::ToolRun run = tws(c.args);
    // Stops the test on a failed run, because the output of one need not be JSON and the parse
    // below would throw.
    ASSERT_EQ(run.exit_code, 0) << c.args[0] << ": " << run.err;
    // Both sides are parsed, so spacing does not matter and 1.0 equals 1. The order of keys does
    // matter, because ordered_json compares objects in sequence.
    EXPECT_EQ(ordered_json::parse(run.out), ordered_json::parse(c.expected)) << c.args[0];
  }
  // The scripted trade at 13:30:00 UTC lies exactly on the start of this window, so the check also
  // holds the start to be inclusive.
  const test_support::ToolRun trades = tws({"trades", "--endpoint", endpoint, "--ticker", kAapl, "--from",
                                            "2025-03-03T13:30:00Z", "--to", "2025-03-03T13:35:00Z"});
  ASSERT_EQ(trades.exit_code, 0) << trades.err;
  const ordered_json prints = ordered_json::parse(trades.out)["trades"];
  ASSERT_EQ(prints.size(), 1u);
  EXPECT_EQ(prints[0]["price"], 10.5);
  EXPECT_EQ(prints[0]["size"], 100);
  EXPECT_EQ(prints[0]["exchange"], "ARCA");

  // One slice ends the command early; ten seconds is the limit if no bar comes. The fake sends its
  // only bar 200 ms after the request.
  const test_support::ToolRun live = tws({"subscribe", "--endpoint", endpoint, "--ticker", kAapl, "--bar-size",
                                          "1_min", "--slices", "1", "--seconds", "10"});
  ASSERT_EQ(live.exit_code, 0) << live.err;
  // Only the first line is parsed, since each line of the output is a JSON text of its own. The
  // slice's volume of 3 is that of the single scripted bar.
  const ordered_json slice = ordered_json::parse(live.out.substr(0, live.out.find('\n')));
  EXPECT_EQ(slice["working_bars"]["AAPL"]["v"], 3);
  // The subscription was asked for and cancelled on the way out.
  ASSERT_TRUE(fake.wait_for_requests("cancelRealTimeBars", 1));
  EXPECT_EQ(fake.requests("reqRealTimeBars")[0]["args"][1]["symbol"], "AAPL");

  // With a token that is not the bridge's, even a time request is refused.
  std::ofstream(token_file) << std::string(64, 'w') << "\n";
  // The wrong token has the same 64 characters in length as the right one, so the refusal comes
  // from its content. The file was overwritten in place and keeps its owner-only mode.
  const test_support::ToolRun refused = tws({"time", "--endpoint", endpoint});
  EXPECT_NE(refused.exit_code, 0);
  EXPECT_NE(refused.err.find("ERR:UNAUTHORIZED"), std::string::npos) << refused.err;

  // Stopping comes first because stop() reads the rest of the output; the shutdown line checked
  // below is printed only after the signal.
  EXPECT_EQ(bridge.stop(), 0);
  EXPECT_EQ(bridge.output.find(kToken), std::string::npos);
  EXPECT_NE(bridge.output.find("TWS command dispatching: type=ReqHistoricalBars"), std::string::npos);
  EXPECT_NE(bridge.output.find("Stopping command receiver..."), std::string::npos);
  // Every line carries its time stamp.
  std::istringstream lines(bridge.output);
  for (std::string line; std::getline(lines, line);) {
    // Empty lines must be skipped before front() is called, which is undefined on an empty string.
    // The two prefixes are the continuation lines let through without a stamp.
    if (line.empty() || line.starts_with("Mon ") || line.starts_with(", Price")) continue;
    EXPECT_EQ(line.front(), '[') << line;
  }
}

const std::string kEs =
    R"({"IbContract":{"symbol":"ES","contract_id":495512563,"security_type":"FUT","primary_exchange":"CME","currency":"USD","description":null}})";

// A broker holding one account: a position, its figures, ES's details and
// the what-if figures of one contract.
ordered_json account_script(bool ignore_what_if) {
  // The contract's id and symbol must agree with kEs, and the what-if record supplies the margin
  // figures: 15000 initial and 12000 maintenance. With "fill" on, an order that goes live is
  // executed at 101.5.
  ordered_json script = ordered_json::parse(R"({"accounts": ["DU1"], "account": {
    "summary": [{"tag": "NetLiquidation", "value": "100000", "currency": "USD"},
                {"tag": "AvailableFunds", "value": "90000", "currency": "USD"},
                {"tag": "ExcessLiquidity", "value": "95000", "currency": "USD"},
                {"tag": "CashBalance", "value": "5000", "currency": ""}],
    "positions": [{"contract": {"conId": 265598, "symbol": "AAPL", "secType": "STK", "exchange": "SMART",
                                "primaryExchange": "NASDAQ", "currency": "USD"},
                   "position": "10", "average_cost": 150.5, "market_price": 160, "market_value": 1600,
                   "unrealized_pnl": 95, "realized_pnl": 0}],
    "contracts": [{"ConId": 495512563, "Symbol": "ES", "SecType": "FUT", "Exchange": "CME", "Currency": "USD",
                   "MinTick": 0.25, "LongName": "E-mini S&P 500"}],
    "what_if": {"status": "PreSubmitted", "initialMarginBefore": "0", "initialMarginChange": "15000",
                "initialMarginAfter": "15000", "maintenanceMarginBefore": "0", "maintenanceMarginChange": "12000",
                "maintenanceMarginAfter": "12000", "commission": 2.25, "minCommission": 2.25, "maxCommission": 2.25,
                "commissionCurrency": "USD", "warningText": ""},
    "fill": true, "fill_price": 101.5}})");
  // When true, the fake treats a what-if order as an ordinary one, which is how a preview comes to
  // be a live order.
  script["account"]["ignore_what_if"] = ignore_what_if;
  return script;
}

// Walks one account through reading, ordering, cancelling and margin previews. The steps depend on
// their order: later counts of placeOrder and cancelOrder requests include what earlier steps
// sent.
TEST_F(TwslinkProgram, TheEnginesBrokerThroughTwslinkAndTheFakesAccount) {
  quenlor::testing::FakeTws fake(account_script(false).dump());
  const auto started = start_bridge(fake);
  ASSERT_TRUE(started);
  Program& bridge = *started;
  const std::string endpoint = endpoint_;
  give_zir_the_token();
  const auto run = [&](std::vector<std::string> args) {
    // An order id comes right after its subcommand.
    args.insert(args.begin() + (args[0] == "cancel" ? 2 : 1), {"--endpoint", endpoint, "--account", "DU1"});
    // A failed run is only recorded here, because a lambda that returns a value cannot use ASSERT.
    // Its output is not parsed and the caller gets a null value.
    const test_support::ToolRun done = tws(args);
    EXPECT_EQ(done.exit_code, 0) << args[0] << ": " << done.err << done.out;
    return done.exit_code == 0 ? ordered_json::parse(done.out) : ordered_json();
  };
  EXPECT_EQ(run({"accounts"}), ordered_json::parse(R"({"accounts":["DU1"]})"));
  const ordered_json cash = run({"cash"});
  // Compared as text on purpose of form: "5000.0" must be written as a decimal and be the only
  // key, where a parsed comparison would also accept 5000.
  EXPECT_EQ(cash.dump(), R"({"cash":5000.0})");
  const ordered_json holdings = run({"holdings"});
  ASSERT_EQ(holdings["positions"].size(), 1u) << holdings.dump();
  EXPECT_EQ(holdings["positions"][0]["qty"], 10.0) << holdings.dump();
  const ordered_json placed = run({"place", "--ticker", kAapl, "--side", "buy", "--qty", "2", "--type", "lmt",
                                   "--limit", "101.5", "--live"});
  ASSERT_TRUE(placed.contains("order_id")) << placed.dump();
  const std::string order_id = placed["order_id"];
  ASSERT_TRUE(fake.wait_for_requests("placeOrder", 1));
  // The arguments of placeOrder are the order id, the contract and the order, so index 2 is the
  // order. Its quantity travels as text and its limit price as a number.
  const ordered_json sent = fake.requests("placeOrder")[0]["args"];
  EXPECT_EQ(sent[2]["totalQuantity"], "2");
  EXPECT_EQ(sent[2]["lmtPrice"], 101.5);
  EXPECT_EQ(sent[2]["account"], "DU1");
  // Tells this real order from the previews further down, which use the same request with the flag
  // set.
  EXPECT_EQ(sent[2]["whatIf"], false);
  const ordered_json executions = run({"executions"});
  // The script fills the order at once, so it shows up as one execution and one completed order,
  // and the list of open orders is empty.
  ASSERT_EQ(executions["executions"].size(), 1u) << executions.dump();
  EXPECT_EQ(executions["executions"][0]["price"], 101.5) << executions.dump();
  const ordered_json completed = run({"completed"});
  ASSERT_EQ(completed["orders"].size(), 1u) << completed.dump();
  const ordered_json snapshot = run({"snapshot"});
  EXPECT_EQ(snapshot["account"], "DU1") << snapshot.dump();
  EXPECT_TRUE(run({"orders"})["orders"].empty());
  // A cancel goes out with the token and is echoed (the fake's order has
  // filled: it answers that it has nothing to cancel).
  EXPECT_EQ(run({"cancel", order_id})["cancelled"], order_id);
  ASSERT_TRUE(fake.wait_for_requests("cancelOrder", 1));
  // zir prints the order id as text while the request carries a number, hence the conversion.
  EXPECT_EQ(fake.requests("cancelOrder")[0]["args"][0], std::stoll(order_id));
  // zir previews a buy and a sell, which makes two what-if orders. The script has one record for
  // both sides, so long and short carry the same figures.
  const ordered_json margin = run({"margin", "--ticker", kEs});
  EXPECT_EQ(margin["long_initial"], 15000.0) << margin.dump();
  EXPECT_EQ(margin["short_maintenance"], 12000.0) << margin.dump();
  EXPECT_EQ(margin["account"], "DU1");
  EXPECT_EQ(run({"contract", "--ticker", kEs})["contract_id"], "ES_495512563_FUT_USD_CME");
  // The same preview by hand, through bridge-client with the token.
  const test_support::ToolRun by_hand = test_support::run_tool(
      kBuild + "/tests/bridge-client",
      {"--bridge", "tws", "--endpoint", endpoint, "--token", kToken, "--topic", "ibtws:margin:preview", "--listen-ms",
       "1500",
       R"({"type":"ReqFuturesMarginPreview","req_id":42,"contract":{"conid":495512563,"symbol":"ES","sec_type":"FUT",)"
       R"("currency":"USD","exchange":"CME"},"futures_margin_preview":{"side":"BUY"}})"});
  ASSERT_EQ(by_hand.exit_code, 0) << by_hand.err;
  // The first line of the output is the acknowledgement, so the publication is cut out of the
  // second.
  const std::string answer = by_hand.out.substr(by_hand.out.find('\n') + 1);
  const ordered_json preview = ordered_json::parse(answer.substr(0, answer.find('\n')))["payload"];
  EXPECT_EQ(preview["reqId"], 42) << by_hand.out;
  EXPECT_EQ(preview["status"], "PreSubmitted") << by_hand.out;
  EXPECT_EQ(preview["account"], "DU1") << by_hand.out;
  // Three previews, each a what-if order; nothing was cancelled.
  const auto orders = fake.requests("placeOrder");
  // One live order, two previews from the margin command and one by hand make four. The size is
  // asserted before index 3 is read.
  ASSERT_EQ(orders.size(), 4u);
  EXPECT_EQ(orders[3]["args"][2]["whatIf"], true);
  EXPECT_EQ(orders[1]["args"][2]["whatIf"], true);
  EXPECT_EQ(orders[2]["args"][2]["whatIf"], true);
  // The one cancel is the command sent above, so none of the previews led to another.
  EXPECT_EQ(fake.requests("cancelOrder").size(), 1u);
  EXPECT_EQ(bridge.stop(), 0);
  EXPECT_EQ(bridge.output.find(kToken), std::string::npos);
  EXPECT_NE(bridge.output.find("Account download finished: DU1"), std::string::npos);
}

// Here the fake ignores the what-if flag, so the preview becomes a real order. The bridge has to
// notice, cancel it and report a failure to zir, not a margin figure.
TEST_F(TwslinkProgram, AMarginPreviewThatReachesTheBrokerAsALiveOrderIsCancelled) {
  quenlor::testing::FakeTws fake(account_script(true).dump());
  const auto started = start_bridge(fake);
  ASSERT_TRUE(started);
  Program& bridge = *started;
  give_zir_the_token();
  const test_support::ToolRun margin = tws({"margin", "--endpoint", endpoint_, "--account", "DU1", "--ticker", kEs});
  EXPECT_NE(margin.exit_code, 0);
  EXPECT_NE(margin.err.find("margin preview reached the broker as a live order; cancelled"), std::string::npos)
      << margin.err;
  ASSERT_TRUE(fake.wait_for_requests("cancelOrder", 1));
  // The cancel must name the very order the preview placed, so the ids of the two requests are
  // compared.
  EXPECT_EQ(fake.requests("cancelOrder")[0]["args"][0], fake.requests("placeOrder")[0]["args"][0]);
  // Only the first side went out: the engine stops at the failure.
  EXPECT_EQ(fake.requests("placeOrder").size(), 1u);
  EXPECT_EQ(bridge.stop(), 0);
  // `errors` is filled by stop(), so this check can only come after it.
  EXPECT_NE(bridge.errors.find("reached the broker as a live order; cancel sent"), std::string::npos);
}

TEST_F(TwslinkProgram, ALostTwsIsConnectedAgainAndItsStreamsReplayed) {
  // The list has one entry, so the first connection is closed after 1.5 s and the second has no
  // limit. The subscription below has to be made within that time.
  quenlor::testing::FakeTws fake(R"({"connections": {"close_after_ms": [1500]}})");
  const std::uint16_t pub = twslink_test::free_port();
  const std::uint16_t cmd = twslink_test::free_port();
  // Started directly because start_bridge() gives no client id. The last argument sets it to 4,
  // which the connection lines in the log repeat.
  Program bridge(kBuild + "/twslink",
                 {"", std::to_string(fake.port()), std::to_string(pub), std::to_string(cmd), "", "4"}, kToken);
  ASSERT_TRUE(bridge.wait_for("ZMQ command receiver ready on port")) << bridge.output;
  // A subscription made on the first session...
  const std::string buffer = twslink_test::realtime_bars(21);
  const zir::bridge::BridgeEndpoint endpoint{.host = "127.0.0.1", .pub_port = pub, .cmd_port = cmd};
  // No token goes with this command and it is still acknowledged; orders and cancels sent that way
  // are refused.
  EXPECT_EQ(zir::bridge::exchange_command(endpoint, std::as_bytes(std::span(buffer)), std::chrono::milliseconds(3000)).ack,
            "OK");
  ASSERT_TRUE(bridge.wait_for("Disconnected from TWS; attempting to reconnect\n")) << bridge.output;
  // The line of the first connection is already in the output, so the second occurrence is what
  // proves the new session.
  ASSERT_TRUE(bridge.wait_for_count("Connected to 127.0.0.1:" + std::to_string(fake.port()) + " clientId:4", 2))
      << bridge.output;
  EXPECT_NE(bridge.output.find("Connection Closed"), std::string::npos);
  const std::size_t lost = bridge.output.find("Disconnected from TWS; attempting to reconnect\n");
  // Searching from the loss onwards keeps the attempt logged at the first start from satisfying
  // this check.
  EXPECT_NE(bridge.output.find("] Attemp 1 of 5\n", lost), std::string::npos);
  // ... is asked for again by the second.
  ASSERT_TRUE(fake.wait_for_requests("startApi", 2));
  // Connections are numbered from 1, so the test looks for request 21 on connection 2. Finding it
  // on connection 1 would show only the original subscription.
  ASSERT_TRUE(fake.wait_until([](const auto& log) {
    for (const auto& entry : log) {
      if (entry.value("request", "") == "reqRealTimeBars" && entry["conn"] == 2 && entry["args"][0] == 21) return true;
    }
    return false;
  }));
  EXPECT_EQ(bridge.stop(), 0);
}

// Covers a missing token and one of 31 bytes, a single byte below the limit. The ports given are
// placeholders, as the program must end before it tries to connect.
TEST_F(TwslinkProgram, WithoutALaunchTokenItRefusesToStart) {
  const struct {
    const char* name;
    std::optional<std::string> token;
  } cases[] = {{"no descriptor 3", std::nullopt}, {"a short token", std::string(31, 'a')}};
  for (const auto& c : cases) {
    Program bridge(kBuild + "/twslink", {"127.0.0.1", "1", "0", "0"}, c.token);
    EXPECT_EQ(bridge.stop_after_exit(), 1) << c.name;
    EXPECT_NE(bridge.errors.find("] Error: a launch token of at least 32 bytes must be given on file descriptor 3\n"),
              std::string::npos)
        << c.name << ": " << bridge.errors;
    // The absence of the first attempt's line shows that the token is checked before TWS is
    // contacted.
    EXPECT_EQ(bridge.output.find("Attemp 1 of 5"), std::string::npos) << c.name;
  }
}

TEST_F(TwslinkProgram, BridgeClientDrivesItAndOrdersNeedTheToken) {
  quenlor::testing::FakeTws fake(R"({"rules": [{"on": {"request": "reqCurrentTime"},
                                                "send": [{"callback": "currentTime", "args": [1678890600]}]}]})");
  const auto started = start_bridge(fake);
  ASSERT_TRUE(started);
  Program& bridge = *started;
  const std::string endpoint = endpoint_;
  const std::string place =
      R"({"type":"PlaceOrder","order_id":9,"contract":{"symbol":"AAPL","sec_type":"STK","currency":"USD","exchange":"SMART"},)"
      R"("order":{"action":"BUY","order_type":"MKT","total_quantity":1}})";
  // Returns each line of the client's output as JSON, the acknowledgement first and then whatever
  // was published while it listened. The default of 100 ms is enough when only the acknowledgement
  // matters.
  const auto client = [&](std::vector<std::string> args, const char* listen_ms = "100") {
    args.insert(args.begin(), {"--bridge", "tws", "--endpoint", endpoint, "--listen-ms", listen_ms});
    const test_support::ToolRun run = test_support::run_tool(kBuild + "/tests/bridge-client", args);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    std::vector<ordered_json> lines;
    std::istringstream in(run.out);
    for (std::string text; std::getline(in, text);) lines.push_back(ordered_json::parse(text));
    return lines;
  };
  // This call listens for 2 s because the time is published only after the broker has answered. It
  // should give exactly two lines.
  const auto time = client({R"({"type":"ReqCurrentTime"})"}, "2000");
  ASSERT_EQ(time.size(), 2u);
  EXPECT_EQ(time[0], ordered_json::parse(R"({"ack":"OK"})"));
  EXPECT_EQ(time[1]["topic"], "ibtws:sync");
  EXPECT_EQ(time[1]["payload"], "2023-03-15T14:30:00Z");

  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* ack;
  } cases[] = {
      {"an order without the token", {place}, "ERR:UNAUTHORIZED"},
      {"a cancel without the token", {R"({"type":"CancelOrder","order_id":9})"}, "ERR:UNAUTHORIZED"},
      {"an order with a wrong token", {"--token", std::string(64, 'w'), place}, "ERR:UNAUTHORIZED"},
      {"a time request with a wrong token", {"--token", std::string(64, 'w'), R"({"type":"ReqCurrentTime"})"},
       "ERR:UNAUTHORIZED"},
      {"an order with the token", {"--token", kToken, place}, "OK"},
  };
  // Only the first line, the acknowledgement, is compared. A wrong token is refused even for a
  // time request, which passes with no token at all.
  for (const auto& c : cases) {
    const auto lines = client(c.args);
    ASSERT_FALSE(lines.empty()) << c.name;
    EXPECT_EQ(lines[0]["ack"], c.ack) << c.name;
  }
  // The OK above says only that the order was accepted for the queue. This line in the log shows
  // that it was taken out and handled.
  ASSERT_TRUE(bridge.wait_for("TWS command dispatching: type=PlaceOrder")) << bridge.output;
  // SIGINT must lead to the same orderly exit as the default SIGTERM used elsewhere.
  EXPECT_EQ(bridge.stop(SIGINT), 0);
  // The token never reaches the log.
  EXPECT_EQ(bridge.output.find(kToken), std::string::npos);
  EXPECT_EQ(bridge.errors.find(kToken), std::string::npos);
}

TEST_F(TwslinkProgram, FakeTwsAsAProgram) {
  const auto script = folder_ / "script.json";
  std::ofstream(script) << R"({"accounts": ["DU5"]})";
  const auto log = folder_ / "log.jsonl";
  Program fake(kBuild + "/tests/fake-tws", {"--script", script.string(), "--log", log.string()});
  // The program announces its port in a JSON object on one line, so the closing brace and newline
  // mean that the object is complete and can be parsed.
  ASSERT_TRUE(fake.wait_for("}\n"));
  const auto port = ordered_json::parse(fake.output).at("port").get<int>();
  ASSERT_GT(port, 0);
  {
    quenlor::testing::FakeTws unused("{}");  // the library and the program read the same scripts
  }
  EXPECT_EQ(fake.stop(), 0);
  const test_support::ToolRun bad = test_support::run_tool(kBuild + "/tests/fake-tws", {"--port", "x"});
  // Exit code 2 stands for arguments it cannot use, and 1, as below, for a script it refuses.
  EXPECT_EQ(bad.exit_code, 2);
  std::ofstream(folder_ / "bad.json") << R"({"rules": [{"send": [{"callback": "nope"}]}]})";
  const test_support::ToolRun refused =
      test_support::run_tool(kBuild + "/tests/fake-tws", {"--script", (folder_ / "bad.json").string()});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("is not a known callback"), std::string::npos) << refused.err;
  // An account whose records the wire could not carry is refused at start.
  const struct {
    const char* script;
    const char* error;
  } accounts[] = {
      {R"({"account": {"cash": 1}})", "unknown \"account\" key \"cash\""},
      {R"({"account": {"what_if": {"margin": "1"}}})", "account what_if: the record has keys it does not know"},
      {R"({"account": {"positions": [{"position": "1"}]}})", "an account position needs a \"contract\""},
      {R"({"account": {"summary": [{"tag": "NetLiquidation", "value": 1}]}})",
       "an account summary row is {\"tag\", \"value\", \"currency\"}"},
  };
  // One file is rewritten for each case, which works because run_tool() returns only after the
  // program has ended.
  for (const auto& c : accounts) {
    std::ofstream(folder_ / "account.json") << c.script;
    const test_support::ToolRun bad_account =
        test_support::run_tool(kBuild + "/tests/fake-tws", {"--script", (folder_ / "account.json").string()});
    EXPECT_EQ(bad_account.exit_code, 1) << c.script;
    EXPECT_NE(bad_account.err.find(c.error), std::string::npos) << bad_account.err;
  }
}

}  // namespace
