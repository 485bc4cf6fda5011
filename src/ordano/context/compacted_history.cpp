#include "ordano/context/compacted_history.h"

#include <algorithm>

#include "ordano/common/truncate_text.h"
#include "ordano/context/turn_item_mapping.h"

namespace ordano {

namespace {

ResponseItem user_text_message(std::string text) {
  return ResponseItem{
      ResponseItem::Message{std::nullopt, "user", {ContentItem{ContentItem::InputText{std::move(text), std::nullopt}}}}};
}

}  // namespace

std::string summary_text(std::string_view summary) {
  std::string out(kSummaryPrefix);
  out += '\n';
  out += summary;
  return out;
}

bool is_summary_message(std::string_view text) {
  return text.size() > kSummaryPrefix.size() && text.substr(0, kSummaryPrefix.size()) == kSummaryPrefix &&
         text[kSummaryPrefix.size()] == '\n';
}

std::vector<ResponseItem> build_compacted_history(std::vector<ResponseItem> initial_context,
                                                  const std::vector<std::string>& user_messages,
                                                  std::string_view summary) {
  std::vector<ResponseItem> out = std::move(initial_context);
  // Newest first, within the budget; the message that does not fit is cut
  // to what is left and ends the walk.
  std::vector<std::string> selected;
  std::uint64_t remaining = kCompactUserMessageMaxTokens;
  for (auto it = user_messages.rbegin(); it != user_messages.rend(); ++it) {
    const std::uint64_t tokens = approx_token_count(it->size());
    if (tokens > remaining) {
      selected.push_back(truncate_text(*it, TruncationPolicy::tokens(remaining)));
      break;
    }
    selected.push_back(*it);
    if (std::next(it) == user_messages.rend() || tokens == remaining) break;
    remaining -= tokens;
  }
  std::reverse(selected.begin(), selected.end());
  for (auto& text : selected) out.push_back(user_text_message(std::move(text)));
  out.push_back(user_text_message(summary.empty() ? std::string(kNoSummaryPlaceholder) : std::string(summary)));
  return out;
}

std::vector<std::string> collect_user_messages(const std::vector<ResponseItem>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) {
    const auto turn = parse_turn_item(item);
    if (!turn) continue;
    const auto* user = std::get_if<UserMessageItem>(&turn->value);
    if (user == nullptr) continue;
    std::string text = user->message();
    if (!is_summary_message(text)) out.push_back(std::move(text));
  }
  return out;
}

}  // namespace ordano
