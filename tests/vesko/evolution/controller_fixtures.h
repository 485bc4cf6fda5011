/*
 * Runs a real evolution controller against scripted model replies and a fake evaluator, so tests
 * can drive it step by step without a model. Harness builds the engine from the replies, moves it
 * with the fake domain into the controller, and keeps shared pointers to the prompt log and the
 * evaluator state so that both stay readable afterwards. A test usually inserts a seed, calls
 * step, and then looks at the result, the counters and the logged prompts.
 */
#pragma once
// A small domain for the controller's tests: scripts with one block whose
// line "a = N" gives the score N, a prompt builder whose texts say what
// they were built from, and the scripted engine with a log of its prompts.
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/async/run_blocking.h"
#include "common/codec/record.h"
#include "vesko/evolution/content/evolve_block_script.h"
#include "vesko/evolution/controller/controller.h"
#include "vesko/evolution/engines/scripted_engine.h"

namespace controller_testing {

namespace evolution = vesko::evolution;
using evolution::content::EvolveBlockScript;
using evolution::error::EvalError;
using evolution::error::EvolutionError;
using evolution::error::ParseError;
using evolution::error::Result;
using evolution::traits::AttemptRecord;
using evolution::traits::ContentPatch;
using evolution::traits::EvaluationMetrics;
using quenlor::codec::JsonValue;

// Wraps the body in the markers of a single block named entry, the same name patch() replies with;
// the two must agree for a patch to address this block.
inline std::string script(const std::string& body) {
  return "# === EVOLVE-BLOCK: entry ===\n" + body + "\n# === END EVOLVE-BLOCK ===\n";
}

inline EvaluationMetrics score_of(double score) {
  EvaluationMetrics metrics;
  metrics.primary_score = score;
  metrics.metrics["sharpe"] = score;
  metrics.success = true;
  return metrics;
}

// Both lists are indexed by the running call count, not consumed. An entry added after calls have
// been made is used only if its index has not been passed: after two calls, a single entry at
// index 0 is never reached.
struct EvaluatorState {
  std::size_t quick_calls = 0;
  std::size_t evaluate_calls = 0;
  // Answers in order, then the default; empty: the default.
  std::vector<Result<bool, EvalError>> quick_answers;
  // The first calls to evaluate fail with these errors in order; later calls score the script.
  std::vector<EvalError> evaluate_failures;
};

// Scores "a = N" as N.
struct FakeEvaluator {
  // Held by shared pointer so that a copied or moved evaluator still counts into the state the
  // test holds.
  std::shared_ptr<EvaluatorState> state = std::make_shared<EvaluatorState>();

  boost::asio::awaitable<Result<bool, EvalError>> quick_validate(const EvolveBlockScript&) {
    const std::size_t call = state->quick_calls++;
    if (call < state->quick_answers.size()) co_return state->quick_answers[call];
    co_return true;
  }
  boost::asio::awaitable<Result<EvaluationMetrics, EvalError>> evaluate(const EvolveBlockScript& candidate) {
    const std::size_t call = state->evaluate_calls++;
    if (call < state->evaluate_failures.size()) co_return state->evaluate_failures[call];
    // Reads the number after the first "a = " in the text, and atof stops at the end of the
    // digits: "a = 2.5" scores 2.5. A script without that text scores 0 and is still marked a
    // success. A name that merely ends in a, such as "data = 3", matches too.
    const auto at = candidate.text().find("a = ");
    co_return score_of(at == std::string::npos ? 0.0 : std::atof(candidate.text().c_str() + at + 4));
  }
  std::vector<std::string> feature_dimensions() { return {}; }
};

struct FakeBuilder {
  std::string system_prompt() { return "system"; }
  // Puts the parent's text and the number of inspirations and attempts into the prompt, so a test
  // can tell from the log what the controller passed in. The metrics and the unnamed span of
  // strings are ignored.
  std::string user_prompt(const EvolveBlockScript& parent, const EvaluationMetrics&,
                          std::span<const evolution::traits::Inspiration<EvolveBlockScript>> inspirations,
                          std::span<const std::string>, std::span<const AttemptRecord> attempts) {
    return "mutate " + parent.text() + " with " + std::to_string(inspirations.size()) + " inspirations, " +
           std::to_string(attempts.size()) + " attempts";
  }
  // The prefixes "fix: " and "correct: " let a test tell from the logged prompt which repair path
  // was taken and with what error.
  std::string bug_fix_prompt(const EvolveBlockScript&, std::string_view error) { return "fix: " + std::string(error); }
  std::string json_correction_prompt(std::string_view, std::string_view error) {
    return "correct: " + std::string(error);
  }
  // Turns a decoding exception into an error value, so a malformed reply reaches the caller as a
  // ParseError.
  Result<ContentPatch, ParseError> parse_response(std::string_view reply) {
    try {
      return quenlor::codec::read_json_text<ContentPatch>(reply);
    } catch (const quenlor::codec::CodecError& error) {
      return ParseError::invalid_json(error.message());
    }
  }
};

struct FakeDomain {
  using content_type = EvolveBlockScript;
  using evaluator_type = FakeEvaluator;
  using prompt_builder_type = FakeBuilder;
  FakeEvaluator& evaluator() { return evaluator_; }
  FakeBuilder& prompt_builder() { return builder_; }
  // An initial text is taken as the complete script, markers included; only the default is wrapped
  // here.
  EvolveBlockScript create_seed(const std::optional<std::string>& initial) {
    return EvolveBlockScript(initial.value_or(script("a = 1")));
  }
  FakeEvaluator evaluator_;
  FakeBuilder builder_;
};

using Engine = evolution::engines::ScriptedMutationEngine;
using Controller = evolution::controller::EvolutionController<FakeDomain, Engine>;

// Owns copies of the prompts, because the engine hands them to the log as string views.
struct Call {
  std::string system;
  std::string user;
  JsonValue schema;
};

// A reply of a block patch.
inline std::string patch(const std::string& body, std::optional<std::string> note = "n") {
  JsonValue reply = JsonValue::object();
  reply["blocks"] = JsonValue::object();
  reply["blocks"]["entry"] = body;
  // An absent note is written as an explicit null, so the key is present either way.
  reply["note"] = note ? JsonValue(*note) : JsonValue(nullptr);
  reply["full_rewrite"] = nullptr;
  reply["question"] = nullptr;
  return reply.dump();
}

// A controller over `replies`, its evaluator state and its engine's calls.
struct Harness {
  std::shared_ptr<std::vector<Call>> calls = std::make_shared<std::vector<Call>>();
  std::shared_ptr<EvaluatorState> evaluator;
  // Optional because it is filled in init, which both constructors call; c() relies on that and
  // does not check.
  std::optional<Controller> controller;

  explicit Harness(const std::vector<std::string>& replies, evolution::config::EvolutionConfig config = {}) {
    std::vector<evolution::engines::ScriptedReply> scripted;
    for (const auto& r : replies) scripted.push_back({evolution::engines::ScriptedReply::Kind::Reply, r, {}});
    init(std::move(scripted), std::move(config));
  }
  Harness(std::vector<evolution::engines::ScriptedReply> scripted, evolution::config::EvolutionConfig config,
          std::shared_ptr<evolution::engines::ModelTurnBudget> budget = nullptr) {
    init(std::move(scripted), std::move(config), std::move(budget));
  }
  void init(std::vector<evolution::engines::ScriptedReply> scripted, evolution::config::EvolutionConfig config,
            std::shared_ptr<evolution::engines::ModelTurnBudget> budget = nullptr) {
    // The callback captures its own copy of the shared pointer, so logging does not depend on the
    // address of the Harness.
    Engine engine(std::move(scripted), std::move(budget),
                  [calls = calls](std::string_view system, std::string_view user, const JsonValue& schema) {
                    calls->push_back({std::string(system), std::string(user), schema});
                  });
    FakeDomain domain;
    // Must be taken before the domain is moved below, which would leave this pointer null.
    evaluator = domain.evaluator_.state;
    std::uint64_t tick = 0;
    // The clock is a counter: the first reading is 1.7e9 seconds and each later one is a second
    // more, so times are repeatable and strictly increasing.
    controller.emplace(Controller::with_experience_tracking(
        std::move(domain), std::move(engine), std::move(config), {},
        [tick]() mutable { return evolution::experience::wall_time_from_seconds(1.7e9 + static_cast<double>(tick++)); }));
  }
  Controller& c() { return *controller; }
  evolution::Uuid seed(const std::string& body = "a = 1") {
    // Skips four characters to reach the number, so the body must start with "a = "; "a = 7" is
    // inserted with score 7. The score is worked out here, not by the evaluator.
    return c().insert_seed(EvolveBlockScript(script(body)), score_of(std::atof(body.c_str() + 4)));
  }
  Result<evolution::controller::EvolutionStepResult<EvolveBlockScript>> step() {
    // Runs the coroutine to its end on the calling thread's behalf, so tests can stay ordinary
    // functions.
    return quenlor::async::run_blocking(c().evolve_step());
  }
};

}  // namespace controller_testing
