#pragma once
// Keychain items by service and account: the store of small secrets that
// belong to the person at this machine (model credentials, tool tokens, the
// account's master key).
//
//   auto keyring = quenlor::keyring::choose_keyring();      // once per process
//   keyring->save("quenlor", "user-1_mk", key_text);
//   std::optional<std::string> text = keyring->load("quenlor", "user-1_mk");
//
// Stores:
//   SecretServiceStore  the desktop's Secret Service (libsecret over D-Bus),
//                       items with the attributes "service" and "account";
//   FileKeyringStore    one JSON file, ~/.quenlor/keychain/items.json, for a
//                       machine without a Secret Service: the folder 0700,
//                       the file 0600, replaced atomically on each change
//                       (created new next to it, never through a link,
//                       flushed, renamed, the folder flushed) and read no
//                       further than 4 MiB;
//   MemoryKeyringStore  items in memory (tests).
//
// The chooser (choose_keyring): QUENLOR_KEYCHAIN "secret-service" or "file"
// forces one; otherwise the Secret Service is probed once per process (a
// ping of its bus name, at most 2 s) and the file store is used when it
// does not answer. The choice is final for the process: a store that fails
// later fails with its error, it never switches to the other.
//
// Errors: KeyringError, whose text is the store's ("Cannot autolaunch
// D-Bus without X11 $DISPLAY", "failed to read the keychain file P: ...",
// "the keychain file P is not valid: ..."). Stores log service and account
// at trace level, never a secret.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace quenlor::keyring {

class KeyringError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  std::string message() const { return what(); }
};

class KeyringStore {
 public:
  virtual ~KeyringStore() = default;
  virtual std::string describe() const = 0;
  // Nothing when there is no such item.
  virtual std::optional<std::string> load(std::string_view service, std::string_view account) const = 0;
  // Creates the item or replaces its secret.
  virtual void save(std::string_view service, std::string_view account, std::string_view value) const = 0;
  // True when an item was removed.
  virtual bool remove(std::string_view service, std::string_view account) const = 0;
};

class SecretServiceStore final : public KeyringStore {
 public:
  std::string describe() const override { return "DefaultKeyringStore"; }
  std::optional<std::string> load(std::string_view service, std::string_view account) const override;
  void save(std::string_view service, std::string_view account, std::string_view value) const override;
  bool remove(std::string_view service, std::string_view account) const override;
};

// Items in memory; `fail_with` makes every operation fail with that text.
class MemoryKeyringStore final : public KeyringStore {
 public:
  std::string describe() const override { return "MemoryKeyringStore"; }
  std::optional<std::string> load(std::string_view service, std::string_view account) const override;
  void save(std::string_view service, std::string_view account, std::string_view value) const override;
  bool remove(std::string_view service, std::string_view account) const override;
  void fail_with(std::optional<std::string> text);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  mutable std::map<std::pair<std::string, std::string>, std::string> items_;
  std::optional<std::string> fail_;
};

// The file {"items":[{"service":S,"account":A,"secret":V},...]}; each
// operation reads it whole (a missing file holds no item) and a change
// writes it anew. Operations of one process are serialised.
class FileKeyringStore final : public KeyringStore {
 public:
  explicit FileKeyringStore(std::filesystem::path file) : file_(std::move(file)) {}
  std::string describe() const override { return "FileKeyringStore"; }
  std::optional<std::string> load(std::string_view service, std::string_view account) const override;
  void save(std::string_view service, std::string_view account, std::string_view value) const override;
  bool remove(std::string_view service, std::string_view account) const override;
  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
  mutable std::mutex mutex_;
};

// Where the file store keeps its items: "<home>/.quenlor/keychain/items.json".
std::filesystem::path default_keyring_file(const std::filesystem::path& home);

// Whether a Secret Service answers on the session bus within `limit`.
bool secret_service_answers(std::chrono::milliseconds limit);

enum class KeyringChoice { secret_service, file };

// The store the setting names ("secret-service", "file"); nothing for an
// unset or empty one. Throws KeyringError for any other value.
std::optional<KeyringChoice> keyring_choice_setting(const char* value);

// The process's keychain (see above); the same store on every call. The
// file store lies in the home folder (files::home_directory(), else the
// working folder).
std::shared_ptr<const KeyringStore> choose_keyring();
// The chooser without the process-wide memory: the forced store, else the
// Secret Service when `probe` says it answers, else the file store of `home`.
std::shared_ptr<const KeyringStore> make_keyring(std::optional<KeyringChoice> forced,
                                                 const std::function<bool()>& probe,
                                                 const std::filesystem::path& home);

}  // namespace quenlor::keyring
