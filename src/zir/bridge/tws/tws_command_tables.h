#pragma once
// The FlatBuffers side of the TWS commands, for the .cpp files that build
// tables of their own (command builders of other operations). Include only
// in .cpp files: it brings in the generated schema header.

#include <flatbuffers/flatbuffers.h>

#include "zir/bridge/schemas/ib_cmd_generated.h"
#include "zir/bridge/tws/tws_commands.h"
#include "zir/market/ticker.h"

namespace zir {

// The ContractArg of an IB contract ticker (contract_fields), created in
// `builder`; throws "TWS live feed requires an IB contract ticker".
flatbuffers::Offset<ibcmd::ContractArg> live_contract_arg(flatbuffers::FlatBufferBuilder& builder,
                                                         const Ticker& ticker);

// The finished buffer's bytes.
TwsCommand finish_tws_command(flatbuffers::FlatBufferBuilder& builder, flatbuffers::Offset<ibcmd::Command> root);

}  // namespace zir
