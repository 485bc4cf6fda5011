#pragma once
// CorporateAction: a dated event that changes the share count of one
// instrument (in practice a split), and the inference of a split from a gap
// between two daily bars.
//
// JSON form (record codec): {"ticker":{"Symbol":"AAPL"},"effective_at":
// "2020-08-31T04:00:00Z","factor":4.0,"source":"...","id":null}; "source"
// may be left out on input (empty), "id" is written as null when absent.
//
// Errors: the JSON readers throw quenlor::codec::CodecError; nothing else
// fails.
#include <optional>
#include <string>
#include <string_view>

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
};

// The source text of a split inferred from a daily price gap.
inline constexpr std::string_view kInferredSplitSource = "inferred_price_discontinuity";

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
