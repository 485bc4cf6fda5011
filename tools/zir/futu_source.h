#pragma once
// The Futu bridge as a source of the zir commands (zir futu, and --source
// futu of the commands that run scripts).
//
//   endpoint  --endpoint HOST:PUB:CMD, else QUENLOR_FUTU_HOST (else
//             127.0.0.1) with QUENLOR_FUTU_PUB_PORT and QUENLOR_FUTU_CMD_PORT;
//             without both ports the provider is not connected and serves
//             its cache only. A host that is not a loopback address needs
//             QUENLOR_FUTU_ALLOW_REMOTE_HOST=1.
//   token     the bridge's launch token, which orders need, from the file
//             QUENLOR_FUTU_BRIDGE_TOKEN_FILE names (zir/bridge/bridge_token.h;
//             a file others can read is refused)
//   cache     --cache DIR (--data DIR for the script commands), else
//             ~/.quenlor/zir_data
//   account   --futu-acc-id N with --trd-market HK|US|CNSH|CNSZ|SG|JP
//             (default US) and --trd-env real|simulate (default real); else
//             the provider's settings (ZIR_FUTU_ACC_ID, ...)
//   tickers   MARKET.CODE (HK.00700, US.AAPL) is a Futu security; any other
//             text a symbol looked up in the local symbol index as the futu
//             provider does
#include <memory>
#include <optional>
#include <string>

#include "zir/bridge/futu/futu_data_provider.h"
#include "zir/market/ticker.h"

namespace zir_tool {

struct FutuSourceArgs {
  std::optional<std::string> endpoint;
  std::optional<std::string> cache_dir;
  std::optional<std::string> acc_id;
  std::optional<std::string> trd_market;
  std::optional<std::string> trd_env;
};

// What is wrong with the account options (a usage error), or nothing.
std::optional<std::string> futu_account_usage_error(const FutuSourceArgs& args);

// The provider, connected when an endpoint is known (no probe is made).
// Throws InterpreterError or ToolError (a refused host, a bad port setting,
// an unusable folder).
std::shared_ptr<zir::FutuDataProvider> make_futu_provider(const FutuSourceArgs& args);

// Throws the symbol index's ToolError.
zir::Ticker futu_ticker(const std::string& text);

}  // namespace zir_tool
