#pragma once
// The data provider of a formula tool, by source name:
//
//   "vesko"  the maker's data service (bar cache: data_dir, else the
//            server's cache folder), with the signed-in user's credentials
//   "yahoo"  Yahoo history
//   "csv"    a folder of CSV files (data_dir, else "test_data" in the
//            working folder)
//   "tws"    Interactive Brokers through the TWS bridge (tws_cache_dir, else
//            QUENLOR_TWS_CACHE_DIR or ~/.quenlor/zir_data): the endpoint of
//            resolve_tws_connection, then the bridge file's when its ports
//            differ, each probed; none answering leaves the provider serving
//            its cache only (warnings, never an error), wrapped for
//            continuous futures
// Any other text, compared exactly ("Vesko", " vesko", "futu"):
// "Invalid provider '{p}'. Expected one of: csv, yahoo, tws, vesko".
//
// Folders named by tool arguments are confined: data_dir and tws_cache_dir
// must lie under ~/.quenlor (data_dir of "csv" also under the working
// folder), symbolic links resolved; missing folders are created 0700.
// tws_host must be a loopback address unless QUENLOR_TWS_ALLOW_REMOTE_HOST
// is "1".
//
// The TWS endpoint rules (ports from arguments, the environment and the
// bridge metadata file) are here too; the zir tool uses them.
//
// Errors: ToolError.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zir/market/data_provider.h"
#include "zir/toolserver/server_config.h"

namespace zir::toolserver {

struct ProviderOpts {
  std::string provider;
  std::filesystem::path default_cache_dir;
  std::optional<std::filesystem::path> data_dir;
  std::optional<std::string> tws_host;
  std::optional<std::filesystem::path> tws_cache_dir;
  std::optional<Credentials> credentials;
  std::optional<std::pair<MarketIndex, std::vector<std::string>>> index;
  std::optional<std::uint16_t> tws_pub_port;
  std::optional<std::uint16_t> tws_cmd_port;
};

std::shared_ptr<DataProvider> create_data_provider(ProviderOpts opts);

// The error text for an unknown source name.
std::string invalid_provider_message(std::string_view provider);

// QUENLOR_DATA_BASE_URL trimmed, trailing "/" removed; else the built-in
// address of the data service.
std::string vesko_data_base_url();

// `folder` (already "~"-expanded) when it lies under one of `roots`
// (symbolic links resolved), as its real path; a ToolError naming
// `argument` otherwise. Missing folders are created 0700.
std::filesystem::path confine_folder(std::string_view argument, const std::filesystem::path& folder,
                                     const std::vector<std::filesystem::path>& roots);

struct TwsConnectionSettings {
  std::string host;
  std::uint16_t pub_port = 0;
  std::uint16_t cmd_port = 0;

  bool operator==(const TwsConnectionSettings&) const = default;
};

struct TwsBridgeMetadata {
  std::optional<std::string> bridge_host;
  std::uint16_t pub_port = 0;
  std::uint16_t cmd_port = 0;
  std::optional<std::string> tws_host;
  std::optional<std::uint16_t> tws_port;
};

// Unset, not UTF-8 or blank: nothing; a decimal 0..65535 (optional "+"):
// the port; else "Invalid {name} value '{trimmed}'".
std::optional<std::uint16_t> parse_port_env(const char* name);
// QUENLOR_TWS_BRIDGE_FILE, else ~/.quenlor/runtime/tws-bridge.json; any
// fault gives nothing.
std::optional<TwsBridgeMetadata> read_tws_bridge_metadata();
std::optional<TwsBridgeMetadata> parse_tws_bridge_metadata(std::string_view text);
// QUENLOR_TWS_CACHE_DIR, else ~/.quenlor/zir_data ("~" expanded).
std::filesystem::path tws_cache_dir_path();
// Host: argument, QUENLOR_TWS_HOST, the file's bridge host, "127.0.0.1";
// ports: argument, environment, file. A host that is not loopback is
// refused unless QUENLOR_TWS_ALLOW_REMOTE_HOST is "1".
TwsConnectionSettings resolve_tws_connection(const std::optional<std::string>& host,
                                             std::optional<std::uint16_t> pub_port,
                                             std::optional<std::uint16_t> cmd_port);

}  // namespace zir::toolserver
