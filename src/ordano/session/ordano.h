#pragma once
// The entry into the agent core: a conversation handle and the registry of
// conversations.
//
//   Ordano::spawn          builds the session from the configuration (user
//                          instructions with the skills section of the
//                          working directory's skills when the `skills`
//                          feature is on, execution policy, model), starts
//                          its submission loop on the runtime's executor
//                          and returns the handle; the session's first
//                          event is "session_configured"
//   Ordano::submit         queues an operation under the next id ("0", "1",
//                          ...) on the bounded queue of 64 (waiting for
//                          room); InternalAgentDied once the loop is gone
//   Ordano::next_event     the next event; InternalAgentDied once the event
//                          queue is closed and empty
//   Ordano::send_mcp_notification
//                          a notification straight to one of the session's
//                          tool servers, through the session's notification
//                          queue of 64 and its loop (mcp_ops.h), answered
//                          when it was sent: UnsupportedOperation with the
//                          failure's text ("unsupported operation: unknown
//                          MCP server 'x'"), or with "direct MCP
//                          notifications are unavailable for this
//                          conversation" for a handle without the queue;
//                          InternalAgentDied once the loop is gone
//   ConversationManager    new conversations (the first event checked and
//                          handed back), their registry
//
// Errors: OrdanoErr. A failing spawn throws OrdanoErr::Fatal ("failed to
// load execpolicy: ...") or the session's own failure, and starts nothing.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "common/async/channel.h"
#include "ordano/session/mcp_ops.h"
#include "ordano/session/session.h"

namespace ordano {

struct SpawnOptions {
  AgentRuntime runtime;
  bool record = true;         // false: nothing is recorded
  ToolHandlers handlers;      // the tools' handlers by name
  // The skills of each working directory, shared by every session given
  // it; null: each spawn makes one over the configuration's agent home.
  std::shared_ptr<SkillsManager> skills;
};

class Ordano;

struct OrdanoSpawnOk {
  std::shared_ptr<Ordano> ordano;
  ConversationId conversation_id;
};

class Ordano {
 public:
  static OrdanoSpawnOk spawn(Config config, std::shared_ptr<AuthManager> auth_manager,
                             std::shared_ptr<ModelsManager> models_manager, InitialHistory history,
                             SessionSource source, SpawnOptions options);

  boost::asio::awaitable<std::string> submit(Op op);
  boost::asio::awaitable<void> submit_with_id(Submission submission);
  boost::asio::awaitable<Event> next_event();
  boost::asio::awaitable<void> send_mcp_notification(std::string server, std::string method,
                                                     std::optional<quenlor::codec::JsonData> params);
  // Lets go of the submission and notification queues, as dropping the
  // handle does, while the events can still be read: the loops end once they
  // have taken what is queued (the notification loop holds the session, so a
  // reader waiting for the end of the events must not keep it open).
  void close_submissions() {
    tx_sub_ = {};
    tx_notification_ = {};
  }

  // Without `notifications` (a composite handle) every notification is refused.
  Ordano(quenlor::async::Channel<Submission>::Sender submissions, UnboundedQueue<Event>::Receiver events,
         McpNotificationQueue::Sender notifications = {})
      : tx_sub_(std::move(submissions)), rx_event_(std::move(events)), tx_notification_(std::move(notifications)) {}
  // A handle whose events come through a bounded queue (a relay in front
  // of another session fills it; it takes no notifications).
  Ordano(quenlor::async::Channel<Submission>::Sender submissions, quenlor::async::Channel<Event>::Receiver events)
      : tx_sub_(std::move(submissions)), rx_bounded_event_(std::move(events)), bounded_events_(true) {}

 private:
  quenlor::async::Channel<Submission>::Sender tx_sub_;
  UnboundedQueue<Event>::Receiver rx_event_;
  McpNotificationQueue::Sender tx_notification_;
  quenlor::async::Channel<Event>::Receiver rx_bounded_event_;
  bool bounded_events_ = false;
  std::atomic<std::uint64_t> next_id_{0};
};

// The submission loop: one operation at a time, in queue order, until
// shutdown or until every handle is gone and the queue is empty.
boost::asio::awaitable<void> submission_loop(std::shared_ptr<Session> session,
                                             quenlor::async::Channel<Submission>::Receiver submissions);

struct OrdanoConversation {
  std::filesystem::path rollout_path;
  std::shared_ptr<Ordano> ordano;

  boost::asio::awaitable<void> send_mcp_notification(std::string server, std::string method,
                                                     std::optional<quenlor::codec::JsonData> params) const;
};

struct NewConversation {
  ConversationId conversation_id;
  std::shared_ptr<OrdanoConversation> conversation;
  SessionConfiguredEvent session_configured;
};

class ConversationManager {
 public:
  ConversationManager(std::shared_ptr<AuthManager> auth_manager, SessionSource source, SpawnOptions options);

  boost::asio::awaitable<NewConversation> new_conversation(Config config);
  boost::asio::awaitable<NewConversation> resume_conversation(Config config, InitialHistory history);
  // Checks that the first event is the session's configuration, then
  // registers the conversation.
  boost::asio::awaitable<NewConversation> finalize_spawn(std::shared_ptr<Ordano> ordano, ConversationId id);
  std::shared_ptr<OrdanoConversation> get_conversation(const ConversationId& id) const;
  std::shared_ptr<OrdanoConversation> remove_conversation(const ConversationId& id);

 private:
  std::shared_ptr<AuthManager> auth_manager_;
  std::shared_ptr<ModelsManager> models_manager_;
  SessionSource source_;
  SpawnOptions options_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<OrdanoConversation>> conversations_;
};

}  // namespace ordano
