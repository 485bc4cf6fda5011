#pragma once
// Where the user's model credentials live: the record (AuthDotJson: an API
// key, login tokens, the last refresh) in "auth.json" in the agent home or
// in the system keychain (service "Ordano Auth", one item per agent home),
// or the keychain first with the file as fallback.
//
// auth.json is pretty JSON written atomically: a temporary file created
// 0600 (never through a link), flushed, renamed over the old one; so the
// file is 0600 after every save whatever it was before, and a folder the
// save creates is 0700. The keychain holds the compact JSON.
//
// Errors: OrdanoErr of kind Io: the file's error, the reader's message
// ("invalid data"), or for the keychain "failed to load CLI auth from
// keyring: ...", "failed to deserialize CLI auth from keyring: ...",
// "failed to write OAuth tokens to keyring: ...", "failed to delete auth
// from keyring: ...". Keychain log lines name service and account, never
// the stored value.

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "common/keyring/keyring.h"
#include "ordano/auth/token_data.h"
#include "ordano/config/config_types.h"

namespace ordano {

inline constexpr std::string_view kAuthKeyringService = "Ordano Auth";
inline constexpr std::string_view kAuthFileName = "auth.json";

using AuthTime = std::chrono::sys_time<std::chrono::nanoseconds>;

struct AuthDotJson {
  std::optional<std::string> api_key;  // "ZAZERO_API_KEY"
  std::optional<TokenData> tokens;
  std::optional<AuthTime> last_refresh;

  bool operator==(const AuthDotJson&) const = default;
};

// The file form (pretty) and the keychain form (compact); the reader of
// both (throws OrdanoErr Io "invalid data" with the reader's message).
// OrdanoErr of kind Io with that kind ("other", "invalid data", ...) and text.
OrdanoErr auth_io_error(std::string kind, std::string message, int code = 0);

// Creates the missing folders of `folder`, each 0700. Throws OrdanoErr Io.
void create_private_folders(const std::filesystem::path& folder);

std::string auth_file_text(const AuthDotJson& auth);
std::string auth_keychain_text(const AuthDotJson& auth);
AuthDotJson read_auth_json(std::string_view text);

// The keychain layer is the system's (common/keyring/keyring.h); these
// names stay for the agent core's callers.
using CredentialStoreError = quenlor::keyring::KeyringError;
using KeyringStore = quenlor::keyring::KeyringStore;
using DefaultKeyringStore = quenlor::keyring::SecretServiceStore;
using MemoryKeyringStore = quenlor::keyring::MemoryKeyringStore;

// "cli|" and the first 16 hex digits of SHA-256 of the home's canonical
// path (the path as given when it cannot be resolved).
std::string compute_store_key(const std::filesystem::path& ordano_home);
// True when auth.json was removed, false when there was none.
bool delete_file_if_exists(const std::filesystem::path& ordano_home);

class AuthStorageBackend {
 public:
  virtual ~AuthStorageBackend() = default;
  virtual std::string describe() const = 0;
  virtual std::optional<AuthDotJson> load() const = 0;
  virtual void save(const AuthDotJson& auth) const = 0;
  virtual bool remove() const = 0;
  // The agent home whose credentials these are (the refresh lock lives there).
  virtual const std::filesystem::path& home() const = 0;
};

class FileAuthStorage final : public AuthStorageBackend {
 public:
  explicit FileAuthStorage(std::filesystem::path home) : home_(std::move(home)) {}
  std::string describe() const override;
  std::optional<AuthDotJson> load() const override;
  void save(const AuthDotJson& auth) const override;
  bool remove() const override;
  const std::filesystem::path& home() const override { return home_; }

 private:
  std::filesystem::path home_;
};

class KeyringAuthStorage final : public AuthStorageBackend {
 public:
  KeyringAuthStorage(std::filesystem::path home, std::shared_ptr<const KeyringStore> store)
      : home_(std::move(home)), store_(std::move(store)) {}
  std::string describe() const override;
  std::optional<AuthDotJson> load() const override;
  // Also removes auth.json (a warning when that fails).
  void save(const AuthDotJson& auth) const override;
  bool remove() const override;
  // The keychain item only, auth.json left alone.
  bool remove_item() const;
  const std::filesystem::path& home() const override { return home_; }

 private:
  std::filesystem::path home_;
  std::shared_ptr<const KeyringStore> store_;
};

// The keychain first; on a keychain failure a warning and the file. A save
// that falls back to the file also removes the keychain item it replaces
// (when the keychain lets it); a load that finds both takes the one with the
// later last refresh, the keychain's on a tie. A removal takes auth.json even
// when the keychain refuses it (a warning), and fails with the keychain's
// error only when there was no file to take.
class AutoAuthStorage final : public AuthStorageBackend {
 public:
  AutoAuthStorage(std::shared_ptr<const KeyringAuthStorage> keyring, std::shared_ptr<const FileAuthStorage> file)
      : keyring_(std::move(keyring)), file_(std::move(file)) {}
  std::string describe() const override;
  std::optional<AuthDotJson> load() const override;
  void save(const AuthDotJson& auth) const override;
  bool remove() const override;
  const std::filesystem::path& home() const override { return file_->home(); }

 private:
  std::shared_ptr<const KeyringAuthStorage> keyring_;
  std::shared_ptr<const FileAuthStorage> file_;
};

std::shared_ptr<const AuthStorageBackend> create_auth_storage(const std::filesystem::path& ordano_home,
                                                              AuthCredentialsStoreMode mode);
// The same over a given keychain (tests, or a caller with its own).
std::shared_ptr<const AuthStorageBackend> create_auth_storage(const std::filesystem::path& ordano_home,
                                                              AuthCredentialsStoreMode mode,
                                                              std::shared_ptr<const KeyringStore> keyring);

}  // namespace ordano
