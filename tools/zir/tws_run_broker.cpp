/*
 * Wraps the provider's own broker in one that translates tickers and otherwise forwards each call.
 * Requests pass through outward, which swaps a symbol for its contract, and results pass through
 * inward, which does the reverse. Both ask one ContractBook, a cache filled at construction that
 * grows as new symbols turn up. Order ids are not translated, so cancelling an order or awaiting
 * its acknowledgement needs no lookup.
 */
#include "tws_run_broker.h"

#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "zir/error/interpreter_error.h"
#include "zir/toolserver/symbol_lookup.h"
#include "zir/toolserver/tool_error.h"

namespace zir_tool {
namespace {

// The symbol index's IB contracts by symbol, looked up once each (none: the
// index has no IB contract for it).
class ContractBook {
 public:
  // A strict lookup per symbol makes an unresolvable ticker throw out of the constructor, before a
  // broker exists to place orders. Tickers that are not symbols are skipped.
  explicit ContractBook(const std::vector<zir::Ticker>& tickers) {
    for (const zir::Ticker& ticker : tickers) {
      if (const std::string* symbol = ticker.if_symbol()) (void)lookup(*symbol, true);
    }
  }

  // Throws the index's ToolError when `strict`.
  std::optional<zir::IbContract> lookup(const std::string& symbol, bool strict) const {
    // Held through the index lookup too, so threads asking for a new symbol resolve it one after
    // the other. The mutex is not recursive: no caller may hold it when calling lookup.
    std::lock_guard guard(mutex_);
    if (const auto found = by_symbol_.find(symbol); found != by_symbol_.end()) return found->second;
    std::optional<zir::IbContract> contract;
    try {
      const zir::Ticker resolved = zir::toolserver::resolve_ticker_for_provider("tws", symbol);
      if (const zir::IbContract* ib = resolved.if_ib_contract()) contract = *ib;
    } catch (const zir::toolserver::ToolError&) {
      if (strict) throw;
      return std::nullopt;  // asked again next time
    }
    // An empty contract is stored as well, so a symbol that resolves without one is not asked for
    // again; only a thrown failure leaves no entry.
    by_symbol_.emplace(symbol, contract);
    return contract;
  }

  // The symbol a contract of the bridge was sent for.
  std::optional<std::string> symbol_of(const zir::IbContract& contract) const {
    {
      // The inner block ends the lock before the lookup below, which takes the same mutex and
      // could otherwise deadlock.
      std::lock_guard guard(mutex_);
      for (const auto& [symbol, known] : by_symbol_) {
        if (known && same_contract(*known, contract)) return symbol;
      }
    }
    // A contract not in the cache may still be the one the index gives for its own symbol. Not
    // strict, so an index failure leaves the record under its contract instead of failing the
    // whole account query.
    const std::optional<zir::IbContract> indexed = lookup(contract.symbol, false);
    if (indexed && same_contract(*indexed, contract)) return contract.symbol;
    return std::nullopt;
  }

 private:
  // The same contract id, or for a contract without one the same symbol
  // and security type.
  static bool same_contract(const zir::IbContract& a, const zir::IbContract& b) {
    // One id above zero is enough to make the ids decide: 42 against 0 is a mismatch even when
    // symbol and type agree. Only two contracts without ids fall to the second test.
    if (a.contract_id > 0 || b.contract_id > 0) return a.contract_id == b.contract_id;
    return a.symbol == b.symbol && a.security_type == b.security_type;
  }

  mutable std::mutex mutex_;
  mutable std::map<std::string, std::optional<zir::IbContract>> by_symbol_;
};

class TwsRunBroker final : public zir::Brokerage {
 public:
  TwsRunBroker(std::shared_ptr<zir::TWSDataProvider> provider, const zir::Brokerage& inner,
               const std::vector<zir::Ticker>& tickers)
      : provider_(std::move(provider)), inner_(inner), contracts_(tickers) {}
  double get_cash_balance() const override { return inner_.get_cash_balance(); }
  std::vector<zir::BrokerPosition> get_account_holdings() const override {
    std::vector<zir::BrokerPosition> positions = inner_.get_account_holdings();
    for (zir::BrokerPosition& position : positions) position.ticker = inward(std::move(position.ticker));
    return positions;
  }
  std::vector<zir::BrokerOrder> get_open_orders() const override { return inward(inner_.get_open_orders()); }
  std::vector<zir::BrokerOrder> get_completed_orders() const override { return inward(inner_.get_completed_orders()); }
  std::vector<zir::BrokerExecution> get_executions() const override {
    std::vector<zir::BrokerExecution> executions = inner_.get_executions();
    for (zir::BrokerExecution& execution : executions) {
      if (execution.ticker) execution.ticker = inward(std::move(*execution.ticker));
    }
    return executions;
  }
  std::string place_order(const zir::OrderRequest& request) const override {
    return inner_.place_order(outward(request));
  }
  zir::BrokerOrderStatus await_order_ack(const std::string& order_id, zir::UtcDateTime deadline) const override {
    return inner_.await_order_ack(order_id, deadline);
  }
  void cancel_order(const std::string& order_id) const override { inner_.cancel_order(order_id); }
  std::string amend_order(const std::string& order_id, const zir::OrderRequest& request) const override {
    return inner_.amend_order(order_id, outward(request));
  }
  double price_increment(const zir::Ticker& ticker, double price) const override {
    return inner_.price_increment(outward(ticker), price);
  }
  bool supports_protective_oca() const noexcept override { return inner_.supports_protective_oca(); }
  bool supports_execution_reconciliation() const noexcept override {
    return inner_.supports_execution_reconciliation();
  }
  bool manages_bracket_children() const noexcept override { return inner_.manages_bracket_children(); }
  std::vector<std::string> place_bracket(const zir::BracketPlan& plan) const override {
    // All legs are translated in a copy before the single call, so a stop loss with an unknown
    // symbol throws while the parent is still unsent. A leg the plan lacks stays absent.
    zir::BracketPlan sent = plan;
    sent.parent = outward(plan.parent);
    if (sent.take_profit) sent.take_profit = outward(*plan.take_profit);
    if (sent.stop_loss) sent.stop_loss = outward(*plan.stop_loss);
    return inner_.place_bracket(sent);
  }
  zir::BrokerAccountSnapshot account_snapshot() const override {
    zir::BrokerAccountSnapshot snapshot = inner_.account_snapshot();
    for (zir::BrokerPosition& position : snapshot.positions) position.ticker = inward(std::move(position.ticker));
    snapshot.open_orders = inward(std::move(snapshot.open_orders));
    return snapshot;
  }

 private:
  // A symbol goes out as its contract; a symbol the index cannot name fails
  // here, before anything is sent.
  zir::Ticker outward(const zir::Ticker& ticker) const {
    const std::string* symbol = ticker.if_symbol();
    if (symbol == nullptr) return ticker;
    std::optional<zir::IbContract> contract;
    try {
      // Strict, since a request must not go on with a symbol whose lookup failed. The error is
      // rethrown as an InterpreterError, whereas a ToolError from the constructor's lookups
      // reaches the caller as it is.
      contract = contracts_.lookup(*symbol, true);
    } catch (const zir::toolserver::ToolError& error) {
      throw zir::InterpreterError::runtime(error.what());
    }
    // No contract here means the index resolved the symbol to something else; the ticker then goes
    // on unchanged to the inner broker.
    return contract ? zir::Ticker(*contract) : ticker;
  }

  zir::OrderRequest outward(const zir::OrderRequest& request) const {
    zir::OrderRequest sent = request;
    sent.ticker = outward(request.ticker);
    return sent;
  }

  // The bridge's record of a contract sent for a symbol comes back under it.
  zir::Ticker inward(zir::Ticker ticker) const {
    const zir::IbContract* contract = ticker.if_ib_contract();
    if (contract == nullptr) return ticker;
    if (std::optional<std::string> symbol = contracts_.symbol_of(*contract)) return zir::Ticker::symbol(std::move(*symbol));
    return ticker;
  }

  std::vector<zir::BrokerOrder> inward(std::vector<zir::BrokerOrder> orders) const {
    for (zir::BrokerOrder& order : orders) {
      if (order.ticker) order.ticker = inward(std::move(*order.ticker));
    }
    return orders;
  }

  std::shared_ptr<zir::TWSDataProvider> provider_;  // keeps inner_ alive
  const zir::Brokerage& inner_;
  ContractBook contracts_;
};

}  // namespace

std::shared_ptr<const zir::Brokerage> tws_run_broker(std::shared_ptr<zir::TWSDataProvider> provider,
                                                     const std::vector<zir::Ticker>& tickers) {
  // Fetched before the provider pointer is moved below; the wrapper's shared pointer then keeps
  // the broker valid.
  const zir::Brokerage* inner = provider->as_brokerage();
  if (inner == nullptr) throw zir::InterpreterError::runtime("the TWS bridge offers no broker");
  return std::make_shared<TwsRunBroker>(std::move(provider), *inner, tickers);
}

}  // namespace zir_tool
