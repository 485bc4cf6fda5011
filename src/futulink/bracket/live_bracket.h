#pragma once
// One software bracket and the follow-up order actions the registry hands
// to the action driver.
//
// A bracket's phase follows from its fields: staged (registered, nothing
// filled), protecting (the entry filled and a position is open), exit
// staged (`exit` without `exit_id`), exit working (both), closed (removed
// from the registry). `has_tp` is true exactly while `take_profit` is
// there, `has_sl` while `stop_loss` is. A leg's identity may be known while
// its spec is absent (a push named a leg the bracket does not have); such
// an identity never yields an action.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "futulink/bracket/oca.h"
#include "futulink/bracket/order_spec.h"

namespace futulink {

struct LiveBracket {
  OcaBracket state;
  std::optional<FutuOrderSpec> take_profit;
  std::optional<FutuOrderSpec> stop_loss;
  // The explicit exit, while one is staged or working.
  std::optional<FutuOrderSpec> exit;
  std::optional<FutuOrderId> parent_id;
  std::optional<FutuOrderId> take_profit_id;
  std::optional<FutuOrderId> stop_loss_id;
  std::optional<FutuOrderId> exit_id;
  // Made by a protective order for a position the application already held.
  bool standalone_protection = false;

  static constexpr bool object_form_only = true;
  bool operator==(const LiveBracket&) const = default;
};

struct LiveBracketAction {
  // Place the leg's order for `qty`.
  struct Place {
    std::string run_key;
    Leg leg = Leg::TakeProfit;
    FutuOrderSpec spec;
    double qty = 0.0;
    bool operator==(const Place&) const = default;
  };
  // Change the order's quantity to `qty`; the book counts `qty` as its
  // working quantity from then on. The spec gives the header and security.
  struct Modify {
    FutuOrderId order_id;
    FutuOrderSpec spec;
    double qty = 0.0;
    bool operator==(const Modify&) const = default;
  };
  struct Cancel {
    FutuOrderId order_id;
    FutuOrderSpec spec;
    bool operator==(const Cancel&) const = default;
  };

  std::variant<Place, Modify, Cancel> value;
  bool operator==(const LiveBracketAction&) const = default;
};

using LiveBracketActions = std::vector<LiveBracketAction>;

// The steps as actions, in step order. A place step needs the leg's spec, a
// modify or cancel step the order's spec and identity; a step missing one
// is dropped (the armed quantity it set stays: the book converges at a later
// reconciliation or when a push reports the order's real quantity).
LiveBracketActions translate_actions(const std::string& run_key, const std::optional<FutuOrderSpec>& take_profit,
                                     const std::optional<FutuOrderId>& take_profit_id,
                                     const std::optional<FutuOrderSpec>& stop_loss,
                                     const std::optional<FutuOrderId>& stop_loss_id,
                                     const std::optional<FutuOrderSpec>& exit,
                                     const std::optional<FutuOrderId>& exit_id, const std::vector<OcaAction>& steps);

// translate_actions over the bracket's own specs and identities.
LiveBracketActions translate_actions(const std::string& run_key, const LiveBracket& bracket,
                                     const std::vector<OcaAction>& steps);

}  // namespace futulink
