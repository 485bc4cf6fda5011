/*
 * Notifies the user while the main window lacks focus and keeps one target to send to the view
 * later. notify_user_attention fills the App's pending slot, and deliver_pending_attention empties
 * it and emits the target if it is still fresh. Badge and attention requests are posted through
 * the window layer, while notifications are called on it directly.
 */
#include "app/shell/attention/attention.h"

#include "app/shell/app.h"
#include "app/shell/window/window_layer.h"
#include "common/log/log.h"

namespace quenlor::app {

void PendingAttention::store(codec::JsonValue target) {
  const auto now = now_();
  std::lock_guard held(mutex_);
  entry_ = Entry{std::move(target), now};
}

std::optional<codec::JsonValue> PendingAttention::take_fresh() {
  std::optional<Entry> taken;
  {
    std::lock_guard held(mutex_);
    // Swapping with an empty optional clears the slot in one step under the lock, so two callers
    // at once cannot both receive the target.
    taken.swap(entry_);
  }
  // An entry aged exactly 180 s still counts; anything older is lost, since the slot is already
  // empty.
  if (!taken || now_() - taken->stored_at > kMaxAge) return std::nullopt;
  return std::move(taken->target);
}

bool PendingAttention::empty() const {
  std::lock_guard held(mutex_);
  return !entry_.has_value();
}

std::shared_ptr<PendingAttention> pending_attention_of(App& app) {
  if (auto slot = app.try_state<PendingAttention>()) return slot;
  // Two first uses at once: manage keeps the first, both get it.
  app.manage(std::make_shared<PendingAttention>());
  // Looks the slot up again, because manage may have kept another thread's object and dropped the
  // one made here.
  return app.try_state<PendingAttention>();
}

std::optional<std::string> badge_text(std::uint32_t count) {
  if (count == 0) return std::nullopt;
  return std::to_string(count);
}

std::optional<std::string> set_dock_badge(App& app, std::uint32_t count) {
  auto layer = require_window_layer(app);
  return layer->post([layer, count] { layer->set_badge(badge_text(count)); });
}

std::optional<std::string> show_system_notification(App& app, std::string_view title, std::string_view body) {
  return require_window_layer(app)->notify(title, body);
}

bool notify_user_attention(App& app, const AttentionPayload& payload) {
  auto layer = require_window_layer(app);
  // Without a main window the notification and the stored target still happen; only the attention
  // request is left out.
  const std::optional<WindowInfo> main = layer->window(kMainWindow);
  if (main && main->focused) return false;
  if (const auto failure = layer->notify(payload.title, payload.body)) {
    log::warn("Failed to show attention notification: " + *failure);
  }
  if (main) {
    // The request is the toolkit's to schedule; whether it was honoured
    // changes nothing here.
    (void)layer->post([layer] {
      // Runs later on the main thread, outside this function's reach, so a std::exception is
      // stopped here and does not escape into the loop.
      try {
        layer->request_attention(kMainWindow);
      } catch (const std::exception&) {
      }
    });
  }
  pending_attention_of(app)->store(payload.target);
  return true;
}

void deliver_pending_attention(App& app) {
  // The target is taken before the emit, so a failed emit is not retried at the next focus.
  std::optional<codec::JsonValue> target = pending_attention_of(app)->take_fresh();
  if (!target) return;
  if (const auto failure = app.emit(kFocusAttentionTargetEvent, *target)) {
    log::warn("Failed to emit " + std::string(kFocusAttentionTargetEvent) + ": " + *failure);
  }
}

}  // namespace quenlor::app
