/*
 * Keeps OAuth tokens in the system keychain, in a JSON file, or in the first with the second to
 * fall back on. Both places use the same key, made from the server name and a hash of its URL.
 * Changes to the file are made under a lock: read, change, then replace or remove the whole file.
 * The expiry time is stored as an absolute time, and each load works out the remaining seconds
 * from it. Codec, keychain and file errors are turned into McpError on the way out.
 */
#include "ordano/mcp/oauth_store.h"

#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <system_error>

#include "common/codec/codec_error.h"
#include "common/codec/record.h"
#include "common/codec/utf8.h"
#include "common/file_io.h"
#include "common/log/log.h"
#include "common/process/file_lock.h"

namespace ordano::mcp {

namespace wire {

// The token response as RFC 6749 section 5.1 writes it.
struct StandardTokenResponse {
  std::string access_token;
  std::string token_type;
  std::optional<std::uint64_t> expires_in;
  std::optional<std::string> refresh_token;
  // One string with spaces between the scopes; in memory they are a list, and to_wire and
  // from_wire convert between the two.
  std::optional<std::string> scope;

  QUENLOR_RECORD(StandardTokenResponse, QUENLOR_FIELD(access_token, "access_token"),
                 QUENLOR_FIELD(token_type, "token_type"), QUENLOR_FIELD(expires_in, "expires_in"),
                 QUENLOR_FIELD(refresh_token, "refresh_token"), QUENLOR_FIELD(scope, "scope"))
};

struct StoredOAuthTokens {
  std::string server_name;
  std::string url;
  std::string client_id;
  StandardTokenResponse token_response;
  std::optional<std::uint64_t> expires_at;

  QUENLOR_RECORD(StoredOAuthTokens, QUENLOR_FIELD(server_name, "server_name"), QUENLOR_FIELD(url, "url"),
                 QUENLOR_FIELD(client_id, "client_id"), QUENLOR_FIELD(token_response, "token_response"),
                 QUENLOR_FIELD(expires_at, "expires_at").null_when_absent())
};

}  // namespace wire

// The file's entry is flat and has no token type or lifetime: loading supplies "bearer" and
// derives the seconds left from `expires_at`.
QUENLOR_RECORD_OF(FallbackTokenEntry, QUENLOR_FIELD(server_name, "server_name"),
                  QUENLOR_FIELD(server_url, "server_url"), QUENLOR_FIELD(client_id, "client_id"),
                  QUENLOR_FIELD(access_token, "access_token"),
                  QUENLOR_FIELD(expires_at, "expires_at").null_when_absent(),
                  QUENLOR_FIELD(refresh_token, "refresh_token").null_when_absent(),
                  QUENLOR_FIELD(scopes, "scopes").with_default())

namespace {

// One entry per signed-in server: far below this.
constexpr std::uint64_t kMaxFallbackFileBytes = std::uint64_t{4} << 20;
// Another process's read-change-write takes milliseconds.
constexpr std::chrono::milliseconds kFileLockWait{10'000};

std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// "Bearer" and "BEARER" both become "bearer", so that later comparisons see one spelling. A type
// other than bearer or mac keeps its case.
std::string normal_token_type(std::string type) {
  const std::string lower = lower_ascii(type);
  if (lower == "bearer" || lower == "mac") return lower;
  return type;
}

// Runs of spaces and spaces at either end yield no empty scopes: " a  b " gives "a" and "b". An
// empty text gives an empty list.
std::vector<std::string> split_scopes(std::string_view text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t space = text.find(' ', at);
    const std::size_t end = space == std::string_view::npos ? text.size() : space;
    if (end > at) out.emplace_back(text.substr(at, end - at));
    if (space == std::string_view::npos) break;
    at = space + 1;
  }
  return out;
}

wire::StandardTokenResponse to_wire(const WrappedOAuthTokenResponse& response) {
  wire::StandardTokenResponse out;
  out.access_token = response.access_token;
  out.token_type = response.token_type;
  out.expires_in = response.expires_in;
  out.refresh_token = response.refresh_token;
  // Absent and empty stay apart: no list writes no scope, while an empty list writes an empty
  // string, which from_wire reads back as an empty list.
  if (response.scopes) {
    std::string joined;
    for (std::size_t i = 0; i < response.scopes->size(); ++i) {
      if (i > 0) joined += ' ';
      joined += (*response.scopes)[i];
    }
    out.scope = std::move(joined);
  }
  return out;
}

WrappedOAuthTokenResponse from_wire(wire::StandardTokenResponse&& response) {
  WrappedOAuthTokenResponse out;
  out.access_token = std::move(response.access_token);
  out.token_type = normal_token_type(std::move(response.token_type));
  out.expires_in = response.expires_in;
  out.refresh_token = std::move(response.refresh_token);
  if (response.scope) out.scopes = split_scopes(*response.scope);
  return out;
}

// Reads a T from JSON and rethrows the codec's error as McpError, the one type the callers here
// catch and add context to.
template <class T>
T read_json(std::string_view text) {
  try {
    return quenlor::codec::read_json_text<T>(text);
  } catch (const quenlor::codec::CodecError& error) {
    throw McpError(error.message());
  }
}

// JSON string text with the escapes the store key's payload is fixed to.
void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char ch : text) {
    // Unsigned, because a plain char may be negative: bytes from 0x80 up would then pass the `<
    // 0x20` test and be escaped, where UTF-8 has to go through unchanged.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case 0x08: out += "\\b"; break;
      case 0x09: out += "\\t"; break;
      case 0x0a: out += "\\n"; break;
      case 0x0c: out += "\\f"; break;
      case 0x0d: out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

// SHA-256 as 64 lowercase hex digits, two for each of the 32 bytes.
std::string hex_digest(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

McpError file_system_error(const std::string& what, int code) {
  return McpError(what + ": " + quenlor::files::error_text(code) + " (os error " + std::to_string(code) + ")");
}

// The missing folders of `folder`, each made 0700.
void create_private_folders(const std::filesystem::path& folder) {
  // A relative path runs out of parents and ends the recursion here; an absolute one ends at the
  // latest at the root, which exists.
  if (folder.empty()) return;
  struct stat info {};
  if (::stat(folder.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return;
    throw file_system_error("failed to create " + folder.string(), ENOTDIR);
  }
  // Parents first, since mkdir makes a single level. Folders that already exist keep their mode.
  create_private_folders(folder.parent_path());
  // EEXIST is accepted because another process may have made the folder since the stat above.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    throw file_system_error("failed to create " + folder.string(), errno);
  }
}

// The lock is a file of its own beside the credentials file. Saving replaces the credentials file
// with a new one, so a lock held on the old one would not keep out a process that opens the new
// one.
std::filesystem::path lock_path() { return fallback_file_path().parent_path() / std::string(kFallbackLockName); }

// Waits up to kFileLockWait for the exclusive lock. The caller must keep the returned object for
// as long as it reads, changes and writes; dropping it early lets another process in between.
quenlor::process::FileLock lock_fallback_file() {
  const auto path = lock_path();
  std::optional<quenlor::process::FileLock> lock;
  try {
    lock = quenlor::process::FileLock::acquire_within(path, quenlor::process::FileLock::Mode::Exclusive, kFileLockWait);
  } catch (const std::system_error& error) {
    throw McpError(error.what());
  }
  if (!lock) throw McpError("timed out waiting for the lock on " + path.string());
  return std::move(*lock);
}

// An empty map removes the file; otherwise a new 0600 file replaces it.
void write_fallback_file(const FallbackFile& file) {
  const auto path = fallback_file_path();
  if (file.empty()) {
    // A file that is already gone counts as removed.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) throw file_system_error("failed to remove " + path.string(), errno);
    return;
  }
  create_private_folders(path.parent_path());
  try {
    quenlor::files::replace_file_atomically(path, fallback_file_json(file), 0600);
  } catch (const quenlor::files::FileError& error) {
    throw McpError("failed to write " + path.string() + ": " + error.what());
  }
}

// Returns nothing when the keychain has no entry and throws when it cannot be read or its text
// cannot be parsed. load_oauth_tokens relies on that difference.
std::optional<StoredOAuthTokens> load_oauth_tokens_from_keyring(const KeyringStore& keyring,
                                                                std::string_view server_name, std::string_view url) {
  const std::string key = compute_store_key(server_name, url);
  std::optional<std::string> secret;
  try {
    secret = keyring.load(kMcpKeyringService, key);
  } catch (const CredentialStoreError& error) {
    throw McpError(error.message());
  }
  if (!secret) return std::nullopt;
  StoredOAuthTokens tokens;
  try {
    tokens = read_stored_oauth_tokens(*secret);
  } catch (McpError& error) {
    throw error.context("failed to deserialize OAuth tokens from keyring");
  }
  // The stored `expires_in` was counted from an earlier moment, so it is worked out again from
  // `expires_at`.
  apply_remaining_lifetime(tokens, now_millis());
  return tokens;
}

// Writes the keychain first and takes the entry out of the file only after that succeeded, so a
// refused save leaves the file's tokens in place.
void save_oauth_tokens_with_keyring(const KeyringStore& keyring, std::string_view server_name,
                                    const StoredOAuthTokens& tokens) {
  const std::string secret = stored_oauth_tokens_json(tokens);
  const std::string key = compute_store_key(server_name, tokens.url);
  try {
    keyring.save(kMcpKeyringService, key, secret);
  } catch (const CredentialStoreError& error) {
    const std::string text = "failed to write OAuth tokens to keyring: " + error.message();
    quenlor::log::warn(text);
    throw McpError(text, {error.message()});
  }
  // The tokens are already stored by now, so a failure here is logged and the save still counts as
  // done.
  try {
    delete_oauth_tokens_from_file(key);
  } catch (const McpError& error) {
    quenlor::log::warn("failed to remove OAuth tokens from fallback storage: " + error.chain());
  }
}

}  // namespace

// Compares the JSON forms, so what the JSON cannot tell apart is equal: the scope lists {"a b"}
// and {"a", "b"} both write "a b".
bool WrappedOAuthTokenResponse::operator==(const WrappedOAuthTokenResponse& other) const {
  return token_response_json(*this) == token_response_json(other);
}

std::string token_response_json(const WrappedOAuthTokenResponse& response) {
  return quenlor::codec::to_json_text(to_wire(response));
}

WrappedOAuthTokenResponse read_token_response(std::string_view text) {
  return from_wire(read_json<wire::StandardTokenResponse>(text));
}

std::string stored_oauth_tokens_json(const StoredOAuthTokens& tokens) {
  wire::StoredOAuthTokens out{tokens.server_name, tokens.url, tokens.client_id, to_wire(tokens.token_response),
                              tokens.expires_at};
  return quenlor::codec::to_json_text(out);
}

StoredOAuthTokens read_stored_oauth_tokens(std::string_view text) {
  auto in = read_json<wire::StoredOAuthTokens>(text);
  return StoredOAuthTokens{std::move(in.server_name), std::move(in.url), std::move(in.client_id),
                           from_wire(std::move(in.token_response)), in.expires_at};
}

std::string fallback_file_json(const FallbackFile& file) { return quenlor::codec::to_json_text(file); }

FallbackFile read_fallback_file_json(std::string_view text) { return read_json<FallbackFile>(text); }

// The key is the server name, a bar and 16 hex digits, the first 8 bytes of the payload's SHA-256.
// The same server under another URL therefore has another key, and its old tokens are not found.
std::string compute_store_key(std::string_view server_name, std::string_view url) {
  if (!quenlor::codec::is_valid_utf8(url)) throw McpError("failed to serialize MCP OAuth key payload");
  // The digest covers these exact bytes. A change in spacing, member order or escaping would
  // change the keys and leave tokens that are already stored unreachable.
  std::string payload = "{\"type\":\"http\",\"url\":";
  append_json_string(payload, url);
  payload += ",\"headers\":{}}";
  std::string key(server_name);
  key += '|';
  key += hex_digest(payload).substr(0, 16);
  return key;
}

// Made on first use and kept until the program ends, so the reference stays valid for callers that
// hold on to it.
const KeyringStore& default_keyring_store() {
  static const DefaultKeyringStore store;
  return store;
}

// Keyring and File modes ask one place and pass its errors on. Auto asks the keychain first, but
// also looks at the file, both when the keychain has tokens and when it has none or fails.
std::optional<StoredOAuthTokens> load_oauth_tokens(std::string_view server_name, std::string_view url,
                                                   OAuthCredentialsStoreMode mode, const KeyringStore& keyring) {
  switch (mode) {
    case OAuthCredentialsStoreMode::Keyring:
      try {
        return load_oauth_tokens_from_keyring(keyring, server_name, url);
      } catch (McpError& error) {
        throw error.context("failed to read OAuth tokens from keyring");
      }
    case OAuthCredentialsStoreMode::File: return load_oauth_tokens_from_file(server_name, url);
    case OAuthCredentialsStoreMode::Auto: break;
  }
  std::optional<McpError> keyring_error;
  try {
    if (auto tokens = load_oauth_tokens_from_keyring(keyring, server_name, url)) {
      // A keychain save takes the server's entry out of the file, so an
      // entry beside the keychain's is mostly a save the keychain refused:
      // the later tokens, whose refresh may have spent the keychain's
      // refresh token. It wins unless the keychain's entry lasts longer.
      std::optional<StoredOAuthTokens> in_file;
      // An unreadable file does not matter here, as the keychain's tokens are at hand; `in_file`
      // stays empty and they are returned.
      try {
        in_file = load_oauth_tokens_from_file(server_name, url);
      } catch (const McpError& error) {
        quenlor::log::debug("failed to read the OAuth credentials file, using the keychain's tokens: " + error.chain());
      }
      // Both times must be known, and the keychain's strictly later. With 2000 in the keychain and
      // 1000 in the file the keychain wins; with equal times, or either one missing, the file
      // does.
      const bool keychain_lasts_longer =
          in_file && in_file->expires_at && tokens->expires_at && *tokens->expires_at > *in_file->expires_at;
      if (in_file && !keychain_lasts_longer) return in_file;
      return tokens;
    }
  } catch (McpError& error) {
    quenlor::log::warn("failed to read OAuth tokens from keyring: " + error.message());
    // Kept for the case that the file fails too. If the file can be read, its answer stands, even
    // when that is "no tokens".
    keyring_error = std::move(error);
  }
  try {
    return load_oauth_tokens_from_file(server_name, url);
  } catch (McpError& error) {
    // Without a keychain error the file's error goes out unchanged; otherwise the keychain's
    // message is put on top, so the caller sees both.
    if (!keyring_error) throw;
    throw error.context("failed to read OAuth tokens from keyring: " + keyring_error->message());
  }
}

// Auto tries the keychain and writes the file only when that throws. It fails as a whole only if
// both do, with the keychain's message above the file's.
void save_oauth_tokens(std::string_view server_name, const StoredOAuthTokens& tokens, OAuthCredentialsStoreMode mode,
                       const KeyringStore& keyring) {
  switch (mode) {
    case OAuthCredentialsStoreMode::Keyring: save_oauth_tokens_with_keyring(keyring, server_name, tokens); return;
    case OAuthCredentialsStoreMode::File: save_oauth_tokens_to_file(tokens); return;
    case OAuthCredentialsStoreMode::Auto: break;
  }
  std::string keyring_text;
  try {
    save_oauth_tokens_with_keyring(keyring, server_name, tokens);
    return;
  } catch (const McpError& error) {
    keyring_text = error.message();
    quenlor::log::warn("falling back to file storage for OAuth tokens: " + keyring_text);
  }
  try {
    save_oauth_tokens_to_file(tokens);
  } catch (McpError& error) {
    throw error.context("failed to write OAuth tokens to keyring: " + keyring_text);
  }
  // The keychain's entry is now older than the file's: removed, it cannot
  // hide the file's tokens once the keychain answers again.
  try {
    // Comes after the file save, so the old keychain entry is not given up before the new tokens
    // are stored. A failure is only logged: load_oauth_tokens compares the two entries anyway.
    keyring.remove(kMcpKeyringService, compute_store_key(server_name, tokens.url));
  } catch (const CredentialStoreError& error) {
    quenlor::log::debug("failed to remove the replaced OAuth tokens from keyring: " + error.message());
  }
}

// Tries the keychain in every mode, File included, and then the file. The result tells whether
// either of them held an entry.
bool delete_oauth_tokens(std::string_view server_name, std::string_view url, OAuthCredentialsStoreMode mode,
                         const KeyringStore& keyring) {
  const std::string key = compute_store_key(server_name, url);
  bool removed = false;
  try {
    removed = keyring.remove(kMcpKeyringService, key);
  } catch (const CredentialStoreError& error) {
    quenlor::log::warn("failed to delete OAuth tokens from keyring: " + error.message());
    // In the other modes a keychain failure ends the call before the file is touched. In File mode
    // the warning is enough and the file's entry is still deleted.
    if (mode != OAuthCredentialsStoreMode::File) {
      throw McpError("failed to delete OAuth tokens from keyring", {error.message()});
    }
  }
  // Called on its own line: inside `removed || ...` it would be skipped whenever the keychain had
  // an entry.
  const bool file_removed = delete_oauth_tokens_from_file(key);
  return removed || file_removed;
}

// Expired tokens count as well, since loading does not drop them. Errors from loading pass
// through.
bool has_oauth_tokens(std::string_view server_name, std::string_view url, OAuthCredentialsStoreMode mode,
                      const KeyringStore& keyring) {
  return load_oauth_tokens(server_name, url, mode, keyring).has_value();
}

// An ORDANO_HOME that is set must exist, because canonical() fails on a missing folder. If it is
// unset, empty or not valid UTF-8, the ".ordano" folder in the user's home is used; that one need
// not exist yet.
std::filesystem::path fallback_file_path() {
  const char* home = std::getenv("ORDANO_HOME");
  if (home != nullptr && *home != '\0' && quenlor::codec::is_valid_utf8(home)) {
    std::error_code ec;
    auto base = std::filesystem::canonical(home, ec);
    if (ec) {
      throw McpError("failed to resolve ORDANO_HOME " + std::string(home) + ": " + quenlor::files::error_text(ec.value()) +
                     " (os error " + std::to_string(ec.value()) + ")");
    }
    return base / std::string(kFallbackFileName);
  }
  const auto user_home = quenlor::files::home_directory();
  if (!user_home) throw McpError("Could not find home directory");
  return *user_home / ".ordano" / std::string(kFallbackFileName);
}

// Nothing means that there is no file. Any other trouble throws, and this keeps a save from taking
// an unreadable file for an empty one and replacing the other servers' entries.
std::optional<FallbackFile> read_fallback_file() {
  const auto path = fallback_file_path();
  std::string text;
  try {
    text = quenlor::files::read_regular_file(path, kMaxFallbackFileBytes);
  } catch (const quenlor::files::FileError& error) {
    // Only a missing file found while opening it counts as absent; the same code from a later step
    // is an error.
    if (error.opening() && error.code() == ENOENT) return std::nullopt;
    throw McpError("failed to read credentials file at " + path.string(), {error.what()});
  }
  if (!quenlor::codec::is_valid_utf8(text)) {
    throw McpError("failed to read credentials file at " + path.string(), {"stream did not contain valid UTF-8"});
  }
  try {
    return read_fallback_file_json(text);
  } catch (McpError& error) {
    throw error.context("failed to parse credentials file at " + path.string());
  }
}

// The folder comes first, because the lock file lives in it. The lock is then held until the
// function returns, covering the read, the change and the write, so an entry saved by another
// process in the meantime is not lost.
void save_oauth_tokens_to_file(const StoredOAuthTokens& tokens) {
  const std::string key = compute_store_key(tokens.server_name, tokens.url);
  create_private_folders(fallback_file_path().parent_path());
  const auto lock = lock_fallback_file();
  FallbackFile file = read_fallback_file().value_or(FallbackFile{});
  FallbackTokenEntry entry;
  entry.server_name = tokens.server_name;
  entry.server_url = tokens.url;
  entry.client_id = tokens.client_id;
  entry.access_token = tokens.token_response.access_token;
  // Tokens fresh from a server may carry only a lifetime in seconds. It has to become an absolute
  // time now, as the entry has no field for it.
  entry.expires_at = tokens.expires_at ? tokens.expires_at : compute_expires_at_millis(tokens.token_response);
  entry.refresh_token = tokens.token_response.refresh_token;
  entry.scopes = tokens.token_response.scopes.value_or(std::vector<std::string>{});
  file.insert_or_assign(key, std::move(entry));
  write_fallback_file(file);
}

std::optional<StoredOAuthTokens> load_oauth_tokens_from_file(std::string_view server_name, std::string_view url) {
  const auto file = read_fallback_file();
  if (!file) return std::nullopt;
  const std::string wanted = compute_store_key(server_name, url);
  // Entries are matched by a key computed from their own name and URL; the member name they are
  // filed under is not consulted.
  for (const auto& [member, entry] : *file) {
    if (compute_store_key(entry.server_name, entry.server_url) != wanted) continue;
    StoredOAuthTokens tokens;
    tokens.server_name = entry.server_name;
    tokens.url = entry.server_url;
    tokens.client_id = entry.client_id;
    tokens.token_response.access_token = entry.access_token;
    tokens.token_response.token_type = "bearer";
    tokens.token_response.refresh_token = entry.refresh_token;
    // The file writes absent scopes as an empty list, so an empty list is read as absent. A
    // present but empty scope list does not survive the round trip.
    if (!entry.scopes.empty()) tokens.token_response.scopes = entry.scopes;
    tokens.expires_at = entry.expires_at;
    apply_remaining_lifetime(tokens, now_millis());
    return tokens;
  }
  return std::nullopt;
}

// Takes the store key itself, not a name and URL. Returns false when there is nothing to delete,
// and removes the file along with its last entry.
bool delete_oauth_tokens_from_file(std::string_view store_key) {
  // Nothing to take out of a file that is not there: no lock, nothing made.
  const auto unlocked = read_fallback_file();
  if (!unlocked || !unlocked->contains(std::string(store_key))) return false;
  const auto lock = lock_fallback_file();
  // Read again under the lock: the first copy may be out of date, and writing it back would undo
  // another process's change. The entry may also be gone by now.
  auto file = read_fallback_file();
  if (!file || file->erase(std::string(store_key)) == 0) return false;
  write_fallback_file(*file);
  return true;
}

// Milliseconds since the epoch by the system clock; a clock set before 1970 gives 0, where the
// cast would give a huge number.
std::uint64_t now_millis() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

std::optional<std::uint64_t> compute_expires_at_millis(const WrappedOAuthTokenResponse& response) {
  return compute_expires_at_millis(response, std::chrono::system_clock::now().time_since_epoch());
}

// Adds the lifetime to the given time and keeps its milliseconds: 1.5 s after the epoch with a
// lifetime of 3600 gives 3601 * 1000 + 500 = 3601500. Without a lifetime there is no expiry time.
std::optional<std::uint64_t> compute_expires_at_millis(const WrappedOAuthTokenResponse& response,
                                                       std::chrono::nanoseconds since_epoch) {
  if (!response.expires_in) return std::nullopt;
  if (since_epoch.count() < 0) since_epoch = std::chrono::nanoseconds{0};
  const auto seconds = static_cast<std::uint64_t>(since_epoch.count() / 1'000'000'000);
  const auto millis_part = static_cast<std::uint64_t>(since_epoch.count() % 1'000'000'000) / 1'000'000;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Tested by subtraction, since the sum itself would wrap around. A lifetime too large even in
  // seconds gives no expiry time at all.
  if (*response.expires_in > kMax - seconds) return std::nullopt;
  const std::uint64_t sum = seconds + *response.expires_in;
  // Here the seconds fit but the milliseconds would not, so the result stays at the largest value.
  if (sum > (kMax - millis_part) / 1000) return kMax;
  return sum * 1000 + millis_part;
}

bool token_needs_refresh(std::optional<std::uint64_t> expires_at) { return token_needs_refresh(expires_at, now_millis()); }

// True once the expiry time is no more than kRefreshMarginMillis away, that exact distance
// included, and also when it has passed. Tokens without an expiry time are never reported as due.
bool token_needs_refresh(std::optional<std::uint64_t> expires_at, std::uint64_t now_ms) {
  if (!expires_at) return false;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Held at the maximum, because a wrapped sum would be small and make an expiring token look
  // fresh.
  const std::uint64_t horizon = now_ms > kMax - kRefreshMarginMillis ? kMax : now_ms + kRefreshMarginMillis;
  return horizon >= *expires_at;
}

// Rewrites `expires_in` as whole seconds left, rounded down: 10999 at time 5000 leaves 5. Under
// one second gives 0, and an expired token has the field cleared. Without `expires_at` the field
// keeps the value it came with.
void apply_remaining_lifetime(StoredOAuthTokens& tokens, std::uint64_t now_ms) {
  if (!tokens.expires_at) return;
  if (*tokens.expires_at > now_ms) {
    tokens.token_response.expires_in = (*tokens.expires_at - now_ms) / 1000;
  } else {
    tokens.token_response.expires_in.reset();
  }
}

}  // namespace ordano::mcp
