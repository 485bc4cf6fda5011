#pragma once
// VeskoAgent: one running agent: its settings, its agent-core conversation
// and the run-time parts the turn runner and the chat bridge share (the
// interrupt controller, the message queue behind an async mutex, the retry
// policy with its shared state, the error notifier keeping 50 records).
// from_parts assembles one around a conversation that already exists;
// nothing is started. spawn starts a fresh one.

#include <chrono>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "common/async/async_locked.h"
#include "ordano/records/conversation_id.h"
#include "ordano/session/ordano.h"
#include "vesko/agents/config.h"
#include "vesko/agents/error_notifier.h"
#include "vesko/agents/interruption.h"
#include "vesko/agents/queue.h"
#include "vesko/agents/retry.h"
#include "vesko/agents/turn_stream.h"

namespace vesko {

// What a spawned agent holds in process-wide registries: its entry in the
// conversation manager and its auth delegate, both let go when the last
// copy of the agent is dropped.
struct AgentRegistration {
  std::weak_ptr<ordano::ConversationManager> manager;
  ordano::ConversationId conversation_id;
  bool delegate = false;
  ~AgentRegistration();
};

// How long spawn waits for a new conversation's first event.
inline constexpr std::chrono::milliseconds kAgentFirstEventLimit{60000};

struct VeskoAgent {
  AgentConfig config;
  std::shared_ptr<ordano::OrdanoConversation> conversation;
  std::shared_ptr<InterruptController> interrupts;
  std::shared_ptr<quenlor::async::AsyncLocked<MessageQueueManager>> queue;
  RetryPolicyEngine retry;
  ErrorNotifier errors;
  ordano::ConversationId conversation_id;
  // How the turn reaches the conversation (over `conversation`; a scripted
  // one in tests).
  std::shared_ptr<ConversationPort> port;
  std::shared_ptr<AgentRegistration> registration;  // spawned agents only

  // The steps: translate, the working folder made (0700; a taken name takes
  // the next clock reading), the conversation started (at most 60 s for its
  // first event: "Timeout waiting for agent response"), extra_headers
  // registered as this conversation's delegate only.
  static boost::asio::awaitable<Result<VeskoAgent, AgentError>> spawn(
      AgentConfig config, std::shared_ptr<ordano::ConversationManager> manager,
      std::chrono::milliseconds first_event_limit = kAgentFirstEventLimit);
  // Shutdown, then at most 5 s for "shutdown_complete"; the registrations
  // are let go either way.
  boost::asio::awaitable<void> shutdown();

  static VeskoAgent from_parts(ordano::ConversationId conversation_id,
                               std::shared_ptr<ordano::OrdanoConversation> conversation, AgentConfig config);
};

}  // namespace vesko
