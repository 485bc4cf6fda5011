#include "futu_source.h"

#include <charconv>
#include <cstdlib>

#include "common/file_io.h"
#include "common/http/url.h"
#include "common/log/log.h"
#include "tws_source.h"
#include "zir/bridge/bridge_token.h"
#include "zir/toolserver/data_providers.h"
#include "zir/toolserver/symbol_lookup.h"
#include "zir/toolserver/tool_error.h"

namespace zir_tool {
namespace {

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

bool futu_remote_hosts_allowed() {
  const char* value = std::getenv("QUENLOR_FUTU_ALLOW_REMOTE_HOST");
  return value != nullptr && std::string_view(value) == "1";
}

}  // namespace

std::optional<std::string> futu_account_usage_error(const FutuSourceArgs& args) {
  if (!args.acc_id) {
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
    provider->with_trade_account(*account_number(*args.acc_id),
                                 args.trd_market ? *market_named(*args.trd_market) : zir::FutuMarket::US,
                                 args.trd_env && *args.trd_env == "simulate" ? 0 : 1);
  }
  std::optional<BridgeEndpointText> endpoint;
  if (args.endpoint) {
    endpoint = parse_endpoint_text(*args.endpoint);
    if (!endpoint) throw zir::toolserver::ToolError("invalid --endpoint '" + *args.endpoint + "' (HOST:PUB:CMD)");
  } else {
    const std::optional<std::uint16_t> pub = zir::toolserver::parse_port_env("QUENLOR_FUTU_PUB_PORT");
    const std::optional<std::uint16_t> cmd = zir::toolserver::parse_port_env("QUENLOR_FUTU_CMD_PORT");
    const char* host = std::getenv("QUENLOR_FUTU_HOST");
    if (pub && cmd && *pub != 0 && *cmd != 0) {
      endpoint = BridgeEndpointText{host != nullptr && *host != '\0' ? std::string(host) : "127.0.0.1", *pub, *cmd};
    } else {
      quenlor::log::warn("Futu bridge unavailable (QUENLOR_FUTU_PUB_PORT and QUENLOR_FUTU_CMD_PORT unset); "
                         "serving cache hits only");
    }
  }
  if (endpoint) {
    if (!quenlor::http::is_loopback_host(endpoint->host) && !futu_remote_hosts_allowed()) {
      throw zir::toolserver::ToolError("Futu bridge host '" + endpoint->host +
                                       "' is not a loopback address; set QUENLOR_FUTU_ALLOW_REMOTE_HOST=1 to allow "
                                       "other hosts");
    }
    auto token = zir::bridge::bridge_token_from_environment(zir::bridge::kFutuBridgeTokenFileVariable);
    if (!token) throw zir::toolserver::ToolError(token.error().text);
    provider->with_connection(endpoint->host, endpoint->pub_port, endpoint->cmd_port, std::move(token).value());
  }
  return provider;
}

zir::Ticker futu_ticker(const std::string& text) {
  const std::size_t dot = text.find('.');
  if (dot != std::string::npos && dot + 1 < text.size()) {
    if (const std::optional<zir::FutuMarket> market = market_named(text.substr(0, dot))) {
      return zir::Ticker(zir::FutuSecurity{*market, text.substr(dot + 1), std::nullopt});
    }
  }
  return zir::toolserver::resolve_ticker_for_provider("futu", text);
}

}  // namespace zir_tool
