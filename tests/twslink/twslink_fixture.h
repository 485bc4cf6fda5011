/*
 * Lets a test run the bridge inside its own process, against a fake TWS and on the test's thread.
 * Helpers build FlatBuffers commands as byte strings; the harness passes them to the bridge's
 * intake, runs its dispatch and message loop by hand, and collects what it publishes and logs.
 * Time for the bridge comes from a clock that moves only when told, while waits in the harness use
 * real time. Connect first, then dispatch commands and pump until the expected answer is there.
 * The probe opens the bridge's private state for checks and for setting up cases.
 */
#pragma once
// What the twslink tests share: a captured log that several threads may
// write, a clock the test moves, commands built as the application builds
// them, and a bridge connected to an in-process fake TWS.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include <flatbuffers/flatbuffers.h>
#include <nlohmann/json.hpp>

#include "support/fake_tws/fake_tws.h"
#include "support/free_port.h"
#include "twslink/ibtws.h"
#include "zir/bridge/schemas/ib_cmd_generated.h"

namespace twslink {

// Reaches into the bridge's state for the tests.
struct IbtwsProbe {
  static long long& nextOrderId(IBTWS& b) { return b.nextOrderId; }
  // Accessors that return a reference let a test change the bridge's state as well as read it.
  // They take no lock, so use them from the thread that drives the bridge.
  static auto& realTimeBarsSubs(IBTWS& b) { return b.realTimeBarsSubs; }
  static auto& tickByTickSubs(IBTWS& b) { return b.tickByTickSubs; }
  static auto& lastRealTimeBarAt(IBTWS& b) { return b.lastRealTimeBarAt; }
  static auto& historicalTicksRequests(IBTWS& b) { return b.historicalTicksRequests; }
  static auto& historicalBars(IBTWS& b) { return b.historicalBars; }
  static auto& submittedOrders(IBTWS& b) { return b.submittedOrders; }
  static auto& rejectedOrders(IBTWS& b) { return b.rejectedOrders; }
  static bool incidentOpen(IBTWS& b) { return b.marketDataIncidentOpen; }
  static bool paused(IBTWS& b) { return b.marketDataPaused; }
  static bool liveBeforeNotice(IBTWS& b) { return b.marketDataLiveBeforeNotice; }
  static int stage(IBTWS& b) { return b.marketDataRecoveryStage; }
  static SteadyTime deadline(IBTWS& b) { return b.marketDataDeadline; }
  static bool handshakeDone(IBTWS& b) { return b.orderIdHandshakeDone; }
  // Records a subscription with default contents and sends no request to TWS.
  static void addRealTimeBarsSub(IBTWS& b, int id) { b.realTimeBarsSubs[id] = IBTWS::RealTimeBarsSub{}; }
  static void addTickByTickSub(IBTWS& b, int id) { b.tickByTickSubs[id] = IBTWS::TickByTickSub{}; }
  // A margin preview waiting for its account summary since now, as the
  // preview command leaves it.
  static void addPendingMarginPreview(IBTWS& b, long long id, const nlohmann::json& payload) {
    // The payload and the pending entry are two maps under the same id and are filled together, as
    // a preview needs both.
    b.marginPreviewPayloads[id] = payload;
    // Stamped with the bridge's own clock, so moving the test's clock forward makes the preview
    // older.
    b.pendingMarginPreviews[id] = IBTWS::PendingMarginPreview{{}, {}, b.now()};
  }
  static auto& pendingMarginPreviews(IBTWS& b) { return b.pendingMarginPreviews; }
  static auto& orderStatuses(IBTWS& b) { return b.orderStatuses; }
  static auto& accountSummaryValues(IBTWS& b) { return b.accountSummaryValues; }
  static auto& accountUpdates(IBTWS& b) { return b.accountUpdates; }
  static auto& pnlRequestAccounts(IBTWS& b) { return b.pnlRequestAccounts; }
  static auto& managedAccountIds(IBTWS& b) { return b.managedAccountIds; }
  static auto& contractDetailsResults(IBTWS& b) { return b.contractDetailsResults; }
  static auto& liveMarginPreviewOrders(IBTWS& b) { return b.liveMarginPreviewOrders; }
  static void setHandshakeDone(IBTWS& b, bool done) { b.orderIdHandshakeDone = done; }
  static auto& marginPreviewPayloads(IBTWS& b) { return b.marginPreviewPayloads; }
};

}  // namespace twslink

namespace twslink_test {

using Json = nlohmann::json;

// A port nothing listens on right now.
inline std::uint16_t free_port() { return test_support::free_tcp_port(); }

// A stream buffer several threads may write; whole lines come out.
class CapturedLog : public std::streambuf {
 public:
  // Passing `this` here is sound because the streambuf base is constructed before any member.
  CapturedLog() : stream_(this) {}
  std::ostream& stream() { return stream_; }
  // Returns a copy made under the lock, so a caller can search it while other threads go on
  // writing.
  std::string text() {
    std::lock_guard held(mutex_);
    return text_;
  }
  // Text after the last newline is left out as an unfinished line: "a\nb" gives only "a".
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    const std::string all = text();
    std::size_t at = 0;
    while (at < all.size()) {
      const std::size_t end = all.find('\n', at);
      if (end == std::string::npos) break;
      out.push_back(all.substr(at, end - at));
      at = end + 1;
    }
    return out;
  }
  bool has(std::string_view needle) { return text().find(needle) != std::string::npos; }
  std::size_t count(std::string_view needle) {
    const std::string all = text();
    std::size_t n = 0;
    // Moves on by one character after each hit, so overlapping matches are counted.
    for (std::size_t at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1)) ++n;
    return n;
  }
  void clear() {
    std::lock_guard held(mutex_);
    text_.clear();
  }

 protected:
  // Each call is appended in one piece, but the parts of a chain of << are separate calls, between
  // which another thread may write.
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard held(mutex_);
    text_.append(s, static_cast<std::size_t>(n));
    return n;
  }
  // The buffer has no put area, so characters written one at a time arrive here. For end of file
  // nothing is stored, and a value other than eof is returned because eof would signal failure.
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    std::lock_guard held(mutex_);
    text_.push_back(traits_type::to_char_type(c));
    return c;
  }

 private:
  std::mutex mutex_;
  std::string text_;
  std::ostream stream_;
};

// A steady clock the test moves by hand.
class ManualClock {
 public:
  twslink::SteadyTime now() const {
    std::lock_guard held(mutex_);
    return now_;
  }
  void advance(std::chrono::milliseconds by) {
    std::lock_guard held(mutex_);
    now_ += by;
  }

 private:
  mutable std::mutex mutex_;
  // Starts 1000 hours after zero, so a default SteadyTime lies far in the past and does not look
  // like the present moment.
  twslink::SteadyTime now_ = twslink::SteadyTime{} + std::chrono::hours(1000);
};

// The defaults describe a US stock. An empty symbol, currency or exchange means that the field is
// left out of the command.
struct ContractSpec {
  std::string symbol = "AAPL";
  ibcmd::SecType sec_type = ibcmd::SecType::STK;
  std::string currency = "USD";
  std::string exchange = "SMART";
  long long conid = 0;
  double strike = 0;
};

inline flatbuffers::Offset<ibcmd::ContractArg> contract_arg(flatbuffers::FlatBufferBuilder& fbb,
                                                            const ContractSpec& c) {
  // A null pointer leaves the field absent in the buffer, which a reader can tell from a string
  // that is present but empty.
  return ibcmd::CreateContractArgDirect(fbb, c.conid, c.symbol.empty() ? nullptr : c.symbol.c_str(), c.sec_type,
                                        c.currency.empty() ? nullptr : c.currency.c_str(),
                                        c.exchange.empty() ? nullptr : c.exchange.c_str(), nullptr, nullptr, nullptr,
                                        c.strike);
}

// A finished Command: the type, ids, and whatever `fill` adds (it gets the
// builder to make tables and the command builder to set them).
using Fill = std::function<void(flatbuffers::FlatBufferBuilder&, std::function<void(ibcmd::CommandBuilder&)>&)>;

// FlatBuffers does not allow a table or string to be created while another table is open. So
// `fill` first builds the nested parts and stores a setter in `set`, and the setter runs once the
// command's own table has been started.
inline std::string command(ibcmd::CmdType type, int req_id = 0, long long order_id = 0, const Fill& fill = {}) {
  flatbuffers::FlatBufferBuilder fbb;
  // Starts as a function that does nothing, so it can be called for commands without a `fill`.
  std::function<void(ibcmd::CommandBuilder&)> set = [](ibcmd::CommandBuilder&) {};
  if (fill) fill(fbb, set);
  ibcmd::CommandBuilder builder(fbb);
  builder.add_type(type);
  // An id of zero is not added, and the reader then sees the field's default.
  if (req_id != 0) builder.add_req_id(req_id);
  if (order_id != 0) builder.add_order_id(order_id);
  set(builder);
  fbb.Finish(builder.Finish());
  // The bytes are copied out because the builder and its buffer end with this function.
  return std::string(reinterpret_cast<const char*>(fbb.GetBufferPointer()), fbb.GetSize());
}

inline std::string realtime_bars(int req_id, const ContractSpec& c = {}, const char* what = "TRADES") {
  return command(ibcmd::CmdType::ReqRealTimeBars, req_id, 0, [&](auto& fbb, auto& set) {
    const auto contract = contract_arg(fbb, c);
    const auto arg = ibcmd::CreateRealTimeBarsArgDirect(fbb, 5, what);
    // Offsets are captured by value: the setter runs after this lambda has returned, when
    // references to its locals would dangle.
    set = [=](ibcmd::CommandBuilder& b) {
      b.add_contract(contract);
      b.add_realtime_bars(arg);
    };
  });
}

inline std::string tick_by_tick(int req_id, const char* tick_type, int n = 0, bool ignore_size = false,
                                const ContractSpec& c = {}) {
  return command(ibcmd::CmdType::ReqTickByTickData, req_id, 0, [&](auto& fbb, auto& set) {
    const auto contract = contract_arg(fbb, c);
    const auto arg = ibcmd::CreateTickByTickArgDirect(fbb, tick_type, n, ignore_size);
    set = [=](ibcmd::CommandBuilder& b) {
      b.add_contract(contract);
      b.add_tick_by_tick(arg);
    };
  });
}

// Null pointers and an unset count leave their fields out, which lets a test send requests with
// parts missing.
struct TicksSpec {
  const char* start = "20250303 09:30:00 US/Eastern";
  const char* end = nullptr;
  std::optional<int> number_of_ticks;
  const char* what = nullptr;
};

inline std::string historical_ticks(int req_id, const TicksSpec& t, const ContractSpec& c = {}) {
  return command(ibcmd::CmdType::ReqHistoricalTicks, req_id, 0, [&](auto& fbb, auto& set) {
    const auto contract = contract_arg(fbb, c);
    // The strings are made before the argument's builder is opened below. A null offset stands for
    // a missing one, and adding it writes nothing.
    const auto start = t.start ? fbb.CreateString(t.start) : flatbuffers::Offset<flatbuffers::String>();
    const auto end = t.end ? fbb.CreateString(t.end) : flatbuffers::Offset<flatbuffers::String>();
    const auto what = t.what ? fbb.CreateString(t.what) : flatbuffers::Offset<flatbuffers::String>();
    ibcmd::HistoricalTicksArgBuilder arg(fbb);
    arg.add_start_date_time(start);
    arg.add_end_date_time(end);
    if (t.number_of_ticks) arg.add_number_of_ticks(*t.number_of_ticks);
    arg.add_what_to_show(what);
    const auto table = arg.Finish();
    set = [=](ibcmd::CommandBuilder& b) {
      b.add_contract(contract);
      b.add_historical_ticks(table);
    };
  });
}

// Contract, bar size and kind of data are fixed, so that tests vary only the id, the end and the
// duration.
inline std::string historical_bars(int req_id, const char* end, const char* duration = "1 D") {
  return command(ibcmd::CmdType::ReqHistoricalBars, req_id, 0, [&](auto& fbb, auto& set) {
    const auto contract = contract_arg(fbb, {});
    const auto arg = ibcmd::CreateHistoricalBarsArgDirect(fbb, end, duration, "5 mins", "TRADES", false, 1);
    set = [=](ibcmd::CommandBuilder& b) {
      b.add_contract(contract);
      b.add_historical_bars(arg);
    };
  });
}

// A null account leaves the field out. The default is a limit order with a price of 0, so set
// `lmt_price` where the price matters.
struct OrderSpec {
  const char* action = "BUY";
  const char* order_type = "LMT";
  double total_quantity = 1;
  double lmt_price = 0;
  long long parent_id = 0;
  const char* account = nullptr;
};

inline std::string place_order(long long order_id, const OrderSpec& o = {}, const ContractSpec& c = {},
                               int req_id = 0) {
  return command(ibcmd::CmdType::PlaceOrder, req_id, order_id, [&](auto& fbb, auto& set) {
    const auto contract = contract_arg(fbb, c);
    const auto action = fbb.CreateString(o.action);
    const auto type = fbb.CreateString(o.order_type);
    const auto account = o.account ? fbb.CreateString(o.account) : flatbuffers::Offset<flatbuffers::String>();
    ibcmd::OrderArgBuilder arg(fbb);
    arg.add_action(action);
    arg.add_order_type(type);
    arg.add_total_quantity(o.total_quantity);
    arg.add_lmt_price(o.lmt_price);
    arg.add_parent_id(o.parent_id);
    arg.add_account(account);
    const auto table = arg.Finish();
    set = [=](ibcmd::CommandBuilder& b) {
      b.add_contract(contract);
      b.add_order(table);
    };
  });
}

// Fields are given by position, in the order ContractSpec declares them; the strike keeps its
// default of 0.
inline ContractSpec future(long long conid = 495512563) {
  return ContractSpec{"ES", ibcmd::SecType::FUT, "USD", "CME", conid};
}

// A margin preview: a side, an account (none when null) and a contract;
// `with_arg` false leaves out the preview's table.
inline std::string margin_preview(int req_id, const char* side = "BUY", const char* account = nullptr,
                                  const ContractSpec& c = future(), bool with_arg = true) {
  return command(ibcmd::CmdType::ReqFuturesMarginPreview, req_id, 0, [&](auto& fbb, auto& set) {
    const auto contract = contract_arg(fbb, c);
    const auto arg = ibcmd::CreateFuturesMarginPreviewArgDirect(fbb, side, account);
    set = [=](ibcmd::CommandBuilder& b) {
      b.add_contract(contract);
      // The preview's table is built either way. Without this call the command does not refer to
      // it, so a reader finds the field absent.
      if (with_arg) b.add_futures_margin_preview(arg);
    };
  });
}

struct Publication {
  std::string topic;
  std::string body;
  // Throws if the body is not JSON, so use `body` itself for plain text.
  Json json() const { return Json::parse(body); }
};

// A bridge on a fake TWS, driven by the test's thread as its message loop.
class Harness {
 public:
  explicit Harness(std::string script = "{}", std::function<void(twslink::BridgeOptions&)> adjust = {})
      : fake(script) {
    twslink::BridgeOptions options;
    options.out = &out.stream();
    options.err = &err.stream();
    options.receive_timeout = std::chrono::milliseconds(100);
    options.signal_timeout = std::chrono::milliseconds(50);
    options.connect_timeout = std::chrono::milliseconds(2000);
    // Both callbacks hold `this`, so the harness must stay where it is for as long as the bridge
    // lives.
    options.clocks.steady = [this] { return clock.now(); };
    options.on_publish = [this](std::string_view topic, std::string_view body) {
      std::lock_guard held(mutex);
      published.push_back({std::string(topic), std::string(body)});
    };
    // Orders need the launch token; queue() sends it.
    options.launch_token = std::string(32, 'h');
    // Runs after the defaults, so a test can override any of them, and before the token is copied,
    // so queue() follows a token that was changed here.
    if (adjust) adjust(options);
    // Has to be copied before the options are moved into the bridge on the next line.
    token = options.launch_token;
    bridge = std::make_unique<twslink::IBTWS>(std::move(options));
  }

  bool connect() {
    const bool ok = bridge->connect("127.0.0.1", fake.port(), 0, 0, 0);
    // The outcome of this wait is not returned: true means that the connection was made, even if
    // the handshake did not finish within 5 s.
    if (ok) pump_until([&] { return twslink::IbtwsProbe::handshakeDone(*bridge); });
    return ok;
  }

  // Runs every queued command now.
  void dispatch(const std::string& buffer) {
    queue(buffer);
    // Runs until the queue is empty but does not process messages from TWS. Use pump_until() to
    // have the answers handled.
    while (bridge->dispatchNextCommand()) {
    }
  }

  // Every request the bridge wrote so far has reached the fake: a current
  // time request sent after them has.
  void settle() {
    // Counted beforehand so that earlier time requests do not end the wait. The connection keeps
    // its order, so once the new one arrives, all that was written before it has arrived too.
    const std::size_t before = fake.requests("reqCurrentTime").size();
    dispatch(command(ibcmd::CmdType::ReqCurrentTime));
    fake.wait_for_requests("reqCurrentTime", before + 1);
  }

  // The names of the requests the fake received, startApi and current
  // time requests left out.
  std::vector<std::string> requests() {
    std::vector<std::string> names;
    for (const auto& entry : fake.log()) {
      // The log can hold entries that are not requests, and these are skipped.
      if (!entry.contains("request")) continue;
      const std::string name = entry["request"];
      if (name != "startApi" && name != "reqCurrentTime") names.push_back(name);
    }
    return names;
  }

  // Passes of the message loop until `done` holds (or 5 s).
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    // Uses the real clock, since the harness's own stands still and would leave this loop without
    // an end. A condition that already holds returns true without a single pass.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      bridge->processMessages();
    }
    return true;
  }

  // Queues a command as the intake does, and returns its acknowledgement.
  std::string queue(const std::string& buffer) {
    // With a token the message has two frames, the token and then the command; without one it has
    // the command alone.
    const std::vector<std::string> frames =
        token ? std::vector<std::string>{*token, buffer} : std::vector<std::string>{buffer};
    return bridge->handleCmdRequest(frames);
  }

  // Returns copies in the order of publication, so the result stays valid when more arrives or the
  // list is cleared.
  std::vector<Publication> on(std::string_view topic) {
    std::lock_guard held(mutex);
    std::vector<Publication> out_list;
    for (const auto& p : published) {
      if (p.topic == topic) out_list.push_back(p);
    }
    return out_list;
  }
  std::vector<Publication> all() {
    std::lock_guard held(mutex);
    return published;
  }
  void forget_publications() {
    std::lock_guard held(mutex);
    published.clear();
  }

  quenlor::testing::FakeTws fake;
  CapturedLog out;
  CapturedLog err;
  ManualClock clock;
  // Guards `published`, which the bridge's callback appends to and the test reads.
  std::mutex mutex;
  std::vector<Publication> published;
  // Read on every queue() call, so a test can change or clear it midway to send a wrong token or
  // none.
  std::optional<std::string> token;
  // Declared last and so destroyed first, while the logs, clock, mutex and list that its callbacks
  // use still exist.
  std::unique_ptr<twslink::IBTWS> bridge;
};

}  // namespace twslink_test
