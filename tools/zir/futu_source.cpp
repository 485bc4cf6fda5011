/*
 * Builds the Futu data provider from command-line text and turns ticker text into Futu securities.
 * futu_account_usage_error has to accept the arguments before make_futu_provider runs, because the
 * latter dereferences the parsed account and market unchecked. The provider gets its cache and
 * account first and is then connected if an endpoint is found.
 */
#include "futu_source.h"

#include <charconv>
#include <cstdlib>

#include "common/file_io.h"
#include "common/log/log.h"
#include "tws_source.h"
#include "zir/bridge/bridge_token.h"
#include "zir/toolserver/bridge_clients.h"
#include "zir/toolserver/data_providers.h"
#include "zir/toolserver/symbol_lookup.h"
#include "zir/toolserver/tool_error.h"

namespace zir_tool {
namespace {

// Shared by --trd-market and the ticker prefix. Matching is exact, so "hk" is no market; a new
// entry also belongs in the --trd-market error text.
constexpr std::pair<const char*, zir::FutuMarket> kFutuMarketNames[] = {
    {"HK", zir::FutuMarket::HK},   {"US", zir::FutuMarket::US}, {"CNSH", zir::FutuMarket::CNSH},
    {"CNSZ", zir::FutuMarket::CNSZ}, {"SG", zir::FutuMarket::SG}, {"JP", zir::FutuMarket::JP}};

std::optional<zir::FutuMarket> market_named(const std::string& name) {
  for (const auto& [text, market] : kFutuMarketNames) {
    if (name == text) return market;
  }
  return std::nullopt;
}

// As the environment variable reads it: " +12345 " is 12345.
std::optional<std::uint64_t> account_number(const std::string& text) { return zir::parse_futu_account_id(text); }

}  // namespace

std::optional<std::string> futu_account_usage_error(const FutuSourceArgs& args) {
  if (!args.acc_id) {
    // Without an account id these two would be silently ignored, as the provider reads them only
    // together with it.
    if (args.trd_market || args.trd_env) return std::string("--trd-market and --trd-env go with --futu-acc-id");
    return std::nullopt;
  }
  if (!account_number(*args.acc_id)) return std::string("--futu-acc-id takes a positive whole number");
  if (args.trd_market && !market_named(*args.trd_market)) {
    return std::string("--trd-market takes HK, US, CNSH, CNSZ, SG or JP");
  }
  if (args.trd_env && *args.trd_env != "real" && *args.trd_env != "simulate") {
    return std::string("--trd-env takes real or simulate");
  }
  return std::nullopt;
}

std::shared_ptr<zir::FutuDataProvider> make_futu_provider(const FutuSourceArgs& args) {
  const std::filesystem::path cache =
      args.cache_dir ? std::filesystem::path(*args.cache_dir)
                     : quenlor::files::home_directory().value_or(".") / ".quenlor" / "zir_data";
  auto provider = std::make_shared<zir::FutuDataProvider>(cache);
  if (args.acc_id) {
    // An account id alone means the US market and environment 1, the same value that "real" gives;
    // only "simulate" selects 0.
    provider->with_trade_account(*account_number(*args.acc_id),
                                 args.trd_market ? *market_named(*args.trd_market) : zir::FutuMarket::US,
                                 args.trd_env && *args.trd_env == "simulate" ? 0 : 1);
  }
  std::optional<BridgeEndpointText> endpoint;
  // An explicit endpoint wins and the configured settings are not read. A malformed one throws,
  // while missing settings merely log a warning and leave the provider unconnected.
  if (args.endpoint) {
    endpoint = parse_endpoint_text(*args.endpoint);
    if (!endpoint) throw zir::toolserver::ToolError("invalid --endpoint '" + *args.endpoint + "' (HOST:PUB:CMD)");
  } else {
    const zir::toolserver::BridgeClientSettings settings = zir::toolserver::futu_client_settings();
    if (settings.endpoint) {
      endpoint = BridgeEndpointText{settings.endpoint->host, settings.endpoint->pub_port, settings.endpoint->cmd_port};
    } else {
      quenlor::log::warn("Futu bridge unavailable (" + settings.unavailable + "); serving cache hits only");
    }
  }
  if (endpoint) {
    // The host check precedes the connection, for configured endpoints as well as for --endpoint.
    zir::toolserver::check_futu_bridge_host(endpoint->host);
    zir::toolserver::connect_bridge_client(*provider, {endpoint->host, endpoint->pub_port, endpoint->cmd_port},
                                           zir::bridge::kFutuBridgeTokenFileVariable);
  }
  return provider;
}

zir::Ticker futu_ticker(const std::string& text) {
  // Splits at the first dot: "HK.00700" gives market HK and code "00700", and "US.BRK.B" keeps
  // "BRK.B" as the code. "BRK.B" has no known market before the dot and "HK." has no code, so both
  // go whole to the symbol lookup.
  const std::size_t dot = text.find('.');
  if (dot != std::string::npos && dot + 1 < text.size()) {
    if (const std::optional<zir::FutuMarket> market = market_named(text.substr(0, dot))) {
      return zir::Ticker(zir::FutuSecurity{*market, text.substr(dot + 1), std::nullopt});
    }
  }
  return zir::toolserver::resolve_ticker_for_provider("futu", text);
}

}  // namespace zir_tool
