// The evolution controller over a small fake domain and the scripted
// engine: one generation with its phases, duplicates, repairs and reuse;
// the replies' questions and corrections; restore, attempts, guidance and
// statistics; the reply schema and the experience summary.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "controller_fixtures.h"
#include "support/captured_log.h"
#include "vesko/evolution/controller/replies.h"
#include "vesko/evolution/run.h"

namespace controller_testing {
namespace {

using evolution::Uuid;
using evolution::config::EvolutionConfig;
using evolution::controller::check_mutation_question;
using evolution::database::ProgramEntry;

// The text an unguided prompt ends with. Tests match it byte for byte, so the JSON stays compact,
// with no space after the colon.
std::string dialogue_null() { return "@@quenlor-template:agent/vazozizuvir_dialogue {\"user_guidance\":null}"; }

// Switches on the search phases and leaves every other setting at its default, so the retry and
// repair budgets match those of the other tests.
EvolutionConfig phases_on() {
  EvolutionConfig config;
  config.search_phases = true;
  return config;
}

// The seed scores 1 and the child's script "a = 2" scores 2. One step therefore needs one model
// call and yields one new entry, one attempt record and one more fingerprint.
TEST(EvolveStep, AGenerationInsertsTheChildAndRecordsItsOutcome) {
  Harness h({patch("a = 2", "raise a")});
  const Uuid seed = h.seed();
  const auto step = h.step();
  ASSERT_TRUE(step.ok()) << step.error().display();
  EXPECT_EQ(step->parent_id, seed);
  EXPECT_EQ(step->generation, 1u);
  EXPECT_EQ(step->note, "raise a");
  EXPECT_EQ(step->metrics.primary_score, 2.0);
  const auto* entry = h.c().database().get(step->child_id);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->parent_id, seed);
  EXPECT_EQ(entry->program.text(), script("a = 2"));
  ASSERT_EQ(h.c().attempts().size(), 1u);
  EXPECT_EQ(h.c().attempts()[0].note, "raise a");
  // rfind with position 0 is a prefix test. The gain is 2.0 - 1.0, written as +1.000; whatever
  // follows it in the outcome is left open.
  EXPECT_EQ(h.c().attempts()[0].outcome.rfind("improved +1.000", 0), 0u) << h.c().attempts()[0].outcome;
  // One fingerprint is the seed's and one the child's, so a later proposal of either text can be
  // recognised.
  EXPECT_EQ(h.c().evaluated_fingerprints().size(), 2u);
  // Every prompt ends with the dialogue reference; without guidance it holds null.
  ASSERT_EQ(h.calls->size(), 1u);
  EXPECT_EQ((*h.calls)[0].system, "system");
  EXPECT_TRUE((*h.calls)[0].user.ends_with("\n\n" + dialogue_null())) << (*h.calls)[0].user;
}

// The sequence repeats after five attempts, three wide and two deep. Attempt 6 is thus the first
// of a new round and wide, while attempt 9 is the fourth of that round and deep.
TEST(EvolveStep, SearchPhasesRunWideThreeTimesThenDeepTwice) {
  std::vector<std::string> replies;
  // The bodies start at 2 because the seed is "a = 1". A repeated body would be sent back to the
  // model, and the calls would no longer line up with the generations.
  for (int i = 2; i <= 6; ++i) replies.push_back(patch("a = " + std::to_string(i)));
  Harness h(replies, phases_on());
  h.seed();
  for (int g = 1; g <= 5; ++g) ASSERT_TRUE(h.step().ok());
  ASSERT_EQ(h.calls->size(), 5u);
  const std::string kinds[] = {"wide", "wide", "wide", "deep", "deep"};
  for (int g = 1; g <= 5; ++g) {
    // The attempt number equals g because every step here counts as a generation. The newline
    // before and the blank line after pin the reference as a paragraph of its own.
    const std::string reference = "\n@@quenlor-template:agent/vazozizuvir_search_phase {\"phase\":\"" + kinds[g - 1] +
                                  "\",\"attempt\":" + std::to_string(g) + "}\n\n";
    EXPECT_NE((*h.calls)[g - 1].user.find(reference), std::string::npos) << g << (*h.calls)[g - 1].user;
  }
  EXPECT_TRUE(evolution::controller::is_wide_phase(6));
  EXPECT_FALSE(evolution::controller::is_wide_phase(9));
}

// Both programs lack a parent, so a deep step has no descendants to pick from and must fall back
// to the seeds. It then takes the one scoring 5, not the one scoring 1.
TEST(EvolveStep, DeepPhaseWithOnlySeedsTakesTheBestSeed) {
  // Three questions keep the generation at 0 ... so start deep by restoring at generation 3.
  Harness h({patch("a = 9")}, phases_on());
  std::vector<std::pair<Uuid, ProgramEntry<EvolveBlockScript>>> programs;
  evolution::EvolutionRng ids(7);
  // The entry's values are the program, its metrics, the island, the generation and the parent.
  // The empty parent is what makes it a seed.
  programs.push_back({ids.new_uuid(), {EvolveBlockScript(script("a = 1")), score_of(1.0), 0, 0, std::nullopt}});
  const Uuid best = ids.new_uuid();
  programs.push_back({best, {EvolveBlockScript(script("a = 5")), score_of(5.0), 0, 0, std::nullopt}});
  // restore_programs returns an optional error, so an empty result means success. Passing 3 as the
  // generation makes the next step number 4, the first deep one.
  ASSERT_FALSE(h.c().restore_programs(programs, 3, {}));
  const auto step = h.step();  // generation 4: deep
  ASSERT_TRUE(step.ok()) << step.error().display();
  EXPECT_EQ(step->parent_id, best);
}

// A question is returned as an error, but it leaves no trace in the controller: the generation
// stays at 0 and no attempt is recorded. The next step is therefore a full repeat of the same
// attempt.
TEST(EvolveStep, AQuestionEndsTheStepWithoutCountingIt) {
  Harness h({R"({"question":"Shall I drop the stop?","blocks":{},"full_rewrite":null,"note":""})", patch("a = 2")},
            phases_on());
  h.seed();
  const auto asked = h.step();
  ASSERT_FALSE(asked.ok());
  EXPECT_EQ(asked.error().display(), "user input required: Shall I drop the stop?");
  EXPECT_EQ(h.c().generation(), 0u);
  EXPECT_TRUE(h.c().attempts().empty());
  ASSERT_TRUE(h.step().ok());
  // The phase sequence did not advance: the second prompt is still attempt 1.
  EXPECT_NE((*h.calls)[1].user.find(R"({"phase":"wide","attempt":1})"), std::string::npos);
}

// The first proposal and two further tries are all duplicates, which makes three calls. The step
// then succeeds with the stored seed as its child, without inserting or evaluating anything.
TEST(EvolveStep, DuplicatesAreSentBackThenTheStoredProgramIsReturned) {
  // Only white space differs from the seed: a duplicate each time.
  Harness h({patch("a  =  1", "same"), patch("  a = 1", "again"), patch("a = 1   ")});
  const Uuid seed = h.seed();
  const auto step = h.step();
  ASSERT_TRUE(step.ok()) << step.error().display();
  EXPECT_EQ(h.calls->size(), 3u);
  EXPECT_EQ(step->child_id, seed);
  EXPECT_EQ(h.c().database().size(), 1u);
  // Seeding does not add to this counter, so zero shows that the step itself ran no evaluation.
  EXPECT_EQ(h.evaluator->evaluate_calls, 0u);
  // The attempt is still recorded, so a duplicate step shows up in the history although the
  // database is unchanged.
  EXPECT_EQ(h.c().attempts().back().outcome, "duplicate of an already-evaluated program (not re-evaluated)");
  const std::string retry = (*h.calls)[1].user;
  // The dialogue reference and the two newlines before it are cut off the first prompt. What is
  // left must open the retry unchanged; find returning 0 makes this a prefix test.
  EXPECT_EQ(retry.find((*h.calls)[0].user.substr(0, (*h.calls)[0].user.size() - dialogue_null().size() - 2)), 0u);
  EXPECT_NE(retry.find("\n\nIMPORTANT: your previous proposal (\"same\") produced code identical to a program that "
                       "was already evaluated in this session."),
            std::string::npos)
      << retry;
  // The notice quotes the note of the latest duplicate, so the third prompt names "again" and not
  // only "same".
  EXPECT_NE((*h.calls)[2].user.find("(\"again\")"), std::string::npos);
  // A duplicate step changes no stagnation state.
  EXPECT_TRUE(h.c().recent_child_scores().empty());
}

// Content that fails quick validation goes back to the model for repair before any full
// evaluation. With the default budget of two fixes there are three validations, and the last
// failure becomes the step's error.
TEST(EvolveStep, QuickValidationThatKeepsFailingRecordsAndInsertsNothing) {
  Harness h({patch("a = 2"), patch("a = 3"), patch("a = 4")});
  h.seed();
  // Each validation uses up one answer: the first for the original candidate, the others for the
  // two repaired ones.
  h.evaluator->quick_answers = {false, false, false};
  const auto step = h.step();
  ASSERT_FALSE(step.ok());
  EXPECT_EQ(step.error().display(), "content validation failed: invalid content: quick_validate returned false");
  EXPECT_EQ(h.evaluator->quick_calls, 3u);
  EXPECT_EQ(h.calls->size(), 3u);  // the mutation and two fix requests
  // The fix request opens with the bare reason. The wrapping words "content validation failed:
  // invalid content:" appear only in the step's error and in the recorded outcome.
  EXPECT_EQ((*h.calls)[1].user.rfind("fix: quick_validate returned false\n\n", 0), 0u);
  EXPECT_EQ(h.c().database().size(), 1u);
  EXPECT_EQ(h.c().attempts().back().outcome,
            "failed validation: content validation failed: invalid content: quick_validate returned false");
  // A failed candidate uses up its generation, unlike a question, which leaves the number alone.
  EXPECT_EQ(h.c().generation(), 1u);
}

// The candidate "a = 7" fails its evaluation and the model's fix is "a = 1", which is the seed's
// text. The step returns the seed's id and score instead of storing the same program a second
// time.
TEST(EvolveStep, ARepairConvergingOnAnEvaluatedProgramReusesIt) {
  Harness h({patch("a = 7"), patch("a = 1")});
  const Uuid seed = h.seed();
  h.evaluator->evaluate_failures = {EvalError::failed("Syntax error at line 3")};
  const auto step = h.step();
  ASSERT_TRUE(step.ok()) << step.error().display();
  EXPECT_EQ(step->child_id, seed);
  EXPECT_EQ(step->metrics.primary_score, 1.0);
  EXPECT_EQ(h.c().attempts().back().outcome,
            "repair converged to an already-evaluated program (reused existing version)");
  EXPECT_EQ(h.c().database().size(), 1u);
}

// Failures of the script are sent to the model for a fix, while failures of the service around it
// repeat the same candidate. Both loops end when their budget is spent.
TEST(EvolveStep, RepairLoopsAreBoundedAndRetryInfrastructureFailures) {
  CapturedLog log(quenlor::log::Level::debug);
  {
    SCOPED_TRACE("a bug fix, then success");
    Harness h({patch("a = 2"), patch("a = 3")});
    h.seed();
    // Only one failure is queued, so the repaired "a = 3" passes. The score of 3.0 shows that the
    // repaired text was evaluated, not the first one.
    h.evaluator->evaluate_failures = {EvalError::failed("undefined variable x")};
    const auto step = h.step();
    ASSERT_TRUE(step.ok());
    EXPECT_EQ(step->metrics.primary_score, 3.0);
    // The fix request starts with the evaluation error as displayed, so the model sees what went
    // wrong ahead of anything else.
    EXPECT_EQ((*h.calls)[1].user.rfind("fix: evaluation failed: undefined variable x", 0), 0u);
    EXPECT_TRUE(log.has("Evaluation succeeded on retry attempt 1 after bug fix"));
  }
  {
    SCOPED_TRACE("a fix naming an unknown block: the unchanged script is evaluated again");
    // The patch names a block the script lacks, so nothing can be applied. The candidate keeps its
    // text, and the second evaluation passes with its score of 2.0 because the one queued failure
    // is used up.
    Harness h({patch("a = 2"), R"({"blocks":{"exit":"x"},"note":null})"});
    h.seed();
    h.evaluator->evaluate_failures = {EvalError::failed("boom")};
    const auto step = h.step();
    ASSERT_TRUE(step.ok());
    EXPECT_EQ(step->metrics.primary_score, 2.0);
    EXPECT_EQ(h.evaluator->evaluate_calls, 2u);
    EXPECT_TRUE(log.has("Failed to apply bug fix patch: block not found: exit"));
  }
  {
    SCOPED_TRACE("script failures every time: 3 evaluations, 2 fix requests");
    // The two fixes must differ from each other and from the seed. A text that was already
    // evaluated would be reused, and the loop would end before its third evaluation.
    Harness h({patch("a = 2"), patch("a = 3"), patch("a = 4")});
    h.seed();
    h.evaluator->evaluate_failures = {EvalError::failed("e1"), EvalError::failed("e2"), EvalError::failed("e3")};
    const auto step = h.step();
    ASSERT_FALSE(step.ok());
    // index() is the position of the error's alternative in its variant, so reordering the
    // alternatives breaks this check.
    EXPECT_EQ(step.error().index(), 5u);
    EXPECT_EQ(h.calls->size(), 3u);
    // Three layers add their words: the attempt record's "failed evaluation", the step error's
    // "evaluation failed" and the evaluator's own "evaluation failed" before e3.
    EXPECT_EQ(h.c().attempts().back().outcome, "failed evaluation: evaluation failed: evaluation failed: e3");
    EXPECT_EQ(h.c().database().size(), 1u);
  }
  {
    SCOPED_TRACE("max_fix_attempts 0: no repair in either loop");
    EvolutionConfig config;
    // With no fixes allowed, the first failed validation ends the step. The only model call is
    // then the one for the mutation.
    config.max_fix_attempts = 0;
    Harness h({patch("a = 2")}, config);
    h.seed();
    h.evaluator->quick_answers = {false};
    EXPECT_FALSE(h.step().ok());
    EXPECT_EQ(h.calls->size(), 1u);
    EXPECT_EQ(h.evaluator->quick_calls, 1u);
  }
  // A status code as it appears in the error text, with the number of evaluations it should lead
  // to.
  struct Status {
    std::string status;
    std::size_t evaluations;
  };
  // 429 and the listed 5xx codes may pass with time, so the candidate is evaluated once and then
  // twice more. 401 and 403 would fail the same way again and end the step after one evaluation.
  for (const Status& c : {Status{"429", 3}, Status{"500", 3}, Status{"502", 3}, Status{"503", 3}, Status{"504", 3},
                          Status{"403", 1}, Status{"401", 1}}) {
    SCOPED_TRACE(c.status);
    Harness h({patch("a = 2")});
    h.seed();
    // The status is carried only in the message text, so the wording before the number matters for
    // how the failure is classed.
    const EvalError failure = EvalError::failed("API request failed with status " + c.status + ": no");
    h.evaluator->evaluate_failures = {failure, failure, failure};
    const auto started = std::chrono::steady_clock::now();
    const auto step = h.step();
    ASSERT_FALSE(step.ok());
    EXPECT_EQ(h.evaluator->evaluate_calls, c.evaluations);
    EXPECT_EQ(h.calls->size(), 1u);  // never sent for repair
    if (c.evaluations == 3) {
      // Three evaluations have two pauses between them, which together last at least 750 ms. Only
      // a lower bound is checked, because a busy machine may take longer.
      EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(750));
    }
  }
  {
    SCOPED_TRACE("two infrastructure failures, then success");
    Harness h({patch("a = 2")});
    h.seed();
    const EvalError failure = EvalError::failed("API request failed with status 503: busy");
    // Two failures fit into the two retries, so the third evaluation of the same text succeeds. No
    // reply beyond the first is scripted, and none is needed.
    h.evaluator->evaluate_failures = {failure, failure};
    ASSERT_TRUE(h.step().ok());
    EXPECT_TRUE(log.has("Retrying unchanged candidate after evaluation infrastructure failure (2/2)"));
  }
}

// check_mutation_question has three results: nothing, when the reply holds no question and normal
// parsing may go on; NeedsUserInput with the question's text; or a format error for a malformed
// question.
TEST(MutationReplies, QuestionsAreCheckedBeforeParsing) {
  // The longest question allowed. One more q turns the same reply into a format error.
  const std::string two_thousand(2000, 'q');
  struct Case {
    std::string name;
    std::string reply;
    std::optional<std::string> question;  // none: no question
    // Read only when no question is expected. With both left unset, the check must return nothing
    // at all.
    bool format_error = false;
  };
  const std::string format = "failed to parse mutation output: invalid format: question must be null or a nonempty "
                             "string of at most 2000 characters";
  // The limit counts characters, not bytes: 2000 copies of a two-byte character take 4000 bytes
  // and still pass. Outer spaces are trimmed first, so "  Why?  " becomes "Why?" and a question of
  // spaces alone counts as empty. A reply that is not JSON yields nothing here, which leaves it to
  // the parser.
  const Case cases[] = {
      {"blank", R"({"question":"   "})", std::nullopt, true},
      {"null", R"({"question":null,"blocks":{}})", std::nullopt, false},
      {"absent", R"({"blocks":{}})", std::nullopt, false},
      {"2000 characters", "{\"question\":\"" + two_thousand + "\"}", two_thousand, false},
      {"2001 characters", "{\"question\":\"" + two_thousand + "q\"}", std::nullopt, true},
      {"2000 multi-byte characters", "{\"question\":\"" + [] {
         std::string s;
         for (int i = 0; i < 2000; ++i) s += "\xC3\xA9";
         return s;
       }() + "\"}",
       [] {
         std::string s;
         for (int i = 0; i < 2000; ++i) s += "\xC3\xA9";
         return s;
       }(),
       false},
      {"a number", R"({"question":3})", std::nullopt, true},
      {"padded", R"({"question":"  Why?  "})", "Why?", false},
      {"prose around a fenced object", "Before I go on:\n```json\n{\"question\": \"Keep the stop?\"}\n```\nThanks",
       "Keep the stop?", false},
      {"not JSON", "just prose", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = check_mutation_question(c.reply);
    if (c.question) {
      ASSERT_TRUE(result);
      // Comparing whole variants checks the kind of error and the trimmed text in one go.
      EXPECT_EQ(result->value(), EvolutionError::Variant(EvolutionError::NeedsUserInput{*c.question}));
    } else if (c.format_error) {
      ASSERT_TRUE(result);
      EXPECT_EQ(result->display(), format);
    } else {
      EXPECT_FALSE(result);
    }
  }
}

// A reply that can't be parsed is sent back with the parser's message. When the budget runs out,
// the step fails with a parse error and records no attempt.
TEST(MutationReplies, UnparseableRepliesAreCorrectedWithinTheRetryBudget) {
  CapturedLog log(quenlor::log::Level::debug);
  {
    // The default budget allows the first reply and three corrections. The valid fifth reply is
    // there to show that it is not asked for.
    Harness h({"not json 1", "not json 2", "not json 3", "not json 4", patch("a = 2")});
    h.seed();
    const auto step = h.step();
    ASSERT_FALSE(step.ok());
    // The parse error is another alternative than the evaluation failure at index 5, again fixed
    // by its position in the variant.
    EXPECT_EQ(step.error().index(), 6u);
    EXPECT_EQ(h.calls->size(), 4u);
    for (const char* n : {"1/4", "2/4", "3/4"}) {
      EXPECT_TRUE(log.has(std::string("JSON correction attempt ") + n + ": parse failed")) << n;
    }
    // The logged total of 4 counts the first reply as well. The fourth failure is the last, so no
    // further correction is announced and the closing message speaks of 3 corrections.
    EXPECT_FALSE(log.has("JSON correction attempt 4/4"));
    EXPECT_TRUE(log.has("JSON parsing failed after 3 correction attempts. Last error: invalid json: "));
    // The correction request starts with the parser's message. Like the other prompts, it still
    // ends with the dialogue reference.
    EXPECT_EQ((*h.calls)[1].user.rfind("correct: invalid json: ", 0), 0u);
    EXPECT_TRUE((*h.calls)[3].user.ends_with(dialogue_null()));
    EXPECT_TRUE(h.c().attempts().empty());
  }
  {
    EvolutionConfig config;
    // Without retries, the first bad reply ends the step and the valid second one stays unused.
    config.max_json_retries = 0;
    Harness h({"not json", patch("a = 2")}, config);
    h.seed();
    EXPECT_FALSE(h.step().ok());
    EXPECT_EQ(h.calls->size(), 1u);
  }
  {
    // An engine reply that is not JSON uses the same budget; with none left it is InvalidJson.
    EvolutionConfig config;
    config.max_json_retries = 0;
    // The third value of the scripted reply is the parser's message, and it comes back in the
    // step's error in place of the raw "<html>".
    Harness h(std::vector<evolution::engines::ScriptedReply>{
                  {evolution::engines::ScriptedReply::Kind::NotJson, "<html>", "expected value"}},
              config);
    h.seed();
    const auto step = h.step();
    ASSERT_FALSE(step.ok());
    EXPECT_EQ(step.error().display(), "failed to parse mutation output: invalid json: expected value");
  }
  {
    // The default budget covers one bad engine reply, so the valid second reply completes the step
    // as usual.
    Harness h(std::vector<evolution::engines::ScriptedReply>{
                  {evolution::engines::ScriptedReply::Kind::NotJson, "<html>", "expected value"},
                  {evolution::engines::ScriptedReply::Kind::Reply, patch("a = 2"), {}}},
              EvolutionConfig{});
    h.seed();
    ASSERT_TRUE(h.step().ok());
    EXPECT_TRUE(log.has("JSON correction attempt 1/4: LLM returned invalid JSON (expected value), requesting fix..."));
    EXPECT_TRUE(log.has("JSON parsing succeeded after 1 correction attempt(s)"));
  }
}

// The history is a window over the latest attempts: of n0 to n9, the first two drop out and n2
// becomes the oldest.
TEST(ControllerState, AttemptsKeepTheLastEightAndGuidanceIsTrimmed) {
  Harness h({});
  for (int i = 0; i < 10; ++i) h.c().record_attempt("n" + std::to_string(i), "o");
  ASSERT_EQ(h.c().attempts().size(), 8u);
  EXPECT_EQ(h.c().attempts().front().note, "n2");
  EXPECT_EQ(h.c().attempts().back().note, "n9");
  // A missing note gets a placeholder, while an empty one is kept as it is. The two stay
  // distinguishable in the history.
  h.c().record_attempt(std::nullopt, "o");
  EXPECT_EQ(h.c().attempts().back().note, "(no note)");
  h.c().record_attempt(std::string(), "o");
  EXPECT_EQ(h.c().attempts().back().note, "");

  h.c().set_user_guidance("  keep the stop  \n");
  EXPECT_EQ(h.c().user_guidance(), "keep the stop");
  // Guidance that is empty after trimming clears the setting, just as passing no value does. The
  // prompts then hold null again, not an empty string.
  h.c().set_user_guidance(" \n \t");
  EXPECT_FALSE(h.c().user_guidance());
  h.c().set_user_guidance("x");
  h.c().set_user_guidance(std::nullopt);
  EXPECT_FALSE(h.c().user_guidance());
}

TEST(ControllerState, GuidanceReachesEveryPrompt) {
  Harness h({patch("a = 2")});
  h.seed();
  // Guidance set between steps takes effect at the next prompt, where it replaces the null in the
  // closing dialogue reference.
  h.c().set_user_guidance("prefer fewer trades");
  ASSERT_TRUE(h.step().ok());
  EXPECT_TRUE((*h.calls)[0].user.ends_with(
      "@@quenlor-template:agent/vazozizuvir_dialogue {\"user_guidance\":\"prefer fewer trades\"}"));
}

// Builds one saved program in the form restore_programs takes, always on island 0. The id comes
// from the caller's generator, so a fixed seed gives the same ids in each run.
std::pair<Uuid, ProgramEntry<EvolveBlockScript>> saved(evolution::EvolutionRng& ids, const std::string& body,
                                                       double score, std::uint64_t generation,
                                                       std::optional<Uuid> parent = std::nullopt) {
  return {ids.new_uuid(), {EvolveBlockScript(script(body)), score_of(score), 0, generation, parent}};
}

// Programs and attempts arrive out of order on purpose, since restoring has to sort both by
// generation.
TEST(ControllerRestore, ProgramsAreInsertedByGenerationAndChecked) {
  evolution::EvolutionRng ids(3);
  const auto g3 = saved(ids, "a = 3", 3, 3);
  const auto g1 = saved(ids, "a = 1", 1, 1);
  const auto g2 = saved(ids, "a = 2", 2, 2);
  std::vector<AttemptRecord> attempts;
  for (std::uint64_t g : {12, 3, 7, 1, 5, 9, 2, 11, 4, 10, 6, 8}) attempts.push_back({"n", "o", g});
  {
    Harness h({});
    // The generation passed is 2, but one program belongs to generation 3. The controller
    // continues from the higher number, so new children don't reuse a generation already taken.
    ASSERT_FALSE(h.c().restore_programs({g3, g1, g2}, 2, attempts));
    EXPECT_EQ(h.c().database().ids(), (std::vector<Uuid>{g1.first, g2.first, g3.first}));
    EXPECT_EQ(h.c().generation(), 3u);
    ASSERT_EQ(h.c().attempts().size(), 8u);
    // Twelve attempts are sorted and the latest eight kept, which leaves generations 5 to 12.
    EXPECT_EQ(h.c().attempts().front().generation, 5u);
    EXPECT_EQ(h.c().attempts().back().generation, 12u);
    EXPECT_EQ(h.c().evaluated_fingerprints().size(), 3u);
  }
  {
    Harness h({});
    auto bad = g2;
    // A program whose evaluation did not succeed can't be restored. It makes the whole call fail,
    // and the valid g1 and g3 are not inserted either.
    bad.second.metrics.success = false;
    const auto failure = h.c().restore_programs({g1, g3, bad}, 0, {});
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->display(), "mutation engine failed: Invalid or duplicate restored program");
    EXPECT_TRUE(h.c().database().empty());
    // Here the same id occurs twice. value_or puts EmptyDatabase in place of a missing error so
    // that index() can be read in either case, and the check passes only for index 7.
    EXPECT_FALSE(h.c().restore_programs({g1, g1}, 0, {}).value_or(EvolutionError::EmptyDatabase{}).index() != 7);
  }
  {
    Harness h({});
    h.seed();
    // Restoring is allowed only into a controller without programs. An empty list of programs is
    // refused as well, as the last check shows.
    const auto failure = h.c().restore_programs({g1}, 0, {});
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->display(), "mutation engine failed: Restoration requires an empty controller and evaluated programs");
    EXPECT_TRUE(Harness({}).c().restore_programs({}, 0, {}).has_value());
  }
}

// Restoring replays the children's scores, so a resumed session knows how long it has been without
// progress. The root has no parent and does not enter the window.
TEST(ControllerRestore, RestoredChildrenFillTheStagnationWindow) {
  evolution::EvolutionRng ids(5);
  const auto root = saved(ids, "a = 0", 0, 0);
  // The bodies "1.0", "1.0000005" and "1.00" are different texts with almost equal scores. Each
  // gets its own fingerprint, yet together they look like a standstill.
  const auto c1 = saved(ids, "a = 1.0", 1.0, 1, root.first);
  const auto c2 = saved(ids, "a = 1.0000005", 1.0000005, 2, root.first);
  const auto c3 = saved(ids, "a = 1.00", 1.0, 3, root.first);
  // The same entry as c3 under a new id: a second program with a known text.
  const auto copy = std::pair{ids.new_uuid(), ProgramEntry<EvolveBlockScript>{c3.second}};
  Harness h({});
  ASSERT_FALSE(h.c().restore_programs({root, c1, c2, c3, copy}, 0, {}));
  // The three scores lie within 0.0000005 of each other, which counts as no progress and gives one
  // stagnant step. The atomic signal has to carry the same number.
  EXPECT_EQ(h.c().stagnation_count(), 1u);
  EXPECT_EQ(h.c().stagnation_signal()->load(), 1u);
  EXPECT_EQ(h.c().recent_child_scores().size(), 3u);  // the repeated text added nothing
  // When two restored programs share a text, the fingerprint leads to the one inserted later.
  EXPECT_EQ(h.c().fingerprint_ids().at(evolution::controller::content_fingerprint(c3.second.program.text())), copy.first);
  std::vector<double> recent{1.0, 1.0000005, 1.0};
  std::uint64_t count = 1;
  // Both the window and the count are changed in place. A score of 1.2 lies 0.2 above the others,
  // so the standstill is over and the count drops to 0.
  evolution::controller::push_child_score(recent, count, 1.2);
  EXPECT_EQ(count, 0u);
}

// A root of score 1 and one child of it per score, restored: the tracker
// replays the children's improvements.
std::vector<std::pair<Uuid, ProgramEntry<EvolveBlockScript>>> family(const std::vector<double>& scores) {
  evolution::EvolutionRng ids(11);
  std::vector<std::pair<Uuid, ProgramEntry<EvolveBlockScript>>> out{saved(ids, "a = 1", 1.0, 0)};
  std::uint64_t generation = 0;
  for (const double score : scores) {
    ++generation;
    // The text is the score with three decimals, so 0.5 becomes "a = 0.500". Scores given to one
    // family must differ within those decimals, or two children would share a fingerprint. Each
    // improvement is measured against the root's 1.0.
    out.push_back(saved(ids, "a = " + evolution::text::fixed(score, 3), score, generation, out.front().first));
  }
  return out;
}

// With no steps, the averages and rates are 0.0, so nothing is divided by zero. Comparing the
// whole JSON text also fixes the order of the members.
TEST(ControllerStats, CountsAndTheSuccessRateInPercent) {
  Harness fresh({});
  EXPECT_EQ(quenlor::codec::to_json_text(fresh.c().evolution_stats()),
            R"({"total_generations":0,"population_size":0,"distinct_hypotheses":0,"total_steps":0,)"
            R"("successful_improvements":0,"regressions":0,"avg_improvement":0.0,"success_rate":0.0,"best_score":0.0})");
  Harness h({});
  // Against the root's 1.0, only 2.0 is an improvement, while 0.5 and 0.7 are regressions. One out
  // of three gives 33.3 percent, and the root adds one to the population but not to the steps.
  ASSERT_FALSE(h.c().restore_programs(family({0.5, 2.0, 0.7}), 0, {}));
  const auto stats = h.c().evolution_stats();
  EXPECT_EQ(stats.total_steps, 3u);
  EXPECT_EQ(stats.successful_improvements, 1u);
  EXPECT_EQ(stats.regressions, 2u);
  EXPECT_NEAR(stats.success_rate, 100.0 / 3.0, 1e-9);
  // The restore call passed 0, so this 3 comes from the youngest child's generation.
  EXPECT_EQ(stats.total_generations, 3u);
  EXPECT_EQ(stats.population_size, 4u);
  EXPECT_EQ(stats.distinct_hypotheses, 4u);
  EXPECT_EQ(stats.best_score, 2.0);
  // One value per program that has the metric, the root included. An unknown name gives an empty
  // list, not an error.
  EXPECT_EQ(h.c().evaluated_metric_values("sharpe").size(), 4u);
  EXPECT_TRUE(h.c().evaluated_metric_values("missing").empty());
}

// The block "entry" occurs twice in the script but is listed once, and the names are sorted
// whatever their order in the text.
TEST(ReplySchema, BlocksAreSortedOnceAndAllMembersRequired) {
  const EvolveBlockScript content(
      "# === EVOLVE-BLOCK: risk ===\nr\n# === END EVOLVE-BLOCK ===\n# === EVOLVE-BLOCK: entry ===\ne\n"
      "# === END EVOLVE-BLOCK ===\n# === EVOLVE-BLOCK: exit ===\nx\n# === END EVOLVE-BLOCK ===\n"
      "# === EVOLVE-BLOCK: entry ===\ne2\n# === END EVOLVE-BLOCK ===\n");
  const JsonValue schema = evolution::controller::content_patch_output_schema(content);
  EXPECT_EQ(schema["properties"]["blocks"]["required"], JsonValue::array({"entry", "exit", "risk"}));
  std::vector<std::string> keys;
  for (const auto& item : schema["properties"]["blocks"]["properties"].items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"entry", "exit", "risk"}));
  EXPECT_EQ(schema["required"], JsonValue::array({"blocks", "full_rewrite", "note", "question"}));
  // The member order differs on purpose between the two lists: "required" is alphabetical, while
  // the properties keep "question" ahead of "note".
  keys.clear();
  for (const auto& item : schema["properties"].items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"blocks", "full_rewrite", "question", "note"}));
  EXPECT_EQ(schema["additionalProperties"], false);
  // A script without blocks still gets an empty object and an empty list, so the schema keeps the
  // same shape.
  const JsonValue none = evolution::controller::content_patch_output_schema(EvolveBlockScript("x = 1\n"));
  EXPECT_EQ(none["properties"]["blocks"]["properties"], JsonValue::object());
  EXPECT_EQ(none["properties"]["blocks"]["required"], JsonValue::array());
}

// The statistics are always filled in, but the model is asked only if at least one record improved
// on its parent. Without one, the call returns the figures alone.
TEST(ExperienceSummaryRequest, OnlyImprovingRecordsReachTheModel) {
  {
    Harness h({});
    const auto summary = quenlor::async::run_blocking(h.c().generate_experience_summary());
    ASSERT_TRUE(summary.ok());
    EXPECT_EQ(summary->total_steps, 0u);
    EXPECT_TRUE(h.calls->empty());
  }
  {
    // Two regressions: statistics only, no call.
    Harness h({});
    ASSERT_FALSE(h.c().restore_programs(family({0.5, 0.2}), 0, {}));
    const auto summary = quenlor::async::run_blocking(h.c().generate_experience_summary());
    ASSERT_TRUE(summary.ok());
    EXPECT_EQ(summary->total_steps, 2u);
    EXPECT_EQ(summary->regressions, 2u);
    EXPECT_FALSE(summary->llm_summary);
    EXPECT_TRUE(h.calls->empty());
  }
  {
    // Eight records, two of them improving.
    Harness h({R"({"summary":"","successful_patterns":["p"],"insights":[],"recommendations":["r"]})"});
    // Only 3.0 and 5.0 beat the root's 1.0. That makes two improvements in eight steps, a rate of
    // 25 percent.
    ASSERT_FALSE(h.c().restore_programs(family({0.1, 0.2, 3.0, 0.3, 0.4, 5.0, 0.5, 0.6}), 0, {}));
    const auto summary = quenlor::async::run_blocking(h.c().generate_experience_summary());
    ASSERT_TRUE(summary.ok()) << summary.error().display();
    ASSERT_EQ(h.calls->size(), 1u);
    const Call& call = h.calls->back();
    EXPECT_EQ(call.system, "@@quenlor-template:agent/experience_summary.system {\"domain_name\":\"zir_trading\"}");
    const std::string prefix = "@@quenlor-template:agent/experience_summary.user ";
    ASSERT_EQ(call.user.rfind(prefix, 0), 0u);
    // A prompt is a template's name followed by its variables as JSON, so cutting off the name
    // leaves text that can be parsed.
    const JsonValue vars = JsonValue::parse(call.user.substr(prefix.size()));
    EXPECT_EQ(vars["improvement_count"], 2);
    EXPECT_EQ(vars["total_experiments"], 8);
    // The rate is passed as text with one decimal, while the two counts above are numbers.
    EXPECT_EQ(vars["success_rate"], "25.0");
    EXPECT_EQ(vars["improvements_text"].get<std::string>().rfind("1. Score +", 0), 0u);
    EXPECT_EQ(call.schema, evolution::experience::experience_summary_schema());
    EXPECT_EQ(summary->total_steps, 8u);
    EXPECT_FALSE(summary->llm_summary);  // the reply's summary was empty
    EXPECT_EQ(summary->successful_patterns, std::vector<std::string>{"p"});
    EXPECT_EQ(summary->recommendations, std::vector<std::string>{"r"});
  }
  {
    // One improving record is enough to call the model. A reply without JSON makes the whole
    // request fail, and the statistics are not returned in its place.
    Harness h({"no json here"});
    ASSERT_FALSE(h.c().restore_programs(family({3.0}), 0, {}));
    const auto failed = quenlor::async::run_blocking(h.c().generate_experience_summary());
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().display(),
              "failed to parse mutation output: invalid json: No JSON object found in response: no json here");
  }
}

using Outcome = evolution::run::StepOutcome<EvolveBlockScript>;

// Why a run ended, with the outcomes in the order in which the callback received them.
struct RunResult {
  evolution::run::RunStop stop;
  std::vector<Outcome> outcomes;
};

// Runs the loop to its end on the calling thread, so the callback may safely hold a reference to
// the local result. A null budget or cancel flag leaves that reason for stopping out.
RunResult run_of(Harness& h, std::uint64_t generations, const evolution::engines::ModelTurnBudget* budget = nullptr,
                 const std::atomic<bool>* cancel = nullptr) {
  RunResult result;
  result.stop = quenlor::async::run_blocking(evolution::run::run_generations(
      h.c(), generations, budget, cancel,
      std::function<void(const Outcome&)>([&](const Outcome& outcome) { result.outcomes.push_back(outcome); })));
  return result;
}

// Seeding checks the content before evaluating it, and a failure of either kind inserts nothing.
// There are no scripted replies, since a seed is not sent to the model for repair.
TEST(SeedProgram, ValidatesEvaluatesAndInsertsWithoutAParent) {
  Harness h({});
  const auto blank = quenlor::async::run_blocking(evolution::run::seed_program(h.c(), EvolveBlockScript("  \n")));
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error(), "Failed to seed evolution session: content validation failed: invalid content: content was empty");
  // The one queued failure is used up by "a = 1", so the later seed "a = 4" passes and scores 4.
  h.evaluator->evaluate_failures = {EvalError::failed("no data")};
  const auto failed = quenlor::async::run_blocking(evolution::run::seed_program(h.c(), EvolveBlockScript(script("a = 1"))));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "Failed to seed evolution session: evaluation failed: evaluation failed: no data");
  EXPECT_TRUE(h.c().database().empty());

  const auto seeded = quenlor::async::run_blocking(evolution::run::seed_program(h.c(), EvolveBlockScript(script("a = 4"))));
  ASSERT_TRUE(seeded.ok());
  const auto* entry = h.c().database().get(seeded.value().id);
  ASSERT_NE(entry, nullptr);
  EXPECT_FALSE(entry->parent_id);
  EXPECT_EQ(entry->island, 0u);
  EXPECT_EQ(entry->metrics.primary_score, 4.0);
  // The seed's text must be known by its fingerprint at once. Otherwise a child repeating it would
  // not be found as a duplicate.
  const auto fp = evolution::controller::content_fingerprint(entry->program.text());
  EXPECT_EQ(h.c().fingerprint_ids().at(fp), seeded.value().id);
  EXPECT_TRUE(h.c().evaluated_fingerprints().contains(fp));
}

// A question, a spent budget and a set cancel flag end a run early. Other errors only fill their
// outcome, and the run moves on to the next generation.
TEST(RunGenerations, StopsAtItsGenerationsAQuestionTheBudgetOrCancellation) {
  {
    SCOPED_TRACE("errors are reported and the run goes on");
    // Two replies can't serve three generations, so the last one fails for want of a reply. It is
    // still reported under its own number, 3.
    Harness h({patch("a = 2"), R"({"error":1})"});
    h.seed();
    const RunResult run = run_of(h, 3);
    EXPECT_EQ(run.stop, evolution::run::RunStop::Generations);
    ASSERT_EQ(run.outcomes.size(), 3u);
    EXPECT_TRUE(run.outcomes[0].step);
    EXPECT_FALSE(run.outcomes[0].reused);
    EXPECT_EQ(run.outcomes[0].parent_score, 1.0);
    EXPECT_EQ(run.outcomes[2].error->display(), "mutation engine failed: scripted engine has no reply left");
    EXPECT_EQ(run.outcomes[2].generation, 3u);
  }
  {
    SCOPED_TRACE("a question");
    Harness h({R"({"question":"Go on?"})", patch("a = 2")});
    h.seed();
    const RunResult run = run_of(h, 3);
    EXPECT_EQ(run.stop, evolution::run::RunStop::Question);
    ASSERT_EQ(run.outcomes.size(), 1u);
    // The outcome carries the number of the generation that was tried, while the controller still
    // stands at 0 because a question is not counted.
    EXPECT_EQ(run.outcomes[0].generation, 1u);
    EXPECT_EQ(h.c().generation(), 0u);
  }
  {
    SCOPED_TRACE("a reused program");
    // The proposal and both tries after it repeat the seed, so the step hands back the stored
    // program. The outcome marks this as reused, which sets it apart from a new child.
    Harness h({patch("a = 1"), patch("a = 1"), patch("a = 1")});
    h.seed();
    const RunResult run = run_of(h, 1);
    ASSERT_TRUE(run.outcomes[0].step);
    EXPECT_TRUE(run.outcomes[0].reused);
  }
  {
    SCOPED_TRACE("the budget");
    // The engine and the run loop share this one object: the harness takes the shared pointer, the
    // run a plain one. The first generation spends the only turn, the second is refused and
    // reported, and the run stops there.
    auto budget = std::make_shared<evolution::engines::ModelTurnBudget>(1);
    std::vector<evolution::engines::ScriptedReply> replies{
        {evolution::engines::ScriptedReply::Kind::Reply, patch("a = 2"), {}},
        {evolution::engines::ScriptedReply::Kind::Reply, patch("a = 3"), {}}};
    Harness h(std::move(replies), EvolutionConfig{}, budget);
    h.seed();
    const RunResult run = run_of(h, 5, budget.get());
    EXPECT_EQ(run.stop, evolution::run::RunStop::ModelTurnBudget);
    ASSERT_EQ(run.outcomes.size(), 2u);
    EXPECT_EQ(run.outcomes[1].error->display(), "mutation engine failed: model turn budget of 1 turns is spent");
    EXPECT_EQ(h.c().attempts().size(), 1u);  // the refused step recorded nothing
  }
  {
    SCOPED_TRACE("cancelled before a step");
    Harness h({patch("a = 2")});
    h.seed();
    // The flag is set before the run starts and is checked ahead of each step, so no outcome is
    // reported at all.
    const std::atomic<bool> cancel{true};
    const RunResult run = run_of(h, 5, nullptr, &cancel);
    EXPECT_EQ(run.stop, evolution::run::RunStop::Cancelled);
    EXPECT_TRUE(run.outcomes.empty());
  }
}

}  // namespace
}  // namespace controller_testing
