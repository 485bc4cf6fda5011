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
struct ValueCodec<zir::Ticker> {
  template <class W>
  static void write(W& w, const zir::Ticker& ticker) {
    w.begin_object();
    w.key(ticker.kind_name());
    if (const std::string* text = ticker.plain_text()) {
      w.string(*text);
    } else if (const zir::IbContract* c = ticker.if_ib_contract()) {
      w.begin_object();
      w.key("symbol");
      w.string(c->symbol);
      w.key("contract_id");
      w.int64(c->contract_id);
      w.key("security_type");
      w.string(c->security_type);
      w.key("primary_exchange");
      w.string(c->primary_exchange);
      w.key("currency");
      w.string(c->currency);
      w.key("description");
      write_optional_text(w, c->description);
      w.end_object();
    } else {
      const zir::FutuSecurity& s = *ticker.if_futu_security();
      w.begin_object();
      w.key("market");
      ValueCodec<zir::FutuMarket>::write(w, s.market);
      w.key("code");
      w.string(s.code);
      w.key("name");
      write_optional_text(w, s.name);
      w.end_object();
    }
    w.end_object();
  }
  static void read(Content& c, zir::Ticker& out, const ReadContext& ctx);
  static void debug(DebugWriter& d, const zir::Ticker& ticker) { d.raw(ticker.diagnostic()); }

 private:
  template <class W>
  static void write_optional_text(W& w, const std::optional<std::string>& text) {
    if (text) {
      w.string(*text);
    } else {
      w.null();
    }
  }
};

template <>
struct ValueCodec<zir::Bar> {
  template <class W>
  static void write(W& w, const zir::Bar& bar) {
    w.begin_object();
    w.key("o");
    w.float64(bar.o);
    w.key("h");
    w.float64(bar.h);
    w.key("l");
    w.float64(bar.l);
    w.key("c");
    w.float64(bar.c);
    w.key("v");
    w.int64(bar.v);
    w.key("t");
    w.string(zir::format_rfc3339_utc(bar.t));
    w.end_object();
  }
  static void read(Content& c, zir::Bar& out, const ReadContext& ctx);
  static void debug(DebugWriter& d, const zir::Bar& bar);
};

}  // namespace quenlor::codec
