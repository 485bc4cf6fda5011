// The document store over RocksDB: inserts and their ids, equality finds
// with sort and limit, "$in" and dotted paths, counts and deletions, the
// equality indexes (the same answers as a scan, kept with every write,
// built once for an older store), "$set" updates, collections kept apart,
// what survives a reopen, and the modes of its files.
#include "common/docstore/docstore.h"

#include <bson/bson.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <thread>

#include "support/temp_folder.h"

namespace {

using quenlor::codec::BsonDocument;
using quenlor::docstore::DocStoreError;
using quenlor::docstore::DocumentStore;

// A document from canonical extended JSON.
BsonDocument doc(const std::string& json) {
  bson_error_t error;
  bson_t* b = bson_new_from_json(reinterpret_cast<const std::uint8_t*>(json.data()), json.size(), &error);
  EXPECT_NE(b, nullptr) << error.message;
  BsonDocument out = BsonDocument::from_bytes(bson_get_data(b), b->len);
  bson_destroy(b);
  return out;
}

// The document as relaxed JSON without its _id, for comparisons.
std::string json(const BsonDocument& d) {
  bson_t copy;
  bson_init(&copy);
  bson_copy_to_excluding_noinit(d.get(), &copy, "_id", nullptr);
  char* text = bson_as_relaxed_extended_json(&copy, nullptr);
  std::string out = text;
  bson_free(text);
  bson_destroy(&copy);
  return out;
}

std::vector<std::string> all(quenlor::docstore::Cursor cursor) {
  std::vector<std::string> out;
  while (auto d = cursor.next()) out.push_back(json(*d));
  return out;
}

unsigned mode(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(DocumentStore, InsertGivesAnObjectIdFirst) {
  test_support::TempFolder t;
  auto store = DocumentStore::open(t / "db");
  const std::string id = store->insert_one("c", doc(R"({"k": "v"})"));
  EXPECT_EQ(id.size(), 24u);
  const auto found = store->find_one("c", doc(R"({"k": "v"})"));
  ASSERT_TRUE(found);
  bson_iter_t it;
  ASSERT_TRUE(bson_iter_init(&it, found->get()) && bson_iter_next(&it));
  EXPECT_STREQ(bson_iter_key(&it), "_id");
  ASSERT_TRUE(BSON_ITER_HOLDS_OID(&it));
  char hex[25];
  bson_oid_to_string(bson_iter_oid(&it), hex);
  EXPECT_EQ(hex, id);
  // An id given is kept; the same one twice, or one of another kind, is refused.
  store->insert_one("c", doc(R"({"_id": {"$oid": "65f000000000000000000001"}, "k": "w"})"));
  EXPECT_THROW(store->insert_one("c", doc(R"({"_id": {"$oid": "65f000000000000000000001"}})")), DocStoreError);
  EXPECT_THROW(store->insert_one("c", doc(R"({"_id": 7})")), DocStoreError);
  EXPECT_THROW(store->insert_one("", doc("{}")), DocStoreError);
}

// A batch is all or nothing: an _id given twice in it, or one already
// stored, refuses the whole batch and leaves the stored documents as they were.
TEST(DocumentStore, InsertManyRefusesARepeatedIdAndStoresNothing) {
  test_support::TempFolder t;
  auto store = DocumentStore::open(t / "db");
  store->insert_one("c", doc(R"({"_id": {"$oid": "65f000000000000000000001"}, "k": "stored"})"));
  struct Case {
    const char* what;
    std::vector<std::string> batch;
    const char* error;
  };
  for (const Case& c : {Case{"twice in the batch",
                             {R"({"_id": {"$oid": "65f000000000000000000002"}, "k": "one"})", R"({"k": "free"})",
                              R"({"_id": {"$oid": "65f000000000000000000002"}, "k": "two"})"},
                             "duplicate _id 65f000000000000000000002"},
                        Case{"already stored",
                             {R"({"k": "free"})", R"({"_id": {"$oid": "65f000000000000000000001"}, "k": "new"})"},
                             "duplicate _id 65f000000000000000000001"}}) {
    std::vector<BsonDocument> documents;
    for (const auto& text : c.batch) documents.push_back(doc(text));
    try {
      store->insert_many("c", documents);
      ADD_FAILURE() << c.what << ": stored";
    } catch (const DocStoreError& e) {
      EXPECT_STREQ(e.what(), c.error) << c.what;
    }
    EXPECT_EQ(all(store->find("c", doc("{}"))), std::vector<std::string>{R"({ "k" : "stored" })"}) << c.what;
  }
}

TEST(DocumentStore, FindsByEqualityWithSortAndLimit) {
  test_support::TempFolder t;
  auto store = DocumentStore::open(t / "db");
  store->insert_one("items", doc(R"({"s": "a", "n": 2, "tag": "first two"})"));
  store->insert_one("items", doc(R"({"s": "b", "n": 9})"));
  store->insert_one("items", doc(R"({"s": "a", "n": {"$numberLong": "7"}})"));
  store->insert_one("items", doc(R"({"s": "a", "n": 2, "tag": "second two"})"));
  store->insert_one("items", doc(R"({"s": "a"})"));
  // A collection whose name begins with the other's is another collection.
  store->insert_one("items2", doc(R"({"s": "a", "n": 100})"));

  EXPECT_EQ(all(store->find("items", doc(R"({"s": "a"})"))).size(), 4u);
  EXPECT_EQ(all(store->find("items", doc(R"({"s": "zzz"})"))).size(), 0u);
  EXPECT_EQ(all(store->find("never", doc(R"({"s": "a"})"))).size(), 0u);
  // 32-bit 2 equals 64-bit 2 and the double 2.0; the missing "n" sorts first.
  EXPECT_EQ(all(store->find("items", doc(R"({"n": {"$numberLong": "2"}})"))).size(), 2u);
  EXPECT_EQ(all(store->find("items", doc(R"({"n": 2.0})"))).size(), 2u);

  const auto by_n = [&](int direction, std::optional<std::size_t> limit) {
    return all(store->find("items", doc(R"({"s": "a"})"), {doc(R"({"n": )" + std::to_string(direction) + "}"), limit}));
  };
  EXPECT_EQ(by_n(-1, 1), std::vector<std::string>{R"({ "s" : "a", "n" : 7 })"});
  // Stable: the two 2s keep the order they were stored in.
  EXPECT_EQ(by_n(1, std::nullopt),
            (std::vector<std::string>{R"({ "s" : "a" })", R"({ "s" : "a", "n" : 2, "tag" : "first two" })",
                                      R"({ "s" : "a", "n" : 2, "tag" : "second two" })", R"({ "s" : "a", "n" : 7 })"}));
  EXPECT_EQ(by_n(-1, std::nullopt)[1], R"({ "s" : "a", "n" : 2, "tag" : "first two" })");
  // Without a sort the limit takes the first stored.
  EXPECT_EQ(all(store->find("items", doc(R"({"s": "a"})"), {std::nullopt, 2})).size(), 2u);
  EXPECT_THROW(store->find("items", doc("{}"), {doc(R"({"n": 2})"), std::nullopt}), DocStoreError);
  // An empty filter matches everything of the collection.
  EXPECT_EQ(all(store->find("items", doc("{}"))).size(), 5u);
}

TEST(DocumentStore, SetUpdatesTheFirstMatchOnly) {
  test_support::TempFolder t;
  auto store = DocumentStore::open(t / "db");
  store->insert_one("s", doc(R"({"id": "x", "a": 1, "b": "old"})"));
  store->insert_one("s", doc(R"({"id": "x", "a": 5})"));
  EXPECT_TRUE(store->update_one("s", doc(R"({"id": "x"})"), doc(R"({"$set": {"b": "new", "c": true}})")));
  EXPECT_EQ(all(store->find("s", doc(R"({"id": "x"})"))),
            (std::vector<std::string>{R"({ "id" : "x", "a" : 1, "b" : "new", "c" : true })",
                                      R"({ "id" : "x", "a" : 5 })"}));
  EXPECT_FALSE(store->update_one("s", doc(R"({"id": "none"})"), doc(R"({"$set": {"a": 2}})")));
  // By id: the document the id names, found by its key.
  const std::string id = store->insert_one("s", doc(R"({"id": "y", "a": 1})"));
  EXPECT_TRUE(store->update_by_id("s", id, doc(R"({"$set": {"a": 3}})")));
  EXPECT_EQ(all(store->find("s", doc(R"({"id": "y"})"))), std::vector<std::string>{R"({ "id" : "y", "a" : 3 })"});
  EXPECT_FALSE(store->update_by_id("s", "65f000000000000000000009", doc(R"({"$set": {"a": 3}})")));
  EXPECT_FALSE(store->update_by_id("other", id, doc(R"({"$set": {"a": 3}})")));
  EXPECT_THROW(store->update_by_id("s", "not-an-id", doc(R"({"$set": {"a": 3}})")), DocStoreError);
  EXPECT_EQ(all(store->find("s", doc("{}"))).size(), 3u);
  for (const char* bad : {R"({"a": 1})", R"({"$set": 1})", R"({"$set": {"a": 1}, "$inc": {"a": 1}})",
                          R"({"$set": {"_id": 1}})"}) {
    EXPECT_THROW(store->update_one("s", doc(R"({"id": "x"})"), doc(bad)), DocStoreError) << bad;
  }
}

TEST(DocumentStore, UpdatesFromManyThreadsAreNotLost) {
  test_support::TempFolder t;
  auto store = DocumentStore::open(t / "db");
  store->insert_one("s", doc(R"({"id": "x"})"));
  std::vector<std::thread> threads;
  for (int k = 0; k < 8; ++k) {
    threads.emplace_back([&, k] {
      for (int i = 0; i < 20; ++i) {
        store->update_one("s", doc(R"({"id": "x"})"),
                          doc(R"({"$set": {"k)" + std::to_string(k) + R"(": )" + std::to_string(i) + "}}"));
      }
    });
  }
  for (auto& th : threads) th.join();
  const auto found = store->find_one("s", doc(R"({"id": "x"})"));
  ASSERT_TRUE(found);
  for (int k = 0; k < 8; ++k) {
    bson_iter_t it;
    ASSERT_TRUE(bson_iter_init_find(&it, found->get(), ("k" + std::to_string(k)).c_str())) << k;
    EXPECT_EQ(bson_iter_int32(&it), 19);
  }
}

TEST(DocumentStore, DocumentsSurviveAReopenAndStayPrivate) {
  test_support::TempFolder t;
  const mode_t old = ::umask(0);
  {
    auto store = DocumentStore::open(t / "db");
    store->insert_one("c", doc(R"({"k": "kept"})"));
  }
  ::umask(old);
  EXPECT_EQ(mode(t / "db"), 0700u);
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(t / "db")) {
    if (entry.is_regular_file()) {
      EXPECT_EQ(mode(entry.path()), 0600u) << entry.path();
      ++files;
    }
  }
  EXPECT_GT(files, 0u);
  auto again = DocumentStore::open(t / "db");
  EXPECT_TRUE(again->find_one("c", doc(R"({"k": "kept"})")));
}

TEST(DocumentStore, AFolderThatCannotBeADatabaseFails) {
  test_support::TempFolder t;
  t.file("file", "x");
  EXPECT_THROW(DocumentStore::open(t / "file"), DocStoreError);
}

// sync() is the store's durable step: it reaches the disk, and what it
// covered reads back after a reopen.
TEST(DocumentStore, SyncPutsTheLogOnTheDisk) {
  test_support::TempFolder t;
  {
    auto store = DocumentStore::open(t / "db");
    store->insert_one("c", doc(R"({"k": 1})"));
    const std::uint64_t before = quenlor::docstore::log_syncs();
    store->sync();
    EXPECT_GT(quenlor::docstore::log_syncs(), before);
  }
  auto reopened = DocumentStore::open(t / "db");
  EXPECT_TRUE(reopened->find_one("c", doc(R"({"k": 1})")));
}

// The filters of a find, a count and a deletion: equality, "$in", dotted
// paths into embedded documents; each against the same documents with
// the keys indexed and without.
TEST(DocumentStore, FiltersMatchTheSameWithAndWithoutAnIndex) {
  test_support::TempFolder t;
  const std::vector<std::string> stored{
      R"({"s": "a", "n": 1, "item": {"type": "event_msg", "payload": {"type": "agent_message"}}})",
      R"({"s": "b", "n": 2, "item": {"type": "event_msg", "payload": {"type": "agent_reasoning_raw_content"}}})",
      R"({"s": "a", "n": 3, "item": {"type": "response_item", "payload": {"type": "agent_reasoning_raw_content"}}})",
      R"({"s": 7, "n": 4})",
      R"({"n": 5})",
      R"({"s": "c", "n": 6, "item": {"type": "event_msg", "payload": {"type": "agent_reasoning_raw_content"}}})",
  };
  auto plain = DocumentStore::open(t / "plain");
  auto indexed = DocumentStore::open(t / "indexed", {{"c", "s"}, {"c", "n"}});
  for (const auto& text : stored) {
    plain->insert_one("c", doc(text));
    indexed->insert_one("c", doc(text));
  }
  struct Case {
    const char* filter;
    std::vector<int> ns;
  };
  for (const Case& c : {
           Case{R"({"s": "a"})", {1, 3}},
           Case{R"({"s": {"$in": ["b", "c", "b"]}})", {2, 6}},
           Case{R"({"s": {"$in": []}})", {}},
           Case{R"({"s": {"$in": ["a", 7]}})", {1, 3, 4}},
           Case{R"({"s": 7})", {4}},
           Case{R"({"s": null})", {5}},
           Case{R"({"s": "a", "n": 3})", {3}},
           Case{R"({"item.type": "event_msg", "item.payload.type": "agent_reasoning_raw_content"})", {2, 6}},
           Case{R"({"item.payload.type": {"$in": ["agent_message"]}})", {1}},
           Case{R"({"item.missing.type": "x"})", {}},
           Case{R"({})", {1, 2, 3, 4, 5, 6}},
       }) {
    for (auto* store : {plain.get(), indexed.get()}) {
      std::vector<int> ns;
      auto cursor = store->find("c", doc(c.filter));
      while (auto d = cursor.next()) {
        bson_iter_t it;
        ASSERT_TRUE(bson_iter_init_find(&it, d->get(), "n"));
        ns.push_back(bson_iter_int32(&it));
      }
      EXPECT_EQ(ns, c.ns) << c.filter << (store == plain.get() ? " (scan)" : " (index)");
      EXPECT_EQ(store->count("c", doc(c.filter)), c.ns.size()) << c.filter;
    }
  }
  for (const char* bad : {R"({"s": {"$nin": ["a"]}})", R"({"s": {"$in": "a"}})", R"({"s": {"$in": ["a"], "$x": 1}})"}) {
    EXPECT_THROW(plain->find("c", doc(bad)), DocStoreError) << bad;
    EXPECT_THROW(indexed->count("c", doc(bad)), DocStoreError) << bad;
  }
  EXPECT_THROW(DocumentStore::open(t / "bad", {{"c", "a.b"}}), DocStoreError);
}

// A deletion removes every match in one commit and says how many; the
// index forgets them, and follows an update that changes an indexed key.
TEST(DocumentStore, DeletionsAndUpdatesKeepTheIndex) {
  test_support::TempFolder t;
  auto store = DocumentStore::open(t / "db", {{"c", "s"}});
  for (const char* text : {R"({"s": "a", "k": 1})", R"({"s": "b", "k": 2})", R"({"s": "a", "k": 3})",
                           R"({"s": "c", "k": 4})"}) {
    store->insert_one("c", doc(text));
  }
  EXPECT_EQ(store->delete_many("c", doc(R"({"s": "a"})")), 2u);
  EXPECT_EQ(store->delete_many("c", doc(R"({"s": "a"})")), 0u);
  EXPECT_EQ(store->count("c", doc(R"({"s": "a"})")), 0u);
  EXPECT_EQ(store->count("c", doc("{}")), 2u);
  ASSERT_TRUE(store->update_one("c", doc(R"({"s": "b"})"), doc(R"({"$set": {"s": "z"}})")));
  EXPECT_EQ(store->count("c", doc(R"({"s": "b"})")), 0u);
  EXPECT_EQ(all(store->find("c", doc(R"({"s": "z"})"))), std::vector<std::string>{R"({ "s" : "z", "k" : 2 })"});
  EXPECT_EQ(store->delete_many("c", doc(R"({"s": {"$in": ["z", "c"]}})")), 2u);
  EXPECT_EQ(store->count("c", doc("{}")), 0u);
}

// A store written without an index gets it built the first time it is
// opened with it declared; later writes keep it.
TEST(DocumentStore, AnIndexIsBuiltOnceForAnOlderStore) {
  test_support::TempFolder t;
  {
    auto store = DocumentStore::open(t / "db");
    store->insert_one("c", doc(R"({"s": "a", "k": 1})"));
    store->insert_one("c", doc(R"({"s": "b", "k": 2})"));
  }
  {
    auto store = DocumentStore::open(t / "db", {{"c", "s"}});
    EXPECT_EQ(all(store->find("c", doc(R"({"s": "a"})"))), std::vector<std::string>{R"({ "s" : "a", "k" : 1 })"});
    store->insert_one("c", doc(R"({"s": "a", "k": 3})"));
  }
  auto store = DocumentStore::open(t / "db", {{"c", "s"}});
  EXPECT_EQ(store->count("c", doc(R"({"s": "a"})")), 2u);
  EXPECT_EQ(store->count("c", doc(R"({"s": "b"})")), 1u);
}

// The ids one process makes only rise, from any thread: a collection scans
// in the order its documents were inserted.
TEST(DocumentStore, ObjectIdsOnlyRise) {
  test_support::TempFolder t;
  auto store = DocumentStore::open(t / "db");
  std::vector<std::vector<std::string>> ids(4);
  std::vector<std::thread> threads;
  for (auto& mine : ids) {
    threads.emplace_back([&store, &mine] {
      for (int i = 0; i < 500; ++i) mine.push_back(store->insert_one("c", doc(R"({"k": 1})")));
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<std::string> every;
  for (const auto& mine : ids) {
    EXPECT_TRUE(std::is_sorted(mine.begin(), mine.end()));
    every.insert(mine.begin(), mine.end());
  }
  EXPECT_EQ(every.size(), 2000u);
}

}  // namespace
