// The per-user scope switch: which keys are registered for which paths,
// where the document book is re-pointed, what runs after, and the recall
// memory's new sessions database.
#include <gtest/gtest.h>

#include "app/account/scope_switch.h"
#include "app/app_test_support.h"
#include "app/secure/purposes.h"
#include "app/secure/secure_storage.h"
#include "app/shell/state/app_state.h"
#include "common/async/run_blocking.h"

namespace {

using namespace quenlor::app;

// Checks what the scope switch asks of the app's services by putting recorders in their place.
// recording_services installs the real switch and then assigns functions for key registration,
// book opening, cache deletion and recall opening that write to one shared Recorded. The tests run
// the switch to its end on the app's runtime and compare the record with the expected paths and
// keys. The recorders write under the mutex; the tests read without it, once block_on has
// returned.
struct Recorded {
  std::mutex mutex;
  // Keyed by path, so registering a path again overwrites its key and leaves no second entry.
  std::map<std::string, std::string> keys;
  // In call order; a missing key means that the book was to be opened without one.
  std::vector<std::pair<std::string, std::optional<std::string>>> books;
  int cache_deletions = 0;
  std::vector<std::filesystem::path> recall_paths;
  // Set before a switch to make the book opener throw.
  bool fail_book = false;
};

std::shared_ptr<AppServices> recording_services(const std::shared_ptr<Recorded>& recorded,
                                                const std::filesystem::path& home) {
  auto services = std::make_shared<AppServices>();
  // Runs before the assignments below, so the recorders stay in place whatever it sets.
  install_scope_switch(*services, ScopeSwitchOptions{home});
  services->register_db_key = [recorded](const std::string& path, const std::string& key) {
    std::lock_guard held(recorded->mutex);
    recorded->keys[path] = key;
  };
  // This lambda is a coroutine and reaches recorded through its own closure, so the function
  // object kept in services has to outlive the awaitable it returns.
  services->ui.init_sqlite_resources = [recorded](App&, std::string path,
                                                  std::optional<std::string> key) -> boost::asio::awaitable<BookResources> {
    {
      std::lock_guard held(recorded->mutex);
      recorded->books.emplace_back(path, key);
    }
    // The call is already on record here, so a failed open still shows up in books.
    if (recorded->fail_book) throw std::runtime_error("file is not a database");
    co_return BookResources{0, true};
  };
  services->delete_zir_watchlist_cache = [recorded](App&) {
    std::lock_guard held(recorded->mutex);
    ++recorded->cache_deletions;
  };
  services->open_recall = [recorded](const std::filesystem::path& sessions_db) {
    std::lock_guard held(recorded->mutex);
    recorded->recall_paths.push_back(sessions_db);
    // The recall memory's type is the agents' own: any shared handle stands in.
    auto owner = std::make_shared<int>(0);
    // The handle shares ownership of the int, which is later freed as an int, while its pointer
    // has the type the services expect. It can be compared with null but must never be
    // dereferenced, as no RecallMemory lives there.
    return std::shared_ptr<vesko::RecallMemory>(owner, reinterpret_cast<vesko::RecallMemory*>(owner.get()));
  };
  return services;
}

class ScopeSwitchTest : public ::testing::Test {
 protected:
  ScopeSwitchTest()
      : recorded(std::make_shared<Recorded>()), home(scratch.path() / "home"),
        test(recording_services(recorded, home)) {}

  // Returns when the whole switch is done and lets its exceptions through, so a test can read the
  // record straight away. A null key stands for a user without a master key.
  void switch_to(const std::string& scope, std::shared_ptr<const MasterKey> key) {
    App& app = test.app;
    app.runtime().block_on(app.services().user_scope.refresh_user_scoped_vesko_book_db(app, scope, std::move(key)));
  }
  std::string data(const std::string& rest) const { return (test.folder.path() / "data" / rest).string(); }
  std::string config(const std::string& rest) const { return (test.folder.path() / "config" / rest).string(); }

  // The order of these members matters: home is built from scratch, and test from recorded and
  // home. Destruction runs backwards, so the app goes before the folder it was given.
  test_support::TempFolder scratch;
  std::shared_ptr<Recorded> recorded;
  std::filesystem::path home;
  app_testing::TestApp test;
};

TEST_F(ScopeSwitchTest, SignInWithAKeyRegistersTheBookAndEvolutionPaths) {
  const auto key = MasterKey::generate();
  switch_to("u1", key);
  const std::string book = derive_subkey_hex(*key, purposes::kVeskoBook);
  const std::string evolution = derive_subkey_hex(*key, purposes::kEvolution);
  // If the two purposes gave the same key, the map below could not tell a book key from an
  // evolution key.
  ASSERT_NE(book, evolution);
  // Each database is registered under both the data and the config folder, and both paths share
  // the key of its purpose.
  const std::map<std::string, std::string> expected = {
      {data("users/u1/vesko-book.db"), book},
      {config("users/u1/vesko-book.db"), book},
      {config("users/u1/evolution-data.db"), evolution},
      {data("users/u1/evolution-data.db"), evolution},
  };
  EXPECT_EQ(recorded->keys, expected);
  ASSERT_EQ(recorded->books.size(), 1u);
  // The book is opened in the data folder, although its key is registered for the config path too.
  EXPECT_EQ(recorded->books[0].first, data("users/u1/vesko-book.db"));
  EXPECT_EQ(recorded->books[0].second, book);
  EXPECT_EQ(recorded->cache_deletions, 1);
  // The same user again: the same keys.
  switch_to("u1", key);
  // Equality means that the second run added no path and changed no key.
  EXPECT_EQ(recorded->keys, expected);
}

TEST_F(ScopeSwitchTest, WithoutAKeyNothingIsRegisteredAndTheBookOpensKeyless) {
  switch_to("u1", nullptr);
  switch_to("anonymous", nullptr);
  EXPECT_TRUE(recorded->keys.empty());
  ASSERT_EQ(recorded->books.size(), 2u);
  // The empty braces make a nullopt, that is no key at all, which is different from an empty
  // string.
  EXPECT_EQ(recorded->books[0], (std::pair<std::string, std::optional<std::string>>{data("users/u1/vesko-book.db"), {}}));
  EXPECT_EQ(recorded->books[1],
            (std::pair<std::string, std::optional<std::string>>{data("users/anonymous/vesko-book.db"), {}}));
  // The user's folder is there after the switch although the recorder creates nothing on disk.
  EXPECT_TRUE(std::filesystem::is_directory(data("users/anonymous")));
}

TEST_F(ScopeSwitchTest, ABookThatCannotOpenFailsAfterTheKeysAndBeforeTheCache) {
  recorded->fail_book = true;
  const auto key = MasterKey::generate();
  // The inner catch checks the message and throws on, so that the outer check still sees the
  // exception and its type.
  EXPECT_THROW(
      {
        try {
          switch_to("u1", key);
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "file is not a database");
          throw;
        }
      },
      std::runtime_error);
  EXPECT_EQ(recorded->keys.size(), 4u);
  EXPECT_EQ(recorded->cache_deletions, 0);
}

TEST_F(ScopeSwitchTest, AnUnusableScopeChangesNothing) {
  // Under the users folder ".." would lead back to its parent. The scope is refused before a key
  // is registered or a book opened, even though a usable master key came with it.
  EXPECT_THROW(switch_to("..", MasterKey::generate()), SecureStorageError);
  EXPECT_TRUE(recorded->keys.empty());
  EXPECT_TRUE(recorded->books.empty());
}

TEST_F(ScopeSwitchTest, TheRecallMemoryMovesToTheUsersSessionsDatabase) {
  AppState state;
  App& app = test.app;
  app.runtime().block_on(app.services().user_scope.refresh_user_scoped_paths(app, state, "u1"));
  ASSERT_EQ(recorded->recall_paths.size(), 1u);
  // This path starts from the home given in the switch options, not from the data folder that
  // holds the books.
  EXPECT_EQ(recorded->recall_paths[0], home / ".quenlor" / "users" / "u1" / "sessions.db");
  EXPECT_TRUE(std::filesystem::is_directory(home / ".quenlor" / "users" / "u1"));
  // The slot sits behind an awaitable lock, so it is read in a coroutine. Being non-null is all
  // that is checked, since the recorder's handle points to no real recall memory.
  const bool swapped = app.runtime().block_on([](AppState& s) -> boost::asio::awaitable<bool> {
    auto slot = co_await s.recall_memory.lock();
    co_return *slot != nullptr;
  }(state));
  EXPECT_TRUE(swapped);
}

TEST(ScopeHome, TheGivenHomeElseTheUsers) {
  EXPECT_EQ(scope_home_dir(ScopeSwitchOptions{std::filesystem::path("/h")}), "/h");
  // The fallback differs from machine to machine, so the test asks no more than that there is one.
  EXPECT_FALSE(scope_home_dir({}).empty());
}

}  // namespace
