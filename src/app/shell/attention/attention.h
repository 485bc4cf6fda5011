#pragma once
// Drawing the user back to the application while its window is in the
// background: the badge of the application's icon, system notifications,
// and a notice that asks for attention and remembers where the view wants
// the user to land once the main window has the focus again. The view
// decides what is worth a notice and what the hint holds; this side only
// delivers, through the window layer (window/window_layer.h).
//
// notify_user_attention(payload):
//   - the main window has the focus: false, and nothing else happens;
//   - else: a notification with the payload's title and body (a failure is
//     the warning "Failed to show attention notification: E" and changes
//     nothing), the user's attention asked for on the main window (posted
//     to the main thread; its outcome ignored), the payload's target kept
//     in the pending slot with the monotonic time, replacing any earlier
//     one; true.
// deliver_pending_attention (each time the main window gains the focus):
// empties the slot; an entry at most 180 s old is emitted to the view as
// "focus-attention-target" with its target as the payload (a failed emit
// is the warning "Failed to emit focus-attention-target: E"); an older one
// is dropped.
//
// set_dock_badge: posts the change to the main thread and returns once
// posted (the posting error's text when the loop cannot take it); 0 removes
// the badge, any other count shows its decimal digits.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/codec/json_text_writer.h"

namespace quenlor::app {

class App;

// The notice of notify_user_attention; also read from the array
// [title, body, target].
struct AttentionPayload {
  std::string title;
  std::string body;
  codec::JsonValue target;  // any value, handed back unread
};

// The pending-attention slot: at most one target with the time it came.
class PendingAttention {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::seconds kMaxAge{180};

  explicit PendingAttention(Clock now = [] { return std::chrono::steady_clock::now(); }) : now_(std::move(now)) {}

  void store(codec::JsonValue target);
  // Empties the slot; the target when it was stored at most kMaxAge ago.
  std::optional<codec::JsonValue> take_fresh();
  bool empty() const;

 private:
  Clock now_;
  mutable std::mutex mutex_;
  struct Entry {
    codec::JsonValue target;
    std::chrono::steady_clock::time_point stored_at;
  };
  std::optional<Entry> entry_;
};

// The App's slot, put under management at its first use.
std::shared_ptr<PendingAttention> pending_attention_of(App& app);

inline constexpr std::string_view kFocusAttentionTargetEvent = "focus-attention-target";

// The badge text of a count: nothing for 0.
std::optional<std::string> badge_text(std::uint32_t count);

// Each throws AppError when the App has no window layer.
std::optional<std::string> set_dock_badge(App& app, std::uint32_t count);
std::optional<std::string> show_system_notification(App& app, std::string_view title, std::string_view body);
bool notify_user_attention(App& app, const AttentionPayload& payload);
void deliver_pending_attention(App& app);

}  // namespace quenlor::app
