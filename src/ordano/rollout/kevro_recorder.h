#pragma once
// The document-store session recorder: each session is one document of
// the collection "sessions" and each recorded item one document of
// "rollout_items" in the session database "sessions.db" under the agent
// home (session_store.h). Besides the items it keeps on the session
// document a title derived from the first real user message, that message
// (280 characters at most) and a preview of the latest message.
//
// record_items returns once its batch is stored and the session document
// updated; flush and shutdown return once everything stored so far is on
// the disk (a failed sync closes the recorder). Batches are stored one at a time, by the calling coroutine
// under the recorder's lock (an embedded database's write is short; a
// thread of its own would cost two thread switches per batch); only the
// start-up, which waits for the git details and reads the store, runs
// elsewhere: on the blocking pool given, as one call that holds the
// recorder until it ends. Calls wait for it without holding their thread,
// and its end wakes them on their own executors: an owner that joins the
// pool before those executors go never has a waiter woken after them (a
// start-up the pool drops unrun fails, as a failed one does).
// Items are numbered 0, 1, ... in a new session; a resumed one goes on
// after the highest stored number (or at 1 when it has no item) and keeps
// its stored title. Recorders of one session that live at the same time in
// a process (a session resumed again while it records) share one count, so
// every item gets a number of its own, in the order the items are stored.
// A batch's items are stored in one commit, then the session document is
// updated; an item with no BSON form (a path in it that is not UTF-8) is
// left out with a warning, a number past what a document holds ends the
// batch with the items before it stored, a failure of the store stores none
// of the batch. A failed start-up or batch, like shutdown, closes the
// recorder: every later call fails.
//
// Errors: RolloutIoError (rollout_error.h): the texts of the JSON-lines
// recorder, "failed waiting for rollout items: channel closed" when the
// batch or the writer failed, "failed to open database: ..." and the
// session store's texts; resuming an id without a session document fails
// with "session not found".

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "ordano/config/config.h"
#include "ordano/records/content_items.h"
#include "ordano/records/rollout.h"
#include "ordano/rollout/recorder.h"

namespace quenlor::async {
class BlockingPool;
}

namespace ordano {

inline constexpr std::size_t kMaxFirstUserMessageChars = 280;
inline constexpr std::size_t kMaxTitleChars = 100;

class KevroRolloutRecorder {
 public:
  static KevroRolloutRecorder create(const Config& config, const RolloutCreateParams& params,
                                     quenlor::async::BlockingPool& pool);
  static KevroRolloutRecorder resume(const Config& config, const ConversationId& session_id,
                                     quenlor::async::BlockingPool& pool);

  boost::asio::awaitable<void> record_items(std::vector<RolloutItem> items) const;
  boost::asio::awaitable<void> flush() const;
  boost::asio::awaitable<void> shutdown() const;
  const std::filesystem::path& get_rollout_path() const;
  const ConversationId& session_id() const;

  // The session metadata item first, then the stored items by number.
  static InitialHistory::FromRecording get_rollout_history(const Config& config, const ConversationId& session_id);

  struct Inner;

 private:
  explicit KevroRolloutRecorder(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}
  std::shared_ptr<Inner> inner_;
};

// The title a session list shows: the first non-blank line of the message
// once its first environment-context and app-state blocks are taken out,
// white space collapsed, 100 characters at most; none for a line that is a
// lone markup tag of up to 64 bytes, or nothing left.
std::optional<std::string> derive_title_from_first_user_message(std::string_view text);

// The text the user typed, from a conversation item: a "user" message with
// an input text part that carries the typed length; its input texts joined
// by line feeds and trimmed; none when nothing is left.
std::optional<std::string> extract_real_user_text_from_response_item_message(std::string_view role,
                                                                            const std::vector<ContentItem>& content);

}  // namespace ordano
