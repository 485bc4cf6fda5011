// The chat view's history commands over a sessions store: pages of stored
// conversations merged with the live ones, and the messages of one.
#include <bson/bson.h>

#include "../../vesko/recall/recall_fixtures.h"
#include "app/shell/state/app_state.h"
#include "conversation_fixture.h"
#include "ordano/rollout/session_store.h"
#include "support/temp_folder.h"
#include "vesko/memory/recall/recall_memory.h"

namespace quenlor::app {
namespace {

using namespace agent_testing;

// Parses the text with libbson and builds the result before bson_destroy runs, because
// bson_get_data points into memory that b owns. The length is passed explicitly, so parsing does
// not rely on a terminating NUL.
codec::BsonDocument json_doc(const std::string& json) {
  bson_error_t error;
  bson_t* b = bson_new_from_json(reinterpret_cast<const std::uint8_t*>(json.data()), static_cast<ssize_t>(json.size()),
                                 &error);
  // bson_new_from_json reports bad input by returning null and filling error, whose message is
  // printed here.
  EXPECT_NE(b, nullptr) << error.message;
  codec::BsonDocument out = codec::BsonDocument::from_bytes(bson_get_data(b), b->len);
  bson_destroy(b);
  return out;
}

// Makes a UUID-shaped id whose last group is n padded with zeros to twelve digits: 7 gives
// 00000000-0000-4000-8000-000000000007. That is 36 characters, so the buffer of 37 just holds them
// and the NUL.
std::string numbered(int n) {
  char text[37];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
  return text;
}

// The commands read through recall while the helpers write rows straight into the database, so
// both have to use db_path. The members stand in order of dependence: folder gives db_path, and
// recall is built from db_path.
struct HistoryTest : ConversationTest {
  test_support::TempFolder folder;
  std::filesystem::path db_path = folder / "sessions.db";
  std::shared_ptr<vesko::RecallMemory> recall = std::make_shared<vesko::RecallMemory>(db_path, std::chrono::hours(1));
  std::shared_ptr<AppState> state = std::make_shared<AppState>();

  void SetUp() override {
    // The slot is filled under its lock before a test body runs. The lambda's temporary lives
    // until block_on returns, so its captured references stay valid while the coroutine is
    // suspended.
    t.app.runtime().block_on([&]() -> boost::asio::awaitable<void> { *co_await state->recall_memory.lock() = recall; }());
    t.app.manage(state);
  }
  // A stored conversation of (kWorkspace, kProject) unless told.
  void stored(const std::string& id, const std::string& updated, const std::string& last,
              const char* workspace = kWorkspace) {
    const auto session = ordano::ConversationId::from_string(id);
    const auto w = ordano::ConversationId::from_string(workspace);
    const auto p = ordano::ConversationId::from_string(kProject);
    // The row inserted below names no workspace or project, so this scope is what lets a listing
    // tell conversations of different workspaces apart. A failing ASSERT leaves this helper, not
    // the test that called it.
    ASSERT_TRUE(t.app.runtime().block_on(recall->set_session_scope(session, w, p)).ok());
    // The values are spliced into the JSON unescaped, so they must hold no quotes or backslashes.
    ordano::open_sessions_db(db_path)->insert_one(
        "sessions", json_doc(R"({"session_id":")" + id + R"(","last_message":")" + last + R"(","updated_at":")" +
                             updated + "\"}"));
  }
  // Stores the items as one session's rollout, numbered from 1 in list order. The list is taken by
  // value so that each item can be moved into its document.
  void items(const std::string& session, std::vector<ordano::RolloutItem> list) {
    std::vector<codec::BsonDocument> documents;
    for (std::size_t i = 0; i < list.size(); ++i) {
      auto document = recall_test::document(i + 1, std::move(list[i]), session);
      document.id.reset();  // the store's own, growing with insertion
      documents.push_back(vesko::rollout_item_to_bson(document));
    }
    // One call writes them in list order; with ids that grow on insertion, the last element
    // becomes the newest item.
    ordano::open_sessions_db(db_path)->insert_many("rollout_items", documents);
  }
  // Lists with the default scope; keys in extra are added or replace the defaults, so
  // page({{"limit", 1}}) sends both ids and the limit.
  JsonValue page(JsonValue extra = JsonValue::object()) {
    JsonValue args{{"workspaceId", kWorkspace}, {"projectId", kProject}};
    for (auto& [key, value] : extra.items()) args[key] = value;
    return t.ok("list_agent_conversations", args);
  }
  std::vector<std::string> ids(const JsonValue& page) {
    std::vector<std::string> out;
    for (const auto& item : page["items"]) out.push_back(item["id"]);
    return out;
  }
};

TEST_F(HistoryTest, PagesOfStoredConversationsWithTheLiveOnes) {
  // Live: one busy, not stored yet, and one idle.
  auto stuck = std::make_shared<ScriptedCore>();
  // The task is reported as started and nothing ever ends it, so the conversation stays busy for
  // the whole test.
  stuck->react = [](const ordano::Op& op, const std::string& id, ScriptedCore& core) {
    if (std::holds_alternative<ordano::Op::UserInput>(op.value)) core.push(Event{id, EventMsg{ordano::TaskStartedEvent{}}});
  };
  auto busy = start(stuck);
  send(busy, "hold");
  auto idle_one = start(std::make_shared<ScriptedCore>());
  JsonValue first = page();
  EXPECT_EQ(first["next_cursor"], nullptr);
  // The idle conversation is live too but is left out: without a stored row, only the busy one is
  // listed.
  ASSERT_EQ(ids(first), std::vector<std::string>{busy->conversation_id}) << first.dump();
  EXPECT_EQ(first["items"][0]["status"], "working");
  EXPECT_EQ(first["items"][0]["last_message"], nullptr);

  stored(numbered(1), "2025-03-05T10:00:00.000Z", "older");
  stored(numbered(2), "2025-03-06T10:00:00.000Z", "newer");
  // The busy conversation gets the oldest date, so its place in the next listing shows that a
  // stored one is ordered by date like the rest. The row after it has the newest date but another
  // workspace, so it would come first if the scope were ignored.
  stored(busy->conversation_id, "2025-03-01T10:00:00.000Z", "busy one");
  stored(numbered(3), "2025-03-07T10:00:00.000Z", "elsewhere", "0b7f5f4e-54aa-4c25-9f1a-3f1e8ad1a00f");
  // Everything, the busy one once and with its live status.
  const JsonValue all = page();
  EXPECT_EQ(ids(all), (std::vector<std::string>{numbered(2), numbered(1), busy->conversation_id}));
  // Comparing the dump fixes the key order, the absence of a status on a conversation that is not
  // live, and the rewritten time: ".000Z" comes back as "+00:00".
  EXPECT_EQ(all["items"][0].dump(),
            R"({"id":")" + numbered(2) + R"(","last_message":"newer","updated_at":"2025-03-06T10:00:00+00:00"})");
  EXPECT_EQ(all["items"][2]["status"], "working");
  // A page of one: the busy one first, then the newest; its cursor goes on.
  const JsonValue one = page({{"limit", 1}});
  // The limit counts stored conversations. The busy one's row, dated 1 March, is not on this page,
  // so it is put in front as an extra and a limit of 1 gives two items.
  EXPECT_EQ(ids(one), (std::vector<std::string>{busy->conversation_id, numbered(2)}));
  ASSERT_TRUE(one["next_cursor"].is_string());
  // The part of the cursor after '|' is the id of the last stored item on the page, not of the
  // live one placed in front.
  EXPECT_EQ(one["next_cursor"].get<std::string>().substr(one["next_cursor"].get<std::string>().find('|') + 1),
            numbered(2));
  const JsonValue next = page({{"limit", 1}, {"cursor", one["next_cursor"]}});
  EXPECT_EQ(ids(next), std::vector<std::string>{numbered(1)}) << "no live ones after the first page";
  // A cursor that names nothing: the first page, still without live ones.
  EXPECT_EQ(ids(page({{"limit", 1}, {"cursor", "x"}})), std::vector<std::string>{numbered(2)});
  // Without a limit, 20 stored ones (the busy one, not among them, first).
  for (int i = 10; i < 30; ++i) stored(numbered(i), "2025-04-01T10:00:00.000Z", "many");
  // The twenty new rows are dated later than the older ones, so they fill the default page; with
  // the busy one that makes 21. The rows from March are left over, hence the cursor.
  const JsonValue twenty = page();
  ASSERT_EQ(twenty["items"].size(), 21u);
  EXPECT_EQ(twenty["items"][0]["id"], busy->conversation_id);
  EXPECT_TRUE(twenty["next_cursor"].is_string());
  (void)idle_one;
}

TEST_F(HistoryTest, ListingErrors) {
  // rfind with position 0 tests for a prefix, which leaves the parser's own wording after it free.
  EXPECT_EQ(t.error("list_agent_conversations", {{"workspaceId", "x"}, {"projectId", kProject}})
                .rfind("Invalid workspace ID: ", 0),
            0u);
  EXPECT_EQ(t.error("list_agent_conversations", {{"workspaceId", kWorkspace}, {"projectId", "y"}})
                .rfind("Invalid project ID: ", 0),
            0u);
  // Empties the slot in the state; the fixture's own pointer still holds the store. Both commands
  // must then fail although their arguments are valid.
  t.app.runtime().block_on([&]() -> boost::asio::awaitable<void> { (co_await state->recall_memory.lock())->reset(); }());
  EXPECT_EQ(t.error("list_agent_conversations", {{"workspaceId", kWorkspace}, {"projectId", kProject}}),
            "Recall memory not initialized");
  EXPECT_EQ(t.error("get_last_n_messages", {{"workspaceId", kWorkspace}, {"projectId", kProject}, {"n", 1}}),
            "Recall memory not initialized");
}

TEST_F(HistoryTest, TheLastMessagesOfTheLatestOrTheNamedSession) {
  const JsonValue base{{"workspaceId", kWorkspace}, {"projectId", kProject}};
  // Each call starts from a fresh copy of base, so arguments do not carry over from one call to
  // the next.
  const auto messages = [&](JsonValue extra) {
    JsonValue args = base;
    for (auto& [key, value] : extra.items()) args[key] = value;
    return t.ok("get_last_n_messages", args);
  };
  EXPECT_EQ(t.error("get_last_n_messages", base),
            "invalid args `n` for command `get_last_n_messages`: command get_last_n_messages missing required key n");
  // Nothing is stored yet, so there is no latest session: the id is null and the list empty,
  // without an error.
  EXPECT_EQ(messages({{"n", 5}}).dump(), R"({"conversation_id":null,"messages":[],"action":"replace"})");

  const std::string session = numbered(1);
  stored(session, "2025-03-05T10:00:00.000Z", "Sure");
  // The token count in the middle is no message: asking for the two before "more" further down
  // gives "hi" and "Hello", so it takes up no place in n.
  items(session, {recall_test::user_event("hi", 2), recall_test::agent("Hello"), recall_test::token_count(),
                  recall_test::user_event("more", 4), recall_test::agent("Sure")});
  const JsonValue last = messages({{"n", 2}});
  EXPECT_EQ(last["conversation_id"], session);
  EXPECT_EQ(last["action"], "replace");
  ASSERT_EQ(last["messages"].size(), 2u) << last.dump();
  const JsonValue& human = last["messages"][0];
  std::vector<std::string> keys;
  // The keys are gathered in iteration order, so the comparison checks their order as well as
  // their presence.
  for (auto it = human.begin(); it != human.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "role", "text", "context_start", "context_end", "sender_name",
                                            "metadata"}));
  EXPECT_EQ(human["role"], "Human");
  EXPECT_EQ(human["text"], "more");
  EXPECT_EQ(human["sender_name"], "you");
  // The 4 is the number given to user_event with "more" above.
  EXPECT_EQ(human["metadata"].dump(), R"({"rawPromptLength":4})");
  EXPECT_EQ(human["context_start"], human["context_end"]);
  const JsonValue& ai = last["messages"][1];
  EXPECT_EQ(ai["role"], "AI");
  EXPECT_EQ(ai["sender_name"], "quenlor");
  EXPECT_FALSE(ai.contains("metadata"));

  // Before the oldest one shown: the older ones, put in front.
  const JsonValue older = messages({{"n", 2}, {"cursor", human["id"]}});
  EXPECT_EQ(older["action"], "prepend");
  ASSERT_EQ(older["messages"].size(), 2u);
  EXPECT_EQ(older["messages"][0]["text"], "hi");
  EXPECT_EQ(older["messages"][1]["text"], "Hello");
  EXPECT_TRUE(messages({{"n", 0}})["messages"].empty());
  EXPECT_EQ(messages({{"n", 1}, {"sessionId", ""}})["conversation_id"], session) << "an empty id is none";

  // A named session is read wherever it was scoped; one with no items is
  // answered with its id.
  const std::string other = numbered(7);
  // The scope differs from the one in base, which the query still sends; the session id alone
  // decides what is read.
  stored(other, "2025-03-05T10:00:00.000Z", "x", "0b7f5f4e-54aa-4c25-9f1a-3f1e8ad1a00f");
  items(other, {recall_test::user_event("elsewhere", 9)});
  EXPECT_EQ(messages({{"n", 5}, {"sessionId", other}})["messages"][0]["text"], "elsewhere");
  // This id was never stored, and it is still echoed back instead of causing an error or a null.
  const JsonValue empty = messages({{"n", 5}, {"sessionId", numbered(8)}});
  EXPECT_EQ(empty["conversation_id"], numbered(8));
  EXPECT_TRUE(empty["messages"].empty());

  struct Case {
    JsonValue extra;
    const char* error;
  };
  // An empty cursor is refused, while the empty sessionId above counted as not given. A negative n
  // already fails when the arguments are decoded.
  const std::vector<Case> errors = {
      {{{"n", 1}, {"cursor", ""}}, "Invalid cursor ID: "},
      {{{"n", 1}, {"cursor", "x"}}, "Invalid cursor ID: "},
      {{{"n", 1}, {"sessionId", "nope"}}, "Invalid session ID: "},
      {{{"n", -1}}, "invalid args `n` for command `get_last_n_messages`: invalid value"},
  };
  for (const auto& c : errors) {
    JsonValue args = base;
    for (auto& [key, value] : c.extra.items()) args[key] = value;
    const std::string error = t.error("get_last_n_messages", args);
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.extra.dump() << " -> " << error;
  }
}

}  // namespace
}  // namespace quenlor::app
