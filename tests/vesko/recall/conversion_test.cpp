// The conversion of a session's rollout documents into chat messages:
// merging, the user turn recorded twice, ordering, the message cursor, the
// window of the last n messages and the message ids; and the view's forms.
#include "vesko/memory/recall/conversion.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "common/utc_text.h"

#include "recall_fixtures.h"
#include "vesko/memory/recall/view.h"

namespace {

using namespace recall_test;
using vesko::MessageRole;
using vesko::RecallMessage;
using vesko::RolloutItemDocument;

// The messages as "H:text" and "AI:text".
std::vector<std::string> shown(const std::vector<RecallMessage>& messages) {
  // Shows role and text only. Ids, times and metadata are left out here and have tests of their
  // own below.
  std::vector<std::string> out;
  for (const auto& m : messages) out.push_back((m.role == MessageRole::Human ? "H:" : "AI:") + m.text);
  return out;
}

// Gives the documents the sequences 1, 2, 3 and so on in list order, so index i holds sequence i +
// 1. Later tests rely on this offset.
std::vector<RolloutItemDocument> numbered(std::vector<ordano::RolloutItem> items) {
  std::vector<RolloutItemDocument> out;
  for (std::size_t i = 0; i < items.size(); ++i) out.push_back(document(i + 1, std::move(items[i])));
  return out;
}

TEST(RecallConversion, TurnsItemsIntoMessages) {
  // One conversion: the items, the largest number of messages asked for, and the result as shown()
  // prints it. The text in what is printed when a row fails.
  struct Case {
    const char* what;
    std::vector<ordano::RolloutItem> items;
    std::size_t limit;
    std::vector<std::string> messages;
  };
  // The window rows follow one rule. The last n messages are taken; if a Human is among them, the
  // window starts at the first one, and otherwise it reaches back to the nearest earlier Human.
  // With H1 A1 H2 A2 A3 and n = 2 there is none in A2 A3, so it starts at H2 and returns three
  // messages, more than n. With H1 A1 A2 H2 and n = 3, only H2 is left. With no Human at all the
  // last n stay.
  const Case cases[] = {
      {"agent messages merge", {agent("A"), agent("B"), agent("C")}, 10, {"AI:ABC"}},
      {"another item splits them", {agent("A"), agent("B"), token_count(), agent("C")}, 10, {"AI:AB", "AI:C"}},
      {"a turn recorded twice is one Human, the first",
       {message_item("user", {"Hello", "context"}, 5), user_event("Hello", 5), agent("Hi")},
       10,
       {"H:Hello\ncontext", "AI:Hi"}},
      {"an assistant message item splits nothing",
       {agent("A"), message_item("assistant", {"x"}, std::nullopt), agent("B")},
       10,
       {"AI:AB"}},
      {"a user item without raw prompt length is nothing", {message_item("user", {"typed"}, std::nullopt)}, 10, {}},
      {"a user event without metadata does not end the AI message",
       {agent("A"), user_event("x", std::nullopt), agent("B")},
       10,
       {"AI:AB"}},
      {"a user event with a raw prompt length ends it",
       {agent("A"), user_event("Q", 1), agent("B")},
       10,
       {"AI:A", "H:Q", "AI:B"}},
      {"equal client ids repeat", {user_event("one", 3, "c1"), user_event("two", 3, "c1")}, 10, {"H:one"}},
      {"other texts do not", {user_event("one", 3), user_event("two", 3)}, 10, {"H:one", "H:two"}},
      {"limit 0", {user_event("Q", 1), agent("A")}, 0, {}},
      {"the window moves back to a Human",
       {user_event("H1", 2), agent("A1"), user_event("H2", 2), agent("A2"), token_count(), agent("A3")},
       2,
       {"H:H2", "AI:A2", "AI:A3"}},
      {"the window moves forward to a Human",
       {user_event("H1", 2), agent("A1"), token_count(), agent("A2"), user_event("H2", 2)},
       3,
       {"H:H2"}},
      {"without a Human the last n", {agent("A1"), token_count(), agent("A2"), token_count(), agent("A3")}, 2,
       {"AI:A2", "AI:A3"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown(vesko::rollout_docs_to_messages(numbered(c.items), c.limit)), c.messages) << c.what;
  }
}

TEST(RecallConversion, MergedMessageTakesTheLastDocumentsIdAndTime) {
  auto docs = numbered({agent("A"), agent("B"), agent("C")});
  // Later than the others, so C remains the last document and its time can be told apart from
  // theirs.
  docs[2].timestamp = "2025-03-05T10:00:01.250Z";
  const auto messages = vesko::rollout_docs_to_messages(docs, 5);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].id, vesko::message_id_of(docs[2]));
  EXPECT_EQ(messages[0].timestamp, vesko::message_time_of(docs[2]));
  EXPECT_EQ(vesko::message_id_text(messages[0].id).substr(0, 8), "65000000");
}

// Documents of equal times are ordered by sequence, whatever order they come in.
TEST(RecallConversion, EqualTimesGoBySequence) {
  auto docs = numbered({user_event("Q", 1), agent("A"), token_count(), agent("B")});
  // Puts the newest document first, so the right order can only come from sorting. Left in this
  // order, the answer would precede its question.
  std::reverse(docs.begin(), docs.end());
  EXPECT_EQ(shown(vesko::rollout_docs_to_messages(docs, 9)), (std::vector<std::string>{"H:Q", "AI:A", "AI:B"}));
  vesko::sort_rollout_items_desc(docs);
  std::vector<std::uint64_t> sequences;
  for (const auto& d : docs) sequences.push_back(d.sequence);
  EXPECT_EQ(sequences, (std::vector<std::uint64_t>{4, 3, 2, 1}));
  // A later time comes first whatever its sequence.
  docs[3].timestamp = "2025-03-05T10:00:09.000Z";
  // After the descending sort docs[3] is the document with sequence 1. Given the latest time it
  // must move to the front, which shows that time is compared before sequence.
  vesko::sort_rollout_items_desc(docs);
  EXPECT_EQ(docs[0].sequence, 1u);
}

TEST(RecallConversion, TheCursorKeepsOlderItemsAndThoseWithoutId) {
  auto docs = numbered({agent("1"), agent("2"), agent("3"), agent("4")});
  // Sequence 4 has a larger id than the cursor and would be removed, so its survival below is due
  // to the missing id alone.
  docs[3].id.reset();
  const auto cursor = vesko::message_id_of(docs[1]);
  vesko::apply_rollout_cursor(docs, cursor);
  std::vector<std::uint64_t> kept;
  for (const auto& d : docs) kept.push_back(d.sequence);
  // The cursor's own item and every larger id go; the one without id stays.
  EXPECT_EQ(kept, (std::vector<std::uint64_t>{1, 4}));
  // Without a cursor nothing is filtered, so the two kept documents remain.
  vesko::apply_rollout_cursor(docs, std::nullopt);
  EXPECT_EQ(docs.size(), 2u);
}

TEST(RecallConversion, MessageIds) {
  // The sequence is wider than 32 bits to show what is cut. An id is twelve bytes of the
  // document's _id followed by the low 32 bits of the sequence, high byte first, so 0x1'0000'0002
  // ends in 00000002. The 1 seen earlier in the text belongs to the _id.
  auto d = document(0x1'0000'0002ULL, agent("x"));
  auto id = vesko::message_id_of(d);
  EXPECT_EQ(vesko::message_id_text(id), "65000000-0000-0001-0000-000200000002");
  EXPECT_EQ((std::vector<int>{id[12], id[13], id[14], id[15]}), (std::vector<int>{0, 0, 0, 2}));
  // Without _id: the session id's first 12 bytes, or zeros for a text that is no UUID.
  d.id.reset();
  id = vesko::message_id_of(d);
  EXPECT_EQ(vesko::message_id_text(id), "0195f3a2-7b1c-7d4e-8f00-112200000002");
  d.session_id = "not a uuid";
  EXPECT_EQ(vesko::message_id_text(vesko::message_id_of(d)), "00000000-0000-0000-0000-000000000002");
  // A time that does not read is the present.
  d.timestamp = "yesterday";
  // Taken before the call, so the fallback time cannot be earlier than it.
  const auto before = std::chrono::system_clock::now();
  const auto at = vesko::message_time_of(d);
  EXPECT_GE(at, std::chrono::time_point_cast<std::chrono::nanoseconds>(before));
  // Noon at +02:00 is 10:00 in UTC, and the fraction .5 is written out as .500.
  d.timestamp = "2025-03-05T12:00:00.5+02:00";
  EXPECT_EQ(quenlor::rfc3339_with_offset(vesko::message_time_of(d)), "2025-03-05T10:00:00.500+00:00");
}

TEST(RecallConversion, UserItemsNeedARawPromptLengthAndSomeContent) {
  const auto doc = document(1, agent("unused"));
  using ordano::ContentItem;
  // The middle value is the raw prompt length, here 2. Without it on some text part, a user item
  // is not taken as something the user typed.
  const ordano::ContentMetadata typed{std::nullopt, 2, std::nullopt};
  struct Case {
    const char* what;
    std::string role;
    std::vector<ContentItem> content;
    std::optional<std::string> text;
  };
  // In the third row the length is on the second text, so all parts must be searched. Joining "hi"
  // and the empty text gives "hi\n"; the image between them adds no line of its own. An empty text
  // with no image gives no message at all.
  const Case cases[] = {
      {"no parts", "user", {}, std::nullopt},
      {"not the user", "assistant", {ContentItem{ContentItem::InputText{"hi", typed}}}, std::nullopt},
      {"texts joined, image kept",
       "user",
       {ContentItem{ContentItem::InputText{"hi", std::nullopt}}, ContentItem{ContentItem::InputImage{"data:x", std::nullopt}},
        ContentItem{ContentItem::InputText{"", typed}}},
       "hi\n"},
      {"empty text without image", "user", {ContentItem{ContentItem::InputText{"", typed}}}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto m = vesko::response_user_message(doc, c.role, c.content);
    // Compares optionals, so a missing message is not mistaken for one with empty text.
    EXPECT_EQ(m ? std::optional<std::string>(m->text) : std::nullopt, c.text) << c.what;
    // Only the row with the image produces a message, which is why the image and metadata expected
    // here are fixed values.
    if (m) {
      EXPECT_EQ(m->image_url, "data:x") << c.what;
      EXPECT_EQ(m->metadata, typed) << c.what;
    }
  }
}

TEST(RecallView, FrontendMessageAndSummary) {
  RecallMessage human;
  human.role = MessageRole::Human;
  human.text = "hi";
  human.id = vesko::message_id_of(document(2, agent("x")));
  human.timestamp = vesko::message_time_of(document(2, agent("x")));
  human.metadata = ordano::ContentMetadata{std::nullopt, 2, std::nullopt};
  // A message has one time, used for both the start and the end of its context. The metadata
  // object holds only the field that is set.
  EXPECT_EQ(vesko::frontend_message(human).dump(),
            R"({"id":"65000000-0000-0000-0000-000200000002","role":"Human","text":"hi",)"
            R"("context_start":"2025-03-05T10:00:00+00:00","context_end":"2025-03-05T10:00:00+00:00",)"
            R"("sender_name":"you","metadata":{"rawPromptLength":2}})");
  RecallMessage ai = human;
  ai.role = MessageRole::AI;
  ai.metadata.reset();
  // 1500 microseconds is .001500 of a second. The fraction appears only when it is not zero, as
  // the human message above shows.
  ai.timestamp += std::chrono::microseconds(1500);
  const auto json = vesko::frontend_message(ai);
  EXPECT_EQ(json["sender_name"], "quenlor");
  EXPECT_EQ(json["context_end"], "2025-03-05T10:00:00.001500+00:00");
  // Absent metadata drops the key entirely, unlike last_message below, which is written as null.
  EXPECT_FALSE(json.contains("metadata"));

  vesko::ConversationSummary summary{"s1", std::nullopt, human.timestamp};
  EXPECT_EQ(vesko::conversation_summary_payload(summary).dump(),
            R"({"id":"s1","last_message":null,"updated_at":"2025-03-05T10:00:00+00:00"})");
  // The status key appears when a status is passed; the call above without one leaves it out.
  EXPECT_EQ(vesko::conversation_summary_payload(summary, "working")["status"], "working");
  ordano::UriAnnotation a{"file:///a", "a", "file", 0, 1, std::nullopt};
  // The raw prompt length and the annotation's last value are unset, so neither leaves a key in
  // the output.
  EXPECT_EQ(vesko::message_metadata_dto({std::vector{a}, std::nullopt, "c"}).dump(),
            R"({"uriAnnotations":[{"uri":"file:///a","displayName":"a","uriType":"file","startOffset":0,"endOffset":1}],)"
            R"("clientMessageId":"c"})");
}

}  // namespace
