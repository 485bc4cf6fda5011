// The three stores on real files: the dashboards document and its legacy
// migration, saved reports written once, and the dashboard history with its
// merge, cap, run skipping, unreadable files and bound.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>
#include <sodium.h>

#include "app/dashboard_store/dashboard_history.h"
#include "app/dashboard_store/dashboard_store.h"
#include "app/dashboard_store/strategy_reports.h"
#include "app/secure/purposes.h"
#include "app/secure/secure_storage.h"
#include "app/shell/app_error.h"
#include "support/captured_log.h"
#include "support/failure_text.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace quenlor::app {
namespace store_files_test {

using codec::JsonValue;
namespace fs = std::filesystem;

JsonValue j(const char* text) { return JsonValue::parse(text); }

// Keys with different fills cannot read each other's files, which the wrong-key tests rely on.
std::shared_ptr<const MasterKey> key_of(std::uint8_t fill) {
  std::array<std::uint8_t, 32> bytes;
  bytes.fill(fill);
  return MasterKey::from_mut_bytes(bytes);
}

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_text(const fs::path& path, std::string_view text) {
  // The temporary stream closes at the end of the statement, so the text is on file before the
  // next line reads it.
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  // A missing folder gives an empty list, since directory_iterator would throw on it.
  if (!fs::exists(dir)) return out;
  for (const auto& entry : fs::directory_iterator(dir)) out.push_back(entry.path().filename().string());
  // Directory order is unspecified, so the names are sorted to make comparisons stable.
  std::sort(out.begin(), out.end());
  return out;
}

struct StoreFiles : ::testing::Test {
  test_support::TempFolder folder;
  // Declared after folder, whose path it copies; the folder is removed with the fixture.
  fs::path dir = folder.path();
  std::shared_ptr<const MasterKey> key = key_of(7);
  std::shared_ptr<const MasterKey> other = key_of(9);
};

// ---- dashboards

TEST_F(StoreFiles, NoDocumentReadsAsNothingAndWritesNothing) {
  // No file gives nullopt rather than an empty document, so a caller can tell the two apart.
  EXPECT_EQ(read_dashboards_at(*key, dir), std::nullopt);
  EXPECT_TRUE(names_in(dir).empty());
  EXPECT_EQ(empty_dashboards().dump(), R"({"collections":{}})");
}

TEST_F(StoreFiles, ALegacyDocumentIsMigratedOnceAndDeleted) {
  write_text(dir / "dashboards.json", R"({"collections":{"w::main":{"items":[{"id":"d1"}]}}})");
  const auto first = read_dashboards_at(*key, dir);
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["collections"]["w::main"]["items"][0]["id"], "d1");
  // The encrypted file has replaced the legacy one, so the second read below can only come from
  // it.
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"dashboards.enc"}));
  EXPECT_EQ(file_text(dir / "dashboards.enc").find("d1"), std::string::npos) << "stored encrypted";
  EXPECT_EQ(read_dashboards_at(*key, dir), first);
}

TEST_F(StoreFiles, AnUnreadableLegacyFileStaysAndBothFilesPreferTheEncrypted) {
  write_text(dir / "dashboards.json", "{not json");
  // A legacy file that does not parse makes the read fail, and it is neither deleted nor
  // converted.
  EXPECT_NE(test_support::failure_text_of([&] { read_dashboards_at(*key, dir); }), "no error");
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"dashboards.json"}));
  write_dashboards_at(*key, dir, j(R"([1,"two"])"));
  // The broken legacy file is still there, so this read succeeds only because the encrypted file
  // is taken first.
  EXPECT_EQ(read_dashboards_at(*key, dir), j(R"([1,"two"])"));
  EXPECT_EQ(file_text(dir / "dashboards.json"), "{not json") << "a write leaves the legacy file alone";
}

TEST_F(StoreFiles, AnyValueIsStoredAsItIs) {
  for (const char* value : {"null", "[1,2]", R"("text")", R"({"b":1,"a":2})"}) {
    write_dashboards_at(*key, dir, j(value));
    // Comparing the dumped text also checks the order of the keys. A stored null comes back as a
    // value, unlike the nullopt of a missing file.
    EXPECT_EQ(read_dashboards_at(*key, dir)->dump(), j(value).dump()) << value;
  }
}

TEST_F(StoreFiles, AnotherKeyFailsWithTheDecryptionTextAndKeepsTheFile) {
  write_dashboards_at(*key, dir, j(R"({"collections":{"x":{}}})"));
  const std::string before = file_text(dir / "dashboards.enc");
  // The failure reaches the caller and the file stays in place. The history store answers the same
  // failure differently, by moving its file aside.
  EXPECT_EQ(test_support::failure_text_of([&] { read_dashboards_at(*other, dir); }), "authentication failed");
  EXPECT_EQ(file_text(dir / "dashboards.enc"), before);
}

// ---- strategy reports

StrategyReportSnapshot snapshot_of(std::string id, std::string workspace = "w") {
  StrategyReportSnapshot s;
  s.report_id = std::move(id);
  s.scope = {std::move(workspace), "p"};
  s.runtime_id = "rt-1";
  s.script_source = "Buy = 1;";
  s.arguments = j(R"({"tickers":["AAPL"],"initial_capital":100000.0})");
  s.result = j(R"({"metrics":{"a":1,"b":2}})");
  s.dashboard = j("{}");
  s.datasets = {{"ds-1", j("[1]")}, {"ds-2", j("[2]")}};
  return s;
}

TEST_F(StoreFiles, TheIdentityTextAndTheFileName) {
  EXPECT_EQ(report_identity_text("abc", {"w", "p"}), R"(["abc","w","p"])");
  // Two brackets, two commas and the quoted parts of 5, 3 and 3 characters make 15, so the text
  // has no spaces. A space would change the hash and with it the file name.
  EXPECT_EQ(report_identity_text("abc", {"w", "p"}).size(), 15u);
  // The quote inside the id is escaped, so an id cannot imitate the border between two parts.
  EXPECT_EQ(report_identity_text("a\"b", {"w", "p"}), R"(["a\"b","w","p"])");
  unsigned char digest[crypto_hash_sha256_BYTES];
  const std::string text = R"(["abc","w","p"])";
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  // The name is the SHA-256 of the identity text in lower-case hex, so characters in an id that do
  // not suit a path never reach the file system.
  EXPECT_EQ(report_path(dir, "abc", {"w", "p"}), dir / "strategy-reports" / (lower_hex(digest) + ".enc"));
  // Each case leaves one of the three parts empty; all of them are required.
  for (const auto& [id, scope] : std::vector<std::pair<std::string, StrategyReportScope>>{
           {"", {"w", "p"}}, {"r", {"", "p"}}, {"r", {"w", ""}}}) {
    EXPECT_EQ(test_support::failure_text_of([&] { report_path(dir, id, scope); }), "Saved report identity and scope are required");
  }
}

TEST_F(StoreFiles, AReportIsSavedOnceEqualAgainSucceedsAndDifferentIsRefused) {
  EXPECT_EQ(test_support::failure_text_of([&] { read_report_at(dir, *key, "r1", {"w", "p"}); }), kUnavailableReportText);
  EXPECT_FALSE(fs::exists(dir / "strategy-reports")) << "a load creates nothing";
  const StrategyReportSnapshot saved = snapshot_of("r1");
  save_report_at(dir, *key, saved);
  struct stat info {};
  ASSERT_EQ(::stat((dir / "strategy-reports").c_str(), &info), 0);
  // The folder of reports is open to its owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  const auto path = report_path(dir, "r1", {"w", "p"});
  const std::string stored = file_text(path);
  StrategyReportSnapshot reordered = saved;
  // The same members in another order: objects are compared without regard to key order, so this
  // save counts as a repeat.
  reordered.result = j(R"({"metrics":{"b":2,"a":1}})");
  save_report_at(dir, *key, reordered);
  EXPECT_EQ(file_text(path), stored) << "equal content: nothing written";
  StrategyReportSnapshot changed = saved;
  // A report is written once, so a change in a single dataset under the same identity is refused
  // instead of overwriting.
  changed.datasets["ds-2"] = j("[3]");
  EXPECT_EQ(test_support::failure_text_of([&] { save_report_at(dir, *key, changed); }), kDifferentResultText);
  StrategyReportSnapshot float_capital = saved;
  // The == of nlohmann's json calls 1 and 1.0 equal, so the store's comparison has to be stricter
  // than that.
  float_capital.result = j(R"({"metrics":{"a":1.0,"b":2}})");
  EXPECT_EQ(test_support::failure_text_of([&] { save_report_at(dir, *key, float_capital); }), kDifferentResultText)
      << "an integer is never equal to a float";
  EXPECT_EQ(file_text(path), stored);
  EXPECT_EQ(names_in(dir / "strategy-reports").size(), 1u) << "no temporary file stays";
  const StrategyReportSnapshot loaded = read_report_at(dir, *key, "r1", {"w", "p"});
  EXPECT_TRUE(same_snapshot(loaded, saved));
}

TEST_F(StoreFiles, AStoredReportOfAnotherIdentityOrVersionIsRefused) {
  StrategyReportSnapshot wrong = snapshot_of("r1");
  wrong.version = 2;
  fs::create_directories(dir / "strategy-reports");
  // Written past save_report_at, so that a report with another version lies at the path of a valid
  // identity. The id and scope do match; the version alone brings the refusal.
  write_encrypted_json(*key, purposes::kStrategyReports, report_path(dir, "r1", {"w", "p"}), wrong);
  EXPECT_EQ(test_support::failure_text_of([&] { read_report_at(dir, *key, "r1", {"w", "p"}); }),
            "Saved report identity does not match its requested scope");
  // Decrypts and parses, but lacks the fields of a report; the error names report_id.
  write_encrypted_text(*key, purposes::kStrategyReports, report_path(dir, "r2", {"w", "p"}), R"({"version":1})");
  EXPECT_NE(test_support::failure_text_of([&] { read_report_at(dir, *key, "r2", {"w", "p"}); }).find("missing field `report_id`"),
            std::string::npos);
}

TEST_F(StoreFiles, PurgeKeepsLiveWorkspacesAndUnreadableFiles) {
  EXPECT_EQ(purge_reports_at(dir, *key, {"a"}), 0u) << "no folder";
  for (const auto& [id, ws] : std::vector<std::pair<std::string, std::string>>{{"1", "a"}, {"2", "b"}, {"3", "c"}, {"4", "d"}}) {
    save_report_at(dir, *key, snapshot_of(id, ws));
  }
  // Encrypted with the other key, so the purge cannot tell its workspace and leaves it.
  save_report_at(dir, *other, snapshot_of("5", "e"));
  write_text(dir / "strategy-reports" / "notes.txt", "x");
  // Workspaces c and d are not alive, so reports 3 and 4 go. Reports 1 and 2, the unreadable 5 and
  // notes.txt remain, which makes four names.
  EXPECT_EQ(purge_reports_at(dir, *key, {"a", "b"}), 2u);
  EXPECT_EQ(names_in(dir / "strategy-reports").size(), 4u);
  EXPECT_NO_THROW(read_report_at(dir, *key, "1", {"a", "p"}));
  // Reports 1 and 2 go now, leaving the unreadable report and notes.txt.
  EXPECT_EQ(purge_reports_at(dir, *key, {}), 2u) << "no live workspace: every readable report goes";
  EXPECT_EQ(names_in(dir / "strategy-reports").size(), 2u);
}

// ---- dashboard history

struct History : StoreFiles {
  // Built from the base fixture's dir, which is ready before this member is set.
  fs::path path = dir / "dashboard-history.enc";
  // An empty run means that the append carries no run id, so it cannot be skipped as a repeat.
  AppendOutcome append(std::string id, const char* payload, std::string_view run = "") {
    return append_history_at(*key, path, std::move(id), j(payload), run);
  }
  std::vector<std::string> dates(std::string_view id = "d") { return history_dates_at(*key, path, id); }
};

TEST_F(History, AppendsKeepOneSnapshotPerDateNewestFirst) {
  const AppendOutcome first = append("d", R"({"as_of":"2024-05-01","rows":[{"a":1}],"dashboard_type":"table",
                                             "provider":"vesko","extra":1})");
  EXPECT_EQ(first.snapshot_count, 1u);
  EXPECT_FALSE(first.skipped);
  const JsonValue stored = history_snapshots_at(*key, path, "d")[0];
  EXPECT_EQ(stored["rows"], j(R"([{"a":1}])"));
  // Unknown keys of the payload are dropped, and an empty run id is left out rather than stored as
  // empty text.
  EXPECT_FALSE(stored.contains("extra"));
  EXPECT_FALSE(stored.contains("source_run_id"));
  const std::string applied = stored["applied_at"].get<std::string>();
  // The time of the append is added by the store, in UTC, with the offset written out as six
  // characters.
  EXPECT_EQ(applied.substr(applied.size() - 6), "+00:00") << applied;
  append("d", R"({"as_of":"2024-05-03"})");
  append("d", R"({"as_of":"2024-05-02","rows":[1]})");
  // The second snapshot of 2024-05-02 replaces the first, so the count stays at 3. The dates
  // arrived as 01, 03, 02 and are still listed newest first.
  EXPECT_EQ(append("d", R"({"as_of":"2024-05-02","rows":[2]})").snapshot_count, 3u);
  EXPECT_EQ(dates(), (std::vector<std::string>{"2024-05-03", "2024-05-02", "2024-05-01"}));
  EXPECT_EQ(history_snapshots_at(*key, path, "d")[1]["rows"], j("[2]"));
  // The payload for 2024-05-03 had no rows; they are stored as an empty array.
  EXPECT_EQ(history_snapshots_at(*key, path, "d")[0]["rows"], JsonValue::array());
}

TEST_F(History, ARepeatedRunIsSkippedWithoutAWrite) {
  append("d", R"({"as_of":"2024-05-01"})", "run-1");
  const std::string before = file_text(path);
  // The date differs from the stored one on purpose, which shows that the run id is what gets
  // compared.
  const AppendOutcome again = append("d", R"({"as_of":"2024-05-09"})", "run-1");
  EXPECT_TRUE(again.skipped);
  EXPECT_EQ(again.snapshot_count, 1u);
  EXPECT_EQ(file_text(path), before);
  EXPECT_FALSE(append("d", R"({"as_of":"2024-05-09"})", "").skipped);
  // Index 1 is the older snapshot, now behind the one of 2024-05-09, and it keeps its run id.
  EXPECT_EQ(history_snapshots_at(*key, path, "d")[1]["source_run_id"], "run-1");
}

TEST_F(History, TheCapDropsTheOldestAndAScannerKeepsOne) {
  JsonValue list = JsonValue::array();
  // Merges days 000 to 260 in memory. With a cap of 260, adding the last one pushes out 2020-000,
  // so the oldest left is 2020-001. The zero padding makes text order agree with day order.
  for (int day = 0; day < 261; ++day) {
    char date[16];
    std::snprintf(date, sizeof date, "2020-%03d", day);
    JsonValue snapshot = JsonValue::object();
    snapshot["as_of"] = date;
    merge_snapshot(list, snapshot);
  }
  ASSERT_EQ(list.size(), 260u);
  EXPECT_EQ(list[0]["as_of"], "2020-260");
  EXPECT_EQ(list[259]["as_of"], "2020-001");
  append("s", R"({"as_of":"2024-05-02","dashboard_type":"scanner"})");
  // A scanner keeps the newest date, not the latest append: the older snapshot arrives second and
  // is the one dropped.
  append("s", R"({"as_of":"2024-05-01","dashboard_type":"scanner"})");
  EXPECT_EQ(dates("s"), (std::vector<std::string>{"2024-05-02"}));
}

TEST_F(History, InputErrorsAndIdsWithoutHistory) {
  EXPECT_EQ(test_support::failure_text_of([&] { append("", R"({"as_of":"x"})"); }), "dashboard_id is required");
  // No date, an empty date, a date that is not a string and a payload that is no object share one
  // error text.
  for (const char* payload : {"{}", R"({"as_of":""})", R"({"as_of":5})", "[]"}) {
    EXPECT_EQ(test_support::failure_text_of([&] { append("d", payload); }), "snapshot.as_of is required") << payload;
  }
  // The input is checked before anything is written, so no file appears.
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(history_snapshots_at(*key, path, "none"), JsonValue::array());
  EXPECT_TRUE(dates("").empty());
}

TEST_F(History, EntriesOfAnotherShape) {
  // Here "dashboards" is an array instead of an object. Appending refuses rather than replace it,
  // while the reads below treat it as no history.
  write_history_at(*key, path, j(R"({"dashboards":[1],"kept":true})"));
  EXPECT_EQ(test_support::failure_text_of([&] { append("d", R"({"as_of":"x"})"); }), "dashboard history entries must be an object");
  EXPECT_TRUE(dates().empty());
  EXPECT_EQ(history_snapshots_at(*key, path, "d"), JsonValue::array());
  write_history_at(*key, path, j(R"({"kept":true})"));
  // A document without "dashboards" is accepted, and the append adds the entry.
  append("d", R"({"as_of":"x"})");
  EXPECT_EQ(read_history_at(*key, path)["kept"], true) << "other top-level keys stay";
}

TEST_F(History, ClearingMovesTheLastDashboardIntoTheGap) {
  for (const char* id : {"a", "b", "c", "d"}) append(id, R"({"as_of":"x"})");
  // Removing "b" from a, b, c, d puts the last entry, d, into its place and gives a, d, c. The
  // order of the keys is part of the stored document, so the test reads it through iterators.
  clear_history_at(*key, path, "b");
  std::vector<std::string> order;
  const JsonValue document = read_history_at(*key, path);
  for (auto it = document["dashboards"].begin(); it != document["dashboards"].end(); ++it) order.push_back(it.key());
  EXPECT_EQ(order, (std::vector<std::string>{"a", "d", "c"}));
  const std::string before = file_text(path);
  clear_history_at(*key, path, "zzz");
  EXPECT_EQ(file_text(path), before) << "nothing to clear: nothing written";
}

TEST_F(History, AnUndecryptableFileIsMovedAsideOnce) {
  append("d", R"({"as_of":"x"})");
  // Set up before the read so that it catches the message the read logs.
  CapturedLog log;
  const JsonValue read = read_history_at(*other, path);
  // A history that cannot be decrypted is no error to the caller: the old bytes are kept under a
  // new name and an empty history is returned.
  EXPECT_EQ(read, empty_history());
  const auto names = names_in(dir);
  ASSERT_EQ(names.size(), 1u);
  // rfind with position 0 tests for a prefix; the rest of the name is left open.
  EXPECT_EQ(names[0].rfind("dashboard-history.unreadable-", 0), 0u) << names[0];
  EXPECT_TRUE(log.has("[dashboard-history] "));
  EXPECT_TRUE(log.has("and started an empty history"));
}

TEST_F(History, ADocumentPastTheBoundIsRefusedAndNothingWritten) {
  test_support::ScopedEnv bound("QUENLOR_DASHBOARD_HISTORY_MAX_BYTES", "200");
  // The first small document fits into 200 bytes. The next append adds three rows of 40
  // characters, 120 bytes in rows alone, and passes the bound.
  append("d", R"({"as_of":"x"})");
  const std::string before = file_text(path);
  EXPECT_EQ(test_support::failure_text_of([&] { append("d", R"({"as_of":"y","rows":["0123456789012345678901234567890123456789",
                                           "0123456789012345678901234567890123456789",
                                           "0123456789012345678901234567890123456789"]})"); }),
            "dashboard history would exceed 200 bytes; clear older dashboards first");
  // The size is checked before the write, so the earlier history stays byte for byte.
  EXPECT_EQ(file_text(path), before);
}

TEST(HistoryBound, DefaultsTo64MiB) {
  // Clears the variable for this test, so that a value from the surrounding environment cannot
  // change the default of 64 * 1024 * 1024 = 67108864.
  test_support::ScopedEnv unset("QUENLOR_DASHBOARD_HISTORY_MAX_BYTES", std::nullopt);
  EXPECT_EQ(history_max_bytes(), 67108864u);
}

}  // namespace store_files_test
}  // namespace quenlor::app
