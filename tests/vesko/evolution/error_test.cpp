#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vesko/evolution/error.h"

namespace {

using vesko::evolution::error::EvalError;
using vesko::evolution::error::EvolutionError;
using vesko::evolution::error::ParseError;
using vesko::evolution::error::PatchError;
using vesko::evolution::error::ValidationError;

struct ErrorCase {
  EvolutionError error;
  std::size_t index;
  const char* display;
  const char* debug;
};

TEST(EvolutionErrors, DisplayChainsTheInnerTextsAndDebugShowsTheVariants) {
  const std::vector<ErrorCase> cases = {
      {EvolutionError::NeedsUserInput{"which market?"}, 0, "user input required: which market?",
       R"(NeedsUserInput("which market?"))"},
      {EvolutionError::EmptyDatabase{}, 1, "no programs available in database", "EmptyDatabase"},
      {ValidationError::invalid("content was empty"), 2, "content validation failed: invalid content: content was empty",
       R"(Validation(Invalid("content was empty")))"},
      {PatchError::empty_patch(), 3, "patch application failed: patch contained no changes", "Patch(EmptyPatch)"},
      {PatchError::block_not_found("risk"), 3, "patch application failed: block not found: risk",
       R"(Patch(BlockNotFound("risk")))"},
      {PatchError::invalid("full rewrite was empty"), 3, "patch application failed: invalid patch: full rewrite was empty",
       R"(Patch(Invalid("full rewrite was empty")))"},
      {EvalError::failed("x"), 4, "evaluation failed: evaluation failed: x", R"(Evaluation(Failed("x")))"},
      {EvolutionError::EvaluationWithContent{EvalError::failed("boom"), "buy = 1\n"}, 5,
       "evaluation failed: evaluation failed: boom",
       R"(EvaluationWithContent { error: Failed("boom"), content: "buy = 1\n" })"},
      {ParseError::invalid_format("no blocks"), 6, "failed to parse mutation output: invalid format: no blocks",
       R"(Parse(InvalidFormat("no blocks")))"},
      {ParseError::invalid_json("eof"), 6, "failed to parse mutation output: invalid json: eof",
       R"(Parse(InvalidJson("eof")))"},
      {EvolutionError::MutationEngine{"Experience tracking is not enabled"}, 7,
       "mutation engine failed: Experience tracking is not enabled",
       R"(MutationEngine("Experience tracking is not enabled"))"},
      {EvolutionError::MutationEngineJsonError{"{not json", "expected value"}, 8,
       "mutation engine JSON error: expected value",
       R"(MutationEngineJsonError { raw_output: "{not json", error: "expected value" })"},
  };
  for (const ErrorCase& c : cases) {
    EXPECT_EQ(c.error.index(), c.index) << c.display;
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

TEST(EvolutionErrors, KindNamesFollowTheVariants) {
  EXPECT_EQ(EvolutionError(PatchError::empty_patch()).kind_name(), "Patch");
  EXPECT_EQ(EvolutionError(EvolutionError::EmptyDatabase{}).kind_name(), "EmptyDatabase");
  EXPECT_EQ(EvolutionError(EvolutionError::MutationEngineJsonError{"a", "b"}).kind_name(), "MutationEngineJsonError");
}

}  // namespace
