/*
 * Builds a bridge provider from command-line arguments and turns ticker text into tickers.
 * make_tws_provider sets the cache folder and trade account, then takes an endpoint from the
 * arguments or, failing that, from the client settings, and connects only if one was found.
 * parse_endpoint_text reports bad input as an empty result, which make_tws_provider turns into an
 * error.
 */
#include "tws_source.h"

#include <charconv>
#include <cstdlib>

#include "common/codec/record.h"
#include "common/http/url.h"
#include "common/log/log.h"
#include "zir/bridge/bridge_token.h"
#include "zir/market/market_codecs.h"
#include "zir/toolserver/bridge_clients.h"
#include "zir/toolserver/data_providers.h"
#include "zir/toolserver/symbol_lookup.h"
#include "zir/toolserver/tool_error.h"

namespace zir_tool {
namespace {

std::optional<std::uint16_t> tws_port_text(std::string_view text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be digits: from_chars takes no leading plus sign or space, and the end
  // check refuses a tail, as in 4002x. 65536 fits the unsigned but not a port, so the range is
  // checked before the cast.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

bool tws_remote_hosts_allowed() {
  const char* value = std::getenv("QUENLOR_TWS_ALLOW_REMOTE_HOST");
  if (value == nullptr) return false;
  std::string_view text(value);
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  // Only 1 counts, with spaces or tabs around it dropped; true or yes leaves remote hosts refused.
  return text == "1";
}

}  // namespace

std::optional<BridgeEndpointText> parse_endpoint_text(const std::string& text) {
  // Colons are sought from the right so that the host may hold some itself: ::1:5555:5556 gives
  // ::1, 5555 and 5556. Refusing position 0 also keeps second - 1 from wrapping around.
  const std::size_t second = text.rfind(':');
  if (second == std::string::npos || second == 0) return std::nullopt;
  const std::size_t first = text.rfind(':', second - 1);
  if (first == std::string::npos || first == 0) return std::nullopt;
  const std::optional<std::uint16_t> pub = tws_port_text(std::string_view(text).substr(first + 1, second - first - 1));
  const std::optional<std::uint16_t> cmd = tws_port_text(std::string_view(text).substr(second + 1));
  if (!pub || !cmd) return std::nullopt;
  return BridgeEndpointText{text.substr(0, first), *pub, *cmd};
}

bool valid_tws_endpoint_text(const std::string& text) { return parse_endpoint_text(text).has_value(); }

std::shared_ptr<zir::TWSDataProvider> make_tws_provider(const TwsSourceArgs& args) {
  const std::filesystem::path cache =
      args.cache_dir ? std::filesystem::path(*args.cache_dir) : zir::toolserver::tws_cache_dir_path();
  auto provider = std::make_shared<zir::TWSDataProvider>(cache);
  if (args.account) provider->with_trade_account(*args.account);
  std::optional<BridgeEndpointText> endpoint;
  if (args.endpoint) {
    endpoint = parse_endpoint_text(*args.endpoint);
    if (!endpoint) throw zir::toolserver::ToolError("invalid --endpoint '" + *args.endpoint + "' (HOST:PUB:CMD)");
    if (!quenlor::http::is_loopback_host(endpoint->host) && !tws_remote_hosts_allowed()) {
      throw zir::toolserver::ToolError("TWS bridge host '" + endpoint->host +
                                       "' is not a loopback address; set QUENLOR_TWS_ALLOW_REMOTE_HOST=1 to allow "
                                       "other hosts");
    }
  } else {
    const zir::toolserver::BridgeClientSettings settings = zir::toolserver::tws_client_settings();
    if (settings.endpoint) {
      endpoint = BridgeEndpointText{settings.endpoint->host, settings.endpoint->pub_port, settings.endpoint->cmd_port};
    } else {
      // Having no bridge is no error here, unlike a malformed --endpoint; the provider is returned
      // unconnected.
      quenlor::log::warn("TWS bridge unavailable; serving cache hits only: " + settings.unavailable);
    }
  }
  if (endpoint) {
    zir::toolserver::connect_bridge_client(*provider, {endpoint->host, endpoint->pub_port, endpoint->cmd_port},
                                           zir::bridge::kTwsBridgeTokenFileVariable);
  }
  return provider;
}

zir::Ticker tws_ticker(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  // Leading blanks are skipped only to choose the form; either reader gets the text as it was
  // given. Blank text goes to the symbol lookup.
  if (first != std::string::npos && text[first] == '{') return quenlor::codec::read_json_text<zir::Ticker>(text);
  return zir::toolserver::resolve_ticker_for_provider("tws", text);
}

}  // namespace zir_tool
