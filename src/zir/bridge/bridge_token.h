#pragma once
// A bridge's launch token from a file, for clients configured from settings
// (zir futu, zir tws): the file named by QUENLOR_FUTU_BRIDGE_TOKEN_FILE or
// QUENLOR_TWS_BRIDGE_TOKEN_FILE, written by whoever started the bridge.
// (The application's bridge control holds the token it made in memory and
// never writes it anywhere.)
//
// The file must be a regular file that neither its group nor others can
// read or write, holding the token on its first line (at least 32 bytes;
// a line end and a trailing "\r" are not part of it). Errors, as values:
//   "cannot read bridge token file {path}: {system text}"
//   "bridge token file {path} is not a regular file"
//   "bridge token file {path} can be read or written by other users; chmod 600 it"
//   "bridge token file {path} holds no token of at least 32 bytes"
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace zir::bridge {

struct BridgeTokenError {
  std::string text;
};

inline constexpr std::string_view kFutuBridgeTokenFileVariable = "QUENLOR_FUTU_BRIDGE_TOKEN_FILE";
inline constexpr std::string_view kTwsBridgeTokenFileVariable = "QUENLOR_TWS_BRIDGE_TOKEN_FILE";

quenlor::Result<std::string, BridgeTokenError> read_bridge_token_file(const std::filesystem::path& path);

// The token of the file the variable names; an empty token when it is unset
// or empty.
quenlor::Result<std::string, BridgeTokenError> bridge_token_from_environment(std::string_view variable);

}  // namespace zir::bridge
