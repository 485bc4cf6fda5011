#pragma once
// The FlatBuffers side of the Futu commands, for the .cpp files that build
// tables of their own (the order commands). Include only in .cpp files: it
// brings in the generated schema header.

#include <flatbuffers/flatbuffers.h>

#include "zir/bridge/futu/futu_commands.h"
#include "zir/bridge/schemas/futu_cmd_generated.h"

namespace zir {

// The root Command of `type` and `req_id` with what `add` puts on its
// builder (the one argument field), finished and copied out.
template <class Add>
FutuCommand finish_futu_command(flatbuffers::FlatBufferBuilder& builder, FutuCmdType type, std::int32_t req_id,
                                Add&& add) {
  futu_cmd::CommandBuilder root(builder);
  root.add_type_(static_cast<futu_cmd::CmdType>(type));
  root.add_req_id(req_id);
  add(root);
  builder.Finish(root.Finish());
  const auto* data = reinterpret_cast<const std::byte*>(builder.GetBufferPointer());
  return FutuCommand(data, data + builder.GetSize());
}

// One SecurityArg.
flatbuffers::Offset<futu_cmd::SecurityArg> build_futu_security(flatbuffers::FlatBufferBuilder& builder,
                                                                std::uint8_t market, std::string_view code);
// The TrdHeaderArg of an account (a real account's trd_env 1 and zeros are
// not stored).
flatbuffers::Offset<futu_cmd::TrdHeaderArg> build_futu_header(flatbuffers::FlatBufferBuilder& builder,
                                                               const FutuTradeConfig& config);
// A TrdFilterConditionsArg with no field.
flatbuffers::Offset<futu_cmd::TrdFilterConditionsArg> build_empty_futu_filter(flatbuffers::FlatBufferBuilder& builder);

}  // namespace zir
