#pragma once
// JSON forms of the futures margin records, on the record codec
// (common/codec/record.h):
//
//   records  objects with their keys in declared order; optional members of
//            a snapshot left out when absent; also read from an array of
//            every field in order (null for an absent optional member);
//            "duplicate field `k`", "missing field `k`", "invalid type: ...,
//            expected struct FuturesMarginSnapshot", "invalid length 3,
//            expected struct FuturesMarginConfig with 2 elements"
//   as_of    RFC 3339 text, written in UTC with "Z", read with any offset
//   mode     "auto", "broker_preview", "full_notional", or {"auto": null};
//            "unknown variant `Auto`, expected one of `auto`,
//            `broker_preview`, `full_notional`"; other JSON types: "invalid
//            type: ..., expected string or map"
//   maps     objects from ticker text to snapshot (decisions: or null); key
//            order carries no meaning (written in byte order); a repeated
//            key keeps the later value
//
// Readers throw quenlor::codec::CodecError; writers never fail.

#include <set>
#include <string>

#include "common/codec/record.h"
#include "zir/instruments/futures_margin.h"
#include "zir/market/market_codecs.h"

namespace quenlor::codec {

template <>
struct ValueCodec<zir::FuturesMarginSnapshotMap> {
  using Map = zir::FuturesMarginSnapshotMap;
  template <class W>
  static void write(W& w, const Map& map) {
    w.begin_object();
    for (const auto& [ticker, snapshot] : map) {
      w.key(ticker);
      ValueCodec<zir::FuturesMarginSnapshot>::write(w, snapshot);
    }
    w.end_object();
  }
  static void read(Content& c, Map& out, const ReadContext& ctx);
  static void debug(DebugWriter& d, const Map& map);
};

template <>
struct ValueCodec<zir::FuturesMarginDecisionMap> {
  using Map = zir::FuturesMarginDecisionMap;
  template <class W>
  static void write(W& w, const Map& map) {
    w.begin_object();
    for (const auto& [ticker, decision] : map) {
      w.key(ticker);
      if (decision) {
        ValueCodec<zir::FuturesMarginSnapshot>::write(w, *decision);
      } else {
        w.null();
      }
    }
    w.end_object();
  }
  static void read(Content& c, Map& out, const ReadContext& ctx);
  static void debug(DebugWriter& d, const Map& map);
};

}  // namespace quenlor::codec

namespace zir {

// Compact JSON text of a snapshot map ("{}" when empty).
std::string futures_margin_snapshots_json(const FuturesMarginSnapshotMap& snapshots);

// Compact JSON array of the texts in ascending byte order ("[]" when empty).
std::string futures_full_notional_json(const std::set<std::string>& tickers);

}  // namespace zir
