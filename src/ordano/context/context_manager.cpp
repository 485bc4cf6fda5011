/*
 * Holds a conversation as a list of items together with the latest token usage. Items enter
 * through record_items, which filters them and shortens tool outputs before storing, while replace
 * takes a list as it comes. Both history getters repair the pairing of calls and outputs in the
 * stored list first and then copy it; the estimators read the list as it stands. Token usage is
 * kept beside the items and changes separately, so dropping or replacing items leaves the usage
 * figures as they were until one of the usage setters runs.
 */
#include "ordano/context/context_manager.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "common/codec/record.h"
#include "ordano/context/normalize.h"

namespace ordano {

namespace {

using Item = ResponseItem;
constexpr std::int64_t kMaxI64 = std::numeric_limits<std::int64_t>::max();

// Addition can only overflow when both operands have the same sign, so the sign of b alone tells
// which end of the range to return.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) return b > 0 ? kMaxI64 : std::numeric_limits<std::int64_t>::min();
  return out;
}

// (bytes + 3) / 4 as a signed count.
std::int64_t text_tokens(std::size_t bytes) noexcept {
  const std::uint64_t tokens = approx_token_count(bytes);
  // The count is unsigned, so it is clamped before the cast; a larger value would otherwise turn
  // negative and lower the sum it joins.
  return tokens > static_cast<std::uint64_t>(kMaxI64) ? kMaxI64 : static_cast<std::int64_t>(tokens);
}

std::int64_t item_estimate(const Item& item) {
  if (std::holds_alternative<Item::GhostSnapshot>(item.value)) return 0;
  // A reasoning item without encrypted content falls through to the JSON size below, like an
  // ordinary message.
  if (const auto* reasoning = std::get_if<Item::Reasoning>(&item.value); reasoning && reasoning->encrypted_content)
    return estimate_encrypted_bytes(reasoning->encrypted_content->size());
  if (const auto* compaction = std::get_if<Item::Compaction>(&item.value))
    return estimate_encrypted_bytes(compaction->encrypted_content.size());
  // An item that cannot be encoded counts 0, so one bad item does not stop the estimate of the
  // whole history.
  try {
    return text_tokens(quenlor::codec::to_json_text(item).size());
  } catch (...) {
    return 0;
  }
}

bool is_user_message(const Item& item) {
  const auto* message = std::get_if<Item::Message>(&item.value);
  return message != nullptr && message->role == "user";
}

// An item of the model's answer: the request before it, with every image
// it held, was accepted.
bool answered_by_model(const Item& item) {
  // For a message the role alone decides, so a user or developer message does not end the backward
  // walk in replace_last_turn_images. Tool outputs are not answers either, which is what lets that
  // walk reach their images.
  if (const auto* message = std::get_if<Item::Message>(&item.value)) return message->role == "assistant";
  return std::holds_alternative<Item::Reasoning>(item.value) ||
         std::holds_alternative<Item::FunctionCall>(item.value) ||
         std::holds_alternative<Item::CustomToolCall>(item.value) ||
         std::holds_alternative<Item::LocalShellCall>(item.value) ||
         std::holds_alternative<Item::WebSearchCall>(item.value);
}

}  // namespace

TruncationPolicy output_truncation_budget(TruncationPolicy policy) noexcept {
  // A limit of 101 gives 121.2 and is raised to 122. The mode in the policy is left alone, so the
  // same factor serves whatever unit the limit counts.
  const double raised = std::ceil(static_cast<double>(policy.limit) * 1.2);
  // 2^64 and above do not fit: the budget saturates.
  constexpr double kTwo64 = 18446744073709551616.0;
  // Converting a double that does not fit the integer type is undefined, so the comparison has to
  // come before the cast.
  policy.limit = raised >= kTwo64 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(raised);
  return policy;
}

std::int64_t estimate_encrypted_bytes(std::size_t bytes) noexcept {
  std::uint64_t tripled = 0;
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(bytes), std::uint64_t{3}, &tripled))
    tripled = std::numeric_limits<std::uint64_t>::max();
  // 1000 bytes give 3000 / 4 = 750 and an estimate of 100. Up to 867 bytes the quarter is at most
  // 650 and the result is 0; 868 bytes are the first to give 1. The early return also keeps the
  // unsigned subtraction below from wrapping.
  const std::uint64_t quarter = tripled / 4;
  if (quarter <= 650) return 0;
  const std::uint64_t value = quarter - 650;
  return value > static_cast<std::uint64_t>(kMaxI64) ? kMaxI64 : static_cast<std::int64_t>(value);
}

bool ContextManager::is_api_message(const ResponseItem& item) {
  if (std::holds_alternative<Item::Other>(item.value)) return false;
  if (const auto* message = std::get_if<Item::Message>(&item.value)) return message->role != "system";
  return true;
}

// Works on a copy and leaves the caller's item unchanged. The limit is raised here, so callers
// pass the turn's plain policy; passing an already raised one would apply the factor twice.
ResponseItem ContextManager::process_item(const ResponseItem& item, TruncationPolicy policy) {
  if (const auto* out = std::get_if<Item::FunctionCallOutput>(&item.value)) {
    const TruncationPolicy budget = output_truncation_budget(policy);
    Item::FunctionCallOutput cut;
    cut.call_id = out->call_id;
    // The text and the parts are each cut against the full budget, not a shared one. Absent parts
    // stay absent, which replace_last_turn_images relies on to tell a plain text output from one
    // with parts.
    cut.output.content = truncate_text(out->output.content, budget);
    if (out->output.content_items)
      cut.output.content_items = truncate_function_output_items_with_policy(*out->output.content_items, budget);
    cut.output.success = out->output.success;
    return Item{std::move(cut)};
  }
  if (const auto* custom = std::get_if<Item::CustomToolCallOutput>(&item.value))
    return Item{Item::CustomToolCallOutput{custom->call_id, truncate_text(custom->output, output_truncation_budget(policy))}};
  return item;
}

void ContextManager::record_items(std::span<const ResponseItem> items, TruncationPolicy policy) {
  for (const auto& item : items)
    if (is_api_message(item)) items_.push_back(process_item(item, policy));
}

void ContextManager::record_items(std::span<const ResponseItem* const> items, TruncationPolicy policy) {
  for (const auto* item : items)
    if (is_api_message(*item)) items_.push_back(process_item(*item, policy));
}

std::vector<ResponseItem> ContextManager::get_history_for_prompt() {
  ensure_call_outputs_present(items_);
  remove_orphan_outputs(items_);
  std::vector<ResponseItem> out;
  out.reserve(items_.size());
  // Snapshots are left out of the copy only; the stored list keeps them, and get_history still
  // returns them.
  for (const auto& item : items_)
    if (!std::holds_alternative<Item::GhostSnapshot>(item.value)) out.push_back(item);
  return out;
}

std::vector<ResponseItem> ContextManager::get_history() {
  ensure_call_outputs_present(items_);
  remove_orphan_outputs(items_);
  return items_;
}

void ContextManager::remove_first_item() {
  if (items_.empty()) return;
  // The item is moved out before the erase because its content is still needed afterwards to find
  // its counterpart.
  const ResponseItem removed = std::move(items_.front());
  items_.erase(items_.begin());
  remove_corresponding_for(items_, removed);
}

bool ContextManager::replace_last_turn_images(std::string_view placeholder) {
  bool replaced = false;
  // Newest first, back to the model's last answer: the turn's snapshot, a
  // warning or more input may have come after the image.
  for (auto it = items_.rbegin(); it != items_.rend() && !answered_by_model(*it); ++it) {
    if (auto* out = std::get_if<Item::FunctionCallOutput>(&it->value)) {
      if (!out->output.content_items) continue;
      for (auto& part : *out->output.content_items) {
        if (auto* image = std::get_if<FunctionCallOutputContentItem::InputImage>(&part.value)) {
          // The replacement text is fully built, metadata included, before the assignment destroys
          // the image. The pointer `image` is dead after this line.
          part.value = FunctionCallOutputContentItem::InputText{std::string(placeholder), std::move(image->metadata)};
          replaced = true;
        }
      }
    } else if (auto* message = std::get_if<Item::Message>(&it->value); message && message->role == "user") {
      for (auto& part : message->content) {
        if (auto* image = std::get_if<ContentItem::InputImage>(&part.value)) {
          part.value = ContentItem::InputText{std::string(placeholder), std::move(image->metadata)};
          replaced = true;
        }
      }
    }
  }
  return replaced;
}

void ContextManager::replace(std::vector<ResponseItem> items) { items_ = std::move(items); }

std::int64_t ContextManager::estimate_token_count(const ModelFamily& family) const {
  return estimate_token_count(family.base_instructions);
}

std::int64_t ContextManager::estimate_token_count(std::string_view base_instructions) const {
  std::uint64_t items_sum = 0;  // wraps, as the items' sum is taken
  for (const auto& item : items_) items_sum += static_cast<std::uint64_t>(item_estimate(item));
  return saturating_add(static_cast<std::int64_t>(items_sum), text_tokens(base_instructions.size()));
}

std::int64_t ContextManager::get_total_token_usage() const {
  std::int64_t reasoning = 0;
  // Searches from the newest item backwards. With no user message in the history the reasoning
  // share stays 0.
  const auto last_user = std::find_if(items_.rbegin(), items_.rend(), is_user_message);
  if (last_user != items_.rend()) {
    // base() of a reverse iterator points one past the element it names, hence the step back. The
    // loop then stops before the message, so reasoning that came after it is not added.
    const auto end = last_user.base() - 1;  // the message itself
    if (end != items_.begin()) {
      std::int64_t bytes = 0;
      for (auto it = items_.begin(); it != end; ++it)
        if (const auto* r = std::get_if<Item::Reasoning>(&it->value); r && r->encrypted_content)
          bytes = saturating_add(bytes, estimate_encrypted_bytes(r->encrypted_content->size()));
      // The summed estimates are divided by four, rounding up: two blobs of 1000 bytes give 100 +
      // 100 = 200, then 203 / 4 = 50.
      reasoning = saturating_add(bytes, 3) / 4;
    }
  }
  if (!token_info_) return reasoning;
  return saturating_add(token_info_->last_token_usage.total_tokens, reasoning);
}

void ContextManager::update_token_info(const TokenUsage& usage, std::optional<std::int64_t> family_window) {
  // The window is taken only when no information exists yet. Stored information that lacks a
  // window still lacks it afterwards, unlike in set_estimated_usage.
  if (!token_info_) {
    token_info_ = TokenUsageInfo{};
    token_info_->model_context_window = family_window;
  }
  TokenUsage& total = token_info_->total_token_usage;
  total.input_tokens = saturating_add(total.input_tokens, usage.input_tokens);
  total.cached_input_tokens = saturating_add(total.cached_input_tokens, usage.cached_input_tokens);
  total.output_tokens = saturating_add(total.output_tokens, usage.output_tokens);
  total.reasoning_output_tokens = saturating_add(total.reasoning_output_tokens, usage.reasoning_output_tokens);
  total.total_tokens = saturating_add(total.total_tokens, usage.total_tokens);
  // Replaced rather than added, since get_total_token_usage reads it as the size of the latest
  // request.
  token_info_->last_token_usage = usage;
}

void ContextManager::set_estimated_usage(std::int64_t estimate, std::optional<std::int64_t> family_window) {
  TokenUsageInfo info = token_info_.value_or(TokenUsageInfo{});
  if (!info.model_context_window) info.model_context_window = family_window;
  // Clearing the whole record first keeps the input and output counts of an earlier request from
  // standing beside the new estimate.
  info.last_token_usage = TokenUsage{};
  info.last_token_usage.total_tokens = std::max<std::int64_t>(estimate, 0);
  token_info_ = std::move(info);
}

void ContextManager::set_total_tokens_full(std::int64_t window) {
  std::int64_t last = window;
  if (token_info_) {
    std::int64_t diff = 0;
    const std::int64_t used = token_info_->total_token_usage.total_tokens;
    // With a window of 1000 and 700 used, the last total is 300; with 1200 used the difference is
    // -200 and becomes 0 below. If the subtraction itself overflows, the sign of `used` tells the
    // direction: a negative one gives the largest value, otherwise 0.
    last = __builtin_sub_overflow(window, used, &diff) ? (used < 0 ? kMaxI64 : 0) : diff;
  }
  // Starts from a fresh record, so the separate input, cached, output and reasoning totals are
  // dropped and only the overall figures remain.
  TokenUsageInfo info;
  info.model_context_window = window;
  info.total_token_usage.total_tokens = window;
  info.last_token_usage.total_tokens = std::max<std::int64_t>(last, 0);
  token_info_ = std::move(info);
}

RateLimitSnapshot merge_rate_limits(RateLimitSnapshot next, const std::optional<RateLimitSnapshot>& stored) {
  if (!stored) return next;
  // Credits and plan type are filled in independently, so a snapshot with new credits but no plan
  // type keeps its credits and takes the stored plan type.
  if (!next.credits) next.credits = stored->credits;
  if (!next.plan_type) next.plan_type = stored->plan_type;
  return next;
}

}  // namespace ordano
