/*
 * Checks how credential records become JSON text and how the file, keyring and auto stores keep
 * them. Tests build records with login_record, save them through the store under test, then look
 * behind it, either with a separate FileAuthStorage on the same home or directly in the in-memory
 * keyring. Keyring items are found by compute_store_key(home), so store and test must pass the
 * same home. The auto mode tests switch keyring failures on and off between calls, which makes the
 * order of saves and switches part of what they prove.
 */
#include "ordano/auth/auth_storage.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "auth_test_support.h"
#include "ordano/model/models_cache.h"
#include "support/temp_folder.h"

namespace ordano {
namespace {

// stat follows symlinks, so this reports the target's mode; a test about the link itself has to
// use is_symlink. The mask drops the file type bits: a regular file with st_mode 0100600 gives
// 0600. When stat fails, the zeroed struct yields 0 beside the recorded failure.
unsigned mode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// The time is fixed, so separate calls give equal records and a loaded record can be compared with
// a fresh sample().
AuthDotJson sample() { return auth_test::login_record(parse_rfc3339("2025-03-01T10:00:00.5Z").value()); }

TEST(StoreKey, HashOfTheCanonicalHome) {
  // The literal pins the key's exact form. Items are looked up under this key, so a changed
  // derivation would no longer find credentials that were already saved.
  EXPECT_EQ(compute_store_key("/opt/agent-home"), "cli|138fb48d5dc82ffc");
  test_support::TempFolder t;
  const auto home = t.folder("home");
  std::filesystem::create_directory_symlink(home, t / "link");
  EXPECT_EQ(compute_store_key(t / "link"), compute_store_key(home)) << "one item for both spellings of a home";
}

TEST(AuthJson, FileAndKeychainForms) {
  AuthDotJson key_only;
  key_only.api_key = "sk-1";
  // The file form is indented by two spaces and leaves out the absent tokens and last_refresh. The
  // keychain form below is one compact line that does write an absent API key, as null.
  EXPECT_EQ(auth_file_text(key_only), "{\n  \"ZAZERO_API_KEY\": \"sk-1\"\n}");
  EXPECT_EQ(read_auth_json(R"({"ZAZERO_API_KEY":"sk-1"})"), key_only);
  const AuthDotJson login = sample();
  const std::string compact = auth_keychain_text(login);
  EXPECT_TRUE(compact.starts_with(R"({"ZAZERO_API_KEY":null,"tokens":{"id_token":")")) << compact;
  // The half second given as .5Z comes out with three fractional digits, .500Z.
  EXPECT_NE(compact.find(R"("last_refresh":"2025-03-01T10:00:00.500Z")"), std::string::npos) << compact;
  EXPECT_EQ(read_auth_json(compact), login);
  EXPECT_EQ(read_auth_json(auth_file_text(login)), login);
}

TEST(AuthJson, UnreadableRecords) {
  // In turn: a repeated key, an ID token with two pieces instead of three, tokens without an ID
  // token, a last_refresh that is no timestamp, and an array where an object belongs. Each has to
  // surface as the same I/O error kind, so callers need not know which part failed.
  for (const std::string text : {R"({"ZAZERO_API_KEY":"a","ZAZERO_API_KEY":"b"})",
                                 R"({"tokens":{"id_token":"a.b","access_token":"x","refresh_token":"y"}})",
                                 R"({"tokens":{"access_token":"x","refresh_token":"y"}})", R"({"last_refresh":"soon"})",
                                 "[1]"}) {
    try {
      read_auth_json(text);
      ADD_FAILURE() << text;
    } catch (const OrdanoErr& e) {
      EXPECT_EQ(e.io_error()->kind, "invalid data") << text;
    }
  }
  // The loop above already requires this text to throw, so this block checks just the message,
  // which comes through without a prefix.
  try {
    read_auth_json(R"({"tokens":{"id_token":"a.b","access_token":"x","refresh_token":"y"}})");
  } catch (const OrdanoErr& e) {
    EXPECT_EQ(e.display(), "invalid ID token format");
  }
}

TEST(FileStorage, SavedFileIsPrivateAndReplacedAtomically) {
  test_support::TempFolder t;
  const auto home = t / "new" / "home";
  FileAuthStorage storage(home);
  // Neither the home nor its parent exists yet; that counts as no credentials, not as an error.
  EXPECT_FALSE(storage.load());
  storage.save(sample());
  EXPECT_EQ(mode_of(home / "auth.json"), 0600u);
  EXPECT_EQ(mode_of(home), 0700u);
  // The missing parent is created as private as the home itself.
  EXPECT_EQ(mode_of(t / "new"), 0700u);
  EXPECT_EQ(storage.load(), sample());

  // A looser file left by an older version is made private by the next save.
  ::chmod((home / "auth.json").c_str(), 0644);
  storage.save(sample());
  EXPECT_EQ(mode_of(home / "auth.json"), 0600u);

  // A link planted at the name is replaced, never written through.
  const auto outside = t.file("outside", "x");
  std::filesystem::remove(home / "auth.json");
  std::filesystem::create_symlink(outside, home / "auth.json");
  storage.save(sample());
  // is_symlink does not follow the link, so this shows that the name now holds a file of its own;
  // the outside file must still read "x".
  EXPECT_FALSE(std::filesystem::is_symlink(home / "auth.json"));
  std::ifstream in(outside);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "x");
  // The result tells whether anything was deleted, so a second removal gives false and does not
  // throw.
  EXPECT_TRUE(storage.remove());
  EXPECT_FALSE(storage.remove());
}

// Members are initialised in declaration order, so t must stay above home. The keyring is shared
// with the storage under test, which lets a test make it fail or read its items after the storage
// has been created.
struct KeyringFixture : ::testing::Test {
  test_support::TempFolder t;
  std::filesystem::path home = t.folder("home");
  std::shared_ptr<MemoryKeyringStore> keyring = std::make_shared<MemoryKeyringStore>();
};

TEST_F(KeyringFixture, KeyringModeIgnoresTheFileAndItsSaveRemovesIt) {
  // Puts a record in the file first, so the empty load below proves that the file is ignored and
  // not merely absent.
  FileAuthStorage(home).save(sample());
  const auto storage = create_auth_storage(home, AuthCredentialsStoreMode::Keyring, keyring);
  EXPECT_FALSE(storage->load()) << "keyring mode does not read auth.json";
  storage->save(sample());
  EXPECT_FALSE(std::filesystem::exists(home / "auth.json"));
  EXPECT_EQ(keyring->load(kAuthKeyringService, compute_store_key(home)), auth_keychain_text(sample()));
  EXPECT_EQ(storage->load(), sample());
  EXPECT_TRUE(storage->remove());
  EXPECT_FALSE(storage->remove()) << "neither item nor file";
}

TEST_F(KeyringFixture, AutoModeFallsBackToAPrivateFileWhenTheKeychainFails) {
  const auto storage = create_auth_storage(home, AuthCredentialsStoreMode::Auto, keyring);
  keyring->fail_with("no secret service");
  storage->save(sample());
  EXPECT_EQ(mode_of(home / "auth.json"), 0600u);
  EXPECT_EQ(storage->load(), sample()) << "auto mode reads the file when the keychain fails";
  // The save above failed in the keyring, so once it answers again it holds no item and the load
  // has to go on to the file.
  keyring->fail_with(std::nullopt);
  EXPECT_EQ(storage->load(), sample()) << "no item: the file decides";
}

// Signing out where the keychain refuses: the tokens the fallback file holds
// are removed all the same; only with no file is the keychain's refusal the
// answer.
TEST_F(KeyringFixture, AutoModeRemoveTakesTheFileWhenTheKeychainFails) {
  const auto storage = create_auth_storage(home, AuthCredentialsStoreMode::Auto, keyring);
  keyring->fail_with("no secret service");
  storage->save(sample());
  ASSERT_TRUE(std::filesystem::exists(home / "auth.json"));
  EXPECT_TRUE(storage->remove());
  EXPECT_FALSE(std::filesystem::exists(home / "auth.json"));
  // In auto mode a failing keychain with no file beside it loads as signed out; keyring mode
  // reports the same failure as an error.
  EXPECT_FALSE(storage->load());
  try {
    storage->remove();
    ADD_FAILURE() << "nothing removed and the keychain unanswered";
  } catch (const OrdanoErr& e) {
    EXPECT_EQ(e.display(), "failed to delete auth from keyring: no secret service");
  }

  keyring->fail_with(std::nullopt);
  storage->save(sample());
  // Writing the file directly leaves a record in both stores, and one remove has to clear both.
  FileAuthStorage(home).save(sample());
  EXPECT_TRUE(storage->remove());
  EXPECT_EQ(keyring->size(), 0u);
  EXPECT_FALSE(std::filesystem::exists(home / "auth.json"));
  // With the keychain answering again, finding nothing is a plain false, unlike the throw above.
  EXPECT_FALSE(storage->remove());
}

// The refresh token doubles as a label: a test reads it back to see which of two records was
// loaded.
AuthDotJson refreshed_at(const char* at, const std::string& refresh_token) {
  return auth_test::login_record(parse_rfc3339(at).value(), refresh_token);
}

// A refresh saved to the file while the keychain refused is not hidden by
// the keychain's older record, whose refresh token that refresh spent.
TEST_F(KeyringFixture, AutoModeLoadsTheLaterOfTheKeychainItemAndTheFile) {
  const auto storage = create_auth_storage(home, AuthCredentialsStoreMode::Auto, keyring);
  storage->save(refreshed_at("2025-03-01T10:00:00Z", "rt-1"));
  // Without an item in the keychain there would be no older record to compete with the file, and
  // the check below would prove nothing.
  ASSERT_EQ(keyring->size(), 1u);
  keyring->fail_with("the keychain is locked");
  storage->save(refreshed_at("2025-03-09T10:00:00Z", "rt-2"));
  keyring->fail_with(std::nullopt);
  ASSERT_EQ(keyring->size(), 1u) << "the locked keychain kept its item";
  EXPECT_EQ(storage->load()->tokens->refresh_token, "rt-2");

  // The later refresh wins whichever store holds it; a tie goes to the keychain.
  struct Case {
    const char* keychain_at;
    const char* file_at;
    std::string loaded;
  };
  // The cases are a keychain record eight days newer, a file record one millisecond newer, and
  // equal times.
  for (const Case& c : {Case{"2025-03-09T10:00:00Z", "2025-03-01T10:00:00Z", "keychain"},
                        Case{"2025-03-01T10:00:00Z", "2025-03-01T10:00:00.001Z", "file"},
                        Case{"2025-03-01T10:00:00Z", "2025-03-01T10:00:00Z", "keychain"}}) {
    // Both records go straight to their stores, because a save through auto mode would itself
    // choose where the record ends up.
    FileAuthStorage(home).save(refreshed_at(c.file_at, "file"));
    keyring->save(kAuthKeyringService, compute_store_key(home),
                  auth_keychain_text(refreshed_at(c.keychain_at, "keychain")));
    EXPECT_EQ(storage->load()->tokens->refresh_token, c.loaded) << c.keychain_at << " / " << c.file_at;
  }
  // An unreadable file beside the item leaves the item's record readable.
  std::ofstream(home / "auth.json") << "{";
  EXPECT_EQ(storage->load()->tokens->refresh_token, "keychain");
}

// A keychain that refuses the save but not the removal: the item the file
// replaces is removed.
TEST_F(KeyringFixture, AutoModeRemovesTheKeychainItemTheFileReplaces) {
  // fail_with makes loads and removals fail as well as saves, so this wrapper refuses saves alone
  // and passes the rest to the memory store.
  struct RefusingSaves final : KeyringStore {
    MemoryKeyringStore items;
    bool refuse = false;
    std::string describe() const override { return "RefusingSaves"; }
    std::optional<std::string> load(std::string_view service, std::string_view account) const override {
      return items.load(service, account);
    }
    void save(std::string_view service, std::string_view account, std::string_view value) const override {
      // Throws before touching items, so the older item stays until the caller removes it.
      if (refuse) throw CredentialStoreError("no room");
      items.save(service, account, value);
    }
    bool remove(std::string_view service, std::string_view account) const override {
      return items.remove(service, account);
    }
  };
  auto store = std::make_shared<RefusingSaves>();
  const auto storage = create_auth_storage(home, AuthCredentialsStoreMode::Auto, store);
  storage->save(refreshed_at("2025-03-01T10:00:00Z", "rt-1"));
  store->refuse = true;
  storage->save(refreshed_at("2025-03-09T10:00:00Z", "rt-2"));
  // This is the check that proves the removal: the file's record is eight days newer, so load
  // would return rt-2 even with the old item left behind.
  EXPECT_EQ(store->items.size(), 0u);
  EXPECT_EQ(FileAuthStorage(home).load()->tokens->refresh_token, "rt-2");
  EXPECT_EQ(storage->load()->tokens->refresh_token, "rt-2");
}

TEST_F(KeyringFixture, KeychainFailuresKeepTheirTexts) {
  const auto storage = create_auth_storage(home, AuthCredentialsStoreMode::Keyring, keyring);
  keyring->fail_with("locked");
  // Returns the message of an OrdanoErr, or "no error", which matches none of the expected texts.
  // Other exception types pass through and fail the test.
  const auto text_of = [](auto&& op) {
    try {
      op();
    } catch (const OrdanoErr& e) {
      return e.display();
    }
    return std::string("no error");
  };
  EXPECT_EQ(text_of([&] { storage->save(sample()); }), "failed to write OAuth tokens to keyring: locked");
  EXPECT_EQ(text_of([&] { storage->load(); }), "failed to load CLI auth from keyring: locked");
  EXPECT_EQ(text_of([&] { storage->remove(); }), "failed to delete auth from keyring: locked");
  keyring->fail_with(std::nullopt);
  keyring->save(kAuthKeyringService, compute_store_key(home), "{");
  // Just the prefix is compared, which leaves the wording of the parse error free to change.
  EXPECT_TRUE(text_of([&] { storage->load(); }).starts_with("failed to deserialize CLI auth from keyring: "));
}

}  // namespace
}  // namespace ordano
