// The exploration family's table. Rows without a handler declare the facts that the
// analyses read before the handler lands.
#include "zir/functions/exploration/exploration_family.h"

namespace zir {
namespace {

constexpr BuiltinSpec kExplorationRows[] = {
    {.name = "ADDCOLUMN"},
    {.name = "ADDCOLUMNCHART"},
    {.name = "ADDTEXTCOLUMN"},
    {.name = "ADDMULTITEXTCOLUMN"},
    {.name = "ADDRANKCOLUMN"},
    {.name = "ADDROW"},
    {.name = "ADDSUMMARYROWS"},
    {.name = "ENCODECOLOR"},
    {.name = "GETCHARTID"},
    {.name = "GETPRICESTYLE"},
    {.name = "LINEARRAY"},
    {.name = "SELECTEDVALUE", .look_ahead = LookAhead::WholeSeries, .shape = ResultShape::Single},
    {.name = "SETCHARTOPTIONS"},
    {.name = "SETSORTCOLUMNS"},
    {.name = "TRIMRESULTROWS"},
    {.name = "WRITEIF"},
    {.name = "WRITEVAL"},
    {.name = "XYCHARTADDPOINT"},
    {.name = "XYCHARTSETAXIS"},
    {.name = "_N"},
};

}  // namespace

std::span<const BuiltinSpec> exploration_functions() { return kExplorationRows; }

}  // namespace zir
