#pragma once
// The bridge endpoints of clients configured from settings rather than by
// whoever started the bridge: `zir tws`, `zir futu` without --endpoint, and
// the application's broker provider slots at start-up. Connecting records
// the endpoint and the launch token only; nothing is probed.
//
//   TWS   resolve_tws_connection (QUENLOR_TWS_HOST, QUENLOR_TWS_PUB_PORT,
//         QUENLOR_TWS_CMD_PORT, the bridge file), token from the file
//         QUENLOR_TWS_BRIDGE_TOKEN_FILE names
//   Futu  QUENLOR_FUTU_HOST (else 127.0.0.1), QUENLOR_FUTU_PUB_PORT and
//         QUENLOR_FUTU_CMD_PORT (both set, neither 0), token from the file
//         QUENLOR_FUTU_BRIDGE_TOKEN_FILE names; a host that is not loopback
//         is refused unless QUENLOR_FUTU_ALLOW_REMOTE_HOST is "1"
//
// Errors: ToolError ("Futu bridge host '{h}' is not a loopback address; set
// QUENLOR_FUTU_ALLOW_REMOTE_HOST=1 to allow other hosts", the token file's
// texts of bridge_token.h, "Invalid {name} value '{v}'" of a port).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "zir/bridge/bridge_token.h"
#include "zir/toolserver/tool_error.h"

namespace zir::toolserver {

struct BridgeClientEndpoint {
  std::string host;
  std::uint16_t pub_port = 0;
  std::uint16_t cmd_port = 0;
};

// The endpoint, or why there is none (for the caller's warning).
struct BridgeClientSettings {
  std::optional<BridgeClientEndpoint> endpoint;
  std::string unavailable;
};

BridgeClientSettings tws_client_settings();
BridgeClientSettings futu_client_settings();

// Refuses a Futu bridge host that is not loopback (see above).
void check_futu_bridge_host(const std::string& host);

// Connects the provider (TWSDataProvider or FutuDataProvider) with the
// endpoint and the token of the file `token_variable` names.
template <class Provider>
void connect_bridge_client(Provider& provider, const BridgeClientEndpoint& endpoint, std::string_view token_variable) {
  auto token = zir::bridge::bridge_token_from_environment(token_variable);
  if (!token) throw ToolError(token.error().text);
  provider.with_connection(endpoint.host, endpoint.pub_port, endpoint.cmd_port, std::move(token).value());
}

}  // namespace zir::toolserver
