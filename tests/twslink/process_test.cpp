// The process's pieces: its command line, the connection loop and its
// give-up, the time-stamped log, the helpers and the JSON records.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sstream>

#include <cstring>
#include <random>

#include "twslink/json_records.h"
#include "twslink/json_text.h"
#include "twslink/process.h"
#include "twslink/timestamp_prefix_buf.h"
#include "twslink/utils.h"
#include "twslink_fixture.h"

namespace {

using namespace twslink;
using twslink_test::CapturedLog;
using twslink_test::Harness;

TEST(TwslinkArguments, DefaultsAndLeadingDigits) {
  const Arguments none = parse_arguments({});
  EXPECT_EQ(none.host, "");
  EXPECT_EQ(none.twsPort, 7496);
  EXPECT_EQ(none.publishPort, 8001);
  EXPECT_EQ(none.commandPort, 8002);
  EXPECT_EQ(none.connectOptions, "");
  EXPECT_EQ(none.clientId, 0);
  EXPECT_EQ(none.bindAddress, "127.0.0.1");
  EXPECT_FALSE(none.bindAddressGiven);
  const struct {
    const char* text;
    int port;
  } ports[] = {{"0", 7496}, {"-5", 7496}, {"abc", 7496}, {" 4002", 4002}, {"+4001x", 4001}, {"70000", 7496}};
  // Numbers are read from the leading characters: " 4002" gives 4002 and "+4001x" gives 4001.
  // Zero, negative values, plain text and 70000, which is above the highest port 65535, are
  // refused. The same text goes to all three ports, and 7496 in the table marks a refusal, for
  // which the other two expect 8001 and 8002.
  for (const auto& c : ports) {
    const Arguments a = parse_arguments({"h", c.text, c.text, c.text});
    EXPECT_EQ(a.twsPort, c.port) << c.text;
    EXPECT_EQ(a.publishPort, c.port == 7496 ? 8001 : c.port) << c.text;
    EXPECT_EQ(a.commandPort, c.port == 7496 ? 8002 : c.port) << c.text;
  }
  const struct {
    const char* text;
    int id;
  } ids[] = {{"-3", 0}, {"abc", 0}, {"12abc", 12}, {"7", 7}};
  // The client id is the sixth argument. Unlike the ports it accepts 0, which is also what
  // negative numbers and text without digits become.
  for (const auto& c : ids) EXPECT_EQ(parse_arguments({"", "", "", "", "", c.text}).clientId, c.id) << c.text;
  // The flag records that an address was passed at all, which the address alone cannot tell when
  // it equals the default.
  const Arguments all = parse_arguments({"gw", "4002", "9001", "9002", "+PACEAPI", "5", "0.0.0.0"});
  EXPECT_EQ(all.connectOptions, "+PACEAPI");
  EXPECT_EQ(all.bindAddress, "0.0.0.0");
  EXPECT_TRUE(all.bindAddressGiven);
}

TEST(TwslinkLoop, PausesGrowThenItGivesUp) {
  // The pause starts at 5 seconds and doubles with each attempt up to a limit of 60: the fourth
  // gives 40, and the fifth would give 80 but is cut to 60.
  EXPECT_EQ(pause_after_attempt(1).count(), 5);
  EXPECT_EQ(pause_after_attempt(4).count(), 40);
  EXPECT_EQ(pause_after_attempt(5).count(), 60);
  Harness h;
  CapturedLog out;
  CapturedLog err;
  std::vector<long long> pauses;
  StopFlag stop;
  Arguments args;
  args.twsPort = 1;  // nothing listens there
  // Set on the struct directly, because parse_arguments would turn a port of 0 into the default.
  args.publishPort = 0;
  args.commandPort = 0;
  // The hook stands in for the real sleep, so the test takes no 75 seconds. It notes the requested
  // pause and returns true to let the loop carry on.
  const LoopHooks hooks{[&](std::chrono::seconds pause) {
                          pauses.push_back(pause.count());
                          return true;
                        },
                        &out.stream(), &err.stream()};
  EXPECT_EQ(run_connection_loop(*h.bridge, args, stop, hooks), 1);
  // Five attempts have only four pauses between them; after the last failure the loop gives up at
  // once and returns 1.
  EXPECT_EQ(pauses, (std::vector<long long>{5, 10, 20, 40}));
  EXPECT_EQ(out.count("Attemp "), 5u);
  EXPECT_TRUE(out.has("Attemp 5 of 5\n"));
  EXPECT_TRUE(out.has("Sleeping 40 seconds before next attempt\n"));
  EXPECT_EQ(err.text(), "Giving up after 5 failed connection attempts\n");
  // An empty host is this machine; the supervisor reads this line's start.
  EXPECT_EQ(h.out.count("Cannot connect to 127.0.0.1:1 clientId:0\n"), 5u);
}

TEST(TwslinkLoop, ALostConnectionStartsANewSeriesAtOnce) {
  // The fake closes the connection after 200 ms, which is how the loss is brought about.
  Harness h(R"({"connections": {"close_after_ms": [200]}})");
  CapturedLog out;
  CapturedLog err;
  StopFlag stop;
  Arguments args;
  args.twsPort = h.fake.port();
  args.publishPort = 0;
  args.commandPort = 0;
  int attempts_after_loss = 0;
  const LoopHooks hooks{[&](std::chrono::seconds) {
                          // The second connection is refused by nobody, but stop once the
                          // new series has shown itself.
                          return ++attempts_after_loss < 1;
                        },
                        &out.stream(), &err.stream()};
  // The loop blocks the test's own thread, so a second thread has to end it. It waits until the
  // fake has seen two startApi events, meaning that the bridge has connected again after the loss.
  // The flag is raised before the wake, so that the woken loop finds it set.
  std::thread stopper([&] {
    h.fake.wait_until([](const auto& log) {
      int connections = 0;
      for (const auto& e : log) connections += e.contains("event") && e["event"] == "startApi";
      return connections >= 2;
    });
    stop.raise();
    h.bridge->wake();
  });
  // A requested stop returns 0, in contrast to the 1 of giving up.
  EXPECT_EQ(run_connection_loop(*h.bridge, args, stop, hooks), 0);
  stopper.join();
  const std::string text = out.text();
  const std::size_t lost = text.find("Disconnected from TWS; attempting to reconnect\n");
  ASSERT_NE(lost, std::string::npos);
  // The message searched for is 47 characters long with its newline, so this reads the 14
  // characters straight after it. Finding the first attempt there proves that no pause was
  // announced in between and that the count began anew.
  EXPECT_EQ(text.substr(lost + 47, 14), "Attemp 1 of 5\n");
  EXPECT_TRUE(h.out.has("Connection Closed\n"));
}

// Hands the stamping buffer the same instant on every call, given in milliseconds since the Unix
// epoch, so that whole output lines can be compared exactly.
class FixedClock {
 public:
  explicit FixedClock(long long ms) : ms_(ms) {}
  std::chrono::system_clock::time_point operator()() const {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms_));
  }

 private:
  long long ms_;
};

TEST(TwslinkTimestamps, EachLineIsStampedOnceWhenItsFirstCharacterComes) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  std::stringbuf target;
  TimestampPrefixBuf buffer(&target, FixedClock(1741003805007));
  std::ostream out(&buffer);
  out << "";
  EXPECT_EQ(target.str(), "");  // nothing written, nothing stamped
  // The stamp belongs to the line and not to the write: "b" opens the second line, and the "c" of
  // the next write continues it without another stamp.
  out << "a\nb";
  out << "c\n";
  EXPECT_EQ(target.str(), "[2025-03-03T12:10:05.007+00:00] a\n[2025-03-03T12:10:05.007+00:00] bc\n");
  out.put('x');
  // The stamp takes 31 characters with its brackets, and the blank and the "x" make 33. The
  // character is stamped as it arrives, before its line is complete.
  EXPECT_EQ(target.str().substr(target.str().size() - 33), "[2025-03-03T12:10:05.007+00:00] x");

  // Two buffers keep their own line state.
  std::stringbuf other_target;
  TimestampPrefixBuf other(&other_target, FixedClock(0));
  std::ostream err(&other);
  err << "e\n";
  EXPECT_EQ(other_target.str(), "[1970-01-01T00:00:00.000+00:00] e\n");
  out << "\n";
  EXPECT_EQ(target.str().back(), '\n');
  ::setenv("TZ", "Europe/Berlin", 1);
  ::tzset();
  // Earlier lines were stamped with +00:00, so the offset must follow a changed time zone instead
  // of being remembered. The fixed instant is in early March, when Berlin is still on standard
  // time.
  EXPECT_EQ(buffer.timezoneOffset(), "+01:00");
  ::unsetenv("TZ");
  ::tzset();
}

TEST(TwslinkUtils, NumbersForLogLines) {
  EXPECT_EQ(Utils::doubleMaxString(100), "100");
  EXPECT_EQ(Utils::doubleMaxString(1.5), "1.5");
  EXPECT_EQ(Utils::doubleMaxString(-0.25), "-0.25");
  // A value too small for the printed decimals becomes a plain "0", with no exponent and no
  // trailing zeros. Unset values give empty text, or the fallback passed as the second argument.
  EXPECT_EQ(Utils::doubleMaxString(0.000000001), "0");
  EXPECT_EQ(Utils::doubleMaxString(api::kUnsetDouble), "");
  EXPECT_EQ(Utils::doubleMaxString(api::kUnsetDouble, "n/a"), "n/a");
  EXPECT_EQ(Utils::intMaxString(api::kUnsetInteger), "");
  EXPECT_EQ(Utils::intMaxString(-4), "-4");
  EXPECT_EQ(Utils::longMaxString(api::kUnsetLong), "");
  EXPECT_EQ(Utils::tickTypeString(0), "BID_SIZE");
  // 103 is a named entry of its own and differs from numbers outside the table, such as 104 and
  // -1, which give UNKNOWN.
  EXPECT_EQ(Utils::tickTypeString(103), "NOT_SET");
  EXPECT_EQ(Utils::tickTypeString(104), "UNKNOWN");
  EXPECT_EQ(Utils::tickTypeString(-1), "UNKNOWN");
}

TEST(TwslinkUtils, TextsAndBase64) {
  EXPECT_EQ(UtilsNS::secTypeString(3), "FUT");
  EXPECT_EQ(UtilsNS::secTypeString(14), "FIGI");
  EXPECT_EQ(UtilsNS::secTypeString(0), "");
  EXPECT_EQ(UtilsNS::secTypeString(15), "");
  const std::int8_t tags[] = {1, 14, 99, 31};
  // The unknown tag 99 contributes an empty name but keeps its comma, so the positions of the
  // others do not shift.
  EXPECT_EQ(UtilsNS::acctSummaryTagsString(tags), "NetLiquidation,AvailableFunds,,$LEDGER:ALL");
  EXPECT_EQ(Utils::base64_decode("aGVsbG8="), "hello");
  // Padding is optional: six characters carry 36 bits, which give four bytes, and the four bits
  // left over are dropped. In the next case decoding stops at the "*", and the 18 bits before it
  // give two bytes.
  EXPECT_EQ(Utils::base64_decode("aGVsbA"), "hell");
  EXPECT_EQ(Utils::base64_decode("aGV*sbG8"), "he");
  // Empty fields at the start and in the middle are kept, but a trailing separator adds none.
  // Empty text gives an empty list, not a list with one empty field.
  EXPECT_EQ(UtilsNS::splitString(",U1,,U2,", ','), (std::vector<std::string>{"", "U1", "", "U2"}));
  EXPECT_TRUE(UtilsNS::splitString("", ',').empty());
  EXPECT_TRUE(UtilsNS::isInteger(" 42"));
  EXPECT_FALSE(UtilsNS::isInteger("42x"));
  // All digits, but too large for a 32-bit integer, whose limit is 2147483647.
  EXPECT_FALSE(UtilsNS::isInteger("99999999999"));
  EXPECT_TRUE(UtilsNS::isDouble("250000.5"));
  EXPECT_FALSE(UtilsNS::isDouble("USD"));
}

TEST(TwslinkUtils, ContractsOfCommands) {
  flatbuffers::FlatBufferBuilder fbb;
  const auto fut = twslink_test::contract_arg(
      fbb, {.symbol = "ES", .sec_type = ibcmd::SecType::FUT, .currency = "USD", .exchange = "", .strike = 0});
  fbb.Finish(fut);
  const api::Contract contract = UtilsNS::createContract(flatbuffers::GetRoot<ibcmd::ContractArg>(fbb.GetBufferPointer()));
  EXPECT_EQ(contract.secType, "FUT");
  // Nobody sets this in the command; createContract derives it from the future's security type. A
  // null argument, tested last, gives a contract without it.
  EXPECT_TRUE(contract.includeExpired);
  EXPECT_EQ(contract.strike, 0);
  EXPECT_EQ(contract.exchange, "");
  EXPECT_FALSE(UtilsNS::createContract(nullptr).includeExpired);
}

TEST(TwslinkRecords, PublishedNamesAndUnsetValues) {
  api::Contract contract;
  EXPECT_EQ(bridge_json_text(contractToJson(contract)),
            R"({"conId":0,"currency":"","exchange":"","lastTradeDateOrContractMonth":"","localSymbol":"","multiplier":"","primaryExchange":"","right":"","secType":"","strike":0.0,"symbol":"","tradingClass":""})");
  api::Order order;
  const std::string text = bridge_json_text(orderToJson(order));
  EXPECT_TRUE(text.starts_with(R"({"account":"")"));
  EXPECT_NE(text.find(R"("lmtPrice":1.7976931348623157e+308)"), std::string::npos);
  EXPECT_NE(text.find(R"("totalQuantity":"")"), std::string::npos);
  // Keys are sorted by byte value, where capitals come before small letters. That puts the "S" of
  // trailStopPrice ahead of the "i" of trailingPercent; a sort that ignores case would swap them.
  EXPECT_LT(text.find("trailStopPrice"), text.find("trailingPercent"));
  EXPECT_LT(text.find("trailingPercent"), text.find("transmit"));
  order.totalQuantity = api::Decimal{1};
  EXPECT_EQ(orderToJson(order)["totalQuantity"], "1");
  api::Execution execution;
  execution.shares = api::Decimal{2};
  execution.cumQty = api::Decimal{5};
  const Json e = executionToJson(execution);
  EXPECT_EQ(e["shares"], "2");
  EXPECT_EQ(e["cumQty"], "5");
  EXPECT_EQ(orderStateToJson(api::OrderState{}).size(), 8u);
  EXPECT_EQ(bridge_json_text(Json{{"t", "q\"\\\x01é"}}), "{\"t\":\"q\\\"\\\\\\u0001é\"}");
}

}  // namespace

namespace {

TEST(TwslinkRecords, HandWrittenNumbersMatchTheJsonWriters) {
  const double fixed[] = {0.0, -0.0, 1.0, 2.5, 100.0, 1e15, 1e16, 123456789012345.0, 1234567890123456.0,
                          0.0001, 0.00001, 1e-7, 1.7976931348623157e308, 5e-324, -1.75, 0.1, 1e21, 1e100};
  // The fixed seed gives the same values on every run, so a mismatch can be reproduced.
  std::mt19937_64 random(7);
  std::vector<double> values(std::begin(fixed), std::end(fixed));
  for (int i = 0; i < 20000; ++i) {
    // Random bit patterns read as doubles reach every range of exponents, which evenly spread
    // numbers would not. Some are infinities or NaN and are skipped. The second value of each
    // round is a price-like number of hundredths from 0.00 to 999.99.
    std::uint64_t bits = random();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    if (std::isfinite(value)) values.push_back(value);
    values.push_back(static_cast<double>(random() % 100000) / 100.0);
  }
  for (const double value : values) {
    std::string ours;
    twslink::append_json_double(ours, value);
    const std::string theirs = twslink::Json(value).dump();
    if (ours != theirs) {
      // Only the digits may differ (the writer's are not always the
      // shortest); both read back as the same double.
      EXPECT_EQ(std::stod(ours), std::stod(theirs)) << ours << " " << theirs;
      // Even where the digits differ, both writers must agree on whether to use an exponent.
      EXPECT_EQ(ours.find('e') == std::string::npos, theirs.find('e') == std::string::npos) << ours << " " << theirs;
    }
  }
  std::string special;
  // JSON has no NaN, so null is written, just as for the infinite quantity in a refused order.
  twslink::append_json_double(special, std::nan(""));
  EXPECT_EQ(special, "null");
}

}  // namespace
