/*
 * Gets a user's master key from the local keychain or, failing that, from the key service, and
 * creates one when the service has none. The asynchronous load takes a per-user lock, reads the
 * keychain on the pool, goes to the server only if no key of the right length is stored, and
 * writes the result back before releasing the lock. Blocking helpers read or remove the keychain
 * item directly, without that lock, and a separate pair keeps a key in a file. Failures of the
 * keychain, the transfer and the file system are turned into SecureStorageError with a matching
 * kind.
 */
#include "app/secure/key_escrow.h"

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "common/async/async_mutex.h"
#include "common/async/blocking_pool.h"
#include "common/codec/record.h"
#include "common/file_io.h"
#include "common/http/http_async.h"
#include "common/http/http_client.h"
#include "common/keyring/keyring.h"

namespace quenlor::app {

std::string master_key_account(std::string_view user_id) { return std::string(user_id) + "_mk"; }

namespace escrow_detail {

using Kind = SecureStorageError::Kind;

struct LocalKeyResponse {
  std::string mk;
  QUENLOR_RECORD(LocalKeyResponse, QUENLOR_FIELD(mk, "mk"))
};

struct LocalKeyRequest {
  std::string mk;
  QUENLOR_RECORD(LocalKeyRequest, QUENLOR_FIELD(mk, "mk"))
};

// One lock per user id for the whole keychain-read-to-keychain-write of a
// load; the entry goes when nobody holds or waits for it.
class PerUserLocks {
 public:
  // Lookup, pruning and creation happen under one hold of mutex_, so two callers for the same user
  // can't each make a lock. The map holds weak pointers only: the caller must keep the returned
  // pointer for as long as it waits for or holds the lock, or a later call makes a second,
  // unrelated one.
  std::shared_ptr<async::AsyncMutex> of(const std::string& user_id) {
    std::lock_guard held(mutex_);
    std::erase_if(locks_, [](const auto& entry) { return entry.second.expired(); });
    // For a new user this inserts an empty weak pointer, whose lock() gives null and leads to the
    // creation below.
    auto& slot = locks_[user_id];
    auto lock = slot.lock();
    if (!lock) {
      lock = std::make_shared<async::AsyncMutex>();
      slot = lock;
    }
    return lock;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::weak_ptr<async::AsyncMutex>> locks_;
};

PerUserLocks& per_user_locks() {
  static PerUserLocks locks;
  return locks;
}

// The keychain calls, run on the pool (named, so a coroutine frame may hold
// them). A read failure is no key; a write failure is its text.
struct ReadKeychain {
  // Shared ownership keeps the store alive while the call runs on a pool thread.
  std::shared_ptr<const keyring::KeyringStore> keychain;
  std::string user_id;
  std::optional<std::string> operator()() const {
    try {
      return keychain->load(kKeychainService, master_key_account(user_id));
    } catch (const keyring::KeyringError&) {
      return std::nullopt;
    }
  }
};

struct WriteKeychain {
  std::shared_ptr<const keyring::KeyringStore> keychain;
  std::string user_id;
  std::string text;
  // The result is inverted compared with ReadKeychain: nothing means the key was saved, a string
  // is the error text.
  std::optional<std::string> operator()() const {
    try {
      keychain->save(kKeychainService, master_key_account(user_id), text);
      return std::nullopt;
    } catch (const keyring::KeyringError& e) {
      return std::string(e.what());
    }
  }
};

http::HttpRequest with_headers(http::HttpRequest request, const std::string& access_token,
                               const std::optional<std::string>& email) {
  request.bearer(access_token);
  if (email && !email->empty()) request.header("X-Quenlor-Email", *email);
  return request;
}

}  // namespace escrow_detail

using escrow_detail::Kind;

std::shared_ptr<const MasterKey> try_load_master_key_from_keychain(const keyring::KeyringStore& keychain,
                                                                   std::string_view user_id) {
  std::optional<std::string> secret;
  try {
    secret = keychain.load(kKeychainService, master_key_account(user_id));
  } catch (const keyring::KeyringError&) {
    return nullptr;
  }
  // The length is tested before parsing, so a 10-character secret gives null, while one of full
  // length with a bad digit reaches parse_key_hex.
  if (!secret || secret->size() != 2 * MasterKey::kSize) return nullptr;
  return parse_key_hex(*secret);
}

void clear_master_key_from_keychain(const keyring::KeyringStore& keychain, std::string_view user_id) {
  bool removed = false;
  try {
    removed = keychain.remove(kKeychainService, master_key_account(user_id));
  } catch (const keyring::KeyringError& e) {
    throw SecureStorageError(Kind::Keychain, e.what());
  }
  if (!removed) throw SecureStorageError(Kind::Keychain, "No matching entry found in secure storage");
}

// The escrow is held by reference across suspensions, so the caller must keep it alive until the
// coroutine ends. A new key is returned only after the POST succeeded, so no caller gets a key the
// server did not accept.
boost::asio::awaitable<std::shared_ptr<const MasterKey>> fetch_or_create_master_key_from_server(
    const KeyEscrow& escrow, std::string access_token, std::optional<std::string> email) {
  const http::HttpClient client;
  const std::string url = escrow.app_api_url + "/user/local-key";
  http::HttpResult got = co_await http::async_send(
      *escrow.pool, client, escrow_detail::with_headers(http::HttpRequest::get(url), access_token, email));
  if (!got) throw SecureStorageError(Kind::Http, got.error().message);
  const http::HttpResponse& response = got.value();
  if (response.success()) {
    escrow_detail::LocalKeyResponse body;
    try {
      body = codec::read_json_text<escrow_detail::LocalKeyResponse>(response.body);
    } catch (const codec::CodecError& e) {
      throw SecureStorageError(Kind::Http, std::string("error decoding response body: ") + e.what());
    }
    // Parsed outside the try block, so a malformed key keeps parse_key_hex's own error instead of
    // becoming an Http one.
    co_return parse_key_hex(body.mk);
  }
  // Only 404 means that no key exists. Taking a 500 for that would create a second key, and data
  // encrypted under the first could not be read with it.
  if (response.status != 404) {
    throw SecureStorageError(Kind::Message,
                             "GET /user/local-key failed with status " + http::status_code_text(response.status));
  }
  std::shared_ptr<const MasterKey> key = MasterKey::generate();
  http::HttpRequest post = http::HttpRequest::post(
      url, codec::to_json_text(escrow_detail::LocalKeyRequest{key->hex()}), "application/json");
  http::HttpResult posted =
      co_await http::async_send(*escrow.pool, client, escrow_detail::with_headers(std::move(post), access_token, email));
  if (!posted) throw SecureStorageError(Kind::Http, posted.error().message);
  if (!posted.value().success()) {
    throw SecureStorageError(Kind::Message, "POST /user/local-key failed with status " +
                                                http::status_code_text(posted.value().status));
  }
  co_return key;
}

boost::asio::awaitable<std::shared_ptr<const MasterKey>> load_or_fetch_master_key(const KeyEscrow& escrow,
                                                                                  std::string user_id,
                                                                                  std::string access_token,
                                                                                  std::optional<std::string> email) {
  // Declared before the guard so that it is destroyed after it: the mutex must outlive its own
  // release.
  const std::shared_ptr<async::AsyncMutex> lock = escrow_detail::per_user_locks().of(user_id);
  const auto held = co_await lock->lock();
  escrow_detail::ReadKeychain read{escrow.keychain, user_id};
  const std::optional<std::string> stored = co_await escrow.pool->run(std::move(read));
  // A stored value of another length counts as absent and is overwritten by the save below.
  if (stored && stored->size() == 2 * MasterKey::kSize) co_return parse_key_hex(*stored);

  std::shared_ptr<const MasterKey> key =
      co_await fetch_or_create_master_key_from_server(escrow, std::move(access_token), std::move(email));
  // The server already has the key here, so after a failed write the next load can fetch the same
  // one.
  escrow_detail::WriteKeychain write{escrow.keychain, user_id, key->hex()};
  if (const std::optional<std::string> failed = co_await escrow.pool->run(std::move(write))) {
    throw SecureStorageError(Kind::Keychain, *failed);
  }
  co_return key;
}

// Hex keeps separators and dots in a user id out of the path: "a/b" becomes "612f62_mk.hex".
std::filesystem::path dev_master_key_path(const std::filesystem::path& dir, std::string_view user_id) {
  const std::string name = lower_hex(std::span(reinterpret_cast<const std::uint8_t*>(user_id.data()), user_id.size()));
  return dir / (name + "_mk.hex");
}

void write_master_key_to_file(const std::filesystem::path& dir, std::string_view user_id, const MasterKey& key) {
  std::error_code made;
  // A folder that already exists sets no error.
  std::filesystem::create_directories(dir, made);
  if (made) throw SecureStorageError(Kind::Io, made.message());
  const std::filesystem::path target = dev_master_key_path(dir, user_id);
  std::filesystem::path temporary = target;
  // Swaps only the last extension, so "612f62_mk.hex" gives "612f62_mk.tmp" in the same folder.
  temporary.replace_extension("tmp");
  // A temporary file an earlier failed write left is not written through.
  ::unlink(temporary.c_str());
  try {
    files::replace_file_through(temporary, target, key.hex(), 0600);
  } catch (const files::FileError& e) {
    throw SecureStorageError(Kind::Io, e.what());
  }
}

}  // namespace quenlor::app
