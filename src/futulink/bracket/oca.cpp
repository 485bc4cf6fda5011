/*
 * Compares what each order still has working, armed minus filled, with the open quantity and emits
 * a step where they differ. The armed quantity is moved along with the step, so a second reconcile
 * without new fills asks for nothing.
 */
#include "futulink/bracket/oca.h"

#include <cmath>

namespace futulink {

std::string_view leg_name(Leg leg) noexcept { return leg == Leg::TakeProfit ? "TakeProfit" : "StopLoss"; }

std::vector<OcaAction> OcaBracket::reconcile() {
  std::vector<OcaAction> steps;
  if (!(parent_filled > QTY_EPSILON)) return steps;
  const double open = open_qty();
  if (has_tp) step_leg(Leg::TakeProfit, open, steps);
  if (has_sl) step_leg(Leg::StopLoss, open, steps);
  const double working = floored(exit_armed - exit_filled);
  if (open <= QTY_EPSILON) {
    if (working > QTY_EPSILON) {
      steps.push_back({OcaStep::CancelExit, 0.0});
      exit_armed = exit_filled;
    }
  } else if (exit_armed > QTY_EPSILON && std::fabs(working - open) > QTY_EPSILON) {
    // A working exit always closes the whole open position.
    steps.push_back({OcaStep::ModifyExit, open});
    exit_armed = open + exit_filled;
  }
  return steps;
}

// Example: the entry filled 100, both legs are armed at 100 and the take-profit fills 40, so open
// is 60. The take-profit works 100 - 40 = 60 and gets no step; the stop-loss works 100, is
// modified to 60 and its armed quantity becomes 60 + 0.
void OcaBracket::step_leg(Leg leg, double open, std::vector<OcaAction>& steps) {
  const bool tp = leg == Leg::TakeProfit;
  double& armed = tp ? tp_armed : sl_armed;
  const double filled = tp ? tp_filled : sl_filled;
  const double working = floored(armed - filled);
  if (open <= QTY_EPSILON) {
    if (working > QTY_EPSILON) {
      steps.push_back({tp ? OcaStep::CancelTakeProfit : OcaStep::CancelStopLoss, 0.0});
      armed = filled;
    }
  } else if (armed <= QTY_EPSILON) {
    // Never placed, or rolled back after a failed placement.
    steps.push_back({tp ? OcaStep::PlaceTakeProfit : OcaStep::PlaceStopLoss, open});
    armed = open;
  } else if (std::fabs(working - open) > QTY_EPSILON) {
    steps.push_back({tp ? OcaStep::ModifyTakeProfit : OcaStep::ModifyStopLoss, open});
    armed = open + filled;
  }
}

}  // namespace futulink
