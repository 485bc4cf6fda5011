#pragma once
// The agent library of the application: the agents that wrap the agent core
// (agents/), the records and errors shared by its services (common/), the
// prompt template references (prompt_template_ref.h) and the strategy
// evolution engine (evolution/, see evolution/evolution.h).
//
//   common/types.h            ProviderType, LLMConfig, the LLM settings map
//   common/error.h            VeskoError, the error of the services
//   agents/error.h            AgentError, the error of agent operations
//   agents/config.h           AgentConfig, its profiles and its translation
//                             into the agent core's Config
//   agents/queue.h, retry.h, interruption.h, error_notifier.h
//                             the run-time parts of a running agent
//   agents/agent.h            VeskoAgent assembled from its parts
//   agents/external_tools/    the application's tools zir_align_tickers and
//                             day_trading_shared_candidates
//
// Errors are values: an operation that can fail returns vesko::Result<T, E>
// (E is AgentError or VeskoError). A thrown OrdanoErr of the agent core is
// caught where the core is called and becomes AgentError::Core. Nothing
// else throws but std::bad_alloc.

#include "common/result.h"

namespace vesko {

template <class T, class E>
using Result = quenlor::Result<T, E>;

}  // namespace vesko
