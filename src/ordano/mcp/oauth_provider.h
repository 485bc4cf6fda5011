#pragma once
// Where the tool-server client meets its sign-in side: the OAuth token
// sources of servers with stored tokens (oauth_transport.h), as the token
// providers of the streamable HTTP transport, and the sign-in status entry
// of every configured server (auth_status.h), as start-up and the tool-list
// snapshot take them.

#include <map>
#include <memory>
#include <string>

#include "ordano/config/config_types.h"
#include "ordano/mcp/http_transport.h"
#include "ordano/mcp/mcp_records.h"
#include "ordano/mcp/oauth_store.h"

namespace ordano {

// Token providers over the stored tokens (null keyring: the system's).
OAuthTokenSourceFactory oauth_token_source_factory(std::shared_ptr<const KeyringStore> keyring = nullptr);

// One entry per configured server; never fails (see auth_status.h).
std::map<std::string, McpAuthStatusEntry> compute_auth_statuses(const std::map<std::string, McpServerConfig>& servers,
                                                                OAuthCredentialsStoreMode mode,
                                                                std::shared_ptr<const KeyringStore> keyring = nullptr);

}  // namespace ordano
