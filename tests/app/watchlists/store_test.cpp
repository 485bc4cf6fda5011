// The watchlist store over real encrypted files: the legacy migration,
// normalisation, a foreign key, the purge with its safety rule and backup,
// and the update forms.
#include "app/watchlists/store.h"

#include <regex>

#include "app/secure/purposes.h"
#include "app/shell/app_error.h"
#include "app/watchlists/snapshots.h"
#include "support/captured_log.h"
#include "support/failure_text.h"
#include "app/watchlists/watchlist_fixture.h"

namespace watchlist_store_test {

using namespace watchlist_testing;
using namespace quenlor::app::watchlists;
using quenlor::app::AppError;

struct StoreTest : WatchlistFixture {
  // Decrypts the file directly instead of going through the store's own read, so the tests see
  // what is really on disk, with no migration or normalisation on the way.
  JsonValue stored() {
    return quenlor::app::read_encrypted_json<JsonValue>(*key, quenlor::app::purposes::kWatchlists,
                                                        user_dir() / "watchlists.enc");
  }
  std::vector<fs::path> backups() {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(user_dir())) {
      // Searching backwards from position 0 can match only at the start, which makes this a prefix
      // test.
      if (entry.path().filename().string().rfind("watchlists.enc.backup-", 0) == 0) out.push_back(entry.path());
    }
    return out;
  }
};

TEST_F(StoreTest, NoFilesReadsNothingAndPurgesNothing) {
  EXPECT_FALSE(read_watchlists_json(app()));
  // The purge names a referenced list, so the 0 comes from the absent store and not from the rule
  // about an empty reference set. It must not create a store either.
  EXPECT_EQ(purge_orphaned_watchlists(app(), {"a"}), 0u);
  EXPECT_FALSE(fs::exists(user_dir() / "watchlists.enc"));
}

TEST_F(StoreTest, TheLegacyFileMovesIntoTheEncryptedStoreOnce) {
  fs::create_directories(user_dir());
  // The legacy text is a bare array, which the migration wraps under "watchlists". The temporary
  // stream closes at the end of the statement, so the text is on disk before the read.
  std::ofstream(user_dir() / "watchlists.json") << R"([{"id":"a","items":[]}])";
  // This first read performs the move: it returns the wrapped document, writes the encrypted store
  // and removes the legacy file.
  EXPECT_EQ(*read_watchlists_json(app()), j(R"({"watchlists":[{"id":"a","items":[]}]})"));
  EXPECT_FALSE(fs::exists(user_dir() / "watchlists.json"));
  EXPECT_EQ(stored(), j(R"({"watchlists":[{"id":"a","items":[]}]})"));
  EXPECT_EQ(*read_watchlists_json(app()), stored());

  // with both present the encrypted one wins and the legacy one stays
  std::ofstream(user_dir() / "watchlists.json") << R"({"watchlists":[{"id":"old"}]})";
  // Getting "a" and not "old" shows that the legacy file is not consulted once an encrypted store
  // exists.
  EXPECT_EQ((*read_watchlists_json(app()))["watchlists"][0]["id"], "a");
  EXPECT_TRUE(fs::exists(user_dir() / "watchlists.json"));

  // an unreadable legacy file fails the read and stays
  fs::remove(user_dir() / "watchlists.enc");
  std::ofstream(user_dir() / "watchlists.json") << "{not json";
  EXPECT_NE(test_support::failure_text_of([&] { (void)read_watchlists_json(app()); }), "no error");
  EXPECT_TRUE(fs::exists(user_dir() / "watchlists.json"));
  // A failed migration must not leave a store behind, since that store would then win over the
  // legacy file on later reads.
  EXPECT_FALSE(fs::exists(user_dir() / "watchlists.enc"));
}

TEST_F(StoreTest, WritesNormaliseAndKeepOtherKeys) {
  // Only a bare array is wrapped. A null document is stored and read back as null, which is
  // different from having no document, and keys beside "watchlists" survive a plain write.
  const struct {
    const char* given;
    const char* read_back;
  } cases[] = {
      {R"([{"id":"a"}])", R"({"watchlists":[{"id":"a"}]})"},
      {"null", "null"},
      {R"({"watchlists":[],"view":{"tab":2}})", R"({"watchlists":[],"view":{"tab":2}})"},
  };
  for (const auto& c : cases) {
    write_watchlists_json(app(), j(c.given));
    EXPECT_EQ(*read_watchlists_json(app()), j(c.read_back)) << c.given;
    EXPECT_EQ(stored(), j(c.read_back)) << c.given;
  }
  // The mask keeps the group and other bits, so this passes for any mode that gives access to the
  // owner alone.
  EXPECT_EQ(mode_of(user_dir() / "watchlists.enc") & 077, 0u);
}

TEST_F(StoreTest, AForeignKeyFailsReadsButAWriteStillReplacesTheFile) {
  write_watchlists_json(app(), j(R"({"watchlists":[{"id":"a"}]})"));
  const std::string before = file_text(user_dir() / "watchlists.enc");
  sign_in(quenlor::app::MasterKey::generate());
  EXPECT_EQ(test_support::failure_text_of([&] { (void)read_watchlists_json(app()); }), "authentication failed");
  // The purge and the update both read the stored document before changing it, so the decryption
  // failure stops them before they write.
  EXPECT_EQ(test_support::failure_text_of([&] { purge_orphaned_watchlists(app(), {"x"}); }), "authentication failed");
  EXPECT_EQ(test_support::failure_text_of([&] { update_watchlists_json(app(), [](const Document&) { return JsonValue::object(); }); }),
            "authentication failed");
  EXPECT_EQ(file_text(user_dir() / "watchlists.enc"), before) << "failed reads never overwrite";
  // A plain write never needs the old contents, so it succeeds and leaves a store that the new key
  // can read.
  write_watchlists_json(app(), j(R"({"watchlists":[]})"));
  EXPECT_EQ(*read_watchlists_json(app()), j(R"({"watchlists":[]})"));
}

TEST_F(StoreTest, SignedOutEveryOperationFails) {
  sign_out();
  EXPECT_EQ(test_support::failure_text_of([&] { (void)read_watchlists_json(app()); }), "not authenticated");
  EXPECT_EQ(test_support::failure_text_of([&] { write_watchlists_json(app(), JsonValue::object()); }), "not authenticated");
  EXPECT_EQ(test_support::failure_text_of([&] { purge_orphaned_watchlists(app(), {"a"}); }), "not authenticated");
  // With a user id but no key, the failure changes: being signed in takes both, and each is
  // reported separately.
  state->active_user_id.write(std::string("user-1"));
  EXPECT_EQ(test_support::failure_text_of([&] { (void)read_watchlists_json(app()); }), "master key not loaded");
}

TEST_F(StoreTest, APurgeWithNothingReferencedIsTakenForAFailedScan) {
  write_watchlists_json(app(), j(R"({"watchlists":[{"id":"a"},{"id":"b"},{"id":"c"}]})"));
  const std::string before = file_text(user_dir() / "watchlists.enc");
  CapturedLog log;
  // All three lists are empty and unreferenced, so without the safety rule this call would delete
  // every one of them. Instead it returns 0, logs a warning, and leaves the bytes alone without
  // making a backup.
  EXPECT_EQ(purge_orphaned_watchlists(app(), {}), 0u);
  const auto warned = log.containing("treating this as a failed document scan");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_NE(warned[0].find("original_count=3"), std::string::npos) << warned[0];
  EXPECT_EQ(file_text(user_dir() / "watchlists.enc"), before);
  EXPECT_TRUE(backups().empty());
}

TEST_F(StoreTest, APurgeKeepsReferencedUnnamedAndFilledListsAndBacksUpFirst) {
  write_watchlists_json(app(), j(R"({"watchlists":[{"id":"a"},{"id":"b","items":[{"symbol":"X"},{"symbol":"Y"}]},
                                                   {"id":"c","items":[]},{"title":"d"}],"other":1})"));
  const std::string before = file_text(user_dir() / "watchlists.enc");
  CapturedLog log;
  // Of four lists only c goes: a is referenced, b holds two items, and the last has no id to
  // compare with the references.
  EXPECT_EQ(purge_orphaned_watchlists(app(), {"a"}), 1u);
  // The purge writes back a document with the single key "watchlists", so "other" is gone from the
  // store; the backup still has it.
  EXPECT_EQ(stored(), j(R"({"watchlists":[{"id":"a"},{"id":"b","items":[{"symbol":"X"},{"symbol":"Y"}]},{"title":"d"}]})"));
  ASSERT_EQ(log.containing("holds data; keeping it").size(), 1u);
  EXPECT_NE(log.containing("holds data; keeping it")[0].find("watchlist_id=b"), std::string::npos);
  const auto copies = backups();
  // Stops the test here if the count differs, because the lines below index the first copy.
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_TRUE(std::regex_match(copies[0].filename().string(),
                               std::regex(R"(watchlists\.enc\.backup-\d{8}-\d{6})")));
  EXPECT_EQ(file_text(copies[0]), before) << "byte for byte, still encrypted";
  EXPECT_TRUE(log.has("purged empty watchlists"));

  // every unreferenced list holds data: nothing written, and an information line
  const std::string now = file_text(user_dir() / "watchlists.enc");
  // What remains is a, b and the list without an id, so there is nothing to remove. The retained
  // count of 1 in the log is b.
  EXPECT_EQ(purge_orphaned_watchlists(app(), {"a"}), 0u);
  EXPECT_EQ(file_text(user_dir() / "watchlists.enc"), now);
  EXPECT_NE(log.containing("kept unreferenced watchlists because they still hold data").at(0).find(
                "retained_with_items=1"),
            std::string::npos);
}

TEST_F(StoreTest, UpdatesTransformTheWholeDocumentUnderTheLock) {
  EXPECT_NO_THROW(update_watchlists_json(app(), [](const Document& d) -> std::optional<JsonValue> {
    // The callback receives an empty document when no store exists, and returning an empty
    // optional means no change.
    EXPECT_FALSE(d);
    return std::nullopt;
  }));
  EXPECT_FALSE(fs::exists(user_dir() / "watchlists.enc")) << "no change, nothing written";
  // No store exists yet, so the result can come only from the document passed in. The function is
  // applied to each list, and keys beside "watchlists", here "extra", are not carried over.
  update_each_watchlist(
      app(),
      [](JsonValue list) {
        list["metadata"] = {{"source", "eod"}};
        return list;
      },
      j(R"({"watchlists":[{"id":"a"}],"extra":true})"));
  EXPECT_EQ(stored(), j(R"({"watchlists":[{"id":"a","metadata":{"source":"eod"}}]})"))
      << "from what the caller read, as a document of the one key";

  // writers on many threads lose nothing
  write_watchlists_json(app(), j(R"({"watchlists":[]})"));
  std::vector<std::thread> writers;
  for (int i = 0; i < 8; ++i) {
    // The index is captured by value because the loop changes it while the threads run.
    writers.emplace_back([this, i] {
      // Reading, changing and writing must happen as one locked step. If two threads read the same
      // document, the later write would drop the other's list and fewer than 8 would remain.
      update_watchlists_json(app(), [i](const Document& d) -> std::optional<JsonValue> {
        JsonValue out = *d;
        out["watchlists"].push_back({{"id", std::to_string(i)}});
        return out;
      });
    });
  }
  for (auto& w : writers) w.join();
  // Only the number is checked, since the threads may append in any order.
  EXPECT_EQ(stored()["watchlists"].size(), 8u);
}

}  // namespace watchlist_store_test
