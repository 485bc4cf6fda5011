/*
 * Joins the sign-in code to the interfaces the tool-server client works with. One half wraps a
 * server's token source as a token provider; the other turns the computed sign-in states into
 * entries that also carry each server's configuration.
 */
#include "ordano/mcp/oauth_provider.h"

#include "ordano/mcp/auth_status.h"
#include "ordano/mcp/oauth_transport.h"
#include "ordano/mcp/server_env.h"

namespace ordano {
namespace {

// Forwards both calls to the token source, which it keeps alive through shared ownership.
class OAuthTokenProvider final : public McpTokenProvider {
 public:
  explicit OAuthTokenProvider(std::shared_ptr<mcp::OAuthTokenSource> source) : source_(std::move(source)) {}
  std::optional<std::string> access_token() override { return source_->access_token(); }
  void persist_if_needed() override { source_->persist_if_needed(); }

 private:
  std::shared_ptr<mcp::OAuthTokenSource> source_;
};

}  // namespace

OAuthTokenSourceFactory oauth_token_source_factory(std::shared_ptr<const KeyringStore> keyring) {
  // The keyring pointer is captured by value, so the store lives as long as the returned factory,
  // and each call uses the same one.
  return [keyring](const std::string& server_name, const std::string& url, OAuthCredentialsStoreMode mode,
                   const McpHeaders& default_headers) -> std::shared_ptr<McpTokenProvider> {
    auto source = mcp::oauth_token_source_for(server_name, url, mode, default_headers, keyring);
    // No source means no provider: the caller gets null, not a provider around a null pointer.
    if (!source) return nullptr;
    return std::make_shared<OAuthTokenProvider>(std::move(source));
  };
}

std::map<std::string, McpAuthStatusEntry> compute_auth_statuses(const std::map<std::string, McpServerConfig>& servers,
                                                                OAuthCredentialsStoreMode mode,
                                                                std::shared_ptr<const KeyringStore> keyring) {
  const auto headers = [](const McpStreamableHttpTransport& http) {
    return build_default_headers(http.http_headers, http.env_http_headers);
  };
  const auto values = mcp::compute_auth_status_values(servers, mode, headers, std::move(keyring));
  std::map<std::string, McpAuthStatusEntry> entries;
  for (const auto& [name, config] : servers) {
    // The loop runs over `servers`, not `values`, so a server without a computed state still gets
    // an entry, as Unsupported.
    const auto it = values.find(name);
    entries.emplace(name, McpAuthStatusEntry{config, it == values.end() ? McpAuthStatus::Unsupported : it->second});
  }
  return entries;
}

}  // namespace ordano
