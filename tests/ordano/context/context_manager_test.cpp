/*
 * These tests drive a conversation history from outside: a list goes in by recording or by
 * replacing, and the stored items, the prompt view, the token numbers or the images are then
 * compared. Recording drops some kinds of item and cuts long outputs, while replacing stores the
 * list as given, so tests that need exact contents use replace. Most list checks compare the
 * one-line text from describe(), and the image tests compare JSON. Reading the history for a
 * prompt also changes what is stored, so the order of the expectations matters.
 */
#include "ordano/context/context_manager.h"

#include <gtest/gtest.h>

#include "history_fixtures.h"

namespace {

using namespace history_fixtures;
using ordano::ContextManager;
using ordano::TruncationPolicy;

// One million bytes is far above any text in the admission test, so a difference in the stored
// list comes from filtering and not from cutting.
const TruncationPolicy kWide = TruncationPolicy::bytes(1'000'000);

TEST(ContextHistory, AdmissionAndPrompt) {
  ContextManager history;
  // One item of each sort that matters for admission. The system message and the unknown kind are
  // dropped on recording; the other four stay in their order. The call "a" has no output on
  // purpose, so that the later reads have something to complete.
  const std::vector<ResponseItem> items{msg("system"), item(R"({"type":"unknown_kind"})"), msg("user"), ghost(),
                                        msg("developer"), fc("a")};
  history.record_items(items, kWide);
  // This must run before the two getters below. They add the missing output to the stored list, so
  // after them the same check would see "fco:a=aborted" at the end.
  EXPECT_EQ(describe(history.items()), "msg:user ghost msg:developer fc:a");
  // Ghost snapshots are kept for undo but never prompted; normalisation
  // gives the open call its output in the stored history too.
  EXPECT_EQ(describe(history.get_history_for_prompt()), "msg:user msg:developer fc:a fco:a=aborted");
  EXPECT_EQ(describe(history.get_history()), "msg:user ghost msg:developer fc:a fco:a=aborted");
  EXPECT_EQ(describe(history.items()), "msg:user ghost msg:developer fc:a fco:a=aborted");

  // Pointers to items record the same way.
  ContextManager by_ref;
  // Points at the system and the user message. Only the user message is left afterwards, which
  // shows that the pointer form filters as the value form does.
  const ResponseItem* refs[] = {&items[0], &items[2]};
  by_ref.record_items(std::span<const ResponseItem* const>(refs), kWide);
  EXPECT_EQ(describe(by_ref.items()), "msg:user");
}

// Recording raises the policy's limit by a fifth before it cuts: 1000 bytes become 1200. The test
// checks this in each place where an output holds text: the plain content, the content items and
// the custom tool output.
TEST(ContextHistory, OutputsCutToTheRaisedBudget) {
  const std::string big(10'000, 'x');
  ResponseItem out = fco("a", big);
  // A reference into `out`, so the writes below change the item itself. They have to come before
  // `items` is built, because that vector takes a copy.
  auto& payload = std::get<ResponseItem::FunctionCallOutput>(out.value).output;
  payload.success = true;
  payload.content_items = std::vector<ordano::FunctionCallOutputContentItem>{
      {ordano::FunctionCallOutputContentItem::InputText{big, std::nullopt}}};
  // The arguments are 10,000 bytes, ten times the policy's limit, so a stored call that equals
  // this one can't have gone through the cutting.
  ResponseItem call = item(R"({"type":"function_call","name":"f","arguments":")" + big + R"(","call_id":"a"})");

  ContextManager history;
  const std::vector<ResponseItem> items{call, out, custom_out("k", big)};
  history.record_items(items, TruncationPolicy::bytes(1000));
  const auto& stored = history.items();
  EXPECT_EQ(stored[0], call);  // calls are never cut

  // The expected text comes from the function under the raised budget, and the next two checks pin
  // its form by hand: 600 bytes from the front, 600 from the back, and 10,000 - 1200 = 8800
  // reported as removed. The marker is not counted against the budget, so the result is longer
  // than 1200 bytes.
  const auto cut = ordano::truncate_text(big, TruncationPolicy::bytes(1200));
  EXPECT_EQ(cut.substr(0, 600), std::string(600, 'x'));
  EXPECT_EQ(cut, std::string(600, 'x') + "…8800 chars truncated…" + std::string(600, 'x'));
  const auto& kept = std::get<ResponseItem::FunctionCallOutput>(stored[1].value);
  EXPECT_EQ(kept.call_id, "a");
  EXPECT_EQ(kept.output.content, cut);
  // Only the text is cut. The call id and the success flag have to come through unchanged, since
  // the output is matched to its call by that id.
  EXPECT_EQ(kept.output.success, std::optional<bool>(true));
  ASSERT_TRUE(kept.output.content_items);
  // `payload` still holds the uncut text, because recording worked on copies. The expected list is
  // therefore cut here from the original, with the raised 1200 and not the 1000 given to
  // record_items.
  EXPECT_EQ(*kept.output.content_items,
            ordano::truncate_function_output_items_with_policy(*payload.content_items, TruncationPolicy::bytes(1200)));
  EXPECT_EQ(std::get<ResponseItem::CustomToolCallOutput>(stored[2].value).output, cut);

  // Tokens: 1000 tokens become 1200 tokens (4800 bytes).
  EXPECT_EQ(ordano::output_truncation_budget(TruncationPolicy::tokens(1000)), TruncationPolicy::tokens(1200));
  EXPECT_EQ(ordano::output_truncation_budget(TruncationPolicy::bytes(7)), TruncationPolicy::bytes(9));  // 8.4 up
  // A fifth more than the largest 64-bit value does not fit. The limit has to stay at the maximum;
  // wrapping round would turn an unlimited budget into a small one.
  EXPECT_EQ(ordano::output_truncation_budget(TruncationPolicy::bytes(~std::uint64_t{0})).limit, ~std::uint64_t{0});
}

// The estimate is the instructions' bytes divided by four and rounded up, plus one number for each
// item. Encrypted items have a formula of their own, ghost snapshots count nothing, and the rest
// go by the length of their JSON.
TEST(ContextHistory, TokenEstimate) {
  const std::string base(41, 'b');  // (41 + 3) / 4 = 11
  ContextManager history;
  EXPECT_EQ(history.estimate_token_count(base), 11);

  struct Case {
    ResponseItem item;
    std::int64_t count;
  };
  const ResponseItem user = msg("user", "hello");
  // A null encrypted_content leaves nothing to apply the encrypted formula to, so this item is
  // expected to count by its JSON length like a message.
  const ResponseItem plain_reasoning = item(R"({"type":"reasoning","summary":[],"encrypted_content":null})");
  // For encrypted content the count is three quarters of its length less 650, and not below 0.
  // 4000 bytes give 3000 - 650 = 2350. The compaction item with the same length gives the same
  // number. Here 2350 is used as it stands; TotalTokenUsage divides the sum of such numbers by
  // four.
  const Case cases[] = {
      {ghost(), 0},
      {reasoning(800), 0},  // 600 - 650 is below 0
      {reasoning(4000), 2350},
      {item(R"({"type":"compaction","encrypted_content":")" + std::string(4000, 'c') + R"("})"), 2350},
      {plain_reasoning, static_cast<std::int64_t>((quenlor::codec::to_json_text(plain_reasoning).size() + 3) / 4)},
      {user, static_cast<std::int64_t>((quenlor::codec::to_json_text(user).size() + 3) / 4)},
  };
  for (const auto& c : cases) {
    ContextManager one;
    // A new history for each case keeps the counts apart, so a wrong number points to one kind of
    // item.
    one.replace({c.item});
    EXPECT_EQ(one.estimate_token_count(""), c.count) << describe(c.item);
    // The instructions are rounded by themselves and then added, for example 2350 + 11 = 2361.
    // Rounding the joined byte length instead could differ by one.
    EXPECT_EQ(one.estimate_token_count(base), c.count + 11) << describe(c.item);
  }
  ordano::ModelFamily family;
  family.base_instructions = base;
  // The overload for a model family reads its base_instructions, so it must agree with the 11 from
  // the string form above.
  EXPECT_EQ(history.estimate_token_count(family), 11);
}

// The total is the last reported usage plus an estimate for encrypted reasoning that stands before
// the last user message. With no usage stored, the reported part counts as 0.
TEST(ContextHistory, TotalTokenUsage) {
  ContextManager history;
  EXPECT_EQ(history.get_total_token_usage(), 0);
  // Reasoning before the last user message counts, (2350 + 2350 + 3) / 4;
  // reasoning after it does not.
  history.replace({msg("user"), reasoning(4000), reasoning(800), reasoning(4000), msg("user"), reasoning(4000)});
  // The three items before the last user message give 2350, 0 and 2350, so (4700 + 3) / 4 = 1175.
  // The middle one checks that each item is held at 0 by itself: letting its -50 into the sum
  // would give 4653 / 4 = 1163.
  EXPECT_EQ(history.get_total_token_usage(), 1175);
  ordano::TokenUsageInfo info;
  info.last_token_usage.total_tokens = 100;
  // Chosen far from 100 so that a mix-up shows. Only the last usage enters the result, 100 + 1175
  // = 1275, and the running total does not.
  info.total_token_usage.total_tokens = 5000;
  history.set_token_info(info);
  EXPECT_EQ(history.get_total_token_usage(), 1275);

  // The last user message first in the list: nothing before it.
  ContextManager first;
  first.replace({msg("user"), reasoning(4000)});
  EXPECT_EQ(first.get_total_token_usage(), 0);
}

TEST(ContextHistory, RemoveFirstAndReplace) {
  ContextManager history;
  history.replace({fc("a"), msg("user"), fco("a"), msg("assistant")});
  // Removing the call at the front also removes its output at index 2. Otherwise the output would
  // be left without a call.
  history.remove_first_item();
  EXPECT_EQ(describe(history.items()), "msg:user msg:assistant");
  ordano::TokenUsageInfo info;
  info.last_token_usage.total_tokens = 7;
  history.set_token_info(info);
  history.replace({});
  history.remove_first_item();  // empty stays empty
  EXPECT_TRUE(history.items().empty());
  EXPECT_EQ(history.token_info(), info);  // replace keeps the token information
}

TEST(ContextHistory, ReplaceLastTurnImages) {
  // Two images with a text between them. The first carries metadata, which has to move to the text
  // that takes its place; the second has none, and none may appear.
  const std::string user_with_images =
      R"({"type":"message","role":"user","content":[{"type":"input_image","image_url":"a","metadata":{"clientMessageId":"m"}},)"
      R"({"type":"input_text","text":"t"},{"type":"input_image","image_url":"b"}]})";
  const std::string output_with_image =
      R"({"type":"function_call_output","call_id":"c","output":[{"type":"input_image","image_url":"a"},{"type":"input_text","text":"t"}]})";
  struct Case {
    std::vector<std::string> items;
    std::string last_after;  // the last item's JSON afterwards; empty: unchanged
  };
  // The first two lists end in a user message and a tool output, the two places where images are
  // replaced. The next two end in something the model produced, so nothing after it is open to
  // replacement. The last shows that a developer message keeps its image.
  const Case cases[] = {
      {{user_with_images},
       R"({"type":"message","role":"user","content":[{"type":"input_text","text":"Invalid image","metadata":{"clientMessageId":"m"}},)"
       R"({"type":"input_text","text":"t"},{"type":"input_text","text":"Invalid image"}]})"},
      {{R"({"type":"function_call","name":"f","arguments":"{}","call_id":"c"})", output_with_image},
       R"({"type":"function_call_output","call_id":"c","output":[{"type":"input_text","text":"Invalid image"},{"type":"input_text","text":"t"}]})"},
      {{user_with_images, R"({"type":"message","role":"assistant","content":[{"type":"output_text","text":"x"}]})"}, ""},
      {{user_with_images, R"({"type":"function_call","name":"f","arguments":"{}","call_id":"c"})"}, ""},
      {{R"({"type":"message","role":"developer","content":[{"type":"input_image","image_url":"a"}]})"}, ""},
  };
  for (const auto& c : cases) {
    std::vector<ResponseItem> items;
    for (const auto& json : c.items) items.push_back(item(json));
    ContextManager history;
    history.replace(items);
    history.replace_last_turn_images("Invalid image");
    if (c.last_after.empty()) {
      EXPECT_EQ(history.items(), items) << c.items.back();
    } else {
      EXPECT_EQ(quenlor::codec::to_json_text(history.items().back()), c.last_after);
      // Everything but the last item must be untouched. Taking `end() - 1` is valid because each
      // case has at least one item.
      EXPECT_TRUE(std::equal(items.begin(), items.end() - 1, history.items().begin()));
    }
  }
  ContextManager empty;
  empty.replace_last_turn_images("Invalid image");
  EXPECT_TRUE(empty.items().empty());
}

// The refused image need not be the last item: the turn's snapshot, a
// warning, more input or another call's output may follow it. Everything
// after the model's last answer is searched; what came before it was in a
// request the model answered, so its images stay.
TEST(ContextHistory, ReplaceLastTurnImagesSearchesBackToTheModelsLastAnswer) {
  // The url tells an older image from a new one in the case that holds both.
  const auto user_image = [](const std::string& url) {
    const std::string image = R"({"type":"input_image","image_url":")" + url + R"("})";
    return R"({"type":"message","role":"user","content":[{"type":"input_text","text":"look"},)" + image + "]}";
  };
  const auto output_image = [](const std::string& id) {
    return R"({"type":"function_call_output","call_id":")" + id +
           R"(","output":[{"type":"input_image","image_url":"o"}]})";
  };
  const std::string user_replaced = R"({"type":"message","role":"user","content":[{"type":"input_text","text":"look"},)"
                                    R"({"type":"input_text","text":"Invalid image"}]})";
  const auto output_replaced = [](const std::string& id) {
    return R"({"type":"function_call_output","call_id":")" + id +
           R"(","output":[{"type":"input_text","text":"Invalid image"}]})";
  };
  const std::string snapshot = quenlor::codec::to_json_text(ghost());
  const std::string answer = R"({"type":"message","role":"assistant","content":[{"type":"output_text","text":"x"}]})";
  const std::string call_c = R"({"type":"function_call","name":"f","arguments":"{}","call_id":"c"})";
  const std::string call_d = R"({"type":"function_call","name":"f","arguments":"{}","call_id":"d"})";
  const std::string text_d = quenlor::codec::to_json_text(fco("d"));
  const std::string more = quenlor::codec::to_json_text(msg("user", "more"));
  struct Case {
    const char* name;
    std::vector<std::string> items;
    std::vector<std::string> after;  // empty: unchanged
  };
  // The search runs backwards and ends at the model's own output, which may be a call as well as
  // an assistant message. With call_c, call_d, output c, output d it passes both outputs, replaces
  // the image in c and ends at call_d.
  const Case cases[] = {
      {"the turn's snapshot after the message", {user_image("a"), snapshot}, {user_replaced, snapshot}},
      {"another call's output after the image",
       {call_c, call_d, output_image("c"), text_d},
       {call_c, call_d, output_replaced("c"), text_d}},
      {"more input after the output", {call_c, output_image("c"), more}, {call_c, output_replaced("c"), more}},
      {"an answered image stays, the new one goes",
       {user_image("old"), answer, user_image("a"), snapshot},
       {user_image("old"), answer, user_replaced, snapshot}},
      {"only answered images", {user_image("old"), answer, more}, {}},
      {"only answered images, a call last", {user_image("old"), call_c}, {}},
  };
  for (const auto& c : cases) {
    std::vector<ResponseItem> items;
    for (const auto& json : c.items) items.push_back(item(json));
    ContextManager history;
    history.replace(items);
    // The return value says whether an image was replaced, so it must be false exactly for the
    // cases that expect no change.
    EXPECT_EQ(history.replace_last_turn_images("Invalid image"), !c.after.empty()) << c.name;
    std::vector<std::string> now;
    for (const auto& it : history.items()) now.push_back(quenlor::codec::to_json_text(it));
    // Whole lists are compared as JSON text. The literals above must therefore be written as the
    // codec writes them, in the same field order and without spaces.
    EXPECT_EQ(now, c.after.empty() ? c.items : c.after) << c.name;
    // Once replaced there is nothing left to replace.
    EXPECT_FALSE(history.replace_last_turn_images("Invalid image")) << c.name;
  }
}

TEST(ContextHistory, UsageUpdates) {
  // The fifth number is the total, as the check for 30 below shows. The other four differ from
  // each other, so two swapped fields would be noticed in the sums.
  ordano::TokenUsage usage{10, 2, 5, 1, 15};
  ContextManager history;
  // The first call creates the information and stores the window. The second adds to the totals,
  // makes its own usage the last one and leaves the window at 1000.
  history.update_token_info(usage, 1000);
  history.update_token_info(usage, 9999);  // a stored window stays
  ASSERT_TRUE(history.token_info());
  EXPECT_EQ(history.token_info()->model_context_window, std::optional<std::int64_t>(1000));
  EXPECT_EQ(history.token_info()->total_token_usage, (ordano::TokenUsage{20, 4, 10, 2, 30}));
  EXPECT_EQ(history.token_info()->last_token_usage, usage);

  // The estimate replaces the last usage and keeps the totals and window.
  history.set_estimated_usage(77, 5);
  EXPECT_EQ(history.token_info()->last_token_usage, (ordano::TokenUsage{0, 0, 0, 0, 77}));
  EXPECT_EQ(history.token_info()->total_token_usage.total_tokens, 30);
  EXPECT_EQ(history.token_info()->model_context_window, std::optional<std::int64_t>(1000));
  // A missing window is filled from the family; a negative estimate is 0.
  ContextManager fresh;
  fresh.set_estimated_usage(-3, 5);
  EXPECT_EQ(fresh.token_info()->model_context_window, std::optional<std::int64_t>(5));
  EXPECT_EQ(fresh.token_info()->last_token_usage.total_tokens, 0);

  // Marks the window as full: the window and the total both become 100, and the other counters of
  // the total go to 0. The last usage becomes the step from the old total to the new one.
  history.set_total_tokens_full(100);
  EXPECT_EQ(history.token_info()->model_context_window, std::optional<std::int64_t>(100));
  EXPECT_EQ(history.token_info()->total_token_usage, (ordano::TokenUsage{0, 0, 0, 0, 100}));
  EXPECT_EQ(history.token_info()->last_token_usage, (ordano::TokenUsage{0, 0, 0, 0, 70}));  // 100 - 30
  ContextManager none;
  // With nothing stored the earlier total counts as 0, so the whole 100 becomes the last usage.
  none.set_total_tokens_full(100);
  EXPECT_EQ(none.token_info()->last_token_usage.total_tokens, 100);
  history.set_total_tokens_full(50);  // 50 - 100 is below 0
  EXPECT_EQ(history.token_info()->last_token_usage.total_tokens, 0);

  ordano::RateLimitSnapshot stored;
  stored.credits = ordano::CreditsSnapshot{};
  stored.plan_type = ordano::RateLimitPlanType::Pro;
  // The first argument is the new snapshot and the second the stored one. Credits and plan type
  // missing from the new one are taken over from the stored one, so an update without them doesn't
  // erase them.
  const auto merged = ordano::merge_rate_limits(ordano::RateLimitSnapshot{}, stored);
  EXPECT_EQ(merged.credits, stored.credits);
  EXPECT_EQ(merged.plan_type, stored.plan_type);
  // With no stored snapshot the new one comes back as it is.
  EXPECT_EQ(ordano::merge_rate_limits(ordano::RateLimitSnapshot{}, std::nullopt), ordano::RateLimitSnapshot{});
}

}  // namespace
