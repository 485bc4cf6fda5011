#pragma once
// IBTWS: twslink's one bridge object. It is the Callbacks of our TWS client
// and owns that client, the two ZeroMQ endpoints towards the application
// and every piece of bridge state; one object serves the whole process and
// keeps its state across reconnections to TWS.
//
// Threads: the message loop (the caller of connect, processMessages and
// every callback; the only user of the state and of the publish socket),
// the client's reader thread, and the command-intake thread, which owns the
// reply socket. Only the command queue (under its lock), the reader signal
// and the run flag are shared.
//
// Command intake (one reply socket, bound 127.0.0.1 unless a bind address
// is given): a request is [command] or [token, command]. Answers:
// "ERR:EMPTY_CMD" (0 bytes), "ERR:INVALID_CMD" (more frames, or not a
// Command buffer), "ERR:UNAUTHORIZED" (a wrong token, or PlaceOrder,
// CancelOrder or ReqFuturesMarginPreview without one), "ERR:BUSY" (1,024
// commands already wait), else "OK": verified and queued, not yet done.
//
// Errors: none thrown past the object; failures are log lines (their
// wording is read by the application's bridge supervisor) and published
// events.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "twslink/api/callbacks.h"
#include "twslink/api/client.h"
#include "twslink/api/reader.h"
#include "twslink/api/signal.h"
#include "twslink/json_records.h"
#include "zir/bridge/zmq_socket.h"

namespace ibcmd {
struct Command;
}

namespace twslink {

using SteadyTime = std::chrono::steady_clock::time_point;
using SystemTime = std::chrono::system_clock::time_point;

// The clocks the bridge reads; tests give their own.
struct BridgeClocks {
  std::function<SteadyTime()> steady;
  std::function<SystemTime()> system;

  SteadyTime steady_now() const { return steady ? steady() : std::chrono::steady_clock::now(); }
  SystemTime system_now() const { return system ? system() : std::chrono::system_clock::now(); }
};

struct BridgeOptions {
  BridgeClocks clocks;
  // Where both ZeroMQ sockets listen.
  std::string bind_address = "127.0.0.1";
  // The launch token a request's first frame must match; none: requests
  // with a token, and the money-moving ones, are refused.
  std::optional<std::string> launch_token;
  std::ostream* out = nullptr;  // std::cout when null
  std::ostream* err = nullptr;  // std::cerr when null
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds signal_timeout{2'000};
  std::chrono::milliseconds receive_timeout{5'000};
  // Sees every publication after it was sent (tests, benchmarks).
  std::function<void(std::string_view topic, std::string_view body)> on_publish;
};

class IBTWS : public api::Callbacks {
 public:
  static constexpr std::size_t kMaxQueuedCommands = 1'024;
  static constexpr int kMaxCommandsPerPass = 32;
  static constexpr int kStallGraceSeconds = 20;
  static constexpr int kReconnectGraceSeconds = 45;
  static constexpr int kStallReminderSeconds = 300;
  static constexpr double kLiveWindowSeconds = 120.0;
  static constexpr std::size_t kMaxSubmittedOrders = 4'096;
  static constexpr std::size_t kMaxOrderStatuses = 4'096;
  static constexpr std::size_t kMaxMarginPreviews = 16'384;
  static constexpr int kAccountUpdatesRefreshSeconds = 120;
  static constexpr int kRejectionReplayMinutes = 30;
  static constexpr int kMarginPreviewTimeoutSeconds = 12;
  // The order reference of every what-if order; the only orders the
  // preview may send carry it.
  static constexpr std::string_view kMarginPreviewOrderRef = "quenlor-futures-margin-preview";

  struct RealTimeBarsSub {
    api::Contract contract;
    int barSize = 5;
    std::string whatToShow;
    bool useRTH = false;
  };
  struct TickByTickSub {
    api::Contract contract;
    std::string tickType;
    int numberOfTicks = 0;
    bool ignoreSize = false;
  };
  struct HistoricalTicksRequest {
    api::Contract contract;
    std::string startDateTime;
    std::string endDateTime;
    int numberOfTicks = 0;
    std::string whatToShow;
    bool useRth = false;
    bool ignoreSize = false;
  };
  struct PendingMarginPreview {
    api::Contract contract;
    api::Order order;
    SteadyTime createdAt{};
  };
  struct RejectedOrder {
    int code = 0;
    std::string message;
    SteadyTime at{};
  };

  explicit IBTWS(BridgeOptions options = {});
  ~IBTWS() override;
  IBTWS(const IBTWS&) = delete;
  IBTWS& operator=(const IBTWS&) = delete;

  // ---- connection
  void setConnectOptions(const std::string& options);
  bool isConnected() const;
  // Binds the publish socket and starts the command intake on the first
  // call that binds; connects the client on every call. A publish or
  // command port of 0 takes a free port (tests).
  bool connect(const std::string& host, int port, int publishPort, int commandPort, int clientId);
  // One pass of the message loop.
  void processMessages();
  bool dispatchNextCommand();
  // Ends the message loop's waits at once (the process is stopping).
  void wake() { readerSignal.issueSignal(); }

  // ---- command intake (the intake thread; public for tests)
  // The answer to one request's frames (token and command), logged.
  std::string handleCmdRequest(std::span<const std::string> frames);
  // The endpoints once bound, "" before.
  std::string publishEndpoint() const;
  std::string commandEndpoint() const;
  // Waits until the intake thread has bound (or failed to).
  bool waitCommandReceiver(std::chrono::milliseconds timeout);
  std::size_t queuedCommands();

  // ---- publishing
  void publish(std::string_view topic, const std::string& body);
  void publish(std::string_view topic, const Json& body) { publish(topic, bridge_json_text(body)); }

  // ---- the watchdog and the subscriptions' replay
  bool hasLiveMarketDataSubscriptions() const;
  void anchorMarketDataWatch(SteadyTime t);
  bool marketDataWatchSatisfied();
  void openMarketDataIncident(int code, const std::string& message);
  void watchMarketDataFromNow(int code, const std::string& message);
  void extendMarketDataIncident();
  void closeMarketDataIncident(const std::string& reason);
  void checkMarketDataLiveness();
  void resubscribeAll(bool cancelFirst);
  void noteRealTimeBar(int reqId);
  void noteMarketData();
  void noteMarketData(SteadyTime t);
  double secondsSince(SteadyTime t) const;

  // ---- callbacks
  void connectAck() override;
  void nextValidId(api::OrderId orderId) override;
  void currentTime(long long time) override;
  void verifyAndAuthCompleted(bool isSuccessful, const std::string& errorText) override;
  void connectionClosed() override;
  void error(int id, int errorCode, const std::string& errorString, const std::string& advancedOrderRejectJson) override;
  void managedAccounts(const std::string& accountsList) override;
  void winError(const std::string&, int) override {}

  // Orders, executions, accounts and reference data.
  void openOrder(api::OrderId orderId, const api::Contract& contract, const api::Order& order,
                 const api::OrderState& state) override;
  void openOrderEnd() override;
  void orderStatus(api::OrderId orderId, const std::string& status, api::Decimal filled, api::Decimal remaining,
                   double avgFillPrice, int permId, int parentId, double lastFillPrice, int clientId,
                   const std::string& whyHeld, double mktCapPrice) override;
  void orderBound(long long orderId, int apiClientId, int apiOrderId) override;
  void completedOrder(const api::Contract& contract, const api::Order& order, const api::OrderState& state) override;
  void completedOrdersEnd() override;
  void execDetails(int reqId, const api::Contract& contract, const api::Execution& execution) override;
  void execDetailsEnd(int reqId) override;
  void commissionReport(const api::CommissionReport& report) override;
  void familyCodes(const std::vector<api::FamilyCode>& codes) override;
  void accountSummary(int reqId, const std::string& account, const std::string& tag, const std::string& value,
                      const std::string& currency) override;
  void accountSummaryEnd(int reqId) override;
  void updateAccountValue(const std::string& key, const std::string& value, const std::string& currency,
                          const std::string& accountName) override;
  void updatePortfolio(const api::Contract& contract, api::Decimal position, double marketPrice, double marketValue,
                       double averageCost, double unrealizedPNL, double realizedPNL,
                       const std::string& accountName) override;
  void updateAccountTime(const std::string& time) override;
  void accountDownloadEnd(const std::string& accountName) override;
  void position(const std::string& account, const api::Contract& contract, api::Decimal position,
                double avgCost) override;
  void positionEnd() override;
  void pnl(int reqId, double dailyPnL, double unrealizedPnL, double realizedPnL) override;
  void pnlSingle(int reqId, api::Decimal pos, double dailyPnL, double unrealizedPnL, double realizedPnL,
                 double value) override;
  void positionMulti(int reqId, const std::string& account, const std::string& modelCode,
                     const api::Contract& contract, api::Decimal pos, double avgCost) override;
  void positionMultiEnd(int reqId) override;
  void accountUpdateMulti(int, const std::string&, const std::string&, const std::string&, const std::string&,
                          const std::string&) override {}
  void accountUpdateMultiEnd(int) override {}
  void contractDetails(int reqId, const api::ContractDetails& details) override;
  void contractDetailsEnd(int reqId) override;
  void bondContractDetails(int reqId, const api::ContractDetails& details) override;
  void symbolSamples(int reqId, const std::vector<api::ContractDescription>& descriptions) override;
  void securityDefinitionOptionalParameter(int reqId, const std::string& exchange, int underlyingConId,
                                           const std::string& tradingClass, const std::string& multiplier,
                                           const std::set<std::string>& expirations,
                                           const std::set<double>& strikes) override;
  void securityDefinitionOptionalParameterEnd(int reqId) override;
  void scannerData(int reqId, int rank, const api::ContractDetails& details, const std::string& distance,
                   const std::string& benchmark, const std::string& projection,
                   const std::string& legsStr) override;
  void deltaNeutralValidation(int reqId, const api::DeltaNeutralContract& contract) override;

  void realtimeBar(api::TickerId reqId, long long time, double open, double high, double low, double close,
                   api::Decimal volume, api::Decimal wap, int count) override;
  void tickByTickAllLast(int reqId, int tickType, long long time, double price, api::Decimal size,
                         const api::TickAttribLast& attrib, const std::string& exchange,
                         const std::string& specialConditions) override;
  void tickByTickBidAsk(int reqId, long long time, double bidPrice, double askPrice, api::Decimal bidSize,
                        api::Decimal askSize, const api::TickAttribBidAsk& attrib) override;
  void tickByTickMidPoint(int reqId, long long time, double midPoint) override;

  void historicalData(api::TickerId reqId, const api::Bar& bar) override;
  void historicalDataEnd(int reqId, const std::string& startDateStr, const std::string& endDateStr) override;
  void historicalDataUpdate(api::TickerId reqId, const api::Bar& bar) override;
  void historicalTicks(int reqId, const std::vector<api::HistoricalTick>& ticks, bool done) override;
  void historicalTicksBidAsk(int reqId, const std::vector<api::HistoricalTickBidAsk>& ticks, bool done) override;
  void historicalTicksLast(int reqId, const std::vector<api::HistoricalTickLast>& ticks, bool done) override;
  void newsArticle(int requestId, int articleType, const std::string& articleText) override;

  // Log-only callbacks.
  void tickPrice(api::TickerId, api::TickType, double, const api::TickAttrib&) override;
  void tickSize(api::TickerId, api::TickType, api::Decimal) override;
  void tickOptionComputation(api::TickerId, api::TickType, int, double, double, double, double, double, double,
                             double, double) override;
  void tickGeneric(api::TickerId, api::TickType, double) override;
  void tickString(api::TickerId, api::TickType, const std::string&) override;
  void tickEFP(api::TickerId, api::TickType, double, const std::string&, double, int, const std::string&, double,
               double) override;
  void tickReqParams(int, double, const std::string&, int) override;
  void tickSnapshotEnd(int) override;
  void marketDataType(api::TickerId, int) override;
  void updateMktDepth(api::TickerId, int, int, int, double, api::Decimal) override;
  void updateMktDepthL2(api::TickerId, int, const std::string&, int, int, double, api::Decimal, bool) override;
  void receiveFA(int, const std::string&) override;
  void replaceFAEnd(int, const std::string&) override;
  void displayGroupList(int, const std::string&) override;
  void displayGroupUpdated(int, const std::string&) override;
  void wshMetaData(int, const std::string&) override;
  void wshEventData(int, const std::string&) override;
  void userInfo(int, const std::string&) override;
  void verifyMessageAPI(const std::string&) override;
  void verifyCompleted(bool, const std::string&) override;
  void verifyAndAuthMessageAPI(const std::string&, const std::string&) override;
  void softDollarTiers(int, const std::vector<api::SoftDollarTier>&) override;
  void headTimestamp(int, const std::string&) override;
  void historicalSchedule(int, const std::string&, const std::string&, const std::string&,
                          const std::vector<api::HistoricalSession>&) override;
  void histogramData(int, const std::vector<api::HistogramEntry>&) override;
  void tickNews(int, long long, const std::string&, const std::string&, const std::string&,
                const std::string&) override;
  void newsProviders(const std::vector<api::NewsProvider>&) override;
  void historicalNews(int, const std::string&, const std::string&, const std::string&, const std::string&) override;
  void historicalNewsEnd(int, bool) override;
  void updateNewsBulletin(int, int, const std::string&, const std::string&) override;
  void scannerParameters(const std::string&) override;
  void scannerDataEnd(int) override;
  void smartComponents(int, const api::SmartComponentsMap&) override;
  void mktDepthExchanges(const std::vector<api::DepthMktDataDescription>&) override;
  void marketRule(int, const std::vector<api::PriceIncrement>&) override;
  void fundamentalData(api::TickerId, const std::string&) override;
  void rerouteMktDataReq(int, int, const std::string&) override;
  void rerouteMktDepthReq(int, int, const std::string&) override;

 private:
  friend struct IbtwsProbe;

  std::ostream& out() const;
  std::ostream& err() const;
  // One whole line (the text and its line feed in one write), flushed.
  void line(std::string text) const;
  void errLine(std::string_view text) const;
  SteadyTime now() const { return options_.clocks.steady_now(); }

  // Intake thread.
  void readCmdToQueue();
  // Dispatch.
  void executeCommand(const ibcmd::Command& command);
  int takeRequestId(int reqId);
  int takeOwnId();
  void reqCurrentTimeCommand();
  void reqHistoricalBarsCommand(const ibcmd::Command& command);
  void reqRealTimeBarsCommand(const ibcmd::Command& command);
  void cancelRealTimeBarsCommand(const ibcmd::Command& command);
  void reqTickByTickCommand(const ibcmd::Command& command);
  void cancelTickByTickCommand(const ibcmd::Command& command);
  void reqHistoricalTicksCommand(const ibcmd::Command& command);
  void reqAccountsCommand();
  void subAccountSummaryCommand(const ibcmd::Command& command);
  void unsubAccountSummaryCommand();
  void subAccountUpdatesCommand(const ibcmd::Command& command);
  void unsubAccountUpdatesCommand();
  void reqContractDetailsCommand(const ibcmd::Command& command);
  void searchStocksCommand(const ibcmd::Command& command);
  void placeOrderCommand(const ibcmd::Command& command);
  void cancelOrderCommand(const ibcmd::Command& command);
  void reqOpenOrdersCommand();
  void reqAllOpenOrdersCommand();
  void reqCompletedOrdersCommand(const ibcmd::Command& command);
  void reqExecutionsCommand(const ibcmd::Command& command);
  void reqFuturesMarginPreviewCommand(const ibcmd::Command& command);
  // Orders.
  void replayRejectedOrders();
  // Margin preview.
  bool isOwnPreviewId(long long orderId, long long clientId) const;
  void marginPreviewRow(int reqId, const std::string& account, const std::string& tag, const std::string& value,
                        const std::string& currency);
  void marginPreviewSummaryEnd(int reqId);
  void publishMarginPreviewResult(long long orderId, const api::OrderState& state);
  // The broker holds a preview's order as a live one: cancelled at once,
  // the preview failed and the incident reported, once per preview.
  void marginPreviewWentLive(long long orderId);
  // History.
  void publishHistoricalTicksEnd(int reqId, const char* tickType);
  void checkMarginPreviewTimeouts();

  BridgeOptions options_;

  // Members, in the order of construction.
  api::Signal readerSignal;
  std::unique_ptr<api::Client> client;
  long long nextOrderId = 0;
  std::unique_ptr<api::Reader> reader;
  std::map<long long, Json> marginPreviewPayloads;
  std::vector<std::string> managedAccountIds;
  std::map<long long, PendingMarginPreview> pendingMarginPreviews;
  // Previews whose order the broker took as a live one.
  std::set<long long> liveMarginPreviewOrders;
  bool orderIdHandshakeDone = false;
  std::map<long long, Json> submittedOrders;
  std::map<long long, std::string> orderStatuses;
  std::map<long long, RejectedOrder> rejectedOrders;
  Json accountSummaryValues;  // null before the first subscription
  std::map<std::string, Json> accountUpdates;
  std::map<int, std::string> pnlRequestAccounts;
  std::string accountUpdatesAccount;
  bool positionsSubscribed = false;
  SteadyTime lastAccountUpdatesRequest{};
  Json contractDetailsResults;
  Json historicalBars = Json::object();
  std::map<int, RealTimeBarsSub> realTimeBarsSubs;
  std::map<int, TickByTickSub> tickByTickSubs;
  std::map<int, HistoricalTicksRequest> historicalTicksRequests;
  SteadyTime lastMarketDataAt{};
  SteadyTime marketDataNoticeAt{};
  SteadyTime marketDataDeadline{};
  bool marketDataIncidentOpen = false;
  bool marketDataLiveBeforeNotice = false;
  bool marketDataPaused = false;
  int marketDataRecoveryStage = 0;
  std::map<int, SteadyTime> lastRealTimeBarAt;
  std::set<int> watchedRealTimeBars;
  bool bridgeSocketsStarted = false;
  int commandPort = 0;
  zir::bridge::Socket publisher;
  std::deque<std::vector<std::uint8_t>> commandQueue;
  std::mutex commandQueueLock;
  std::atomic<bool> receiverRunning{true};
  std::thread commandThread;

  // The intake's bound endpoint, for tests and the start-up line.
  mutable std::mutex endpointLock;
  std::condition_variable receiverReady;
  bool receiverSettled = false;
  std::string commandEndpoint_;
  std::string publishEndpoint_;
};

// The first whole seconds of `secondsSince` in fixed notation ("37").
std::string fixedSeconds(double seconds);

// The current-time text: "%Y-%m-%dT%H:%M:%SZ" of the epoch seconds.
std::string utcTimeText(long long seconds);

}  // namespace twslink
