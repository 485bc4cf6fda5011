/*
 * Reports which edges of a trading session have come due, working from a schedule checked once.
 * create is the way in and runs validate_auction_schedule first, so due_edges can read the
 * schedule without checking it again. Each due_edges call builds, sorts and filters its candidates
 * afresh and remembers nothing, so an edge is returned again until the caller adds it to `fired`.
 */
#include "zir/live/session_edge_clock.h"

#include <algorithm>

namespace zir {

std::optional<std::string_view> validate_auction_schedule(const AuctionSchedule& s) noexcept {
  const auto windows_valid = [](const AuctionWindow& w) {
    return w.input_start < w.input_end && w.matching_start < w.matching_end;
  };
  // Absent optional parts pass. The closing auction's windows are tested further down, after the
  // case without such an auction has returned.
  const bool boundaries = s.session_open < s.session_close && s.pre_close_decision_at >= s.session_open &&
                          s.canonical_close_at >= s.pre_close_decision_at &&
                          s.canonical_close_at >= s.session_close &&
                          (!s.native_close || s.native_close->submit_deadline <= s.native_close->cutoff) &&
                          (!s.opening_auction || windows_valid(*s.opening_auction));
  if (!boundaries) return kInvalidScheduleBoundaries;
  if (!s.closing_auction) {
    if (s.auction_submit_at) return kSubmitWithoutClosingAuction;
    return std::nullopt;
  }
  if (!windows_valid(*s.closing_auction)) return kInvalidScheduleBoundaries;
  // Half-open: with input from 15:50 to 15:58, a submit time of 15:50 is accepted and 15:58 is
  // refused.
  if (s.auction_submit_at && !(s.closing_auction->input_start <= *s.auction_submit_at &&
                               *s.auction_submit_at < s.closing_auction->input_end)) {
    return kSubmitOutsideInputWindow;
  }
  return std::nullopt;
}

std::optional<SessionEdgeClock> SessionEdgeClock::create(AuctionSchedule schedule, std::string* refusal) {
  if (const std::optional<std::string_view> refused = validate_auction_schedule(schedule)) {
    // The text is written only on refusal and only if the caller gave a place for it; on success
    // the string is left alone.
    if (refusal) *refusal = std::string(*refused);
    return std::nullopt;
  }
  return SessionEdgeClock(std::move(schedule));
}

std::vector<SessionEdgeEvent> SessionEdgeClock::due_edges(UtcDateTime now,
                                                          const std::unordered_set<SessionEdge>& fired) const {
  struct Candidate {
    UtcDateTime at;
    SessionEdge edge;
    std::optional<UtcDateTime> deadline;
  };
  const AuctionSchedule& s = schedule_;
  std::optional<UtcDateTime> pre_close_deadline;
  // The native close deadline takes precedence over the closing auction's input end; with neither,
  // the edge has no deadline.
  if (s.native_close) {
    pre_close_deadline = s.native_close->submit_deadline;
  } else if (s.closing_auction) {
    pre_close_deadline = s.closing_auction->input_end;
  }
  std::vector<Candidate> candidates = {
      {s.open_reconcile_at, SessionEdge::OpenReconcile, std::nullopt},
      {s.pre_close_decision_at, SessionEdge::PreCloseDecision, pre_close_deadline},
      {s.canonical_close_at, SessionEdge::CanonicalClose, std::nullopt},
  };
  if (s.auction_submit_at) {
    candidates.push_back({*s.auction_submit_at, SessionEdge::AuctionSubmit,
                          s.closing_auction ? std::optional<UtcDateTime>(s.closing_auction->input_end) : std::nullopt});
  }
  // Stability makes the order in which candidates were listed the tie-break for equal times.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.at < b.at; });
  std::vector<SessionEdgeEvent> due;
  for (const Candidate& candidate : candidates) {
    // An overdue edge is still returned, marked late rather than dropped. At exactly the deadline
    // it is not yet late.
    if (candidate.at > now || fired.contains(candidate.edge)) continue;
    due.push_back(SessionEdgeEvent{s.session, candidate.edge, candidate.at, candidate.deadline,
                                   candidate.deadline && *candidate.deadline < now});
  }
  return due;
}

}  // namespace zir
