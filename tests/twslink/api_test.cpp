// Our TWS socket layer: fields and frames, the records' field tables (the
// fake writes every travelling callback, our client reads it back), the
// version exchange and its failures, and the reader's end of stream.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "twslink/api/client.h"
#include "twslink/api/reader.h"
#include "twslink/api/wire.h"
#include "twslink_fixture.h"

namespace {

using namespace twslink::api;
using quenlor::testing::FakeTws;
using OJson = FakeTws::Json;

TEST(TwsWire, FieldsReadBackAsWritten) {
  FieldWriter w("name");
  w.add(-42);
  w.add(9007199254740993LL);
  w.add(0.1);
  w.add(kUnsetDouble);
  w.add(true);
  w.add(Decimal{2.5});
  w.add(Decimal{});
  w.add(std::string_view("a\0b", 3));
  FieldReader r(w.payload());
  EXPECT_EQ(r.next_string(), "name");
  EXPECT_EQ(r.next_int(), -42);
  EXPECT_EQ(r.next_long(), 9007199254740993LL);
  EXPECT_EQ(r.next_double(), 0.1);
  EXPECT_EQ(r.next_double(), kUnsetDouble);
  EXPECT_TRUE(r.next_bool());
  EXPECT_EQ(r.next_decimal().value, 2.5);
  EXPECT_FALSE(r.next_decimal().is_set());
  EXPECT_EQ(r.next_string(), "ab");  // a NUL would end the field early
  EXPECT_TRUE(r.at_end());
  EXPECT_THROW(r.next(), WireError);
}

TEST(TwsWire, BadFieldsAreRefusedWithTheirPlace) {
  const struct {
    std::string payload;
    std::function<void(FieldReader&)> read;
    std::string message;
  } cases[] = {
      {std::string("12x\0", 4), [](FieldReader& r) { r.next_int(); }, "field 1 is not an integer: 12x"},
      {std::string("", 0), [](FieldReader& r) { r.next_int(); }, "message ends before its field 1"},
      {std::string("2\0", 2), [](FieldReader& r) { r.next_bool(); }, "field 1 is not 1 or 0: 2"},
      {std::string("1e\0", 3), [](FieldReader& r) { r.next_decimal(); }, "field 1 is not a decimal: 1e"},
      {std::string("99\0a\0", 5), [](FieldReader& r) { r.next_count(); }, "field 1 is not a list count: 99"},
      {std::string("-1\0", 3), [](FieldReader& r) { r.next_count(); }, "field 1 is not a list count: -1"},
  };
  for (const auto& c : cases) {
    FieldReader r(c.payload);
    try {
      c.read(r);
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const WireError& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
}

TEST(TwsWire, FrameBufferCutsFramesAndRefusesOversizedOnes) {
  FieldWriter a("first");
  FieldWriter b("second");
  const std::string stream = std::string(kApiPrefix) + a.frame() + b.frame();
  FrameBuffer frames;
  std::string prefix;
  // One byte at a time: nothing comes out before it is whole.
  std::vector<std::string> got;
  for (const char c : stream) {
    frames.append(std::string_view(&c, 1));
    if (prefix.empty()) {
      frames.take_prefix(4, prefix);
      continue;
    }
    while (auto payload = frames.next()) got.push_back(*payload);
  }
  EXPECT_EQ(prefix, std::string(kApiPrefix));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], a.payload());
  EXPECT_EQ(got[1], b.payload());

  FrameBuffer big;
  const unsigned char header[4] = {0x01, 0x00, 0x00, 0x01};  // 16 MiB + 1
  big.append(std::string_view(reinterpret_cast<const char*>(header), 4));
  EXPECT_THROW(big.next(), WireError);
}

TEST(TwsWire, HandshakeTextCarriesTheOptions) {
  EXPECT_EQ(handshake_text(""), "v1..1");
  EXPECT_EQ(handshake_text("+PACEAPI"), "v1..1 +PACEAPI");
}

TEST(TwsDecimal, DisplayText) {
  EXPECT_EQ(decimalStringToDisplay(Decimal{2.5}), "2.5");
  EXPECT_EQ(decimalStringToDisplay(Decimal{100}), "100");
  EXPECT_EQ(decimalStringToDisplay(Decimal{-0.5}), "-0.5");
  EXPECT_EQ(decimalStringToDisplay(Decimal{}), "");
}

// Records every callback it is given, as the name and its arguments' wire text.
class Recorder : public Callbacks {
 public:
  std::vector<std::string> seen;
  void realtimeBar(TickerId id, long long time, double, double, double, double close, Decimal volume, Decimal,
                   int count) override {
    seen.push_back("realtimeBar " + std::to_string(id) + " " + std::to_string(time) + " " + std::to_string(close) +
                   " " + decimalStringToDisplay(volume) + " " + std::to_string(count));
  }
  void openOrder(OrderId id, const Contract& c, const Order& o, const OrderState& s) override {
    seen.push_back("openOrder " + std::to_string(id) + " " + c.symbol + " " + o.action + " " +
                   decimalStringToDisplay(o.totalQuantity) + " " + (o.whatIf ? "whatIf" : "live") + " " + s.status +
                   " " + s.initMarginChange + " " + std::to_string(o.lmtPrice == kUnsetDouble));
  }
  void historicalTicksLast(int id, const std::vector<HistoricalTickLast>& ticks, bool done) override {
    std::string text = "historicalTicksLast " + std::to_string(id) + " " + std::to_string(ticks.size());
    for (const auto& t : ticks) text += " " + t.exchange + (t.tickAttribLast.unreported ? "/u" : "");
    seen.push_back(text + (done ? " done" : ""));
  }
  void contractDetails(int id, const ContractDetails& d) override {
    seen.push_back("contractDetails " + std::to_string(id) + " " + d.contract.symbol + " " + d.longName + " " +
                   decimalStringToDisplay(d.minSize));
  }
  void symbolSamples(int id, const std::vector<ContractDescription>& list) override {
    std::string text = "symbolSamples " + std::to_string(id);
    for (const auto& d : list) text += " " + d.contract.symbol + ":" + std::to_string(d.derivativeSecTypes.size());
    seen.push_back(text);
  }
  void error(int id, int code, const std::string& message, const std::string& advanced) override {
    seen.push_back("error " + std::to_string(id) + " " + std::to_string(code) + " " + message + " " + advanced);
  }
  void connectionClosed() override { seen.push_back("connectionClosed"); }
};

TEST(TwsMessages, EveryTravellingCallbackReadsBackWhatTheFakeWrote) {
  // Every callback of the table with default arguments must encode and
  // decode to the end of its payload.
  Recorder recorder;
  Signal signal;
  Client client(recorder, signal);
  for_each_callback([&](std::string_view name, auto member) {
    using Args = typename CallbackArgs<decltype(member)>::Args;
    Args defaults;
    FieldWriter writer(name);
    std::apply([&](const auto&... each) { (write_value(writer, each), ...); }, defaults);
    FieldReader reader(writer.payload());
    reader.next();
    Args back;
    std::apply([&](auto&... each) { (read_value(reader, each), ...); }, back);
    EXPECT_TRUE(reader.at_end()) << name;
  });

  const OJson cases[] = {
      {{"callback", "realtimeBar"}, {"args", {7, 1700000000, 1.5, 2, 1, 1.75, "100", "1.6", 3}}},
      {{"callback", "openOrder"},
       {"args",
        {41,
         {{"symbol", "ES"}},
         {{"action", "BUY"}, {"totalQuantity", "1"}, {"whatIf", true}},
         {{"status", "PreSubmitted"}, {"initialMarginChange", "12000"}}}}},
      {{"callback", "historicalTicksLast"},
       {"args", {9, {{{"time", 1}, {"exchange", "ARCA"}, {"unreported", true}}, {{"time", 2}}}, true}}},
      {{"callback", "contractDetails"},
       {"args", {3, {{"Symbol", "AAPL"}, {"LongName", "APPLE INC"}, {"MinSize", "0.0001"}}}}},
      {{"callback", "symbolSamples"},
       {"args", {4, {{{"symbol", "AAPL"}, {"derivativeSecTypes", {"OPT", "WAR"}}}}}}},
      {{"callback", "error"}, {"args", {-1, 2104, "Market data farm connection is OK:usfarm", ""}}},
  };
  for (const auto& c : cases) client.dispatch(quenlor::testing::fake_tws_callback_payload(c));
  const std::vector<std::string> expected = {
      "realtimeBar 7 1700000000 1.750000 100 3",
      "openOrder 41 ES BUY 1 whatIf PreSubmitted 12000 1",
      "historicalTicksLast 9 2 ARCA/u  done",
      "contractDetails 3 AAPL APPLE INC 0.0001",
      "symbolSamples 4 AAPL:2",
      "error -1 2104 Market data farm connection is OK:usfarm ",
  };
  EXPECT_EQ(recorder.seen, expected);
}

TEST(TwsMessages, TheFakeRefusesArgumentsACallbackDoesNotTake) {
  const OJson cases[] = {
      {{"callback", "realtimeBar"}, {"args", {7}}},
      {{"callback", "realtimeBar"}, {"args", {"seven", 1, 1, 1, 1, 1, "", "", 1}}},
      {{"callback", "openOrder"}, {"args", {1, {{"symbl", "ES"}}, OJson::object(), OJson::object()}}},
      {{"callback", "noSuchCallback"}, {"args", OJson::array()}},
  };
  for (const auto& c : cases) EXPECT_THROW(quenlor::testing::fake_tws_callback_payload(c), std::runtime_error) << c;
}

TEST(TwsMessages, UnknownAndMalformedMessagesAreLoggedAndSkipped) {
  Recorder recorder;
  Signal signal;
  twslink_test::CapturedLog log;
  Client client(recorder, signal, ClientOptions{std::chrono::milliseconds(1000), &log.stream()});
  FieldWriter unknown("tickOptionSurprise");
  client.dispatch(unknown.payload());
  FieldWriter truncated("realtimeBar");
  truncated.add(7);
  client.dispatch(truncated.payload());
  EXPECT_TRUE(log.has("Unknown message from TWS: tickOptionSurprise\n"));
  EXPECT_TRUE(log.has("Malformed message from TWS: realtimeBar: message ends before its field 3\n"));
  EXPECT_TRUE(recorder.seen.empty());
}

TEST(TwsClient, ConnectsStartsTheApiAndSendsRequestsInOrder) {
  FakeTws fake(R"({"next_valid_id": 17, "accounts": ["DU1", "DU2"]})");
  Recorder recorder;
  Signal signal(std::chrono::milliseconds(50));
  Client client(recorder, signal);
  ASSERT_TRUE(client.eConnect("", fake.port(), 3));
  EXPECT_EQ(client.host(), "127.0.0.1");
  EXPECT_EQ(client.serverVersion(), 1);
  Contract contract;
  contract.symbol = "AAPL";
  contract.secType = "STK";
  client.reqRealTimeBars(5, contract, 5, "TRADES", true, {});
  client.cancelRealTimeBars(5);
  ASSERT_TRUE(fake.wait_for_requests("cancelRealTimeBars", 1));
  const auto start = fake.requests("startApi");
  ASSERT_EQ(start.size(), 1u);
  EXPECT_EQ(start[0]["args"], OJson::parse(R"([3, ""])"));
  const auto bars = fake.requests("reqRealTimeBars");
  ASSERT_EQ(bars.size(), 1u);
  EXPECT_EQ(bars[0]["args"][0], 5);
  EXPECT_EQ(bars[0]["args"][1]["symbol"], "AAPL");
  EXPECT_EQ(bars[0]["args"][3], "TRADES");
  EXPECT_EQ(bars[0]["args"][4], true);
}

TEST(TwsClient, FailedVersionExchangesFailTheAttempt) {
  const struct {
    const char* script;
    const char* reason;
  } cases[] = {
      {R"({"handshake": "wrong_version"})", "server version 999 is outside 1..1"},
      {R"({"handshake": "silent"})", "no answer to the version exchange within 300 ms"},
      {R"({"connections": {"refuse": 1}})", "connection closed during the version exchange"},
  };
  for (const auto& c : cases) {
    FakeTws fake(c.script);
    Recorder recorder;
    Signal signal;
    Client client(recorder, signal, ClientOptions{std::chrono::milliseconds(300), nullptr});
    EXPECT_FALSE(client.eConnect("127.0.0.1", fake.port(), 0)) << c.script;
    EXPECT_FALSE(client.isConnected());
    EXPECT_EQ(client.last_connect_error(), c.reason);
  }
  Recorder recorder;
  Signal signal;
  Client client(recorder, signal);
  EXPECT_FALSE(client.eConnect("127.0.0.1", twslink_test::free_port(), 0));
  EXPECT_NE(client.last_connect_error().find("Connection refused"), std::string::npos);
}

TEST(TwsReader, TheEndOfTheStreamComesAfterEveryMessageBeforeIt) {
  FakeTws fake(R"({"rules": [{"on": {"request": "reqCurrentTime"},
                               "send": [{"callback": "error", "args": [-1, 2104, "ok", ""]}], "close": true}]})");
  Recorder recorder;
  Signal signal(std::chrono::milliseconds(50));
  Client client(recorder, signal);
  ASSERT_TRUE(client.eConnect("127.0.0.1", fake.port(), 0));
  Reader reader(client, signal);
  reader.start();
  client.reqCurrentTime();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (client.isConnected() && std::chrono::steady_clock::now() < deadline) {
    signal.waitForSignal();
    reader.processMsgs();
  }
  EXPECT_FALSE(client.isConnected());
  ASSERT_GE(recorder.seen.size(), 2u);
  EXPECT_EQ(recorder.seen.back(), "connectionClosed");
  EXPECT_EQ(recorder.seen[recorder.seen.size() - 2], "error -1 2104 ok ");
}

}  // namespace

namespace {

class Counter : public twslink::api::Callbacks {
 public:
  int bars = 0;
  bool closed = false;
  void realtimeBar(twslink::api::TickerId, long long, double, double, double, double, twslink::api::Decimal,
                   twslink::api::Decimal, int) override {
    ++bars;
  }
  void connectionClosed() override { closed = true; }
};

TEST(TwsReader, MoreThanItMayHoldIsALostConnection) {
  quenlor::testing::FakeTws fake("{}");
  Counter counter;
  twslink::api::Signal signal(std::chrono::milliseconds(50));
  twslink::api::Client client(counter, signal);
  ASSERT_TRUE(client.eConnect("127.0.0.1", fake.port(), 0));
  twslink::api::Reader reader(client, signal);
  reader.start();
  ASSERT_TRUE(fake.wait_for_requests("startApi", 1));
  const OJson bar = {{"callback", "realtimeBar"}, {"args", {1, 1, 1, 1, 1, 1, "1", "1", 1}}};
  const std::size_t sent = twslink::api::Reader::kMaxQueued + 100;
  for (std::size_t i = 0; i < sent; ++i) fake.send(bar);
  // Nothing is processed while they come: the reader gives up at its bound.
  ASSERT_TRUE(fake.wait_until(
      [](const auto& log) {
        for (const auto& e : log) {
          if (e.contains("event") && e["event"] == "closed") return true;
        }
        return false;
      },
      std::chrono::seconds(30)));
  reader.processMsgs();
  // The session began with nextValidId and managedAccounts.
  EXPECT_EQ(counter.bars, static_cast<int>(twslink::api::Reader::kMaxQueued) - 2);
  EXPECT_TRUE(counter.closed);
  EXPECT_FALSE(client.isConnected());
}

}  // namespace
