#pragma once
// ScriptedMutationEngine: a mutation engine that answers from a list of
// replies, in order, one per call: replayable runs (vesko evolve run
// --engine script:FILE), tests and benchmarks. Each call first takes a turn
// from the budget (when one is given), then is logged, then answered; with
// no reply left it fails with MutationEngine "scripted engine has no reply
// left".
//
// Reply file: one JSON object per line (blank lines skipped):
//   {"reply": TEXT}                       the reply text
//   {"reply_json": VALUE}                 VALUE as compact JSON text
//   {"error": TEXT}                       MutationEngine(TEXT)
//   {"not_json": {"raw_output","error"}}  MutationEngineJsonError
// read_scripted_replies fails with "line N: " and what is wrong.
//
// Copies share the replies, the call count and the stagnation signal. One
// task at a time.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/result.h"
#include "vesko/evolution/controller/controller.h"
#include "vesko/evolution/engines/budget.h"

namespace vesko::evolution::engines {

inline constexpr std::string_view kNoReplyLeftText = "scripted engine has no reply left";

struct ScriptedReply {
  enum class Kind : std::uint8_t { Reply, Error, NotJson };
  Kind kind = Kind::Reply;
  std::string text;   // the reply, the error text, or the raw output
  std::string error;  // NotJson: the parse error
};

quenlor::Result<std::vector<ScriptedReply>, std::string> read_scripted_replies(std::string_view text);

class ScriptedMutationEngine {
 public:
  explicit ScriptedMutationEngine(std::vector<ScriptedReply> replies, std::shared_ptr<ModelTurnBudget> budget = nullptr,
                                  EngineCallLog log = nullptr);

  boost::asio::awaitable<error::Result<std::string>> generate_with_schema(std::string_view system,
                                                                          std::string_view user,
                                                                          const quenlor::codec::JsonValue& schema);

  const controller::StagnationSignal& stagnation_signal() const noexcept { return state_->stagnation; }
  // The calls answered or refused so far.
  std::size_t calls() const noexcept { return state_->calls; }

 private:
  struct State {
    std::vector<ScriptedReply> replies;
    std::size_t next = 0;
    std::size_t calls = 0;
    std::shared_ptr<ModelTurnBudget> budget;
    EngineCallLog log;
    controller::StagnationSignal stagnation = std::make_shared<std::atomic<std::uint64_t>>(0);
  };
  std::shared_ptr<State> state_;
};

}  // namespace vesko::evolution::engines
