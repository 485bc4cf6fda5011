#pragma once
// VeskoAgent: one running agent: its settings, its agent-core conversation
// and the run-time parts the turn runner and the chat bridge share (the
// interrupt controller, the message queue behind an async mutex, the retry
// policy with its shared state, the error notifier keeping 50 records).
// from_parts assembles one around a conversation that already exists;
// nothing is started.

#include <memory>

#include "common/async/async_locked.h"
#include "ordano/records/conversation_id.h"
#include "ordano/session/ordano.h"
#include "vesko/agents/config.h"
#include "vesko/agents/error_notifier.h"
#include "vesko/agents/interruption.h"
#include "vesko/agents/queue.h"
#include "vesko/agents/retry.h"

namespace vesko {

struct VeskoAgent {
  AgentConfig config;
  std::shared_ptr<ordano::OrdanoConversation> conversation;
  std::shared_ptr<InterruptController> interrupts;
  std::shared_ptr<quenlor::async::AsyncLocked<MessageQueueManager>> queue;
  RetryPolicyEngine retry;
  ErrorNotifier errors;
  ordano::ConversationId conversation_id;

  static VeskoAgent from_parts(ordano::ConversationId conversation_id,
                               std::shared_ptr<ordano::OrdanoConversation> conversation, AgentConfig config);
};

}  // namespace vesko
