/*
 * Checks how OAuth tokens are keyed, serialized, aged and stored, either in a keychain or in a
 * fallback JSON file. The first tests call functions that need no store and compare exact text or
 * numbers. The fixtures then save, load and delete through the store functions and look at what is
 * left in the keychain and on disk. The file's folder comes from the process environment, so a
 * test must set that up before it touches the file. Failures are compared as the text of the error
 * chain, which makes wording and order of causes part of the checked behaviour.
 */
#include "ordano/mcp/oauth_store.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <limits>
#include <thread>

#include "common/process/file_lock.h"
#include "oauth_test_support.h"

namespace ordano::mcp {
namespace {

using mcp_test::CredentialsHome;
using mcp_test::mode_of;
using mcp_test::tokens_for;

// Binary mode keeps the bytes as they are, since callers compare whole file contents. A file that
// cannot be opened reads as an empty string.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the whole content. The unnamed stream is destroyed at the end of the statement, so the
// bytes are written out before the caller goes on.
void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Turns a thrown McpError into its cause chain so that a test can compare it as text. Another
// exception type passes through and fails the test; a call that returns normally gives the fixed
// text at the end.
template <class F>
std::string error_of(F&& f) {
  try {
    f();
  } catch (const McpError& error) {
    return error.chain();
  }
  return "no error";
}

// Keychain entries are found by this key and file entries are deleted by it, so a change to the
// payload or the digest would cut off entries that are already stored. Hence literal keys, not
// keys computed by the test.
TEST(OAuthStoreKey, IsFixedByteForByte) {
  struct Case {
    std::string name, url, key;
  };
  const Case cases[] = {
      {"docs", "abc", "docs|a9a95a80f3a6770e"},
      // A trailing slash or another letter case is another key.
      {"s", "https://h.example/mcp/", "s|022e53c92c09adfe"},
      {"s", "https://h.example/mcp", "s|787ab53bf46ce04c"},
      {"s", "https://H.example/mcp", "s|d8356006f978c477"},
      // Quotes, backslashes and control characters escaped; "/" and
      // non-ASCII as they are; a "|" in the name kept.
      {"a|b", "q\"\\\x01\x1f\t/\xc3\xa9", "a|b|37cad2d5616165d1"},
  };
  for (const auto& c : cases) EXPECT_EQ(compute_store_key(c.name, c.url), c.key) << c.url;
  // The byte 0xff cannot occur in UTF-8, so the payload cannot be written as JSON. The key
  // function throws instead of hashing a replaced or shortened URL.
  EXPECT_EQ(error_of([] { compute_store_key("s", "\xff"); }), "failed to serialize MCP OAuth key payload");
}

TEST(OAuthStoreJson, KeychainFormAndItsReader) {
  // The helper sets no token type, so the "bearer" in the text below is the default.
  auto tokens = tokens_for("docs", "https://h/mcp", "at", 1700000000123);
  tokens.token_response.expires_in = 3600;
  // The order of members is fixed too. The scope list {"read", "write"} becomes the single string
  // "read write", the lifetime in seconds sits inside the token response, and the expiry in
  // milliseconds stands beside it.
  EXPECT_EQ(stored_oauth_tokens_json(tokens),
            R"({"server_name":"docs","url":"https://h/mcp","client_id":"client-1","token_response":{"access_token":"at",)"
            R"("token_type":"bearer","expires_in":3600,"refresh_token":"rt-1","scope":"read write"},"expires_at":1700000000123})");
  // Reading back must lose nothing, including the split of the scope string into the list it came
  // from.
  EXPECT_EQ(read_stored_oauth_tokens(stored_oauth_tokens_json(tokens)), tokens);
  // A missing expiry is written as null, not left out.
  tokens.expires_at.reset();
  EXPECT_NE(stored_oauth_tokens_json(tokens).find(R"("expires_at":null)"), std::string::npos);

  // Token types read in any case; another type kept as given.
  const auto mac = read_token_response(R"({"access_token":"a","token_type":"MAC","extra":1})");
  // A known type is brought to lower case, "MAC" to "mac", while the unknown "DPoP" keeps its
  // letters. The member "extra" does not stop the read.
  EXPECT_EQ(mac.token_type, "mac");
  EXPECT_FALSE(mac.scopes.has_value());
  EXPECT_EQ(read_token_response(R"({"access_token":"a","token_type":"DPoP"})").token_type, "DPoP");

  // The url has no default: a record without it is refused, and the error names the field.
  EXPECT_NE(error_of([] { 
              read_stored_oauth_tokens(
                  R"({"server_name":"a","client_id":"c","token_response":{"access_token":"a","token_type":"bearer"}})");
            })
                .find("missing field `url`"),
            std::string::npos);
  // A repeated field is an error, so neither value is silently preferred.
  EXPECT_NE(error_of([] {
              read_stored_oauth_tokens(
                  R"({"server_name":"a","server_name":"b","url":"u","client_id":"c","token_response":{"access_token":"a","token_type":"bearer"}})");
            }).find("duplicate field `server_name`"),
            std::string::npos);
}

TEST(OAuthStoreJson, TypeErrorsNameTheRecords) {
  EXPECT_NE(error_of([] { read_stored_oauth_tokens("1"); }).find("expected struct StoredOAuthTokens"), std::string::npos);
  // The outer object is a valid map here; the failure comes from its value, the number 1, which is
  // not an entry. The message therefore names the entry type.
  EXPECT_NE(error_of([] { read_fallback_file_json(R"({"k":1})"); }).find("expected struct FallbackTokenEntry"),
            std::string::npos);
  // Inside an entry a repeated name is refused, unlike a repeated key of the outer map below.
  EXPECT_NE(error_of([] { read_fallback_file_json(R"({"k":{"server_name":"s","server_name":"t"}})"); })
                .find("duplicate field `server_name`"),
            std::string::npos);
  // A store key given twice: the later entry wins.
  const auto file = read_fallback_file_json(
      R"({"k":{"server_name":"a","server_url":"u","client_id":"c","access_token":"1"},)"
      R"("k":{"server_name":"a","server_url":"u","client_id":"c","access_token":"2"}})");
  EXPECT_EQ(file.at("k").access_token, "2");
}

// Scopes are compared as the joined string, not as lists. {"write", "read"} gives "write read" and
// differs from "read write", while the one-element list {"read write"} gives the same string and
// is equal.
TEST(OAuthStoreJson, TokenResponsesAreEqualWhenTheirTextsAre) {
  auto a = tokens_for("s", "u").token_response;
  auto b = a;
  EXPECT_EQ(a, b);
  b.refresh_token = "rt-2";
  EXPECT_NE(a, b);
  b = a;
  b.scopes = std::vector<std::string>{"write", "read"};
  EXPECT_NE(a, b);
  b.scopes = std::vector<std::string>{"read write"};  // the same text on the wire
  EXPECT_EQ(a, b);
}

// A refresh is due once 30,000 ms or less remain, and the limit itself counts as due. Tokens
// without an expiry are not refreshed on a guess.
TEST(OAuthStoreExpiry, RefreshMarginAndExpiryArithmetic) {
  const std::uint64_t now = 1'700'000'000'000;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::optional<std::uint64_t> expires_at;
    std::uint64_t now;
    bool refresh;
  };
  // The last case guards against overflow. With now at kMax - 10, adding 30,000 would wrap to
  // 29,989 and make an expiry at kMax look far away, although only 10 ms remain.
  const Case cases[] = {
      {now + 30000, now, true}, {now + 30001, now, false}, {std::nullopt, now, false},
      {0, now, true},           {now, now, true},          {kMax, kMax - 10, true},
  };
  for (const auto& c : cases) EXPECT_EQ(token_needs_refresh(c.expires_at, c.now), c.refresh);

  WrappedOAuthTokenResponse response;
  // Without a lifetime in the response there is no expiry to compute.
  EXPECT_FALSE(compute_expires_at_millis(response).has_value());
  response.expires_in = 3600;
  // The 999 ns are dropped, not rounded up: 1,700,000,000.250 s plus 3,600 s gives
  // 1,700,003,600,250 ms.
  const auto at = std::chrono::seconds(1'700'000'000) + std::chrono::milliseconds(250) + std::chrono::nanoseconds(999);
  EXPECT_EQ(compute_expires_at_millis(response, at), std::uint64_t{1'700'003'600} * 1000 + 250);
  // So many seconds do not fit into 64 bits as milliseconds. The result is no expiry, not a
  // wrapped number that could lie in the past.
  response.expires_in = kMax;
  EXPECT_FALSE(compute_expires_at_millis(response, at).has_value());
  // Here the product still fits, only 615 below kMax, but adding the current time would overflow.
  // The sum stops at kMax.
  response.expires_in = kMax / 1000;
  EXPECT_EQ(compute_expires_at_millis(response, at), kMax);
}

// The stored lifetime was counted from the moment of issue, so on loading it is worked out again
// from the expiry. With 10,000 - 4,500 = 5,500 ms left, the old 99 becomes 5 whole seconds.
TEST(OAuthStoreExpiry, LoadedLifetimeIsWhatRemains) {
  auto tokens = tokens_for("s", "u", "at", 10'000);
  tokens.token_response.expires_in = 99;
  apply_remaining_lifetime(tokens, 4'500);
  EXPECT_EQ(tokens.token_response.expires_in, 5u);
  // Nothing remains at the expiry itself, and the field is cleared, not set to zero.
  apply_remaining_lifetime(tokens, 10'000);
  EXPECT_FALSE(tokens.token_response.expires_in.has_value());
  tokens.expires_at.reset();
  tokens.token_response.expires_in = 7;
  // With no expiry there is nothing to count from, so the given lifetime of 7 stays.
  apply_remaining_lifetime(tokens, 10'000);
  EXPECT_EQ(tokens.token_response.expires_in, 7u);
}

// GoogleTest builds a new fixture object for every test, so each starts with an empty folder and
// an empty keychain.
class OAuthStoreModes : public ::testing::Test {
 protected:
  CredentialsHome home_;
  MemoryKeyringStore keyring_;
  const std::string url_ = "https://mcp.example/mcp";
};

TEST_F(OAuthStoreModes, AutoLoadsTheFileWhenTheKeychainHasNothing) {
  save_oauth_tokens("docs", tokens_for("docs", url_), OAuthCredentialsStoreMode::File, keyring_);
  EXPECT_EQ(mode_of(home_.file()), 0600u);
  const auto loaded = load_oauth_tokens("docs", url_, OAuthCredentialsStoreMode::Auto, keyring_);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->token_response.access_token, "at-1");
  // The file entry has no member for the token type; loading fills this in.
  EXPECT_EQ(loaded->token_response.token_type, "bearer");
  EXPECT_EQ(loaded->token_response.scopes, (std::vector<std::string>{"read", "write"}));
  EXPECT_TRUE(has_oauth_tokens("docs", url_, OAuthCredentialsStoreMode::File, keyring_));
  // Keyring mode looks at the keychain alone, even though the file holds a matching entry.
  EXPECT_FALSE(has_oauth_tokens("docs", url_, OAuthCredentialsStoreMode::Keyring, keyring_));
  // The URL must match exactly: one more slash at the end finds nothing.
  EXPECT_FALSE(load_oauth_tokens("docs", url_ + "/", OAuthCredentialsStoreMode::Auto, keyring_).has_value());
}

TEST_F(OAuthStoreModes, KeychainSaveTakesTheEntryOutOfTheFile) {
  save_oauth_tokens("docs", tokens_for("docs", url_), OAuthCredentialsStoreMode::File, keyring_);
  save_oauth_tokens("other", tokens_for("other", url_), OAuthCredentialsStoreMode::File, keyring_);
  // With a working keychain, Auto stores there and then drops the file's copy of "docs". The entry
  // of "other" must survive that rewrite, which leaves one entry on each side.
  save_oauth_tokens("docs", tokens_for("docs", url_, "at-2"), OAuthCredentialsStoreMode::Auto, keyring_);
  EXPECT_EQ(keyring_.size(), 1u);
  EXPECT_EQ(read_fallback_file()->size(), 1u);
  // The last entry gone: the file goes with it.
  save_oauth_tokens("other", tokens_for("other", url_, "at-2"), OAuthCredentialsStoreMode::Keyring, keyring_);
  EXPECT_FALSE(std::filesystem::exists(home_.file()));
  EXPECT_EQ(load_oauth_tokens("other", url_, OAuthCredentialsStoreMode::Auto, keyring_)->token_response.access_token,
            "at-2");
}

TEST_F(OAuthStoreModes, AutoFallsBackToTheFileAndTheLaterSaveWins) {
  save_oauth_tokens("docs", tokens_for("docs", url_, "at-old"), OAuthCredentialsStoreMode::Keyring, keyring_);
  // From here the keychain fails, so its "at-old" entry can be neither replaced nor removed. The
  // Auto save goes to the file and leaves the stale entry behind.
  keyring_.fail_with("no secret service");
  save_oauth_tokens("docs", tokens_for("docs", url_, "at-new"), OAuthCredentialsStoreMode::Auto, keyring_);
  EXPECT_EQ(read_fallback_file()->begin()->second.access_token, "at-new");
  // A failing keychain on load: the file decides.
  EXPECT_EQ(load_oauth_tokens("docs", url_, OAuthCredentialsStoreMode::Auto, keyring_)->token_response.access_token,
            "at-new");
  // Keyring mode has no fallback: the failure reaches the caller although the file has tokens.
  EXPECT_EQ(error_of([&] { load_oauth_tokens("docs", url_, OAuthCredentialsStoreMode::Keyring, keyring_); }),
            "failed to read OAuth tokens from keyring: no secret service");
  // The cause stands twice in this chain, once more than in the load error above, and the
  // comparison covers both.
  EXPECT_EQ(error_of([&] { save_oauth_tokens("docs", tokens_for("docs", url_), OAuthCredentialsStoreMode::Keyring, keyring_); }),
            "failed to write OAuth tokens to keyring: no secret service: no secret service");
  // The keychain back with its older entry: the file's later save still decides.
  keyring_.fail_with(std::nullopt);
  // Both stores now hold an entry for "docs", which is what the next load has to settle. Neither
  // set has an expiry, so the file's is taken.
  EXPECT_EQ(keyring_.size(), 1u);
  EXPECT_EQ(load_oauth_tokens("docs", url_, OAuthCredentialsStoreMode::Auto, keyring_)->token_response.access_token,
            "at-new");
  // Unless the keychain's entry is the one that lasts longer.
  save_oauth_tokens("docs", tokens_for("docs", url_, "at-keychain", 2'000'000'000'000),
                    OAuthCredentialsStoreMode::Keyring, keyring_);
  // The order matters: the keychain save above removes the file's entry, so the file must be
  // written after it. This function is given no keychain, so both entries stay, and the keychain's
  // expiry of 2,000,000,000,000 beats 1,000,000,000,000.
  save_oauth_tokens_to_file(tokens_for("docs", url_, "at-file", 1'000'000'000'000));
  EXPECT_EQ(load_oauth_tokens("docs", url_, OAuthCredentialsStoreMode::Auto, keyring_)->token_response.access_token,
            "at-keychain");
}

// A keychain that refuses the save but not the removal: the entry the file
// replaces is removed, so it cannot hide the file's tokens.
TEST_F(OAuthStoreModes, AutoFileSaveRemovesTheKeychainEntryItReplaces) {
  // A keychain whose saves alone can fail. MemoryKeyringStore::fail_with would make the removal
  // fail too, and that removal is what this test is about.
  struct RefusingSaves final : KeyringStore {
    MemoryKeyringStore items;
    bool refuse = false;
    std::string describe() const override { return "RefusingSaves"; }
    std::optional<std::string> load(std::string_view service, std::string_view account) const override {
      return items.load(service, account);
    }
    void save(std::string_view service, std::string_view account, std::string_view value) const override {
      // Thrown before the call is passed on, so the older entry is still there when the save falls
      // back to the file.
      if (refuse) throw CredentialStoreError("no room");
      items.save(service, account, value);
    }
    bool remove(std::string_view service, std::string_view account) const override {
      return items.remove(service, account);
    }
  };
  RefusingSaves store;
  save_oauth_tokens("docs", tokens_for("docs", url_, "at-old"), OAuthCredentialsStoreMode::Auto, store);
  store.refuse = true;
  save_oauth_tokens("docs", tokens_for("docs", url_, "at-new"), OAuthCredentialsStoreMode::Auto, store);
  // The only entry was "at-old", so a count of zero shows that the fallback save removed it.
  EXPECT_EQ(store.items.size(), 0u);
  EXPECT_EQ(load_oauth_tokens("docs", url_, OAuthCredentialsStoreMode::Auto, store)->token_response.access_token,
            "at-new");
}

TEST_F(OAuthStoreModes, DeleteByMode) {
  // The file is keyed by this value, so the test can ask for the entry directly.
  const auto key = compute_store_key("docs", url_);
  save_oauth_tokens("docs", tokens_for("docs", url_), OAuthCredentialsStoreMode::File, keyring_);
  keyring_.fail_with("locked");
  // keyring: the keychain failure ends it, the file entry stays.
  EXPECT_EQ(error_of([&] { delete_oauth_tokens("docs", url_, OAuthCredentialsStoreMode::Keyring, keyring_); }),
            "failed to delete OAuth tokens from keyring: locked");
  EXPECT_TRUE(read_fallback_file()->contains(key));
  // file: the keychain failure is only logged.
  EXPECT_TRUE(delete_oauth_tokens("docs", url_, OAuthCredentialsStoreMode::File, keyring_));
  // "docs" was the only entry, so its removal takes the file away as well.
  EXPECT_FALSE(std::filesystem::exists(home_.file()));
  keyring_.fail_with(std::nullopt);
  // Nothing anywhere: false, and no file made.
  EXPECT_FALSE(delete_oauth_tokens("docs", url_, OAuthCredentialsStoreMode::Auto, keyring_));
  EXPECT_FALSE(std::filesystem::exists(home_.file()));
  save_oauth_tokens("docs", tokens_for("docs", url_), OAuthCredentialsStoreMode::Keyring, keyring_);
  // Auto also reports success when only the keychain had the entry.
  EXPECT_TRUE(delete_oauth_tokens("docs", url_, OAuthCredentialsStoreMode::Auto, keyring_));
  EXPECT_EQ(keyring_.size(), 0u);
}

TEST_F(OAuthStoreModes, KeychainSecretThatDoesNotReadIsAnError) {
  // Raw text placed under the service and account that loading uses. An entry that exists but
  // cannot be parsed must not pass for a missing one.
  keyring_.save(kMcpKeyringService, compute_store_key("docs", url_), "{not json");
  // The expected text ends at the colon because the parser's own message follows, and its wording
  // is left open.
  EXPECT_NE(error_of([&] { load_oauth_tokens("docs", url_, OAuthCredentialsStoreMode::Keyring, keyring_); })
                .find("failed to read OAuth tokens from keyring: failed to deserialize OAuth tokens from keyring: "),
            std::string::npos);
}

// Calls the file functions directly; a test that needs a keychain makes its own.
class OAuthFallbackFile : public ::testing::Test {
 protected:
  CredentialsHome home_;
  const std::string url_ = "https://mcp.example/mcp";
};

// Loading compares server_name and server_url inside the entries, so an entry under a foreign
// member name is still found. Deleting goes by the member name alone, so the computed key matches
// nothing, the call returns false and the file stays.
TEST_F(OAuthFallbackFile, EntriesAreReadByContentAndRemovedByMemberName) {
  write_text(home_.file(),
             R"({"zz-other-name":{"server_name":"docs","server_url":"https://mcp.example/mcp","client_id":"c",)"
             R"("access_token":"a","expires_at":null,"refresh_token":null}})");
  const auto loaded = load_oauth_tokens_from_file("docs", url_);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->token_response.access_token, "a");
  EXPECT_FALSE(loaded->token_response.scopes.has_value());  // no "scopes": an empty list, no scopes
  EXPECT_FALSE(delete_oauth_tokens_from_file(compute_store_key("docs", url_)));
  EXPECT_TRUE(std::filesystem::exists(home_.file()));
}

TEST_F(OAuthFallbackFile, FileFormIsCompactAndSorted) {
  // Saved in reverse order, so that "alpha" standing first in the text proves the sorting.
  save_oauth_tokens_to_file(tokens_for("zeta", url_, "z", 5));
  save_oauth_tokens_to_file(tokens_for("alpha", url_, "a"));
  const std::string text = read_text(home_.file());
  // The whole text is compared: no spaces, no final line break, a missing expiry written as null,
  // and scopes kept as a list here, unlike the joined string of the keychain form.
  EXPECT_EQ(text, "{\"" + compute_store_key("alpha", url_) +
                      R"(":{"server_name":"alpha","server_url":"https://mcp.example/mcp","client_id":"client-1","access_token":"a",)"
                      R"("expires_at":null,"refresh_token":"rt-1","scopes":["read","write"]},")" +
                      compute_store_key("zeta", url_) +
                      R"(":{"server_name":"zeta","server_url":"https://mcp.example/mcp","client_id":"client-1","access_token":"z",)"
                      R"("expires_at":5,"refresh_token":"rt-1","scopes":["read","write"]}})");
  // Expired: no lifetime, and a refresh is due.
  const auto zeta = load_oauth_tokens_from_file("zeta", url_);
  EXPECT_FALSE(zeta->token_response.expires_in.has_value());
  EXPECT_TRUE(token_needs_refresh(zeta->expires_at));
}

// Treating an unreadable file as empty would let the next save wipe out every other server's
// tokens. Load, save and delete must therefore all fail and leave the bytes alone.
TEST_F(OAuthFallbackFile, DamagedFileFailsEveryOperationAndStays) {
  struct Case {
    std::string bytes, error;
  };
  // The second text is not UTF-8 and fails while reading, before the parser sees it. The third
  // shows that scopes may be missing but not null, although the expiry and the refresh token may
  // be.
  const Case cases[] = {
      {"{not json", "failed to parse credentials file at "},
      {"{\"k\":{\"server_name\":\"\xff\"}}", "failed to read credentials file at "},
      {R"({"k":{"server_name":"s","server_url":"u","client_id":"c","access_token":"a","scopes":null}})",
       "failed to parse credentials file at "},
  };
  MemoryKeyringStore keyring;
  for (const auto& c : cases) {
    write_text(home_.file(), c.bytes);
    // The error must begin with this text, path included; whatever detail follows is not checked.
    const std::string prefix = c.error + home_.file().string();
    // The keychain is empty, so Auto has to go on to the damaged file.
    EXPECT_EQ(error_of([&] { load_oauth_tokens("s", "u", OAuthCredentialsStoreMode::Auto, keyring); }).rfind(prefix, 0), 0u);
    EXPECT_EQ(error_of([&] { save_oauth_tokens_to_file(tokens_for("s", "u")); }).rfind(prefix, 0), 0u);
    EXPECT_EQ(error_of([&] { delete_oauth_tokens("s", "u", OAuthCredentialsStoreMode::File, keyring); }).rfind(prefix, 0), 0u);
    EXPECT_EQ(read_text(home_.file()), c.bytes);
  }
}

TEST_F(OAuthFallbackFile, EmptyObjectIsAnEmptyMapLeftAsItIs) {
  write_text(home_.file(), "{}");
  // An existing file without entries gives a map that is present but empty. Deleting from it
  // changes nothing, so the file is neither rewritten nor removed.
  EXPECT_TRUE(read_fallback_file()->empty());
  EXPECT_FALSE(load_oauth_tokens_from_file("docs", url_).has_value());
  EXPECT_FALSE(delete_oauth_tokens_from_file(compute_store_key("docs", url_)));
  EXPECT_EQ(read_text(home_.file()), "{}");
}

TEST_F(OAuthFallbackFile, RewriteIsPrivateWhateverTheOldModeWas) {
  save_oauth_tokens_to_file(tokens_for("docs", url_));
  // Widened on purpose: a rewrite that kept the old mode would leave the tokens readable by
  // others.
  ASSERT_EQ(::chmod(home_.file().c_str(), 0644), 0);
  save_oauth_tokens_to_file(tokens_for("docs", url_, "at-2"));
  EXPECT_EQ(mode_of(home_.file()), 0600u);
  // Nothing but the file and its lock is left in the folder (no temporary files).
  std::size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(home_.folder())) {
    const auto name = entry.path().filename().string();
    EXPECT_TRUE(name == ".credentials.json" || name == ".credentials.json.lock") << name;
    ++entries;
  }
  // An upper bound only, since the lock file may stay or go.
  EXPECT_LE(entries, 2u);
}

// The test takes the same lock file that a save uses, and the saver runs in a thread of its own
// because it has to block.
TEST_F(OAuthFallbackFile, SavesWaitForTheLockHolder) {
  auto held = quenlor::process::FileLock::acquire(home_.folder() / ".credentials.json.lock",
                                                  quenlor::process::FileLock::Mode::Exclusive);
  std::thread saver([&] { save_oauth_tokens_to_file(tokens_for("docs", url_)); });
  // Gives the saver time to reach the lock. A slow start cannot make the next check fail, as the
  // file is missing then too.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_FALSE(std::filesystem::exists(home_.file()));
  { auto released = std::move(held); }
  // The lock was moved into a variable that ended with its block, which released it. Joining
  // before that would wait forever, the saver for the lock and this thread for the saver.
  saver.join();
  EXPECT_TRUE(std::filesystem::exists(home_.file()));
}

// A save reads the file, changes one entry and writes everything back. Without a lock around all
// three steps, one thread could write back a map that lacks the other's entry.
TEST_F(OAuthFallbackFile, ConcurrentSavesOfTwoServersKeepBoth) {
  constexpr int kRounds = 40;
  auto writer = [&](const std::string& server) {
    for (int i = 0; i < kRounds; ++i) save_oauth_tokens_to_file(tokens_for(server, url_, "at-" + std::to_string(i)));
  };
  std::thread a(writer, "a"), b(writer, "b");
  a.join();
  b.join();
  const auto file = read_fallback_file();
  // Stops here if there is no file, because the lines below dereference the result.
  ASSERT_TRUE(file.has_value());
  ASSERT_EQ(file->size(), 2u);
  // Each writer's saves happen in order, so its entry must hold the last round, "at-39".
  for (const auto& [key, entry] : *file) EXPECT_EQ(entry.access_token, "at-" + std::to_string(kRounds - 1));
}

TEST(OAuthFallbackHome, HomeFolderIsMadePrivateAndOrdanoHomeMustExist) {
  test_support::TempFolder folder;
  {
    // With ORDANO_HOME unset the folder is .ordano under HOME, and a save creates it with access
    // for the owner alone.
    test_support::ScopedEnv ordano_home("ORDANO_HOME", std::nullopt);
    test_support::ScopedEnv home("HOME", folder.path().string());
    save_oauth_tokens_to_file(tokens_for("docs", "u"));
    EXPECT_EQ(mode_of(folder.path() / ".ordano"), 0700u);
    EXPECT_EQ(mode_of(folder.path() / ".ordano" / ".credentials.json"), 0600u);
  }
  {
    // An empty value counts as unset; it does not mean the current directory.
    test_support::ScopedEnv ordano_home("ORDANO_HOME", "");
    test_support::ScopedEnv home("HOME", folder.path().string());
    EXPECT_EQ(fallback_file_path(), folder.path() / ".ordano" / ".credentials.json");
  }
  {
    // A folder named explicitly must already exist. Loading fails instead of reporting no tokens,
    // and saving does not create it, so a mistyped path shows up at once.
    test_support::ScopedEnv ordano_home("ORDANO_HOME", (folder.path() / "missing").string());
    EXPECT_NE(error_of([] { load_oauth_tokens_from_file("docs", "u"); }).find("No such file or directory"),
              std::string::npos);
    EXPECT_NE(error_of([] { save_oauth_tokens_to_file(tokens_for("docs", "u")); }), "no error");
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "missing"));
  }
}

}  // namespace
}  // namespace ordano::mcp
