// The formula tool server's snapshots: reference counts, refresh on write,
// one-shot files, the clean-up, and where they live (a private folder,
// never beside the encrypted store).
#include "app/watchlists/snapshots.h"

#include <atomic>
#include <functional>
#include <regex>
#include <thread>

#include "app/shell/app_error.h"
#include "app/watchlists/store.h"
#include "app/watchlists/watchlist_fixture.h"

namespace watchlist_snapshots_test {

using namespace watchlist_testing;
using namespace quenlor::app::watchlists;
using quenlor::app::AppError;

struct SnapshotTest : WatchlistFixture {
  void TearDown() override {
    // the registry is the process's: leave it empty for the next test
    for (const auto& [path, holders] : registered_zir_snapshots()) {
      // One release gives back one registration, so a path held twice needs two calls before it
      // leaves the registry.
      for (std::size_t i = 0; i < holders; ++i) release_zir_snapshot(path);
    }
  }
  // Every file the user's data folder holds, its subfolders included.
  std::vector<std::string> plain_files_in_data() {
    std::vector<std::string> out;
    // A missing folder counts as holding no files; the recursive iterator would throw on it.
    if (!fs::exists(user_dir())) return out;
    for (const auto& entry : fs::recursive_directory_iterator(user_dir())) {
      // The encrypted store is the one file expected here, so anything else returned is a plain
      // file that should not exist.
      if (entry.is_regular_file() && entry.path().filename() != "watchlists.enc") out.push_back(entry.path().string());
    }
    return out;
  }
};

// The holder count runs 1, 2, 1, 0 through this test, and the file must exist until it reaches 0.
TEST_F(SnapshotTest, RegistrationsAreCountedAndTheLastReleaseDeletes) {
  write_watchlists_json(app(), j(R"({"watchlists":[{"id":"a"}]})"));
  const auto first = register_zir_snapshot(app());
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, snapshot_dir() / "watchlists.zir.json");
  // The snapshot holds the bare value of "watchlists", without the object that wraps it in the
  // store.
  EXPECT_EQ(file_text(*first), R"([{"id":"a"}])");
  EXPECT_EQ(register_zir_snapshot(app()), first);
  release_zir_snapshot(*first);
  EXPECT_TRUE(fs::exists(*first));
  EXPECT_EQ(registered_zir_snapshots().at(0).second, 1u);
  release_zir_snapshot(snapshot_dir() / "elsewhere.json");  // never registered: nothing
  EXPECT_TRUE(fs::exists(*first));
  // The extra "." component makes this a different path from the registered one, so the call
  // releases nothing and the count stays at 1.
  release_zir_snapshot(snapshot_dir() / "." / "watchlists.zir.json");
  EXPECT_TRUE(fs::exists(*first)) << "paths are compared component by component";
  release_zir_snapshot(*first);
  EXPECT_FALSE(fs::exists(*first));
  EXPECT_TRUE(registered_zir_snapshots().empty());
}

TEST_F(SnapshotTest, TheSnapshotFollowsTheStore) {
  // The one registration is made before these writes, so each write must refresh the file by
  // itself. The value under "watchlists" is copied as it is, even when it is an object and not a
  // list; a document without that key gives "[]".
  const struct {
    const char* document;
    const char* snapshot;
  } cases[] = {
      {R"({"watchlists":[{"id":"a","items":[{"symbol":"X"}]}]})", R"([{"id":"a","items":[{"symbol":"X"}]}])"},
      {R"({"watchlists":{"id":"odd"}})", R"({"id":"odd"})"},
      {R"({"other":1})", "[]"},
  };
  const auto path = register_zir_snapshot(app());
  ASSERT_TRUE(path);
  EXPECT_EQ(file_text(*path), "[]") << "no document yet";
  for (const auto& c : cases) {
    write_watchlists_json(app(), j(c.document));
    EXPECT_EQ(file_text(*path), c.snapshot) << c.document;
  }
  // a store that cannot be decrypted: "[]", and the holder still counts
  sign_in(quenlor::app::MasterKey::generate());
  EXPECT_EQ(register_zir_snapshot(app()), path);
  EXPECT_EQ(file_text(*path), "[]");
  // One holder from the start of the test and one from the registration under the other key.
  EXPECT_EQ(registered_zir_snapshots().at(0).second, 2u);
  sign_in(key);
  // Deleting the file by hand does not touch the registry, so the path is still held and the
  // restore knows to write it again.
  fs::remove(*path);
  restore_zir_snapshots(app());
  EXPECT_EQ(file_text(*path), "[]") << "rewritten from the store (the last document had no list)";
}

TEST_F(SnapshotTest, SignedOutNothingIsRegisteredOrWritten) {
  sign_out();
  // Registering reports the missing user with an empty result, whereas the one-shot form throws.
  EXPECT_FALSE(register_zir_snapshot(app()));
  EXPECT_TRUE(registered_zir_snapshots().empty());
  try {
    (void)one_shot_zir_snapshot(app());
    FAIL();
  } catch (const AppError& e) {
    EXPECT_STREQ(e.what(), "ZIR watchlist snapshot needs a signed-in user");
  }
}

TEST_F(SnapshotTest, FilesArePrivateAndNothingPlainLiesInTheDataFolder) {
  write_watchlists_json(app(), j(R"({"watchlists":[{"id":"a"}]})"));
  const auto shared = register_zir_snapshot(app());
  const auto call = one_shot_zir_snapshot(app());
  EXPECT_EQ(call.parent_path(), snapshot_dir());
  // The 32 hex digits give each call a file name of its own, apart from the shared snapshot's
  // fixed name.
  EXPECT_TRUE(std::regex_match(call.filename().string(), std::regex(R"(watchlists\.zir\.call-[0-9a-f]{32}\.json)")))
      << call;
  EXPECT_EQ(file_text(call), R"([{"id":"a"}])");
  EXPECT_EQ(mode_of(snapshot_dir()), 0700u);
  EXPECT_EQ(mode_of(*shared), 0600u);
  EXPECT_EQ(mode_of(call), 0600u);
  EXPECT_TRUE(plain_files_in_data().empty());
  // A one-shot file has no holder count: ending the call deletes it at once.
  end_one_shot_zir_snapshot(call);
  EXPECT_FALSE(fs::exists(call));

  // a link planted at the temporary name is replaced, never written through
  const fs::path target = runtime.path() / "planted-target";
  std::ofstream(target) << "keep";
  // The link sits at the snapshot's name plus ".tmp", where the next refresh puts its text first.
  // Writing through it would change the target, so the target must still read "keep" while the
  // snapshot shows list b.
  fs::create_symlink(target, fs::path(shared->string() + ".tmp"));
  write_watchlists_json(app(), j(R"({"watchlists":[{"id":"b"}]})"));
  EXPECT_EQ(file_text(target), "keep");
  EXPECT_EQ(file_text(*shared), R"([{"id":"b"}])");
}

TEST_F(SnapshotTest, WithoutAPrivateRuntimeFolderTheUsersDataFolderHoldsThem) {
  const struct {
    const char* name;
    // A function rather than a plain value, because the folder's path and permissions can be set
    // up only once the fixture's temporary folder exists.
    std::function<std::optional<std::string>(const fs::path&)> runtime;
  } cases[] = {
      {"unset", [](const fs::path&) { return std::nullopt; }},
      {"open to others",
       [](const fs::path& base) {
         fs::create_directories(base / "open");
         // Replacing the permissions sets exactly 0770, whatever the process's umask left. Group
         // access is enough for the folder to be refused.
         fs::permissions(base / "open", fs::perms::owner_all | fs::perms::group_all, fs::perm_options::replace);
         return (base / "open").string();
       }},
      {"missing", [](const fs::path& base) { return (base / "missing").string(); }},
  };
  for (const auto& c : cases) {
    // The setting must stay in force while the folder is looked up, so it is scoped to one pass of
    // the loop.
    test_support::ScopedEnv env("XDG_RUNTIME_DIR", c.runtime(runtime.path()));
    const auto dir = zir_snapshot_dir(app());
    ASSERT_TRUE(dir) << c.name;
    // The fallback lies inside the user's data folder, and it must be as private as the runtime
    // folder would have been.
    EXPECT_EQ(*dir, user_dir() / "runtime") << c.name;
    EXPECT_EQ(mode_of(*dir), 0700u) << c.name;
  }
}

TEST_F(SnapshotTest, TheCleanUpSparesHeldSnapshotsAndCallsUnderWay) {
  const auto shared = register_zir_snapshot(app());
  const auto open_call = one_shot_zir_snapshot(app());
  // Its name has the proper one-shot form, but no call is open for it, so the clean-up must go by
  // the open calls and not by the name alone.
  const fs::path left_over = snapshot_dir() / "watchlists.zir.call-0123456789abcdef0123456789abcdef.json";
  const fs::path half_written = snapshot_dir() / "watchlists.zir.call-x.json.tmp";
  const fs::path unrelated = snapshot_dir() / "notes.json";
  const fs::path open_call_temporary = open_call.string() + ".tmp";  // as while it is written
  for (const auto& p : {left_over, half_written, unrelated, open_call_temporary}) std::ofstream(p) << "[]";
  // The clean-up removes the two call files without an owner. It spares the held snapshot, the
  // open call together with its temporary file, and notes.json, whose name is not a snapshot's.
  delete_zir_watchlist_cache(app());
  EXPECT_TRUE(fs::exists(open_call_temporary));
  EXPECT_TRUE(fs::exists(*shared));
  EXPECT_TRUE(fs::exists(open_call));
  EXPECT_FALSE(fs::exists(left_over));
  EXPECT_FALSE(fs::exists(half_written));
  EXPECT_TRUE(fs::exists(unrelated));
  // The last release already deletes the file, so the shared snapshot has to be created again
  // below to stand for a leftover.
  release_zir_snapshot(*shared);
  end_one_shot_zir_snapshot(open_call);
  std::ofstream(*shared) << "[]";  // a snapshot nobody holds (an earlier run's)
  delete_zir_watchlist_cache(app());
  EXPECT_FALSE(fs::exists(*shared));
}

TEST_F(SnapshotTest, ReadersSeeWholeSnapshotsWhileTheStoreIsWritten) {
  // Registering before the writer starts puts "[]" in the file, so even the earliest read finds
  // valid JSON.
  const auto path = register_zir_snapshot(app());
  const JsonValue small = j(R"({"watchlists":[{"id":"a"}]})");
  JsonValue large = j(R"({"watchlists":[]})");
  // Two thousand lists make the text long enough that a write in place could be caught half done.
  for (int i = 0; i < 2000; ++i) large["watchlists"].push_back({{"id", "list-" + std::to_string(i)}});
  std::atomic<bool> done{false};
  std::thread writer([&] {
    // Even passes write the large document and odd ones the small, so the file keeps growing and
    // shrinking under the reader. A truncated or mixed text would fail to parse.
    for (int i = 0; i < 40; ++i) write_watchlists_json(app(), i % 2 ? small : large);
    done = true;
  });
  int reads = 0;
  while (!done) {
    const std::string text = file_text(*path);
    EXPECT_NO_THROW((void)JsonValue::parse(text)) << text.size();
    ++reads;
  }
  // The thread uses locals of this test by reference, so it must end before they go out of scope.
  writer.join();
  // Without at least one read during the writes, the loop would have shown nothing.
  EXPECT_GT(reads, 0);
}

}  // namespace watchlist_snapshots_test
