// The interfaces as concepts: fakes that satisfy them (and one that does
// not), driven through a small generic function the way the controller is,
// with coroutines on Asio.
#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "common/codec/record.h"
#include "vesko/evolution/content/evolve_block_script.h"
#include "vesko/evolution/traits.h"

namespace vesko_evolution_test {

namespace asio = boost::asio;
using vesko::evolution::content::EvolveBlockScript;
using vesko::evolution::error::EvalError;
using vesko::evolution::error::EvolutionError;
using vesko::evolution::error::ParseError;
using vesko::evolution::error::Result;
using vesko::evolution::traits::AttemptRecord;
using vesko::evolution::traits::ContentPatch;
using vesko::evolution::traits::EvaluationMetrics;
using vesko::evolution::traits::Inspiration;

// Scores a script by the length of its text, so a test can predict the result: "abcdef" gives 6.0.
// A script containing "boom" anywhere fails, which gives the tests a way to reach the evaluation
// error path through an ordinary patch.
struct LengthEvaluator {
  asio::awaitable<Result<bool, EvalError>> quick_validate(const EvolveBlockScript& script) {
    // An empty script is a successful result holding false, not an error. mutate_once does not
    // call this; it is here because an evaluator is declared with it.
    co_return !script.text().empty();
  }
  asio::awaitable<Result<EvaluationMetrics, EvalError>> evaluate(const EvolveBlockScript& script) {
    if (script.text().find("boom") != std::string::npos) co_return EvalError::failed("boom");
    EvaluationMetrics metrics;
    metrics.primary_score = static_cast<double>(script.text().size());
    metrics.features = script.extract_features();
    metrics.success = true;
    co_return metrics;
  }
  std::vector<std::string> feature_dimensions() { return {"line_count"}; }
};

// Answers with values derived directly from its arguments. For the seed script and empty spans the
// user prompt is "seed|0|0"; the canned engine ignores it, so its wording has no effect on the
// outcome.
struct EchoBuilder {
  std::string system_prompt() { return "system"; }
  std::string user_prompt(const EvolveBlockScript& parent, const EvaluationMetrics&,
                          std::span<const Inspiration<EvolveBlockScript>>, std::span<const std::string> areas,
                          std::span<const AttemptRecord> attempts) {
    return parent.text() + "|" + std::to_string(areas.size()) + "|" + std::to_string(attempts.size());
  }
  std::string bug_fix_prompt(const EvolveBlockScript&, std::string_view error) { return std::string(error); }
  std::string json_correction_prompt(std::string_view, std::string_view error) { return std::string(error); }
  Result<ContentPatch, ParseError> parse_response(std::string_view reply) {
    // The codec reports bad text by throwing, while callers expect a Result. Only CodecError is
    // converted here; any other exception passes on to the caller.
    try {
      return quenlor::codec::read_json_text<ContentPatch>(reply);
    } catch (const quenlor::codec::CodecError& error) {
      return ParseError::invalid_json(error.message());
    }
  }
};

// Names the three types that belong together and hands out the parts by reference. Those
// references point into the domain, so it has to outlive every coroutine using them.
struct ScriptDomain {
  using content_type = EvolveBlockScript;
  using evaluator_type = LengthEvaluator;
  using prompt_builder_type = EchoBuilder;
  LengthEvaluator& evaluator() { return evaluator_; }
  EchoBuilder& prompt_builder() { return builder_; }
  // Without an initial text the script is "seed"; an initial text that is present but empty is
  // kept as empty.
  EvolveBlockScript create_seed(const std::optional<std::string>& initial) {
    return EvolveBlockScript(initial.value_or("seed"));
  }
  LengthEvaluator evaluator_;
  EchoBuilder builder_;
};

struct CannedEngine {
  std::string reply;
  asio::awaitable<Result<std::string, EvolutionError>> generate_with_schema(std::string_view, std::string_view,
                                                                            const quenlor::codec::JsonValue&) {
    // Returns a copy of the member, so the same engine can answer more than once. The prompts and
    // schema are ignored.
    co_return reply;
  }
};

// The functions have no bodies because only their signatures are examined at compile time, in the
// negated assertion below.
struct SynchronousEvaluator {  // evaluates without an awaitable: not an Evaluator
  Result<EvaluationMetrics, EvalError> evaluate(const EvolveBlockScript&);
  Result<bool, EvalError> quick_validate(const EvolveBlockScript&);
  std::vector<std::string> feature_dimensions();
};

// These are settled while compiling, so a broken interface stops the build before any test runs.
// The two negated ones guard the other direction: they would fail if a concept became so loose
// that it accepted a plain string or an evaluator without coroutines.
static_assert(vesko::evolution::traits::Evolvable<EvolveBlockScript>);
static_assert(vesko::evolution::traits::Evaluator<LengthEvaluator, EvolveBlockScript>);
static_assert(!vesko::evolution::traits::Evaluator<SynchronousEvaluator, EvolveBlockScript>);
static_assert(vesko::evolution::traits::PromptBuilder<EchoBuilder, EvolveBlockScript>);
static_assert(vesko::evolution::traits::EvolutionDomain<ScriptDomain>);
static_assert(vesko::evolution::controller::MutationEngine<CannedEngine>);
static_assert(!vesko::evolution::traits::Evolvable<std::string>);

// One mutation the way the controller makes one: ask the engine, read the
// reply, patch a copy of the parent, evaluate it.
template <vesko::evolution::traits::EvolutionDomain D, vesko::evolution::controller::MutationEngine M>
asio::awaitable<Result<EvaluationMetrics>> mutate_once(D& domain, M& engine, typename D::content_type parent) {
  const std::string prompt = domain.prompt_builder().user_prompt(parent, EvaluationMetrics{}, {}, {}, {});
  // The engine receives views and a reference to temporaries: the system prompt and the empty JSON
  // object. They stay alive until the whole co_await expression has finished. Storing the
  // awaitable and awaiting it in a later statement would leave it with dangling arguments.
  auto reply = co_await engine.generate_with_schema(domain.prompt_builder().system_prompt(), prompt,
                                                    quenlor::codec::JsonValue::object());
  // The engine already fails with an EvolutionError, so its error is passed on as it is. The
  // parse, patch and evaluation errors below have types of their own and must be wrapped.
  if (!reply) co_return std::move(reply).error();
  auto patch = domain.prompt_builder().parse_response(reply.value());
  if (!patch) co_return EvolutionError(std::move(patch).error());
  typename D::content_type child = parent;
  // The test reads the other way round from the Results above: apply_patch returns a value only
  // when it failed.
  if (auto failure = child.apply_patch(patch.value())) co_return EvolutionError(std::move(*failure));
  auto metrics = co_await domain.evaluator().evaluate(child);
  if (!metrics) co_return EvolutionError(std::move(metrics).error());
  co_return std::move(metrics).value();
}

// Drives the coroutine to its end on the calling thread. Domain and engine are held by reference
// and stay valid because this function does not return before the work is done; the parent is
// moved into the coroutine.
Result<EvaluationMetrics> run(ScriptDomain& domain, CannedEngine& engine, EvolveBlockScript parent) {
  asio::io_context io;
  auto future = asio::co_spawn(io, mutate_once(domain, engine, std::move(parent)), asio::use_future);
  // Must come before get(): the coroutine advances only inside run(), so waiting on the future
  // first would block this single thread for good. An exception from the coroutine is rethrown by
  // get().
  io.run();
  return future.get();
}

TEST(EvolutionInterfaces, AGenericStepRunsThroughTheConcepts) {
  ScriptDomain domain;
  const EvolveBlockScript seed = domain.create_seed(std::nullopt);
  EXPECT_EQ(seed.text(), "seed");

  // Sends both a full rewrite and blocks. Had the blocks decided the result, the length would not
  // be that of "abcdef".
  CannedEngine rewrite{R"({"full_rewrite":"abcdef","note":null,"blocks":{"x":"y"}})"};
  const auto rewritten = run(domain, rewrite, seed);
  ASSERT_TRUE(rewritten.ok()) << rewritten.error().display();
  EXPECT_EQ(rewritten->primary_score, 6.0);  // the full rewrite won over the blocks

  // An empty object reads without error, since all parts of a patch may be absent. The failure
  // comes one step later, when the patch is applied.
  CannedEngine empty{R"({})"};
  EXPECT_EQ(run(domain, empty, seed).error().display(), "patch application failed: patch contained no changes");
  // An array stands where the map of blocks belongs. The check looks at which kind of error came
  // back, by its index, not at its wording.
  CannedEngine broken{R"({"blocks":[]})"};
  EXPECT_EQ(run(domain, broken, seed).error().index(), 6u);
  CannedEngine failing{R"({"full_rewrite":"boom"})"};
  // The prefix appears twice because the evaluator's error carries its own and mutate_once wraps
  // it in an EvolutionError.
  EXPECT_EQ(run(domain, failing, seed).error().display(), "evaluation failed: evaluation failed: boom");
}

TEST(AttemptRecord, AMissingNoteIsRecordedAsNoNote) {
  // Only a missing note is replaced by the placeholder. An empty note is a given value and stays
  // empty.
  EXPECT_EQ(AttemptRecord::of(std::nullopt, "improved", 3), (AttemptRecord{"(no note)", "improved", 3}));
  EXPECT_EQ(AttemptRecord::of(std::string(), "regressed", 4), (AttemptRecord{"", "regressed", 4}));
  EXPECT_EQ(quenlor::codec::to_json_text(AttemptRecord{"n", "o", 2}), R"({"note":"n","outcome":"o","generation":2})");
}

TEST(ContentPatchJson, BlocksMayBeLeftOutAndAbsentTextsAreNull) {
  const auto patch = quenlor::codec::read_json_text<ContentPatch>(R"({"note":"tighter stop"})");
  EXPECT_EQ(patch.note, "tighter stop");
  EXPECT_TRUE(patch.blocks.empty());
  ContentPatch blocks;
  blocks.blocks = {{"b", "2"}, {"a", "1"}};
  // Writing differs from reading: absent texts get an explicit null key, and the blocks come out
  // in name order although b was listed first.
  EXPECT_EQ(quenlor::codec::to_json_text(blocks), R"({"full_rewrite":null,"note":null,"blocks":{"a":"1","b":"2"}})");
}

}  // namespace vesko_evolution_test
