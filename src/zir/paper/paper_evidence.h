#pragma once
// Paper execution evidence: a frozen copy of a run's venue with the orders
// whose execution is in question and the time from which their execution
// market data is ready. Every question runs on a fresh simulated venue
// restored from the copy, so asking never changes the run's venue, and
// several questions about one evidence may run at once on different threads.
//
// Settled: the list of ids is not empty and every id names a terminal order
// (an unknown id, or an empty list, is never settled).
//
// Errors: the venue's own (paper.h), passed on unchanged: a tracked order
// missing from the copy ("paper order not found: ID"), a print whose price
// is not finite and above 0, an advance the range does not allow.
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "zir/paper/paper_records.h"
#include "zir/paper/paper_venue.h"
#include "zir/replay/replay_records.h"

namespace zir {

// A simulated venue for one question.
class PaperExecutionEvidenceSimulator {
 public:
  PaperExecutionEvidenceSimulator(PaperLiveVenue venue, std::vector<std::string> order_ids, UtcDateTime ready_at)
      : venue_(std::move(venue)), order_ids_(std::move(order_ids)), ready_at_(ready_at) {}

  // Processes a print stamped after ready_at (renumbered to follow the
  // venue's last ordinal, so any slice of a tape is taken in the order
  // given; one at or before ready_at is passed over) and answers whether
  // the orders are settled.
  bool observe(const TradeEvent& trade);
  bool settled() const;

  const PaperLiveVenue& venue() const noexcept { return venue_; }
  PaperLiveVenue& venue() noexcept { return venue_; }
  const std::vector<std::string>& order_ids() const noexcept { return order_ids_; }
  UtcDateTime ready_at() const noexcept { return ready_at_; }

 private:
  PaperLiveVenue venue_;
  std::vector<std::string> order_ids_;
  UtcDateTime ready_at_;
};

struct PaperExecutionEvidence {
  PaperVenueCheckpoint venue_checkpoint;
  std::vector<std::string> order_ids;
  UtcDateTime ready_at{};

  // A venue restored from the copy with each listed order marked ready at
  // ready_at (a waiting order becomes working at the copy's last ordinal).
  PaperExecutionEvidenceSimulator simulator() const;
  // Whether the prints, in tape order, settle the orders (true at the first
  // print after which they are).
  bool is_settled_by(std::span<const TradeEvent> trades) const;
  // Whether no listed order could react to a price in [low, high].
  bool can_advance_without_trade_tape(double low, double high) const;
  // Whether the run can pass every range in turn without a tape, trailing
  // stops following each range before the next is tested; false for none.
  bool can_advance_without_trade_tape_over(std::span<const std::pair<double, double>> ranges) const;
};

}  // namespace zir
