#pragma once
// The quantity book of one software bracket and its one-cancels-all rule.
//
// futulink places a bracket's entry order alone; once it fills, futulink
// itself keeps a take-profit and a stop-loss order equal to the position
// still open, and an explicit exit order, while there is one, equal to it
// too. `reconcile` says which orders to place, change or cancel for that,
// and records what it asked for as the orders' armed quantities.
//
// Quantities are in the instrument's units. Two quantities differ when they
// are more than QTY_EPSILON apart; one at most QTY_EPSILON counts as zero.
// Every maximum is IEEE maxNum (std::fmax): a NaN operand is ignored, so a
// NaN never replaces a stored quantity. "Floored at 0" is fmax(x, 0).
#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

namespace futulink {

inline constexpr double QTY_EPSILON = 0.000001;

inline double floored(double x) noexcept { return std::fmax(x, 0.0); }

// The two protective legs.
enum class Leg : std::uint8_t { TakeProfit = 0, StopLoss = 1 };

// "TakeProfit", "StopLoss".
std::string_view leg_name(Leg leg) noexcept;

enum class OcaStep : std::uint8_t {
  PlaceTakeProfit = 0,
  PlaceStopLoss = 1,
  ModifyTakeProfit = 2,
  ModifyStopLoss = 3,
  CancelTakeProfit = 4,
  CancelStopLoss = 5,
  ModifyExit = 6,
  CancelExit = 7,
};

// One step of a reconciliation; the quantity of a place or modify step is
// the open quantity the order must cover from now on (0 for a cancel).
struct OcaAction {
  OcaStep step = OcaStep::PlaceTakeProfit;
  double qty = 0.0;

  bool operator==(const OcaAction&) const = default;
};

struct OcaBracket {
  bool has_tp = false;
  bool has_sl = false;
  // Filled on the entry order; for standalone protection the protected position.
  double parent_filled = 0.0;
  double tp_filled = 0.0;
  double sl_filled = 0.0;
  double exit_filled = 0.0;
  // Filled plus still working; 0 for an order never placed.
  double tp_armed = 0.0;
  double sl_armed = 0.0;
  double exit_armed = 0.0;
  // The entry order ended without any fill.
  bool terminated = false;

  // parent_filled minus what the legs and the exit filled, floored at 0.
  double open_qty() const noexcept { return floored(parent_filled - tp_filled - sl_filled - exit_filled); }

  // Whether the bracket is done: its entry ended unfilled, or it filled and
  // nothing of it is open any more.
  bool finished() const noexcept {
    return terminated || (parent_filled > QTY_EPSILON && open_qty() <= QTY_EPSILON);
  }

  // The steps that bring the orders to the open quantity, take-profit first,
  // then stop-loss, then the exit; the armed quantities are set to what the
  // steps ask for. Nothing before the entry has filled.
  std::vector<OcaAction> reconcile();
  // One protective leg's step, appended to `steps`.
  void step_leg(Leg leg, double open, std::vector<OcaAction>& steps);

  static constexpr bool object_form_only = true;
  bool operator==(const OcaBracket&) const = default;
};

}  // namespace futulink
