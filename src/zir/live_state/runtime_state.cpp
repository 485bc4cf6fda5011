/*
 * Answers whether a runtime state still has anything open, and reads paper fees and paper
 * positions from decoded content or prints them for debugging. The exposure check goes from
 * pending work to intents to ledgers and stops at the first sign of something open. Both paper
 * types are read as pairs headed by the ticker, and positions are printed through a view sorted by
 * ticker key.
 */
#include "zir/live_state/runtime_state.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "common/codec/read_rules.h"
#include "zir/broker/protective_reconciler.h"

namespace zir {

bool LiveExecutionRuntimeState::has_open_exposure() const noexcept {
  if (!pending_wind_down.empty() || !pending_intent_cancellations.empty() || !pending_brackets.empty()) return true;
  // One intent without a final status is enough, even when every ledger is flat.
  for (const auto& [id, intent] : intents) {
    if (!is_final_intent_status(intent.status)) return true;
  }
  for (const LedgerEntry& entry : reconciler.ledgers) {
    // Not finite counts as open: nothing can prove such a position flat.
    if (!(std::fabs(entry.ledger.filled_position) <= kReconcilerQtyTolerance)) return true;
  }
  return false;
}

}  // namespace zir

namespace quenlor::codec {

void ValueCodec<zir::PaperFee>::read(Content& c, zir::PaperFee& out, const ReadContext& ctx) {
  Content::Array& elements = tuple_elements(c, ctx, 2);
  ValueCodec<zir::Ticker>::read(elements[0], out.ticker, ctx);
  out.commission = read_f64(elements[1], ctx);
}

void ValueCodec<zir::PaperFee>::debug(DebugWriter& d, const zir::PaperFee& fee) {
  d.begin_tuple("");
  ValueCodec<zir::Ticker>::debug(d, fee.ticker);
  d.raw(", ");
  d.float64(fee.commission);
  d.end_tuple();
}

// The result points into the map's own entries, so it must not outlive the map or the removal of
// an entry.
std::vector<const zir::PaperPositionMap::value_type*> ValueCodec<zir::PaperPositionMap>::sorted(
    const zir::PaperPositionMap& positions) {
  std::vector<std::pair<std::string, const zir::PaperPositionMap::value_type*>> keyed;
  keyed.reserve(positions.size());
  // Each key is built once here, not again in every comparison of the sort.
  for (const auto& entry : positions) keyed.emplace_back(zir::ticker_json_key(entry.first), &entry);
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<const zir::PaperPositionMap::value_type*> out;
  out.reserve(keyed.size());
  for (const auto& [key, entry] : keyed) out.push_back(entry);
  return out;
}

void ValueCodec<zir::PaperPositionMap>::read(Content& c, zir::PaperPositionMap& out, const ReadContext& ctx) {
  out.clear();
  if (c.kind() == Content::Kind::Object) {
    // An empty object reads as no positions; one with entries gets its own message.
    if (c.as_object().empty()) return;
    throw_message(ctx, "legacy paper position objects cannot contain non-string ticker keys");
  }
  if (c.kind() == Content::Kind::Array) {
    // Every pair must read; one that does not makes the whole value match
    // neither accepted form.
    try {
      for (Content& pair : c.as_array()) {
        Content::Array& elements = tuple_elements(pair, ctx, 2);
        zir::Ticker ticker;
        ValueCodec<zir::Ticker>::read(elements[0], ticker, ctx);
        zir::PaperPosition position;
        ValueCodec<zir::PaperPosition>::read(elements[1], position, ctx);
        // A repeated ticker is no error: the later pair wins, so [[A, p1], [A, p2]] leaves A with
        // p2.
        out.insert_or_assign(std::move(ticker), position);
      }
      return;
    } catch (const CodecError&) {
      // Pairs stored before the bad one are dropped, and the general error below replaces this
      // one.
      out.clear();
    }
  }
  throw_untagged(ctx, "PaperPositionsRepr");
}

void ValueCodec<zir::PaperPositionMap>::debug(DebugWriter& d, const zir::PaperPositionMap& positions) {
  d.begin_list();
  for (const auto* entry : sorted(positions)) {
    d.item();
    d.begin_tuple("");
    ValueCodec<zir::Ticker>::debug(d, entry->first);
    d.raw(", ");
    ValueCodec<zir::PaperPosition>::debug(d, entry->second);
    d.end_tuple();
  }
  d.end_list();
}

}  // namespace quenlor::codec
