/*
 * Turns a live frontier event into the JSON the views receive and reads the run P&L and the trust
 * score back out of its execution report. The report is held as plain JSON, so both readers look
 * members up by name and give nothing when the value is missing or has the wrong type. An event
 * without an execution report has neither figure.
 */
#include "app/live/script_runs/live_frontier_event.h"

#include <cmath>

#include "common/codec/json_lookup.h"

namespace quenlor::app {
namespace {

using codec::json_member;
using codec::JsonValue;

// Absent, null and text values all give nothing; an integer is accepted and converted to double.
std::optional<double> number_member(const JsonValue& value, std::string_view key) {
  const JsonValue* found = json_member(value, key);
  if (found == nullptr || !found->is_number()) return std::nullopt;
  return found->get<double>();
}

}  // namespace

JsonValue to_json(const ZirLiveFrontierEvent& event) {
  JsonValue tickers = JsonValue::array();
  for (const auto& t : event.tickers) {
    JsonValue one = JsonValue::object();
    one["ticker"] = t.ticker;
    one["action"] = t.action;
    one["paperPosition"] = t.paper_position;
    one["close"] = t.close;
    one["accumulatedBars"] = t.accumulated_bars;
    tickers.push_back(std::move(one));
  }
  JsonValue out = JsonValue::object();
  out["runId"] = event.run_id;
  out["frontier"] = event.frontier;
  out["tickers"] = std::move(tickers);
  out["alignedFrontierBars"] = event.aligned_frontier_bars;
  out["metadata"] = event.metadata;
  // Without a report the key is left out, not written as null.
  if (event.execution) out["execution"] = *event.execution;
  return out;
}

std::optional<double> pnl_from_frontier(const ZirLiveFrontierEvent& event) {
  if (!event.execution) return std::nullopt;
  // An accounting error outranks the figure: a report with run_pnl 12.5 and a non-null
  // accounting_error gives nothing.
  if (const JsonValue* error = json_member(*event.execution, "accounting_error"); error != nullptr && !error->is_null()) {
    return std::nullopt;
  }
  const auto pnl = number_member(*event.execution, "run_pnl");
  if (!pnl || !std::isfinite(*pnl)) return std::nullopt;
  return pnl;
}

std::optional<double> trust_from_frontier(const ZirLiveFrontierEvent& event) {
  if (!event.execution) return std::nullopt;
  if (const JsonValue* score = json_member(*event.execution, "trust_score")) {
    // A trust_score without a numeric trust does not end the search; it falls through to the list
    // below.
    if (const auto trust = number_member(*score, "trust")) return trust;
  }
  const JsonValue* scores = json_member(*event.execution, "confidence_scores");
  // The emptiness check has to come before front(), which needs an element.
  if (scores == nullptr || !scores->is_array() || scores->empty()) return std::nullopt;
  return number_member(scores->front(), "trust");
}

}  // namespace quenlor::app
