/*
 * Keeps the brackets by run key, moves their quantities as orders and fills are reported, and
 * hands back the order actions that follow. A change takes a snapshot first, edits the bracket in
 * memory, reconciles it where a report may have moved the open quantity, and ends in commit with
 * the snapshot and the answer. Order updates find their bracket through the remark, fills through
 * the recorded order identities, so an identity has to be recorded before its fills can count. The
 * ids of counted fills are stored beside the brackets.
 */
#include "futulink/bracket/registry.h"

#include <cmath>
#include <utility>

#include "common/codec/utf8.h"
#include "common/float_text.h"

namespace futulink {

namespace {

// The legs a remark can name. The if chains below test for entry, tp and sl and take whatever is
// left as the exit, so a further leg name would need its own branch in them.
constexpr std::string_view kEntry = "entry";
constexpr std::string_view kTp = "tp";
constexpr std::string_view kSl = "sl";
constexpr std::string_view kExit = "exit";

std::string quantity_text(double qty) {
  std::string out;
  quenlor::append_plain_float_text(out, qty);
  return out;
}

FutuError error(std::string text) { return FutuError{std::move(text)}; }

// The remark's bracket leg when the remark names one of `legs`.
std::optional<BracketRemark> remark_of(std::string_view remark, std::initializer_list<std::string_view> legs) {
  std::optional<BracketRemark> parsed = parse_remark(remark);
  if (!parsed) return std::nullopt;
  for (const std::string_view leg : legs) {
    if (parsed->leg == leg) return parsed;
  }
  return std::nullopt;
}

// An order without a remark belongs to no bracket; the prepare methods then answer false and
// change nothing.
std::optional<BracketRemark> remark_of(const FutuOrderSpec& spec, std::initializer_list<std::string_view> legs) {
  if (!spec.remark) return std::nullopt;
  return remark_of(*spec.remark, legs);
}

}  // namespace

// A load without a stored state gives an empty registry, while a failed load is returned as the
// error and not replaced by an empty one. The seen fill ids come back with the brackets, so a fill
// pushed again after a restart is not added twice.
FutuResult<LiveBracketRegistry> LiveBracketRegistry::load_from_path(std::filesystem::path path) {
  auto loaded = load_state_file(path, "bracket registry", decode_bracket_state);
  if (!loaded) return FutuError{loaded.error()};
  LiveBracketRegistry registry(std::move(path));
  if (std::optional<BracketState>& state = loaded.value()) {
    registry.brackets_ = std::move(state->brackets);
    registry.seen_fill_ids_ = std::move(state->seen_fill_ids);
  }
  return registry;
}

const LiveBracket* LiveBracketRegistry::find(const std::string& run_key) const {
  const auto it = brackets_.find(run_key);
  return it == brackets_.end() ? nullptr : &it->second;
}

// The pointer leads into the registry itself and dies when the bracket is erased, so it has to be
// looked up again after reconcile_and_settle.
LiveBracket* LiveBracketRegistry::find_mutable(const std::string& run_key) {
  const auto it = brackets_.find(run_key);
  return it == brackets_.end() ? nullptr : &it->second;
}

// Must run before the bracket is edited, since it copies the state to go back to. It also drops
// the cached text of this bracket, so that the next persist encodes the changed one. For an
// unknown run key `before` stays empty.
LiveBracketRegistry::Snapshot LiveBracketRegistry::snapshot(const std::string& run_key) {
  written_.erase(run_key);
  Snapshot snapshot{run_key, std::nullopt, {}};
  if (const LiveBracket* bracket = find(run_key)) snapshot.before = *bracket;
  return snapshot;
}

void LiveBracketRegistry::restore(Snapshot&& snapshot) {
  // The failed write cached the changed bracket's text.
  written_.erase(snapshot.run_key);
  // The fill id is withdrawn together with the quantity it added. If it stayed, the same fill
  // pushed again would be dropped as already seen and never counted.
  seen_fill_ids_.undo(std::move(snapshot.fill));
  // An empty `before` means the change created the bracket, so undoing it erases the entry.
  if (snapshot.before) {
    brackets_.insert_or_assign(std::move(snapshot.run_key), std::move(*snapshot.before));
  } else {
    brackets_.erase(snapshot.run_key);
  }
}

// Returns the failure text, or nothing on success. A registry without a path lives in memory only
// and has nothing to write.
std::optional<std::string> LiveBracketRegistry::persist() const {
  if (!path_) return std::nullopt;
  const std::optional<std::string> text = encode_bracket_state(brackets_, seen_fill_ids_, &written_);
  if (!text) return "failed to encode " + path_->string() + ": non-finite number";
  if (std::optional<std::string> err = write_state_file(*path_, *text)) {
    return "failed to persist " + path_->string() + ": " + *err;
  }
  return std::nullopt;
}

// The run key must be in the registry, as the lookup is not checked. The steps are translated
// before the bracket can be erased, because they need its specs and identities.
LiveBracketActions LiveBracketRegistry::reconcile_and_settle(const std::string& run_key, bool keep_staged_exit) {
  LiveBracket& bracket = *find_mutable(run_key);
  const std::vector<OcaAction> steps = bracket.state.reconcile();
  LiveBracketActions actions = translate_actions(run_key, bracket, steps);
  // An exit being placed keeps its bracket until its identity is recorded.
  const bool exit_being_placed = keep_staged_exit && bracket.exit && !bracket.exit_id;
  // Example of the kept bracket: the take-profit fills the whole position while an exit is being
  // sent. The CancelExit step is dropped for want of an identity, but the bracket stays, so
  // record_exit_order can still find it and issue the cancel.
  if (bracket.state.finished() && !exit_being_placed) brackets_.erase(run_key);
  return actions;
}

// A repeat with equal legs answers false without a write, and this is tested before the capacity,
// so a repeat also succeeds on a full registry. Different legs under the same run key are refused,
// not replaced.
FutuResult<bool> LiveBracketRegistry::register_bracket(const std::string& run_key,
                                                       std::optional<FutuOrderSpec> take_profit,
                                                       std::optional<FutuOrderSpec> stop_loss) {
  if (const LiveBracket* existing = find(run_key)) {
    if (existing->take_profit == take_profit && existing->stop_loss == stop_loss) return false;
    return error("bracket " + run_key + " is already staged with different protective children");
  }
  if (brackets_.size() >= kMaxBrackets) return error(capacity_text());
  if (std::optional<std::string> bad = non_finite_spec_error(take_profit)) return error(std::move(*bad));
  if (std::optional<std::string> bad = non_finite_spec_error(stop_loss)) return error(std::move(*bad));
  Snapshot before = snapshot(run_key);
  LiveBracket bracket;
  // The flags must agree with the specs: reconcile goes by the flags, translate_actions by the
  // specs. A flag without its spec would arm a quantity for which no order is ever sent.
  bracket.state.has_tp = take_profit.has_value();
  bracket.state.has_sl = stop_loss.has_value();
  bracket.take_profit = std::move(take_profit);
  bracket.stop_loss = std::move(stop_loss);
  // No actions are returned, since all quantities are 0 and the legs wait for the entry to fill.
  brackets_.emplace(run_key, std::move(bracket));
  return commit(std::move(before), true);
}

FutuResult<bool> LiveBracketRegistry::record_parent_order(const std::string& run_key, FutuOrderId parent_id) {
  LiveBracket* bracket = find_mutable(run_key);
  if (bracket == nullptr) return false;
  Snapshot before = snapshot(run_key);
  bracket->parent_id = std::move(parent_id);
  return commit(std::move(before), true);
}

std::optional<FutuOrderId> LiveBracketRegistry::parent_order_id(const std::string& run_key) const {
  const LiveBracket* bracket = find(run_key);
  return bracket == nullptr ? std::nullopt : bracket->parent_id;
}

// Records the identity alone. The armed quantity was already set by the reconciliation that asked
// for the placement; from here on modify and cancel steps for this leg can yield actions.
FutuResult<bool> LiveBracketRegistry::record_child_order(const std::string& run_key, Leg leg, FutuOrderId order_id) {
  LiveBracket* bracket = find_mutable(run_key);
  if (bracket == nullptr) return false;
  Snapshot before = snapshot(run_key);
  (leg == Leg::TakeProfit ? bracket->take_profit_id : bracket->stop_loss_id) = std::move(order_id);
  return commit(std::move(before), true);
}

// Takes back the armed quantity of a placement that failed. With 100 armed and nothing filled it
// returns to 0, and step_leg then asks for a new placement at the next reconciliation. No action
// is returned here, so the retry waits for a later update or fill.
FutuResult<bool> LiveBracketRegistry::reject_child_place(const std::string& run_key, Leg leg) {
  LiveBracket* bracket = find_mutable(run_key);
  if (bracket == nullptr) return false;
  Snapshot before = snapshot(run_key);
  OcaBracket& book = bracket->state;
  if (leg == Leg::TakeProfit) {
    book.tp_armed = book.tp_filled;
    bracket->take_profit_id.reset();
  } else {
    book.sl_armed = book.sl_filled;
    bracket->stop_loss_id.reset();
  }
  return commit(std::move(before), true);
}

// Forgets the bracket without returning cancel actions; orders that are still working are left to
// the caller.
FutuResult<bool> LiveBracketRegistry::remove(const std::string& run_key) {
  if (find(run_key) == nullptr) return false;
  Snapshot before = snapshot(run_key);
  brackets_.erase(run_key);
  return commit(std::move(before), true);
}

// Links an order seen in a push to its bracket. For a protective leg reporting 40 filled of 100,
// the armed quantity becomes 100 while the order lives and 40 once it is dead, which leaves
// nothing working. No reconciliation runs here, so a changed quantity has its effect on the orders
// at the next one.
FutuResult<bool> LiveBracketRegistry::adopt_order_identity(std::string_view remark, FutuOrderId order_id, bool dead,
                                                           double order_qty, double filled_qty) {
  const std::optional<BracketRemark> parsed = parse_remark(remark);
  if (!parsed) return false;
  LiveBracket* bracket = find_mutable(parsed->run_key);
  if (bracket == nullptr) return false;
  if (parsed->leg == kExit && !bracket->exit) return false;
  Snapshot before = snapshot(parsed->run_key);
  OcaBracket& book = bracket->state;
  // The latest push processed wins: identity and armed quantity are overwritten.
  const double protective_armed = floored(dead ? filled_qty : std::fmax(order_qty, filled_qty));
  // The book holds no armed quantity for the entry, so only its identity is taken.
  if (parsed->leg == kEntry) {
    bracket->parent_id = std::move(order_id);
  } else if (parsed->leg == kTp) {
    bracket->take_profit_id = std::move(order_id);
    book.tp_armed = protective_armed;
  } else if (parsed->leg == kSl) {
    bracket->stop_loss_id = std::move(order_id);
    book.sl_armed = protective_armed;
  } else {
    bracket->exit_id = std::move(order_id);
    // Unlike the protective legs, the exit also takes its filled quantity here, and a lower report
    // never reduces it. The armed quantity is then kept at or above that fill.
    book.exit_filled = std::fmax(book.exit_filled, floored(filled_qty));
    book.exit_armed = dead ? book.exit_filled : floored(std::fmax(order_qty, book.exit_filled));
  }
  return commit(std::move(before), true);
}

// `filled_qty` is the order's total so far, so it is merged as a maximum, whereas on_fill_update
// adds single fills. Example: the entry filled 100 and both legs work 100; a take-profit update
// with 40 leaves 60 open and returns one action, the stop-loss modified to 60, if its identity is
// known.
FutuResult<LiveBracketActions> LiveBracketRegistry::on_order_update(std::string_view remark, double filled_qty,
                                                                    bool dead) {
  const std::optional<BracketRemark> parsed = parse_remark(remark);
  if (!parsed) return LiveBracketActions{};
  LiveBracket* bracket = find_mutable(parsed->run_key);
  if (bracket == nullptr) return LiveBracketActions{};
  Snapshot before = snapshot(parsed->run_key);
  OcaBracket& book = bracket->state;
  // Filled quantities only grow: a repeated or late update never lowers them.
  const double filled = floored(filled_qty);
  const bool dead_exit = dead && parsed->leg == kExit;
  if (parsed->leg == kEntry) {
    // An entry that dies unfilled finishes the bracket, and the settling below erases it. One that
    // dies after filling 40 of 100 still has 40 to protect and goes on as a filled entry.
    if (dead && filled_qty <= QTY_EPSILON) {
      book.terminated = true;
    } else {
      book.parent_filled = std::fmax(book.parent_filled, filled);
    }
  } else if (parsed->leg == kTp) {
    book.tp_filled = std::fmax(book.tp_filled, filled);
  } else if (parsed->leg == kSl) {
    book.sl_filled = std::fmax(book.sl_filled, filled);
  } else {
    book.exit_filled = std::fmax(book.exit_filled, filled);
    // A dead exit has nothing working any more.
    if (dead) book.exit_armed = book.exit_filled;
  }
  LiveBracketActions actions = reconcile_and_settle(parsed->run_key, true);
  // Runs after the settling, which may have erased the bracket; hence the second lookup in place
  // of the earlier pointer.
  if (dead_exit) {
    // Cleared so that a new exit can be staged.
    if (LiveBracket* still = find_mutable(parsed->run_key)) {
      still->exit.reset();
      still->exit_id.reset();
    }
  }
  return commit(std::move(before), std::move(actions));
}

FutuResult<LiveBracketActions> LiveBracketRegistry::on_fill_update(const std::string& fill_id,
                                                                   const FutuOrderId& order_id, double qty) {
  // The negated comparison also turns away a NaN quantity. A blank fill id is refused because
  // repeats could not be told apart by it.
  if (!(qty > QTY_EPSILON) || quenlor::codec::trim_unicode_white_space(fill_id).empty()) {
    return LiveBracketActions{};
  }
  // No index by order id: a fill scans every bracket, first hit wins.
  const std::string* run_key = nullptr;
  std::string_view leg;
  for (const auto& [key, bracket] : brackets_) {
    const std::pair<const std::optional<FutuOrderId>*, std::string_view> identities[] = {
        {&bracket.parent_id, kEntry}, {&bracket.take_profit_id, kTp}, {&bracket.stop_loss_id, kSl},
        {&bracket.exit_id, kExit}};
    for (const auto& [identity, name] : identities) {
      if (*identity && (*identity)->matches(order_id)) {
        run_key = &key;
        leg = name;
        break;
      }
    }
    if (run_key != nullptr) break;
  }
  // A fill of no bracket's order is not recorded: should a bracket adopt
  // the order later, the fill counts when it is pushed again.
  if (run_key == nullptr || seen_fill_ids_.contains(fill_id)) return LiveBracketActions{};
  // A copy, because `run_key` points at the key inside the map, and the settling may erase that
  // entry while the key is still in use.
  const std::string key = *run_key;
  Snapshot before = snapshot(key);
  // The result of add goes into the snapshot so that restore can withdraw this id if the write
  // fails.
  before.fill = seen_fill_ids_.add(fill_id);
  OcaBracket& book = find_mutable(key)->state;
  if (leg == kEntry) {
    // Fills are increments. An entry filled by 40 and then 60 first asks for both legs at 40, then
    // for both to be modified to 100.
    book.parent_filled += qty;
  } else if (leg == kTp) {
    book.tp_filled += qty;
  } else if (leg == kSl) {
    book.sl_filled += qty;
  } else {
    book.exit_filled += qty;
  }
  LiveBracketActions actions = reconcile_and_settle(key, true);
  return commit(std::move(before), std::move(actions));
}

std::vector<TrdHeader> LiveBracketRegistry::tracked_headers() const {
  std::vector<TrdHeader> headers;
  for (const auto& [key, bracket] : brackets_) {
    // The header comes from the take-profit, else from the stop-loss. A bracket with neither
    // contributes none, even if it tracks an exit.
    const std::optional<FutuOrderSpec>& leg = bracket.take_profit ? bracket.take_profit : bracket.stop_loss;
    if (!leg) continue;
    bool seen = false;
    for (const TrdHeader& header : headers) seen = seen || header == leg->header;
    if (!seen) headers.push_back(leg->header);
  }
  return headers;
}

// Checks an explicit exit against the bracket and stages it before it is sent. False means that
// the order is no exit of a known bracket; true means it is staged, now or by an equal earlier
// request. The quantity checks come before the repeat check, so a repeat is refused once the open
// quantity has fallen below it.
FutuResult<bool> LiveBracketRegistry::prepare_exit(FutuOrderSpec spec) {
  const std::optional<BracketRemark> parsed = remark_of(spec, {kExit});
  if (!parsed) return false;
  const std::string& run_key = parsed->run_key;
  LiveBracket* bracket = find_mutable(run_key);
  if (bracket == nullptr) return false;
  if (!(spec.qty > QTY_EPSILON) || !std::isfinite(spec.qty)) {
    return error("tracked explicit exit quantity must be finite and positive");
  }
  const OcaBracket& book = bracket->state;
  const double open = book.open_qty();
  if (open <= QTY_EPSILON) {
    return error("cannot attach explicit exit for " + run_key + ": bracket has no open filled quantity");
  }
  // The tolerance absorbs rounding: with 60 open, 60.0000005 is accepted and 61 refused. A smaller
  // exit is accepted too and raised later by record_exit_order.
  if (spec.qty - open > QTY_EPSILON) {
    return error("explicit exit quantity " + quantity_text(spec.qty) + " exceeds bracket open quantity " +
                 quantity_text(open) + " for " + run_key);
  }
  // Confirmed means that the identity is recorded and part of the order still works, such as 100
  // armed with 40 filled. One confirmed leg is enough.
  const bool tp_confirmed = bracket->take_profit_id && book.tp_armed - book.tp_filled > QTY_EPSILON;
  const bool sl_confirmed = bracket->stop_loss_id && book.sl_armed - book.sl_filled > QTY_EPSILON;
  if (!tp_confirmed && !sl_confirmed) {
    return error("cannot safely place explicit exit for " + run_key + ": protective order is not broker-confirmed");
  }
  if (bracket->exit) {
    if (*bracket->exit == spec) return true;
    return error("bracket " + run_key + " already tracks a different explicit exit");
  }
  if (std::optional<std::string> bad = non_finite_spec_error(spec)) return error(std::move(*bad));
  Snapshot before = snapshot(run_key);
  bracket->state.exit_armed = floored(spec.qty);
  bracket->state.exit_filled = 0.0;
  bracket->exit = std::move(spec);
  // An exit without an identity marks the placement as under way, which is what makes
  // reconcile_and_settle keep the bracket.
  bracket->exit_id.reset();
  return commit(std::move(before), true);
}

FutuResult<LiveBracketActions> LiveBracketRegistry::record_exit_order(std::string_view remark, FutuOrderId order_id) {
  const std::optional<BracketRemark> parsed = remark_of(remark, {kExit});
  if (!parsed) return LiveBracketActions{};
  LiveBracket* bracket = find_mutable(parsed->run_key);
  if (bracket == nullptr || !bracket->exit) return LiveBracketActions{};
  Snapshot before = snapshot(parsed->run_key);
  OcaBracket& book = bracket->state;
  bracket->exit_id = std::move(order_id);
  book.exit_filled = floored(book.exit_filled);
  // Set anew from the spec, because a reconciliation during the placement may have moved the armed
  // quantity for a step that was dropped without an identity. With an exit of 40 and 60 open, this
  // arms 40 and the settling returns a modify to 60; with nothing open any more it returns a
  // cancel and erases the bracket.
  book.exit_armed = floored(std::fmax(bracket->exit->qty, book.exit_filled));
  // A working exit always equals the open quantity: a smaller one is
  // modified up to it here.
  LiveBracketActions actions = reconcile_and_settle(parsed->run_key, false);
  return commit(std::move(before), std::move(actions));
}

FutuResult<bool> LiveBracketRegistry::reject_exit_place(std::string_view remark) {
  const std::optional<BracketRemark> parsed = remark_of(remark, {kExit});
  if (!parsed) return false;
  LiveBracket* bracket = find_mutable(parsed->run_key);
  if (bracket == nullptr) return false;
  Snapshot before = snapshot(parsed->run_key);
  bracket->state.exit_armed = 0.0;
  bracket->state.exit_filled = 0.0;
  bracket->exit.reset();
  bracket->exit_id.reset();
  // A finished bracket may have been kept just for this exit; with the placement refused, nothing
  // else would remove it.
  if (bracket->state.finished()) brackets_.erase(parsed->run_key);
  return commit(std::move(before), true);
}

// Tracks a protective order for a position already held, either in a new bracket or as a leg of an
// existing one. The caller places the order itself: the leg is armed at once, so a reconciliation
// does not ask for it a second time.
FutuResult<bool> LiveBracketRegistry::prepare_standalone_protection(FutuOrderSpec spec) {
  const std::optional<BracketRemark> parsed = remark_of(spec, {kTp, kSl});
  if (!parsed) return false;
  const std::string& run_key = parsed->run_key;
  const bool tp = parsed->leg == kTp;
  const double q = spec.qty;
  if (!(q > QTY_EPSILON) || !std::isfinite(q)) return error("tracked protective quantity must be finite and positive");
  LiveBracket* bracket = find_mutable(run_key);
  if (bracket == nullptr) {
    if (brackets_.size() >= kMaxBrackets) return error(capacity_text());
    if (std::optional<std::string> bad = non_finite_spec_error(spec)) return error(std::move(*bad));
    Snapshot before = snapshot(run_key);
    LiveBracket created;
    // The order's quantity stands in for an entry fill. With 100 here and 100 armed, open equals
    // working and the new bracket needs no step.
    created.state.parent_filled = q;
    (tp ? created.state.has_tp : created.state.has_sl) = true;
    (tp ? created.state.tp_armed : created.state.sl_armed) = q;
    (tp ? created.take_profit : created.stop_loss) = std::move(spec);
    created.standalone_protection = true;
    brackets_.emplace(run_key, std::move(created));
    return commit(std::move(before), true);
  }
  // Whichever order the bracket already holds fixes the account and security for a new leg. A
  // bracket that holds none accepts the leg unchecked.
  const std::optional<FutuOrderSpec>& reference =
      bracket->take_profit ? bracket->take_profit : bracket->stop_loss ? bracket->stop_loss : bracket->exit;
  if (reference && (reference->header != spec.header || reference->code != spec.code)) {
    return error("protective order account/security conflicts with bracket " + run_key);
  }
  std::optional<FutuOrderSpec>& slot = tp ? bracket->take_profit : bracket->stop_loss;
  if (slot) {
    if (*slot == spec) return true;
    return error("bracket " + run_key + " already tracks a different " + std::string(parsed->leg) + " order");
  }
  if (std::optional<std::string> bad = non_finite_spec_error(spec)) return error(std::move(*bad));
  Snapshot before = snapshot(run_key);
  OcaBracket& book = bracket->state;
  slot = std::move(spec);
  (tp ? book.has_tp : book.has_sl) = true;
  (tp ? book.tp_armed : book.sl_armed) = q;
  // Example: a take-profit of 100 followed by a stop-loss of 80 sets the position to 80, and the
  // next reconciliation reduces the take-profit to 80. After a fill the position stays as it is,
  // since the open quantity is computed from it and the fills.
  const bool nothing_filled =
      book.tp_filled <= QTY_EPSILON && book.sl_filled <= QTY_EPSILON && book.exit_filled <= QTY_EPSILON;
  // While nothing has filled, the newest leg sets the protected position.
  if (bracket->standalone_protection && nothing_filled) book.parent_filled = q;
  return commit(std::move(before), true);
}

FutuResult<bool> LiveBracketRegistry::record_standalone_protection_order(std::string_view remark,
                                                                         FutuOrderId order_id) {
  const std::optional<BracketRemark> parsed = parse_remark(remark);
  if (!parsed) return false;
  LiveBracket* bracket = find_mutable(parsed->run_key);
  if (bracket == nullptr) return false;
  // Stays null for an entry or exit remark and for a leg whose spec is absent; the call then
  // answers false without a write.
  std::optional<FutuOrderId>* identity = nullptr;
  if (parsed->leg == kTp && bracket->take_profit) identity = &bracket->take_profit_id;
  if (parsed->leg == kSl && bracket->stop_loss) identity = &bracket->stop_loss_id;
  if (identity == nullptr) return false;
  Snapshot before = snapshot(parsed->run_key);
  *identity = std::move(order_id);
  return commit(std::move(before), true);
}

// Drops the spec and the flag along with the identity, where reject_child_place keeps them. A
// reconciliation therefore does not place the refused leg again.
FutuResult<bool> LiveBracketRegistry::reject_standalone_protection_place(std::string_view remark) {
  const std::optional<BracketRemark> parsed = remark_of(remark, {kTp, kSl});
  if (!parsed) return false;
  LiveBracket* bracket = find_mutable(parsed->run_key);
  if (bracket == nullptr) return false;
  Snapshot before = snapshot(parsed->run_key);
  OcaBracket& book = bracket->state;
  if (parsed->leg == kTp) {
    bracket->take_profit.reset();
    bracket->take_profit_id.reset();
    book.has_tp = false;
    // Leaves nothing working but keeps what the leg had filled, which open_qty still subtracts.
    book.tp_armed = book.tp_filled;
  } else {
    bracket->stop_loss.reset();
    bracket->stop_loss_id.reset();
    book.has_sl = false;
    book.sl_armed = book.sl_filled;
  }
  // A standalone bracket without any order left has no purpose and is erased. One made for an
  // entry order stays, as its entry may still be reported on.
  if (bracket->standalone_protection && !bracket->take_profit && !bracket->stop_loss && !bracket->exit) {
    brackets_.erase(parsed->run_key);
  }
  return commit(std::move(before), true);
}

}  // namespace futulink
