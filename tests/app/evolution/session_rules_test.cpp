// The rules of evolution sessions that need no running session: the
// dialogue record and its file, the batch caps and sizes, the scoring
// arguments of winner backtests, the restore checks and the preparation of
// a restored population, and the statistics' ranking.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>

#include "app/evolution/batches.h"
#include "app/evolution/dialogue.h"
#include "app/evolution/finalization.h"
#include "app/evolution/restore.h"
#include "app/evolution/scoring.h"
#include "app/evolution/stats.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace quenlor::app::evolution;
using Json = nlohmann::ordered_json;
using test_support::ScopedEnv;
using test_support::TempFolder;

// ordered_json keeps insertion order, so the tests below check the order of the written keys
// together with their names.
std::vector<std::string> keys_in(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// A file that cannot be opened gives an empty string, so a missing file shows up as a difference
// in the text and not as a crash.
std::string file_text(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// ---- the dialogue record

TEST(Dialogue, RecordsAreWrittenWholeBesideTheFinalizationRecord) {
  TempFolder home;
  const fs::path record = finalization_path(home.path(), "s-1");
  // No file: the default record.
  auto missing = read_dialogue(record);
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_EQ(missing.value(), DialogueRecord{});
  // The folder is made; the file is "<uuid>.dialogue.json", compact.
  DialogueRecord asked;
  asked.pending_question = "Q";
  asked.remaining_iterations = 3;
  // The result is an error or nothing, so false means the record was written. For read_dialogue it
  // is true that means success.
  ASSERT_FALSE(write_dialogue(record, asked));
  // The name is put together by hand, so the test does not depend on the program's own function
  // for it. Both texts of guidance were left unset and must appear as null.
  const fs::path file = record.parent_path() / (record.stem().string() + ".dialogue.json");
  EXPECT_EQ(file_text(file),
            R"({"original_guidance":null,"user_guidance":null,"pending_question":"Q","remaining_iterations":3})");
  // Only the last extension is replaced, so the name looked for is "<uuid>.dialogue.json.tmp". It
  // must be gone once the write has succeeded.
  EXPECT_FALSE(fs::exists(fs::path(file).replace_extension("json.tmp")));
  auto again = read_dialogue(record);
  ASSERT_TRUE(again);
  EXPECT_EQ(again.value(), asked);

  struct Case {
    const char* text;
    std::optional<DialogueRecord> record;
    const char* failure;
  };
  // Only remaining_iterations is required in an object; null and an absent key read the same, and
  // unknown keys are ignored. The array form needs all four values, in the order original
  // guidance, user guidance, question, remaining iterations. A repeated key fails even with equal
  // values, and so does text after the object.
  for (const Case& c : {
           Case{R"({"remaining_iterations":2,"pending_question":null,"x":1})", DialogueRecord{{}, {}, {}, 2}, ""},
           Case{R"(["G","G",null,0])", DialogueRecord{"G", "G", {}, 0}, ""},
           Case{R"({"pending_question":"Q"})", std::nullopt, "missing field `remaining_iterations` at line 1 column"},
           Case{R"({"remaining_iterations":1,"remaining_iterations":1})", std::nullopt,
                "duplicate field `remaining_iterations`"},
           Case{R"(["G","G",null])", std::nullopt, "invalid length"},
           Case{R"({"remaining_iterations":1} x)", std::nullopt, "trailing characters"},
       }) {
    SCOPED_TRACE(c.text);
    std::ofstream(file, std::ios::trunc) << c.text;
    // The reader is given the path of the finalization record and finds the dialogue file beside
    // it, which is where the case's text was written.
    const auto read = read_dialogue(record);
    if (c.record) {
      ASSERT_TRUE(read) << read.error();
      EXPECT_EQ(read.value(), *c.record);
    } else {
      ASSERT_FALSE(read);
      EXPECT_NE(read.error().find(c.failure), std::string::npos) << read.error();
    }
  }
}

TEST(Dialogue, AnAnswerJoinsTheQuestionToTheOriginalGuidance) {
  EXPECT_EQ(answered_guidance("G", "Q", "A"), "G\nMutator question: Q\nUser answer: A");
  // Without original guidance the first line is empty but its line feed stays, so the question is
  // on the second line in both cases.
  EXPECT_EQ(answered_guidance(std::nullopt, "Q", "A"), "\nMutator question: Q\nUser answer: A");
}

// ---- batch sizes and caps

TEST(Batches, SizesAndCaps) {
  DialogueRecord none;
  // The pending question was asked with 3 iterations left. A batch without a number then takes
  // those 3, an explicit 7 wins over them, and with neither the size is 10.
  DialogueRecord asked{std::nullopt, std::nullopt, "Q", 3};
  EXPECT_EQ(batch_size(std::nullopt, none), 10u);
  EXPECT_EQ(batch_size(std::nullopt, asked), 3u);
  EXPECT_EQ(batch_size(7, asked), 7u);

  // Both variables are removed first, so the limits 20 and 1000 checked below are the defaults and
  // not settings of the machine running the test.
  ScopedEnv sync_unset(kSyncMaxIterationsVariable.data(), std::nullopt);
  ScopedEnv background_unset(kMaxIterationsVariable.data(), std::nullopt);
  // The caps are inclusive: 20 and 1000 pass, 21 and 1001 do not. The largest 64-bit value is
  // tried as well, since a conversion to a signed number would turn it into -1 and let it through.
  EXPECT_FALSE(check_sync_cap(20));
  EXPECT_EQ(check_sync_cap(21),
            "num_iterations must be at most 20 for run_iterations; use run_iterations_async for longer batches");
  EXPECT_FALSE(check_background_cap(1000));
  EXPECT_EQ(check_background_cap(1001), "num_iterations must be at most 1000");
  EXPECT_EQ(check_background_cap(std::numeric_limits<std::uint64_t>::max()), "num_iterations must be at most 1000");
  struct Case {
    const char* value;
    std::uint64_t cap;
  };
  // Only a positive number changes the cap. Zero, a negative number, a word and an empty value all
  // fall back to 20, so 0 neither blocks all batches nor removes the limit.
  for (const Case& c : {Case{"3", 3}, Case{"0", 20}, Case{"x", 20}, Case{"-4", 20}, Case{"", 20}}) {
    SCOPED_TRACE(c.value);
    ScopedEnv sync(kSyncMaxIterationsVariable.data(), std::string(c.value));
    EXPECT_EQ(sync_iteration_cap(), c.cap);
  }
}

// ---- scoring arguments

TEST(Scoring, ArgumentsFollowTheSessionsSettings) {
  ZirTradingConfig config;
  config.tickers = {"ACME", "BOLT"};
  config.provider = "vesko";
  // The settings left unset here, such as the watchlist and the validation, add no key at all,
  // which is why the list of keys is checked in full.
  const Json plain = build_scoring_args(config, "Buy = 1;", kWinnerTitle, "2020-05-26", "2020-06-30");
  EXPECT_EQ(keys_in(plain), (std::vector<std::string>{"script", "title", "start_date", "end_date", "timeframe",
                                                      "provider", "initial_capital", "tickers"}));
  EXPECT_EQ(plain["title"], "VazozIzuvir finalized winner");

  // The tickers are still set from above. With a watchlist present they are left out, so the
  // backtest is given one universe and not two.
  config.watchlist = "tech";
  // A lone 0xFF byte is not valid UTF-8, and nlohmann's dump() throws on such text by default. The
  // arguments carry U+FFFD in its place, the three bytes EF BF BD.
  config.data_dir = "data/m\xFF";
  // Two settings are given and the rest are filled in, so the section sent is complete. The
  // slippage of 2 is kept, while the commission, which was not given, is written as null.
  config.validation = Json{{"fitness_objective", "robust_score"}, {"slippage_bps", 2}};
  const Json robust = build_scoring_args(config, "x", kFullTierTitle, "a", "b");
  EXPECT_FALSE(robust.contains("tickers"));
  EXPECT_EQ(robust["watchlist"], "tech");
  EXPECT_EQ(robust["data_dir"], "data/m\xEF\xBF\xBD");
  EXPECT_EQ(robust["validation"],
            Json::parse(R"({"validation_mode":"single","fitness_objective":"robust_score","holdout_fraction":0.0,)"
                        R"("regime_segmentation":false,"cost_sensitivity":false,"benchmark_mode":"none_with_reason",)"
                        R"("commission_bps":null,"slippage_bps":2,"indicator_warmup":false})"));
  EXPECT_FALSE(robust.contains("portfolio_mode"));

  // This objective switches on the indicator warm-up, which was false under robust_score, and adds
  // the portfolio settings next to the validation section, where the robust arguments had none.
  config.validation = Json{{"fitness_objective", "benchmark_relative"}, {"max_short_positions", 1}};
  const Json relative = build_scoring_args(config, "x", kWinnerTitle, "a", "b");
  EXPECT_EQ(relative["validation"]["indicator_warmup"], true);
  EXPECT_EQ(relative["portfolio_mode"], "portfolio");
  EXPECT_EQ(relative["max_positions"], 1);
  EXPECT_EQ(relative["same_symbol_reentry_delay_bars"], 1);
}

TEST(Scoring, TheFullTierValidationAndItsCacheKey) {
  // cost_sensitivity is forced to true even though the settings say false, and it keeps its place
  // among the keys. wf_folds passes through. The 0 trials become 1, while 7 stays 7 below.
  const auto full = full_tier_validation(Json{{"cost_sensitivity", false}, {"wf_folds", 5}}, 0, {0.5, 0.25});
  ASSERT_TRUE(full);
  EXPECT_EQ(keys_in(*full),
            (std::vector<std::string>{"cost_sensitivity", "wf_folds", "num_trials", "trial_sharpes_per_observation"}));
  EXPECT_EQ((*full)["cost_sensitivity"], true);
  EXPECT_EQ((*full)["num_trials"], 1);
  EXPECT_EQ((*full)["trial_sharpes_per_observation"], Json::array({0.5, 0.25}));
  EXPECT_EQ((*full_tier_validation(Json::object(), 7, {}))["num_trials"], 7);
  // Settings that are not an object are handed back unchanged instead of being replaced, and
  // absent settings stay absent.
  EXPECT_EQ(full_tier_validation(Json("odd"), 3, {}), Json("odd"));
  EXPECT_FALSE(full_tier_validation(std::nullopt, 3, {}));
  // The key carries the number as given: 0 stays 0 here, although num_trials raises it to 1.
  EXPECT_EQ(report_cache_key("abc", 0), "abc:0");
}

// ---- restore checks

TEST(Restore, ProgramIdsOfVersionIds) {
  const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  // Upper case, no hyphens, braces and the urn prefix are all spellings of one UUID. They must
  // lead to the same program id, written in lower case with hyphens.
  for (const std::string form : {id, std::string("0F8FAD5B-D9CB-469F-A165-70867728950E"),
                                 std::string("0f8fad5bd9cb469fa16570867728950e"), "{" + id + "}",
                                 "urn:uuid:" + id}) {
    SCOPED_TRACE(form);
    EXPECT_EQ(restored_program_id("s", form).to_string(), id);
  }
  // An id that is no UUID is hashed together with the session id, here as "s/alpha". The result
  // can be computed again at each restore without being stored, and the same name in another
  // session gives another program.
  EXPECT_EQ(restored_program_id("s", "alpha"), oid_name_uuid("s/alpha"));
  EXPECT_EQ(restored_program_id("s", "alpha"), restored_program_id("s", "alpha"));
  // The first has one digit too few, the second an underscore where the last hyphen belongs, the
  // third braces around something that is no UUID. A near miss is refused, not repaired.
  for (const char* odd : {"0f8fad5b-d9cb-469f-a165-70867728950", "0f8fad5b-d9cb-469f-a165_70867728950e", "{x}", ""}) {
    EXPECT_FALSE(parse_any_uuid(odd)) << odd;
  }
}

// The base for the tests below: it passes as it stands, so when one field is changed, that change
// explains the refusal. A holdout fraction of 0.0 is a given value and differs from none at all.
ZirEvaluationConfigDto complete_config() {
  ZirEvaluationConfigDto dto;
  dto.tickers = std::vector<std::string>{"ACME"};
  dto.start_date = "2020-01-02";
  dto.end_date = "2020-06-30";
  dto.timeframe = "daily";
  dto.provider = "vesko";
  dto.initial_capital = 10000.0;
  dto.objective = "sharpe";
  dto.final_holdout_fraction = 0.0;
  return dto;
}

TEST(Restore, TheSavedConfigurationMustBeComplete) {
  EXPECT_EQ(validate_resume_evaluation_config(std::nullopt), std::string(kIncompleteConfigText));
  EXPECT_FALSE(validate_resume_evaluation_config(complete_config()));
  // The effective settings creation returns pass as they are.
  ZirTradingConfig base;
  base.provider = "vesko";
  ZirEvaluationConfigDto robust_saved;
  robust_saved.tickers = std::vector<std::string>{"ACME"};
  // Little more than the tickers is set here, and creation fills in the rest. What it returns must
  // pass the restore check unchanged, otherwise a session could be created that cannot be resumed.
  const ZirEvaluationConfigDto robust = configure_zir_evaluation(base, robust_saved, false).evaluation_config;
  EXPECT_FALSE(validate_resume_evaluation_config(robust));

  struct Case {
    const char* name;
    std::function<void(ZirEvaluationConfigDto&)> change;
  };
  // The end date must lie after the start date, and months need two digits. Capital must be above
  // zero. A holdout of 0 is accepted but 1 is not, as it would leave nothing to evolve on. The
  // robust objective also needs a validation section.
  const Case refused[] = {
      {"equal dates", [](auto& d) { d.end_date = d.start_date; }},
      {"a bad date", [](auto& d) { d.start_date = "2020-1-02"; }},
      {"no universe", [](auto& d) { d.tickers = std::vector<std::string>{}; }},
      {"no provider", [](auto& d) { d.provider = ""; }},
      {"zero capital", [](auto& d) { d.initial_capital = 0.0; }},
      {"a whole holdout", [](auto& d) { d.final_holdout_fraction = 1.0; }},
      {"no fraction", [](auto& d) { d.final_holdout_fraction.reset(); }},
      {"another objective", [](auto& d) { d.objective = "calmar"; }},
      {"robust without validation", [](auto& d) { d.objective = "robust_score"; }},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so the changes do not add up.
    ZirEvaluationConfigDto dto = complete_config();
    c.change(dto);
    EXPECT_EQ(validate_resume_evaluation_config(dto), std::string(kIncompleteConfigText));
  }
  // A watchlist can stand in for the tickers: one of the two is enough.
  ZirEvaluationConfigDto watchlist = complete_config();
  watchlist.tickers.reset();
  watchlist.watchlist = "tech";
  EXPECT_FALSE(validate_resume_evaluation_config(watchlist));

  // A validation section with a setting left to its default is incomplete.
  ASSERT_TRUE(robust.validation);
  EXPECT_TRUE(complete_resume_validation(*robust.validation));
  // Removing one key is enough. A default could differ from the value the saved scores were made
  // with, so a gap is refused and not filled.
  Json short_of_one = *robust.validation;
  short_of_one.erase("min_trades");
  EXPECT_FALSE(complete_resume_validation(short_of_one));
  Json inner_holdout = *robust.validation;
  // The section is complete again, but a holdout inside the validation is refused: the value
  // counts here, not only the presence of the key.
  inner_holdout["holdout_fraction"] = 0.1;
  EXPECT_FALSE(complete_resume_validation(inner_holdout));
}

TEST(Restore, PersistedFitnessMustBeComparable) {
  const Json equal = Json::parse(R"({"primary_score":1.25,"metrics":{"robust_score":1.25}})");
  EXPECT_FALSE(validate_resume_fitness(equal, true));
  Json last_digit = equal;
  // nextafter gives the very next double above 1.25, about 2.2e-16 away. Even that is refused, so
  // the comparison is exact and has no tolerance.
  last_digit["metrics"]["robust_score"] = std::nextafter(1.25, 2.0);
  EXPECT_EQ(validate_resume_fitness(last_digit, true), std::string(kRobustFitnessText));
  // The flag switches the check on. Without it neither the difference nor missing metrics matter.
  EXPECT_FALSE(validate_resume_fitness(last_digit, false));
  EXPECT_EQ(validate_resume_fitness(std::nullopt, true), std::string(kRobustFitnessText));
  EXPECT_FALSE(validate_resume_fitness(std::nullopt, false));

  vesko::evolution::traits::EvaluationMetrics metrics;
  metrics.success = true;
  // A successful evaluation must carry its engine version: none and 4 are refused, 5 passes. A
  // failed one, checked last, needs no version, as it has no score to compare.
  EXPECT_EQ(validate_evaluation_engine_version(metrics), std::string(kEngineVersionText));
  metrics.metrics["evaluation_engine_version"] = 4.0;
  EXPECT_EQ(validate_evaluation_engine_version(metrics), std::string(kEngineVersionText));
  metrics.metrics["evaluation_engine_version"] = 5.0;
  EXPECT_FALSE(validate_evaluation_engine_version(metrics));
  metrics.success = false;
  metrics.metrics.clear();
  EXPECT_FALSE(validate_evaluation_engine_version(metrics));
}

// One complete marked block, the smallest script the tests below need. The blank script further
// down shows that a version without usable code is refused.
const std::string kScript = "// === EVOLVE-BLOCK: logic " + std::string(33, '=') + "\nBuy = C > O;\n// === END EVOLVE-BLOCK " +
                            std::string(37, '=') + "\n";

// Engine version 5 and fitness version 1 are the values a plain objective such as sharpe accepts.
// robust_score is left out, so these metrics fail under a robust objective until it is added.
Json evaluated(double score, double fitness_version = 1.0) {
  return Json{{"primary_score", score},
              {"metrics", {{"evaluation_engine_version", 5.0}, {"fitness_version", fitness_version}}},
              {"artifacts", Json::object()},
              {"features", Json::object()},
              {"success", true},
              {"error", nullptr}};
}

RestoredEvolutionVersion version(std::string id, std::uint64_t generation, Json metrics,
                                 std::optional<std::string> parent = std::nullopt) {
  RestoredEvolutionVersion v;
  v.id = std::move(id);
  v.generation = generation;
  v.metrics = std::move(metrics);
  v.parent_id = std::move(parent);
  v.code = kScript;
  return v;
}

TEST(Restore, APopulationIsPreparedInGenerationOrder) {
  const ZirEvaluationConfigDto saved = complete_config();
  const ZirTradingConfig config;
  Json failed = evaluated(0.0);
  failed["success"] = false;
  failed["error"] = "no trades";
  // The list is out of order on purpose: "c" comes first although it is the child of "b" and the
  // youngest. "b" names a parent that is not in the list, "d" failed, "e" has metrics that cannot
  // be read, and "f" has none.
  const std::vector<RestoredEvolutionVersion> versions = {
      version("c", 12, evaluated(2.0), "b"),
      version("a", 0, evaluated(1.0)),
      version("b", 3, evaluated(1.5), "gone"),
      version("d", 5, failed, "a"),
      version("e", 6, Json("unreadable"), "a"),
      version("f", 7, nullptr),
  };
  auto prepared = prepare_restored_population("s", versions, saved, config);
  ASSERT_TRUE(prepared) << prepared.error();
  const RestoredPopulation& population = prepared.value();
  // Taken over all versions, so that new programs can be numbered after 12.
  EXPECT_EQ(population.highest_generation, 12u);
  // Only "a", "b" and "c" become programs, sorted by generation 0, 3 and 12. The failed and the
  // unevaluated versions remain as attempts.
  ASSERT_EQ(population.programs.size(), 3u);
  EXPECT_EQ(population.programs[0].first, oid_name_uuid("s/a"));
  EXPECT_EQ(population.programs[1].first, oid_name_uuid("s/b"));
  // The parent's id is computed from its name, so the link is kept even though no such version was
  // handed in.
  EXPECT_EQ(population.programs[1].second.parent_id, oid_name_uuid("s/gone"));
  EXPECT_EQ(population.programs[2].second.generation, 12u);
  // A hash cannot be turned back into "c", so the population keeps the way from the program id to
  // the saved id.
  EXPECT_EQ(population.version_ids.at(oid_name_uuid("s/c").to_string()), "c");
  std::vector<std::string> outcomes;
  for (const auto& attempt : population.attempts) outcomes.push_back(attempt.outcome);
  // Six versions give five attempts, in the order "b", "d", "e", "f", "c"; the first one, "a" of
  // generation 0, has none. "c" scored 2.0 against 1.5 of its parent "b" and therefore counts as
  // improved, while "b" has no parent score to compare with.
  ASSERT_EQ(outcomes.size(), 5u);
  EXPECT_EQ(outcomes[0], "retained score 1.5 (parent metrics unavailable)");
  EXPECT_EQ(outcomes[1], "failed: no trades");
  EXPECT_EQ(outcomes[2], std::string(kUnevaluatedOutcome));
  EXPECT_EQ(outcomes[3], std::string(kUnevaluatedOutcome));
  EXPECT_EQ(outcomes[4].rfind("improved", 0), 0u) << outcomes[4];

  auto whole = prepare_restored_population("s", {version("x", 1, evaluated(2.0), "nowhere")}, saved, config);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole.value().attempts[0].outcome, "retained score 2 (parent metrics unavailable)");
}

TEST(Restore, PopulationsThatCannotBeResumed) {
  const ZirEvaluationConfigDto sharpe = complete_config();
  const ZirTradingConfig config;
  Json unversioned = evaluated(1.0);
  unversioned["metrics"].erase("evaluation_engine_version");
  RestoredEvolutionVersion empty_script = version("a", 0, evaluated(1.0));
  empty_script.code = " \n";
  struct Case {
    const char* name;
    std::vector<RestoredEvolutionVersion> versions;
    std::string text;
  };
  // A repeated id is refused even when one of the two was not evaluated, and an empty id gets the
  // same text. Fitness version 2 does not fit the sharpe objective, which accepts the 1 of the
  // other metrics.
  const Case cases[] = {
      {"nothing", {}, std::string(kNoEvaluatedText)},
      {"nothing evaluated", {version("a", 0, nullptr)}, std::string(kNoEvaluatedText)},
      {"a repeated id", {version("a", 0, evaluated(1.0)), version("a", 1, nullptr)}, std::string(kDuplicateIdsText)},
      {"an empty id", {version("", 0, evaluated(1.0))}, std::string(kDuplicateIdsText)},
      {"an older engine", {version("a", 0, unversioned)}, std::string(kEngineVersionText)},
      {"a relative fitness under sharpe", {version("a", 0, evaluated(1.0, 2.0))}, std::string(kFitnessVersionText)},
      {"a blank script", {empty_script}, "Invalid persisted version a: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto prepared = prepare_restored_population("s", c.versions, sharpe, config);
    ASSERT_FALSE(prepared);
    // Only the start is compared, because the text for a blank script goes on with the cause after
    // "a: ".
    EXPECT_EQ(prepared.error().rfind(c.text, 0), 0u) << prepared.error();
  }
  // A robust experiment needs robust_score equal to the primary score.
  ZirEvaluationConfigDto robust = sharpe;
  robust.objective = "robust_score";
  auto refused = prepare_restored_population("s", {version("a", 0, evaluated(1.0))}, robust, config);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), std::string(kRobustFitnessText));
  // Benchmark-relative v2 wants fitness version 3 and the same context.
  robust.validation = Json{{"fitness_objective", "benchmark_relative_v2"}};
  Json relative = evaluated(1.0, 3.0);
  // Equal to the primary score of 1.0, so the check for robust fitness passes and the missing
  // context is what gets reported.
  relative["metrics"]["robust_score"] = 1.0;
  auto without_context = prepare_restored_population("s", {version("a", 0, relative)}, robust, config);
  ASSERT_FALSE(without_context);
  EXPECT_EQ(without_context.error(), std::string(kContextText));
  ZirTradingConfig relative_config;
  // The expected context is built from this configuration, so it needs the same validation as the
  // saved settings. The context is stored as JSON text inside the artifacts, not as a nested
  // object.
  relative_config.validation = robust.validation;
  relative["artifacts"]["evaluation_context"] = expected_evaluation_context(relative_config).dump();
  EXPECT_TRUE(prepare_restored_population("s", {version("a", 0, relative)}, robust, relative_config));
  // The context still matches and only the fitness version changes from 3 to 2, so this refusal
  // has a single cause.
  relative["metrics"]["fitness_version"] = 2.0;
  auto wrong = prepare_restored_population("s", {version("a", 0, relative)}, robust, relative_config);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), std::string(kFitnessVersionText));
}

// ---- ranking

TEST(Stats, RankingIsByValueThenGenerationThenId) {
  OrdanoMutationEngineOptions options;
  vesko::evolution::domains::zir_trading::ZirTradingDomain domain(
      vesko::evolution::domains::zir_trading::ZirTradingEvaluator(ZirTradingConfig{}), kScript);
  auto controller =
      SessionController::with_experience_tracking(std::move(domain), OrdanoMutationEngine::make(std::move(options)),
                                                  build_evolution_config(), {});
  // The primary score is 0 for all, so an order can come only from the metric named in the call,
  // its fallbacks or the ids. The comment added to each script keeps the programs' texts
  // different.
  const auto entry = [](double sharpe, std::uint64_t generation, std::string code) {
    vesko::evolution::database::ProgramEntry<SessionController::Content> e;
    e.program = SessionController::Content(kScript + code);
    e.metrics.success = true;
    e.metrics.primary_score = 0.0;
    e.metrics.metrics["sharpe"] = sharpe;
    e.generation = generation;
    return e;
  };
  using vesko::evolution::Uuid;
  const Uuid low = *parse_any_uuid("00000000-0000-4000-8000-000000000001");
  const Uuid high = *parse_any_uuid("ffffffff-0000-4000-8000-000000000001");
  const Uuid other = *parse_any_uuid("11111111-0000-4000-8000-000000000001");
  const Uuid nan = *parse_any_uuid("22222222-0000-4000-8000-000000000001");
  const Uuid best = *parse_any_uuid("33333333-0000-4000-8000-000000000001");
  // "high" is handed in before "low", so keeping the order of insertion would fail. NaN compares
  // false with everything, and a sort with a plain "<" would have no valid order; the minus sign
  // also tries a NaN whose sign bit is set.
  ASSERT_FALSE(controller.restore_programs(
      {{high, entry(1.0, 2, "// a\n")},
       {low, entry(1.0, 2, "// b\n")},
       {other, entry(1.0, 1, "// c\n")},
       {nan, entry(-std::numeric_limits<double>::quiet_NaN(), 0, "// d\n")},
       {best, entry(std::numeric_limits<double>::infinity(), 9, "// e\n")}},
      0, {}));
  std::vector<Uuid> order;
  for (const auto& [id, program] : ranked_population(controller, "sharpe")) order.push_back(id);
  // Infinity comes first. The three values of 1.0 are split by generation, 1 before 2, and the two
  // of generation 2 by id, 00000000 before ffffffff. NaN is last although its generation 0 is the
  // lowest, so the value decides before the generation.
  EXPECT_EQ(order, (std::vector<Uuid>{best, other, low, high, nan}));
}

}  // namespace
