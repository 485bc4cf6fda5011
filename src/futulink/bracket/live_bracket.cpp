/*
 * Turns the steps of a quantity reconciliation into order actions that carry everything needed to
 * send them. The first overload pairs a step with the spec and identity of its order, and the
 * second feeds it a bracket's own fields. Nothing here reads or changes the book's quantities.
 */
#include "futulink/bracket/live_bracket.h"

namespace futulink {

LiveBracketActions translate_actions(const std::string& run_key, const std::optional<FutuOrderSpec>& take_profit,
                                     const std::optional<FutuOrderId>& take_profit_id,
                                     const std::optional<FutuOrderSpec>& stop_loss,
                                     const std::optional<FutuOrderId>& stop_loss_id,
                                     const std::optional<FutuOrderSpec>& exit,
                                     const std::optional<FutuOrderId>& exit_id, const std::vector<OcaAction>& steps) {
  LiveBracketActions actions;
  // A place needs no identity, as the order does not exist yet. The run key and leg go along
  // because record_child_order and reject_child_place take both to find the bracket again.
  const auto place = [&](Leg leg, const std::optional<FutuOrderSpec>& spec, double qty) {
    if (spec) actions.push_back({LiveBracketAction::Place{run_key, leg, *spec, qty}});
  };
  // With ModifyTakeProfit for 60 and no take_profit_id yet, nothing is pushed, although the book
  // already counts 60 as working.
  const auto modify = [&](const std::optional<FutuOrderSpec>& spec, const std::optional<FutuOrderId>& id,
                          double qty) {
    if (spec && id) actions.push_back({LiveBracketAction::Modify{*id, *spec, qty}});
  };
  const auto cancel = [&](const std::optional<FutuOrderSpec>& spec, const std::optional<FutuOrderId>& id) {
    if (spec && id) actions.push_back({LiveBracketAction::Cancel{*id, *spec}});
  };
  for (const OcaAction& step : steps) {
    switch (step.step) {
      case OcaStep::PlaceTakeProfit: place(Leg::TakeProfit, take_profit, step.qty); break;
      case OcaStep::PlaceStopLoss: place(Leg::StopLoss, stop_loss, step.qty); break;
      case OcaStep::ModifyTakeProfit: modify(take_profit, take_profit_id, step.qty); break;
      case OcaStep::ModifyStopLoss: modify(stop_loss, stop_loss_id, step.qty); break;
      case OcaStep::ModifyExit: modify(exit, exit_id, step.qty); break;
      case OcaStep::CancelTakeProfit: cancel(take_profit, take_profit_id); break;
      case OcaStep::CancelStopLoss: cancel(stop_loss, stop_loss_id); break;
      case OcaStep::CancelExit: cancel(exit, exit_id); break;
    }
  }
  return actions;
}

// The actions hold copies of the specs and identities, so they outlive the bracket, which
// reconcile_and_settle may erase right after this call.
LiveBracketActions translate_actions(const std::string& run_key, const LiveBracket& bracket,
                                     const std::vector<OcaAction>& steps) {
  return translate_actions(run_key, bracket.take_profit, bracket.take_profit_id, bracket.stop_loss,
                           bracket.stop_loss_id, bracket.exit, bracket.exit_id, steps);
}

}  // namespace futulink
