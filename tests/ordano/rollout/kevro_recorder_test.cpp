// The document-store recorder and the session database: the documents a
// session gets, titles and previews, numbering across resumes, loading a
// session back, and the database's folder.
#include "ordano/rollout/kevro_recorder.h"

#include <bson/bson.h>
#include <gtest/gtest.h>

#include <future>
#include <limits>

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "ordano/rollout/rollout_error.h"
#include "ordano/rollout/session_store.h"
#include "ordano/rollout/unified_recorder.h"
#include "rollout_test_support.h"
#include "support/scoped_env.h"

namespace {

using namespace rollout_test;
using ordano::KevroRolloutRecorder;
using quenlor::codec::BsonDocument;
using test_support::TempFolder;

// The length is read from event.message after the move, so it counts the bytes of the text the
// event really holds. That length marks the text as typed by the user; tests that expect a title
// or a first message build their event here.
ordano::RolloutItem typed_user_message(std::string text) {
  ordano::UserMessageEvent event;
  event.message = std::move(text);
  event.metadata = ordano::ContentMetadata{};
  event.metadata->raw_prompt_length = event.message.size();
  return event_item(ordano::EventMsg{std::move(event)});
}

// Differs from typed_user_message just in leaving the metadata unset. The recorder takes such an
// event for a made-up message and does not store it.
ordano::RolloutItem untyped_user_message(std::string text) {
  ordano::UserMessageEvent event;
  event.message = std::move(text);
  return event_item(ordano::EventMsg{std::move(event)});
}

// Builds a response item, not an event, to reach the other way a user's text can arrive. The typed
// length is a fixed 5 whatever the part holds: "  Part one" has 10 bytes and is still used whole,
// so its presence matters and not its value.
ordano::RolloutItem user_item(std::vector<std::string> parts, bool typed) {
  ordano::ResponseItem::Message message;
  message.role = "user";
  for (auto& p : parts) {
    ordano::ContentItem::InputText text{std::move(p), std::nullopt};
    if (typed) text.metadata = ordano::ContentMetadata{std::nullopt, 5, std::nullopt};
    message.content.push_back(ordano::ContentItem{std::move(text)});
  }
  return ordano::RolloutItem{ordano::ResponseItem{std::move(message)}};
}

// A home of its own per test, outside any repository.
struct KevroHome {
  // Has to stay the first member: the members below are initialised in order of declaration and
  // take their paths from it.
  TempFolder t;
  // Git does not search above a directory listed here, so a repository that happens to enclose the
  // temporary folder cannot fill in the git field that NewSessionDocument expects to be null.
  test_support::ScopedEnv ceiling{"GIT_CEILING_DIRECTORIES", t.path().native()};
  ordano::Config config = home_config(t / "home", true);
  // Chosen before any recorder exists, so that create, resume and the lookups below all speak of
  // the same session.
  ordano::ConversationId id = ordano::ConversationId::new_id();

  KevroRolloutRecorder create() { return KevroRolloutRecorder::create(config, {id, std::nullopt, {}}, startup_pool()); }
  // Opens by path on each call. One folder has one shared handle (see
  // OneHandlePerFolderAndAPrivateFolder), so this reads through the same store the recorder writes
  // to.
  std::shared_ptr<quenlor::docstore::DocumentStore> db() {
    return ordano::open_sessions_db(ordano::get_sessions_db_path(config.ordano_home));
  }
  // EXPECT does not end the test, so a session that is not found must still yield a value: an
  // empty document, in which text() then finds no key.
  BsonDocument session() {
    auto found = db()->find_one(ordano::kSessionsCollection, ordano::session_filter(id));
    EXPECT_TRUE(found);
    return found ? *found : BsonDocument();
  }
  // No value means the key is not in the document. A key that is there must hold a string, since
  // bson_iter_utf8 gives a null pointer for other types, null included, and std::string cannot be
  // built from that.
  std::optional<std::string> text(const char* key) {
    // Kept in a local because the iterator points into this document's buffer and would dangle if
    // it were a temporary.
    const auto d = session();
    bson_iter_t it;
    if (!bson_iter_init_find(&it, d.get(), key)) return std::nullopt;
    return std::string(bson_iter_utf8(&it, nullptr));
  }
  // Keeps the cursor's order and does no sorting by number, so a test that compares positions with
  // sequence numbers also checks the order in which the items were stored.
  std::vector<ordano::RolloutItemDocument> items() {
    std::vector<ordano::RolloutItemDocument> out;
    auto cursor = db()->find(ordano::kRolloutItemsCollection, ordano::session_filter(id));
    while (auto d = cursor.next()) out.push_back(ordano::rollout_item_document_from_bson(*d));
    return out;
  }
};

TEST(KevroRecorder, NewSessionDocument) {
  KevroHome h;
  auto recorder = h.create();
  // The start-up runs on the pool; waiting for the flush makes sure that the session document is
  // written before it is read.
  run(recorder.flush());
  const auto d = ordano::session_document_from_bson(h.session());
  EXPECT_EQ(d.session_id, h.id);
  EXPECT_EQ(d.meta.cli_version, "0.0.0");
  EXPECT_EQ(d.git, std::nullopt);
  EXPECT_EQ(d.created_at, d.updated_at);
  // Tests the optionals for presence, not for content: a key stored with an empty string would
  // fail here too.
  EXPECT_FALSE(h.text("last_message") || h.text("first_user_message") || h.text("title"));
  bson_iter_t it;
  const auto raw = h.session();
  // Looks at the raw BSON because the decoded nullopt above does not show how it was stored: git
  // has to be there as an explicit null.
  ASSERT_TRUE(bson_iter_init_find(&it, raw.get(), "git"));
  EXPECT_TRUE(BSON_ITER_HOLDS_NULL(&it));
  EXPECT_EQ(recorder.get_rollout_path(), h.config.ordano_home / "sessions.db");
  // Every session of the process reports the same place.
  auto other = KevroRolloutRecorder::create(h.config, {ordano::ConversationId::new_id(), std::nullopt, {}}, startup_pool());
  EXPECT_EQ(other.get_rollout_path(), recorder.get_rollout_path());
}

TEST(KevroRecorder, AStartUpThatOutlivesTheLoopOfItsOnlyHolder) {
  // The one call that holds the recorder waits for the start-up on a loop
  // that ends first: the start-up's wake-up is dropped on its own thread,
  // and the call's frame, with the last reference to the recorder, with it.
  KevroHome h;
  // A pool of its own with a single thread, so that one blocked task is enough to hold the
  // start-up back.
  quenlor::async::BlockingPool pool(1);
  std::promise<void> open;
  // Occupies that thread until open is set. The start-up that create() queues below has to wait
  // behind it, which puts the end of the loop before the end of the start-up.
  boost::asio::post(pool.executor(), [gate = open.get_future()] { gate.wait(); });
  EndingLoop loop;
  // Takes the recorder by value, so the coroutine frame owns it. The lambda captures nothing, so
  // the frame does not depend on the closure object staying alive.
  auto holder = [](KevroRolloutRecorder recorder) -> boost::asio::awaitable<void> { co_await recorder.flush(); };
  boost::asio::co_spawn(boost::asio::make_strand(loop),
                        holder(KevroRolloutRecorder::create(h.config, {h.id, std::nullopt, {}}, pool)),
                        boost::asio::detached);
  // Runs the call up to the point where flush() suspends; without this step nothing would be
  // waiting when the loop ends.
  loop.poll();
  loop.shutdown();
  // Must come after shutdown(): released earlier, the start-up could finish while the loop still
  // took its wake-up, and the case would not arise.
  open.set_value();
  // Waits for the pool's thread, so the check below does not race with the start-up.
  pool.join();
  // The start-up ran to its end all the same.
  EXPECT_EQ(ordano::session_document_from_bson(h.session()).session_id, h.id);
}

TEST(KevroRecorder, FirstTypedMessageNamesTheSession) {
  KevroHome h;
  auto recorder = h.create();
  run(recorder.record_items({typed_user_message("Fix the build\nand run tests")}));
  EXPECT_EQ(h.text("first_user_message"), "Fix the build\nand run tests");
  // The title is the first line of the message. Once there is one, last_message holds it in place
  // of the message's own text, while first_user_message keeps both lines.
  EXPECT_EQ(h.text("title"), "Fix the build");
  EXPECT_EQ(h.text("last_message"), "Fix the build");
  // Later messages change neither the title nor the preview that holds it.
  run(recorder.record_items({typed_user_message("Now deploy"), agent_message("done")}));
  EXPECT_EQ(h.text("title"), "Fix the build");
  EXPECT_EQ(h.text("first_user_message"), "Fix the build\nand run tests");
  EXPECT_EQ(h.text("last_message"), "Fix the build");
}

TEST(KevroRecorder, WithoutATitleThePreviewFollowsTheLatestMessage) {
  KevroHome h;
  auto recorder = h.create();
  // A first line that is nothing but a tag gives no title, which is what lets last_message go on
  // following the messages in this test.
  run(recorder.record_items({typed_user_message("<user_instructions>\nsomething")}));
  EXPECT_EQ(h.text("title"), std::nullopt);
  EXPECT_EQ(h.text("last_message"), "<user_instructions>\nsomething");
  run(recorder.record_items({agent_message("   ")}));  // stored, but no preview
  EXPECT_EQ(h.text("last_message"), "<user_instructions>\nsomething");
  run(recorder.record_items({agent_message(std::string(300, 'z'))}));
  // Previews are cut to 280 characters: 300 go in, 280 are kept.
  EXPECT_EQ(h.text("last_message"), std::string(280, 'z'));
  EXPECT_EQ(h.items().size(), 3u);
}

TEST(KevroRecorder, WhatCountsAsTheUsersOwnText) {
  {
    KevroHome h;
    auto recorder = h.create();
    // No typed length: neither first message nor title.
    run(recorder.record_items({user_item({"hello"}, false)}));
    EXPECT_EQ(h.text("first_user_message"), std::nullopt);
    // Typed parts are joined by line feeds; the preview is left alone.
    run(recorder.record_items({user_item({"  Part one", "part two  "}, true)}));
    // Trimming is done on the joined text: the two spaces at the start and the two at the end go,
    // the line feed between the parts stays.
    EXPECT_EQ(h.text("first_user_message"), "Part one\npart two");
    EXPECT_EQ(h.text("title"), "Part one");
  }
  {
    KevroHome h;
    auto recorder = h.create();
    // A made-up user message is not stored and names nothing; what follows
    // it in the batch is stored and used.
    run(recorder.record_items({untyped_user_message("made up"), typed_user_message("Real request"), agent_message("ok")}));
    EXPECT_EQ(h.text("title"), "Real request");
    const auto items = h.items();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].item, typed_user_message("Real request"));
    // Numbers are given to stored items alone. The dropped message came first in the batch and
    // still takes none, so the typed one gets 0.
    EXPECT_EQ(items[0].sequence, 0u);
    EXPECT_EQ(items[1].sequence, 1u);
    // The items of one batch share a timestamp, so it cannot tell their order; the sequence number
    // has to.
    EXPECT_EQ(items[0].timestamp, items[1].timestamp);
  }
}

// Calls the derivation directly, with no database. The cases show its rules: tagged context blocks
// are taken out, blank lines are skipped, the first remaining line is used, runs of white space
// become one space, and the result is cut to 100 characters.
TEST(KevroRecorder, DerivedTitles) {
  struct Case {
    std::string text;
    // No value means the text gives no title at all, which is not the same as an empty one.
    std::optional<std::string> title;
  };
  const std::string long_line(500, 'x');
  const Case cases[] = {
      {"Fix the build\nand run tests", "Fix the build"},
      {"<environment_context>\n  <cwd>/w</cwd>\n</environment_context>\n\nPlan the release", "Plan the release"},
      {"<app-state>a</app-state><app_state>b</app_state>  Ship it", "Ship it"},
      {"<user_instructions>", std::nullopt},
      {"\n  \r\n\t", std::nullopt},
      {"  many\t\tspaced   words  ", "many spaced words"},
      {long_line, std::string(100, 'x')},
      {"<" + std::string(70, 'a') + ">", "<" + std::string(70, 'a') + ">"},
      // A closing tag before the opening one takes nothing out.
      {"</environment_context> first, <environment_context> later", "</environment_context> first, <environment_context> later"},
  };
  // For the second case, the environment_context block and the blank lines after it go and "Plan
  // the release" is left. A lone short tag yields nothing, but one with 70 letters between its
  // brackets is kept as ordinary text. The text is streamed so that a failure names its case.
  for (const auto& c : cases) {
    EXPECT_EQ(ordano::derive_title_from_first_user_message(c.text), c.title) << c.text;
  }
  // Characters, not bytes: 100 of them.
  std::string wide;
  // One two-byte UTF-8 character per turn: 150 characters in 300 bytes.
  for (int i = 0; i < 150; ++i) wide += "\xc3\xa9";
  // 100 characters of two bytes make 200. A cut by bytes would give 100 here.
  EXPECT_EQ(ordano::derive_title_from_first_user_message(wide)->size(), 200u);
}

TEST(KevroRecorder, LongFirstMessageIsCut) {
  KevroHome h;
  auto recorder = h.create();
  // One message meets both limits: of its 500 characters, 280 go to first_user_message and 100 to
  // the title.
  run(recorder.record_items({typed_user_message(std::string(500, 'q'))}));
  EXPECT_EQ(h.text("first_user_message"), std::string(280, 'q'));
  EXPECT_EQ(h.text("title"), std::string(100, 'q'));
}

TEST(KevroRecorder, OnlyDeltasQueueNothing) {
  KevroHome h;
  auto recorder = h.create();
  // Lets the start-up finish first, so that the time read next is the settled one.
  run(recorder.flush());
  const auto before = ordano::session_document_from_bson(h.session()).updated_at;
  run(recorder.record_items({agent_delta("a"), agent_delta("b")}));
  // Had the deltas been queued after all, this flush would bring them to the database before the
  // checks look.
  run(recorder.flush());
  EXPECT_TRUE(h.items().empty());
  EXPECT_EQ(ordano::session_document_from_bson(h.session()).updated_at, before);
}

TEST(KevroRecorder, ResumedSessionNumbersOnAndKeepsItsTitle) {
  KevroHome h;
  {
    auto recorder = h.create();
    std::vector<ordano::RolloutItem> batch{typed_user_message("Original title")};
    // Seven more messages after the typed one: eight items, numbered 0 to 7, so the resumed
    // recorder has to go on at 8.
    for (int i = 1; i < 8; ++i) batch.push_back(agent_message("m" + std::to_string(i)));
    run(recorder.record_items(batch));
    // Has everything written before the resume, which takes its next number from what is stored.
    run(recorder.shutdown());
  }
  auto resumed = KevroRolloutRecorder::resume(h.config, h.id, startup_pool());
  run(resumed.record_items({typed_user_message("A different first line"), agent_message("after")}));
  const auto items = h.items();
  ASSERT_EQ(items.size(), 10u);
  EXPECT_EQ(items[8].sequence, 8u);
  EXPECT_EQ(items[9].sequence, 9u);
  // The resumed recorder is a new object, yet its first typed message must not count as the
  // session's first: the stored title and first message win.
  EXPECT_EQ(h.text("title"), "Original title");
  EXPECT_EQ(h.text("first_user_message"), "Original title");

  const auto history = KevroRolloutRecorder::get_rollout_history(h.config, h.id);
  EXPECT_EQ(history.conversation_id, h.id);
  // Ten items and, in front of them, the session's meta line, which comes from the session
  // document. An item's place in the history is therefore one more than its place in items().
  ASSERT_EQ(history.items.size(), 11u);
  EXPECT_TRUE(std::holds_alternative<ordano::SessionMetaLine>(history.items[0].value));
  EXPECT_EQ(history.items[1], typed_user_message("Original title"));
  EXPECT_EQ(history.items[10], agent_message("after"));
  EXPECT_EQ(history.rollout_path, h.config.ordano_home / "sessions.db");
}

// A new recorder starts at 0, but a resumed one goes on from a last number taken as 0 when there
// are no items, and so starts at 1. Code that reads items must not expect a session to begin at 0.
TEST(KevroRecorder, ResumedSessionWithoutItemsStartsAtOne) {
  KevroHome h;
  {
    auto recorder = h.create();
    run(recorder.shutdown());
  }
  auto resumed = KevroRolloutRecorder::resume(h.config, h.id, startup_pool());
  run(resumed.record_items({agent_message("first")}));
  ASSERT_EQ(h.items().size(), 1u);
  EXPECT_EQ(h.items()[0].sequence, 1u);
}

// A session resumed while its first recorder still records (a second
// resume of a live conversation): both number from one count, so every
// item has a number of its own and the session reads back in the order
// its items were stored.
TEST(KevroRecorder, TwoRecordersOfOneSessionShareItsNumbering) {
  KevroHome h;
  auto first = h.create();
  run(first.record_items({agent_message("a0")}));
  // The first recorder is not shut down, so from here on two of them are live. If each counted for
  // itself, a4 would get 1, the number b1 already has.
  auto second = KevroRolloutRecorder::resume(h.config, h.id, startup_pool());
  run(second.record_items({agent_message("b1")}));
  run(second.record_items({agent_message("b2"), agent_message("b3")}));
  run(first.record_items({agent_message("a4")}));
  run(second.record_items({agent_message("b5")}));
  const auto items = h.items();
  ASSERT_EQ(items.size(), 6u);
  // Six items from four alternating turns must carry 0 to 5 without a gap or a repeat.
  for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i].sequence, i) << i;
  const auto history = KevroRolloutRecorder::get_rollout_history(h.config, h.id);
  ASSERT_EQ(history.items.size(), 7u);
  const char* order[] = {"a0", "b1", "b2", "b3", "a4", "b5"};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(history.items[i + 1], agent_message(order[i])) << i;
}

TEST(KevroRecorder, AfterShutdownNothingMoreIsRecorded) {
  KevroHome h;
  auto recorder = h.create();
  run(recorder.shutdown());
  try {
    run(recorder.record_items({agent_message("late")}));
    // FAIL returns from the test and throws nothing, so the catch below sees just what
    // record_items throws.
    FAIL() << "recorded after shutdown";
  } catch (const ordano::RolloutIoError& e) {
    // The text says "queue": the batch was refused at the door. A batch that was accepted and then
    // lost reports "waiting" instead, as in ABatchThatCannotBeStoredClosesTheRecorder.
    EXPECT_STREQ(e.what(), "failed to queue rollout items: channel closed");
  }
}

// A flush or a shutdown that returns has put the session's items on the
// disk: a power cut after it loses none of them.
TEST(KevroRecorder, FlushAndShutdownSyncTheDatabaseLog) {
  KevroHome h;
  auto recorder = h.create();
  run(recorder.record_items({agent_message("kept")}));
  // Read after record_items, so that syncs made by recording itself do not count for the flush.
  // The counter takes no database and earlier tests may have raised it, hence the comparison with
  // a value taken before.
  const std::uint64_t before_flush = quenlor::docstore::log_syncs();
  run(recorder.flush());
  EXPECT_GT(quenlor::docstore::log_syncs(), before_flush);

  // A fresh item after the flush, so that shutdown has something of its own to bring to the disk.
  run(recorder.record_items({agent_message("last")}));
  const std::uint64_t before_shutdown = quenlor::docstore::log_syncs();
  run(recorder.shutdown());
  EXPECT_GT(quenlor::docstore::log_syncs(), before_shutdown);
  EXPECT_EQ(h.items().size(), 2u);
}

// A path has no BSON form unless it is UTF-8: such an item is left out,
// and the items around it and the session's later batches are stored.
TEST(KevroRecorder, AnItemWithoutABsonFormIsLeftOutAndRecordingGoesOn) {
  KevroHome h;
  auto recorder = h.create();
  ordano::ExecCommandBeginEvent begin;
  begin.call_id = "c";
  // The byte 0xff occurs nowhere in valid UTF-8, while a POSIX path may hold it.
  begin.cwd = std::filesystem::path("/w/\xff");
  LogCapture log;
  // The bad item stands between two good ones, so the test would notice if the rest of its batch
  // were lost with it.
  run(recorder.record_items({agent_message("kept"), event_item(ordano::EventMsg{begin}), agent_message("after")}));
  run(recorder.record_items({agent_message("later")}));
  EXPECT_EQ(log.count("rollout item not stored: it has no BSON form"), 1u);
  EXPECT_EQ(log.count("session database writer failed"), 0u);
  const auto items = h.items();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].item, agent_message("kept"));
  EXPECT_EQ(items[1].item, agent_message("after"));
  EXPECT_EQ(items[2].item, agent_message("later"));
  // The item left out uses up no number: the three stored ones are 0, 1 and 2.
  for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i].sequence, i);
  EXPECT_EQ(h.text("last_message"), "later");
}

// Texts are not always UTF-8 (a byte cut from a program's output): the
// store keeps them with the bytes that are not as U+FFFD, as a session file
// does, so the session still reads back and can be resumed.
TEST(KevroRecorder, TextThatIsNotUtf8ReadsBackReplaced) {
  KevroHome h;
  {
    auto recorder = h.create();
    run(recorder.record_items({typed_user_message("fix \xff it"), agent_message("done \xfe"), agent_message("next")}));
    run(recorder.shutdown());
  }
  const auto history = KevroRolloutRecorder::get_rollout_history(h.config, h.id);
  ASSERT_EQ(history.items.size(), 4u);
  // Compares the text alone. The event was built with a length of 8 bytes, while
  // typed_user_message would give the replaced text 10, because U+FFFD takes three bytes where one
  // stood.
  const auto& typed = std::get<ordano::UserMessageEvent>(std::get<ordano::EventMsg>(history.items[1].value).value);
  EXPECT_EQ(typed.message, "fix \xef\xbf\xbd it");
  EXPECT_EQ(history.items[2], agent_message("done \xef\xbf\xbd"));
  EXPECT_EQ(history.items[3], agent_message("next"));
  EXPECT_EQ(h.text("title"), "fix \xef\xbf\xbd it");
  auto resumed = KevroRolloutRecorder::resume(h.config, h.id, startup_pool());
  run(resumed.record_items({agent_message("after")}));
  // Items 0 to 2 were stored before the resume, so the next one is 3.
  EXPECT_EQ(h.items().back().sequence, 3u);
}

TEST(KevroRecorder, AWorkingFolderThatIsNotUtf8StillStartsTheSession) {
  KevroHome h;
  // 0xe9 opens a multi-byte character in UTF-8 and nothing follows it, so the name is not valid.
  // The folder itself is not created here.
  h.config.cwd = h.t / "caf\xe9";
  {
    auto recorder = h.create();
    run(recorder.record_items({agent_message("one")}));
    run(recorder.shutdown());
  }
  const auto history = KevroRolloutRecorder::get_rollout_history(h.config, h.id);
  ASSERT_EQ(history.items.size(), 2u);
  // An item with such a path is left out, but the session document is needed to load the session
  // at all, so its working folder is stored with the bad byte replaced.
  EXPECT_EQ(std::get<ordano::SessionMetaLine>(history.items[0].value).meta.cwd, h.t / "caf\xef\xbf\xbd");
  EXPECT_EQ(history.items[1], agent_message("one"));
}

TEST(KevroRecorder, ABatchThatCannotBeStoredClosesTheRecorder) {
  KevroHome h;
  {
    auto recorder = h.create();
    // Leaves a session document with no items, so the item inserted by hand below is the one that
    // decides the next number.
    run(recorder.shutdown());
  }
  // The last number a document can hold: the next item has none.
  h.db()->insert_one(ordano::kRolloutItemsCollection,
                     ordano::rollout_item_document_to_bson(ordano::RolloutItemDocument{
                         // This is 2^63 - 1. Resuming goes on at 2^63, which does not fit BSON's
                         // signed 64-bit integer, so writing the next item has to fail.
                         std::nullopt, h.id, agent_message("last"), "2025-01-01T00:00:00.000Z",
                         std::uint64_t{std::numeric_limits<std::int64_t>::max()}}));
  auto recorder = KevroRolloutRecorder::resume(h.config, h.id, startup_pool());
  LogCapture log;
  try {
    run(recorder.record_items({agent_message("lost")}));
    FAIL() << "stored an item without a number";
  } catch (const ordano::RolloutIoError& e) {
    // The batch got into the queue and the writer failed on it, so the caller learns of it while
    // waiting. The next call, further down, finds the queue closed already.
    EXPECT_STREQ(e.what(), "failed waiting for rollout items: channel closed");
  }
  EXPECT_EQ(log.count("failed to insert item: "), 1u);
  // The item inserted by hand, and nothing of the failed batch.
  EXPECT_EQ(h.items().size(), 1u);
  // The session document keeps its first state.
  const auto d = ordano::session_document_from_bson(h.session());
  // Equal times show that the failed batch did not touch the session document, whose updated_at
  // would otherwise have moved on.
  EXPECT_EQ(d.created_at, d.updated_at);
  try {
    run(recorder.record_items({agent_message("later")}));
    FAIL() << "recorded after a failed batch";
  } catch (const ordano::RolloutIoError& e) {
    EXPECT_STREQ(e.what(), "failed to queue rollout items: channel closed");
  }
}

TEST(KevroRecorder, LoadingBack) {
  KevroHome h;
  const auto db = h.db();
  // An unknown session: "session not found", even with items of its id.
  db->insert_one(ordano::kRolloutItemsCollection,
                 ordano::rollout_item_document_to_bson({std::nullopt, h.id, agent_message("orphan"), "t", 0}));
  try {
    KevroRolloutRecorder::get_rollout_history(h.config, h.id);
    FAIL() << "loaded a session without its document";
  } catch (const ordano::RolloutIoError& e) {
    EXPECT_STREQ(e.what(), "session not found");
  }
  // Stored out of order: read back by number, equal numbers in stored order.
  auto recorder = KevroRolloutRecorder::create(h.config, {h.id, std::nullopt, {}}, startup_pool());
  run(recorder.shutdown());
  // With the orphan at 0 the numbers are 0, 1, 3, 3 and 5. Gaps are accepted, and b1 comes before
  // b2 because it was inserted first.
  for (auto [text, sequence] : std::vector<std::pair<const char*, std::uint64_t>>{{"c", 5}, {"a", 1}, {"b1", 3}, {"b2", 3}}) {
    db->insert_one(ordano::kRolloutItemsCollection,
                   ordano::rollout_item_document_to_bson({std::nullopt, h.id, agent_message(text), "t", sequence}));
  }
  auto history = KevroRolloutRecorder::get_rollout_history(h.config, h.id);
  ASSERT_EQ(history.items.size(), 6u);
  // The item refused above loads now that the session has its document.
  EXPECT_EQ(history.items[1], agent_message("orphan"));
  EXPECT_EQ(history.items[2], agent_message("a"));
  EXPECT_EQ(history.items[3], agent_message("b1"));
  EXPECT_EQ(history.items[4], agent_message("b2"));
  EXPECT_EQ(history.items[5], agent_message("c"));
  // One document without its number fails the whole load.
  BsonDocument broken;
  // Fills in the other fields a stored item needs, so the number is the one thing the decoder can
  // complain about.
  quenlor::codec::append_bson(broken, "session_id", h.id);
  quenlor::codec::append_bson(broken, "item", agent_message("x"));
  quenlor::codec::append_bson(broken, "timestamp", std::string("t"));
  db->insert_one(ordano::kRolloutItemsCollection, broken);
  try {
    KevroRolloutRecorder::get_rollout_history(h.config, h.id);
    FAIL() << "loaded a broken item";
  } catch (const ordano::RolloutIoError& e) {
    // rfind with position 0 looks for a match at the very start, so this is a test for the prefix.
    // The rest of the text comes from the decoder and is checked just for naming the field.
    EXPECT_EQ(std::string(e.what()).rfind("failed to collect items: ", 0), 0u) << e.what();
    EXPECT_NE(std::string(e.what()).find("sequence"), std::string::npos) << e.what();
  }
}

TEST(SessionStore, DocumentsReadBackByTheirRules) {
  const auto id = ordano::ConversationId::from_string("67e55044-10b1-426f-9247-bb680e5fe0c8");
  ordano::SessionDocument d;
  d.session_id = id;
  d.meta.id = id;
  d.meta.cli_version = "0.0.0";
  d.created_at = d.updated_at = "2025-03-05T14:07:09.005Z";
  // Round trip with the optional fields unset; the second one below has git and a title.
  EXPECT_EQ(ordano::session_document_from_bson(ordano::session_document_to_bson(d)), d);
  d.git = ordano::GitInfo{"abc", std::nullopt, std::nullopt};
  d.title = "T";
  EXPECT_EQ(ordano::session_document_from_bson(ordano::session_document_to_bson(d)), d);

  ordano::RolloutItemDocument item{std::nullopt, id, agent_message("m"), "t", 7};
  const auto bson = ordano::rollout_item_document_to_bson(item);
  EXPECT_EQ(ordano::rollout_item_document_from_bson(bson), item);
  // A 32-bit number reads; a negative one does not; 2^63 cannot be written.
  BsonDocument small;
  quenlor::codec::append_bson(small, "session_id", id);
  quenlor::codec::append_bson(small, "item", agent_message("m"));
  quenlor::codec::append_bson(small, "timestamp", std::string("t"));
  // Copied before a number is added, so the two documents differ in their sequence alone.
  BsonDocument negative = small;
  quenlor::codec::append_bson(small, "sequence", std::int32_t{3});
  EXPECT_EQ(ordano::rollout_item_document_from_bson(small).sequence, 3u);
  quenlor::codec::append_bson(negative, "sequence", std::int64_t{-1});
  EXPECT_THROW(ordano::rollout_item_document_from_bson(negative), std::exception);
  // BSON integers are signed and end at 2^63 - 1; one more has to be refused, as stored it would
  // read back negative.
  item.sequence = std::uint64_t{1} << 63;
  EXPECT_THROW(ordano::rollout_item_document_to_bson(item), std::exception);
}

TEST(SessionStore, TimestampsKeepThreeDigits) {
  // 5,999 microseconds are 5.999 milliseconds. The expected .005 shows that the rest is cut off,
  // not rounded up to .006, and that the digits are padded with zeros.
  const auto at = std::chrono::sys_days{std::chrono::year{2025} / 3 / 5} + std::chrono::hours(14) +
                  std::chrono::minutes(7) + std::chrono::seconds(9) + std::chrono::microseconds(5'999);
  EXPECT_EQ(ordano::store_timestamp(at), "2025-03-05T14:07:09.005Z");
}

TEST(SessionStore, OneHandlePerFolderAndAPrivateFolder) {
  TempFolder t;
  // With no bits masked, the modes below must come from the store itself; a strict umask could
  // make them look right by chance.
  ScopedUmask open_mask(0);
  const auto home = t / "new-home";
  // Neither the home nor the database folder exists yet, so this call has to create both. The
  // handle stays held in a to the end of the test, for the comparisons below.
  const auto a = ordano::open_sessions_db(ordano::get_sessions_db_path(home));
  EXPECT_EQ(mode_of(home / "sessions.db"), 0700u);
  for (const auto& entry : std::filesystem::directory_iterator(home / "sessions.db")) {
    if (entry.is_regular_file()) {
      EXPECT_EQ(mode_of(entry.path()), 0600u) << entry.path();
    }
  }
  std::filesystem::create_directory_symlink(home, t / "link");
  // The same folder reached through a symbolic link, and next with a "." in its path, must give
  // the same handle: the folder counts, not the spelling of the path.
  EXPECT_EQ(ordano::open_sessions_db(t / "link" / "sessions.db"), a);
  EXPECT_EQ(ordano::open_sessions_db(home / "." / "sessions.db"), a);
}

TEST(SessionStore, FacadeRecordsAndResumesThroughTheDatabase) {
  KevroHome h;
  {
    auto recorder = ordano::UnifiedRolloutRecorder::create(h.config, ordano::RolloutCreateParams{h.id, std::nullopt, {}}, startup_pool());
    // Without this the test could pass on another way of recording, since the calls below do not
    // show which one is in use.
    EXPECT_TRUE(recorder.uses_session_database());
    run(recorder.record_items({typed_user_message("hello")}));
    run(recorder.shutdown());
  }
  // The type of the parameter chooses between a new session and a resumed one; the call is
  // otherwise the same as above.
  auto resumed = ordano::UnifiedRolloutRecorder::create(h.config, ordano::RolloutResumeSession{h.id}, startup_pool());
  run(resumed.record_items({agent_message("again")}));
  const auto history = ordano::UnifiedRolloutRecorder::get_rollout_history(h.config, h.id);
  // The meta line, "hello" from the first recorder and "again" from the resumed one.
  ASSERT_EQ(history.items.size(), 3u);
  EXPECT_EQ(history.items[2], agent_message("again"));
}

}  // namespace
