/*
 * Gives the OAuth tests a temporary credentials folder, a look at file modes and a ready-made
 * token record.
 */
#pragma once
// A private home for the fallback credentials file, and token records.
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "ordano/mcp/oauth_store.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace ordano::mcp_test {

// ORDANO_HOME names a fresh folder for the test's lifetime.
class CredentialsHome {
 public:
  CredentialsHome() : env_("ORDANO_HOME", folder_.path().string()) {}
  const std::filesystem::path& folder() const { return folder_.path(); }
  std::filesystem::path file() const { return folder_.path() / ".credentials.json"; }

 private:
  // Must be declared before env_, which takes its path on construction; destruction in reverse
  // order then ends the variable before the folder.
  test_support::TempFolder folder_;
  test_support::ScopedEnv env_;
};

inline unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  // A missing file gives 0, which matches none of the modes the tests expect.
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 0777;
}

// Sets neither lifetime nor token type; without an expiry the record never counts as due.
inline mcp::StoredOAuthTokens tokens_for(const std::string& server, const std::string& url,
                                         const std::string& access = "at-1",
                                         std::optional<std::uint64_t> expires_at = std::nullopt) {
  mcp::StoredOAuthTokens tokens;
  tokens.server_name = server;
  tokens.url = url;
  tokens.client_id = "client-1";
  tokens.token_response.access_token = access;
  tokens.token_response.refresh_token = "rt-1";
  tokens.token_response.scopes = std::vector<std::string>{"read", "write"};
  tokens.expires_at = expires_at;
  return tokens;
}

}  // namespace ordano::mcp_test
