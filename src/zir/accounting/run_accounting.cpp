// RunAccounting: taking in a run's executions, its P&L in the capital
// currency and the realized P&L per contract.
#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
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

// Accounting order: untimed first, then by the time's text, ties in stored
// order.
bool accounted_before(const std::vector<BrokerExecution>& executions, std::size_t a, std::size_t b) {
  const std::optional<std::string>& at = executions[a].time;
  const std::optional<std::string>& bt = executions[b].time;
  if (at.has_value() != bt.has_value()) return !at.has_value();
  if (at) {
    if (const int order = at->compare(*bt); order != 0) return order < 0;
  }
  return a < b;
}

// The ticker text an instrument's marks are filed under: the tag's, when the
// first execution carries the run's tag, else the display text.
std::string mark_key_of(const BrokerExecution& execution) {
  if (execution.order_ref) {
    if (std::optional<OrderTag> tag = parse_order_tag(*execution.order_ref)) return std::move(tag->ticker);
  }
  return execution.ticker->to_string();
}

}  // namespace

// The fold's types are kept out of the anonymous namespace: AccountingFolds,
// declared in the header, holds them.
namespace run_fold {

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
  const std::vector<PositionBook>& books() const noexcept { return books_; }

 private:
  std::unordered_map<Ticker, std::size_t> index_;
  std::vector<PositionBook> books_;
};

// The books after a prefix of the executions in accounting order, with the
// running total of pnl (realized less fees; realized_by_contract keeps its
// figures in the books).
struct FoldState {
  PositionBooks books;
  double total = 0;
};

// How often a fold keeps its state: a change before the folded point folds
// again at most this many executions before it.
constexpr std::size_t kFoldStride = 256;

// One fold over the accounting order: `now` holds the first `done`
// positions; saved[j] the first j * kFoldStride.
struct Fold {
  std::size_t done = 0;
  FoldState now;
  std::vector<FoldState> saved{FoldState{}};

  void reset() { invalidate_from(0); }
  // Forgets everything folded at `position` and after.
  void invalidate_from(std::size_t position) {
    if (position >= done) return;
    const std::size_t keep = position / kFoldStride;
    now = saved[keep];
    saved.resize(keep + 1);
    done = keep * kFoldStride;
  }
  void advance() {
    ++done;
    if (done % kFoldStride == 0) saved.push_back(now);
  }
};

}  // namespace run_fold

struct AccountingFolds {
  std::vector<std::size_t> order;  // positions in the list, in accounting order
  run_fold::Fold pnl;
  std::string pnl_capital;  // the capital `pnl` was folded in
  run_fold::Fold realized;

  void changed_from(std::size_t at) {
    pnl.invalidate_from(at);
    realized.invalidate_from(at);
  }
};

AccountingFoldCache::AccountingFoldCache() noexcept = default;
AccountingFoldCache::~AccountingFoldCache() = default;
AccountingFoldCache::AccountingFoldCache(const AccountingFoldCache&) noexcept {}
AccountingFoldCache& AccountingFoldCache::operator=(const AccountingFoldCache& other) noexcept {
  if (this != &other) folds.reset();
  return *this;
}
AccountingFoldCache::AccountingFoldCache(AccountingFoldCache&&) noexcept = default;
AccountingFoldCache& AccountingFoldCache::operator=(AccountingFoldCache&&) noexcept = default;

namespace {

// Where execution `at` sits in the accounting order (its time as filed).
std::size_t order_position(const AccountingFolds& folds, const std::vector<BrokerExecution>& executions,
                           std::size_t at) {
  return static_cast<std::size_t>(
      std::lower_bound(folds.order.begin(), folds.order.end(), at,
                       [&](std::size_t x, std::size_t y) { return accounted_before(executions, x, y); }) -
      folds.order.begin());
}

// Files execution `at` (appended, or changed in place after unfiling) in the
// accounting order and drops what was folded from its place on.
void file_in_order(AccountingFolds& folds, const std::vector<BrokerExecution>& executions, std::size_t at) {
  const std::size_t position = order_position(folds, executions, at);
  folds.order.insert(folds.order.begin() + static_cast<std::ptrdiff_t>(position), at);
  folds.changed_from(position);
}

// Takes execution `at` out of the accounting order before it changes in
// place; returns the place it had.
std::size_t unfile_from_order(AccountingFolds& folds, const std::vector<BrokerExecution>& executions, std::size_t at) {
  std::size_t position = order_position(folds, executions, at);
  if (position >= folds.order.size() || folds.order[position] != at) {
    position = static_cast<std::size_t>(std::find(folds.order.begin(), folds.order.end(), at) - folds.order.begin());
  }
  if (position < folds.order.size()) folds.order.erase(folds.order.begin() + static_cast<std::ptrdiff_t>(position));
  return position;
}

using run_fold::PositionBook;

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
  AccountingFolds* folds = index.fold_cache.folds.get();
  for (std::size_t at = index.indexed; at < list.size(); ++at) {
    index.by_id.try_emplace(list[at].execution_id, at);
    index_appended_rest(index, list[at], at);
    if (folds != nullptr) file_in_order(*folds, list, at);
  }
  index.indexed = list.size();
  index.last_id = list.empty() ? std::string() : list.back().execution_id;
  return index;
}

// The folds brought up to the list. With an id held twice (a list filled
// behind ingest's back) one fee entry serves two executions, so the folds
// start over on every call.
AccountingFolds& accounting_folds_now(const RunAccounting& accounting) {
  ExecutionPositions& index = const_cast<ExecutionPositions&>(accounting_positions_now(accounting));  // NOLINT
  const std::vector<BrokerExecution>& list = accounting.executions;
  std::unique_ptr<AccountingFolds>& folds = index.fold_cache.folds;
  if (!folds) {
    folds = std::make_unique<AccountingFolds>();
    folds->order.resize(list.size());
    for (std::size_t at = 0; at < list.size(); ++at) folds->order[at] = at;
    std::sort(folds->order.begin(), folds->order.end(),
              [&](std::size_t a, std::size_t b) { return accounted_before(list, a, b); });
  }
  if (index.by_id.size() != list.size()) folds->changed_from(0);
  return *folds;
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
    if (execution.commission) {
      executions[slot->second].commission = std::move(execution.commission);
      if (AccountingFolds* folds = index.fold_cache.folds.get()) {
        folds->changed_from(order_position(*folds, executions, slot->second));
      }
    }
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
      AccountingFolds* folds = index.fold_cache.folds.get();
      const std::size_t old_place = folds != nullptr ? unfile_from_order(*folds, executions, at) : 0;
      held = std::move(execution);
      if (folds != nullptr) {
        folds->changed_from(old_place);
        file_in_order(*folds, executions, at);
      }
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
  if (AccountingFolds* folds = index.fold_cache.folds.get()) file_in_order(*folds, executions, at);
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
  AccountingFolds& folds = accounting_folds_now(*this);
  run_fold::Fold& fold = folds.pnl;
  if (folds.pnl_capital != capital) {
    fold.reset();
    folds.pnl_capital = capital;
  }
  // Each step checks all it can fail on before it changes the fold, so a
  // failure leaves the fold at the execution that failed.
  for (; fold.done < folds.order.size(); fold.advance()) {
    const BrokerExecution* execution = &executions[folds.order[fold.done]];
    if (!execution->ticker) refuse_accounting("execution instrument unknown");
    validate_instrument_currency(*execution->ticker, capital);
    if (!execution->side) refuse_accounting("execution side unknown");
    if (!usable_amounts(*execution)) refuse_accounting("invalid execution quantity or price");
    const double point_value = contract_point_value(*execution->ticker);
    if (!execution->commission) refuse_accounting("broker commission pending; new risk is blocked until fees are known");
    const BrokerCommission& commission = *execution->commission;
    double fee = 0;
    const auto cached = converted_fees.find(execution->execution_id);
    if (cached != converted_fees.end() && cached->second.amount == commission.amount &&
        cached->second.currency == commission.currency && cached->second.capital == capital) {
      fee = cached->second.converted;
    } else {
      // What realized_by_contract subtracted for this fee so far.
      const bool matched = cached != converted_fees.end() && cached->second.amount == commission.amount &&
                           cached->second.currency == commission.currency;
      const double subtracted = matched ? cached->second.converted : commission.amount;
      fee = convert_account_money(commission.currency, capital, snapshot, now, commission.amount);
      ConvertedFee converted{
          commission.amount, commission.currency, std::string(capital), fee, snapshot.currency, {}, now};
      for (const BrokerFxRate& rate : snapshot.fx_rates) {
        if (rate.currency == commission.currency || rate.currency == capital) converted.fx_rates.push_back(rate);
      }
      converted_fees.insert_or_assign(execution->execution_id, std::move(converted));
      // realized_by_contract subtracts the converted fee from now on; a fee
      // in the capital currency converts to itself and changes nothing.
      if (std::bit_cast<std::uint64_t>(fee) != std::bit_cast<std::uint64_t>(subtracted)) {
        folds.realized.invalidate_from(fold.done);
      }
    }
    PositionBook& book = fold.now.books.of(*execution);
    fold.now.total += book.apply(signed_qty(*execution), execution->price, point_value);
    fold.now.total -= fee;
  }
  double total = fold.now.total;
  for (const PositionBook& book : fold.now.books.books()) {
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
  AccountingFolds& folds = accounting_folds_now(*this);
  run_fold::Fold& fold = folds.realized;
  for (; fold.done < folds.order.size(); fold.advance()) {
    const BrokerExecution* execution = &executions[folds.order[fold.done]];
    if (!execution->ticker || !execution->side || !usable_amounts(*execution)) continue;
    double point_value = 0;
    try {
      point_value = contract_point_value(*execution->ticker);
    } catch (const InterpreterError&) {
      continue;
    }
    PositionBook& book = fold.now.books.of(*execution);
    book.apply(signed_qty(*execution), execution->price, point_value);
    if (!execution->commission) continue;
    const BrokerCommission& commission = *execution->commission;
    const auto cached = converted_fees.find(execution->execution_id);
    const bool converted = cached != converted_fees.end() && cached->second.amount == commission.amount &&
                           cached->second.currency == commission.currency;
    book.realized -= converted ? cached->second.converted : commission.amount;
  }
  std::vector<ContractRealization> out;
  out.reserve(fold.now.books.books().size());
  for (const PositionBook& book : fold.now.books.books()) {
    out.push_back(ContractRealization{book.mark_key, book.ticker, book.net_qty, book.realized});
  }
  return out;
}

}  // namespace zir
