/*
 * Reads and debug-prints the two ticker-keyed maps, and produces the compact JSON texts for
 * snapshots and full-notional tickers. Both maps delegate each snapshot to the record codec; they
 * differ in that a decision may also be null.
 */
#include "zir/instruments/futures_margin_json.h"

namespace quenlor::codec {

void ValueCodec<zir::FuturesMarginSnapshotMap>::read(Content& c, Map& out, const ReadContext& ctx) {
  if (c.kind() != Content::Kind::Object) throw_invalid_type(ctx, c, "a map");
  // Cleared only after the type check, so earlier entries never mix with the new ones. If a later
  // member fails to read, the map keeps the members read before it.
  out.clear();
  for (ContentMember& member : c.as_object()) {
    // A fresh snapshot for each member keeps optional parts of one ticker from carrying over to
    // the next.
    zir::FuturesMarginSnapshot snapshot;
    ValueCodec<zir::FuturesMarginSnapshot>::read(member.value, snapshot, ctx);
    out.insert_or_assign(member.key, std::move(snapshot));
  }
}

void ValueCodec<zir::FuturesMarginSnapshotMap>::debug(DebugWriter& d, const Map& map) {
  d.begin_map();
  for (const auto& [ticker, snapshot] : map) {
    d.entry(ticker);
    ValueCodec<zir::FuturesMarginSnapshot>::debug(d, snapshot);
  }
  d.end_map();
}

void ValueCodec<zir::FuturesMarginDecisionMap>::read(Content& c, Map& out, const ReadContext& ctx) {
  if (c.kind() != Content::Kind::Object) throw_invalid_type(ctx, c, "a map");
  out.clear();
  for (ContentMember& member : c.as_object()) {
    std::optional<zir::FuturesMarginSnapshot> decision;
    // Null leaves the optional empty, meaning full notional; otherwise emplace creates the
    // snapshot that the codec then fills in place.
    if (!member.value.is_null()) ValueCodec<zir::FuturesMarginSnapshot>::read(member.value, decision.emplace(), ctx);
    out.insert_or_assign(member.key, std::move(decision));
  }
}

void ValueCodec<zir::FuturesMarginDecisionMap>::debug(DebugWriter& d, const Map& map) {
  d.begin_map();
  for (const auto& [ticker, decision] : map) {
    d.entry(ticker);
    if (!decision) {
      d.raw("None");
      continue;
    }
    d.begin_tuple("Some");
    ValueCodec<zir::FuturesMarginSnapshot>::debug(d, *decision);
    d.end_tuple();
  }
  d.end_map();
}

}  // namespace quenlor::codec

namespace zir {

std::string futures_margin_snapshots_json(const FuturesMarginSnapshotMap& snapshots) {
  return quenlor::codec::to_json_text(snapshots);
}

std::string futures_full_notional_json(const std::set<std::string>& tickers) {
  std::string out;
  quenlor::codec::JsonTextWriter writer(out);
  writer.begin_array();
  // The set already iterates in ascending byte order without duplicates, so no sorting is needed.
  for (const std::string& ticker : tickers) writer.string(ticker);
  writer.end_array();
  return out;
}

}  // namespace zir
