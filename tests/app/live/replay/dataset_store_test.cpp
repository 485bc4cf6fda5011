// The replay dataset store over a temporary replay root: listing, reading,
// preparing (immutably) and deleting datasets, the id rule, and the
// identity hash of a seed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/live/replay/dataset_store.h"
#include "app/shell/app_error.h"
#include "replay_fixtures.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace replay_testing;

// The tests work on a temporary replay root in which a dataset is a folder under "datasets"
// holding a manifest.json. They fill it through prepare_replay_dataset, or plant folders and
// damaged files by hand, and then compare returned values, the texts of failures and the bytes on
// disk. The identity hash tests touch no files and compare the hashed document and its digest
// across seeds that differ in one field. bytes_of gives an empty string for a file it cannot open,
// so a missing file and an empty one look alike to it.
std::string bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

class DatasetStore : public ::testing::Test {
 protected:
  // The "replay" folder is not created here, so a test begins with a root that does not exist yet.
  fs::path root() const { return folder.path() / "replay"; }
  fs::path dataset(const std::string& id) const { return root() / "datasets" / id; }
  test_support::TempFolder folder;
};

// An empty optional means that the id is accepted. Ids are judged after trimming, so " ok " passes
// and " .. " is refused as "..". The refusal quotes the trimmed id with quotes, backslashes and
// control characters escaped, while the accented letter is printed as it is, though it is refused
// too.
TEST(DatasetIdRule, Table) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"", "dataset_id is required"},
      {"  \t", "dataset_id is required"},
      {".", "dataset_id must not be '.' or '..'"},
      {" .. ", "dataset_id must not be '.' or '..'"},
      {"a/b", "dataset_id \"a/b\" contains unsupported characters; expected [A-Za-z0-9._-]"},
      {" a\"b\\c ", "dataset_id \"a\\\"b\\\\c\" contains unsupported characters; expected [A-Za-z0-9._-]"},
      {"a\nb\x01", "dataset_id \"a\\nb\\u{1}\" contains unsupported characters; expected [A-Za-z0-9._-]"},
      {"caf\xC3\xA9", "dataset_id \"caf\xC3\xA9\" contains unsupported characters; expected [A-Za-z0-9._-]"},
      {"grafyn-SPY_2024.03", std::nullopt},
      {" ok ", std::nullopt},
  };
  for (const auto& [id, expected] : cases) EXPECT_EQ(dataset_id_refusal(id), expected) << id;
  EXPECT_THROW(validate_dataset_id("../x"), quenlor::app::AppError);
}

TEST_F(DatasetStore, ListingSkipsWhatIsNoDatasetAndSorts) {
  EXPECT_TRUE(list_replay_datasets(root()).empty()) << "no datasets folder";
  fs::create_directories(root() / "datasets" / "empty");
  std::ofstream(root() / "datasets" / "plain-file") << "x";
  EXPECT_TRUE(list_replay_datasets(root()).empty());

  auto older = valid_manifest("b-older");
  // The two ties keep the fixture's default time, which has to lie between 1 March and 7 March for
  // the expected order to hold.
  older.prepared_at = instant("2024-03-01T00:00:00Z");
  auto tie_b = valid_manifest("tie-b");
  auto tie_a = valid_manifest("tie-a");
  auto newest = valid_manifest("z-newest");
  newest.prepared_at = instant("2024-03-07T00:00:00Z");
  // tie_b is prepared before tie_a, so the order of creation cannot produce the expected result by
  // chance.
  for (const auto& m : {older, tie_b, tie_a, newest}) (void)prepare_replay_dataset(root(), m);
  // The summary takes the manifest's id, whatever the folder is called.
  fs::rename(dataset("tie-a"), dataset("renamed"));

  std::vector<std::string> ids;
  for (const auto& s : list_replay_datasets(root())) ids.push_back(s.dataset_id);
  // The newest comes first, and equal times fall back to the id in ascending order. The ids are
  // picked so that sorting by id alone would put b-older first and z-newest last.
  EXPECT_EQ(ids, (std::vector<std::string>{"z-newest", "tie-a", "tie-b", "b-older"}));
  EXPECT_EQ(quenlor::codec::to_json_text(list_replay_datasets(root()).back()),
            R"({"datasetId":"b-older","provider":"tws","source":"ib_historical_trades","fidelity":"trade_ticks",)"
            R"("suitability":"paper_live_parity","preparedAt":"2024-03-01T00:00:00Z",)"
            R"("range":{"startSession":"2024-03-04","endSession":"2024-03-05"},"sizeBytes":10})");

  fs::create_directories(dataset("broken"));
  std::ofstream(dataset("broken") / "manifest.json") << "{not json";
  // A folder without a manifest is skipped, but one with an unreadable manifest fails the whole
  // listing. The text is compared as a prefix, because what follows the path is the parser's own
  // wording.
  const std::string text = failure([&] { (void)list_replay_datasets(root()); });
  EXPECT_EQ(text.rfind("failed to read replay manifest " + (dataset("broken") / "manifest.json").string() + ": ", 0),
            0u)
      << text;
}

TEST_F(DatasetStore, AnInvalidStoredManifestFailsTheListingWithItsText) {
  auto m = valid_manifest("bad");
  (void)prepare_replay_dataset(root(), m);
  // The manifest is stored in a valid state first and then overwritten on disk, because the point
  // is the check made on reading, which both the listing and the single read must apply.
  m.suitability = ReplaySuitability::DiagnosticOnly;
  std::ofstream(dataset("bad") / "manifest.json", std::ios::trunc) << manifest_pretty_text(m);
  EXPECT_EQ(failure([&] { (void)list_replay_datasets(root()); }),
            "replay dataset source IbHistoricalTrades does not support suitability DiagnosticOnly");
  EXPECT_EQ(failure([&] { (void)get_replay_dataset(root(), "bad"); }),
            "replay dataset source IbHistoricalTrades does not support suitability DiagnosticOnly");
}

TEST_F(DatasetStore, PrepareIsOnceAndImmutable) {
  const auto m = valid_manifest("ds");
  const auto first = prepare_replay_dataset(root(), m);
  EXPECT_TRUE(first.created);
  EXPECT_EQ(first.dataset_root, dataset("ds"));
  EXPECT_EQ(first.manifest_path, dataset("ds") / "manifest.json");
  const std::string bytes = bytes_of(first.manifest_path);
  EXPECT_EQ(bytes, manifest_pretty_text(m));
  EXPECT_FALSE(fs::exists(dataset("ds") / "manifest.json.tmp"));

  // Put the time stamp in the past, so that a rewrite would show.
  ::timespec times[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, first.manifest_path.c_str(), times, 0), 0);
  // Preparing an equal manifest again succeeds with created false. The old time stamp checked
  // below shows that the file was left alone and not rewritten with the same bytes.
  const auto again = prepare_replay_dataset(root(), m);
  EXPECT_FALSE(again.created);
  EXPECT_EQ(again.manifest, m);
  EXPECT_EQ(bytes_of(first.manifest_path), bytes);
  struct stat info {};
  ASSERT_EQ(::stat(first.manifest_path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mtim.tv_sec, 1000);

  // One added note is enough for a refusal, so a dataset id stays bound to the manifest's whole
  // content and not just to its main fields.
  auto changed = m;
  changed.notes.push_back("second");
  EXPECT_EQ(failure([&] { (void)prepare_replay_dataset(root(), changed); }),
            "replay dataset ds already exists and sealed revisions are immutable");

  auto refused = m;
  // This manifest also differs from the stored one, yet the failure speaks of the missing symbol:
  // the manifest is validated before it is compared with what is on disk.
  refused.symbols.clear();
  EXPECT_EQ(failure([&] { (void)prepare_replay_dataset(root(), refused); }),
            "replay dataset requires at least one symbol");

  const auto json = to_json(again);
  // The first key would be "created" if keys were sorted by name, so this pins that the JSON keeps
  // the order of insertion.
  EXPECT_EQ(json.begin().key(), "datasetRoot");
  EXPECT_EQ(json["created"], false);
  EXPECT_EQ(json["manifest"]["datasetId"], "ds");
}

TEST_F(DatasetStore, PrepareNeverOverwritesAnUndecodableManifest) {
  fs::create_directories(dataset("ds"));
  std::ofstream(dataset("ds") / "manifest.json") << "[1,";
  const std::string text = failure([&] { (void)prepare_replay_dataset(root(), valid_manifest("ds")); });
  EXPECT_EQ(text.rfind("failed to inspect replay dataset manifest " + (dataset("ds") / "manifest.json").string() +
                           ": ",
                       0),
            0u)
      << text;
  // The existing file is truncated JSON. The error has to give a position, but the column is left
  // open, and the check below shows that the damaged bytes stay in place.
  EXPECT_NE(text.find(" at line 1 column "), std::string::npos) << text;
  EXPECT_EQ(bytes_of(dataset("ds") / "manifest.json"), "[1,");

  // A folder without a manifest takes one; a stale temporary file is replaced.
  fs::create_directories(dataset("bare"));
  std::ofstream(dataset("bare") / "manifest.json.tmp") << "stale";
  EXPECT_TRUE(prepare_replay_dataset(root(), valid_manifest("bare")).created);
  EXPECT_FALSE(fs::exists(dataset("bare") / "manifest.json.tmp"));
}

TEST_F(DatasetStore, GetAndDelete) {
  (void)prepare_replay_dataset(root(), valid_manifest("ds"));
  EXPECT_EQ(get_replay_dataset(root(), "ds"), valid_manifest("ds"));
  EXPECT_EQ(failure([&] { (void)get_replay_dataset(root(), "a/b"); }),
            "dataset_id \"a/b\" contains unsupported characters; expected [A-Za-z0-9._-]");
  const std::string missing = failure([&] { (void)get_replay_dataset(root(), "none"); });
  EXPECT_EQ(missing.rfind("failed to read replay manifest " + (dataset("none") / "manifest.json").string() +
                              ": No such file or directory",
                          0),
            0u)
      << missing;

  // The confirmation must match the id exactly, with case counted: "DS" does not confirm "ds", and
  // the folder survives.
  EXPECT_EQ(failure([&] { (void)delete_replay_dataset(root(), "ds", "DS"); }),
            "replay dataset deletion requires exact selected-dataset confirmation");
  EXPECT_TRUE(fs::exists(dataset("ds")));
  const auto gone = delete_replay_dataset(root(), "ds", "ds");
  EXPECT_TRUE(gone.deleted);
  EXPECT_FALSE(fs::exists(dataset("ds")));
  // Deleting a dataset that is already gone is no error, and the result says so with deleted
  // false.
  const auto none = delete_replay_dataset(root(), "ds", "ds");
  EXPECT_FALSE(none.deleted);
  EXPECT_EQ(quenlor::codec::to_json_text(to_json(none)), R"({"datasetId":"ds","deleted":false})");
  // The confirmation matches here, so it is the id rule that refuses. Without it, ".." under
  // "datasets" would name the replay root itself.
  EXPECT_EQ(failure([&] { (void)delete_replay_dataset(root(), "..", ".."); }), "dataset_id must not be '.' or '..'");
}

TEST(ReplayIdentityHash, DocumentAndDigest) {
  const auto start = instant("2024-03-04T00:00:00Z");
  const auto end = instant("2024-03-06T00:00:00Z");
  ReplayChildSessionSeed bare = replay_seed();
  // Without a replay descriptor its four fields are written as null and not left out, so the
  // document keeps one shape.
  bare.descriptor.replay.reset();
  EXPECT_EQ(replay_dataset_identity_document(bare, start, end),
            R"({"bundleFormatVersion":3,"datasetId":null,"provider":null,"source":null,"fidelity":null,)"
            R"("symbols":[{"Symbol":"SPY"}],"barSize":"Minute5","rangeStart":"2024-03-04T00:00:00Z",)"
            R"("rangeEnd":"2024-03-06T00:00:00Z","script":"Buy = C > O;\nSell = C < O;\n"})");

  const ReplayChildSessionSeed seed = replay_seed();
  const std::string hash = replay_dataset_identity_hash(seed, start, end);
  EXPECT_EQ(hash.size(), 32u);
  EXPECT_EQ(hash.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(hash, replay_dataset_identity_hash(replay_seed(), start, end)) << "stable";
  EXPECT_NE(replay_dataset_identity_document(seed, start, end).find(R"("datasetId":"ds-1","provider":"tws")"),
            std::string::npos);

  // Each copy changes a single field, so an input missing from the hash would show. Even a
  // trailing space in the script counts, and the range is hashed down to one nanosecond.
  std::vector<ReplayChildSessionSeed> changed(4, seed);
  changed[0].ticker_contexts[0].ticker = zir::Ticker::symbol("QQQ");
  changed[1].bar_size = zir::BarSize::Kind::Minute1;
  changed[2].chart_script += " ";
  changed[3].descriptor.replay->dataset_id = "ds-2";
  for (const auto& other : changed) EXPECT_NE(replay_dataset_identity_hash(other, start, end), hash);
  EXPECT_NE(replay_dataset_identity_hash(seed, start, end + std::chrono::nanoseconds(1)), hash);
  EXPECT_NE(replay_dataset_identity_hash(seed, start - std::chrono::seconds(1), end), hash);
}

}  // namespace
