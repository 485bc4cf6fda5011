#pragma once
// The identity of a formula run: the settings its result depends on in one
// canonical form, and their fingerprint, the runtime id "rt-" + 64
// lower-case hex digits of SHA-256.
//
// Canonical fields: provider trimmed and ASCII lower case; timeframe the
// bar size's display text ("1 day", "15 mins") when it parses, else trimmed
// and lower case; dates as canonical_runtime_date; tickers trimmed, leading
// "$" removed, ASCII upper case, empty ones dropped, sorted by bytes, no
// repeats; the capital as the shortest decimal that reads back, never with
// an exponent (100000, 2500.5, 0.0000001). Notation never changes an id;
// any other difference (one character of the script) does.
//
// Hashed stream (each field framed: its length as 8 bytes big-endian, then
// its bytes): kRuntimeIdDomain bare, the execution-semantics tag, the
// futures tag when any ticker is a futures symbol, the script as given,
// provider, timeframe, start, end, the ticker count (an 8-byte field), each
// ticker, the capital.
//
// JSON: {"provider","timeframe","start","end","tickers","initialCapital"}
// (the capital a text); read from that object or an array of the six, with
// the record codec's failures ("... expected struct RuntimeIdentity").
// Nothing here fails.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec/json_value_codec.h"
#include "common/codec/record.h"
#include "zir/market/bar_size.h"

namespace quenlor::app {

inline constexpr std::string_view kRuntimeIdDomain = "quenlor-runtime-id-v2";
inline constexpr std::string_view kExecutionSemanticsTag = "zir-execution-semantics-2026-10-31-r4";
inline constexpr std::string_view kFuturesCollateralTag = "futures-collateral-policy-v2";
inline constexpr std::string_view kMarginRuntimeIdDomain = "quenlor-execution-runtime-v3";

struct RuntimeIdentity {
  std::string provider;
  std::string timeframe;
  std::string start;
  std::string end;
  std::vector<std::string> tickers;
  std::string initial_capital;
  QUENLOR_RECORD(RuntimeIdentity, QUENLOR_FIELD(provider, "provider"), QUENLOR_FIELD(timeframe, "timeframe"),
                 QUENLOR_FIELD(start, "start"), QUENLOR_FIELD(end, "end"), QUENLOR_FIELD(tickers, "tickers"),
                 QUENLOR_FIELD(initial_capital, "initialCapital"))
  bool operator==(const RuntimeIdentity&) const = default;
};

// Intraday: "2024-03-01T14:30:00.000Z"; otherwise the UTC date; a text that
// reads as no date: itself, trimmed.
std::string canonical_runtime_date(std::string_view text, std::optional<zir::BarSize> bar_size);
std::string canonical_capital_text(double capital);
std::vector<std::string> canonical_runtime_tickers(const std::vector<std::string>& tickers);

RuntimeIdentity runtime_identity(std::string_view provider, std::string_view timeframe, std::string_view start,
                                 std::string_view end, double initial_capital, const std::vector<std::string>& tickers);

std::string compute_runtime_id(std::string_view script, std::string_view provider, std::string_view timeframe,
                               std::string_view start, std::string_view end, double initial_capital,
                               const std::vector<std::string>& tickers);

// The id extended by the request's saved backtest arguments and its
// "backtest_arguments", "report_id" and "report_scope"; the id itself when
// there are none.
std::string backtest_margin_runtime_id(std::string runtime_id, const codec::JsonValue& request);

// The bytes hashed for an id, framed as above (benchmarks, golden tests).
std::string runtime_id_stream(std::string_view script, const RuntimeIdentity& identity);
// "rt-" + the hex SHA-256 of `bytes`.
std::string runtime_id_of_stream(std::string_view bytes);

}  // namespace quenlor::app
