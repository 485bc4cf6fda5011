/*
 * Answers questions about a run's orders by replaying prints or price ranges on a venue restored
 * from a checkpoint. Each question builds its own simulator, so what one changes does not reach
 * the checkpoint or the next question.
 */
#include "zir/paper/paper_evidence.h"

#include <limits>

namespace zir {

bool PaperExecutionEvidenceSimulator::settled() const {
  // Without this the loop below would report an empty list as settled.
  if (order_ids_.empty()) return false;
  for (const std::string& id : order_ids_) {
    const PaperOrder* order = venue_.order(id);
    if (order == nullptr || !is_terminal(order->state)) return false;
  }
  return true;
}

bool PaperExecutionEvidenceSimulator::observe(const TradeEvent& trade) {
  if (trade.event_time > ready_at_) {
    NormalizedTradeEvent print = NormalizedTradeEvent::from_trade(trade);
    const std::uint64_t last = venue_.last_event_ordinal();
    // Numbered from the venue's own count: last 41 gives 42, whatever the tape said. At the
    // largest value it stays put rather than wrap to 0.
    print.ordinal = last == std::numeric_limits<std::uint64_t>::max() ? last : last + 1;
    (void)venue_.process_trade(print);
  }
  return settled();
}

PaperExecutionEvidenceSimulator PaperExecutionEvidence::simulator() const {
  PaperLiveVenue venue = PaperLiveVenue::restore(venue_checkpoint);
  for (const std::string& id : order_ids) venue.mark_market_data_ready(id, ready_at);
  return PaperExecutionEvidenceSimulator(std::move(venue), order_ids, ready_at);
}

bool PaperExecutionEvidence::is_settled_by(std::span<const TradeEvent> trades) const {
  PaperExecutionEvidenceSimulator sim = simulator();
  for (const TradeEvent& trade : trades) {
    if (sim.observe(trade)) return true;
  }
  // Reached with no prints at all, where orders already terminal in the copy still count.
  return sim.settled();
}

bool PaperExecutionEvidence::can_advance_without_trade_tape(double low, double high) const {
  const PaperExecutionEvidenceSimulator sim = simulator();
  return sim.venue().can_advance_without_trade_tape(sim.order_ids(), low, high);
}

bool PaperExecutionEvidence::can_advance_without_trade_tape_over(
    std::span<const std::pair<double, double>> ranges) const {
  if (ranges.empty()) return false;
  PaperExecutionEvidenceSimulator sim = simulator();
  for (const auto& [low, high] : ranges) {
    if (!sim.venue().can_advance_without_trade_tape(sim.order_ids(), low, high)) return false;
    // Must follow the test of this range and precede the next, which then meets the moved trailing
    // stops.
    sim.venue().advance_without_trade_tape(sim.order_ids(), low, high);
  }
  return true;
}

}  // namespace zir
