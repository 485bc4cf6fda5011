// The recall memory over a temporary sessions.db: the shared handle and its
// one purge per instance, scopes, the workspace list and deletion, pages of
// conversations with their cursors, the latest session, message windows;
// and a session written by the recorder read back.
#include "vesko/memory/recall/recall_memory.h"

#include <bson/bson.h>
#include <gtest/gtest.h>


#include "common/async/run_blocking.h"
#include "ordano/rollout/kevro_recorder.h"
#include "ordano/rollout/rollout_test_support.h"
#include "ordano/rollout/session_store.h"
#include "recall_fixtures.h"
#include "support/captured_log.h"
#include "support/temp_folder.h"
#include "vesko/memory/recall/view.h"

namespace {

using namespace recall_test;
using quenlor::async::run_blocking;
using quenlor::codec::BsonDocument;
using vesko::RecallId;
using vesko::RecallMemory;

// Passed as the purge delay: far longer than a test runs, so an instance built with it leaves raw
// reasoning items alone. Tests that want the purge pass zero milliseconds.
constexpr std::chrono::hours kNoPurge{1};

// Zero padding keeps the text at 36 characters plus the terminator, and makes a larger n sort
// later as text. The tests with equal times depend on that order: id(2) ranks above id(1).
RecallId id(int n) {
  char text[37];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
  return RecallId::from_string(text);
}

// Parses a JSON object into the document type the store takes. The text must be valid JSON. The
// parsed bson_t is owned here, so it is destroyed once its bytes have been handed over.
BsonDocument json_doc(const std::string& json) {
  bson_error_t error;
  bson_t* b = bson_new_from_json(reinterpret_cast<const std::uint8_t*>(json.data()), static_cast<ssize_t>(json.size()), &error);
  EXPECT_NE(b, nullptr) << error.message;
  BsonDocument out = BsonDocument::from_bytes(bson_get_data(b), b->len);
  bson_destroy(b);
  return out;
}

// One temporary database per test. Members are built in the order declared and destroyed in
// reverse: the path needs the folder, the memory needs the path, and the memory is gone before the
// folder is.
struct Store {
  test_support::TempFolder t;
  // The parent folder doubles as the recorder's home in the last test, which is how recorder and
  // memory meet at the same file.
  std::filesystem::path path = t / "home" / "sessions.db";
  RecallMemory memory{path, kNoPurge};

  // Goes through the same opener as the recorder rather than through memory, so helpers can write
  // and count without triggering anything in the RecallMemory under test.
  std::shared_ptr<quenlor::docstore::DocumentStore> db() { return ordano::open_sessions_db(path); }
  // ASSERT_TRUE leaves just this helper when it fails: the test is marked failed but continues in
  // its own body.
  void scope(const RecallId& session, const RecallId& workspace, const RecallId& project) {
    ASSERT_TRUE(run_blocking(memory.set_session_scope(session, workspace, project)).ok());
  }
  // Inserts a session record directly. Without `updated` the field is absent, not null. `last` is
  // spliced into the JSON unescaped, so a caller can pass JSON escapes but must not pass a bare
  // quote. This inserts and never updates: a second call for one session adds another record.
  void session(const RecallId& session_id, std::optional<std::string> updated, std::string last = "last") {
    std::string json = R"({"session_id": ")" + session_id.to_string() + R"(", "meta": {}, "last_message": ")" + last + "\"";
    if (updated) json += R"(, "updated_at": ")" + *updated + "\"";
    json += "}";
    db()->insert_one("sessions", json_doc(json));
  }
  // Stores the items with consecutive sequences from `first`, so two items starting at 10 become
  // 10 and 11. A later call for the same session must pass a `first` beyond those already used to
  // keep the sequence growing.
  void items(const RecallId& session_id, std::vector<ordano::RolloutItem> items, std::uint64_t first = 1) {
    std::vector<BsonDocument> documents;
    for (std::size_t i = 0; i < items.size(); ++i) {
      auto d = document(first + i, std::move(items[i]), session_id.to_string());
      d.id.reset();  // the store's own, growing with insertion
      documents.push_back(vesko::rollout_item_to_bson(d));
    }
    db()->insert_many("rollout_items", documents);
  }
  std::size_t count(std::string_view collection, const std::string& filter = "{}") {
    return db()->count(collection, json_doc(filter));
  }
  // ASSERT macros need a void function, so a failure is recorded with EXPECT and an empty page is
  // returned. The caller's own checks then fail too, instead of reading the value of a failed
  // result.
  vesko::ConversationsPage page(const RecallId& w, const RecallId& p, std::size_t limit,
                                std::optional<std::string> cursor = std::nullopt) {
    auto result = run_blocking(memory.list_conversations(w, p, limit, std::move(cursor)));
    EXPECT_TRUE(result.ok());
    return result.ok() ? std::move(result).value() : vesko::ConversationsPage{};
  }
  vesko::RecalledMessages messages(const RecallId& w, const RecallId& p, std::optional<RecallId> s, std::size_t n,
                                   std::optional<vesko::MessageId> cursor = std::nullopt) {
    auto result = run_blocking(memory.get_last_n_messages(w, p, s, n, cursor));
    EXPECT_TRUE(result.ok());
    return result.ok() ? std::move(result).value() : vesko::RecalledMessages{};
  }
};

std::vector<std::string> ids_of(const vesko::ConversationsPage& page) {
  std::vector<std::string> out;
  for (const auto& s : page.items) out.push_back(s.session_id);
  return out;
}

std::vector<std::string> texts_of(const std::vector<vesko::RecallMessage>& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages) out.push_back(m.text);
  return out;
}

TEST(RecallStore, OneHandleAndOnePurgePerInstance) {
  CapturedLog log;
  // The store's own memory has the long delay, so a purge seen below comes from `first` or
  // `second`.
  Store s;
  s.items(id(1), {raw_reasoning("r1"), agent("kept"), raw_reasoning("r2"), token_count()});
  // An item of another kind whose payload names the raw type is no event.
  s.db()->insert_one("rollout_items", json_doc(R"({"session_id": "x", "item": {"type": "response_item",)"
                                               R"( "payload": {"type": "agent_reasoning_raw_content"}}})"));
  // With no delay the purge starts on the first open. It runs in the background, hence the wait
  // for its log line before anything is counted.
  RecallMemory first(s.path, std::chrono::milliseconds(0));
  auto a = run_blocking(first.open_db());
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a.value().get(), s.db().get());
  ASSERT_TRUE(log.wait_for("legacy raw-reasoning rollout items"));
  EXPECT_EQ(log.containing("purged 2 legacy raw-reasoning rollout items in ").size(), 1u);
  // Five items were stored: four by items() and the response item. Two raw reasoning events are
  // gone, which leaves three.
  EXPECT_EQ(s.count("rollout_items"), 3u);
  // The survivor is the response item: its payload type matches, but its item type does not, so
  // the purge has to test both.
  EXPECT_EQ(s.count("rollout_items", R"({"item.payload.type": "agent_reasoning_raw_content"})"), 1u);
  // A second instance shares the handle and runs its own maintenance once.
  s.items(id(1), {raw_reasoning("r3")}, 10);
  // Opening `first` again must leave r3 in place, otherwise `second` would find nothing and the
  // log line for one purged item would never come.
  EXPECT_EQ(run_blocking(first.open_db()).value().get(), a.value().get());
  RecallMemory second(s.path, std::chrono::milliseconds(0));
  EXPECT_EQ(run_blocking(second.open_db()).value().get(), a.value().get());
  ASSERT_TRUE(log.wait_for("purged 1 legacy raw-reasoning rollout items in "));
  // Later opens of either start no purge: what is recorded now stays.
  s.items(id(1), {raw_reasoning("r4")}, 11);
  run_blocking(first.open_db());
  run_blocking(second.open_db());
  // The direct call reports how many items it removed. One means r4 was still there, so neither
  // reopening had purged it.
  EXPECT_EQ(RecallMemory::purge_legacy_raw_reasoning(*a.value()).value(), 1u);
  // Nothing to purge: nothing logged.
  const auto before = log.containing("purged").size();
  EXPECT_EQ(RecallMemory::purge_legacy_raw_reasoning(*a.value()).value(), 0u);
  EXPECT_EQ(log.containing("purged").size(), before);
}

TEST(RecallStore, AnUnopenablePathIsADatabaseError) {
  test_support::TempFolder t;
  t.file("file", "x");
  // "file" is a regular file, so no database can be created beneath it.
  RecallMemory memory(t / "file" / "sessions.db", kNoPurge);
  auto result = run_blocking(memory.open_db());
  ASSERT_FALSE(result.ok());
  // rfind with position 0 tests for a prefix, which leaves the storage library's own wording after
  // it free to vary.
  EXPECT_EQ(result.error().display().rfind("Database error: Failed to open Kevro: ", 0), 0u) << result.error().display();
  // The listing needs the database as well, so the same failure has to come back as an error and
  // not as an empty list.
  auto listed = run_blocking(memory.list_scoped_workspace_ids());
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(listed.error().kind(), vesko::VeskoError::Kind::DatabaseError);
}

TEST(RecallStore, ScopesMoveAndAreListedOnce) {
  Store s;
  s.scope(id(1), id(10), id(20));
  // Setting a scope again replaces the stored one: session 1 moves from workspace 10 to 11 and
  // keeps a single row.
  s.scope(id(1), id(11), id(21));
  s.scope(id(2), id(11), id(21));
  // Repeating an identical scope must add neither a row nor a second cache entry.
  s.scope(id(2), id(11), id(21));
  EXPECT_EQ(s.count("session_scopes", R"({"session_id": ")" + id(1).to_string() + "\"}"), 1u);
  EXPECT_EQ(s.count("session_scopes", R"({"session_id": ")" + id(2).to_string() + "\"}"), 1u);
  EXPECT_EQ(s.count("session_scopes", R"({"workspace_id": ")" + id(11).to_string() + "\"}"), 2u);
  const auto cache = run_blocking(s.memory.scope_cache_snapshot());
  // The cache differs from the stored rows here: the old key still lists session 1 after its move.
  // Code that needs the current scope cannot rely on the cache alone.
  EXPECT_EQ(cache.at({id(10), id(20)}), std::vector<std::string>{id(1).to_string()});
  EXPECT_EQ(cache.at({id(11), id(21)}), (std::vector<std::string>{id(1).to_string(), id(2).to_string()}));
  // A workspace that is no UUID, and a scope without project, are left out.
  s.db()->insert_one("session_scopes", json_doc(R"({"session_id": "s", "workspace_id": "nope", "project_id": "p"})"));
  s.db()->insert_one("session_scopes",
                     json_doc(R"({"session_id": "s", "workspace_id": ")" + id(9).to_string() + "\"}"));
  s.scope(id(3), id(5), id(20));
  // Ascending by id and without duplicates: 5 comes first although it was scoped last, and 11
  // appears once for its two sessions. Workspace 10 is missing because its one row moved, so the
  // list follows the stored rows and not the cache.
  EXPECT_EQ(run_blocking(s.memory.list_scoped_workspace_ids()).value(), (std::vector<RecallId>{id(5), id(11)}));
}

TEST(RecallStore, DeletingAWorkspaceRemovesItsSessionsOnly) {
  Store s;
  for (int n : {1, 2, 3}) {
    s.session(id(n), "2025-03-05T10:00:00.000Z");
    s.items(id(n), {user_event("q", 1), agent("a")});
  }
  s.scope(id(1), id(10), id(20));
  // Same workspace but another project, so the deletion has to cover all projects of workspace 10.
  // Session 3 shares project 20 with session 1 and must survive, which shows that the project
  // plays no part.
  s.scope(id(2), id(10), id(21));
  s.scope(id(3), id(11), id(20));
  // Without scopes nothing else is touched.
  EXPECT_EQ(run_blocking(s.memory.delete_workspace_conversations(id(12))).value(), 0u);
  EXPECT_EQ(s.count("rollout_items"), 6u);
  EXPECT_EQ(s.count("sessions"), 3u);
  // The result is the number of sessions, not of documents: 2 here, while four rollout items go as
  // well.
  EXPECT_EQ(run_blocking(s.memory.delete_workspace_conversations(id(10))).value(), 2u);
  EXPECT_EQ(s.count("session_scopes"), 1u);
  EXPECT_EQ(s.count("rollout_items"), 2u);
  EXPECT_EQ(s.count("sessions"), 1u);
  EXPECT_EQ(s.count("sessions", R"({"session_id": ")" + id(3).to_string() + "\"}"), 1u);
  const auto cache = run_blocking(s.memory.scope_cache_snapshot());
  // Both cache keys of workspace 10, one per project, are dropped, and the key of workspace 11
  // remains.
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(run_blocking(s.memory.list_scoped_workspace_ids()).value(), std::vector<RecallId>{id(11)});
}

TEST(RecallStore, PagesOfConversations) {
  Store s;
  const RecallId w = id(100), p = id(200);
  EXPECT_TRUE(s.page(w, p, 20).items.empty());
  EXPECT_FALSE(s.page(w, p, 20).next_cursor);
  for (int n = 1; n <= 3; ++n) {
    s.scope(id(n), w, p);
    s.session(id(n), "2025-03-05T10:00:0" + std::to_string(n) + ".000Z");
  }
  // Newest first. The page is exactly full, yet the next check finds no cursor: one is given when
  // more conversations follow, not whenever the limit is reached.
  EXPECT_EQ(ids_of(s.page(w, p, 3)), (std::vector<std::string>{id(3).to_string(), id(2).to_string(), id(1).to_string()}));
  EXPECT_FALSE(s.page(w, p, 3).next_cursor);
  // A limit of zero gives no cursor either, since there is no last item for it to name.
  const auto zero = s.page(w, p, 0);
  EXPECT_TRUE(zero.items.empty());
  EXPECT_FALSE(zero.next_cursor);
  const auto first = s.page(w, p, 2);
  ASSERT_TRUE(first.next_cursor);
  // The cursor names the last conversation listed, as time, bar and session id. The time is
  // written with an offset and without the zero milliseconds, unlike the stored "10:00:02.000Z".
  EXPECT_EQ(*first.next_cursor, "2025-03-05T10:00:02+00:00|" + id(2).to_string());
  const auto second = s.page(w, p, 2, first.next_cursor);
  EXPECT_EQ(ids_of(second), std::vector<std::string>{id(1).to_string()});
  EXPECT_FALSE(second.next_cursor);
  // An unusable cursor is ignored and the first page comes back, not an error. The three cases are
  // no separator, an empty time and an empty session id.
  for (const char* cursor : {"no bar", "|" "00000000-0000-4000-8000-000000000002", "2025-03-05T10:00:02+00:00|"}) {
    EXPECT_EQ(ids_of(s.page(w, p, 2, std::string(cursor))), ids_of(first)) << cursor;
  }
  // Another project's conversations are not listed.
  s.scope(id(9), w, id(201));
  // Newer than the other three, so it would head the list if the project were not part of the
  // filter.
  s.session(id(9), "2025-03-05T11:00:00.000Z");
  EXPECT_EQ(s.page(w, p, 20).items.size(), 3u);
}

TEST(RecallStore, SummariesWithoutTimeOrText) {
  Store s;
  const RecallId w = id(100), p = id(200);
  s.scope(id(1), w, p);
  s.scope(id(2), w, p);
  // No updated_at at all: the conversation must still be listed, after those that have a time.
  s.session(id(1), std::nullopt, "kept");
  s.session(id(2), "2025-03-05T10:00:00.000Z", " \\n \\n");  // JSON escapes: spaces and line feeds
  // Taken before the page is read, as a lower bound for the time filled in for the missing one.
  const auto before = std::chrono::system_clock::now();
  const auto page = s.page(w, p, 20);
  ASSERT_EQ(ids_of(page), (std::vector<std::string>{id(2).to_string(), id(1).to_string()}));
  // Text that is nothing but white space counts as no last message.
  EXPECT_EQ(page.items[0].last_message, std::nullopt);
  EXPECT_EQ(page.items[1].last_message, "kept");
  // A missing time is reported as the time of reading. It is filled in after sorting, otherwise
  // this conversation would come first and not last.
  EXPECT_GE(page.items[1].updated_at, std::chrono::time_point_cast<std::chrono::nanoseconds>(before));
  EXPECT_EQ(vesko::conversations_page_payload(page)["items"][0]["last_message"], nullptr);
}

// Two conversations updated in one millisecond on both sides of a page's
// end: the cursor's time compares in the stored form, so each is listed once.
TEST(RecallStore, TheSameMillisecondAcrossAPageBoundary) {
  const RecallId w = id(100), p = id(200);
  // The whole second is the delicate case: its cursor reads "10:00:00+00:00" while the record
  // holds "10:00:00.000Z". Compared as plain text the record would sort above the cursor, and
  // id(1) would be missing from the second page.
  for (const char* at : {"2025-03-05T10:00:00.500Z", "2025-03-05T10:00:00.000Z"}) {
    SCOPED_TRACE(at);
    // A new database for each time, so the two rounds cannot see each other's sessions.
    Store one;
    one.scope(id(1), w, p);
    one.scope(id(2), w, p);
    one.session(id(1), at);
    one.session(id(2), at);
    const auto first = one.page(w, p, 1);
    ASSERT_TRUE(first.next_cursor);
    // Equal times are ordered by session id, larger first. The cursor carries that id so the next
    // page can resume within the same millisecond.
    EXPECT_EQ(ids_of(first), std::vector<std::string>{id(2).to_string()});
    const auto second = one.page(w, p, 1, first.next_cursor);
    EXPECT_EQ(ids_of(second), std::vector<std::string>{id(1).to_string()});
    EXPECT_FALSE(second.next_cursor);
  }
}

TEST(RecallStore, TheLatestRecordedSession) {
  Store s;
  const RecallId w = id(100), p = id(200);
  // No session is a successful result without a value, not an error.
  EXPECT_EQ(run_blocking(s.memory.latest_nonempty_session_id(w, p)).value(), std::nullopt);
  s.scope(id(1), w, p);
  s.scope(id(2), w, p);
  s.scope(id(3), w, p);  // nothing recorded: never the latest
  s.session(id(2), "2025-03-05T10:00:00.000Z");
  // Inserted after id(2) with the same time, so if insertion order decided, id(1) would win. The
  // larger id does, as in the conversation list.
  s.session(id(1), "2025-03-05T10:00:00.000Z");
  EXPECT_EQ(run_blocking(s.memory.latest_nonempty_session_id(w, p)).value(), id(2));
  // One millisecond is enough to outweigh the larger id.
  s.session(id(1), "2025-03-05T10:00:00.001Z");
  EXPECT_EQ(run_blocking(s.memory.latest_nonempty_session_id(w, p)).value(), id(1));
}

TEST(RecallStore, MessagesOfTheLatestOrANamedSession) {
  Store s;
  const RecallId w = id(100), p = id(200);
  // Without a session id the latest one is looked up first. If there is none, the result has
  // neither session nor messages, and the call still succeeds.
  const auto none = s.messages(w, p, std::nullopt, 10);
  EXPECT_EQ(none.session_id, std::nullopt);
  EXPECT_TRUE(none.messages.empty());
  s.scope(id(1), w, p);
  s.session(id(1), "2025-03-05T10:00:00.000Z");
  s.items(id(1), {user_event("q1", 2), agent("a1"), user_event("q2", 2), agent("a2")});
  const auto latest = s.messages(w, p, std::nullopt, 10);
  EXPECT_EQ(latest.session_id, id(1));
  // Messages come back oldest first, although the window is taken from the newest end.
  EXPECT_EQ(texts_of(latest.messages), (std::vector<std::string>{"q1", "a1", "q2", "a2"}));
  EXPECT_TRUE(s.messages(w, p, id(1), 0).messages.empty());
  // Before the second question: only older items, and the view prepends.
  const auto older = s.messages(w, p, id(1), 10, latest.messages[2].id);
  EXPECT_EQ(texts_of(older.messages), (std::vector<std::string>{"q1", "a1"}));
  EXPECT_EQ(vesko::messages_payload(older, true)["action"], "prepend");
  EXPECT_EQ(vesko::messages_payload(latest, false)["action"], "replace");
}

// A cursor behind the newest windows: the window widens until it reaches
// the messages before it; past 32768 items the whole session is read.
TEST(RecallStore, WindowsWidenToReachOlderMessages) {
  Store s;
  const RecallId w = id(100), p = id(200);
  std::vector<ordano::RolloutItem> items{user_event("q1", 2), agent("a1"), user_event("q2", 2)};
  // Token counts yield no message but do take up room in a window, so they push the three real
  // messages far from the newest end.
  for (int i = 0; i < 1500; ++i) items.push_back(token_count());
  // A named session is read from its items alone: this test sets no scope and inserts no session
  // record.
  s.items(id(1), items);
  const auto all = s.messages(w, p, id(1), 5);
  ASSERT_EQ(texts_of(all.messages), (std::vector<std::string>{"q1", "a1", "q2"}));
  const auto before = s.messages(w, p, id(1), 2, all.messages[2].id);
  EXPECT_EQ(texts_of(before.messages), (std::vector<std::string>{"q1", "a1"}));

  std::vector<ordano::RolloutItem> long_tail{user_event("first", 5), agent("answer")};
  // 33000 trailing items exceed the 32768 limit, so no widened window reaches the two messages and
  // the full read has to find them.
  for (int i = 0; i < 33000; ++i) long_tail.push_back(token_count());
  s.items(id(2), long_tail);
  // A limit of 1 returns the question together with its answer, so the limit does not count single
  // messages.
  EXPECT_EQ(texts_of(s.messages(w, p, id(2), 1).messages), (std::vector<std::string>{"first", "answer"}));
}

// What the recorder writes reads back: two recall memories and the
// recorder share one handle.
TEST(RecallStore, ASessionTheRecorderWrote) {
  Store s;
  // The home is the folder that holds sessions.db, so the recorder opens the very file the
  // memories use.
  const ordano::Config config = rollout_test::home_config(s.path.parent_path(), true);
  const auto session = ordano::ConversationId::new_id();
  const RecallId w = id(100), p = id(200);
  {
    auto recorder = ordano::KevroRolloutRecorder::create(config, {session, std::nullopt, {}}, rollout_test::startup_pool());
    // The user's text is recorded twice, as a response item and as an event, and the agent's reply
    // arrives in two pieces. The recall has to give one message for each side.
    rollout_test::run(recorder.record_items({message_item("user", {"Hello", "ctx"}, 5), user_event("Hello", 5),
                                           agent("Hi "), agent("there"), raw_reasoning("hidden")}));
    // Shutdown has to finish before the reads below, so that what was recorded is in the database
    // by then.
    rollout_test::run(recorder.shutdown());
  }
  // Nothing here calls s.session(): the record that the page lists is the recorder's own work, and
  // just the scope is added.
  s.scope(session, w, p);
  RecallMemory other(s.path, kNoPurge);
  EXPECT_EQ(run_blocking(other.open_db()).value().get(), s.db().get());
  const auto page = s.page(w, p, 20);
  ASSERT_EQ(ids_of(page), std::vector<std::string>{session.to_string()});
  // Read through the instance that never set a scope, so the scope has to come from the database
  // and not from the cache of s.memory.
  const auto recalled = run_blocking(other.get_last_n_messages(w, p, std::nullopt, 10, std::nullopt)).value();
  EXPECT_EQ(recalled.session_id, session);
  // The parts of the user message are joined with a line feed, the agent pieces without a
  // separator. The duplicate event and the raw reasoning do not appear.
  EXPECT_EQ(texts_of(recalled.messages), (std::vector<std::string>{"Hello\nctx", "Hi there"}));
}

}  // namespace
