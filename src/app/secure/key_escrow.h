#pragma once
// Where a user's master key lives: the keychain of this machine (service
// "quenlor", account "<user id>_mk", the key's 64 lower-case digits) and
// the key service of the maker's application API ("/user/local-key"),
// which keeps a copy so that another machine, or this one after a sign-out,
// gets the same key back.
//
//   auto key = co_await load_or_fetch_master_key(escrow, "user-1", access_token, email);
//
// load_or_fetch_master_key: the keychain's key when it holds 64 characters
// (parsed: a malformed one is its Hex error, the server is not asked);
// otherwise the server's (GET: 2xx {"mk": text}; 404: a new random key
// POSTed as {"mk": text}), then written to the keychain. Two loads for one
// user in this process run one after the other from the keychain read to
// the keychain write, so two first sign-ins make one key, not two.
//
// Requests carry "Authorization: Bearer <access token>" and, when an e-mail
// is given and not empty, "X-Quenlor-Email"; the HTTP client's default
// bounds apply. Errors (SecureStorageError, secure_storage.h):
//   Message  "GET /user/local-key failed with status 401 Unauthorized"
//            (any status but 2xx and 404; no POST follows), "POST
//            /user/local-key failed with status 409 Conflict" (the new key
//            is dropped, the keychain untouched)
//   Http     the client's text; "error decoding response body: <reader>"
//   Keychain the keychain's text when the key cannot be written (the key
//            is dropped) or an item cannot be removed
// A keychain read that fails counts as no key.
//
// Development key files (dev_master_key_path, write_master_key_to_file):
// "<hex of the user id's bytes>_mk.hex" in a folder, the key text, 0600.
// No release path uses them.
//
// Keychain calls block: the asynchronous operations run them, and the
// transfers, on the pool given.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "app/secure/secure_storage.h"

namespace quenlor::async {
class BlockingPool;
}
namespace quenlor::keyring {
class KeyringStore;
}

namespace quenlor::app {

inline constexpr std::string_view kKeychainService = "quenlor";

// The keychain account of a user's master key: "<user id>_mk".
std::string master_key_account(std::string_view user_id);

struct KeyEscrow {
  async::BlockingPool* pool = nullptr;
  std::shared_ptr<const keyring::KeyringStore> keychain;
  // The application API's base URL, without a trailing "/".
  std::string app_api_url;
};

// Blocking: the keychain's key, nothing (no item, a read failure, a secret
// of another length than 64), or the Hex/Message error of a malformed one.
std::shared_ptr<const MasterKey> try_load_master_key_from_keychain(const keyring::KeyringStore& keychain,
                                                                   std::string_view user_id);
// Blocking: removes the item; Keychain when it cannot (none there included).
void clear_master_key_from_keychain(const keyring::KeyringStore& keychain, std::string_view user_id);

boost::asio::awaitable<std::shared_ptr<const MasterKey>> fetch_or_create_master_key_from_server(
    const KeyEscrow& escrow, std::string access_token, std::optional<std::string> email);
boost::asio::awaitable<std::shared_ptr<const MasterKey>> load_or_fetch_master_key(const KeyEscrow& escrow,
                                                                                  std::string user_id,
                                                                                  std::string access_token,
                                                                                  std::optional<std::string> email);

std::filesystem::path dev_master_key_path(const std::filesystem::path& dir, std::string_view user_id);
// Io on failure.
void write_master_key_to_file(const std::filesystem::path& dir, std::string_view user_id, const MasterKey& key);

}  // namespace quenlor::app
