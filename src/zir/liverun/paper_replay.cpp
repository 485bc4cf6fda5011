/*
 * Replays a window of bars through the slice path of a paper run and reports the outcome.
 * run_paper_replay orders the bars by time, seeds the first part into the runner as warm-up and
 * sends the rest through a synchroniser to step. A step fills orders queued earlier, evaluates the
 * script, values the run's own positions, asks the risk gate and only then queues new orders,
 * which therefore meet their first bar in a later slice. Fills feed both the accounting and the
 * ledger, and from these come the positions, the profit and loss and the trust score.
 */
#include "zir/liverun/paper_replay.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "zir/broker/simulated_brokerage.h"
#include "zir/error/interpreter_error.h"
#include "zir/instruments/instrument_hours.h"
#include "zir/live/clock.h"
#include "zir/live/coalescing_synchronizer.h"
#include "zir/live/scripted_feed.h"
#include "zir/liverun/live_setup.h"
#include "zir/market/in_memory_providers.h"
#include "zir/market/orderings.h"
#include "zir/paper/paper_queue.h"

namespace zir {
namespace {

// Below this a paper quantity counts as none.
constexpr double kReplayQtyEpsilon = 1e-9;

// What a failure says, without the kind's prefix.
std::string failure_message(const InterpreterError& error) {
  if (const auto* runtime = error.get_if<InterpreterError::Runtime>()) return runtime->message;
  return error.text();
}

// The halt_below threshold comes from a default-constructed validator, so a baseline in the
// settings does not change it.
RiskLimits replay_limits(const PaperReplaySettings& settings) {
  return RiskLimits{settings.capital, settings.max_loss, ConfidenceValidator{}.halt_below, 2,
                    settings.max_daily_loss_pct};
}

// Works on its own copy, so the caller's ticker order is left as it was. The runner gets the
// settings' order, while bars are executed in text order.
std::vector<Ticker> by_display_text(std::vector<Ticker> tickers) {
  sort_tickers_by_text(tickers);
  return tickers;
}

}  // namespace

PaperReplayObserver::~PaperReplayObserver() = default;
void PaperReplayObserver::on_fill(const PaperReplayFill&) {}
void PaperReplayObserver::on_frontier(const PaperReplayFrontier&) {}
void PaperReplayObserver::on_order(const PaperReplayOrder&) {}

// The parameter is moved into settings_ first and every later initializer reads the member, so
// settings_ has to stay declared ahead of the members built from it. The broker's positions are
// seeded here, before any warm-up bars or slices arrive.
PaperReplaySession::PaperReplaySession(PaperReplaySettings settings, const Brokerage& broker)
    : settings_(std::move(settings)),
      display_tickers_(by_display_text(settings_.tickers)),
      runner_(settings_.tickers, settings_.script, settings_.bar_size, ExecutionMode::PaperLive),
      gate_(replay_limits(settings_)) {
  (void)initialize_live_runner(runner_, broker);
  if (settings_.baseline) validator_ = ConfidenceValidator::with_settings(*settings_.baseline, {});
  if (!display_tickers_.empty()) {
    // One zone serves the whole run, taken from the first ticker in text order, with UTC when that
    // ticker has none or the list is empty.
    session_zone_ = session_zone(display_tickers_.front(), std::nullopt).value_or("UTC");
  } else {
    session_zone_ = "UTC";
  }
  // A single futures ticker is enough to put the whole run on futures session days.
  futures_session_ = std::any_of(display_tickers_.begin(), display_tickers_.end(),
                                 [](const Ticker& ticker) { return ticker.is_futures(); });
}

void PaperReplaySession::execute_bars(const TimeSlice& slice, std::size_t bar_time_index,
                                      PaperReplayObserver& observer) {
  const std::uint64_t count = display_tickers_.size();
  const auto period = std::chrono::seconds(runner_.bar_period_seconds());
  // Walks the sorted tickers rather than the slice's hash map, so fills happen in the same order
  // on every run. A ticker without a bar in this slice is passed over and its orders stay queued.
  for (std::size_t position = 0; position < display_tickers_.size(); ++position) {
    const Ticker& ticker = display_tickers_[position];
    const auto found = slice.bars.find(ticker);
    if (found == slice.bars.end()) continue;
    const Bar& bar = found->second;
    PaperExecutionBar execution_bar;
    execution_bar.ticker = ticker;
    // Each bar time reserves one number per ticker, counted from 1, whether or not the ticker has
    // a bar. With 3 tickers, time index 2 covers 7 to 9, and the ticker at position 1 gets 2 * 3 +
    // 1 + 1 = 8. Ordinals thus keep rising from one bar time to the next.
    execution_bar.ordinal = static_cast<std::uint64_t>(bar_time_index) * count + position + 1;
    execution_bar.open = bar.o;
    execution_bar.high = bar.h;
    execution_bar.low = bar.l;
    execution_bar.close = bar.c;
    execution_bar.start_time = bar.t;
    execution_bar.end_time = bar.t + period;
    for (const PaperExecution& execution : venue_.process_execution_bar(execution_bar)) {
      const PaperOrder* order = venue_.order(execution.order_id);
      // The model is looked up by order, not by ticker, so an order keeps the commission it was
      // queued under even if the script's commission changes before it fills.
      const auto model = order_models_.find(execution.order_id);
      const LiveCommissionModel charged = model == order_models_.end() ? LiveCommissionModel{2, 0} : model->second;
      // insert reports true only the first time an order id is seen. An order filled in two parts
      // passes true and then false, which lets the charge tell the first fill from later ones.
      const bool first_fill = charged_orders_.insert(execution.order_id).second;
      const double fee = charged.charge(first_fill, execution.qty, execution.price, contract_point_value(ticker));

      BrokerExecution broker_execution;
      broker_execution.commission = BrokerCommission{fee, settings_.currency};
      broker_execution.execution_id = execution.execution_id;
      broker_execution.order_id = execution.order_id;
      broker_execution.ticker = execution.ticker;
      broker_execution.side = execution.side;
      broker_execution.qty = execution.qty;
      broker_execution.price = execution.price;
      broker_execution.time = format_rfc3339_utc(execution.time);
      if (order != nullptr) broker_execution.order_ref = order->request.order_tag();
      // This moves the record away, so the ledger and the observer below read from the venue's
      // execution instead. Both books are updated before the observer hears of the fill.
      accounting_.ingest(std::move(broker_execution));
      ledger_.ingest_fill(execution.ticker, execution.side, execution.qty, execution.price);
      ++fills_;
      observer.on_fill(PaperReplayFill{"fill", execution.time, execution.execution_id, execution.order_id,
                                       execution.ticker.to_string(), execution.side, execution.qty, execution.price,
                                       fee});
    }
  }
}

// Builds positions from the session's own fills, not from the broker it was seeded from. Contracts
// netted to within the epsilon of zero are left out, so a closed trade does not reappear as a tiny
// position.
std::vector<BrokerPosition> PaperReplaySession::own_positions() const {
  std::vector<BrokerPosition> positions;
  for (RunAccounting::ContractRealization& held : accounting_.realized_by_contract()) {
    if (std::fabs(held.net_qty) <= kReplayQtyEpsilon) continue;
    BrokerPosition position;
    position.ticker = std::move(held.ticker);
    position.qty = held.net_qty;
    // step stores marks under the ticker's display text, so the contract key has to be that same
    // text for a price to be found. Without a mark the position carries no market price from here.
    if (const auto mark = marks_.find(held.key); mark != marks_.end()) position.market_price = mark->second;
    position.currency = settings_.currency;
    position.run_id = settings_.run_id;
    positions.push_back(std::move(position));
  }
  return positions;
}

bool PaperReplaySession::has_open_order(const Ticker& ticker) const {
  // The venue's open orders only: the ended ones of a long run are many.
  const std::vector<PaperOrders::const_iterator> open = venue_.open_orders(ticker);
  // A remainder within the epsilon does not count as open, so rounding left over from partial
  // fills cannot block a ticker for good.
  return std::any_of(open.begin(), open.end(),
                     [](PaperOrders::const_iterator order) { return order->second.open_qty() > kReplayQtyEpsilon; });
}

void PaperReplaySession::queue(OrderRequest request, UtcDateTime at, PaperReplayObserver& observer) {
  const Ticker ticker = request.ticker;
  const auto model = models_.find(ticker);
  const std::string id = queue_paper_order(venue_, request, at, std::nullopt);
  venue_.mark_market_data_ready(id, at);
  // Fixes the commission for the life of the order. step refreshes models_ before it trades, so an
  // order queued at a frontier carries the model read at that frontier, if one was read.
  order_models_[id] = model == models_.end() ? LiveCommissionModel{2, 0} : model->second;
  ++orders_;
  observer.on_order(
      PaperReplayOrder{"order", at, id, ticker.to_string(), request.side, request.qty, request.role, request.reason});
}

void PaperReplaySession::trade_on(const LiveFrontier& frontier, const RiskDecision& decision,
                                  std::optional<std::int64_t> session_key, PaperReplayObserver& observer) {
  // A full halt lasts for the rest of the session object. Later steps still run execute_bars,
  // which is how the closing orders queued at the halt get their fills.
  if (halted_) return;
  const UtcDateTime at = frontier.timestamp;
  // When both kinds of halt are reported, the full halt wins and no daily session is recorded.
  if (decision.is_halt() || decision.is_daily_halt()) {
    const bool halt = decision.is_halt();
    if (halt) {
      halted_ = true;
    } else {
      daily_halt_session_ = session_key;
    }
    // The run's working orders are cancelled before its positions are
    // closed: a ticker without a bar at the last frontier still has the
    // order queued there, whose entry would open a position after the halt,
    // or whose exit would close the position a second time beside the
    // closing order.
    std::vector<BrokerOrder> working;
    for (const PaperOrders::const_iterator open : venue_.open_orders()) {
      BrokerOrder listed;
      listed.order_id = open->first;
      listed.order_ref = open->second.request.order_tag();
      working.push_back(std::move(listed));
    }
    const FlattenPlan plan = build_flatten_plan_with_reason(
        settings_.run_id, own_positions(), working, ExecutionMode::PaperLive, false, std::nullopt, false,
        BrokerOrderType::Market, 2, halt ? OrderReason::RiskHalt : OrderReason::DailyLossHalt);
    // Cancelling comes before queueing, so the closing orders are not yet on the venue when the
    // old ones are withdrawn.
    for (const std::string& id : plan.cancel_order_ids) venue_.cancel_order(id);
    for (const OrderRequest& order : plan.orders) queue(order, at, observer);
    return;
  }
  // Entries wait out the session of a daily halt.
  if (daily_halt_session_ && session_key && *session_key > *daily_halt_session_) daily_halt_session_.reset();
  const bool entries = !daily_halt_session_;

  // Net quantities are read once, after this slice's fills were booked. Orders queued below do not
  // alter them, so both legs of a reversal are sized from the same net.
  std::unordered_map<Ticker, double> nets;
  for (const RunAccounting::ContractRealization& held : accounting_.realized_by_contract()) {
    nets[held.ticker] = held.net_qty;
  }
  const auto order = [&](const Ticker& ticker, BrokerSide side, double qty, bool entry) {
    OrderRequest request;
    request.ticker = ticker;
    request.side = side;
    request.qty = qty;
    request.order_type = BrokerOrderType::Market;
    request.time_in_force = "DAY";
    request.run_id = settings_.run_id;
    request.transmit = true;
    request.execution_mode = ExecutionMode::PaperLive;
    request.allow_live = false;
    request.role = entry ? OrderRole::Entry : OrderRole::Exit;
    request.reason = entry ? OrderReason::SignalEntry : OrderReason::SignalExit;
    // The frontier count and a sequence that step resets make the id unique among signal orders:
    // f7-2 is the second such order of the seventh frontier.
    request.client_order_id = "f" + std::to_string(frontiers_) + "-" + std::to_string(++client_sequence_);
    queue(std::move(request), at, observer);
  };
  for (const LiveTickerUpdate& update : frontier.updates) {
    // A ticker with a working order is skipped and its action is not kept for later. Otherwise an
    // exit still waiting for a bar would be sent a second time for the same position.
    if (has_open_order(update.ticker)) continue;
    const auto held = nets.find(update.ticker);
    const double net = held == nets.end() ? 0.0 : held->second;
    const bool is_long = net > kReplayQtyEpsilon;
    const bool is_short = net < -kReplayQtyEpsilon;
    switch (update.action) {
      case LiveAction::Buy:
      case LiveAction::CoverBuy:
        // A reversal is two orders: the exit for the full net, then the entry for the configured
        // size. With net -5 and size 2 it covers 5 and buys 2, ending 2 long. While entries are
        // held back after a daily halt, only the cover goes out. An existing long gets no further
        // buy.
        if (is_short) order(update.ticker, BrokerSide::Cover, -net, false);
        if (!is_long && entries) order(update.ticker, BrokerSide::Buy, settings_.qty, true);
        break;
      case LiveAction::Short:
      case LiveAction::SellShort:
        // The mirror of the buy case: a long is sold in full first, then a short of the configured
        // size is opened unless one is already held.
        if (is_long) order(update.ticker, BrokerSide::Sell, net, false);
        if (!is_short && entries) order(update.ticker, BrokerSide::Short, settings_.qty, true);
        break;
      case LiveAction::Sell:
        if (is_long) order(update.ticker, BrokerSide::Sell, net, false);
        break;
      case LiveAction::Cover:
        if (is_short) order(update.ticker, BrokerSide::Cover, -net, false);
        break;
      case LiveAction::Exit:
        // At most one of these two applies, since a net quantity cannot be both long and short. A
        // flat ticker gets no order.
        if (is_long) order(update.ticker, BrokerSide::Sell, net, false);
        if (is_short) order(update.ticker, BrokerSide::Cover, -net, false);
        break;
      // Hold and the four scale actions queue nothing.
      default: break;
    }
  }
}

void PaperReplaySession::step(const TimeSlice& slice, std::size_t bar_time_index, PaperReplayObserver& observer) {
  // Has to run before the evaluation, so that the positions, profit and exit sizes below already
  // include this slice's fills.
  execute_bars(slice, bar_time_index, observer);
  const std::optional<LiveFrontier> frontier = runner_.on_slice(slice);
  // Without a frontier the fills above stay booked, but nothing is valued, gated or queued for
  // this slice.
  if (!frontier) return;
  ++frontiers_;
  // Restarted together with the new frontier number, which keeps client order ids unique.
  client_sequence_ = 0;

  PaperReplayFrontier event;
  event.time = frontier->timestamp;
  event.evaluated_bar_count = frontier->evaluated_bar_count;
  for (const LiveTickerUpdate& update : frontier->updates) {
    // Marks and models are refreshed before anything below reads them. A ticker without an update
    // keeps its last mark, and an update without signals keeps the ticker's last commission model.
    marks_[update.ticker.to_string()] = update.bar.c;
    if (update.signals) models_[update.ticker] = update.signals->commission;
    event.updates.push_back(PaperReplayUpdate{update.ticker.to_string(), update.action, update.position,
                                              update.bar.c, update.bar_count});
  }

  BrokerAccountSnapshot snapshot;
  snapshot.currency = settings_.currency;
  snapshot.positions = own_positions();
  try {
    event.pnl = accounting_.pnl(settings_.currency, marks_, snapshot, frontier->timestamp);
  } catch (const InterpreterError& error) {
    event.pnl_error = failure_message(error);
  }
  if (validator_) event.trust = validator_->score_all(ledger_.stats).selected_score();
  const std::optional<std::int64_t> session_key =
      session_day_key_with(session_zone_, futures_session_, frontier->timestamp);
  // The last argument says whether any order was queued at an earlier frontier. It is false at the
  // first one, because trade_on runs only afterwards.
  event.decision = gate_.evaluate_frontier(event.pnl, event.trust, session_key, orders_ > 0);

  // Overwritten at each frontier, so the report carries the last frontier's figures, or its error.
  last_pnl_ = event.pnl;
  last_pnl_error_ = event.pnl_error;
  last_decision_ = event.decision;
  // Announced before trading, so an observer sees a step's fills first, then the frontier, then
  // the orders it led to.
  observer.on_frontier(event);
  trade_on(*frontier, event.decision, session_key, observer);
}

// Combines two moments: profit, its error and the decision date from the last frontier, while
// realized amounts, commissions and counts are read now. Fills from a later slice that produced no
// frontier therefore appear only in the latter.
PaperReplayReport PaperReplaySession::report() const {
  PaperReplayReport report;
  report.run_id = settings_.run_id;
  report.frontiers = frontiers_;
  report.orders = orders_;
  report.fills = fills_;
  report.pnl = last_pnl_;
  report.pnl_error = last_pnl_error_;
  for (const RunAccounting::ContractRealization& held : accounting_.realized_by_contract()) {
    report.realized.push_back(PaperReplayRealized{held.key, held.net_qty, held.realized_pnl});
  }
  // The amounts can be added directly because execute_bars stamps each fee with the settings'
  // currency.
  for (const auto& [id, commission] : accounting_.commissions()) report.commissions += commission.amount;
  report.risk_gate = gate_.runtime();
  report.last_decision = last_decision_;
  report.paper_result_hash = paper_result_hash(venue_);
  return report;
}

PaperReplayReport run_paper_replay(const PaperReplaySettings& settings, const DataProvider& provider,
                                   PaperReplayObserver& observer) {
  // Every bar of the window by time, then by ticker.
  std::map<UtcDateTime, std::unordered_map<Ticker, Bar>> by_time;
  for (const Ticker& ticker : settings.tickers) {
    const DataRequest request{ticker, settings.start, settings.end, settings.bar_size, AdjustType::None, false,
                              request_zone(ticker)};
    const SharedTickerData data = provider.get_ticker_data(request);
    bool any = false;
    for (const Bar& bar : ticker_data_to_bars(*data)) {
      // Both ends of the window are included. If a ticker has two bars at one time, the later one
      // read replaces the earlier.
      if (bar.t < settings.start || bar.t > settings.end) continue;
      by_time[bar.t][ticker] = bar;
      any = true;
    }
    // Thrown before the session is built, so one ticker without bars stops the whole replay
    // instead of being quietly left out.
    if (!any) throw InterpreterError::runtime("no bars for " + ticker.to_string() + " in the window");
  }
  std::vector<UtcDateTime> times;
  times.reserve(by_time.size());
  for (const auto& [time, bars] : by_time) times.push_back(time);

  const SimulatedBrokerage broker(std::string("paper"), settings.capital);
  PaperReplaySession session(settings, broker);

  // The warm-up bar times become history; the rest are replayed.
  const std::size_t warmup = std::min(settings.warmup, times.size());
  std::unordered_map<Ticker, std::vector<Bar>> histories;
  for (std::size_t i = 0; i < warmup; ++i) {
    // Times are visited in ascending order, so each ticker's history is built oldest first.
    for (const auto& [ticker, bar] : by_time.at(times[i])) histories[ticker].push_back(bar);
  }
  for (auto& [ticker, bars] : histories) {
    // Warm-up goes in before the first step, so the first evaluation already has this history
    // behind it.
    if (!bars.empty()) session.runner().seed_warmup(ticker, std::move(bars));
  }
  std::vector<ScriptedStep> steps;
  steps.reserve(times.size() - warmup);
  for (std::size_t i = warmup; i < times.size(); ++i) {
    TimeSlice slice;
    slice.timestamp = times[i];
    // Empties the map's entry to avoid a copy. From here on only times is used to place a slice.
    slice.bars = std::move(by_time.at(times[i]));
    steps.push_back(ScriptedStep::send(std::move(slice)));
  }

  // The feed and the synchroniser share this one clock, so both go by the same replay time.
  const auto clock = std::make_shared<ManualClock>();
  ScriptedFeed feed(std::move(steps), true, clock);
  std::vector<LiveSynchronizer> feeds;
  feeds.push_back(feed.take_synchronizer());
  CoalescingSynchronizer synchronizer(std::move(feeds), CoalescingSynchronizer::kSimulatedWindow, clock);
  while (std::optional<TimeSlice> slice = synchronizer.next_slice()) {
    // The index is taken over the whole window, warm-up included. With a warm-up of 50 and two
    // tickers, the first replayed slice has index 50 and its ordinals start at 101. The search
    // relies on times being ascending, which the ordered map provides.
    const auto at = std::lower_bound(times.begin(), times.end(), slice->timestamp);
    session.step(*slice, static_cast<std::size_t>(at - times.begin()), observer);
  }
  return session.report();
}

}  // namespace zir
