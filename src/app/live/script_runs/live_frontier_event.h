#pragma once
// The records that carry a live run's frontiers to the views.
//
//   ZirLiveTickerEvent    {"ticker","action","paperPosition","close","accumulatedBars"}
//   ZirLiveFrontierEvent  {"runId","frontier" (RFC 3339 UTC),"tickers","alignedFrontierBars",
//                          "metadata","execution"?}   "execution" left out without a handler
//
// The slice metadata and the execution report are kept in their own JSON
// forms: the views and the session records read them as JSON.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/codec/json_value_codec.h"

namespace quenlor::app {

struct ZirLiveTickerEvent {
  std::string ticker;
  std::string action;
  std::int64_t paper_position = 0;
  double close = 0;
  std::uint64_t accumulated_bars = 0;
};

struct ZirLiveFrontierEvent {
  std::string run_id;
  std::string frontier;
  std::vector<ZirLiveTickerEvent> tickers;
  std::uint64_t aligned_frontier_bars = 0;
  codec::JsonValue metadata = codec::JsonValue::object();
  std::optional<codec::JsonValue> execution;
};

codec::JsonValue to_json(const ZirLiveFrontierEvent& event);

// The run P&L of a frontier's execution report: "run_pnl" when a finite
// number and "accounting_error" is absent or null.
std::optional<double> pnl_from_frontier(const ZirLiveFrontierEvent& event);
// "trust_score"."trust", else the first "confidence_scores" element's
// "trust", when a number.
std::optional<double> trust_from_frontier(const ZirLiveFrontierEvent& event);

}  // namespace quenlor::app
