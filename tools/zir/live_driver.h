#pragma once
// The loop of the `zir live` drivers: one JSON operation per line on
// standard input ({"op": NAME, ...}), one compact JSON line on standard
// output for each: the operation's result, or {"error": message} when the
// operation failed (an InterpreterError's own message, a JSON reader's
// message for arguments it cannot read). Blank lines are skipped.
//
// Exit codes: 0 at the end of input; 1 for a line that is not a JSON object
// with a text "op", or an op the driver does not know, with
// "zir live NAME: line N: ..." on standard error (the lines before it have
// been answered).
#include <functional>
#include <istream>
#include <optional>
#include <ostream>
#include <string_view>

#include "common/codec/json_value_codec.h"
#include "zir/market/market_codecs.h"
#include "zir/market/ticker.h"

namespace zir_tool {

// Answers one operation. The line is the whole object (its "op" included);
// the handler may take it over. Returns nothing for an op it does not know.
using LiveDriverHandler =
    std::function<std::optional<quenlor::codec::JsonValue>(std::string_view op, quenlor::codec::JsonValue& line)>;

int run_live_driver(std::string_view name, std::istream& in, std::ostream& out, const LiveDriverHandler& handle);

// Reads the operation's arguments as a record (unknown keys, "op" among
// them, are ignored); throws quenlor::codec::CodecError.
template <class T>
T read_live_args(const quenlor::codec::JsonValue& line) {
  return quenlor::codec::read_json_value<T>(quenlor::codec::JsonValue(line));
}

// A ticker argument given as a symbol text or in a ticker's JSON form.
struct LiveTickerArg {
  zir::Ticker ticker;
};

}  // namespace zir_tool

namespace quenlor::codec {

template <>
struct ValueCodec<zir_tool::LiveTickerArg> {
  template <class W>
  static void write(W& w, const zir_tool::LiveTickerArg& arg) {
    ValueCodec<zir::Ticker>::write(w, arg.ticker);
  }
  static void read(Content& c, zir_tool::LiveTickerArg& out, const ReadContext& ctx) {
    if (c.kind() == Content::Kind::String) {
      out.ticker = zir::Ticker::symbol(std::move(c.as_string()));
    } else {
      ValueCodec<zir::Ticker>::read(c, out.ticker, ctx);
    }
  }
  static void debug(DebugWriter& d, const zir_tool::LiveTickerArg& arg) { ValueCodec<zir::Ticker>::debug(d, arg.ticker); }
};

}  // namespace quenlor::codec
