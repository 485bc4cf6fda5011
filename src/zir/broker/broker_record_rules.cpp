/*
 * Picks, matches and orders broker records for one run, keeping no state between calls. Bridge
 * messages go through one topic filter and the caller's parser. Fills and positions are tied to
 * the run by order tags and by what the reconciler attributes or holds in its ledgers, so results
 * reflect the reconciler as it stands at the call. Tickers are compared in three ways here: by
 * contract id, by display text and by plain equality, and each place relies on its own choice.
 */
#include "zir/broker/broker_record_rules.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <unordered_set>

#include "common/codec/json_value_codec.h"
#include "zir/broker/number_rules.h"
#include "zir/broker/order_tag.h"
#include "zir/instruments/currency_timezone.h"

namespace zir {
namespace {

// The topic is compared whole and before parsing, so records of other topics never reach `parse`.
std::vector<BrokerOrder> parse_topic(std::span<const BridgeMessage> messages, std::string_view topic,
                                     const BridgeOrderParser& parse) {
  std::vector<BrokerOrder> out;
  for (const BridgeMessage& message : messages) {
    if (message.topic != topic) continue;
    if (std::optional<BrokerOrder> order = parse(message.record.value())) out.push_back(std::move(*order));
  }
  return out;
}

// The run id alone is not enough: the tag's ticker must match too, so the run's fills in other
// tickers do not count. A missing or unparsable reference gives false.
bool carries_run_tag(const BrokerExecution& execution, std::string_view run_id, std::string_view ticker_text) {
  if (!execution.order_ref) return false;
  const std::optional<OrderTag> tag = parse_order_tag(*execution.order_ref);
  return tag && tag->run_id == run_id && tag->ticker == ticker_text;
}

}  // namespace

bool same_broker_instrument(const Ticker& a, const Ticker& b) {
  const IbContract* ia = a.if_ib_contract();
  const IbContract* ib = b.if_ib_contract();
  // An id of zero or below on either side falls through to the text comparison. Ids 101 and 101
  // match whatever the texts say; 101 and 0 match only on equal texts.
  if (ia != nullptr && ib != nullptr && ia->contract_id > 0 && ib->contract_id > 0) {
    return ia->contract_id == ib->contract_id;
  }
  return a.to_string() == b.to_string();
}

void sort_fx_rates(std::vector<BrokerFxRate>& rates) {
  std::stable_sort(rates.begin(), rates.end(),
                   [](const BrokerFxRate& a, const BrokerFxRate& b) { return a.currency < b.currency; });
}

std::vector<BrokerOrder> select_open_orders(std::span<const BridgeMessage> messages, const BridgeOrderParser& parse) {
  return parse_topic(messages, kOpenOrdersTopic, parse);
}

std::vector<BrokerOrder> select_completed_orders(std::span<const BridgeMessage> messages,
                                                 const BridgeOrderParser& parse) {
  std::vector<BrokerOrder> orders = parse_topic(messages, kCompletedOrdersTopic, parse);
  std::unordered_set<std::string> seen;
  // insert().second is false for an id already in the set, so orders A, B, A become A, B. The set
  // is captured by reference because the algorithm may copy the predicate.
  std::erase_if(orders, [&](const BrokerOrder& order) { return !seen.insert(order.order_id).second; });
  return orders;
}

std::vector<BrokerExecution> external_closes(std::span<const BrokerExecution> broker_executions,
                                             std::span<const BrokerExecution> held_executions,
                                             std::string_view run_id, std::string_view ticker_text,
                                             double filled_position, const std::optional<Ticker>& cached_spec_ticker,
                                             const ProtectiveReconciler& reconciler) {
  // 1-3. The run's own fills of the position, the position's two tickers
  // and the newest own fill time.
  const Ticker* last_own_ticker = nullptr;
  // Both pointers refer into `held_executions`. The ticker is that of the last own fill in list
  // order, while the time is the greatest by text, so they can come from different fills.
  const std::string* reference_time = nullptr;
  for (const BrokerExecution& held : held_executions) {
    if (!carries_run_tag(held, run_id, ticker_text)) continue;
    if (held.ticker) last_own_ticker = &*held.ticker;
    if (held.time && (reference_time == nullptr || *held.time > *reference_time)) reference_time = &*held.time;
  }
  // Each falls back to the other, so once `first` is known to be set, `second` is set as well and
  // both can be dereferenced below.
  const Ticker* first = cached_spec_ticker ? &*cached_spec_ticker : last_own_ticker;
  const Ticker* second = last_own_ticker != nullptr ? last_own_ticker : first;
  if (first == nullptr) return {};

  std::unordered_set<std::string_view> held_ids;
  held_ids.reserve(held_executions.size());
  // Every held fill goes in, not just the run's own. The views borrow the ids' text from
  // `held_executions`.
  for (const BrokerExecution& held : held_executions) held_ids.insert(held.execution_id);

  // 4. The external closes.
  std::vector<BrokerExecution> out;
  for (const BrokerExecution& execution : broker_executions) {
    if (reconciler.attribute(execution)) continue;
    // Catches tagged fills the reconciler did not attribute, such as those whose tag does not
    // parse.
    if (execution.order_ref && execution.order_ref->starts_with(kOrderTagPrefix)) continue;
    if (held_ids.contains(execution.execution_id)) continue;
    if (!execution.ticker ||
        !(same_broker_instrument(*execution.ticker, *first) || same_broker_instrument(*execution.ticker, *second))) {
      continue;
    }
    // For a long position of 100 a sell gives a negative product and passes, while a buy does not.
    // A position of 0 lets nothing through.
    if (!execution.side || !(side_sign(*execution.side) * filled_position < 0)) continue;
    if (!valid_price(execution.qty) || !valid_price(execution.price)) continue;
    // A fill with the same time text as the newest own fill is dropped; one without a time is
    // kept.
    if (execution.time && reference_time != nullptr && !(*execution.time > *reference_time)) continue;
    out.push_back(execution);
  }
  // 5. Fills without a time first, then by time text; stable.
  std::stable_sort(out.begin(), out.end(), [](const BrokerExecution& a, const BrokerExecution& b) {
    // Two fills without times compare false both ways, so they count as equal and keep broker
    // order.
    if (!a.time || !b.time) return !a.time && b.time;
    return *a.time < *b.time;
  });
  return out;
}

std::vector<BrokerPosition> run_owned_positions(const BrokerAccountSnapshot& snapshot, const RunOwnedInputs& inputs,
                                                const ProtectiveReconciler& reconciler) {
  // The pointers borrow from `snapshot` and `inputs`. Push order matters: the first ticker with a
  // given text is the one copied into the result.
  std::vector<const Ticker*> candidates;
  for (const BrokerExecution& held : inputs.held_executions) {
    if (held.ticker) candidates.push_back(&*held.ticker);
  }
  for (const BrokerPosition& position : snapshot.positions) candidates.push_back(&position.ticker);
  for (const Ticker& ticker : inputs.cached_spec_tickers) candidates.push_back(&ticker);
  for (const Ticker& ticker : inputs.intent_tickers) candidates.push_back(&ticker);

  std::vector<BrokerPosition> out;
  std::unordered_set<std::string> seen;
  for (const Ticker* candidate : candidates) {
    std::string text = candidate->to_string();
    if (!seen.insert(text).second) continue;
    const PositionLedger* ledger = reconciler.ledger_for_key(inputs.run_id, text);
    // The absolute value keeps short positions, and the negated test also skips a ledger whose
    // position is NaN.
    if (ledger == nullptr || !(std::fabs(ledger->filled_position) > kReconcilerQtyTolerance)) continue;
    BrokerPosition position;
    position.ticker = *candidate;
    position.qty = ledger->filled_position;
    position.avg_cost = ledger->avg_price;
    position.account = inputs.account;
    position.currency = instrument_currency(*candidate);
    position.run_id = std::string(inputs.run_id);
    position.adopted = false;
    if (inputs.latest_prices != nullptr) {
      // A price that is not finite counts as none: the record must stay storable.
      if (const auto found = inputs.latest_prices->find(text);
          found != inputs.latest_prices->end() && std::isfinite(found->second)) {
        position.market_price = found->second;
      }
    }
    // Reached with no price when the map is null, lacks the text or holds a value that is not
    // finite. The search stops at the first equal ticker even if that position has no price
    // itself.
    if (!position.market_price) {
      for (const BrokerPosition& reported : snapshot.positions) {
        if (reported.ticker == *candidate) {
          position.market_price = reported.market_price;
          break;
        }
      }
    }
    out.push_back(std::move(position));
  }
  return out;
}

}  // namespace zir
