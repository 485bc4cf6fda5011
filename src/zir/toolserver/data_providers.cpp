#include "zir/toolserver/data_providers.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include "common/codec/record.h"
#include "common/http/url.h"
#include "common/log/log.h"
#include "zir/bridge/tws/tws_data_provider.h"
#include "zir/history/econ_calendar.h"
#include "zir/instruments/continuous_futures.h"
#include "zir/instruments/roll_calendar.h"
#include "zir/history/provider_by_source.h"
#include "zir/toolserver/argument_helpers.h"
#include "zir/toolserver/symbol_lookup.h"
#include "zir/toolserver/text_rules.h"
#include "zir/toolserver/tool_error.h"

namespace zir::toolserver {
namespace data_providers_detail {

constexpr std::string_view kDefaultDataBaseUrl = "https://data.quenlor.com";
constexpr std::string_view kFallbackBridgeHost = "127.0.0.1";

struct BridgeFileRecord {
  std::optional<std::string> bridge_host;
  std::uint16_t pub_port = 0;
  std::uint16_t cmd_port = 0;
  std::optional<std::string> tws_host;
  std::optional<std::uint16_t> tws_port;

  QUENLOR_RECORD(BridgeFileRecord,
                 QUENLOR_FIELD(bridge_host, "bridge_host"),
                 QUENLOR_FIELD(pub_port, "pub_port"),
                 QUENLOR_FIELD(cmd_port, "cmd_port"),
                 QUENLOR_FIELD(tws_host, "tws_host"),
                 QUENLOR_FIELD(tws_port, "tws_port"))
};

std::filesystem::path quenlor_home() {
  return home_directory().value_or(std::filesystem::path(".")) / ".quenlor";
}

// Creates the missing folders of `dir`, each 0700.
void make_private_folders(const std::filesystem::path& dir) {
  std::filesystem::path partial;
  for (const std::filesystem::path& part : dir) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return;
  }
}

bool lies_under(const std::filesystem::path& path, const std::filesystem::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

bool remote_tws_host_allowed() {
  const char* value = std::getenv("QUENLOR_TWS_ALLOW_REMOTE_HOST");
  return value != nullptr && text_rules::trim(value) == "1";
}

// The bridge a TWS provider talks to: the resolved endpoint, then the
// bridge file's when its ports differ; each connected and probed in turn,
// the first that answers kept. Trouble of any kind leaves the provider
// serving its cache only, with a warning; it never fails the tool.
void connect_tws(TWSDataProvider& provider, const ProviderOpts& opts);

std::optional<std::string> environment_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace data_providers_detail

std::string invalid_provider_message(std::string_view provider) {
  return "Invalid provider '" + std::string(provider) + "'. Expected one of: csv, yahoo, tws, vesko";
}

std::string vesko_data_base_url() {
  return quenlor::http::base_url_setting("QUENLOR_DATA_BASE_URL", data_providers_detail::kDefaultDataBaseUrl);
}

std::filesystem::path confine_folder(std::string_view argument, const std::filesystem::path& folder,
                                     const std::vector<std::filesystem::path>& roots) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(folder, ec).lexically_normal();
  std::string allowed;
  for (const std::filesystem::path& root : roots) {
    if (!allowed.empty()) allowed += ", ";
    allowed += root.string();
  }
  const std::string refusal = std::string(argument) + " '" + folder.string() +
                              "' is outside the folders this server may use (" + allowed +
                              "); pick a folder under one of them";
  if (ec) throw ToolError(refusal);
  for (const std::filesystem::path& root : roots) {
    const std::filesystem::path root_absolute = std::filesystem::absolute(root, ec).lexically_normal();
    if (ec || !data_providers_detail::lies_under(absolute, root_absolute)) continue;
    // The lexical test passed; links inside may still lead elsewhere, so the
    // real paths decide: those of the folders there are before any is made
    // (a link there must not have folders made at its far end), then those
    // of the whole path once made.
    const std::filesystem::path real_root = std::filesystem::weakly_canonical(root_absolute, ec);
    if (ec) continue;
    const std::filesystem::path existing = std::filesystem::weakly_canonical(absolute, ec);
    if (ec || !data_providers_detail::lies_under(existing, real_root)) continue;
    data_providers_detail::make_private_folders(absolute);
    const std::filesystem::path real = std::filesystem::weakly_canonical(absolute, ec);
    if (ec) continue;
    if (data_providers_detail::lies_under(real, real_root)) return real;
  }
  throw ToolError(refusal);
}

std::shared_ptr<DataProvider> create_data_provider(ProviderOpts opts) {
  const std::string& id = opts.provider;
  if (id != "csv" && id != "yahoo" && id != "vesko" && id != "tws") throw ToolError(invalid_provider_message(id));
  const std::filesystem::path quenlor_home = data_providers_detail::quenlor_home();

  if (id == "tws") {
    if (const std::optional<std::string> host = non_empty_string(opts.tws_host);
        host && !quenlor::http::is_loopback_host(*host) && !data_providers_detail::remote_tws_host_allowed()) {
      throw ToolError("TWS bridge host '" + *host +
                      "' is not a loopback address; set QUENLOR_TWS_ALLOW_REMOTE_HOST=1 to allow other hosts");
    }
    const std::filesystem::path cache = opts.tws_cache_dir ? confine_folder("tws_cache_dir", *opts.tws_cache_dir, {quenlor_home})
                                                           : tws_cache_dir_path();
    std::shared_ptr<TWSDataProvider> tws;
    try {
      tws = std::make_shared<TWSDataProvider>(cache);
    } catch (const std::exception& error) {
      throw ToolError(error.what());
    }
    data_providers_detail::connect_tws(*tws, opts);
    if (opts.index) {
      std::vector<Ticker> members;
      for (const std::string& symbol : opts.index->second) members.push_back(Ticker::symbol(symbol));
      tws->load_index(opts.index->first, std::move(members));
    }
    const std::optional<SignInCredentials> explicit_pair =
        opts.credentials ? std::optional<SignInCredentials>(
                               SignInCredentials{opts.credentials->email, opts.credentials->access_token})
                         : std::nullopt;
    std::optional<DataServiceCredentials> credentials;
    if (const std::optional<VeskoAuth> auth = resolve_vesko_auth(explicit_pair); auth && auth->email) {
      set_econ_calendar_auth(auth->access_token, *auth->email);
      credentials = usable_credentials(auth->access_token, *auth->email);
    }
    return wrap_continuous_futures_provider(
        tws, "tws", default_roll_calendar_cache_dir(), credentials,
        [](const std::string& symbol) { return resolve_ticker_for_provider("tws", symbol); });
  }

  ProviderSourceOptions source;
  source.provider = id;
  source.default_cache_dir = opts.default_cache_dir;
  if (opts.data_dir) {
    std::vector<std::filesystem::path> roots{quenlor_home};
    if (id == "csv") {
      std::error_code ec;
      const std::filesystem::path working = std::filesystem::current_path(ec);
      if (!ec && working != working.root_path()) roots.push_back(working);
    }
    source.data_dir = confine_folder("data_dir", *opts.data_dir, roots);
  }
  if (opts.credentials) source.credentials = SignInCredentials{opts.credentials->email, opts.credentials->access_token};
  source.index = std::move(opts.index);
  std::shared_ptr<DataProvider> provider;
  try {
    provider = provider_by_source(std::move(source));
  } catch (const std::exception& error) {
    throw ToolError(error.what());
  }
  // The economic calendar follows the signed-in user (only a full pair).
  const std::optional<SignInCredentials> explicit_pair =
      opts.credentials ? std::optional<SignInCredentials>(
                             SignInCredentials{opts.credentials->email, opts.credentials->access_token})
                       : std::nullopt;
  if (const std::optional<VeskoAuth> auth = resolve_vesko_auth(explicit_pair); auth && auth->email) {
    set_econ_calendar_auth(auth->access_token, *auth->email);
  }
  return provider;
}

std::optional<std::uint16_t> parse_port_env(const char* name) {
  const std::optional<std::string> value = data_providers_detail::environment_text(name);
  if (!value) return std::nullopt;
  std::string_view text = text_rules::trim(*value);
  if (text.empty()) return std::nullopt;
  const std::string shown(text);
  if (text.front() == '+') text.remove_prefix(1);
  unsigned port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || port > 65535) {
    throw ToolError("Invalid " + std::string(name) + " value '" + shown + "'",
                    error == std::errc::result_out_of_range || port > 65535 ? "number too large to fit in target type"
                                                                             : "invalid digit found in string");
  }
  return static_cast<std::uint16_t>(port);
}

std::optional<TwsBridgeMetadata> parse_tws_bridge_metadata(std::string_view text) {
  try {
    data_providers_detail::BridgeFileRecord record =
        quenlor::codec::read_json_text<data_providers_detail::BridgeFileRecord>(text);
    return TwsBridgeMetadata{std::move(record.bridge_host), record.pub_port, record.cmd_port,
                             std::move(record.tws_host), record.tws_port};
  } catch (const quenlor::codec::CodecError&) {
    return std::nullopt;
  }
}

std::optional<TwsBridgeMetadata> read_tws_bridge_metadata() {
  const std::optional<std::string> configured = data_providers_detail::environment_text("QUENLOR_TWS_BRIDGE_FILE");
  const std::filesystem::path path =
      expand_tilde_path(configured ? std::filesystem::path(*configured)
                                   : std::filesystem::path("~/.quenlor/runtime/tws-bridge.json"));
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text;
  constexpr std::size_t kMaxBridgeFileBytes = 1 << 20;
  std::array<char, 4096> buffer{};
  while (in.read(buffer.data(), buffer.size()) || in.gcount() > 0) {
    text.append(buffer.data(), static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxBridgeFileBytes) return std::nullopt;
  }
  return parse_tws_bridge_metadata(text);
}

std::filesystem::path tws_cache_dir_path() {
  const std::optional<std::string> configured = data_providers_detail::environment_text("QUENLOR_TWS_CACHE_DIR");
  return expand_tilde_path(configured ? std::filesystem::path(*configured) : std::filesystem::path("~/.quenlor/zir_data"));
}

TwsConnectionSettings resolve_tws_connection(const std::optional<std::string>& host,
                                             std::optional<std::uint16_t> pub_port,
                                             std::optional<std::uint16_t> cmd_port) {
  const std::optional<std::string> environment_host = non_empty_string(data_providers_detail::environment_text("QUENLOR_TWS_HOST"));
  const std::optional<std::uint16_t> environment_pub = parse_port_env("QUENLOR_TWS_PUB_PORT");
  const std::optional<std::uint16_t> environment_cmd = parse_port_env("QUENLOR_TWS_CMD_PORT");
  const std::optional<TwsBridgeMetadata> record = read_tws_bridge_metadata();
  TwsConnectionSettings settings;
  settings.host = std::string(data_providers_detail::kFallbackBridgeHost);
  for (const std::optional<std::string>& candidate :
       {non_empty_string(host), environment_host, record ? non_empty_string(record->bridge_host) : std::nullopt}) {
    if (candidate) {
      settings.host = *candidate;
      break;
    }
  }
  const std::optional<std::uint16_t> pub =
      pub_port ? pub_port : environment_pub ? environment_pub : record ? std::optional(record->pub_port) : std::nullopt;
  const std::optional<std::uint16_t> cmd =
      cmd_port ? cmd_port : environment_cmd ? environment_cmd : record ? std::optional(record->cmd_port) : std::nullopt;
  if (!pub || !cmd) {
    throw ToolError(
        "TWS provider requires the sidecar bridge pub/cmd ports. Pass tws_pub_port/tws_cmd_port or connect TWS in "
        "Quenlor first.");
  }
  if (!quenlor::http::is_loopback_host(settings.host) && !data_providers_detail::remote_tws_host_allowed()) {
    throw ToolError("TWS bridge host '" + settings.host +
                    "' is not a loopback address; set QUENLOR_TWS_ALLOW_REMOTE_HOST=1 to allow other hosts");
  }
  settings.pub_port = *pub;
  settings.cmd_port = *cmd;
  return settings;
}


namespace data_providers_detail {

void connect_tws(TWSDataProvider& provider, const ProviderOpts& opts) {
  std::vector<TwsConnectionSettings> candidates;
  try {
    candidates.push_back(resolve_tws_connection(opts.tws_host, opts.tws_pub_port, opts.tws_cmd_port));
  } catch (const ToolError& error) {
    quenlor::log::warn(std::string("TWS bridge unavailable; zirserve TWS provider will serve cache hits only: ") +
                       error.what());
    return;
  }
  if (const std::optional<TwsBridgeMetadata> record = read_tws_bridge_metadata()) {
    TwsConnectionSettings from_file{record->bridge_host.value_or(std::string(kFallbackBridgeHost)), record->pub_port,
                                    record->cmd_port};
    const bool known = std::any_of(candidates.begin(), candidates.end(), [&](const TwsConnectionSettings& c) {
      return c.pub_port == from_file.pub_port && c.cmd_port == from_file.cmd_port;
    });
    // The file's host is held to the loopback rule like every other one.
    if (!known && !quenlor::http::is_loopback_host(from_file.host) && !remote_tws_host_allowed()) {
      quenlor::log::warn("TWS bridge host '" + from_file.host + "' of the bridge file is not a loopback address");
    } else if (!known) {
      candidates.push_back(std::move(from_file));
    }
  }
  for (const TwsConnectionSettings& candidate : candidates) {
    const std::string label =
        candidate.host + ":" + std::to_string(candidate.pub_port) + "/" + std::to_string(candidate.cmd_port);
    try {
      provider.with_connection(candidate.host, candidate.pub_port, candidate.cmd_port);
    } catch (const std::exception& error) {
      quenlor::log::warn("TWS bridge connection to " + label + " failed: " + error.what());
      continue;
    }
    if (provider.is_connected()) return;
    quenlor::log::warn("TWS bridge at " + label + " did not answer health probe");
  }
  provider.clear_connection();
  quenlor::log::warn("TWS bridge did not answer health probe; zirserve TWS provider will serve cache hits only");
}

}  // namespace data_providers_detail

}  // namespace zir::toolserver
