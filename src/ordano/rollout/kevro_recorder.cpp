#include "ordano/rollout/kevro_recorder.h"

#include "ordano/rollout/rollout_error.h"

namespace ordano {

namespace {
[[noreturn]] void unavailable() { throw RolloutIoError::other("failed to open database: the session database is not available yet"); }
}  // namespace

struct KevroRolloutRecorder::Inner {
  std::filesystem::path path;
  ConversationId session_id;
};

KevroRolloutRecorder KevroRolloutRecorder::create(const Config&, const RolloutCreateParams&) { unavailable(); }
KevroRolloutRecorder KevroRolloutRecorder::resume(const Config&, const ConversationId&) { unavailable(); }
boost::asio::awaitable<void> KevroRolloutRecorder::record_items(std::vector<RolloutItem>) const { unavailable(); co_return; }
boost::asio::awaitable<void> KevroRolloutRecorder::flush() const { unavailable(); co_return; }
boost::asio::awaitable<void> KevroRolloutRecorder::shutdown() const { unavailable(); co_return; }
const std::filesystem::path& KevroRolloutRecorder::get_rollout_path() const { return inner_->path; }
const ConversationId& KevroRolloutRecorder::session_id() const { return inner_->session_id; }
InitialHistory::FromRecording KevroRolloutRecorder::get_rollout_history(const Config&, const ConversationId&) { unavailable(); }
std::optional<std::string> derive_title_from_first_user_message(std::string_view) { return std::nullopt; }
std::optional<std::string> extract_real_user_text_from_response_item_message(std::string_view, const std::vector<ContentItem>&) { return std::nullopt; }

}  // namespace ordano
