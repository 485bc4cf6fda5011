#pragma once
// Bar: one price bar, the unit of live feeds, bar consolidation and replay
// files. A plain value. JSON form (market_codecs.h):
//   {"o":1.0,"h":2.0,"l":0.5,"c":1.5,"v":100,"t":"2024-03-01T14:30:00Z"}
// A price that is not finite is written as null and null reads back as NaN,
// so every bar written can be read again.

#include <cstdint>

#include "zir/market/utc_time.h"

namespace zir {

struct Bar {
  double o = 0;  // open
  double h = 0;  // high
  double l = 0;  // low
  double c = 0;  // close
  std::int64_t v = 0;  // volume
  UtcDateTime t{};     // the bar's time

  bool operator==(const Bar&) const = default;
};

}  // namespace zir
