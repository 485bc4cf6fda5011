#pragma once
// How the broker clients and the live execution handler select and order
// broker records, fixed once so every user applies them alike:
//   sort_fx_rates            the FX rates of an Interactive Brokers snapshot
//   select_open_orders       the open orders among a request's bridge messages
//   select_completed_orders  the completed orders, first of each order id
//   external_closes          fills that closed a run position outside the run
//   run_owned_positions      the positions a run owns by its own ledger
//   same_broker_instrument   whether two tickers name one broker instrument
// Pure functions of their inputs; none fails (unreadable messages and fills
// that lack a field a condition needs are passed over).
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zir/broker/broker_records.h"
#include "zir/broker/protective_reconciler.h"
#include "zir/broker/raw_json.h"
#include "zir/market/ticker.h"

namespace zir {

// The bridge topics of an Interactive Brokers account's orders.
inline constexpr std::string_view kOpenOrdersTopic = "ibtws:orders:open";
inline constexpr std::string_view kCompletedOrdersTopic = "ibtws:orders:completed";

// One message a bridge published: its topic and its JSON record.
struct BridgeMessage {
  std::string topic;
  RawJson record;
};

// Reads one bridge record as an order; nothing when it is not one.
using BridgeOrderParser = std::function<std::optional<BrokerOrder>(const quenlor::codec::JsonValue&)>;

// True when both are Interactive Brokers contracts with contract ids above
// zero and the ids are equal; otherwise exactly when their display texts are
// equal.
bool same_broker_instrument(const Ticker& a, const Ticker& b);

// Sorts by currency in byte order, stably: rates of one currency keep the
// order the account updates listed them; nothing is merged or removed.
void sort_fx_rates(std::vector<BrokerFxRate>& rates);

// The orders of the messages on kOpenOrdersTopic, in arrival order, each as
// `parse` reads it (a message it cannot read is skipped); not de-duplicated.
std::vector<BrokerOrder> select_open_orders(std::span<const BridgeMessage> messages, const BridgeOrderParser& parse);

// The same for kCompletedOrdersTopic, keeping only the first order of each
// order id.
std::vector<BrokerOrder> select_completed_orders(std::span<const BridgeMessage> messages,
                                                 const BridgeOrderParser& parse);

// The fills among `broker_executions` that closed (part of) the run's
// position of `ticker_text` outside the run, ordered by time text (fills
// without a time first, ties in broker order). A fill counts when the
// reconciler cannot attribute it, it carries no "quenlor:" reference, the
// handler does not hold its execution id, its ticker names the same
// instrument as the position's (the cached protective order's ticker and the
// ticker of the run's last own fill with one; either stands for both), its
// side reduces `filled_position`, its qty and price are valid, and it is
// newer (by time text) than the run's newest own fill when both have times.
// The run's own fills are those the handler holds whose tag names the run
// and the ticker text.
std::vector<BrokerExecution> external_closes(std::span<const BrokerExecution> broker_executions,
                                             std::span<const BrokerExecution> held_executions,
                                             std::string_view run_id, std::string_view ticker_text,
                                             double filled_position, const std::optional<Ticker>& cached_spec_ticker,
                                             const ProtectiveReconciler& reconciler);

// What run_owned_positions reads of the live execution handler.
struct RunOwnedInputs {
  std::string_view run_id;
  std::optional<std::string> account;                 // the run's broker account
  std::span<const BrokerExecution> held_executions;   // the handler's fills of the run, in its order
  std::span<const Ticker> cached_spec_tickers;        // tickers of its cached protective specs
  std::span<const Ticker> intent_tickers;             // tickers of its order intents, by ascending intent id
  const std::unordered_map<std::string, double>* latest_prices = nullptr;  // by ticker text; may be null
};

// The run's positions by its own ledger. Candidates in order: the tickers of
// the held fills, of the snapshot's positions, of the cached specs and of
// the intents, each ticker text once; a candidate whose ledger is missing or
// flat is skipped. Each position: the ledger's position and average price,
// the run's account and id, the instrument's currency when known, adopted
// false, the market price from the latest prices, else from the first
// snapshot position of an equal ticker, else absent; no P&L, value or raw.
std::vector<BrokerPosition> run_owned_positions(const BrokerAccountSnapshot& snapshot, const RunOwnedInputs& inputs,
                                                const ProtectiveReconciler& reconciler);

}  // namespace zir
