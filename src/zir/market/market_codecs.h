#pragma once
// JSON (and BSON) forms of the market-data values, as codecs of the record
// codec (common/codec/record.h): include this header wherever one of these
// values is written or read, alone or inside a record.
//
//   FutuMarket, AdjustType, ExecutionMode  "HK"; also read from {"HK":null};
//                                          FutuMarket also from its index
//                                          0 to 5 when read from a JSON value
//   BarSize   "Minute5", {"Minutes":3}, {"Hours":2}; also {"Daily":null}
//   Ticker    {"Symbol":"AAPL"}, {"Custom":"x"},
//             {"IbContract":{"symbol":..,"contract_id":..,"security_type":..,
//                            "primary_exchange":..,"currency":..,"description":..}},
//             {"FutuSecurity":{"market":"HK","code":"00700","name":null}};
//             an absent optional text is written as null; the content of the
//             two records may also be an array of all their fields in order
//   Bar       {"o":..,"h":..,"l":..,"c":..,"v":..,"t":"2024-03-01T14:30:00Z"};
//             also an array of the six values in that order; a price may be
//             null (read as NaN)
//   UtcDateTime  "2024-03-01T14:30:00Z" (RFC 3339, read with any offset)
//
// IbContract, FutuSecurity and Bar are declared records; FutuMarket and
// BarSize keep their own codecs (an index form and count-carrying unit
// alternatives that the record codec has no declaration for).
//
// Readers are case-sensitive, refuse duplicate keys ("duplicate field `x`"),
// skip unknown members of the records and throw quenlor::codec::CodecError.
// Writing never fails. The compact JSON text of a ticker is its stable
// identity key (ticker_json_key).

#include <string>
#include <string_view>

#include "common/codec/record.h"
#include "zir/market/bar.h"
#include "zir/market/bar_size.h"
#include "zir/market/market_enums.h"
#include "zir/market/ticker.h"

namespace zir {

constexpr auto enum_table(AdjustType) {
  return quenlor::codec::enumeration<AdjustType>("AdjustType",
                                                 {{AdjustType::None, "None", "None"},
                                                  {AdjustType::Split, "Split", "Split"},
                                                  {AdjustType::SplitAndDividend, "SplitAndDividend",
                                                   "SplitAndDividend"}});
}

constexpr auto enum_table(ExecutionMode) {
  return quenlor::codec::enumeration<ExecutionMode>("ExecutionMode",
                                                    {{ExecutionMode::Backtest, "Backtest", "Backtest"},
                                                     {ExecutionMode::PaperLive, "PaperLive", "PaperLive"},
                                                     {ExecutionMode::Live, "Live", "Live"}});
}

// A price written as null (it was not finite) reads back as NaN.
void read_nullable_price(quenlor::codec::Content& c, double& out, const quenlor::codec::ReadContext& ctx);

QUENLOR_RECORD_OF(IbContract,
                  QUENLOR_FIELD(symbol, "symbol"),
                  QUENLOR_FIELD(contract_id, "contract_id"),
                  QUENLOR_FIELD(security_type, "security_type"),
                  QUENLOR_FIELD(primary_exchange, "primary_exchange"),
                  QUENLOR_FIELD(currency, "currency"),
                  QUENLOR_FIELD(description, "description").null_when_absent())

QUENLOR_RECORD_OF(FutuSecurity,
                  QUENLOR_FIELD(market, "market"),
                  QUENLOR_FIELD(code, "code"),
                  QUENLOR_FIELD(name, "name").null_when_absent())

QUENLOR_RECORD_OF(Bar,
                  QUENLOR_FIELD(o, "o").read_with(read_nullable_price),
                  QUENLOR_FIELD(h, "h").read_with(read_nullable_price),
                  QUENLOR_FIELD(l, "l").read_with(read_nullable_price),
                  QUENLOR_FIELD(c, "c").read_with(read_nullable_price),
                  QUENLOR_FIELD(v, "v"),
                  QUENLOR_FIELD(t, "t"))

// The wire form of Ticker::Value; the two records are struct variants.
struct TickerUnion {
  static constexpr auto union_table =
      quenlor::codec::externally_tagged("Ticker", {"Symbol", "IbContract", "FutuSecurity", "Custom"})
          .struct_variant("IbContract")
          .struct_variant("FutuSecurity");
};

// The compact JSON text of the ticker: byte-exact and deterministic, the key
// under which a ticker's identity is stored and compared across runs.
std::string ticker_json_key(const Ticker& ticker);

// Reads a ticker from JSON text; throws CodecError (with line and column).
Ticker read_ticker_json(std::string_view text);

}  // namespace zir

namespace quenlor::codec {

template <>
struct ValueCodec<zir::FutuMarket> {
  template <class W>
  static void write(W& w, zir::FutuMarket market) { w.string(zir::futu_market_name(market)); }
  static void read(Content& c, zir::FutuMarket& out, const ReadContext& ctx);
  static void debug(DebugWriter& d, zir::FutuMarket market) { d.raw(zir::futu_market_name(market)); }
};

template <>
struct ValueCodec<zir::BarSize> {
  template <class W>
  static void write(W& w, zir::BarSize size) {
    using Kind = zir::BarSize::Kind;
    if (size.kind() == Kind::Minutes || size.kind() == Kind::Hours) {
      w.begin_object();
      w.key(size.name());
      w.int64(size.count());
      w.end_object();
    } else {
      w.string(size.name());
    }
  }
  static void read(Content& c, zir::BarSize& out, const ReadContext& ctx);
  static void debug(DebugWriter& d, zir::BarSize size) { d.raw(size.diagnostic()); }
};

template <>
struct ValueCodec<zir::UtcDateTime> {
  template <class W>
  static void write(W& w, zir::UtcDateTime time) { w.string(zir::format_rfc3339_utc(time)); }
  static void read(Content& c, zir::UtcDateTime& out, const ReadContext& ctx);
  static void debug(DebugWriter& d, zir::UtcDateTime time) { d.raw(zir::format_rfc3339_utc(time)); }
};

template <>
struct ValueCodec<zir::Ticker> {
  using Codec = UnionCodec<zir::Ticker::Value, zir::TickerUnion>;

  template <class W>
  static void write(W& w, const zir::Ticker& ticker) { Codec::write(w, ticker.value()); }
  static void read(Content& c, zir::Ticker& out, const ReadContext& ctx);
  static void debug(DebugWriter& d, const zir::Ticker& ticker) { d.raw(ticker.diagnostic()); }
};

}  // namespace quenlor::codec
