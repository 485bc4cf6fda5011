/*
 * Tests the on-disk store of sealed replay bundles against real files. Sealing a draft normalises
 * it, writes a manifest and six artifact files into a directory named after the revision hash, and
 * verifies the result by reading it back. The hash rests on a chain: file bytes give digests, and
 * these, the manifest checksum and the revision number give the name. The tests damage links of
 * that chain, then look at what the store reports, moves aside, shares with a parent revision or
 * deletes. Each fixture test works in its own root directory.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "replay_fixtures.h"
#include "support/bounded_child.h"
#include "support/hostile_files.h"
#include "zir/history/csv_data_provider.h"

namespace zir {
namespace {

namespace fs = std::filesystem;
using replay_test::failure_of;

const fs::path kBundledData = fs::path(QUENLOR_SOURCE_DIR) / "data" / "market";

// Fetches the columns from the CSV provider and joins them into bars by index. The loop runs over
// the closes, so it relies on the other columns being at least as long, and on each date being
// convertible.
std::vector<Bar> sample_bars(const std::string& symbol, BarSize size, UtcDateTime from, UtcDateTime to) {
  const CsvDataProvider provider(kBundledData);
  const SharedTickerData data = provider.get_ticker_data(
      DataRequest{Ticker::symbol(symbol), from, to, size, AdjustType::None, false, std::nullopt});
  const std::vector<double> open = data->open.to_f64_vector();
  const std::vector<double> high = data->high.to_f64_vector();
  const std::vector<double> low = data->low.to_f64_vector();
  const std::vector<double> close = data->close.to_f64_vector();
  const std::vector<std::int64_t> volume = data->volume.to_i64_vector();
  const std::vector<std::int64_t> dates = data->dates.to_i64_vector();
  std::vector<Bar> bars;
  for (std::size_t i = 0; i < close.size(); ++i) {
    bars.push_back(Bar{open[i], high[i], low[i], close[i], volume[i], *utc_from_unix_seconds(dates[i])});
  }
  return bars;
}

// Flooring drops the time of day in UTC, so 23:59 on the 26th still belongs to the 26th.
TradingDate date_of(UtcDateTime time) { return TradingDate{std::chrono::floor<std::chrono::days>(time)}; }

// A replay of ACME on 26 February 2024 from the bundled sample bars: daily
// warm-up and session bars, five-minute strategy bars, one execution window
// with prints and bars, a quote and a split.
ReplayBundleDraft sample_draft() {
  const Ticker acme = Ticker::symbol("ACME");
  ReplayBundleDraft draft;
  draft.dataset_id = "acme-2024-02-26";
  draft.dataset_hash = "5d41402abc4b2a76";
  draft.acquired_at = make_utc(2024, 2, 27, 1, 0);
  draft.provider = ReplayProvider::Ib;
  draft.source_type = ReplaySourceType::HistoricalBars;
  draft.session_kind = ReplaySessionKind::EodSwing;
  draft.symbols = {acme};
  draft.reference_symbols = {Ticker::symbol("SPY")};
  draft.venue = VenueKey::Nyse;
  draft.timezone = "America/New_York";
  draft.start_session = date_of(make_utc(2024, 2, 26));
  draft.end_session = draft.start_session;
  draft.resolved_sessions = {SessionKey{VenueKey::Nyse, draft.start_session}};
  draft.rth_only = true;
  draft.adjustment_mode = "point_in_time_split_action_sessions_unadjusted_execution_ticks";
  draft.event_resolution = ReplayEventResolution::IntradayBars;
  draft.coverage = {ReplayCoverageSpan{acme, make_utc(2024, 2, 26, 14, 30), make_utc(2024, 2, 26, 21, 0),
                                       ReplayCoverageKind::Covered}};
  // The note is repeated on purpose: sealing reduces it to one, which the first store test checks.
  draft.entitlement_notes = {"delayed", "delayed"};
  draft.fidelity = ReplayFidelity::IntradayBars;

  // Warm-up ends on Friday 23 February, the last weekday before the replayed Monday, so it never
  // overlaps the session bar fetched below.
  for (const Bar& bar : sample_bars("ACME", BarSize::Kind::Daily, make_utc(2024, 1, 1), make_utc(2024, 2, 23))) {
    draft.warmup.push_back(ReplayWarmupBar{acme, bar});
  }
  for (const Bar& bar : sample_bars("ACME", BarSize::Kind::Daily, make_utc(2024, 2, 26), make_utc(2024, 2, 26))) {
    draft.canonical_session_bars.push_back(
        ReplayCanonicalSessionBar{acme, SessionKey{VenueKey::Nyse, date_of(bar.t)}, bar, SourceBarKind::Standard});
  }
  const std::vector<Bar> intraday =
      sample_bars("ACME", BarSize::Kind::Minute5, make_utc(2024, 2, 26), make_utc(2024, 2, 26, 23, 59));
  // Ordinals are handed out in the reversed order, so the latest bar gets 0. If sealing sorted by
  // ordinal instead of by time, the bars would come back newest first.
  std::uint64_t ordinal = 0;
  for (auto it = intraday.rbegin(); it != intraday.rend(); ++it) {  // reversed: sealing puts them in order
    SourceBarEvent event;
    event.ticker = acme;
    event.start_time = it->t;
    event.duration_secs = 300;
    event.bar = *it;
    event.is_complete = true;
    event.source_ordinal = ordinal++;
    event.source = replay_test::ib_bars();
    draft.source_bars.push_back(event);
  }
  ReplayExecutionWindow window;
  window.ticker = acme;
  window.start_time = make_utc(2024, 2, 26, 14, 30);
  window.end_time = make_utc(2024, 2, 26, 14, 45);
  window.interest_ids = {"order-7"};
  // The window lasts fifteen minutes, hence three five-minute bars. Using at() makes the test stop
  // with an exception if the sample data holds fewer.
  for (std::uint64_t i = 0; i < 3; ++i) {
    const Bar& bar = intraday.at(i);
    window.bars.push_back(ReplayExecutionBar{acme, bar.t, bar.t + std::chrono::minutes(5), bar.o, bar.l, bar.h, bar.c,
                                             i, replay_test::ib_bars()});
    TradeEvent print = replay_test::trade("ACME", bar.t + std::chrono::seconds(7), bar.c, 100, 1000 + i, i);
    window.trades.push_back(print);
  }
  draft.execution_windows = {window};
  draft.optional_venue_data = {ReplayVenueObservation{acme, make_utc(2024, 2, 26, 14, 31), std::nullopt, 0, 106.8,
                                                      106.9, {"regular"}, replay_test::ib_trades()}};
  draft.corporate_actions = {CorporateAction{acme, make_utc(2024, 2, 26), 2.0, "exchange notice", std::nullopt}};
  return draft;
}

// Binary mode matters because the digests and sizes in the manifest are taken over the exact
// bytes.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Truncates and rewrites in place rather than replacing the file, so a file hard-linked into two
// revisions changes in both. The stream is a temporary and closes at the end of the statement,
// which means a following read sees the new bytes.
void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A store of its own below the temporary directory, removed afterwards.
class ReplayStore : public ::testing::Test {
 protected:
  // Process id and test name keep parallel runs apart, and remains of an earlier run are cleared
  // first. The root itself is not created here, since one test checks that refused drafts leave it
  // absent.
  ReplayStore() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = fs::temp_directory_path() / ("quenlor-replay-" + std::to_string(::getpid()) + "-" + info->name());
    fs::remove_all(root_);
  }
  ~ReplayStore() override {
    // The overload with an error code keeps a failed removal from being thrown out of the
    // destructor.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // Names of the entries under the root, sorted.
  std::vector<std::string> entries() const {
    // Directory iteration has no defined order, so the names are sorted. A dot sorts before digits
    // and letters, which is why tests find a ".rejected-" directory at index 0.
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(root_)) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path root_;
  // Starts with an empty path because the constructor body sets root_ only after the members are
  // built; SetUp then puts the real store in place.
  ReplayBundleStore store_{fs::path()};
  void SetUp() override { store_ = ReplayBundleStore(root_); }
};

TEST_F(ReplayStore, SealsReadsBackAndVerifiesTheSampleBundle) {
  const ReplayBundleDraft draft = sample_draft();
  const ReplaySealedBundle sealed = store_.seal_revision(draft);
  const ReplayBundleManifest& m = sealed.manifest;

  // A single entry means that sealing left no temporary directory beside the finished revision.
  EXPECT_EQ(entries(), std::vector<std::string>{m.revision_hash});
  EXPECT_EQ(sealed.dir, root_ / m.revision_hash);
  EXPECT_EQ(m.schema_version, 4u);
  EXPECT_EQ(m.revision, (ReplayBundleRevision{1, std::nullopt}));
  EXPECT_EQ(m.entitlement_notes, std::vector<std::string>{"delayed"});
  EXPECT_EQ(m.reference_symbols, std::vector<Ticker>{Ticker::symbol("SPY")});
  ASSERT_EQ(m.files.size(), 6u);
  EXPECT_EQ(m.manifest_checksum, manifest_checksum(m));
  EXPECT_EQ(m.revision_hash, revision_hash(m, m.manifest_checksum));

  // The lists come back in normal order, and equal to the normalised draft.
  EXPECT_EQ(sealed.source_bars, normalize_source_bars(draft.source_bars));
  // A session from 14:30 to 21:00 UTC is 390 minutes, which makes 78 bars of five minutes.
  ASSERT_EQ(sealed.source_bars.size(), 78u);
  EXPECT_LT(sealed.source_bars.front().bar.t, sealed.source_bars.back().bar.t);
  EXPECT_EQ(sealed.warmup, normalize_warmup(draft.warmup));
  EXPECT_EQ(sealed.execution_windows, normalize_execution_windows(draft.execution_windows));
  EXPECT_EQ(sealed.canonical_session_bars, draft.canonical_session_bars);
  EXPECT_EQ(sealed.optional_venue_data, draft.optional_venue_data);
  EXPECT_EQ(sealed.corporate_actions, draft.corporate_actions);
  EXPECT_EQ(store_.read_revision(m.revision_hash), sealed);

  // Every file is the canonical JSON of its content; the revision hash is
  // the digest of checksum, files and number.
  EXPECT_EQ(read_bytes(sealed.dir / "manifest.json"), to_canonical_json(m));
  EXPECT_EQ(read_bytes(sealed.dir / "strategy_events.json"), to_canonical_json(sealed.source_bars));
  // Rebuilds the hashed text by hand, so a change to the recipe cannot go unnoticed. It is the
  // manifest checksum, then name, digest and byte count of each file in the order of
  // kReplayArtifactFiles, without separators, then the revision number. A warmup.json of 1234
  // bytes, for example, adds "warmup.json", its digest and "1234".
  std::string identity = m.manifest_checksum;
  for (const std::string_view name : kReplayArtifactFiles) {
    const std::string bytes = read_bytes(sealed.dir / name);
    EXPECT_EQ(m.files.at(std::string(name)), checksum_for_bytes(bytes)) << name;
    identity.append(name).append(m.files.at(std::string(name)).digest).append(std::to_string(bytes.size()));
  }
  EXPECT_EQ(m.revision_hash, bundle_digest(identity + "1"));
}

TEST_F(ReplayStore, ChangingAnyFileFailsVerificationWithItsText) {
  const ReplaySealedBundle sealed = store_.seal_revision(sample_draft());
  const fs::path dir = sealed.dir;
  const std::string manifest = read_bytes(dir / "manifest.json");

  // One byte of each artifact file, then one byte appended.
  for (const std::string_view name : kReplayArtifactFiles) {
    const fs::path path = dir / name;
    const std::string original = read_bytes(path);
    // Flipping one bit keeps the size, so only the digest can reveal it. Appending a space leaves
    // the JSON meaning the same, which shows that the bytes are checked and not the parsed
    // content.
    for (const bool append : {false, true}) {
      std::string changed = original;
      if (append) {
        changed.push_back(' ');
      } else {
        changed[changed.size() / 2] ^= 0x01;
      }
      write_bytes(path, changed);
      EXPECT_EQ(failure_of([&] { store_.read_revision(sealed.manifest.revision_hash); }),
                "replay artifact checksum mismatch for " + path.string())
          << name;
    }
    // The file is put back before the next one is damaged, so that the failure always names the
    // file under test.
    write_bytes(path, original);
  }

  // The manifest: a covered field, the stored revision hash, the schema.
  const struct {
    std::string from, to;
    std::string failure;
  } edits[] = {
      {R"("dataset_id":"acme-)", R"("dataset_id":"acmf-)", "replay manifest checksum validation failed"},
      {R"("revision_hash":")" + sealed.manifest.revision_hash.substr(0, 1),
       R"("revision_hash":")" + std::string(sealed.manifest.revision_hash[0] == 'a' ? "b" : "a"),
       "replay revision hash validation failed"},
      {R"("schema_version":4)", R"("schema_version":3)", "unsupported replay manifest schema version 3"},
      {R"("start_session":"2024-02-26")", R"("start_session":"2024-02-27")",
       "replay manifest start session must not exceed end session"},
  };
  for (const auto& edit : edits) {
    std::string changed = manifest;
    // Stops the test if the manifest no longer contains the text to edit, as there would be
    // nothing to replace.
    ASSERT_NE(changed.find(edit.from), std::string::npos) << edit.from;
    changed.replace(changed.find(edit.from), edit.from.size(), edit.to);
    write_bytes(dir / "manifest.json", changed);
    EXPECT_EQ(failure_of([&] { store_.read_revision(sealed.manifest.revision_hash); }), edit.failure);
  }
  // Without its closing brace the manifest no longer parses. Only the 22 characters of the prefix
  // are compared, because the parser's own text follows them.
  write_bytes(dir / "manifest.json", manifest.substr(0, manifest.size() - 1));
  EXPECT_EQ(failure_of([&] { store_.read_revision(sealed.manifest.revision_hash); }).substr(0, 22),
            "read replay manifest: ");
  write_bytes(dir / "manifest.json", manifest);
  // Confirms that the restored revision verifies again, so the next failure comes from the removed
  // file alone.
  EXPECT_EQ(store_.read_revision(sealed.manifest.revision_hash), sealed);
  fs::remove(dir / "warmup.json");
  EXPECT_EQ(failure_of([&] { store_.read_revision(sealed.manifest.revision_hash); }),
            "read replay artifact for validation: No such file or directory (os error 2)");
}

TEST_F(ReplayStore, FilesOfTheWrongKindOrSizeFailVerificationWithinBounds) {
  // Refused by their type or their size before they are read, in a child
  // process capped at 256 MB and 5 s.
  const ReplaySealedBundle sealed = store_.seal_revision(sample_draft());
  const std::string name = sealed.manifest.revision_hash;
  for (const char* file : {"strategy_events.json", "manifest.json"}) {
    const fs::path path = sealed.dir / file;
    const std::string original = read_bytes(path);
    for (const test_support::Hostile kind : test_support::kHostileKinds) {
      SCOPED_TRACE(std::string(file) + " as " + test_support::hostile_name(kind));
      test_support::plant_hostile(path, kind);
      // The read runs in the child and its failure text comes back as the result. Loading a file
      // of 3 GiB whole would break the 256 MiB cap, and waiting on a special file would run into
      // the time limit.
      const test_support::BoundedRun run =
          test_support::run_bounded([&] { return failure_of([&] { store_.read_revision(name); }); },
                                    {.address_space = 256u << 20, .seconds = 5});
      ASSERT_TRUE(run.finished) << run.failure;
      EXPECT_LT(run.max_rss_bytes, 256u << 20);
      const bool manifest = std::string(file) == "manifest.json";
      std::string expected;
      // Entries that are not regular files are refused by type. The sparse file is regular but 3
      // GiB long: the manifest has a fixed limit of 64 MiB, while an artifact has its size
      // recorded in the manifest, so a different size already counts as a checksum mismatch.
      if (kind != test_support::Hostile::SparseHuge) {
        expected = std::string(manifest ? "read replay manifest" : "read replay artifact for validation") +
                   ": not a regular file";
      } else if (manifest) {
        expected = "read replay manifest: the file is 3221225472 bytes, above the limit of 67108864 bytes";
      } else {
        expected = "replay artifact checksum mismatch for " + path.string();
      }
      EXPECT_EQ(run.result, expected);
    }
    // The planted entry may not be a regular file, so it is removed before writing instead of
    // being opened and truncated.
    fs::remove(path);
    write_bytes(path, original);
  }
  EXPECT_EQ(store_.read_revision(name), sealed);
}

TEST_F(ReplayStore, OnlyPlainRevisionNamesAndTheSixFilesAreRead) {
  // These are refused for the name itself. The plain name "missing" passes that check and fails
  // only when its manifest is opened.
  for (const char* name : {"", "..", ".tmp-abc", "../x", "a/b", "abc-def", "/etc"}) {
    EXPECT_EQ(failure_of([&] { store_.read_revision(name); }), "invalid replay revision name") << name;
  }
  EXPECT_EQ(failure_of([&] { store_.read_revision("missing"); }),
            "read replay manifest: No such file or directory (os error 2)");

  const ReplaySealedBundle sealed = store_.seal_revision(sample_draft());
  // A manifest that is consistent in itself but lists other files.
  auto rewrite = [&](const std::function<void(ReplayBundleFiles&)>& change) {
    // Starts again from the sealed manifest, so the second rewrite does not inherit the extra
    // entry of the first. The checksum has to be set before the revision hash, which takes it as
    // input.
    ReplayBundleManifest m = sealed.manifest;
    change(m.files);
    m.manifest_checksum = manifest_checksum(m);
    m.revision_hash = revision_hash(m, m.manifest_checksum);
    write_bytes(sealed.dir / "manifest.json", to_canonical_json(m));
  };
  // The extra entry borrows the checksum of a real file, which leaves its name as the thing to
  // refuse.
  rewrite([](ReplayBundleFiles& files) { files["../../etc/passwd"] = files["warmup.json"]; });
  EXPECT_EQ(failure_of([&] { store_.read_revision(sealed.manifest.revision_hash); }),
            R"(replay manifest lists an unexpected artifact file "../../etc/passwd")");
  rewrite([](ReplayBundleFiles& files) { files.erase("warmup.json"); });
  EXPECT_EQ(failure_of([&] { store_.read_revision(sealed.manifest.revision_hash); }),
            "replay manifest does not list artifact file warmup.json");
}

TEST_F(ReplayStore, DraftChecksRunBeforeAnythingIsWritten) {
  // Each change breaks one rule of an otherwise valid draft. Blank covers more than ASCII: the
  // second hash is a tab followed by the UTF-8 bytes of the ideographic space. The coverage case
  // sets the end equal to the start, which is empty as a half-open interval.
  const struct {
    const char* name;
    std::function<void(ReplayBundleDraft&)> change;
    const char* failure;  // null: seals
  } cases[] = {
      {"blank dataset id", [](ReplayBundleDraft& d) { d.dataset_id = "   "; },
       "replay bundle draft requires non-empty dataset identity"},
      {"blank dataset hash", [](ReplayBundleDraft& d) { d.dataset_hash = "\t\xe3\x80\x80"; },
       "replay bundle draft requires non-empty dataset identity"},
      {"end before start", [](ReplayBundleDraft& d) { d.end_session = date_of(make_utc(2024, 2, 25)); },
       "replay bundle draft start session must not exceed end session"},
      {"unknown gap",
       [](ReplayBundleDraft& d) { d.coverage.push_back({std::nullopt, make_utc(2024, 2, 26), make_utc(2024, 2, 27), ReplayCoverageKind::UnknownGap}); },
       "replay bundle draft cannot seal unknown coverage gaps"},
      {"EOD without session bars", [](ReplayBundleDraft& d) { d.canonical_session_bars.clear(); },
       "replay EOD bundle requires canonical session bars"},
      {"traded and reference",
       [](ReplayBundleDraft& d) {
         // Both symbols overlap, and the message names B, the first in the reference list, not A,
         // the first in the traded list.
         d.symbols = {Ticker::symbol("A"), Ticker::symbol("B")};
         d.reference_symbols = {Ticker::symbol("B"), Ticker::symbol("A")};
       },
       "replay bundle draft lists B as both a traded and a reference symbol"},
      {"bad coverage interval",
       [](ReplayBundleDraft& d) { d.coverage[0].end_time = d.coverage[0].start_time; },
       "replay coverage span must be a valid half-open interval"},
      {"bad corporate action", [](ReplayBundleDraft& d) { d.corporate_actions[0].factor = 0; },
       "replay corporate actions require a finite factor greater than zero"},
  };
  for (const auto& c : cases) {
    ReplayBundleDraft draft = sample_draft();
    c.change(draft);
    EXPECT_EQ(failure_of([&] { store_.seal_revision(draft); }), c.failure) << c.name;
    // Even the root directory must not appear, so a refused draft leaves no trace on disk.
    EXPECT_FALSE(fs::exists(root_)) << c.name;
  }
}

TEST_F(ReplayStore, DraftsAtTheEdgesOfTheChecksSeal) {
  // Counterparts of the refused drafts. Spaces around an id are accepted and stored untrimmed, and
  // a NoTrade span without a symbol seals where an UnknownGap does not.
  const std::function<void(ReplayBundleDraft&)> changes[] = {
      [](ReplayBundleDraft& d) { d.dataset_id = "  acme  "; },
      [](ReplayBundleDraft& d) { d.coverage.push_back({std::nullopt, make_utc(2024, 2, 26), make_utc(2024, 2, 27), ReplayCoverageKind::NoTrade}); },
      [](ReplayBundleDraft& d) {
        // Session bars are demanded of an end-of-day bundle only, so the same empty list is
        // accepted once the kind is Intraday.
        d.session_kind = ReplaySessionKind::Intraday;
        d.canonical_session_bars.clear();
      },
  };
  for (const auto& change : changes) {
    ReplayBundleDraft draft = sample_draft();
    change(draft);
    const ReplaySealedBundle sealed = store_.seal_revision(draft);
    EXPECT_EQ(sealed.manifest.dataset_id, draft.dataset_id);
  }
}

TEST_F(ReplayStore, SealingTheSameDraftTwiceOnlyReadsTheSecondTime) {
  const ReplaySealedBundle first = store_.seal_revision(sample_draft());
  const fs::path manifest = first.dir / "manifest.json";
  const auto written = fs::last_write_time(manifest);
  // Moving the time back an hour makes a rewrite visible even if both seals fall within one tick
  // of the file system's clock.
  fs::last_write_time(manifest, written - std::chrono::hours(1));
  const ReplaySealedBundle second = store_.seal_revision(sample_draft());
  EXPECT_EQ(second, first);
  EXPECT_EQ(fs::last_write_time(manifest), written - std::chrono::hours(1));
  EXPECT_EQ(entries(), std::vector<std::string>{first.manifest.revision_hash});
}

TEST_F(ReplayStore, ALeftoverTemporaryDirectoryIsReplaced) {
  const ReplayBundleDraft draft = sample_draft();
  // Sealing in a scratch store reveals the name this content will get, since the hash does not
  // depend on the location. The scratch directory is then removed, or it would appear among the
  // entries checked below.
  const std::string name = ReplayBundleStore(root_ / "scratch").seal_revision(draft).manifest.revision_hash;
  fs::remove_all(root_ / "scratch");
  // This is the temporary name that sealing uses for this revision in this process, so the seal
  // below runs straight into the leftover. Its junk directory and half-written file must not end
  // up in the finished revision.
  const fs::path leftover = root_ / (".tmp-" + name + "-" + std::to_string(::getpid()));
  fs::create_directories(leftover / "junk");
  write_bytes(leftover / "warmup.json", "[half");
  const ReplaySealedBundle sealed = store_.seal_revision(draft);
  EXPECT_EQ(entries(), std::vector<std::string>{name});
  EXPECT_EQ(store_.read_revision(name), sealed);
}

TEST_F(ReplayStore, ARevisionFailingVerificationDoesNotStayUnderItsName) {
  // A print whose price is not finite is written as null and cannot be read
  // back: the new revision fails verification right after it is written.
  ReplayBundleDraft draft = sample_draft();
  draft.execution_windows[0].trades[0].price = std::nan("");
  const std::string failure = failure_of([&] { store_.seal_revision(draft); });
  // The 67 characters end just before the position in the file, which is left out of the
  // comparison.
  EXPECT_EQ(failure.substr(0, 67), "read replay execution windows: invalid type: null, expected f64 at ");
  const std::vector<std::string> names = entries();
  ASSERT_EQ(names.size(), 1u);
  // The failed revision is renamed, not deleted, so its files can still be inspected, while its
  // proper name stays free.
  EXPECT_EQ(names[0].rfind(".rejected-", 0), 0u);
  EXPECT_TRUE(fs::exists(root_ / names[0] / "manifest.json"));
  // Trying again fails the same way instead of finding a broken revision.
  EXPECT_EQ(failure_of([&] { store_.seal_revision(draft); }), failure);
  // The second attempt gets a rejected name of its own and does not replace the first one.
  EXPECT_EQ(entries().size(), 2u);
}

TEST_F(ReplayStore, ADamagedExistingRevisionIsMovedAsideAndWrittenAfresh) {
  const ReplaySealedBundle first = store_.seal_revision(sample_draft());
  const fs::path events = first.dir / "strategy_events.json";
  std::string bytes = read_bytes(events);
  bytes[10] ^= 0x01;
  write_bytes(events, bytes);
  // Sealing finds the directory under its name, sees it fail verification, renames it and writes
  // the content again. The caller gets the same bundle as the first time.
  const ReplaySealedBundle again = store_.seal_revision(sample_draft());
  EXPECT_EQ(again, first);
  const std::vector<std::string> names = entries();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0].rfind(".rejected-" + first.manifest.revision_hash + "-", 0), 0u);
  // The damaged bytes are kept as they were in the directory moved aside.
  EXPECT_EQ(read_bytes(root_ / names[0] / "strategy_events.json"), bytes);
}

// Another sound revision copied under this content's name verifies by its
// own manifest; sealing must still give this content, not that one.
TEST_F(ReplayStore, AnotherRevisionUnderTheNameIsNotTakenForThisOne) {
  const ReplaySealedBundle other = store_.seal_revision(sample_draft());
  ReplayBundleDraft draft = sample_draft();
  draft.dataset_id = "another dataset";
  const std::string name = ReplayBundleStore(root_ / "scratch").seal_revision(draft).manifest.revision_hash;
  fs::remove_all(root_ / "scratch");
  ASSERT_NE(name, other.manifest.revision_hash);
  // Without options, copy takes only the files directly inside the directory, which is enough
  // because a revision has no subdirectories.
  fs::copy(other.dir, root_ / name);

  const ReplaySealedBundle sealed = store_.seal_revision(draft);
  EXPECT_EQ(sealed.manifest.revision_hash, name);
  EXPECT_EQ(sealed.manifest.dataset_id, "another dataset");
  EXPECT_EQ(store_.read_revision(name), sealed);
  const std::vector<std::string> names = entries();
  // The three are the untouched other revision, the new one under its proper name, and the copy
  // that was moved aside.
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(std::count_if(names.begin(), names.end(),
                          [&](const std::string& n) { return n.rfind(".rejected-" + name + "-", 0) == 0; }),
            1);
}

TEST_F(ReplayStore, AChildSharesUnchangedFilesWithItsParent) {
  const ReplaySealedBundle parent = store_.seal_revision(sample_draft());
  ReplayExecutionWindow later = parent.execution_windows[0];
  later.start_time = make_utc(2024, 2, 26, 15, 0);
  later.end_time = make_utc(2024, 2, 26, 15, 5);
  later.trades.clear();
  later.bars.clear();
  later.coverage = ReplayCoverageKind::NoTrade;
  // The child draft takes over the parent's content, appends the given windows, raises the number
  // to 2 and records the parent's hash.
  const ReplayBundleDraft draft = parent.child_draft_with_execution_windows(make_utc(2024, 2, 27, 2, 0), {later});
  EXPECT_EQ(draft.revision, (ReplayBundleRevision{2, parent.manifest.revision_hash}));
  ASSERT_EQ(draft.execution_windows.size(), 2u);
  EXPECT_EQ(draft.execution_windows[1], later);

  const ReplaySealedBundle child = store_.seal_revision(draft);
  EXPECT_EQ(child.manifest.revision, draft.revision);
  for (const std::string_view name : kReplayArtifactFiles) {
    const bool changed = name == kReplayExecutionWindowsFile;
    // A link count of 2 means one name in the parent and one in the child for the same stored
    // file. The windows file has new content, so it is written separately and has a count of 1.
    EXPECT_EQ(fs::hard_link_count(child.dir / name), changed ? 1u : 2u) << name;
  }
  EXPECT_EQ(fs::hard_link_count(child.dir / "manifest.json"), 1u);

  // A child sealed with no new windows is still a new revision.
  const ReplaySealedBundle grandchild =
      store_.seal_revision(child.child_draft_with_execution_windows(make_utc(2024, 2, 27, 3, 0), {}));
  // The windows are unchanged, but the number rises from 2 to 3 and is part of the hashed text, so
  // the name differs.
  EXPECT_NE(grandchild.manifest.revision_hash, child.manifest.revision_hash);
  EXPECT_EQ(grandchild.manifest.revision.number, 3u);
  // Child and grandchild share this file; the first revision has its own older version, which is
  // why the count is 2 and not 3.
  EXPECT_EQ(fs::hard_link_count(grandchild.dir / kReplayExecutionWindowsFile), 2u);
}

TEST_F(ReplayStore, ParentsThatCannotBeUsedMeanEveryFileIsWritten) {
  const ReplaySealedBundle parent = store_.seal_revision(sample_draft());
  const std::string parent_name = parent.manifest.revision_hash;
  // Seals a child that claims the given parent and returns how many other names its warm-up file
  // has: 1 when shared, 0 when written afresh. The child is removed before returning, because the
  // same draft sealed again would otherwise just be read back, and its old links would be counted.
  auto child_links = [&](const std::string& parent_revision) {
    ReplayBundleDraft draft = parent.child_draft_with_execution_windows(make_utc(2024, 3, 1), {});
    draft.revision.parent_revision = parent_revision;
    const ReplaySealedBundle child = store_.seal_revision(draft);
    const std::uintmax_t links = fs::hard_link_count(child.dir / kReplayWarmupFile) - 1;
    fs::remove_all(child.dir);
    return links;
  };
  EXPECT_EQ(child_links(parent_name), 1u);
  // A name that is not plain does not make sealing fail; the child is complete, only without
  // shared files.
  for (const std::string& name : {std::string(".."), std::string(".hidden"), std::string("a/b"), std::string()}) {
    EXPECT_EQ(child_links(name), 0u) << name;
  }
  const std::string manifest = read_bytes(parent.dir / "manifest.json");
  // The parent's artifact files are still intact here, yet nothing is linked unless its manifest
  // can be read.
  write_bytes(parent.dir / "manifest.json", "{not json");
  EXPECT_EQ(child_links(parent_name), 0u);
  fs::remove(parent.dir / "manifest.json");
  EXPECT_EQ(child_links(parent_name), 0u);
  write_bytes(parent.dir / "manifest.json", manifest);

  // A parent file whose size no longer matches is not linked.
  const std::string warmup = read_bytes(parent.dir / kReplayWarmupFile);
  write_bytes(parent.dir / kReplayWarmupFile, warmup + " ");
  EXPECT_EQ(child_links(parent_name), 0u);
}

TEST_F(ReplayStore, ASharedFileChangedInPlaceIsWrittenInFullInstead) {
  const ReplaySealedBundle parent = store_.seal_revision(sample_draft());
  const fs::path warmup = parent.dir / kReplayWarmupFile;
  std::string bytes = read_bytes(warmup);
  // The equal size passes the comparison made before linking, so the difference comes to light
  // only when the new child is verified.
  bytes[bytes.size() / 2] ^= 0x01;  // same size, different content
  write_bytes(warmup, bytes);
  const ReplaySealedBundle child =
      store_.seal_revision(parent.child_draft_with_execution_windows(make_utc(2024, 3, 1), {}));
  // The child draft carries the content loaded before the damage, so the right warm-up bars can be
  // written out again.
  EXPECT_EQ(child.warmup, parent.warmup);
  for (const std::string_view name : kReplayArtifactFiles) {
    // The fallback drops sharing for the whole revision: the five undamaged files are written in
    // full as well.
    EXPECT_EQ(fs::hard_link_count(child.dir / name), 1u) << name;
  }
}

TEST_F(ReplayStore, RetirementRemovesOnlyADirectChildsIntermediateParent) {
  const ReplaySealedBundle first = store_.seal_revision(sample_draft());
  const ReplaySealedBundle second =
      store_.seal_revision(first.child_draft_with_execution_windows(make_utc(2024, 3, 1), {}));
  const ReplaySealedBundle third =
      store_.seal_revision(second.child_draft_with_execution_windows(make_utc(2024, 3, 2), {}));

  // The refusals vary one condition at a time: the first revision is kept, a revision is not its
  // own child, and the order of the arguments matters.
  EXPECT_FALSE(store_.retire_superseded_revision(first.manifest, second.manifest));  // number 1 stays
  EXPECT_FALSE(store_.retire_superseded_revision(second.manifest, second.manifest));
  EXPECT_FALSE(store_.retire_superseded_revision(second.manifest, first.manifest));  // not its child
  ReplayBundleManifest other_dataset = third.manifest;
  // Parent hash and number still fit here, so it is the differing dataset that prevents the
  // removal.
  other_dataset.dataset_hash = "other";
  EXPECT_FALSE(store_.retire_superseded_revision(second.manifest, other_dataset));
  ReplayBundleManifest odd_name = second.manifest;
  // The altered child names this same string as its parent, so the two manifests agree and only
  // the rule on plain names stands between the string and a path outside the root.
  odd_name.revision_hash = "../" + second.manifest.revision_hash;
  ReplayBundleManifest odd_child = third.manifest;
  odd_child.revision.parent_revision = odd_name.revision_hash;
  EXPECT_FALSE(store_.retire_superseded_revision(odd_name, odd_child));
  EXPECT_TRUE(fs::exists(second.dir));

  EXPECT_TRUE(store_.retire_superseded_revision(second.manifest, third.manifest));
  EXPECT_FALSE(fs::exists(second.dir));
  // The third revision shares files with the deleted one. Removing a hard link drops one name
  // only, and the content lives on as long as another name exists.
  EXPECT_EQ(store_.read_revision(third.manifest.revision_hash), third);
  EXPECT_FALSE(store_.retire_superseded_revision(second.manifest, third.manifest));  // already gone
}

TEST(ReplayChildDraft, NumbersSaturateAndParentsChain) {
  ReplaySealedBundle sealed;
  sealed.manifest.revision = ReplayBundleRevision{4, std::string("p")};
  sealed.manifest.revision_hash = "h4";
  sealed.execution_windows = {replay_test::window("A", replay_test::at(10, 0), replay_test::at(10, 1))};
  // The new window is earlier, 9:00 against 10:00, yet it comes second: the child draft only
  // appends, and ordering is left to sealing.
  const ReplayBundleDraft draft = sealed.child_draft_with_execution_windows(
      replay_test::at(12, 0), {replay_test::window("B", replay_test::at(9, 0), replay_test::at(9, 1))});
  EXPECT_EQ(draft.revision, (ReplayBundleRevision{5, std::string("h4")}));
  EXPECT_EQ(draft.acquired_at, replay_test::at(12, 0));
  ASSERT_EQ(draft.execution_windows.size(), 2u);
  EXPECT_EQ(draft.execution_windows[1].ticker, Ticker::symbol("B"));
  // At the largest 32-bit value the number stays put; adding one would wrap it round to 0.
  sealed.manifest.revision.number = std::numeric_limits<std::uint32_t>::max();
  EXPECT_EQ(sealed.child_draft_with_execution_windows(replay_test::at(12, 0), {}).revision.number,
            std::numeric_limits<std::uint32_t>::max());
}

TEST(ReplayRevisionNames, PlainMeansAsciiLettersAndDigits) {
  EXPECT_TRUE(is_plain_revision_name("0123abcDEF"));
  // The last name is an accented letter in UTF-8, which a check depending on the locale might
  // accept as a letter.
  for (const char* name : {"", ".", "..", ".abc", "a.b", "a/b", "a-b", "a b", "\xc3\xa9"}) {
    EXPECT_FALSE(is_plain_revision_name(name)) << name;
  }
}

}  // namespace
}  // namespace zir
