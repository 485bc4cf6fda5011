// RunAccounting: taking in a run's executions, its P&L in the capital
// currency and the realized P&L per contract.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "zir/accounting/accounting_records.h"
#include "zir/accounting/money.h"
#include "zir/broker/broker_record_rules.h"
#include "zir/broker/order_tag.h"
#include "zir/error/interpreter_error.h"

namespace zir {
namespace {

constexpr double kQtyEpsilon = std::numeric_limits<double>::epsilon();

[[noreturn]] void refuse_accounting(std::string message) { throw InterpreterError::runtime(std::move(message)); }

double signed_qty(const BrokerExecution& execution) {
  return side_sign(*execution.side) > 0 ? execution.qty : -execution.qty;
}

bool usable_amounts(const BrokerExecution& execution) {
  return std::isfinite(execution.qty) && execution.qty > 0 && std::isfinite(execution.price) && execution.price > 0;
}

// The executions in accounting order: untimed first, then by the time's
// text, ties in stored order.
std::vector<const BrokerExecution*> in_execution_order(const std::vector<BrokerExecution>& executions) {
  std::vector<const BrokerExecution*> ordered;
  ordered.reserve(executions.size());
  for (const BrokerExecution& execution : executions) ordered.push_back(&execution);
  std::stable_sort(ordered.begin(), ordered.end(), [](const BrokerExecution* a, const BrokerExecution* b) {
    if (!a->time || !b->time) return !a->time && b->time.has_value();
    return *a->time < *b->time;
  });
  return ordered;
}

// The ticker text an instrument's marks are filed under: the tag's, when the
// first execution carries the run's tag, else the display text.
std::string mark_key_of(const BrokerExecution& execution) {
  if (execution.order_ref) {
    if (std::optional<OrderTag> tag = parse_order_tag(*execution.order_ref)) return std::move(tag->ticker);
  }
  return execution.ticker->to_string();
}

// One instrument's position at average cost.
struct PositionBook {
  std::string mark_key;
  Ticker ticker;
  double net_qty = 0;
  double avg_price = 0;
  double realized = 0;

  // Applies a fill of signed quantity q at price p; returns the realized P&L.
  double apply(double q, double p, double point_value) {
    const double n = net_qty;
    const double next = n + q;
    double realized_now = 0;
    if (n == 0 || (q > 0) == (n > 0)) {
      avg_price = (std::fabs(n) * avg_price + std::fabs(q) * p) / std::fabs(next);
    } else {
      const double sign = n > 0 ? 1.0 : -1.0;
      realized_now = point_value * std::min(std::fabs(q), std::fabs(n)) * sign * (p - avg_price);
      if (next == 0) {
        avg_price = 0;
      } else if ((next > 0) != (n > 0)) {
        avg_price = p;
      }
    }
    net_qty = next;
    realized += realized_now;
    return realized_now;
  }
};

// Position books by ticker, in order of first appearance.
class PositionBooks {
 public:
  PositionBook& of(const BrokerExecution& execution) {
    const auto [slot, added] = index_.try_emplace(*execution.ticker, books_.size());
    if (added) books_.push_back(PositionBook{mark_key_of(execution), *execution.ticker});
    return books_[slot->second];
  }
  std::vector<PositionBook>& books() noexcept { return books_; }

 private:
  std::unordered_map<Ticker, std::size_t> index_;
  std::vector<PositionBook> books_;
};

double broker_confirmed_qty(const Ticker& ticker, const BrokerAccountSnapshot& snapshot) {
  double total = 0;
  for (const BrokerPosition& position : snapshot.positions) {
    if (same_broker_instrument(position.ticker, ticker)) total += position.qty;
  }
  return total;
}

double mark_of(const PositionBook& book, const std::map<std::string, double>& marks,
               const BrokerAccountSnapshot& snapshot) {
  std::optional<double> mark;
  bool found = false;
  if (const auto at = marks.find(book.mark_key); at != marks.end()) {
    mark = at->second;
    found = true;
  } else if (const auto by_text = marks.find(book.ticker.to_string()); by_text != marks.end()) {
    mark = by_text->second;
    found = true;
  } else {
    for (const BrokerPosition& position : snapshot.positions) {
      if (!same_broker_instrument(position.ticker, book.ticker)) continue;
      mark = position.market_price;
      found = true;
      break;
    }
  }
  if (!found || !mark || !std::isfinite(*mark) || *mark <= 0) {
    refuse_accounting("mark missing for " + book.ticker.to_string() + "; risk cannot be measured");
  }
  return *mark;
}

}  // namespace

std::optional<ExecutionRevision> execution_revision(std::string_view execution_id) noexcept {
  const std::size_t dot = execution_id.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view digits = execution_id.substr(dot + 1);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t revision = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), revision);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return ExecutionRevision{dot, revision};
}

namespace {

// Everything but the id of an execution appended at `at`.
void index_appended_rest(ExecutionPositions& index, const BrokerExecution& execution, std::size_t at) {
  if (const std::optional<ExecutionRevision> revision = execution_revision(execution.execution_id)) {
    index.by_revision_base.try_emplace(execution.execution_id.substr(0, revision->base_length), at);
  }
  OrderFills& fills = index.by_order[execution.order_id];
  fills.positions.push_back(at);
  fills.filled += std::fabs(execution.qty);
}

// The order's sum taken again over its positions, in the book's order.
void resum_order(OrderFills& fills, const std::vector<BrokerExecution>& executions) {
  fills.filled = 0;
  for (const std::size_t i : fills.positions) fills.filled += std::fabs(executions[i].qty);
}

// The index brought up to the list: rebuilt when the list is not the one it
// was built over (fewer or other executions than it covers), else extended
// by the executions appended since.
const ExecutionPositions& accounting_positions_now(const RunAccounting& accounting) {
  ExecutionPositions& index = accounting.positions;
  const std::vector<BrokerExecution>& list = accounting.executions;
  const bool same_prefix = index.indexed <= list.size() &&
                           (index.indexed == 0 ? index.by_id.empty() : list[index.indexed - 1].execution_id == index.last_id);
  if (!same_prefix) index = ExecutionPositions{};
  for (std::size_t at = index.indexed; at < list.size(); ++at) {
    index.by_id.try_emplace(list[at].execution_id, at);
    index_appended_rest(index, list[at], at);
  }
  index.indexed = list.size();
  index.last_id = list.empty() ? std::string() : list.back().execution_id;
  return index;
}

void erase_accounting_position(std::vector<std::size_t>& positions, std::size_t at) {
  const auto found = std::lower_bound(positions.begin(), positions.end(), at);
  if (found != positions.end() && *found == at) positions.erase(found);
}

}  // namespace

RunAccounting::IngestOutcome RunAccounting::ingest(BrokerExecution execution) {
  ExecutionPositions& index = const_cast<ExecutionPositions&>(accounting_positions_now(*this));  // NOLINT
  // One lookup finds a held id and files a new one at once.
  const auto [slot, fresh] = index.by_id.try_emplace(execution.execution_id, executions.size());
  if (!fresh) {
    if (execution.commission) executions[slot->second].commission = std::move(execution.commission);
    return {};
  }
  if (const std::optional<ExecutionRevision> incoming = execution_revision(execution.execution_id)) {
    const std::string base = execution.execution_id.substr(0, incoming->base_length);
    if (const auto found = index.by_revision_base.find(base); found != index.by_revision_base.end()) {
      const std::size_t at = found->second;
      BrokerExecution& held = executions[at];
      const std::optional<ExecutionRevision> stored = execution_revision(held.execution_id);
      if (stored && incoming->revision <= stored->revision) {
        index.by_id.erase(slot);
        return {IngestOutcome::Kind::Stale, {}};
      }
      slot->second = at;
      std::string old_id = std::move(held.execution_id);
      converted_fees.erase(old_id);
      index.by_id.erase(old_id);
      OrderFills& old_fills = index.by_order[held.order_id];
      if (held.order_id != execution.order_id) {
        erase_accounting_position(old_fills.positions, at);
        std::vector<std::size_t>& positions = index.by_order[execution.order_id].positions;
        positions.insert(std::lower_bound(positions.begin(), positions.end(), at), at);
      }
      const std::string old_order = held.order_id;
      held = std::move(execution);
      // Its tag may differ from the one it replaces.
      index.newest_exit.clear();
      index.exits_indexed = 0;
      resum_order(index.by_order[old_order], executions);
      resum_order(index.by_order[held.order_id], executions);
      if (at + 1 == executions.size()) index.last_id = held.execution_id;
      return {IngestOutcome::Kind::Superseded, std::move(old_id)};
    }
  }
  if (executions.size() >= kMaxAccountedExecutions) {
    index.by_id.erase(slot);
    overflowed = true;
    return {};
  }
  const std::size_t at = executions.size();
  executions.push_back(std::move(execution));
  index_appended_rest(index, executions.back(), at);
  index.indexed = executions.size();
  index.last_id = executions.back().execution_id;
  return {};
}

bool RunAccounting::holds(std::string_view execution_id) const {
  const ExecutionPositions& index = accounting_positions_now(*this);
  return index.by_id.find(std::string(execution_id)) != index.by_id.end();
}

const std::vector<std::size_t>& RunAccounting::positions_of_order(std::string_view order_id) const {
  static const std::vector<std::size_t> kNone;
  const ExecutionPositions& index = accounting_positions_now(*this);
  const auto found = index.by_order.find(std::string(order_id));
  return found == index.by_order.end() ? kNone : found->second.positions;
}

std::optional<std::size_t> RunAccounting::newest_exit_position(std::string_view run_id,
                                                               std::string_view ticker_key) const {
  ExecutionPositions& index = const_cast<ExecutionPositions&>(accounting_positions_now(*this));  // NOLINT
  for (std::size_t at = index.exits_indexed; at < executions.size(); ++at) {
    const std::optional<std::string>& ref = executions[at].order_ref;
    if (!ref) continue;
    const std::optional<OrderTag> tag = parse_order_tag(*ref);
    if (!tag || tag->role == OrderRole::Entry) continue;
    std::string key = tag->run_id;
    key += '\n';
    key += tag->ticker;
    index.newest_exit.insert_or_assign(std::move(key), at);
  }
  index.exits_indexed = executions.size();
  std::string key(run_id);
  key += '\n';
  key += ticker_key;
  const auto found = index.newest_exit.find(key);
  if (found == index.newest_exit.end()) return std::nullopt;
  return found->second;
}

double RunAccounting::filled_qty_of_orders(std::span<const std::string> order_ids) const {
  const ExecutionPositions& index = accounting_positions_now(*this);
  if (order_ids.size() == 1) {  // the common case, kept summed as fills arrive
    const auto found = index.by_order.find(order_ids.front());
    return found == index.by_order.end() ? 0.0 : found->second.filled;
  }
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < order_ids.size(); ++i) {
    if (std::find(order_ids.begin(), order_ids.begin() + static_cast<std::ptrdiff_t>(i), order_ids[i]) !=
        order_ids.begin() + static_cast<std::ptrdiff_t>(i)) {
      continue;
    }
    const std::vector<std::size_t>& of_order = positions_of_order(order_ids[i]);
    at.insert(at.end(), of_order.begin(), of_order.end());
  }
  std::sort(at.begin(), at.end());
  double total = 0;
  for (const std::size_t i : at) total += std::fabs(executions[i].qty);
  return total;
}

double RunAccounting::pnl(std::string_view capital, const std::map<std::string, double>& marks,
                          const BrokerAccountSnapshot& snapshot, UtcDateTime now) {
  if (overflowed) refuse_accounting("execution accounting limit reached; new risk blocked");
  double total = 0;
  PositionBooks books;
  for (const BrokerExecution* execution : in_execution_order(executions)) {
    if (!execution->ticker) refuse_accounting("execution instrument unknown");
    validate_instrument_currency(*execution->ticker, capital);
    if (!execution->side) refuse_accounting("execution side unknown");
    if (!usable_amounts(*execution)) refuse_accounting("invalid execution quantity or price");
    PositionBook& book = books.of(*execution);
    const double point_value = contract_point_value(*execution->ticker);
    total += book.apply(signed_qty(*execution), execution->price, point_value);
    if (!execution->commission) refuse_accounting("broker commission pending; new risk is blocked until fees are known");
    const BrokerCommission& commission = *execution->commission;
    const auto cached = converted_fees.find(execution->execution_id);
    if (cached != converted_fees.end() && cached->second.amount == commission.amount &&
        cached->second.currency == commission.currency && cached->second.capital == capital) {
      total -= cached->second.converted;
      continue;
    }
    const double converted = convert_account_money(commission.currency, capital, snapshot, now, commission.amount);
    ConvertedFee fee{commission.amount, commission.currency, std::string(capital), converted, snapshot.currency, {},
                     now};
    for (const BrokerFxRate& rate : snapshot.fx_rates) {
      if (rate.currency == commission.currency || rate.currency == capital) fee.fx_rates.push_back(rate);
    }
    converted_fees.insert_or_assign(execution->execution_id, std::move(fee));
    total -= converted;
  }
  for (const PositionBook& book : books.books()) {
    if (std::fabs(book.net_qty) <= kQtyEpsilon) continue;
    const double confirmed = broker_confirmed_qty(book.ticker, snapshot);
    if (!(book.net_qty * confirmed > 0)) continue;
    const double sign = book.net_qty > 0 ? 1.0 : -1.0;
    const double measured = sign * std::min(std::fabs(book.net_qty), std::fabs(confirmed));
    if (std::fabs(measured) <= kQtyEpsilon) continue;
    const double mark = mark_of(book, marks, snapshot);
    total += measured * (mark - book.avg_price) * contract_point_value(book.ticker);
  }
  if (!std::isfinite(total)) refuse_accounting("non-finite run P&L");
  return total;
}

std::vector<RunAccounting::ContractRealization> RunAccounting::realized_by_contract() const {
  PositionBooks books;
  for (const BrokerExecution* execution : in_execution_order(executions)) {
    if (!execution->ticker || !execution->side || !usable_amounts(*execution)) continue;
    double point_value = 0;
    try {
      point_value = contract_point_value(*execution->ticker);
    } catch (const InterpreterError&) {
      continue;
    }
    PositionBook& book = books.of(*execution);
    book.apply(signed_qty(*execution), execution->price, point_value);
    if (!execution->commission) continue;
    const BrokerCommission& commission = *execution->commission;
    const auto cached = converted_fees.find(execution->execution_id);
    const bool converted = cached != converted_fees.end() && cached->second.amount == commission.amount &&
                           cached->second.currency == commission.currency;
    book.realized -= converted ? cached->second.converted : commission.amount;
  }
  std::vector<ContractRealization> out;
  out.reserve(books.books().size());
  for (PositionBook& book : books.books()) {
    out.push_back(ContractRealization{std::move(book.mark_key), std::move(book.ticker), book.net_qty, book.realized});
  }
  return out;
}

}  // namespace zir
