#pragma once
// The OAuth tokens of tool servers reached over streamable HTTP, kept so
// that a later connection reuses them without a new sign-in.
//
// Where: the system keychain (service "Ordano MCP Credentials", account the
// store key, secret the compact JSON of StoredOAuthTokens) or the fallback
// file ".credentials.json" in $ORDANO_HOME (canonical; it must exist), else
// in ~/.ordano. That folder is the MCP client's own, not the agent home.
// The mode (`mcp_oauth_credentials_store`) picks the place:
//   auto     load: keychain, then the file when it has no entry or fails;
//            a file entry beside the keychain's wins unless the keychain's
//            expires later; save: keychain, the file when it fails (then
//            the keychain's older entry is removed if it can be); delete: both.
//   file     the file only (a delete also clears the keychain, a keychain
//            failure there only logged).
//   keyring  the keychain only (a delete also clears the file).
// A keychain save removes the same key's file entry.
//
// Store key: the server name, "|" and the first 16 hex digits of SHA-256 of
// {"type":"http","url":URL,"headers":{}} (compact, the URL unaltered):
// "docs|a9a95a80f3a6770e" for docs and abc. Keys written by one build are
// found by every other, so the derivation is fixed byte for byte.
//
// The fallback file is compact JSON, store key to entry, keys ascending. It
// is written as a new file of mode 0600 in the same folder, fsynced and
// renamed over the old one, so a crash leaves the old file or the new one;
// it exists only while it holds an entry. Every read-change-write holds an
// exclusive lock on ".credentials.json.lock" beside it, so two processes
// (or two servers' token writers) saving at once both keep their entries.
// Folders it creates are 0700. A damaged file is never repaired or
// removed: every file operation fails naming it until it is mended.
//
// Errors: McpError (ordano/mcp/mcp_error.h). Texts: "failed to serialize
// MCP OAuth key payload", "failed to deserialize OAuth tokens from keyring",
// "failed to read OAuth tokens from keyring", "failed to write OAuth tokens
// to keyring: " + the keychain's text, "failed to delete OAuth tokens from
// keyring", "failed to read credentials file at PATH", "failed to parse
// credentials file at PATH", "Could not find home directory".
// Warnings: "failed to read OAuth tokens from keyring: ...", "falling back to
// file storage for OAuth tokens: ...", "failed to remove OAuth tokens from
// fallback storage: ...", "failed to delete OAuth tokens from keyring: ...".
//
// Threads: every operation is synchronous (keychain and file I/O); callers
// on coroutines run them on the blocking pool.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ordano/auth/auth_storage.h"
#include "ordano/config/config_types.h"
#include "ordano/mcp/mcp_error.h"

namespace ordano::mcp {

inline constexpr std::string_view kMcpKeyringService = "Ordano MCP Credentials";
inline constexpr std::string_view kFallbackFileName = ".credentials.json";
inline constexpr std::string_view kFallbackLockName = ".credentials.json.lock";
// Tokens that expire within this margin are refreshed before a request.
inline constexpr std::uint64_t kRefreshMarginMillis = 30'000;

// One access-token response (RFC 6749 section 5.1). Equal when their JSON
// texts are equal byte for byte.
struct WrappedOAuthTokenResponse {
  std::string access_token;
  // "bearer", "mac" (either read in any case) or another text as given.
  std::string token_type = "bearer";
  std::optional<std::uint64_t> expires_in;  // seconds
  std::optional<std::string> refresh_token;
  std::optional<std::vector<std::string>> scopes;  // "scope", space-delimited

  bool operator==(const WrappedOAuthTokenResponse& other) const;
};

struct StoredOAuthTokens {
  std::string server_name;
  std::string url;
  std::string client_id;
  WrappedOAuthTokenResponse token_response;
  std::optional<std::uint64_t> expires_at;  // ms since the Unix epoch

  bool operator==(const StoredOAuthTokens&) const = default;
};

// One entry of the fallback file.
struct FallbackTokenEntry {
  std::string server_name;
  std::string server_url;
  std::string client_id;
  std::string access_token;
  std::optional<std::uint64_t> expires_at;
  std::optional<std::string> refresh_token;
  std::vector<std::string> scopes;

  bool operator==(const FallbackTokenEntry&) const = default;
};

using FallbackFile = std::map<std::string, FallbackTokenEntry>;

// The JSON forms. The readers throw McpError with the reader's message
// ("missing field `url`", "duplicate field `url`", ...).
std::string token_response_json(const WrappedOAuthTokenResponse& response);
WrappedOAuthTokenResponse read_token_response(std::string_view text);
std::string stored_oauth_tokens_json(const StoredOAuthTokens& tokens);
StoredOAuthTokens read_stored_oauth_tokens(std::string_view text);
std::string fallback_file_json(const FallbackFile& file);
FallbackFile read_fallback_file_json(std::string_view text);

std::string compute_store_key(std::string_view server_name, std::string_view url);

// The system keychain, for the public operations' default.
const KeyringStore& default_keyring_store();

std::optional<StoredOAuthTokens> load_oauth_tokens(std::string_view server_name, std::string_view url,
                                                   OAuthCredentialsStoreMode mode,
                                                   const KeyringStore& keyring = default_keyring_store());
void save_oauth_tokens(std::string_view server_name, const StoredOAuthTokens& tokens, OAuthCredentialsStoreMode mode,
                       const KeyringStore& keyring = default_keyring_store());
// True when either place removed something.
bool delete_oauth_tokens(std::string_view server_name, std::string_view url, OAuthCredentialsStoreMode mode,
                         const KeyringStore& keyring = default_keyring_store());
bool has_oauth_tokens(std::string_view server_name, std::string_view url, OAuthCredentialsStoreMode mode,
                      const KeyringStore& keyring = default_keyring_store());

// The fallback file's path (ORDANO_HOME, else ~/.ordano) and its content:
// nothing when there is no file.
std::filesystem::path fallback_file_path();
std::optional<FallbackFile> read_fallback_file();
// Under the lock: the file with the entry of `tokens` put in.
void save_oauth_tokens_to_file(const StoredOAuthTokens& tokens);
std::optional<StoredOAuthTokens> load_oauth_tokens_from_file(std::string_view server_name, std::string_view url);
// Under the lock: the member `store_key` taken out; true when there was one.
bool delete_oauth_tokens_from_file(std::string_view store_key);

// Milliseconds since the Unix epoch (0 before it).
std::uint64_t now_millis();
// now + the response's lifetime; nothing without one or on overflow of the
// seconds; the milliseconds clamp at 2^64 - 1.
std::optional<std::uint64_t> compute_expires_at_millis(const WrappedOAuthTokenResponse& response);
std::optional<std::uint64_t> compute_expires_at_millis(const WrappedOAuthTokenResponse& response,
                                                       std::chrono::nanoseconds since_epoch);
// True when the expiry is known and now + 30 s has reached it.
bool token_needs_refresh(std::optional<std::uint64_t> expires_at);
bool token_needs_refresh(std::optional<std::uint64_t> expires_at, std::uint64_t now_ms);
// The lifetime of a loaded record recomputed from its expiry (cleared when
// it has passed).
void apply_remaining_lifetime(StoredOAuthTokens& tokens, std::uint64_t now_ms);

}  // namespace ordano::mcp
