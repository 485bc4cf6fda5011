/*
 * Checks how evolved programs are stored, ranked, drawn as parents and written as JSON. Each
 * insert puts a program on an island, may make it the elite of a feature cell, and then evicts old
 * programs if the population is over its limit. The ranking queries and the parent draw read the
 * state these inserts leave, so the order of the inserts decides many of the expected results.
 * Scores and ids are set by hand, and random draws use fixed seeds, which makes every result
 * repeatable.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vesko/evolution/content/evolve_block_script.h"
#include "vesko/evolution/database/program_database.h"
#include "vesko/evolution/selection.h"
#include "evolution_fixtures.h"

namespace {

using vesko::evolution::EvolutionRng;
using vesko::evolution::Uuid;
using vesko::evolution::config::EvolutionConfig;
using vesko::evolution::config::FeatureBinConfig;
using vesko::evolution::content::EvolveBlockScript;
using vesko::evolution::traits::EvaluationMetrics;
using Database = vesko::evolution::database::ProgramDatabase<EvolveBlockScript>;
using Identified = vesko::evolution::database::IdentifiedProgram<EvolveBlockScript>;
using vesko::evolution::selection::SelectionStrategy;
using vesko::evolution::selection::sample_parent;
using vesko_evolution_test::scored;

// Puts the number into the last byte and leaves the rest zero, so ids are easy to tell apart and
// sort by their number.
Uuid id_of(std::uint8_t n) {
  Uuid::Bytes bytes{};
  bytes[15] = n;
  return Uuid(bytes);
}

// The hall of fame size is also the number of top programs that eviction spares, so the first two
// values have to be read together.
EvolutionConfig settings(std::uint64_t population, std::uint64_t hall_of_fame, std::uint64_t islands = 1) {
  EvolutionConfig config;
  config.max_population = population;
  config.hall_of_fame_size = hall_of_fame;
  config.num_islands = islands;
  return config;
}

// Declared ahead of insert, whose default argument refers to it.
const std::vector<std::string> kNoFeatures;

// Inserts a program with the text "p" and its number. The values become the features that cells
// are built from, not the named metrics used for ranking.
Uuid insert(Database& db, std::uint8_t n, double score, std::optional<std::size_t> island = std::nullopt,
            std::optional<Uuid> parent = std::nullopt, std::uint64_t generation = 0,
            const std::vector<std::string>& features = kNoFeatures, vesko::evolution::traits::MetricMap values = {}) {
  return db.insert_with_id(id_of(n), EvolveBlockScript("p" + std::to_string(n)), scored(score, {}, std::move(values)),
                           parent, island, generation, features);
}

std::vector<Uuid> ids_of(const std::vector<Identified>& programs) {
  std::vector<Uuid> ids;
  for (const auto& program : programs) ids.push_back(program.first);
  return ids;
}

// Hint 7 with five islands gives 7 mod 5 = 2, and a missing hint gives island 0. A configured
// count of 0 is raised to 1, which keeps the modulo defined.
TEST(ProgramDatabase, IslandHintsAreTakenModuloTheIslandCount) {
  Database db(settings(10, 2, 5));
  EXPECT_EQ(db.island_count(), 5u);
  insert(db, 1, 1.0, 7);
  insert(db, 2, 1.0);
  EXPECT_EQ(db.get(id_of(1))->island, 2u);
  EXPECT_EQ(db.get(id_of(2))->island, 0u);
  EXPECT_EQ(db.island_programs(2), std::vector<Uuid>{id_of(1)});

  Database single(settings(10, 2, 0));
  EXPECT_EQ(single.island_count(), 1u);
  insert(single, 1, 1.0, 3);
  EXPECT_EQ(single.get(id_of(1))->island, 0u);
}

// The program does carry a value for "risk", but cells follow the list of feature names, and that
// list is empty.
TEST(ProgramDatabase, ProgramsWithoutFeatureNamesJoinNoCell) {
  Database db(settings(10, 2));
  insert(db, 1, 1.0, 0, std::nullopt, 0, kNoFeatures, {{"risk", 1.0}});
  EXPECT_EQ(db.size(), 1u);
  EXPECT_EQ(db.island_programs(0), std::vector<Uuid>{id_of(1)});
  EXPECT_TRUE(db.island_cells(0).empty());
  EXPECT_EQ(db.cell_key_of(id_of(1)), std::nullopt);
}

TEST(ProgramDatabase, CellKeysJoinTheBinsOfTheFeatureNames) {
  EvolutionConfig config = settings(10, 2);
  // For 1.0 in the range -2 to 4 with 24 bins, the value lies halfway, so the bin is 12. Likewise
  // -0.4 is halfway from -0.8 to 0 and gives 8 of 16. The third name has neither a value nor a
  // setting and lands in bin 20, where a value of 0 goes by default.
  config.feature_bins = {{"risk_adjusted", FeatureBinConfig{-2.0, 4.0, 24}},
                         {"drawdown", FeatureBinConfig{-0.8, 0.0, 16}}};
  Database db(config);
  const std::vector<std::string> names = {"risk_adjusted", "drawdown", "unbinned"};
  insert(db, 1, 1.0, 0, std::nullopt, 0, names, {{"risk_adjusted", 1.0}, {"drawdown", -0.4}});
  EXPECT_EQ(db.cell_key_of(id_of(1)), "risk_adjusted:12|drawdown:8|unbinned:20");
  EXPECT_EQ(db.island_cells(0).at("risk_adjusted:12|drawdown:8|unbinned:20"), id_of(1));
}

TEST(ProgramDatabase, ACellEliteChangesOnlyOnAStrictlyHigherScore) {
  Database db(settings(10, 2));
  const std::vector<std::string> names = {"risk"};
  const std::string key = "risk:24";
  insert(db, 1, 1.0, 0, std::nullopt, 0, names, {{"risk", 1.0}});
  // The value 1.1 falls into the same default bin as 1.0, so both compete for one cell. An equal
  // score leaves the first holder in place.
  insert(db, 2, 1.0, 0, std::nullopt, 0, names, {{"risk", 1.1}});
  EXPECT_EQ(db.island_cells(0).at(key), id_of(1));
  // A comparison with NaN is false, so such a score can't displace an elite. The program still
  // joins the island.
  insert(db, 3, std::nan(""), 0, std::nullopt, 0, names, {{"risk", 1.0}});
  EXPECT_EQ(db.island_cells(0).at(key), id_of(1));
  insert(db, 4, 1.5, 0, std::nullopt, 0, names, {{"risk", 1.0}});
  EXPECT_EQ(db.island_cells(0).at(key), id_of(4));
  EXPECT_EQ(db.island_programs(0).size(), 4u);
}

// Eviction goes by age, not by score. Program 1 is spared as the best, so the fourth insert
// removes program 2 and the fifth removes program 3, although the newcomer's 0.5 is the lowest
// score.
TEST(ProgramDatabase, EvictsTheOldestProgramsOutsideTheTop) {
  Database db(settings(3, 1));
  for (const auto& [n, score] : std::vector<std::pair<std::uint8_t, double>>{{1, 5}, {2, 1}, {3, 2}, {4, 3}}) {
    insert(db, n, score);
  }
  EXPECT_EQ(db.ids(), (std::vector<Uuid>{id_of(1), id_of(3), id_of(4)}));
  insert(db, 5, 0.5);
  EXPECT_EQ(db.ids(), (std::vector<Uuid>{id_of(1), id_of(4), id_of(5)}));
  EXPECT_EQ(db.island_programs(0), (std::vector<Uuid>{id_of(1), id_of(4), id_of(5)}));
}

// The top five are protected but only two places exist. With no program left to evict, the
// population grows past its limit.
TEST(ProgramDatabase, KeepsEveryProtectedProgramOverCapacity) {
  Database db(settings(2, 5));
  insert(db, 1, 1.0);
  insert(db, 2, 2.0);
  insert(db, 3, 3.0);
  EXPECT_EQ(db.size(), 3u);
}

// Being an elite does not protect a program from eviction. Its cell entry goes with it, so no cell
// points to a program that is gone.
TEST(ProgramDatabase, AnEvictedEliteLeavesItsCellEmpty) {
  Database db(settings(2, 1));
  const std::vector<std::string> names = {"risk"};
  insert(db, 1, 9.0);                                            // protected, no cell
  insert(db, 2, 1.0, 0, std::nullopt, 0, names, {{"risk", 0.0}});  // the elite of risk:20
  insert(db, 3, 2.0);                                            // evicts 2
  EXPECT_EQ(db.get(id_of(2)), nullptr);
  EXPECT_TRUE(db.island_cells(0).empty());
  insert(db, 4, -5.0, 0, std::nullopt, 0, names, {{"risk", 0.0}});  // elite whatever its score, then evicts 3
  EXPECT_EQ(db.island_cells(0).at("risk:20"), id_of(4));
  EXPECT_EQ(db.get(id_of(3)), nullptr);
}

// A program without the named metric is ranked by its primary score. By "sharpe" the four count as
// 1.0, 0.5, 2.0 and 1.0, so program 3 leads and 1 comes before 4 in the tie. None has a metric
// called "primary", so there program 4 wins with 3.0.
TEST(ProgramDatabase, RankingQueriesUseTheNamedMetricOrThePrimaryScore) {
  Database db(settings(10, 3));
  insert(db, 1, 1.0, 0, std::nullopt, 0, kNoFeatures, {});
  insert(db, 2, 0.5, 0, id_of(1), 1, kNoFeatures, {});
  db.insert_with_id(id_of(3), EvolveBlockScript("p3"), scored(0.1, {{"sharpe", 2.0}}), id_of(1), 0, 1,
                    kNoFeatures);
  db.insert_with_id(id_of(4), EvolveBlockScript("p4"), scored(3.0, {{"sharpe", 1.0}}), id_of(2), 0, 2,
                    kNoFeatures);
  EXPECT_EQ(db.best_program("sharpe")->first, id_of(3));
  EXPECT_EQ(db.best_program("primary")->first, id_of(4));
  EXPECT_EQ(ids_of(db.hall_of_fame(3, "sharpe")), (std::vector<Uuid>{id_of(3), id_of(1), id_of(4)}));
  EXPECT_TRUE(db.hall_of_fame(0, "sharpe").empty());
  EXPECT_EQ(db.best_descendant("sharpe")->first, id_of(3));
  // Queries hand out copies.
  const auto best = db.best_program("sharpe");
  EXPECT_EQ(best->second.program.text(), "p3");
  EXPECT_EQ(best->second.parent_id, id_of(1));
}

// The best program is replaced only by a strictly higher score. NaN fails that test on either
// side: it keeps the lead when met first and never takes it later.
TEST(ProgramDatabase, TiesGoToTheFirstInsertedAndNaNNeverWins) {
  Database db(settings(10, 3));
  insert(db, 1, std::nan(""));
  insert(db, 2, 1.0);
  insert(db, 3, 1.0);
  EXPECT_EQ(db.best_program("m")->first, id_of(1));  // the first met, never replaced by NaN comparisons
  Database later(settings(10, 3));
  insert(later, 2, 1.0);
  insert(later, 1, std::nan(""));
  insert(later, 3, 1.0);
  EXPECT_EQ(later.best_program("m")->first, id_of(2));
  // The hall of fame ranks NaN above every number (the total order).
  EXPECT_EQ(ids_of(later.hall_of_fame(3, "m")), (std::vector<Uuid>{id_of(1), id_of(2), id_of(3)}));
}

// Only programs with a parent count as descendants, so a lone seed gives the same empty answer as
// an empty database.
TEST(ProgramDatabase, BestDescendantOfASeedAloneIsNone) {
  Database db(settings(10, 3));
  EXPECT_EQ(db.best_descendant("m"), std::nullopt);
  insert(db, 1, 1.0);
  EXPECT_EQ(db.best_descendant("m"), std::nullopt);
}

// Inserting under a known id overwrites the entry but keeps its position, and the size does not
// grow.
TEST(ProgramDatabase, AReplacedIdKeepsItsPlaceInTheMap) {
  Database db(settings(10, 3));
  insert(db, 1, 1.0);
  insert(db, 2, 1.0);
  insert(db, 1, 2.0);
  EXPECT_EQ(db.ids(), (std::vector<Uuid>{id_of(1), id_of(2)}));
  EXPECT_EQ(db.get(id_of(1))->metrics.primary_score, 2.0);
}

// Values go from high to low with NaN first and minus infinity last. Among the three with 2.0,
// generation 3 comes before 5, and the id decides between 2 and 6.
TEST(ReportRanking, OrdersByValueThenGenerationThenId) {
  std::vector<Identified> programs;
  const auto add = [&](std::uint8_t n, double value, std::uint64_t generation) {
    vesko::evolution::database::ProgramEntry<EvolveBlockScript> entry;
    entry.metrics = scored(0.0, {{"m", value}});
    entry.generation = generation;
    programs.emplace_back(id_of(n), entry);
  };
  add(1, 2.0, 5);
  add(2, 2.0, 3);
  add(3, 3.0, 9);
  add(5, -INFINITY, 0);
  add(4, std::nan(""), 0);
  add(6, 2.0, 3);
  vesko::evolution::database::sort_for_report(programs, "m");
  EXPECT_EQ(ids_of(programs), (std::vector<Uuid>{id_of(4), id_of(3), id_of(2), id_of(6), id_of(1), id_of(5)}));
}

// The second generator shows that nothing was drawn: after the failed call, both still give the
// same next number.
TEST(SampleParent, AnEmptyDatabaseFailsWithoutADraw) {
  Database db(settings(10, 3));
  EvolutionRng rng(7);
  EvolutionRng untouched(7);
  const auto parent = sample_parent(SelectionStrategy{}, db, rng, "m");
  ASSERT_FALSE(parent.ok());
  EXPECT_EQ(parent.error().display(), "no programs available in database");
  EXPECT_EQ(rng.next_u64(), untouched.next_u64());
}

// Whatever the three ratios leave over goes to a uniform draw, which here is everything. Four
// programs share 4000 draws, about 1000 each, and the margin of 150 is over five standard
// deviations.
TEST(SampleParent, ZeroRatiosDrawUniformlyOverAllPrograms) {
  Database db(settings(10, 3, 4));
  for (std::uint8_t n = 0; n < 4; ++n) insert(db, n, n, n);
  EvolutionRng rng(42);
  std::map<Uuid, int> counts;
  for (int i = 0; i < 4000; ++i) ++counts[sample_parent(SelectionStrategy{0, 0, 0}, db, rng, "m").value().first];
  ASSERT_EQ(counts.size(), 4u);
  for (const auto& [id, count] : counts) EXPECT_NEAR(count, 1000, 150);
}

// With the second ratio at 1, the draw is always the best program. With the first at 1, it is one
// of the top two, so program 1 with its score of 1.0 must not appear.
TEST(SampleParent, TheRatiosSelectTheKindOfDraw) {
  Database db(settings(10, 2, 2));
  insert(db, 1, 1.0, 0);
  insert(db, 2, 5.0, 1);
  insert(db, 3, 3.0, 1);
  EvolutionRng rng(1);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(sample_parent(SelectionStrategy{0, 1, 0}, db, rng, "m").value().first, id_of(2));
    const Uuid elite = sample_parent(SelectionStrategy{1, 0, 0}, db, rng, "m").value().first;
    EXPECT_TRUE(elite == id_of(2) || elite == id_of(3));
  }
  // The defaults come from the settings.
  EXPECT_EQ(SelectionStrategy::from_config(EvolutionConfig{}), (SelectionStrategy{0.1, 0.7, 0.2}));
}

// The ratios add up to 0.8, so the uniform draw also gets its share and every kind of draw takes
// part in the comparison.
TEST(SampleParent, RepeatsForTheSameSeed) {
  Database db(settings(10, 3, 3));
  for (std::uint8_t n = 0; n < 6; ++n) insert(db, n, n % 3, n);
  const auto draws = [&](std::uint64_t seed) {
    EvolutionRng rng(seed);
    std::vector<Uuid> ids;
    for (int i = 0; i < 30; ++i) ids.push_back(sample_parent(SelectionStrategy{0.3, 0.2, 0.3}, db, rng, "m")->first);
    return ids;
  };
  EXPECT_EQ(draws(9), draws(9));
  EXPECT_NE(draws(9), draws(10));
}

TEST(ProgramEntryJson, WritesTheProgramAsTextAndReadsItBack) {
  vesko::evolution::database::ProgramEntry<EvolveBlockScript> entry;
  entry.program = EvolveBlockScript("buy = 1\n");
  entry.island = 2;
  entry.generation = 7;
  const std::string seed = quenlor::codec::to_json_text(entry);
  EXPECT_EQ(seed,
            R"({"program":"buy = 1\n","metrics":{"primary_score":0.0,"metrics":{},"artifacts":{},"features":{},)"
            R"("success":false,"error":null},"island":2,"generation":7,"parent_id":null})");
  // Upper-case digits are accepted when an id is read, but ids are written in lower case.
  entry.parent_id = Uuid::from_string("0123ABCD-89ab-4def-8123-456789ABCDEF");
  const std::string child = quenlor::codec::to_json_text(entry);
  EXPECT_NE(child.find(R"("parent_id":"0123abcd-89ab-4def-8123-456789abcdef")"), std::string::npos);
  EXPECT_EQ(quenlor::codec::read_json_text<decltype(entry)>(child), entry);
  EXPECT_EQ(quenlor::codec::read_json_text<decltype(entry)>(seed).parent_id, std::nullopt);
  try {
    // The metrics may also be given as an array in member order. The bad id fills columns 88 to
    // 93, and the error names column 94, the closing brace right after it.
    quenlor::codec::read_json_text<decltype(entry)>(
        R"({"program":"x","metrics":[0,{},{},{},false,null],"island":0,"generation":0,"parent_id":"nope"})");
    ADD_FAILURE() << "read a bad id";
  } catch (const quenlor::codec::CodecError& error) {
    EXPECT_EQ(error.message(), "invalid UUID: expected 36 characters, found 4 at line 1 column 94");
  }
}

}  // namespace
