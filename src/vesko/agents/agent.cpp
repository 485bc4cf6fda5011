/*
 * Builds an agent's queue, retry engine and conversation port from its settings and joins them
 * into one VeskoAgent.
 */
#include "vesko/agents/agent.h"

namespace vesko {

VeskoAgent VeskoAgent::from_parts(ordano::ConversationId conversation_id,
                                  std::shared_ptr<ordano::OrdanoConversation> conversation, AgentConfig config) {
  // Queue, retry engine and port are built first because the return statement moves config and
  // conversation away; without a conversation the port is null.
  auto queue = std::make_shared<quenlor::async::AsyncLocked<MessageQueueManager>>(
      MessageQueueManager(config.max_queued_messages));
  RetryPolicyEngine retry(config.retry_policy());
  auto port = conversation ? std::make_shared<OrdanoConversationPort>(conversation) : nullptr;
  return VeskoAgent{std::move(config),  std::move(conversation), std::make_shared<InterruptController>(),
                    std::move(queue),   std::move(retry),        ErrorNotifier(kAgentErrorRecords),
                    std::move(conversation_id), std::move(port), nullptr};
}

}  // namespace vesko
