#include "zir/toolserver/bridge_clients.h"

#include <cstdlib>

#include "common/http/url.h"
#include "zir/toolserver/data_providers.h"

namespace zir::toolserver {

BridgeClientSettings tws_client_settings() {
  BridgeClientSettings out;
  try {
    const TwsConnectionSettings settings = resolve_tws_connection(std::nullopt, std::nullopt, std::nullopt);
    out.endpoint = BridgeClientEndpoint{settings.host, settings.pub_port, settings.cmd_port};
  } catch (const ToolError& error) {
    out.unavailable = error.what();
  }
  return out;
}

void check_futu_bridge_host(const std::string& host) {
  const char* allowed = std::getenv("QUENLOR_FUTU_ALLOW_REMOTE_HOST");
  if (quenlor::http::is_loopback_host(host) || (allowed != nullptr && std::string_view(allowed) == "1")) return;
  throw ToolError("Futu bridge host '" + host +
                  "' is not a loopback address; set QUENLOR_FUTU_ALLOW_REMOTE_HOST=1 to allow other hosts");
}

BridgeClientSettings futu_client_settings() {
  BridgeClientSettings out;
  const std::optional<std::uint16_t> pub = parse_port_env("QUENLOR_FUTU_PUB_PORT");
  const std::optional<std::uint16_t> cmd = parse_port_env("QUENLOR_FUTU_CMD_PORT");
  if (!pub || !cmd || *pub == 0 || *cmd == 0) {
    out.unavailable = "QUENLOR_FUTU_PUB_PORT and QUENLOR_FUTU_CMD_PORT unset";
    return out;
  }
  const char* host = std::getenv("QUENLOR_FUTU_HOST");
  BridgeClientEndpoint endpoint{host != nullptr && *host != '\0' ? std::string(host) : "127.0.0.1", *pub, *cmd};
  check_futu_bridge_host(endpoint.host);
  out.endpoint = std::move(endpoint);
  return out;
}

}  // namespace zir::toolserver
