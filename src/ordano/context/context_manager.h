#pragma once
// ContextManager: the conversation history a session sends to the model,
// oldest item first, with the latest token usage. The session keeps it under
// its state lock; nothing here locks or waits.
//
// Admission: every item is kept except kind "other" and messages whose role
// is exactly "system"; ghost snapshots are kept (for undo) but never
// prompted. Tool outputs are cut on the way in under the turn's policy with
// its limit raised to ceil(limit × 1.2): a function call output's text with
// truncate_text and its parts with truncate_function_output_items_with_policy,
// a custom tool call output's text with truncate_text. Everything else is
// stored as given.
//
// get_history_for_prompt and get_history normalise the stored items in place
// (ensure_call_outputs_present, then remove_orphan_outputs) and hand out a
// copy, without and with ghost snapshots.
//
// Token estimate (estimate_token_count): the family's base instructions and
// every item count (bytes + 3) / 4 of their text (an item's text is its
// compact JSON); a ghost snapshot counts 0; a reasoning item with encrypted
// content and a compaction count their opaque bytes × 3 / 4 - 650 (never
// below 0), a byte figure added as it is. Sums saturate at the largest
// signed 64-bit value.
//
// The usage updates below are the session's, without its lock and events:
// the caller holds the state lock and sends the token count afterwards.
//
// Nothing here fails.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "ordano/common/truncate_text.h"
#include "ordano/model/model_family.h"
#include "ordano/records/response_item.h"
#include "ordano/records/usage.h"

namespace ordano {

// The budget tool outputs are cut to: ceil(limit × 1.2) in the policy's
// mode (saturating).
TruncationPolicy output_truncation_budget(TruncationPolicy policy) noexcept;

// The estimate of one opaque blob (encrypted reasoning, compaction):
// bytes × 3 / 4 - 650, at least 0.
std::int64_t estimate_encrypted_bytes(std::size_t bytes) noexcept;

class ContextManager {
 public:
  ContextManager() = default;

  // Whether record_items keeps an item.
  static bool is_api_message(const ResponseItem& item);
  // The item as the history stores it under `policy`.
  static ResponseItem process_item(const ResponseItem& item, TruncationPolicy policy);

  void record_items(std::span<const ResponseItem> items, TruncationPolicy policy);
  void record_items(std::span<const ResponseItem* const> items, TruncationPolicy policy);

  std::vector<ResponseItem> get_history_for_prompt();
  std::vector<ResponseItem> get_history();
  // The items as stored, not normalised (for copies of the whole state).
  const std::vector<ResponseItem>& items() const noexcept { return items_; }

  // Removes the oldest item and the call or output it paired with.
  void remove_first_item();
  // The images of the items after the model's last answer (an image the
  // API refused can only be among them): a function call output's image
  // parts and a user message's input images become texts holding
  // `placeholder`, their metadata kept. Whether any image was replaced.
  bool replace_last_turn_images(std::string_view placeholder);
  // The items become `items`; the token information stays.
  void replace(std::vector<ResponseItem> items);

  std::int64_t estimate_token_count(const ModelFamily& family) const;
  std::int64_t estimate_token_count(std::string_view base_instructions) const;
  // The last request's total plus the reasoning since the last user message
  // was sent: the encrypted reasoning before that message, estimated.
  std::int64_t get_total_token_usage() const;

  const std::optional<TokenUsageInfo>& token_info() const noexcept { return token_info_; }
  void set_token_info(std::optional<TokenUsageInfo> info) { token_info_ = std::move(info); }

  // A usage the model reported: added to the totals and taken as the last
  // usage. Without stored information the totals start at 0 and the window
  // is `family_window`; stored information keeps its window.
  void update_token_info(const TokenUsage& usage, std::optional<std::int64_t> family_window);
  // The history re-estimated: the last usage becomes the estimate alone
  // (negative counts as 0), the totals stay, and a missing window is
  // filled from `family_window`.
  void set_estimated_usage(std::int64_t estimate, std::optional<std::int64_t> family_window);
  // Even a minimal prompt exceeds the window: totals are the window, the
  // last total what of it the stored totals had left (0 when none).
  void set_total_tokens_full(std::int64_t window);

 private:
  std::optional<TokenUsageInfo> token_info_;
  std::vector<ResponseItem> items_;
};

// A new rate-limit snapshot keeps the stored one's credits and plan type
// when it carries none.
RateLimitSnapshot merge_rate_limits(RateLimitSnapshot next, const std::optional<RateLimitSnapshot>& stored);

}  // namespace ordano
