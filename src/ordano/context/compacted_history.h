#pragma once
// The short history a conversation continues with after a local compaction
// (and that a resumed session rebuilds from a recorded compaction): the
// initial context, the newest user messages within 20,000 tokens (the
// oldest one taken cut to what is left), and the summary the model wrote,
// as one last user message.
//
//   auto items = build_compacted_history(initial, collect_user_messages(history), summary_text(summary));
//
// Nothing here fails.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ordano/records/response_item.h"

namespace ordano {

// The lead-in of the summary message, so that a later compaction leaves an
// earlier summary out of the user messages it keeps.
inline constexpr std::string_view kSummaryPrefix =
    "Another language model started to solve this problem and produced a summary of its thinking process. You also "
    "have access to the state of the tools that were used by that language model. Use this to build on the work that "
    "has already been done and avoid duplicating work. Here is the summary produced by the other language model, use "
    "the information in this summary to assist with your own analysis:";
inline constexpr std::uint64_t kCompactUserMessageMaxTokens = 20000;
inline constexpr std::string_view kNoSummaryPlaceholder = "(no summary available)";

// The summary prefix, a line feed and the model's summary.
std::string summary_text(std::string_view summary);
// Whether a user message is a summary this session wrote.
bool is_summary_message(std::string_view text);

std::vector<ResponseItem> build_compacted_history(std::vector<ResponseItem> initial_context,
                                                  const std::vector<std::string>& user_messages,
                                                  std::string_view summary_text);
// The texts of the user messages among the items, oldest first, summaries
// and the messages the session wrote itself left out.
std::vector<std::string> collect_user_messages(const std::vector<ResponseItem>& items);

}  // namespace ordano
