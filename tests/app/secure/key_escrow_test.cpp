// The master key's keychain item and its escrow on the application API,
// against fake-hosted.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "app/secure/key_escrow.h"
#include "common/async/blocking_pool.h"
#include "common/async/run_blocking.h"
#include "common/keyring/keyring.h"
#include "support/fake_hosted/fake_hosted.h"

namespace quenlor::app {
namespace {

using quenlor::testing::FakeHosted;
using quenlor::testing::HostedJson;
using Kind = SecureStorageError::Kind;

// Members are built in the order declared: the escrow needs the server's address, the pool and the
// keychain, and it keeps a pointer to the pool, which must outlive it. Each test gets a new server
// and an empty keychain.
struct EscrowFixture : ::testing::Test {
  FakeHosted hosted;
  async::BlockingPool pool{4};
  std::shared_ptr<keyring::MemoryKeyringStore> keychain = std::make_shared<keyring::MemoryKeyringStore>();
  KeyEscrow escrow{&pool, keychain, hosted.base_url() + "/app"};
  std::string token = hosted.issue_access_token("u1", "a@example.com");

  // Runs the asynchronous load to its end on the calling thread, always for user u1 with the
  // current token, so a test that resets the server must renew the token first.
  std::shared_ptr<const MasterKey> load(std::optional<std::string> email = std::string("a@example.com")) {
    return async::run_blocking(load_or_fetch_master_key(escrow, "u1", token, std::move(email)));
  }
  // Catches only the storage error; another exception type escapes and fails the test.
  std::string load_error(std::optional<std::string> email = std::string("a@example.com")) {
    try {
      load(std::move(email));
    } catch (const SecureStorageError& e) {
      return e.what();
    }
    return "no error";
  }
  // The account name is the user id followed by "_mk", under the service "quenlor".
  std::optional<std::string> item() const { return keychain->load("quenlor", "u1_mk"); }
  // Gives null while the server holds no key for the user.
  HostedJson server_key() const { return hosted.state()["app"]["local_keys"].value("u1", HostedJson()); }
};

// An empty keychain leads to a GET; its 404 leads to a new key, which is uploaded and then stored.
// The key has to be the same in the upload, the keychain and the server's state, or a later fetch
// would return another one.
TEST_F(EscrowFixture, AFirstLoadCreatesTheKeyUploadsItAndKeepsItInTheKeychain) {
  const auto key = load();
  const auto get = hosted.log_of("GET /app/user/local-key");
  const auto post = hosted.log_of("POST /app/user/local-key");
  ASSERT_EQ(get.size(), 1u);
  ASSERT_EQ(post.size(), 1u);
  EXPECT_EQ(get[0]["status"], 404);
  EXPECT_EQ(post[0]["body"], HostedJson({{"mk", key->hex()}}));
  EXPECT_EQ(post[0]["headers"]["authorization"], "Bearer " + token);
  EXPECT_EQ(post[0]["headers"]["x-quenlor-email"], "a@example.com");
  EXPECT_EQ(post[0]["headers"]["content-type"], "application/json");
  EXPECT_EQ(key->hex().find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(item(), key->hex());
  EXPECT_EQ(server_key(), key->hex());

  // The request count stays at the two of the first load.
  const auto again = load();
  EXPECT_EQ(again->hex(), key->hex());
  EXPECT_EQ(hosted.log().size(), 2u) << "the keychain answers later loads without the server";
}

// A key found on the server is adopted as it is. No upload may follow, since that would mean a
// second key had been made.
TEST_F(EscrowFixture, AKeyHeldByTheServerOnlyIsFetchedAndWrittenToTheKeychain) {
  const std::string held(64, 'c');
  hosted.merge_state({{"app", {{"local_keys", {{"u1", held}}}}}});
  EXPECT_EQ(load()->hex(), held);
  EXPECT_EQ(hosted.log_of("POST /app/user/local-key").size(), 0u);
  EXPECT_EQ(item(), held);
}

// The server holds the key in capitals while the result and the stored item are in lower case, so
// the text is normalised and not copied.
TEST_F(EscrowFixture, KeychainSecretsOfAnotherLengthCountAsNoKeyAndAreReplaced) {
  const std::string held(64, 'd');
  hosted.merge_state({{"app", {{"local_keys", {{"u1", std::string(64, 'D')}}}}}});
  // One character too few and one too many. The second round overwrites the good item left by the
  // first, so the server is asked again.
  for (const std::size_t n : {63u, 65u}) {
    keychain->save("quenlor", "u1_mk", std::string(n, '1'));
    EXPECT_EQ(load()->hex(), held) << n;
    EXPECT_EQ(item(), held) << n << ": rewritten in lower case";
  }
  // These are 64 characters, so the length test passes and decoding fails at the last one,
  // position 63 counted from zero.
  keychain->save("quenlor", "u1_mk", std::string(63, '1') + "z");
  const std::size_t before = hosted.log().size();
  EXPECT_EQ(load_error(), "Invalid character 'z' at position 63") << "a malformed 64-character key is its error";
  EXPECT_EQ(hosted.log().size(), before) << "and the server is not asked";
  EXPECT_EQ(item(), std::string(63, '1') + "z") << "nor the item replaced";
}

// Only a 404 on the GET leads to an upload; the 401 and 599 rows end with none. In the 409 row the
// GET is not scripted and gets its 404 because the server has no key. Both malformed bodies are
// reported at their last character: {"key":"x"} is 11 long and the body with two keys is 19.
TEST_F(EscrowFixture, RefusedRequestsNameTheirStatusAndLeaveTheKeychainAlone) {
  const struct {
    const char* what;
    HostedJson routes;
    std::string error;
    std::size_t posts;
  } cases[] = {
      {"GET 401", {{"GET /app/user/local-key", {{{"status", 401}}}}},
       "GET /user/local-key failed with status 401 Unauthorized", 0},
      {"GET 599", {{"GET /app/user/local-key", {{{"status", 599}}}}},
       "GET /user/local-key failed with status 599 <unknown status code>", 0},
      {"404 then 409", {{"POST /app/user/local-key", {{{"status", 409}}}}},
       "POST /user/local-key failed with status 409 Conflict", 1},
      {"a body without mk", {{"GET /app/user/local-key", {{{"status", 200}, {"body", {{"key", "x"}}}}}}},
       "error decoding response body: missing field `mk` at line 1 column 11", 0},
      {"a body with mk twice", {{"GET /app/user/local-key", {{{"status", 200}, {"body", R"({"mk":"a","mk":"b"})"}}}}},
       "error decoding response body: duplicate field `mk` at line 1 column 19", 0},
  };
  for (const auto& c : cases) {
    // The reset clears the request log, so uploads are counted for one row only, and a token is
    // issued again after it.
    hosted.reset();
    token = hosted.issue_access_token("u1", "a@example.com");
    hosted.script({{"routes", c.routes}});
    EXPECT_EQ(load_error(), c.error) << c.what;
    EXPECT_EQ(hosted.log_of("POST /app/user/local-key").size(), c.posts) << c.what;
    EXPECT_EQ(item(), std::nullopt) << c.what;
  }
}

// An absent email and an empty one are treated alike: no header is sent, and the token alone
// identifies the user.
TEST_F(EscrowFixture, TheEmailHeaderGoesOnlyWithAnEmail) {
  for (const std::optional<std::string>& email : {std::optional<std::string>(), std::optional<std::string>("")}) {
    hosted.reset();
    // Without this the second round would be answered from the keychain and send no requests to
    // inspect.
    keychain->remove("quenlor", "u1_mk");
    token = hosted.issue_access_token("u1", "a@example.com");
    load(email);
    for (const auto& line : hosted.log()) {
      EXPECT_FALSE(line["headers"].contains("x-quenlor-email")) << line.dump();
      EXPECT_EQ(line["headers"]["authorization"], "Bearer " + token);
    }
    EXPECT_EQ(hosted.log().size(), 2u);
  }
}

// Reads fail as well as writes here. The failed read counts as no key, so the load goes on to the
// server, and the error comes from storing the key afterwards. Uploading first means a failed
// store does not lose the key.
TEST_F(EscrowFixture, AKeychainThatCannotBeWrittenFailsTheLoadAfterTheServerHasTheKey) {
  keychain->fail_with("the keychain is locked");
  try {
    load();
    ADD_FAILURE() << "no error";
  } catch (const SecureStorageError& e) {
    EXPECT_EQ(e.kind(), Kind::Keychain);
    EXPECT_EQ(std::string(e.what()), "the keychain is locked");
  }
  EXPECT_TRUE(server_key().is_string()) << "the server holds the key; the next load fetches it";
}

TEST_F(EscrowFixture, TwoFirstLoadsForOneUserMakeOneKey) {
  // The server answers slowly, so both loads are in flight at once.
  hosted.script({{"routes", {{"GET /app/user/local-key", {{{"status", 404}, {"delay_ms", 200}}}}}}});
  boost::asio::io_context context;
  std::vector<std::string> keys;
  std::mutex mutex;
  for (int i = 0; i < 2; ++i) {
    // Detached drops an exception thrown by the load, so a failed load shows up only as a missing
    // entry, which the size check below catches.
    boost::asio::co_spawn(
        context,
        [&]() -> boost::asio::awaitable<void> {
          auto key = co_await load_or_fetch_master_key(escrow, "u1", token, "a@example.com");
          std::lock_guard held(mutex);
          keys.push_back(key->hex());
        },
        boost::asio::detached);
  }
  // Both loads are queued before this runs them, and it returns once both have finished.
  context.run();
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0], keys[1]);
  EXPECT_EQ(hosted.log_of("POST /app/user/local-key").size(), 1u);
  EXPECT_EQ(hosted.log_of("GET /app/user/local-key").size(), 1u) << "the second read the keychain";
}

TEST_F(EscrowFixture, KeychainLookupAndRemovalOfAUser) {
  EXPECT_EQ(try_load_master_key_from_keychain(*keychain, "u1"), nullptr);
  keychain->save("quenlor", "u1_mk", std::string(64, 'e'));
  EXPECT_EQ(try_load_master_key_from_keychain(*keychain, "u1")->hex(), std::string(64, 'e'));
  // A secret of the wrong length reads as no key, yet the removal below still deletes it, because
  // removal does not look at the content.
  keychain->save("quenlor", "u1_mk", std::string(65, 'e'));
  EXPECT_EQ(try_load_master_key_from_keychain(*keychain, "u1"), nullptr);
  clear_master_key_from_keychain(*keychain, "u1");
  EXPECT_EQ(keychain->size(), 0u);
  EXPECT_THROW(clear_master_key_from_keychain(*keychain, "u1"), SecureStorageError) << "no item: a Keychain error";
  keychain->fail_with("bus gone");
  EXPECT_EQ(try_load_master_key_from_keychain(*keychain, "u1"), nullptr) << "a read failure is no key";
}

}  // namespace
}  // namespace quenlor::app
