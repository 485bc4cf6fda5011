#pragma once
// CorporateAction: a dated event that changes the share count of one
// instrument (in practice a split), and what the system does with lists of
// them: which are due, how bars are rescaled, the two orders and the two
// de-duplication rules under which lists are kept, and the inference of a
// split from a gap between two daily bars.
//
// JSON form (record codec): {"ticker":{"Symbol":"AAPL"},"effective_at":
// "2020-08-31T04:00:00Z","factor":4.0,"source":"...","id":null}; "source"
// may be left out on input (empty), "id" is written as null when absent; a
// factor that is not finite is written as null (and refused on reading).
// The positional form [ticker, effective_at, factor, source?, id?] is read too.
//
// Identity key: the id when present (exactly as stored); otherwise
//   <ticker compact JSON>|<effective_at, RFC 3339, "+00:00">|<factor, 12 decimals>|<source>
// with the factor written "NaN", "inf" or "-inf" when not finite and the
// source trimmed of Unicode white space and lower-cased in ASCII only, e.g.
//   {"Symbol":"AAPL"}|2024-06-10T00:00:00+00:00|4.000000000000|yahoo
// Keys are stored by live runs, so this text must never change.
//
// A usable action has a finite factor greater than zero; due_corporate_actions
// and apply_corporate_actions_to_bars pass over the others.
//
// Errors: the JSON readers throw quenlor::codec::CodecError; nothing else
// fails.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/codec/record.h"
#include "zir/market/bar.h"
#include "zir/market/bar_size.h"
#include "zir/market/market_codecs.h"
#include "zir/market/ticker.h"
#include "zir/market/utc_time.h"

namespace zir {

struct CorporateAction {
  Ticker ticker;
  UtcDateTime effective_at{};  // bars stamped strictly before it are the ones it adjusts
  double factor = 1;           // new units per old unit (2.0 for a two-for-one split)
  std::string source;          // where it came from; may be empty
  std::optional<std::string> id;

  QUENLOR_RECORD(CorporateAction,
                 QUENLOR_FIELD(ticker, "ticker"),
                 QUENLOR_FIELD(effective_at, "effective_at"),
                 QUENLOR_FIELD(factor, "factor"),
                 QUENLOR_FIELD(source, "source").with_default(),
                 QUENLOR_FIELD(id, "id").null_when_absent())
  bool operator==(const CorporateAction&) const = default;

  // The identity key described at the top of this file.
  std::string identity_key() const;
  // A finite factor greater than zero.
  bool is_usable() const noexcept;
};

// The source text of a split inferred from a daily price gap.
inline constexpr std::string_view kInferredSplitSource = "inferred_price_discontinuity";

// The actions of `incoming`, then of `scheduled`, that are usable, effective
// at or before `as_of` and whose identity key is not in `applied`, each key
// once (the first met wins), copied and sorted into canonical order.
std::vector<CorporateAction> due_corporate_actions(UtcDateTime as_of, std::span<const CorporateAction> scheduled,
                                                   std::span<const CorporateAction> incoming,
                                                   const std::unordered_set<std::string>& applied);

// For each usable action in list order, the bars of its ticker stamped
// strictly before its effective time get each finite, positive price divided
// by the factor and the volume multiplied by it (rounded half away from zero,
// saturating). Several actions of one ticker compound; applying an action
// twice rescales twice.
void apply_corporate_actions_to_bars(std::unordered_map<Ticker, std::vector<Bar>>& bars,
                                     std::span<const CorporateAction> actions);

// Canonical order: effective time, then identity key (bytes); stable.
void sort_canonical_order(std::vector<CorporateAction>& actions);
// Replay order: effective time, then the ticker's compact JSON text (a ticker
// without one first), then identity key; stable.
void sort_replay_order(std::vector<CorporateAction>& actions);
// Fetched actions: canonical order, then of each run of neighbours with equal
// identity keys only the first.
std::vector<CorporateAction> dedup_fetched_corporate_actions(std::vector<CorporateAction> actions);
// Replay normalisation's rule on a list already in replay order: the first
// record of each identity key, neighbour or not.
std::vector<CorporateAction> keep_first_of_each_identity(std::vector<CorporateAction> actions);

// A split of `ticker` effective at the current bar's time, inferred from the
// gap between the previous daily bar's close and the current bar's open (its
// close when the open is not finite and positive). Nothing unless `disabled`
// is false, the bar size is Daily, the ticker is a stock and a previous bar
// is given; nothing when either price is not finite and positive or their
// ratio lies within [0.8, 1.25]. The factor is the common split ratio nearest
// the price ratio (0.01 ... 100; the earlier one on a tie), given only when
// the ratio is within 5 % of it.
std::optional<CorporateAction> infer_split_from_daily_discontinuity(const Ticker& ticker, BarSize bar_size,
                                                                    const std::optional<Bar>& previous,
                                                                    const Bar& current, bool disabled);

}  // namespace zir
