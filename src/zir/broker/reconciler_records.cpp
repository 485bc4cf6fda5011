/*
 * Checks the reconciler's records for finite numbers and reads and prints the two entry types that
 * are stored as arrays. The checks nest: the state asks each ledger, a ledger asks its legs and
 * stops, and an action looks at the alternative it holds. The array readers go by position, so
 * their element order must match the write templates in the header.
 */
#include "zir/broker/reconciler_records.h"

#include <algorithm>
#include <cmath>

#include "common/codec/read_rules.h"
#include "zir/broker/number_rules.h"

namespace zir {
namespace {

bool stops_finite(const std::vector<StopSpec>& stops) noexcept {
  return std::all_of(stops.begin(), stops.end(), [](const StopSpec& s) { return std::isfinite(s.amount); });
}

}  // namespace

bool RestingLeg::all_finite() const noexcept { return std::isfinite(qty) && finite_or_absent(price); }

// An absent leg or high_water counts as finite, and so does an empty entry_stops, because all_of
// over nothing is true.
bool PositionLedger::all_finite() const noexcept {
  return std::isfinite(filled_position) && std::isfinite(avg_price) && finite_or_absent(high_water) &&
         (!tp || tp->all_finite()) && (!sl || sl->all_finite()) && stops_finite(entry_stops);
}

bool ProtectiveReconcilerState::all_finite() const noexcept {
  return std::all_of(ledgers.begin(), ledgers.end(), [](const LedgerEntry& e) { return e.ledger.all_finite(); });
}

// The generic visitor compiles because every alternative has a role member; a new alternative
// needs one too.
OrderRole ProtectiveAction::role() const noexcept {
  return std::visit([](const auto& action) { return action.role; }, value);
}

bool ProtectiveAction::all_finite() const noexcept {
  if (const auto* place = std::get_if<PlaceProtective>(&value)) {
    return std::isfinite(place->qty) && finite_or_absent(place->price) && (!place->trail || place->trail->all_finite());
  }
  if (const auto* amend = std::get_if<AmendProtective>(&value)) {
    return std::isfinite(amend->qty) && finite_or_absent(amend->price) && (!amend->trail || amend->trail->all_finite());
  }
  // What remains is a cancel, which carries no numbers.
  return true;
}

}  // namespace zir

namespace quenlor::codec {

void ValueCodec<zir::LedgerEntry>::read(Content& c, zir::LedgerEntry& out, const ReadContext& ctx) {
  // The count passed here covers the fixed indexes below; a change to the tuple must alter both,
  // and the writer as well.
  Content::Array& elements = tuple_elements(c, ctx, 3);
  read_text(elements[0], out.run_id, ctx);
  read_text(elements[1], out.ticker, ctx);
  ValueCodec<zir::PositionLedger>::read(elements[2], out.ledger, ctx);
}

void ValueCodec<zir::LedgerEntry>::debug(DebugWriter& d, const zir::LedgerEntry& entry) {
  d.begin_list();
  d.item();
  d.text(entry.run_id);
  d.item();
  d.text(entry.ticker);
  d.item();
  ValueCodec<zir::PositionLedger>::debug(d, entry.ledger);
  d.end_list();
}

void ValueCodec<zir::OrderIndexEntry>::read(Content& c, zir::OrderIndexEntry& out, const ReadContext& ctx) {
  Content::Array& elements = tuple_elements(c, ctx, 4);
  read_text(elements[0], out.order_id, ctx);
  read_text(elements[1], out.run_id, ctx);
  read_text(elements[2], out.ticker, ctx);
  ValueCodec<zir::OrderRole>::read(elements[3], out.role, ctx);
}

void ValueCodec<zir::OrderIndexEntry>::debug(DebugWriter& d, const zir::OrderIndexEntry& entry) {
  d.begin_list();
  // Goes through pointers so the three strings are printed in array order without being copied.
  for (const std::string* text : {&entry.order_id, &entry.run_id, &entry.ticker}) {
    d.item();
    d.text(*text);
  }
  d.item();
  ValueCodec<zir::OrderRole>::debug(d, entry.role);
  d.end_list();
}

}  // namespace quenlor::codec
