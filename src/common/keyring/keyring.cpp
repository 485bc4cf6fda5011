/*
 * Keeps secrets under a pair of service and account, in the desktop's Secret Service through
 * libsecret, in one JSON file, or in a map in memory. The stores report failure by throwing
 * KeyringError, while a missing entry is an ordinary result: nullopt from load, false from remove.
 * The file store reads the whole file on each call and rewrites it whole on a change, under its
 * mutex. choose_keyring picks the libsecret or the file store once per process, from the
 * QUENLOR_KEYCHAIN variable or, without a usable value there, by pinging the Secret Service over
 * D-Bus.
 */
#include "common/keyring/keyring.h"

#include <gio/gio.h>
#include <libsecret/secret.h>
#include <sys/stat.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <thread>
#include <vector>

#include "common/codec/codec_error.h"
#include "common/codec/record.h"
#include "common/file_io.h"
#include "common/log/log.h"

namespace quenlor::keyring {
namespace keyring_detail {

// The schema of every item this system keeps, ever since the agent core's
// credentials were the first: items already stored are found under it.
const SecretSchema* schema() {
  // Static because callers are handed a pointer to it. With SECRET_SCHEMA_NONE libsecret matches
  // the schema name as well as the attributes, so renaming it would hide the items already stored.
  // The entry with a null name ends the attribute list.
  static const SecretSchema kSchema = {
      "org.quenlor.Ordano.Credentials",
      SECRET_SCHEMA_NONE,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {nullptr, SecretSchemaAttributeType(0)}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &kSchema;
}

// Takes ownership of the error: the message is copied before the error is freed, so the caller
// must not touch the pointer afterwards. A null error is accepted and gives the fallback text.
std::string take_error(GError* error) {
  std::string text = error && error->message ? error->message : "unknown keychain error";
  if (error) g_error_free(error);
  return text;
}

void trace(std::string_view message, std::string_view service, std::string_view account) {
  log::trace(std::string(message) + ", service=" + std::string(service) + ", account=" + std::string(account),
             {{"target", "ordano_keyring_store"}});
}

struct FileItem {
  std::string service;
  std::string account;
  std::string secret;
  QUENLOR_RECORD(FileItem, QUENLOR_FIELD(service, "service"), QUENLOR_FIELD(account, "account"),
                 QUENLOR_FIELD(secret, "secret"))
};

// The file's top level is an object holding the list, as in
// {"items":[{"service":"s","account":"a","secret":"x"}]}.
struct ItemsFile {
  std::vector<FileItem> items;
  QUENLOR_RECORD(ItemsFile, QUENLOR_FIELD(items, "items"))
};

// A keychain of a few hundred items is a few tens of kilobytes.
constexpr std::uint64_t kMaxFileBytes = std::uint64_t{4} << 20;

// Only a file that does not exist counts as an empty keychain. Any other failure throws, so that
// save and remove, which write back what they read here, cannot replace an unreadable or invalid
// file with a nearly empty one.
ItemsFile read_items(const std::filesystem::path& file) {
  std::string text;
  try {
    text = files::read_regular_file(file, kMaxFileBytes);
  } catch (const files::FileError& e) {
    if (e.opening() && e.code() == ENOENT) return {};
    throw KeyringError("failed to read the keychain file " + file.string() + ": " + e.what());
  }
  try {
    return codec::read_json_text<ItemsFile>(text);
  } catch (const codec::CodecError& e) {
    throw KeyringError("the keychain file " + file.string() + " is not valid: " + e.what());
  }
}

// Replaces the whole file, so the caller passes the complete list, not just the changed item. The
// folder is readable by its owner alone (0700), and so is the file (0600), since the secrets are
// written as plain JSON text.
void write_items(const std::filesystem::path& file, const ItemsFile& items) {
  const std::filesystem::path folder = file.parent_path();
  if (const int code = files::create_folders(folder, 0700); code != 0) {
    throw KeyringError("failed to create the keychain folder " + folder.string() + ": " + files::error_text(code));
  }
  // A folder made earlier by someone else keeps no looser rights than ours.
  ::chmod(folder.c_str(), 0700);
  try {
    files::replace_file_atomically(file, codec::to_json_text(items), 0600);
  } catch (const files::FileError& e) {
    throw KeyringError("failed to write the keychain file " + file.string() + ": " + e.what());
  }
}

// True when the service replies to the standard Peer.Ping call. The limit covers that call only;
// connecting to the session bus before it may block for longer, which is why
// secret_service_answers runs this on another thread.
bool ping_secret_service(int limit_ms) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    take_error(error);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                                "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, limit_ms, nullptr, &error);
  const bool answered = reply != nullptr;
  if (reply != nullptr) g_variant_unref(reply);
  // Called only to free the error; its text is not needed, as a failed ping simply means no
  // answer.
  if (error != nullptr) take_error(error);
  g_object_unref(bus);
  return answered;
}

}  // namespace keyring_detail

std::optional<std::string> SecretServiceStore::load(std::string_view service, std::string_view account) const {
  using namespace keyring_detail;
  trace("keyring.load start", service, account);
  const std::string s(service), a(account);
  GError* error = nullptr;
  // The attribute names must be those of the schema, and the list must end with nullptr. A null
  // result means either failure or no such entry, so the error is checked first.
  gchar* value = secret_password_lookup_sync(schema(), nullptr, &error, "service", s.c_str(), "account", a.c_str(),
                                             nullptr);
  if (error) {
    const std::string text = take_error(error);
    trace("keyring.load error", service, std::string(account) + ", error=" + text);
    throw KeyringError(text);
  }
  if (!value) {
    trace("keyring.load no entry", service, account);
    return std::nullopt;
  }
  // Copied first, because the buffer belongs to libsecret and has to be released with
  // secret_password_free.
  std::string out(value);
  secret_password_free(value);
  trace("keyring.load success", service, account);
  return out;
}

void SecretServiceStore::save(std::string_view service, std::string_view account, std::string_view value) const {
  using namespace keyring_detail;
  // The trace carries the secret's length, not its text. Extra details are appended to the account
  // argument, so they land at the end of the line: "service=s, account=a, value_len=12".
  trace("keyring.save start", service, std::string(account) + ", value_len=" + std::to_string(value.size()));
  const std::string s(service), a(account), v(value);
  const std::string label = s + " (" + a + ")";
  GError* error = nullptr;
  const gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), v.c_str(), nullptr,
                                                 &error, "service", s.c_str(), "account", a.c_str(), nullptr);
  if (!ok || error) {
    const std::string text = take_error(error);
    trace("keyring.save error", service, std::string(account) + ", error=" + text);
    throw KeyringError(text);
  }
  trace("keyring.save success", service, account);
}

bool SecretServiceStore::remove(std::string_view service, std::string_view account) const {
  using namespace keyring_detail;
  trace("keyring.delete start", service, account);
  const std::string s(service), a(account);
  GError* error = nullptr;
  // False is returned both on failure and when nothing matched; only the error tells the two
  // apart.
  const gboolean removed =
      secret_password_clear_sync(schema(), nullptr, &error, "service", s.c_str(), "account", a.c_str(), nullptr);
  if (error) {
    const std::string text = take_error(error);
    trace("keyring.delete error", service, std::string(account) + ", error=" + text);
    throw KeyringError(text);
  }
  trace(removed ? "keyring.delete success" : "keyring.delete no entry", service, account);
  return removed;
}

std::optional<std::string> MemoryKeyringStore::load(std::string_view service, std::string_view account) const {
  std::lock_guard lock(mutex_);
  if (fail_) throw KeyringError(*fail_);
  const auto it = items_.find({std::string(service), std::string(account)});
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

void MemoryKeyringStore::save(std::string_view service, std::string_view account, std::string_view value) const {
  std::lock_guard lock(mutex_);
  if (fail_) throw KeyringError(*fail_);
  items_[{std::string(service), std::string(account)}] = std::string(value);
}

bool MemoryKeyringStore::remove(std::string_view service, std::string_view account) const {
  std::lock_guard lock(mutex_);
  if (fail_) throw KeyringError(*fail_);
  return items_.erase({std::string(service), std::string(account)}) > 0;
}

// While a text is set, load, save and remove throw it as a KeyringError before touching the items;
// nullopt makes them work again. The items already held are kept.
void MemoryKeyringStore::fail_with(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  fail_ = std::move(text);
}

std::size_t MemoryKeyringStore::size() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

std::optional<std::string> FileKeyringStore::load(std::string_view service, std::string_view account) const {
  keyring_detail::trace("keyring.load start", service, account);
  std::lock_guard lock(mutex_);
  for (auto& item : keyring_detail::read_items(file_).items) {
    // The secret can be moved out because the list is a temporary read for this call alone; the
    // loop keeps it alive until the return.
    if (item.service == service && item.account == account) return std::move(item.secret);
  }
  return std::nullopt;
}

void FileKeyringStore::save(std::string_view service, std::string_view account, std::string_view value) const {
  keyring_detail::trace("keyring.save start", service, account);
  // Held from the read to the write, so two threads saving through this store cannot each start
  // from the same list and lose the other's item.
  std::lock_guard lock(mutex_);
  keyring_detail::ItemsFile items = keyring_detail::read_items(file_);
  bool replaced = false;
  // Goes on after a match, so if the file holds the pair twice both entries get the new value, and
  // load, which returns the first, agrees with the rest.
  for (auto& item : items.items) {
    if (item.service == service && item.account == account) {
      item.secret = std::string(value);
      replaced = true;
    }
  }
  if (!replaced) items.items.push_back({std::string(service), std::string(account), std::string(value)});
  keyring_detail::write_items(file_, items);
}

bool FileKeyringStore::remove(std::string_view service, std::string_view account) const {
  keyring_detail::trace("keyring.delete start", service, account);
  std::lock_guard lock(mutex_);
  keyring_detail::ItemsFile items = keyring_detail::read_items(file_);
  const auto before = items.items.size();
  std::erase_if(items.items, [&](const keyring_detail::FileItem& item) {
    return item.service == service && item.account == account;
  });
  // Nothing matched, so the file is left unwritten, and is not created if it did not exist.
  if (items.items.size() == before) return false;
  keyring_detail::write_items(file_, items);
  return true;
}

std::filesystem::path default_keyring_file(const std::filesystem::path& home) {
  return home / ".quenlor" / "keychain" / "items.json";
}

bool secret_service_answers(std::chrono::milliseconds limit) {
  // Connecting to the bus has no time-out of its own: the probe runs on a
  // thread of its own, and one that does not answer in time is left behind.
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<bool> answer;
  };
  // Shared ownership keeps the mutex and the answer alive for the detached thread, which may
  // finish long after this function has returned.
  auto shared = std::make_shared<Shared>();
  const int limit_ms = static_cast<int>(limit.count());
  std::thread([shared, limit_ms] {
    const bool answer = keyring_detail::ping_secret_service(limit_ms);
    {
      std::lock_guard held(shared->mutex);
      shared->answer = answer;
    }
    shared->done.notify_all();
  }).detach();
  std::unique_lock held(shared->mutex);
  // The limit runs over connecting and ping together: with 2000 ms, a connection taking 1500 ms
  // leaves about 500 ms for the reply. The predicate also covers an answer that came before the
  // wait began. No answer in time reads as false.
  shared->done.wait_for(held, limit, [&] { return shared->answer.has_value(); });
  return shared->answer.value_or(false);
}

// Unset and empty both mean no preference. The match is exact, so "File" throws like any other
// unknown value.
std::optional<KeyringChoice> keyring_choice_setting(const char* value) {
  if (value == nullptr || *value == '\0') return std::nullopt;
  const std::string_view text(value);
  if (text == "secret-service") return KeyringChoice::secret_service;
  if (text == "file") return KeyringChoice::file;
  throw KeyringError("QUENLOR_KEYCHAIN must be \"secret-service\" or \"file\", not \"" + std::string(text) + "\"");
}

std::shared_ptr<const KeyringStore> make_keyring(std::optional<KeyringChoice> forced,
                                                 const std::function<bool()>& probe,
                                                 const std::filesystem::path& home) {
  // The probe runs only when no choice is forced, so a forced choice costs no wait; a forced
  // Secret Service that is not running shows up at the first load or save instead.
  const KeyringChoice choice = forced ? *forced : (probe() ? KeyringChoice::secret_service : KeyringChoice::file);
  if (choice == KeyringChoice::secret_service) return std::make_shared<SecretServiceStore>();
  return std::make_shared<FileKeyringStore>(default_keyring_file(home));
}

std::shared_ptr<const KeyringStore> choose_keyring() {
  // The initialiser runs once, even with several threads calling, and the others wait for it.
  // Later changes to the environment variable have no effect in this process.
  static const std::shared_ptr<const KeyringStore> kChosen = [] {
    std::optional<KeyringChoice> forced;
    try {
      forced = keyring_choice_setting(std::getenv("QUENLOR_KEYCHAIN"));
    } catch (const KeyringError& e) {
      log::warn(std::string(e.what()) + "; choosing the keychain as if it were unset");
    }
    // Without a known home directory the file store falls back to a path under the current
    // directory, ./.quenlor/keychain/items.json.
    const std::filesystem::path home = files::home_directory().value_or(std::filesystem::path("."));
    auto chosen = make_keyring(forced, [] { return secret_service_answers(std::chrono::seconds(2)); }, home);
    log::info("keychain: " + chosen->describe());
    return chosen;
  }();
  return kChosen;
}

}  // namespace quenlor::keyring
