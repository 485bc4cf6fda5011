#pragma once
// The formula trading domain of the evolution engine: formula strategy
// scripts scored by a backtest through the tool server running in this
// process.
//
//   config.h          ZirTradingConfig, relative_fitness_version,
//                     apply_benchmark_execution_constraints
//   ../zir_constraints.h   the constraint checker of benchmark-relative runs
//   tool_call.h       the JSON-RPC request and the reading of its response
//   fitness.h         the fitness rules: a tool result to EvaluationMetrics
//   prompt_builder.h  ZirTradingPromptBuilder: prompts as template
//                     references, the reading of a mutation reply
//   mcp_client.h      ZirMcpCredentials, InProcessZirMcpClient
//   evaluator.h       ZirTradingEvaluator: quick validation, the gates, the
//                     backtest and its fitness
//   domain.h          ZirTradingDomain
//
// Errors are values throughout: the evolution engine's EvalError and
// ParseError (vesko/evolution/error.h) or a plain text where a Part of the
// evaluation passes its text on (the checker, the client); every header
// lists its texts. The JSON reader of ZirTradingConfig throws
// quenlor::codec::CodecError with the codec's messages. Nothing else throws
// but std::bad_alloc.
//
// The pure parts (everything but mcp_client.h, evaluator.h and domain.h) need
// neither Asio nor the tool server.

#include "vesko/evolution/domains/zir_constraints.h"
#include "vesko/evolution/domains/zir_trading/config.h"
#include "vesko/evolution/domains/zir_trading/domain.h"
#include "vesko/evolution/domains/zir_trading/evaluator.h"
#include "vesko/evolution/domains/zir_trading/fitness.h"
#include "vesko/evolution/domains/zir_trading/mcp_client.h"
#include "vesko/evolution/domains/zir_trading/prompt_builder.h"
#include "vesko/evolution/domains/zir_trading/tool_call.h"
