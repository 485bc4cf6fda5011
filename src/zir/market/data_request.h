#pragma once
// DataRequest: what is asked of a data provider, and the key under which
// fetched series are cached. Every field takes part in equality and hashing;
// the bar size compares canonically (Minutes(5) equals Minute5).

#include <cstddef>
#include <optional>
#include <string>

#include "zir/market/bar_size.h"
#include "zir/market/market_enums.h"
#include "zir/market/ticker.h"
#include "zir/market/utc_time.h"

namespace zir {

struct DataRequest {
  Ticker ticker;
  UtcDateTime start_date{};  // inclusive
  UtcDateTime end_date{};    // inclusive
  BarSize bar_size;
  AdjustType adjust_type = AdjustType::None;
  bool use_rth = false;  // only bars of regular trading hours
  // Time-zone name of the instrument's venue ("US/Eastern"), when known.
  std::optional<std::string> timezone;

  friend bool operator==(const DataRequest&, const DataRequest&) = default;
  std::size_t hash() const noexcept;
};

}  // namespace zir

template <>
struct std::hash<zir::DataRequest> {
  std::size_t operator()(const zir::DataRequest& request) const noexcept { return request.hash(); }
};
