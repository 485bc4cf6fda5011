/*
 * Keeps an in-memory book of orders keyed by number and answers the brokerage calls from it.
 * Placing and amending both validate the request first, map it through one shared helper and lock
 * the book just for the map access. Cancelling and amending turn the text id back into the numeric
 * key. The interface's methods are const, which is why the book, its mutex and the counter are
 * mutable.
 */
#include "zir/broker/simulated_brokerage.h"

#include <charconv>
#include <cmath>

#include "zir/error/interpreter_error.h"

namespace zir {
namespace {

constexpr std::string_view kSimulatedIdPrefix = "SIM-";

// The number of an id this broker issued: "SIM-" and a decimal number
// without leading zeros; nothing for any other text.
std::optional<std::uint64_t> simulated_order_number(std::string_view id) noexcept {
  if (!id.starts_with(kSimulatedIdPrefix)) return std::nullopt;
  const std::string_view digits = id.substr(kSimulatedIdPrefix.size());
  // Numbers start at 1 and are written without padding, so each order has exactly one id text;
  // accepting "SIM-07" would give order 7 a second name.
  if (digits.empty() || digits[0] == '0') return std::nullopt;
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // "SIM-12x" stops parsing at the x, leaving end short of the text, and a number too large for 64
  // bits sets error; both count as foreign ids.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return number;
}

void validate_recordable(const OrderRequest& request) {
  request.validate_for_broker();
  if (!request.all_finite()) throw InterpreterError::runtime("order request holds a number that is not finite");
}

}  // namespace

SimulatedBrokerage::SimulatedBrokerage(std::optional<std::string> account, double cash)
    : account_(std::move(account)), cash_(cash) {}

double SimulatedBrokerage::get_cash_balance() const { return cash_; }

std::vector<BrokerPosition> SimulatedBrokerage::get_account_holdings() const { return {}; }

std::vector<BrokerOrder> SimulatedBrokerage::get_open_orders() const {
  const std::lock_guard lock(orders_mutex_);
  std::vector<BrokerOrder> out;
  out.reserve(orders_.size());
  // The map iterates by ascending number, and the orders are copied under the lock, so the
  // caller's list is unaffected by later changes.
  for (const auto& [number, order] : orders_) out.push_back(order);
  return out;
}

// Sets just the fields that placing and amending share; id, status, filled quantity and reason are
// left to the caller.
void SimulatedBrokerage::fill_from_request(BrokerOrder& order, const OrderRequest& request) const {
  order.ticker = request.ticker;
  order.account = request.account ? request.account : account_;
  order.side = request.side;
  order.qty = request.qty;
  // A request with limit 101 and stop 99 records 101; one with a stop of 99 alone records 99.
  order.limit_price = request.limit_price ? request.limit_price : request.stop_price;
  order.order_ref = request.order_tag();
}

std::string SimulatedBrokerage::place_order(const OrderRequest& request) const {
  validate_recordable(request);
  BrokerOrder order;
  fill_from_request(order, request);
  order.filled_qty = 0;
  order.status = BrokerOrderStatus::Submitted;
  order.reason = request.reason;
  // Relaxed order is enough because the counter only has to hand out distinct numbers; the mutex
  // guards the book itself. Validation has already passed, so a refused request uses up no number.
  const std::uint64_t number = next_order_number_.fetch_add(1, std::memory_order_relaxed);
  order.order_id = std::string(kSimulatedIdPrefix) + std::to_string(number);
  // Copied before the order, id included, is moved into the map.
  std::string id = order.order_id;
  {
    const std::lock_guard lock(orders_mutex_);
    orders_.emplace(number, std::move(order));
  }
  return id;
}

void SimulatedBrokerage::cancel_order(const std::string& order_id) const {
  const std::optional<std::uint64_t> number = simulated_order_number(order_id);
  if (!number) return;
  const std::lock_guard lock(orders_mutex_);
  orders_.erase(*number);
}

std::string SimulatedBrokerage::amend_order(const std::string& order_id, const OrderRequest& request) const {
  validate_recordable(request);
  // The new form is built outside the lock; only the swap happens under it.
  BrokerOrder amended;
  fill_from_request(amended, request);
  const std::optional<std::uint64_t> number = simulated_order_number(order_id);
  {
    const std::lock_guard lock(orders_mutex_);
    // An id that does not parse is treated like an unknown number and ends at the throw below.
    const auto found = number ? orders_.find(*number) : orders_.end();
    if (found != orders_.end()) {
      BrokerOrder& order = found->second;
      // Assigned field by field, since replacing the whole order would wipe the id, status, filled
      // quantity and reason set when it was placed.
      order.ticker = std::move(amended.ticker);
      order.account = std::move(amended.account);
      order.side = amended.side;
      order.qty = amended.qty;
      order.limit_price = amended.limit_price;
      order.order_ref = std::move(amended.order_ref);
      return order_id;
    }
  }
  throw InterpreterError::runtime("simulated order not found for amend: " + order_id);
}

BrokerAccountSnapshot SimulatedBrokerage::account_snapshot() const {
  BrokerAccountSnapshot snapshot;
  snapshot.account = account_;
  const double cash = get_cash_balance();
  if (std::isfinite(cash)) snapshot.cash_balance = cash;
  snapshot.positions = get_account_holdings();
  // get_open_orders takes the mutex itself and std::mutex is not recursive, so the snapshot must
  // not hold it here.
  snapshot.open_orders = get_open_orders();
  return snapshot;
}

}  // namespace zir
