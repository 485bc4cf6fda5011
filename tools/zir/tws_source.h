#pragma once
// The TWS bridge as a source of the zir commands (zir tws, and --source tws
// of the commands that run scripts).
//
//   endpoint  --endpoint HOST:PUB:CMD, else the bridge the environment and the
//             bridge file name (resolve_tws_connection); with none the
//             provider is not connected and serves its cache only. A host
//             that is not a loopback address needs
//             QUENLOR_TWS_ALLOW_REMOTE_HOST=1.
//   token     the bridge's launch token, which orders and margin previews
//             need, from the file QUENLOR_TWS_BRIDGE_TOKEN_FILE names
//             (zir/bridge/bridge_token.h; a file others can read is refused)
//   cache     --cache DIR (--data DIR for the script commands), else
//             QUENLOR_TWS_CACHE_DIR, else ~/.quenlor/zir_data
//   tickers   a JSON ticker ({"IbContract": {...}}), else a symbol looked up
//             in the local symbol index as the tws provider does
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "zir/bridge/tws/tws_data_provider.h"
#include "zir/market/ticker.h"

namespace zir_tool {

struct TwsSourceArgs {
  std::optional<std::string> endpoint;
  std::optional<std::string> cache_dir;
  std::optional<std::string> account;
};

// A bridge's endpoint as the commands take it: HOST:PUB:CMD, the host being
// everything before the last two colons, ports 1 to 65535.
struct BridgeEndpointText {
  std::string host;
  std::uint16_t pub_port = 0;
  std::uint16_t cmd_port = 0;
};
std::optional<BridgeEndpointText> parse_endpoint_text(const std::string& text);

// Whether the text has the HOST:PUB:CMD form.
bool valid_tws_endpoint_text(const std::string& text);

// The provider, connected when an endpoint is known (no probe is made).
// Throws InterpreterError or ToolError (a refused host, an unusable folder).
std::shared_ptr<zir::TWSDataProvider> make_tws_provider(const TwsSourceArgs& args);

// Throws the symbol index's ToolError or the JSON reader's CodecError.
zir::Ticker tws_ticker(const std::string& text);

}  // namespace zir_tool
