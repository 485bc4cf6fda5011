/*
 * Simulates a broker whose orders, fills and positions live in one JSON file; the object itself
 * holds nothing but the file's path. An operation goes through with_book, which takes the lock,
 * parses the book, runs a lambda on that copy and writes it back only if the operation is a
 * changing one and the lambda did not throw. Orders enter through place_order. Both fill and
 * apply_bar settle a price and a quantity and end in book_fill, which updates the order, the
 * position, the OCA siblings and the execution list in the same copy, so one write saves them
 * together.
 */
#include "zir/live_execution/sim/durable_sim_broker.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <utility>

#include "common/codec/codec_error.h"
#include "common/codec/json_pretty_writer.h"
#include "common/file_io.h"
#include "zir/broker/broker_record_rules.h"
#include "common/codec/json_value_codec.h"
#include "zir/broker/raw_json.h"
#include "zir/error/interpreter_error.h"

namespace zir {
namespace {

constexpr std::uint64_t kMaxBookBytes = std::uint64_t{1} << 30;
// Slack for sums of binary fractions: ten fills of 0.1 add up to 0.9999999999999999 and must still
// complete an order of 1. The same slack decides when a position is flat and when an OCA sibling
// has nothing left.
constexpr double kFilledTolerance = 1e-9;

[[noreturn]] void fail(std::string message) { throw InterpreterError::runtime(std::move(message)); }

[[noreturn]] void book_failure(const std::filesystem::path& book, const std::string& message) {
  fail("sim broker book " + book.string() + ": " + message);
}

UtcDateTime system_now() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

// The exclusive flock on "<book>.lock" for one operation.
class BookLock {
 public:
  // The lock sits on a file of its own because write_book renames a new file over the book: a lock
  // on the book would stay with the replaced file and no longer keep others out. Each BookLock
  // opens the file anew, so a second one on the same book waits even within one thread; operations
  // must not be nested.
  explicit BookLock(const std::filesystem::path& book) {
    std::filesystem::path lock_path = book;
    lock_path += ".lock";
    fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) book_failure(book, "cannot open its lock: " + quenlor::files::error_text(errno));
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      // Saved before close, which may overwrite errno. The close is done by hand because a
      // destructor does not run for an object whose constructor throws.
      const int code = errno;
      ::close(fd_);
      book_failure(book, "cannot lock it: " + quenlor::files::error_text(code));
    }
  }
  ~BookLock() {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }
  BookLock(const BookLock&) = delete;
  BookLock& operator=(const BookLock&) = delete;

 private:
  int fd_ = -1;
};

SimBook read_book(const std::filesystem::path& book) {
  std::string text;
  try {
    text = quenlor::files::read_regular_file(book, kMaxBookBytes);
  } catch (const quenlor::files::FileError& error) {
    book_failure(book, std::string("cannot read it: ") + error.what());
  }
  try {
    return quenlor::codec::read_json_text<SimBook>(text);
  } catch (const quenlor::codec::CodecError& error) {
    book_failure(book, std::string("cannot parse it: ") + error.what());
  }
}

void write_book(const std::filesystem::path& book, const SimBook& state) {
  std::string text;
  quenlor::codec::write_json_text_pretty(text, state);
  text.push_back('\n');
  try {
    quenlor::files::replace_file_atomically(book, text, 0600);
  } catch (const quenlor::files::FileError& error) {
    book_failure(book, std::string("cannot write it: ") + error.what());
  }
  // The rename holds across a power cut only once the folder is synced.
  const std::filesystem::path folder = book.has_parent_path() ? book.parent_path() : std::filesystem::path(".");
  // Syncing the file alone does not save the directory entry that the rename changed, so the
  // folder is opened and synced as well.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) book_failure(book, "cannot open its folder: " + quenlor::files::error_text(errno));
  const int code = ::fsync(dir) != 0 ? errno : 0;
  ::close(dir);
  if (code != 0) book_failure(book, "cannot sync its folder: " + quenlor::files::error_text(code));
}

// "SIM-" and the number; SimulatedBrokerage's ids.
std::string order_id_of(std::uint64_t number) { return "SIM-" + std::to_string(number); }

// The lookup shared by fill and reject. The reference points into book.orders, so it must not be
// used after an order is appended.
SimBookOrder& working_order(SimBook& book, const std::string& order_id) {
  SimBookOrder* found = book.find(order_id);
  if (found == nullptr) fail("simulated order not found: " + order_id);
  if (!is_working_status(found->order.status)) fail("simulated order is not working: " + order_id);
  return *found;
}

// Called before the lock is taken, so a bad request never touches the book. Numbers must be finite
// because JSON has no form for NaN or infinity.
void validate_recordable(const OrderRequest& request) {
  request.validate_for_broker();
  if (!request.all_finite()) fail("order request holds a number that is not finite");
}

// Shared by placing and amending. It leaves the id, status, filled quantity and raw record alone,
// so an amended order keeps its fills: with 40 filled, a new quantity of 100 leaves 60. A stop at
// 95 without a limit is listed with limit_price 95; the bar rule reads the request instead and
// still sees a stop.
void set_from_request(BrokerOrder& order, const OrderRequest& request, const SimBook& book) {
  order.ticker = request.ticker;
  order.account = request.account ? request.account : book.account;
  order.side = request.side;
  order.qty = request.qty;
  order.limit_price = request.limit_price ? request.limit_price : request.stop_price;
  order.order_ref = request.order_tag();
  order.reason = request.reason;
}

BrokerPosition* position_of(SimBook& book, const Ticker& ticker) {
  for (BrokerPosition& position : book.positions) {
    if (same_broker_instrument(position.ticker, ticker)) return &position;
  }
  return nullptr;
}

// Erasing shifts the vector, so pointers from position_of are no longer usable afterwards.
void remove_flat_positions(SimBook& book) {
  std::erase_if(book.positions, [](const BrokerPosition& p) { return std::abs(p.qty) <= kFilledTolerance; });
}

BrokerPosition new_position(const SimBook& book, const Ticker& ticker) {
  BrokerPosition position;
  position.ticker = ticker;
  position.account = book.account;
  position.currency = book.currency;
  position.adopted = true;
  return position;
}

// Moves the account's position by one fill: adding keeps a weighted
// average, reducing keeps the average, crossing through flat starts the new
// side at the fill's price.
void move_position(SimBook& book, const Ticker& ticker, double signed_qty, double price) {
  BrokerPosition* held = position_of(book, ticker);
  if (held == nullptr) {
    book.positions.push_back(new_position(book, ticker));
    held = &book.positions.back();
  }
  const double before = held->qty;
  const double after = before + signed_qty;
  // Opening or adding. Holding 10 at 100 and buying 10 at 110 gives (10*100 + 10*110) / 20 = 105;
  // from flat the formula reduces to the fill's price. Both quantities have the same sign here, so
  // the divisor is not zero as long as the fill's quantity is not.
  if (before == 0 || (before > 0) == (signed_qty > 0)) {
    held->avg_cost = (std::abs(before) * held->avg_cost + std::abs(signed_qty) * price) / std::abs(after);
  } else if ((after > kFilledTolerance && before < 0) || (after < -kFilledTolerance && before > 0)) {
    // Long 10 at 100 and selling 15 at 120 leaves short 5 at 120. Selling only 4 takes neither
    // branch: 6 remain at 100.
    held->avg_cost = price;
  }
  held->qty = after;
  remove_flat_positions(book);
}

// The entry must be an element of book.orders itself, not a copy, since the sibling loop
// recognises it by address. The quantity is not checked here; the callers settle it first.
BrokerExecution book_fill(SimBook& book, SimBookOrder& entry, double qty, double price, UtcDateTime time) {
  BrokerOrder& order = entry.order;
  BrokerExecution execution;
  execution.commission = BrokerCommission{0.0, book.currency};
  execution.execution_id = "SIMX-" + std::to_string(book.next_execution_number++);
  execution.order_id = order.order_id;
  execution.ticker = entry.request.ticker;
  execution.side = entry.request.side;
  execution.qty = qty;
  execution.price = price;
  execution.time = format_rfc3339_utc(time);
  execution.order_ref = order.order_ref;
  order.filled_qty += qty;
  // Measured against the order's total quantity, so several part fills add up: 40 and then 60 of
  // 100 ends as Filled.
  order.status = order.filled_qty >= order.qty - kFilledTolerance ? BrokerOrderStatus::Filled
                                                                  : BrokerOrderStatus::PartiallyFilled;
  move_position(book, entry.request.ticker, side_sign(entry.request.side) * qty, price);
  if (const std::optional<std::string>& group = entry.request.oca_group) {
    // OCA type 1 cancels the rest of the group; the reducing types take
    // the filled quantity off each working sibling, which ends once
    // nothing is left (a part fill of a stop leaves its target working
    // for the rest of the position).
    const bool cancels = entry.request.oca_type == 1;
    for (SimBookOrder& other : book.orders) {
      if (&other == &entry || other.request.oca_group != group || !is_working_status(other.order.status)) continue;
      // What the sibling would still have to fill once this fill is taken off. A target of 100
      // with 10 filled, after its stop fills 40, has 50 left.
      const double rest = other.order.qty - other.order.filled_qty - qty;
      if (cancels || rest <= kFilledTolerance) {
        other.order.status = BrokerOrderStatus::Cancelled;
        continue;
      }
      // The quantity is a total that includes what has filled, so that target becomes 10 + 50 =
      // 60. The request copy gets the same number to keep the two records of the order in step.
      other.order.qty = other.order.filled_qty + rest;
      other.request.qty = other.order.qty;
    }
  }
  book.executions.push_back(execution);
  return execution;
}

// Whether the order has left for the market: placed with transmit, or its
// bracket (its parent and the parent's children) holds an order placed with
// transmit, which sends the orders held before it. A parent held back for
// its children never fills while they have not come.
bool transmitted(const SimBook& book, const SimBookOrder& entry) {
  if (entry.request.transmit) return true;
  // The bracket is known by its parent's id, which for an order without a parent is its own. With
  // SIM-1 as parent and SIM-2 and SIM-3 as its children, transmit on SIM-3 alone releases all
  // three. The status of the transmitting order plays no part, so cancelling it does not hold the
  // others again.
  const std::string& root = entry.request.parent_ref ? *entry.request.parent_ref : entry.order.order_id;
  return std::any_of(book.orders.begin(), book.orders.end(), [&](const SimBookOrder& other) {
    return other.request.transmit && (other.order.order_id == root || other.request.parent_ref == root);
  });
}

bool buys(BrokerSide side) { return side_sign(side) > 0; }

// The price at which the bar fills the order, nothing when its rule is not met.
std::optional<double> bar_fill_price(const OrderRequest& request, const Bar& bar) {
  switch (request.order_type) {
    case BrokerOrderType::Market:
    case BrokerOrderType::MarketOnOpen:
      return bar.o;
    case BrokerOrderType::MarketOnClose:
      return bar.c;
    case BrokerOrderType::Limit: {
      // The limit must be present: dereferencing an empty optional is undefined. The same goes for
      // the stop price below.
      const double limit = *request.limit_price;
      // An open beyond the limit gives the better price. Buying at 100, a bar opening at 98 fills
      // at 98, while one opening at 103 with a low of 99 fills at 100.
      if (buys(request.side)) return bar.l <= limit ? std::optional(std::min(bar.o, limit)) : std::nullopt;
      return bar.h >= limit ? std::optional(std::max(bar.o, limit)) : std::nullopt;
    }
    case BrokerOrderType::Stop: {
      const double stop = *request.stop_price;
      // A gap through the stop fills at the worse open. Buying at stop 105, an open of 107 fills
      // at 107; an open of 103 with a high of 106 fills at 105.
      if (buys(request.side)) return bar.h >= stop ? std::optional(std::max(bar.o, stop)) : std::nullopt;
      return bar.l <= stop ? std::optional(std::min(bar.o, stop)) : std::nullopt;
    }
    case BrokerOrderType::StopLimit:
    case BrokerOrderType::Trailing:
    case BrokerOrderType::TrailingLimit:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

SimBookOrder* SimBook::find(std::string_view order_id) {
  for (SimBookOrder& entry : orders) {
    if (entry.order.order_id == order_id) return &entry;
  }
  return nullptr;
}

const SimBookOrder* SimBook::find(std::string_view order_id) const {
  // The non-const search changes nothing, so casting const away to reuse it is harmless, and the
  // result is const again for the caller.
  return const_cast<SimBook*>(this)->find(order_id);  // NOLINT(cppcoreguidelines-pro-type-const-cast)
}

void DurableSimBroker::create(const std::filesystem::path& book, const SimBook& initial) {
  if (book.has_parent_path()) {
    // A failure here is not reported at once: if the folder is still missing, opening the lock
    // file in it fails and gives the error.
    std::error_code ignored;
    std::filesystem::create_directories(book.parent_path(), ignored);
  }
  // Taken before the check, so that two creators cannot both find the place empty.
  const BookLock lock(book);
  std::error_code error;
  // Links are not followed, so even a dangling one counts as a file. A lookup that fails for
  // another reason also refuses, since its type is not not_found.
  if (std::filesystem::symlink_status(book, error).type() != std::filesystem::file_type::not_found) {
    book_failure(book, "a file is already there");
  }
  write_book(book, initial);
}

DurableSimBroker::DurableSimBroker(std::filesystem::path book) : book_(std::move(book)) {}

// The result is handed back only after the write has succeeded, so a caller never holds an order
// id that was not saved. With `changes` false, edits to the copy are dropped. The return type is
// deduced, so this definition must stay above the methods that call it.
template <class F>
auto DurableSimBroker::with_book(bool changes, F&& work) const {
  const BookLock lock(book_);
  SimBook state = read_book(book_);
  if constexpr (std::is_void_v<decltype(work(state))>) {
    work(state);
    if (changes) write_book(book_, state);
  } else {
    auto result = work(state);
    if (changes) write_book(book_, state);
    return result;
  }
}

SimBook DurableSimBroker::read_locked() const {
  return with_book(false, [](SimBook& state) { return state; });
}

SimBook DurableSimBroker::book() const { return read_locked(); }

// The callback runs under the lock. It must not call this broker or another one on the same book,
// as that call would wait for a lock that is not released until the callback returns.
void DurableSimBroker::edit(const std::function<void(SimBook&)>& change) const {
  with_book(true, [&](SimBook& state) { change(state); });
}

// Each getter reads the book separately, so another process may change it between two calls;
// account_snapshot takes its values from a single read.
double DurableSimBroker::get_cash_balance() const { return read_locked().cash; }

std::vector<BrokerPosition> DurableSimBroker::get_account_holdings() const { return read_locked().positions; }

std::vector<BrokerOrder> DurableSimBroker::get_open_orders() const {
  std::vector<BrokerOrder> out;
  // Binding the loop to a member of the returned book keeps the whole temporary alive until the
  // loop ends.
  for (const SimBookOrder& entry : read_locked().orders) {
    if (is_working_status(entry.order.status)) out.push_back(entry.order);
  }
  return out;
}

std::vector<BrokerOrder> DurableSimBroker::get_completed_orders() const {
  std::vector<BrokerOrder> out;
  for (const SimBookOrder& entry : read_locked().orders) {
    if (!is_working_status(entry.order.status)) out.push_back(entry.order);
  }
  return out;
}

std::vector<BrokerExecution> DurableSimBroker::get_executions() const { return read_locked().executions; }

std::string DurableSimBroker::place_order(const OrderRequest& request) const {
  validate_recordable(request);
  return with_book(true, [&](SimBook& state) {
    // Matched on the exact text of to_string. The throw comes before a number is taken and skips
    // the write.
    if (const auto refused = state.reject_tickers.find(request.ticker.to_string());
        refused != state.reject_tickers.end()) {
      throw InterpreterError(InterpreterError::BrokerOrderRejected{refused->second});
    }
    SimBookOrder entry;
    set_from_request(entry.order, request, state);
    entry.order.status = BrokerOrderStatus::Submitted;
    entry.order.order_id = order_id_of(state.next_order_number++);
    entry.request = request;
    // apply_bar fills only orders placed strictly before the bar, so one placed after the 10:00
    // bar, with the clock at 10:00, waits for a later bar. Without a clock the system's time is
    // used, and bars stamped in the past then do not fill the order.
    entry.placed_at = state.clock.value_or(system_now());
    // A bracket child names its parent in the broker's own record, as a
    // real broker's order listing does.
    if (request.parent_ref) entry.order.raw = RawJson(quenlor::codec::JsonValue{{"parentId", *request.parent_ref}});
    state.orders.push_back(entry);
    return entry.order.order_id;
  });
}

BrokerOrderStatus DurableSimBroker::await_order_ack(const std::string& order_id, UtcDateTime) const {
  const SimBook state = read_locked();
  const SimBookOrder* found = state.find(order_id);
  return found == nullptr ? BrokerOrderStatus::Unknown : found->order.status;
}

// Only the named order changes. Children of a cancelled parent stay working, but apply_bar passes
// over them because the parent is not Filled.
void DurableSimBroker::cancel_order(const std::string& order_id) const {
  with_book(true, [&](SimBook& state) {
    SimBookOrder* found = state.find(order_id);
    if (found != nullptr && is_working_status(found->order.status)) found->order.status = BrokerOrderStatus::Cancelled;
  });
}

// The id and placed_at stay, so an amended order keeps its place in the fill order and is open to
// the same bars as before.
std::string DurableSimBroker::amend_order(const std::string& order_id, const OrderRequest& request) const {
  validate_recordable(request);
  return with_book(true, [&](SimBook& state) {
    SimBookOrder* found = state.find(order_id);
    if (found == nullptr) fail("simulated order not found for amend: " + order_id);
    if (!is_working_status(found->order.status)) fail("simulated order is not working: " + order_id);
    set_from_request(found->order, request, state);
    found->request = request;
    return order_id;
  });
}

BrokerAccountSnapshot DurableSimBroker::account_snapshot() const {
  const SimBook state = read_locked();
  if (state.fail_snapshot) fail(*state.fail_snapshot);
  BrokerAccountSnapshot snapshot;
  snapshot.account = state.account;
  // A cash value that is not finite is left out of the snapshot rather than reported as a balance.
  if (std::isfinite(state.cash)) snapshot.cash_balance = state.cash;
  snapshot.currency = state.currency;
  snapshot.positions = state.positions;
  for (const SimBookOrder& entry : state.orders) {
    if (is_working_status(entry.order.status)) snapshot.open_orders.push_back(entry.order);
  }
  return snapshot;
}

bool DurableSimBroker::supports_protective_oca() const noexcept {
  // An exception leaving a noexcept function ends the process, so a failed lock, read or parse is
  // caught here and answered by the base class.
  try {
    return read_locked().capabilities.protective_oca;
  } catch (...) {
    return Brokerage::supports_protective_oca();
  }
}

bool DurableSimBroker::supports_execution_reconciliation() const noexcept {
  try {
    return read_locked().capabilities.execution_reconciliation;
  } catch (...) {
    return Brokerage::supports_execution_reconciliation();
  }
}

bool DurableSimBroker::manages_bracket_children() const noexcept {
  try {
    return read_locked().capabilities.manages_bracket_children;
  } catch (...) {
    return Brokerage::manages_bracket_children();
  }
}

BrokerExecution DurableSimBroker::fill(const std::string& order_id, double price, std::optional<double> qty,
                                       std::optional<UtcDateTime> time) const {
  if (!std::isfinite(price) || price <= 0) fail("fill price must be a finite positive number");
  return with_book(true, [&](SimBook& state) {
    SimBookOrder& entry = working_order(state, order_id);
    // Only the hold is checked, not the parent's status, so a child can be filled by hand before
    // its parent; apply_bar is the one that waits.
    if (!transmitted(state, entry)) fail("simulated order is held until its bracket is transmitted: " + order_id);
    const double left = entry.order.qty - entry.order.filled_qty;
    const double filled = qty.value_or(left);
    if (!std::isfinite(filled) || filled <= 0 || filled > left + kFilledTolerance) {
      // to_string writes six decimals, so the zeros and a bare point are trimmed: "60.000000"
      // becomes "60" and "2.500000" becomes "2.5".
      std::string text = std::to_string(left);
      text.erase(text.find_last_not_of('0') + 1);
      if (text.ends_with('.')) text.pop_back();
      fail("fill quantity must be positive and at most the " + text + " left of " + order_id);
    }
    // A time given by hand is recorded on the execution only and does not move the clock.
    return book_fill(state, entry, filled, price, time.value_or(state.clock.value_or(system_now())));
  });
}

std::vector<BrokerExecution> DurableSimBroker::apply_bar(const Ticker& ticker, const Bar& bar) const {
  return with_book(true, [&](SimBook& state) {
    std::vector<BrokerExecution> fills;
    const std::string key = ticker.to_string();
    // Once a ticker has a time of its own, the clock no longer matters for it. If another ticker
    // moved the clock to 10:05, this one may still go from 10:00 to 10:01. Its first bar must not
    // be behind the clock, though an equal time is accepted.
    if (const auto last = state.bar_times.find(key); last != state.bar_times.end()) {
      if (bar.t <= last->second) return fills;
    } else if (state.clock && bar.t < *state.clock) {
      return fills;
    }
    // Recorded even when nothing fills, so sending the same bar again returns an empty list
    // instead of filling twice.
    state.bar_times[key] = bar.t;
    if (!state.clock || *state.clock < bar.t) state.clock = bar.t;
    for (SimBookOrder& entry : state.orders) {
      // The status is read afresh at each step because an earlier book_fill in this loop may have
      // cancelled a later sibling. If a bar reaches both the stop and the target of a group, the
      // one placed first fills first. book_fill adds no orders, so the loop's references hold.
      if (!is_working_status(entry.order.status) || entry.placed_at >= bar.t) continue;
      if (!same_broker_instrument(entry.request.ticker, ticker) || !transmitted(state, entry)) continue;
      if (const std::optional<std::string>& parent = entry.request.parent_ref) {
        // Looked up during the loop, so a parent filled by this bar releases children placed after
        // it for the same bar. A parent id the book does not hold keeps the child from filling.
        const SimBookOrder* parent_entry = state.find(*parent);
        if (parent_entry == nullptr || parent_entry->order.status != BrokerOrderStatus::Filled) continue;
      }
      const std::optional<double> price = bar_fill_price(entry.request, bar);
      if (!price) continue;
      fills.push_back(book_fill(state, entry, entry.order.qty - entry.order.filled_qty, *price, bar.t));
    }
    return fills;
  });
}

// Any part already filled stays on the order, and its executions and position are not undone.
BrokerOrder DurableSimBroker::reject(const std::string& order_id, std::optional<std::string> reason) const {
  return with_book(true, [&](SimBook& state) {
    SimBookOrder& entry = working_order(state, order_id);
    entry.order.status = BrokerOrderStatus::Rejected;
    entry.order.rejection_reason = reason.value_or("rejected by the simulated broker");
    return entry.order;
  });
}

std::optional<BrokerPosition> DurableSimBroker::set_position(const Ticker& ticker, double qty,
                                                             std::optional<double> avg_cost) const {
  if (!std::isfinite(qty)) fail("position quantity must be a finite number");
  if (avg_cost && !std::isfinite(*avg_cost)) fail("position average cost must be a finite number");
  return with_book(true, [&](SimBook& state) -> std::optional<BrokerPosition> {
    BrokerPosition* held = position_of(state, ticker);
    if (held == nullptr) {
      state.positions.push_back(new_position(state, ticker));
      held = &state.positions.back();
    }
    held->qty = qty;
    if (avg_cost) held->avg_cost = *avg_cost;
    std::optional<BrokerPosition> out;
    // Copied before the flat positions are erased, since `held` may point at an erased or shifted
    // element afterwards.
    if (std::abs(qty) > kFilledTolerance) out = *held;
    remove_flat_positions(state);
    return out;
  });
}

}  // namespace zir
