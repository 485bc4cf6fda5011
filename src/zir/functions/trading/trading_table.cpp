// The trading family's table: each built-in with its handler, its arguments
// and the facts the analyses read.
#include "zir/functions/trading/trading_family.h"
#include "zir/functions/trading/trading_handlers.h"

namespace zir {
namespace {

constexpr std::uint8_t kArray[] = {kArgArray};
constexpr std::uint8_t kArrayNumber[] = {kArgArray, kArgNumber};
constexpr std::uint8_t kTwoArrays[] = {kArgArray, kArgArray};
// Entries are bit masks joined with |, so IIF's condition may be a number, a boolean or an array,
// while its two branches take anything.
constexpr std::uint8_t kChoice[] = {kArgNumber | kArgBoolean | kArgArray, kArgAny, kArgAny};
constexpr std::uint8_t kCompare[] = {kArgArray, kArgString, kArgArray};
// The row asks for at least two arguments, so the last entry describes an optional one; the
// handler uses 1 when it is absent.
constexpr std::uint8_t kValueWhen[] = {kArgArray, kArgArray, kArgNumber};
// SETTRADEDELAYS, SETSTOPPRECEDENCE and EQUITY admit up to four arguments against this single
// entry, so the length of a list must not be read as an argument count.
constexpr std::uint8_t kNumbers[] = {kArgNumber};
constexpr std::uint8_t kOptionName[] = {kArgString};
constexpr std::uint8_t kOptionValue[] = {kArgString, kArgAny};
// The APPLYSTOP row requires the first three; its maximum is kVariadic rather than the six listed
// here.
constexpr std::uint8_t kStop[] = {kArgNumber, kArgNumber, kArgNumber | kArgArray, kArgNumber,
                                  kArgNumber | kArgBoolean, kArgNumber};
constexpr std::uint8_t kPositionSize[] = {kArgNumber | kArgArray, kArgNumber | kArgArray};

// Row order is the insert order promised by the header. Designated initialisers must follow the
// field order of BuiltinSpec, and an omitted field takes its default, so a forgotten flag still
// compiles. The rows that read or change run settings, and EQUITY, leave pure unset. LASTVALUE is
// marked WholeSeries because its result depends on the final bar.
constexpr BuiltinSpec kTradingRows[] = {
    {.name = "REF", .handler = trading::handle_ref, .signature = {2, 2, kArrayNumber}, .look_back = LookBack::NegativeOffset,
     .look_ahead = LookAhead::RefShift, .pure = true},
    {.name = "CROSS",
     .handler = trading::handle_cross,
     .signature = {2, 2, kTwoArrays},
     .pure = true,
     .swapped_pair = trading::cross_both_ways},
    {.name = "IIF", .handler = trading::handle_iif, .signature = {3, 3, kChoice}, .element_wise = true},
    {.name = "BARSSINCE", .handler = trading::handle_bars_since, .signature = {1, 1, kArray}, .pure = true},
    {.name = "BARSSINCECOMPARE", .handler = trading::handle_bars_since_compare, .signature = {3, 3, kCompare}, .pure = true},
    {.name = "EXREM", .handler = trading::handle_exrem, .signature = {2, 2, kTwoArrays}, .pure = true},
    {.name = "EXREMSPAN", .handler = trading::handle_exrem_span, .signature = {2, 2, kArrayNumber}, .pure = true},
    {.name = "LASTVALUE", .handler = trading::handle_last_value, .signature = {1, 1, kArray},
     .look_ahead = LookAhead::WholeSeries, .shape = ResultShape::Single, .pure = true},
    {.name = "FLIP", .handler = trading::handle_flip, .signature = {2, 2, kTwoArrays}, .pure = true},
    {.name = "GETOPTION", .handler = trading::handle_get_option, .signature = {1, 1, kOptionName},
     .shape = ResultShape::Single},
    {.name = "SETOPTION", .handler = trading::handle_set_option, .signature = {2, 2, kOptionValue}},
    {.name = "SETBACKTESTMODE", .handler = trading::handle_set_backtest_mode, .signature = {1, 1, kNumbers}},
    {.name = "SETPOSITIONSIZE", .handler = trading::handle_set_position_size, .signature = {2, 2, kPositionSize}},
    {.name = "APPLYSTOP", .handler = trading::handle_apply_stop, .signature = {3, kVariadic, kStop}},
    {.name = "VALUEWHEN", .handler = trading::handle_value_when, .signature = {2, 3, kValueWhen}, .pure = true},
    {.name = "SETTRADEDELAYS", .handler = trading::handle_set_trade_delays, .signature = {4, 4, kNumbers}},
    {.name = "SETSTOPPRECEDENCE", .handler = trading::handle_set_stop_precedence, .signature = {4, 4, kNumbers}},
    {.name = "ENABLEROTATIONALTRADING", .handler = trading::handle_enable_rotational_trading, .signature = {0, 0, {}}},
    {.name = "EQUITY", .handler = trading::handle_equity, .signature = {0, 4, kNumbers}},
};

}  // namespace

// The span views an array with static storage, so it stays valid for the whole run and its length
// follows the rows.
std::span<const BuiltinSpec> trading_functions() { return kTradingRows; }

}  // namespace zir
