/*
 * Works out how the user signs in to tool servers, for one server or a whole configuration. The
 * batch call settles servers without HTTP transport on the spot and gives each of the others a
 * thread that runs the single-server call. That call turns exceptions into a warning and
 * Unsupported, and leaves the order of the checks to the innermost function. The threads share the
 * header builder and the keyring store by reference, so both must stand concurrent use.
 */
#include "ordano/mcp/auth_status.h"

#include <thread>
#include <utility>
#include <vector>

#include "common/log/log.h"

namespace ordano::mcp {

McpAuthStatus determine_streamable_http_auth_status(const std::string& server_name, const std::string& url,
                                                    const std::optional<std::string>& bearer_token_env_var,
                                                    const std::function<OAuthHeaders()>& build_headers,
                                                    OAuthCredentialsStoreMode mode, const KeyringStore& keyring) {
  if (bearer_token_env_var) return McpAuthStatus::BearerToken;
  if (has_oauth_tokens(server_name, url, mode, keyring)) return McpAuthStatus::OAuth;
  // Built outside the try: a builder that throws reaches the caller, while a failed probe ends
  // here as Unsupported.
  const OAuthHeaders headers = build_headers ? build_headers() : OAuthHeaders{};
  try {
    return supports_oauth_login_with_headers(url, headers) ? McpAuthStatus::NotLoggedIn : McpAuthStatus::Unsupported;
  } catch (const McpError& error) {
    quenlor::log::debug("failed to detect OAuth support for MCP server `" + server_name + "` at " + url + ": " +
                        error.chain());
    return McpAuthStatus::Unsupported;
  }
}

McpAuthStatus auth_status_of(const std::string& server_name, const McpServerConfig& config,
                             OAuthCredentialsStoreMode mode, const DefaultHeadersBuilder& build_headers,
                             const KeyringStore& keyring) {
  const auto* http = std::get_if<McpStreamableHttpTransport>(&config.transport);
  if (http == nullptr) return McpAuthStatus::Unsupported;
  try {
    return determine_streamable_http_auth_status(
        server_name, http->url, http->bearer_token_env_var,
        [&]() { return build_headers ? build_headers(*http) : OAuthHeaders{}; }, mode, keyring);
  } catch (const McpError& error) {
    quenlor::log::warn("failed to determine auth status for MCP server `" + server_name + "`: " + error.chain());
  } catch (const std::exception& error) {
    quenlor::log::warn("failed to determine auth status for MCP server `" + server_name + "`: " + error.what());
  }
  return McpAuthStatus::Unsupported;
}

std::map<std::string, McpAuthStatus> compute_auth_status_values(const std::map<std::string, McpServerConfig>& servers,
                                                                OAuthCredentialsStoreMode mode,
                                                                const DefaultHeadersBuilder& build_headers,
                                                                std::shared_ptr<const KeyringStore> keyring) {
  // `keyring` is held by value, so this reference outlasts the threads joined below.
  const KeyringStore& store = keyring ? *keyring : default_keyring_store();
  // Sized once and not grown afterwards: the threads write through pointers to its elements, which
  // a reallocation would leave dangling.
  std::vector<std::pair<std::string, McpAuthStatus>> results(servers.size());
  // Declared after `results`, so that if starting a thread throws, the running ones are joined
  // before their slots go away.
  std::vector<std::jthread> probes;
  std::size_t i = 0;
  for (const auto& [name, config] : servers) {
    results[i].first = name;
    auto* slot = &results[i].second;
    ++i;
    if (!std::holds_alternative<McpStreamableHttpTransport>(config.transport)) {
      *slot = McpAuthStatus::Unsupported;
      continue;
    }
    // Each probe owns its copies; the slowest decides when the call ends.
    probes.emplace_back([slot, name = name, config = config, mode, &build_headers, &store] {
      *slot = auth_status_of(name, config, mode, build_headers, store);
    });
  }
  // Must come before `results` is read: only the join makes the threads' writes complete and
  // visible here.
  probes.clear();  // joins
  return {results.begin(), results.end()};
}

}  // namespace ordano::mcp
