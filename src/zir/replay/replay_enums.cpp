/*
 * Maps three replay enumerations to their text names by using the enumerator's value as an index
 * into a constant table, so each table must keep the declaration order of its enumeration.
 */
#include "zir/replay/replay_enums.h"

#include <array>

namespace zir {

std::string_view replay_coverage_kind_name(ReplayCoverageKind kind) noexcept {
  static constexpr std::array<std::string_view, 3> kNames = {"Covered", "NoTrade", "UnknownGap"};
  // The index is not range-checked, so kind must be a declared enumerator; UnknownGap, value 2,
  // takes the last slot.
  return kNames[static_cast<std::size_t>(kind)];
}

std::string_view replay_window_evidence_name(ReplayWindowEvidence evidence) noexcept {
  static constexpr std::array<std::string_view, 6> kNames = {
      "ContinuousTape", "OpeningAuctionPrint", "PaperBookSettled", "PaperBookRangeExcluded", "OvernightOpenPrice",
      "IntradayBars"};
  return kNames[static_cast<std::size_t>(evidence)];
}

std::string_view replay_control_kind_name(ReplayControlKind kind) noexcept {
  static constexpr std::array<std::string_view, 4> kNames = {"FlushBoundary", "OrderTimer", "EndOfSession",
                                                             "EndOfDataset"};
  return kNames[static_cast<std::size_t>(kind)];
}

}  // namespace zir
