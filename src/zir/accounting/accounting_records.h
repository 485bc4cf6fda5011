#pragma once
// The records of a live run's accounting as its execution checkpoint keeps
// them: the run's broker executions with their commissions converted into
// the capital currency (RunAccounting, ConvertedFee), the commission model
// that charges paper fills (LiveCommissionModel), and the realised returns of
// the run's fills (LiveReturnLedger with its first-in first-out matcher and
// statistics). Their operations live in run_accounting.cpp,
// commission_model.cpp and confidence.cpp.
//
// JSON forms (record codec): keys in declared order, every key written, an
// absent optional value as null; maps of text keys written in ascending
// byte order of the keys (a key given twice on input: the later wins).
//   ConvertedFee       {"amount","currency","capital","converted","base_currency","fx_rates","as_of"}
//                      all required but "base_currency"
//   RunAccounting      {"converted_fees":{id: fee},"overflowed":false,"executions":[...]}
//                      only "executions" is required
//   LiveCommissionModel {"mode":1,"amount":0.005}, both required; "mode" a u8
//   FifoReturnMatcher  {"long_lots":{ticker key:[[entry price, qty],...]},"short_lots":{...},
//                       "returns":[...]}, every key may be missing (empty);
//                      a lot is exactly two numbers
//   LiveTradeStats     {"returns":[...],"drawdown":0.0}, both required
//   LiveReturnLedger   {"matcher":{...},"stats":{...}}, both may be missing (empty)
// On read: unknown keys are skipped, a key given twice fails ("duplicate
// field `x`"), a missing required key fails ("missing field `x`"), null is
// refused where the value is not optional, floats take integers. A number
// that is not finite is written as null.
//
// Errors: readers throw quenlor::codec::CodecError; RunAccounting::pnl and
// LiveCommissionModel::charge throw InterpreterError (texts: accounting.h);
// nothing else fails.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/codec/record.h"
#include "zir/broker/broker_records.h"
#include "zir/market/ticker.h"
#include "zir/market/utc_time.h"

namespace zir {

class ZirContext;

// One commission converted into the run's capital currency.
struct ConvertedFee {
  double amount = 0;     // as reported, in `currency`
  std::string currency;
  std::string capital;   // the capital currency it was converted into
  double converted = 0;  // in `capital`
  std::optional<std::string> base_currency;  // of the rates used
  std::vector<BrokerFxRate> fx_rates;         // the rates used
  UtcDateTime as_of{};

  QUENLOR_RECORD(ConvertedFee,
                 QUENLOR_FIELD(amount, "amount"),
                 QUENLOR_FIELD(currency, "currency"),
                 QUENLOR_FIELD(capital, "capital"),
                 QUENLOR_FIELD(converted, "converted"),
                 QUENLOR_FIELD(base_currency, "base_currency").null_when_absent(),
                 QUENLOR_FIELD(fx_rates, "fx_rates"),
                 QUENLOR_FIELD(as_of, "as_of"))
  bool operator==(const ConvertedFee&) const = default;
};

// The most executions one run's accounting holds; a further one sets
// `overflowed` instead of being stored.
inline constexpr std::size_t kMaxAccountedExecutions = 100000;

// The run's broker executions (each id once, in the order they were taken
// in) and their converted commissions, from which the run's P&L follows.
// Where the accounting's executions sit, by execution id, by the base of a
// revision id and by order id: kept in memory beside the list (never
// written), so taking in an execution or summing an order's fills costs no
// walk over a long-running account. It rebuilds itself from the list
// whenever the list was changed behind its back (restored, replaced); it
// compares equal to any other, so it never makes two accountings differ.
// Const reads bring it up to date, so one accounting is read by one thread
// at a time (the run task that owns it).
// Beside them it keeps the executions in accounting order and the position
// books folded over them for pnl and realized_by_contract
// (`fold_cache`, run_accounting.cpp): a call folds only the executions it
// has not folded yet, and a change that lands before the folded point (an
// earlier execution arriving late, a revision, a commission filled in, a
// fee converted anew) folds again from a saved state before it. A copy of
// the index starts without them and builds them on first use.
// Quantities, prices, times or commissions changed in place (a split), and
// converted fees written from outside, leave the ids as they are: whoever
// changes them drops the index (`positions = {}`) so the sums and the
// folded books are taken afresh.
struct AccountingFolds;
class AccountingFoldCache {
 public:
  AccountingFoldCache() noexcept;
  ~AccountingFoldCache();
  AccountingFoldCache(const AccountingFoldCache&) noexcept;
  AccountingFoldCache& operator=(const AccountingFoldCache&) noexcept;
  AccountingFoldCache(AccountingFoldCache&&) noexcept;
  AccountingFoldCache& operator=(AccountingFoldCache&&) noexcept;
  std::unique_ptr<AccountingFolds> folds;
};

struct OrderFills {
  std::vector<std::size_t> positions;  // ascending
  double filled = 0;                   // sum of |qty| over them, in that order
};
struct ExecutionPositions {
  std::unordered_map<std::string, std::size_t> by_id;
  std::unordered_map<std::string, std::size_t> by_revision_base;  // the first held revision of a base
  std::unordered_map<std::string, OrderFills> by_order;
  std::size_t indexed = 0;      // how many executions the index covers
  std::string last_id;          // the id of the last one it covers
  // The newest execution of each run's and ticker's exit and protective
  // orders (a tag whose role is not Entry), by "{run}\n{ticker}": filled in
  // only when asked for, over the executions `exits_indexed` does not yet
  // cover; a revision taking a held place empties it.
  std::unordered_map<std::string, std::size_t> newest_exit;
  std::size_t exits_indexed = 0;
  AccountingFoldCache fold_cache;
  bool operator==(const ExecutionPositions&) const noexcept { return true; }
};

struct RunAccounting {
  std::map<std::string, ConvertedFee> converted_fees;  // by execution id
  bool overflowed = false;
  std::vector<BrokerExecution> executions;
  mutable ExecutionPositions positions;  // memory only

  QUENLOR_RECORD(RunAccounting,
                 QUENLOR_FIELD(converted_fees, "converted_fees").with_default(),
                 QUENLOR_FIELD(overflowed, "overflowed").with_default(),
                 QUENLOR_FIELD(executions, "executions"))
  bool operator==(const RunAccounting&) const = default;

  // The commission of every execution that carries one, by execution id (of
  // an id listed twice, the later).
  std::map<std::string, BrokerCommission> commissions() const;

  // Takes in one execution reported for the run (run_accounting.cpp):
  //  - an id already held: a commission the report carries replaces the
  //    held one (nothing else changes); Recorded;
  //  - a revision id ("<base>.<decimal u64>", an optional "+" before the
  //    digits) of a base already held as a revision: an equal or lower
  //    revision is Stale and changes nothing; a higher one takes the held
  //    one's place and drops its converted fee: Superseded with the old id;
  //  - otherwise appended, unless kMaxAccountedExecutions are held: then it
  //    is dropped and `overflowed` set for good; Recorded.
  // Never fails.
  struct IngestOutcome {
    enum class Kind : std::uint8_t { Recorded, Stale, Superseded };
    Kind kind = Kind::Recorded;
    std::string superseded_id;  // Superseded: the id it replaced
    bool operator==(const IngestOutcome&) const = default;
  };
  IngestOutcome ingest(BrokerExecution execution);

  // Whether an execution of this id is held.
  bool holds(std::string_view execution_id) const;
  // The sum of |qty| of the executions of these orders, taken in the order
  // the accounting holds them (an order id given twice counts once).
  double filled_qty_of_orders(std::span<const std::string> order_ids) const;
  // The positions of the executions of one order, ascending.
  const std::vector<std::size_t>& positions_of_order(std::string_view order_id) const;
  // The position of the last execution held whose order tag names this run
  // and ticker text with a role other than Entry; none when there is none.
  std::optional<std::size_t> newest_exit_position(std::string_view run_id, std::string_view ticker_key) const;

  // The run's P&L in `capital`: realized P&L of the executions in time order
  // (those without a time first, then by the time's text), less their
  // commissions converted into `capital` (cached per execution id, reused
  // while amount, currency and capital match), plus the unrealized P&L of
  // each open position on the part the snapshot's positions of the same
  // broker instrument confirm (same side), at its mark: `marks` under the
  // ticker text of the run's order tag, else under the display text, else
  // the snapshot's market price. Fails (accounting.h texts) at the first
  // execution or position it cannot account for; the fees converted before
  // stay cached.
  double pnl(std::string_view capital, const std::map<std::string, double>& marks,
             const BrokerAccountSnapshot& snapshot, UtcDateTime now);

  // Per ticker, in order of its first execution: its mark key, the ticker,
  // the net quantity and the realized P&L less commissions (converted where
  // a matching converted fee is cached, else as reported). Executions pnl
  // would refuse are left out. Never fails.
  struct ContractRealization {
    std::string key;
    Ticker ticker;
    double net_qty = 0;
    double realized_pnl = 0;
    QUENLOR_RECORD(ContractRealization,
                   QUENLOR_FIELD(key, "key"),
                   QUENLOR_FIELD(ticker, "ticker"),
                   QUENLOR_FIELD(net_qty, "net_qty"),
                   QUENLOR_FIELD(realized_pnl, "realized_pnl"))
    bool operator==(const ContractRealization&) const = default;
  };
  std::vector<ContractRealization> realized_by_contract() const;
};

// The revision number of a revision id and the length of its base, or
// nothing for an id without one ("X.01": base "X", revision 1).
struct ExecutionRevision {
  std::size_t base_length = 0;
  std::uint64_t revision = 0;
};
std::optional<ExecutionRevision> execution_revision(std::string_view execution_id) noexcept;

// How a paper fill is charged, from the script's CommissionMode and
// CommissionAmount (the backtester keeps its own zir::CommissionModel):
//   mode 1  share of the traded value: qty x price x point value x amount
//   mode 2  fixed amount per order: the amount on an order's first fill, 0 after
//   mode 3  fixed amount per unit: qty x amount
//   others  kept as given; charging refuses them
// from_context and charge live in commission_model.cpp (errors: accounting.h).
struct LiveCommissionModel {
  std::uint8_t mode = 0;
  double amount = 0;

  QUENLOR_RECORD(LiveCommissionModel, QUENLOR_FIELD(mode, "mode"), QUENLOR_FIELD(amount, "amount"))
  bool operator==(const LiveCommissionModel&) const = default;

  // The model of the options a script set, read as the backtester reads
  // them. Mode: absent or not a number, 2; a whole number 0 to 255 (3.0
  // counts as 3), that mode; any other number (above 255, negative, not
  // whole), 0, which charging refuses. Amount: any number, else 0. Never
  // fails.
  static LiveCommissionModel from_context(const ZirContext& context);

  // The commission of one fill. `first_fill`: the fill's order has not been
  // charged before (the caller keeps that per order id). `point_value`: the
  // fill's instrument's (contract_point_value). Quantity and price are taken
  // as given.
  double charge(bool first_fill, double qty, double price, double point_value) const;
};

// One open lot of a ticker: written [entry price, remaining quantity].
struct ReturnLot {
  double entry_price = 0;
  double remaining_qty = 0;
  bool operator==(const ReturnLot&) const = default;
};

// Open lots per ticker key, oldest first, matched first in first out.
struct FifoReturnMatcher {
  std::map<std::string, std::vector<ReturnLot>> long_lots;
  std::map<std::string, std::vector<ReturnLot>> short_lots;
  std::vector<double> returns;  // realised, not yet taken into the statistics

  QUENLOR_RECORD(FifoReturnMatcher,
                 QUENLOR_FIELD(long_lots, "long_lots").with_default(),
                 QUENLOR_FIELD(short_lots, "short_lots").with_default(),
                 QUENLOR_FIELD(returns, "returns").with_default())
  bool operator==(const FifoReturnMatcher&) const = default;

  // Matches one fill against the key's lots, oldest first (confidence.cpp),
  // appending one return per lot it touches ((exit - entry) / entry for a
  // long lot, (entry - exit) / entry for a short one, unweighted): Buy closes
  // short lots and opens a long lot with the rest, Sell the reverse, Short
  // opens a short lot, Cover closes short lots and drops the rest. A fill
  // whose quantity or price is not finite and above 0 changes nothing.
  void apply_fill(const std::string& key, BrokerSide side, double qty, double price);
};

// The newest kMaxLiveReturns realised returns, oldest first, and the
// maximum drawdown of the curve that compounds them.
inline constexpr std::size_t kMaxLiveReturns = 10000;

struct LiveTradeStats {
  std::vector<double> returns;
  double drawdown = 0;

  QUENLOR_RECORD(LiveTradeStats, QUENLOR_FIELD(returns, "returns"), QUENLOR_FIELD(drawdown, "drawdown"))
  bool operator==(const LiveTradeStats&) const = default;
};

struct LiveReturnLedger {
  FifoReturnMatcher matcher;
  LiveTradeStats stats;

  QUENLOR_RECORD(LiveReturnLedger,
                 QUENLOR_FIELD(matcher, "matcher").with_default(),
                 QUENLOR_FIELD(stats, "stats").with_default())
  bool operator==(const LiveReturnLedger&) const = default;

  // Feeds one fill of the run (keyed by the ticker's display text): its
  // finite returns join the window (the newest kMaxLiveReturns kept) and
  // the drawdown is computed again over the window. Returns what joined.
  std::vector<double> ingest_fill(const Ticker& ticker, BrokerSide side, double qty, double price);
};

}  // namespace zir

namespace quenlor::codec {

// [entry price, remaining quantity]: exactly two numbers.
template <>
struct ValueCodec<zir::ReturnLot> {
  template <class W>
  static void write(W& w, const zir::ReturnLot& lot) {
    w.begin_array();
    w.float64(lot.entry_price);
    w.float64(lot.remaining_qty);
    w.end_array();
  }
  static void read(Content& c, zir::ReturnLot& out, const ReadContext& ctx);
  static void debug(DebugWriter& d, const zir::ReturnLot& lot);
};

}  // namespace quenlor::codec
