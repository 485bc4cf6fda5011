/*
 * Loads, saves and removes one agent home's credentials in a file, in the system keychain or in
 * both. Both places hold the same record: to_file flattens the in-memory form to plain text fields
 * for writing, and read_auth_json reverses that, decoding the ID token and the time again. File,
 * JSON reader and keychain errors are rethrown as OrdanoErr, so the combined storage needs one
 * catch type to decide when to fall back. The backends keep no copy of a record, so a load asks
 * the store again.
 */
#include "ordano/auth/auth_storage.h"

#include <sodium.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "common/codec/codec_error.h"
#include "common/codec/json_pretty_writer.h"
#include "common/codec/record.h"
#include "common/file_io.h"
#include "common/log/log.h"
#include "ordano/model/api_transport.h"
#include "ordano/model/models_cache.h"

namespace ordano {

namespace {

// The ID token is stored as its raw text alone. The e-mail, plan and account claims are decoded
// from that text again on every read.
struct TokenDataFile {
  std::string id_token;
  std::string access_token;
  std::string refresh_token;
  std::optional<std::string> account_id;

  QUENLOR_RECORD(TokenDataFile, QUENLOR_FIELD(id_token, "id_token"), QUENLOR_FIELD(access_token, "access_token"),
                 QUENLOR_FIELD(refresh_token, "refresh_token"), QUENLOR_FIELD(account_id, "account_id").null_when_absent())
};

// The quoted names are the keys of stored records, so renaming one cuts off the records already
// written. last_refresh stays text here, which leaves read_auth_json to judge whether it is a
// valid time.
struct AuthDotJsonFile {
  std::optional<std::string> api_key;
  std::optional<TokenDataFile> tokens;
  std::optional<std::string> last_refresh;

  QUENLOR_RECORD(AuthDotJsonFile, QUENLOR_FIELD(api_key, "ZAZERO_API_KEY").null_when_absent(),
                 QUENLOR_FIELD(tokens, "tokens"), QUENLOR_FIELD(last_refresh, "last_refresh"))
};

// A credentials record is a few kilobytes.
constexpr std::uint64_t kMaxAuthBytes = std::uint64_t{1} << 20;

// token_text must hold a token that parse_id_token accepts: nothing checks it here, and the record
// could not be loaded again otherwise.
AuthDotJsonFile to_file(const AuthDotJson& auth) {
  AuthDotJsonFile file;
  file.api_key = auth.api_key;
  if (auth.tokens) {
    file.tokens = TokenDataFile{auth.tokens->id_token.token_text, auth.tokens->access_token,
                                auth.tokens->refresh_token, auth.tokens->account_id};
  }
  if (auth.last_refresh) file.last_refresh = format_rfc3339(*auth.last_refresh);
  return file;
}

std::filesystem::path auth_file(const std::filesystem::path& home) { return home / std::string(kAuthFileName); }

// Two lowercase digits per byte, the high half first: 0xA3 gives "a3". The bytes are unsigned, so
// the shift stays within 0 to 15.
std::string hex(const unsigned char* bytes, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

}  // namespace

// `code` is an errno value where a system call failed, and 0 for JSON and keychain errors, which
// have none.
OrdanoErr auth_io_error(std::string kind, std::string message, int code) {
  return OrdanoErr::io(ExecIoError{std::move(kind), std::move(message), code});
}

// Recurses up to the nearest existing folder and creates on the way back, so each mkdir finds its
// parent. With only /a present, /a/b/c makes /a/b first and then /a/b/c. Folders that already
// exist keep their mode.
void create_private_folders(const std::filesystem::path& folder) {
  // The parent of a one-part relative path is empty; this ends the recursion there.
  if (folder.empty()) return;
  std::error_code ec;
  // A failed check counts as "not a folder" without throwing; the mkdir below then reports the
  // real cause.
  if (std::filesystem::is_directory(folder, ec)) return;
  create_private_folders(folder.parent_path());
  if (::mkdir(folder.c_str(), 0700) != 0) {
    // Another process may create the folder between the check above and this mkdir, which is no
    // failure.
    if (errno == EEXIST) return;
    // errno is copied first because building the message may overwrite it.
    const int code = errno;
    throw auth_io_error("other", "failed to create " + folder.string() + ": " + quenlor::files::error_text(code), code);
  }
  // The new folder's name is flushed with its parent: auth.json is flushed
  // inside it, and would be lost with a folder that a power cut took back.
  if (const int code = quenlor::files::flush_folder(folder.parent_path()); code != 0) {
    throw auth_io_error("other", "failed to flush " + folder.parent_path().string() + ": " +
                                     quenlor::files::error_text(code), code);
  }
}


std::string auth_file_text(const AuthDotJson& auth) {
  std::string out;
  quenlor::codec::write_json_text_pretty(out, to_file(auth));
  return out;
}

std::string auth_keychain_text(const AuthDotJson& auth) { return quenlor::codec::to_json_text(to_file(auth)); }

// Returns a whole record or throws: one bad part fails the load instead of being dropped. Absent
// tokens or an absent last_refresh simply stay unset.
AuthDotJson read_auth_json(std::string_view text) {
  AuthDotJsonFile file;
  try {
    file = quenlor::codec::read_json_text<AuthDotJsonFile>(text);
  } catch (const quenlor::codec::CodecError& error) {
    throw auth_io_error("invalid data", error.what());
  }
  AuthDotJson auth;
  auth.api_key = std::move(file.api_key);
  if (file.tokens) {
    TokenData tokens;
    try {
      // An ID token that does not parse rejects the entire record, including an API key stored
      // beside it.
      tokens.id_token = parse_id_token(file.tokens->id_token);
    } catch (const IdTokenInfoError& error) {
      throw auth_io_error("invalid data", error.what());
    }
    tokens.access_token = std::move(file.tokens->access_token);
    tokens.refresh_token = std::move(file.tokens->refresh_token);
    tokens.account_id = std::move(file.tokens->account_id);
    auth.tokens = std::move(tokens);
  }
  if (file.last_refresh) {
    const auto at = parse_rfc3339(*file.last_refresh);
    if (!at) throw auth_io_error("invalid data", "invalid RFC 3339 date-time in `last_refresh`: \"" + *file.last_refresh + "\"");
    auth.last_refresh = *at;
  }
  return auth;
}

std::string compute_store_key(const std::filesystem::path& ordano_home) {
  std::error_code ec;
  // Resolving links and relative parts lets different spellings of one home share a keychain item.
  // This fails for a home that does not exist, and the key then depends on the spelling given.
  std::filesystem::path resolved = std::filesystem::canonical(ordano_home, ec);
  if (ec) resolved = ordano_home;
  // Bytes that are not UTF-8 hash as U+FFFD, as the text form of the path would.
  const std::string text = api::lossy_utf8(resolved.string());
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  // 16 hex digits are the first 8 of the 32 digest bytes. The prefix and the length are part of
  // the stored item's name, so changing either makes existing items unfindable.
  return "cli|" + hex(digest, sizeof digest).substr(0, 16);
}

// Unlinks directly and reads ENOENT as "there was none", so no gap opens between a check and the
// removal. If auth.json is a symbolic link, the link goes and its target stays.
bool delete_file_if_exists(const std::filesystem::path& ordano_home) {
  const auto path = auth_file(ordano_home);
  if (::unlink(path.c_str()) == 0) return true;
  if (errno == ENOENT) return false;
  const int code = errno;
  throw auth_io_error("other", path.string() + ": " + quenlor::files::error_text(code), code);
}

std::string FileAuthStorage::describe() const { return "FileAuthStorage { ordano_home: \"" + home_.string() + "\" }"; }

// An empty result means only that there is no file; an unreadable or malformed one throws.
std::optional<AuthDotJson> FileAuthStorage::load() const {
  std::string text;
  try {
    // The size limit is 1 << 20, or 1,048,576 bytes.
    text = quenlor::files::read_regular_file(auth_file(home_), kMaxAuthBytes);
  } catch (const quenlor::files::FileError& error) {
    // ENOENT counts as "no credentials" only when it comes from opening the file. A refused
    // permission, for example, must surface, or the user would look logged out.
    if (error.opening() && error.code() == ENOENT) return std::nullopt;
    throw auth_io_error("other", error.what(), error.code());
  }
  return read_auth_json(text);
}

void FileAuthStorage::save(const AuthDotJson& auth) const {
  // The folder comes first because the replacement file is created inside it.
  create_private_folders(home_);
  try {
    // A new file of mode 0600 renamed over the old: a looser mode never survives.
    quenlor::files::replace_file_atomically(auth_file(home_), auth_file_text(auth), 0600);
  } catch (const quenlor::files::FileError& error) {
    throw auth_io_error("other", error.what(), error.code());
  }
}

bool FileAuthStorage::remove() const { return delete_file_if_exists(home_); }

std::string KeyringAuthStorage::describe() const {
  return "KeyringAuthStorage { ordano_home: \"" + home_.string() + "\", keyring_store: " + store_->describe() + " }";
}

std::optional<AuthDotJson> KeyringAuthStorage::load() const {
  const std::string account = compute_store_key(home_);
  std::optional<std::string> text;
  try {
    text = store_->load(kAuthKeyringService, account);
  } catch (const CredentialStoreError& error) {
    throw auth_io_error("other", "failed to load CLI auth from keyring: " + error.message());
  }
  if (!text) return std::nullopt;
  try {
    return read_auth_json(*text);
  } catch (const OrdanoErr& error) {
    // The kind becomes "other" even when the reader said "invalid data"; the reader's text is kept
    // inside the message. AutoAuthStorage::load treats a damaged item just like a keychain that
    // does not answer.
    throw auth_io_error("other", "failed to deserialize CLI auth from keyring: " + error.display());
  }
}

void KeyringAuthStorage::save(const AuthDotJson& auth) const {
  const std::string account = compute_store_key(home_);
  try {
    store_->save(kAuthKeyringService, account, auth_keychain_text(auth));
  } catch (const CredentialStoreError& error) {
    const std::string text = "failed to write OAuth tokens to keyring: " + error.message();
    quenlor::log::warn(text);
    throw auth_io_error("other", text);
  }
  try {
    // Runs only once the keychain has accepted the record, so a refused save leaves the file
    // untouched. A failure here is only logged, since the credentials are already stored.
    delete_file_if_exists(home_);
  } catch (const OrdanoErr& error) {
    quenlor::log::warn("failed to remove CLI auth fallback file: " + error.display());
  }
}

// When the keychain throws, auth.json is not touched. AutoAuthStorage::remove calls remove_item
// for that reason and handles the file itself.
bool KeyringAuthStorage::remove() const {
  const bool removed = remove_item();
  // Kept as a separate statement: joined by || with the call above, a removed item would skip the
  // file and leave it on disk.
  const bool file_removed = delete_file_if_exists(home_);
  return removed || file_removed;
}

bool KeyringAuthStorage::remove_item() const {
  try {
    return store_->remove(kAuthKeyringService, compute_store_key(home_));
  } catch (const CredentialStoreError& error) {
    throw auth_io_error("other", "failed to delete auth from keyring: " + error.message());
  }
}

std::string AutoAuthStorage::describe() const {
  return "AutoAuthStorage { keyring_storage: " + keyring_->describe() + ", file_storage: " + file_->describe() + " }";
}

std::optional<AuthDotJson> AutoAuthStorage::load() const {
  std::optional<AuthDotJson> stored;
  try {
    stored = keyring_->load();
  } catch (const OrdanoErr& error) {
    quenlor::log::warn("failed to load CLI auth from keyring, falling back to file storage: " + error.display());
    // With the keychain failing, the file's answer is final, including an empty result or an
    // exception.
    return file_->load();
  }
  if (!stored) return file_->load();
  // A keychain save removes auth.json, so a file beside the item is mostly a
  // save the keychain refused: the item is then the record before it, whose
  // refresh token that save's refresh spent. The later refresh wins.
  std::optional<AuthDotJson> fallback;
  try {
    // A damaged file must not block a good keychain record, so its error is only logged.
    fallback = file_->load();
  } catch (const OrdanoErr& error) {
    quenlor::log::debug("failed to read CLI auth fallback file, using the keyring's record: " + error.display());
    return stored;
  }
  // With the item refreshed at 10:00 and the file at 10:05, the file wins. A file without a time
  // never wins, while a file with one beats an item without. Both were read successfully by this
  // point.
  if (fallback && fallback->last_refresh &&
      (!stored->last_refresh || *fallback->last_refresh > *stored->last_refresh)) {
    return fallback;
  }
  return stored;
}

void AutoAuthStorage::save(const AuthDotJson& auth) const {
  try {
    keyring_->save(auth);
    // Nothing is left to do here, as KeyringAuthStorage::save has already tried to delete
    // auth.json.
    return;
  } catch (const OrdanoErr& error) {
    quenlor::log::warn("failed to save auth to keyring, falling back to file storage: " + error.display());
  }
  // The file is written before the old item is removed. If this throws, the caller gets the error
  // and the keychain still holds the previous record.
  file_->save(auth);
  // The keychain's item is now older than the file: removed, it cannot hide
  // the file once the keychain answers again. A keychain that refuses this
  // too keeps it, and load then takes the later refresh of the two.
  try {
    // This must be remove_item: KeyringAuthStorage::remove would also delete the auth.json just
    // written.
    keyring_->remove_item();
  } catch (const OrdanoErr& error) {
    quenlor::log::debug("failed to remove the replaced CLI auth from keyring: " + error.display());
  }
}

bool AutoAuthStorage::remove() const {
  // The file is where saves land while the keychain refuses: a keychain that
  // refuses the removal too must not keep those tokens on disk.
  std::optional<OrdanoErr> keychain_error;
  // Stays false when the keychain throws, so the result then rests on the file alone.
  bool removed = false;
  try {
    removed = keyring_->remove_item();
  } catch (const OrdanoErr& error) {
    keychain_error = error;
  }
  // If this throws too, the caller sees the file's error and the keychain's held one is dropped.
  const bool file_removed = file_->remove();
  if (keychain_error) {
    // Nothing was removed anywhere, so the caller must learn that credentials may remain in the
    // keychain.
    if (!file_removed) throw *keychain_error;
    quenlor::log::warn("failed to delete auth from keyring, removed the fallback file: " + keychain_error->display());
  }
  return removed || file_removed;
}

std::shared_ptr<const AuthStorageBackend> create_auth_storage(const std::filesystem::path& ordano_home,
                                                              AuthCredentialsStoreMode mode,
                                                              std::shared_ptr<const KeyringStore> keyring) {
  switch (mode) {
    case AuthCredentialsStoreMode::File: return std::make_shared<FileAuthStorage>(ordano_home);
    case AuthCredentialsStoreMode::Keyring: return std::make_shared<KeyringAuthStorage>(ordano_home, std::move(keyring));
    // Auto leaves the switch and shares the return below with any value that matches no case.
    case AuthCredentialsStoreMode::Auto: break;
  }
  return std::make_shared<AutoAuthStorage>(std::make_shared<KeyringAuthStorage>(ordano_home, std::move(keyring)),
                                           std::make_shared<FileAuthStorage>(ordano_home));
}

std::shared_ptr<const AuthStorageBackend> create_auth_storage(const std::filesystem::path& ordano_home,
                                                              AuthCredentialsStoreMode mode) {
  return create_auth_storage(ordano_home, mode, std::make_shared<DefaultKeyringStore>());
}

}  // namespace ordano
