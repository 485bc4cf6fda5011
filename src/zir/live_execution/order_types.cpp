// Which order type a role uses, the limit price a limit order carries and
// its snapping to the venue's increment, and the OCA group of a run's exits.
#include <atomic>
#include <cmath>

#include "common/log/log.h"
#include "zir/broker/order_tag.h"
#include "zir/broker/protective_plan.h"
#include "zir/capital/instrument.h"
#include "zir/error/interpreter_error.h"
#include "zir/live_execution/live_execution_handler.h"

namespace zir {

namespace {

// These three are shared by every handler in the process. Each flag lets its warning through once,
// so the counter can reach 2 at most, however many runs or orders meet the condition.
std::atomic<std::uint64_t> timing_warnings{0};
std::atomic<bool> intraday_timing_warned{false};
std::atomic<bool> long_delay_warned{false};

// Whether a signal value asks for code 2 (finite, rounded and clamped to 1..255).
bool is_code_two(double value) {
  // A NaN or infinity never asks for code 2. Other values are rounded first and then clamped, so
  // 2.4 counts as 2, while 0 becomes 1 and 300 becomes 255.
  if (!std::isfinite(value)) return false;
  const double code = std::clamp(std::round(value), 1.0, 255.0);
  return code == 2.0;
}

// The values index signals.trade.sides directly, so their order has to match the order of that
// array.
enum TimingSide : std::size_t { kBuySide = 0, kSellSide = 1, kShortSide = 2, kCoverSide = 3 };

}  // namespace

// Relaxed order is enough because the number stands alone and no other data is published through
// it.
std::uint64_t live_timing_warnings_logged() noexcept { return timing_warnings.load(std::memory_order_relaxed); }

// The script's timing side of a role (shared with planning).
TradeSideSpec role_trade_timing(ZirOrderRole role, const LiveSignals& signals) {
  std::size_t side = kBuySide;
  switch (role) {
    case ZirOrderRole::Buy:
    case ZirOrderRole::ScaleInLong: side = kBuySide; break;
    case ZirOrderRole::Short:
    case ZirOrderRole::ScaleInShort: side = kShortSide; break;
    case ZirOrderRole::Sell: side = kSellSide; break;
    case ZirOrderRole::Cover: side = kCoverSide; break;
    // A scale-out normally follows its exit side, but code 2 moves it to the entry side: a sell
    // value of 2 gives a long scale-out the buy timing, and a cover value of 2 gives a short one
    // the short timing.
    case ZirOrderRole::ScaleOutLong: side = is_code_two(signals.sell_value) ? kBuySide : kSellSide; break;
    case ZirOrderRole::ScaleOutShort: side = is_code_two(signals.cover_value) ? kShortSide : kCoverSide; break;
  }
  return signals.trade.sides[side];
}

std::optional<BrokerOrderType> configured_order_type(const LiveExecutionConfig& config, ZirOrderRole role) {
  // The exit setting wins over the general override, and only for exit roles. An empty result
  // means that neither is set and the caller must choose.
  if (is_exit_role(role) && config.exit_order_type) return config.exit_order_type;
  return config.order_type_override;
}

BrokerOrderType LiveExecutionHandler::order_type_for_role(ZirOrderRole role, const LiveSignals& signals) const {
  // A configured type beats the script's timing, and the script is consulted only when the
  // configuration honours it. With a delay of 1 at the close, daily bars give market-on-close,
  // while other bar sizes give the configured default.
  if (const auto configured = configured_order_type(config, role)) return *configured;
  if (!config.honor_script_trade_timing) return config.order_type;
  const TradeSideSpec timing = role_trade_timing(role, signals);
  if (timing.delay == 0) return config.order_type;
  if (timing.delay == 1) {
    const bool auction_price = timing.price_type == kPriceClose || timing.price_type == kPriceOpen;
    if (config.bar_size.kind() == BarSize::Kind::Daily) {
      if (timing.price_type == kPriceClose) return BrokerOrderType::MarketOnClose;
      if (timing.price_type == kPriceOpen) return BrokerOrderType::MarketOnOpen;
      return config.order_type;
    }
    // The price type is tested first, so a next-bar order without an auction price does not use up
    // the single warning.
    if (auction_price && !intraday_timing_warned.exchange(true)) {
      timing_warnings.fetch_add(1, std::memory_order_relaxed);
      quenlor::log::warn(
          "ZIR next-bar trade timing is not a session auction on an intraday timeframe; using immediate configured "
          "order type",
          {{"bar_size", config.bar_size.to_string()}});
    }
    return config.order_type;
  }
  // Only delays other than 0 and 1 get here. They are not waited out: the configured type is
  // returned whether or not the warning is logged.
  if (!long_delay_warned.exchange(true)) {
    timing_warnings.fetch_add(1, std::memory_order_relaxed);
    quenlor::log::warn("ZIR live trade delay exceeds one bar; using immediate configured order type",
                       {{"delay", std::to_string(timing.delay)}});
  }
  return config.order_type;
}

std::optional<double> limit_price_for_order(BrokerSide side, BrokerOrderType type, std::optional<double> offset_bps,
                                            double reference) {
  // Other order types carry no limit price, so for them a bad reference or offset is not an error.
  if (type != BrokerOrderType::Limit && type != BrokerOrderType::StopLimit) return std::nullopt;
  if (!std::isfinite(reference) || reference <= 0) {
    throw InterpreterError::runtime("limit live order requires a finite positive reference price");
  }
  const double offset = offset_bps.value_or(0.0);
  if (!std::isfinite(offset)) throw InterpreterError::runtime("limit price offset bps must be finite");
  // A positive offset moves the price up for a side with a positive sign and down for a negative
  // one. With a reference of 200 and 10 basis points that is 200.20 or 199.80; a negative offset
  // swaps the directions.
  const double s = side_sign(side) < 0 ? -1.0 : 1.0;
  const double price = reference * (1.0 + s * offset / 10000.0);
  // A large offset can use up the whole price: 10000 basis points on a negative side gives zero,
  // which is refused here.
  if (!std::isfinite(price) || price <= 0) {
    throw InterpreterError::runtime("computed limit price must be finite and positive");
  }
  return std::round(price * 100.0) / 100.0;
}

double snap_to_increment(double price, double increment) {
  // With an unusable increment the price comes back unchanged instead of being divided by zero.
  if (!std::isfinite(increment) || increment <= 0) return price;
  // For example 10.03 at 0.05 is 200.6 steps, which rounds to 201 and gives 10.05; the next line
  // trims the product to eight decimals.
  const double snapped = std::round(price / increment) * increment;
  return std::round(snapped * 100000000.0) / 100000000.0;
}

double instrument_price_increment(const Brokerage& broker, const Ticker& ticker, double price) {
  // The instrument's own tick at this price is preferred. The broker is asked only when that tick
  // is missing, not finite or not positive, so its errors can surface only on that path.
  if (const auto tick = Instrument::resolve(ticker).tick_size_at(price); tick && std::isfinite(*tick) && *tick > 0) {
    return *tick;
  }
  return broker.price_increment(ticker, price);
}

void normalize_request_limit_price(OrderRequest& request, const Brokerage& broker) {
  // A missing or unusable limit price is left as it is; this step only snaps and does not
  // validate.
  if (!request.limit_price || !std::isfinite(*request.limit_price) || *request.limit_price <= 0) return;
  // A failed increment lookup must not stop the order: the error is logged and the request keeps
  // its computed price.
  try {
    const double increment = instrument_price_increment(broker, request.ticker, *request.limit_price);
    request.limit_price = snap_to_increment(*request.limit_price, increment);
  } catch (const std::exception& error) {
    quenlor::log::warn(
        std::string("price increment unavailable; sending the limit price as computed, unrounded: ") + error.what(),
        {{"ticker", request.ticker.to_string()}});
  }
}

std::string LiveExecutionHandler::oca_group(const Ticker& ticker) const {
  // The newest exit execution is part of the text the group is made from, so a newly booked exit
  // gives the exits that follow a different group input. Before the first exit the part after the
  // colon is empty.
  const std::optional<std::size_t> last_exit = accounting.newest_exit_position(config.run_id, ticker.to_string());
  return position_oca_group(config.run_id, ticker,
                            oca_nonce + ":" + (last_exit ? accounting.executions[*last_exit].execution_id : ""));
}

}  // namespace zir
