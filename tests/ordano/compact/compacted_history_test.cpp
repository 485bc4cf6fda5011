// The compacted history: the user messages kept within the token budget,
// the summary message, and which user messages a compaction collects.
#include <gtest/gtest.h>

#include "ordano/context/compacted_history.h"

namespace {

using ordano::ContentItem;
using ordano::ResponseItem;

// Checks how a conversation is rebuilt after compaction: the initial items, then the user messages
// that fit the budget in their old order, then the summary. Messages are counted from the newest
// back, and the one that crosses the limit is cut in the middle around a marker. The last test
// covers the step before that, choosing which user messages to collect. The helpers build one-part
// messages and read them back.
ResponseItem message(const std::string& role, const std::string& text) {
  return ResponseItem{ResponseItem::Message{std::nullopt, role, {ContentItem{ContentItem::InputText{text, std::nullopt}}}}};
}

std::string text_of(const ResponseItem& item) {
  const auto& m = std::get<ResponseItem::Message>(item.value);
  EXPECT_EQ(m.role, "user");
  return std::get<ContentItem::InputText>(m.content.at(0).value).text;
}

// Sizes use the estimate of four bytes to a token, so tokens(12000, 'a') is 48,000 bytes.
std::string tokens(std::size_t n, char c) { return std::string(4 * n, c); }

TEST(CompactedHistory, UserMessagesWithinTheBudget) {
  const ResponseItem initial = message("developer", "rules");
  struct Case {
    const char* name;
    std::vector<std::string> messages;
    // The 0 given for a cut message is a placeholder; its size is not compared.
    std::vector<std::size_t> kept_sizes;  // bytes of the kept messages, oldest first
    bool oldest_cut;
  };
  // The budget is 20,000 tokens. In the second case 4,000 and 6,000 leave 10,000 for the oldest
  // message; in the next two the newest uses up everything and the older one is dropped.
  const Case cases[] = {
      {"none", {}, {}, false},
      {"three fit with the oldest cut", {tokens(12000, 'a'), tokens(6000, 'b'), tokens(4000, 'c')}, {0, 24000, 16000}, true},
      {"newest exactly the budget", {tokens(10, 'a'), tokens(20000, 'b')}, {80000}, false},
      {"newest over the budget", {tokens(10, 'a'), tokens(30000, 'b')}, {0}, true},
      {"empty messages cost nothing", {"x", "", ""}, {1, 0, 0}, false},
  };
  for (const auto& c : cases) {
    const auto out = ordano::build_compacted_history({initial}, c.messages, ordano::summary_text("S"));
    // The 2 stands for the initial item and the summary.
    ASSERT_EQ(out.size(), 2 + c.kept_sizes.size()) << c.name;
    EXPECT_EQ(out.front(), initial) << c.name;
    for (std::size_t i = 0; i < c.kept_sizes.size(); ++i) {
      const std::string t = text_of(out[1 + i]);
      if (c.oldest_cut && i == 0) {
        EXPECT_NE(t.find(" tokens truncated\xE2\x80\xA6"), std::string::npos) << c.name;
      } else {
        EXPECT_EQ(t.size(), c.kept_sizes[i]) << c.name << " " << i;
      }
    }
    EXPECT_EQ(text_of(out.back()), std::string(ordano::kSummaryPrefix) + "\nS") << c.name;
  }
  // The cut keeps 10,000 tokens of the 12,000: 40,000 bytes around the marker.
  const auto three = ordano::build_compacted_history({}, {tokens(12000, 'a'), tokens(6000, 'b'), tokens(4000, 'c')}, "s");
  const std::string cut = text_of(three[0]);
  // 48,000 bytes less the 40,000 kept is 8,000, or 2,000 tokens in the marker.
  EXPECT_EQ(cut, std::string(20000, 'a') + "\xE2\x80\xA6" "2000 tokens truncated\xE2\x80\xA6" + std::string(20000, 'a'));
}

TEST(CompactedHistory, EmptySummaryGivesThePlaceholder) {
  const auto out = ordano::build_compacted_history({}, {}, "");
  ASSERT_EQ(out.size(), 1u);
  // The placeholder stands alone, without the summary prefix.
  EXPECT_EQ(text_of(out[0]), "(no summary available)");
}

TEST(CompactedHistory, CollectsTheUsersOwnMessages) {
  const std::string prefix(ordano::kSummaryPrefix);
  const std::vector<ResponseItem> items = {
      message("user", "first"),
      message("assistant", "answer"),
      message("user", prefix + "\nold summary"),
      message("user", prefix),  // no line feed: the user's own text
      message("user", "  <ENVIRONMENT_CONTEXT>\n  <cwd>/w</cwd>\n</environment_context>"),
      message("user", "second"),
  };
  // The old summary is left out, and so is the environment block despite its leading spaces and
  // upper-case opening tag.
  EXPECT_EQ(ordano::collect_user_messages(items), (std::vector<std::string>{"first", prefix, "second"}));
  EXPECT_TRUE(ordano::is_summary_message(prefix + "\n"));
  EXPECT_FALSE(ordano::is_summary_message(prefix));
  EXPECT_EQ(ordano::kSummaryPrefix.size(), 399u);
}

}  // namespace
