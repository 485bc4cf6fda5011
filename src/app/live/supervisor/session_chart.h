#pragma once
// SessionChart: what a supervised loop asks of the chart its session
// carries (a chart session after its hand-over, a replay child). The chart
// side starts its own tasks and never makes the loop wait: a refresh renders
// the symbol the view shows from the newest snapshot (bursts coalesce), a
// rebuild renders it and refills every symbol's cached payload, and the
// forming daily chart lays the day being formed over the cached rows.
//
// The snapshot is taken where the runner lives (the session's worker): the
// runner has no locks of its own.

#include <unordered_map>
#include <vector>

#include "zir/market/bar.h"
#include "zir/market/ticker.h"

namespace quenlor::app {

struct SwingLiveRuntime;

// A runner's bars per ticker, each list in time order.
using BarSnapshot = std::unordered_map<zir::Ticker, std::vector<zir::Bar>>;

class SessionChart {
 public:
  virtual ~SessionChart() = default;
  virtual void refresh(BarSnapshot snapshot) = 0;
  virtual void rebuild(BarSnapshot snapshot) = 0;
  virtual void emit_forming_daily(const SwingLiveRuntime& runtime) = 0;
};

}  // namespace quenlor::app
