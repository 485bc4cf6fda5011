// The trading family's table. Rows without a handler declare the facts that the
// analyses read before the handler lands.
#include "zir/functions/trading/trading_family.h"

namespace zir {
namespace {

constexpr BuiltinSpec kTradingRows[] = {
    {.name = "REF", .look_back = LookBack::NegativeOffset, .look_ahead = LookAhead::RefShift},
    {.name = "CROSS"},
    {.name = "IIF"},
    {.name = "BARSSINCE"},
    {.name = "BARSSINCECOMPARE"},
    {.name = "EXREM"},
    {.name = "EXREMSPAN"},
    {.name = "LASTVALUE", .look_ahead = LookAhead::WholeSeries, .shape = ResultShape::Single},
    {.name = "FLIP"},
    {.name = "GETOPTION", .shape = ResultShape::Single},
    {.name = "SETOPTION"},
    {.name = "SETBACKTESTMODE"},
    {.name = "SETPOSITIONSIZE"},
    {.name = "APPLYSTOP"},
    {.name = "VALUEWHEN"},
    {.name = "SETTRADEDELAYS"},
    {.name = "SETSTOPPRECEDENCE"},
    {.name = "ENABLEROTATIONALTRADING"},
    {.name = "EQUITY"},
};

}  // namespace

std::span<const BuiltinSpec> trading_functions() { return kTradingRows; }

}  // namespace zir
