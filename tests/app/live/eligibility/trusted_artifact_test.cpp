// The trusted baseline artifact: its file, its MAC, the validation rules in
// order, and the baseline it yields.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "app/live/eligibility/trusted_artifact.h"
#include "app/shell/state/app_state.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace quenlor::app {
namespace trusted_artifact_test {

using codec::JsonValue;

// Both the generation time of the usual artifact and the clock of the usual expectation, so its
// age is zero unless a case moves one side. It falls ten days after the default window end of
// 2024-12-31, well within the 30 days that expectation() allows.
const zir::UtcDateTime kNow = zir::make_utc(2025, 1, 10, 12, 0);
constexpr const char* kScript = "Buy = C > O; Sell = C < O;";
constexpr const char* kRef = "rt-0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The metrics written by the tests and expected back unchanged. The values differ from one
// another, so two swapped fields would show up in the comparison.
zir::StrategyBaseline baseline() {
  zir::StrategyBaseline b;
  b.recent_window = "2024-01-01..2024-12-31";
  b.mean_return = 0.012;
  b.stddev_return = 0.03;
  b.win_rate = 0.55;
  b.max_drawdown = 0.185;
  // The tampering test searches the artifact text for the first "42" and expects to hit this
  // count. No earlier baseline value may contain those two digits side by side, or the edit would
  // land elsewhere.
  b.n_trades = 42;
  return b;
}

// Just the window end and the tickers can vary; the other parts are fixed. Called without
// arguments it gives the identity that both the artifact and the expectation use, so the two agree
// by default.
RuntimeIdentity identity(std::string end = "2024-12-31", std::vector<std::string> tickers = {"AAPL", "MSFT"}) {
  return runtime_identity("vesko", "1d", "2024-01-01", end, 100000, tickers);
}

// What a loader asks for when it wants exactly the artifact that artifact_at(kNow) builds. A case
// then bends one side and leaves the other alone, so a failure has a single cause.
ArtifactExpectation expectation(RuntimeIdentity id = identity()) {
  ArtifactExpectation e;
  e.reference = kRef;
  e.script = kScript;
  e.identity = std::move(id);
  e.now = kNow;
  e.max_age_days = 30;
  return e;
}

// Runs the production writer's text through the parser instead of building JSON by hand, so the
// rules are tested on the shape that is really written. No file and no MAC take part here.
JsonValue artifact_at(zir::UtcDateTime generated, RuntimeIdentity id = identity()) {
  return JsonValue::parse(trusted_artifact_text(kRef, kScript, baseline(), id, generated));
}

// Binary mode keeps the bytes as they are on disk, which matters because the MAC is compared over
// them. A file that cannot be opened reads as an empty string, hence the emptiness check before
// front() and back() are used.
std::string text_of(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Keeps the nine permission bits and drops the file type. If stat fails the expectation reports
// the path, and the zeroed struct makes the result 0 instead of garbage.
unsigned mode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

// Members are built in the order declared, and the later ones read the earlier ones: HOME and dir
// come from home, key from master. Destruction runs in reverse, so home_env ends before the folder
// it points to. Reordering them would break this.
struct Artifact : ::testing::Test {
  test_support::TempFolder home;
  test_support::ScopedEnv home_env{"HOME", home.path().string()};
  std::shared_ptr<const MasterKey> master = MasterKey::generate();
  TrustedBaselineKey key = trusted_baseline_key(*master);
  // Neither level exists at the start, so the first write has to create both, and the test can
  // look at the mode of the parent as well as that of the folder itself.
  std::filesystem::path dir = home.path() / "deep" / "backtests";

  // Turns the outcome into text so that one comparison covers it. The loader's return value is
  // dropped, so an absent artifact also gives "no error"; a test that needs to tell absent from
  // loaded must call the loader itself.
  std::string load_error(const ArtifactExpectation& e, const TrustedBaselineKey& k) {
    try {
      (void)load_trusted_backtest_artifact_from(dir, k, e);
      return "no error";
    } catch (const std::exception& ex) {
      return ex.what();
    }
  }
};

TEST_F(Artifact, TheWrittenFileAndItsMac) {
  // The default root follows HOME, which the fixture has redirected. The writes below name dir
  // explicitly and do not depend on this root.
  EXPECT_EQ(trusted_backtest_root(), home.path() / ".quenlor" / "zir_data" / "backtests");
  const auto path = persist_trusted_baseline_artifact_in(dir, key, kRef, kScript, baseline(), identity(), kNow);
  EXPECT_EQ(path, dir / (std::string(kRef) + ".json"));
  const std::string text = text_of(path);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.front(), '{');
  EXPECT_NE(text.back(), '\n');
  const JsonValue parsed = JsonValue::parse(text);
  std::vector<std::string> keys;
  for (const auto& item : parsed.items()) keys.push_back(item.key());
  // Compares the order too, not just the set of names. Sorted keys would put backtestRef ahead of
  // baseline, so this also shows that the written order survives parsing.
  EXPECT_EQ(keys, (std::vector<std::string>{"baseline", "backtestRef", "scriptSha256", "identity", "generatedAt"}));
  EXPECT_EQ(parsed["generatedAt"], "2025-01-10T12:00:00+00:00");
  // The 18 characters are the brace and newline (2), two spaces of indent (2), the quoted key
  // (10), colon and space (2), then brace and newline (2). This pins the indentation, which is
  // part of the bytes under the MAC.
  EXPECT_EQ(text.substr(0, 18), "{\n  \"baseline\": {\n");
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(dir.parent_path()), 0700u) << "missing parents are private too";
  const auto mac = trusted_baseline_mac_path(path);
  EXPECT_EQ(mac.filename(), std::string(kRef) + ".mac");
  EXPECT_EQ(mode_of(mac), 0600u);
  // The MAC covers the exact file text, so any change in formatting needs a new MAC. The .mac file
  // holds nothing but those 64 characters, without a closing newline.
  EXPECT_EQ(text_of(mac), trusted_baseline_mac(key, text));
  EXPECT_EQ(text_of(mac).size(), 64u);
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    EXPECT_EQ(entry.path().extension() == ".tmp", false) << "no temporary file stays: " << entry.path();
  }
  const auto loaded = load_trusted_backtest_artifact_from(dir, key, expectation());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->path, path);
  EXPECT_EQ(artifact_baseline(loaded->artifact), baseline());
}

// Here the folder exists beforehand with mode 0777. Setting the mode when creating a folder would
// not be enough; the writer has to tighten one it finds already there.
TEST_F(Artifact, AWiderFolderIsNarrowed) {
  std::filesystem::create_directories(dir);
  std::filesystem::permissions(dir, std::filesystem::perms::all);
  (void)persist_trusted_baseline_artifact_in(dir, key, kRef, kScript, baseline(), identity(), kNow);
  EXPECT_EQ(mode_of(dir), 0700u);
}

TEST_F(Artifact, OnlyTheApplicationsOwnBytesAreAuthenticated) {
  // Absence is an empty result and not an exception. This differs from the case further down where
  // the artifact is there but its .mac is gone, which is an error.
  EXPECT_FALSE(load_trusted_backtest_artifact_from(dir, key, expectation())) << "no file is no artifact";
  const auto path = persist_trusted_baseline_artifact_in(dir, key, kRef, kScript, baseline(), identity(), kNow);
  const std::string good = text_of(path);
  const std::string good_mac = text_of(trusted_baseline_mac_path(path));
  // Puts back both files, so each case starts from a valid pair and fails for its own reason. The
  // stream temporaries close at the end of their statements, which flushes the bytes before the
  // next load.
  const auto restore = [&] {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << good;
    std::ofstream(trusted_baseline_mac_path(path), std::ios::binary | std::ios::trunc) << good_mac;
  };
  // A forged file: one changed byte (more trades).
  std::string forged = good;
  // The replacement has the same length and leaves valid JSON with a plausible count, so no
  // parsing or field rule would object; the MAC has to catch it.
  forged.replace(forged.find("42"), 2, "92");
  std::ofstream(path, std::ios::binary | std::ios::trunc) << forged;
  EXPECT_EQ(load_error(expectation(), key), kArtifactNotAuthenticated);
  restore();
  std::filesystem::remove(trusted_baseline_mac_path(path));
  EXPECT_EQ(load_error(expectation(), key), kArtifactNotAuthenticated) << "missing .mac";
  restore();
  // A freshly generated master key yields a different baseline key, while the files on disk stay
  // the untouched good pair.
  const auto other = trusted_baseline_key(*MasterKey::generate());
  EXPECT_EQ(load_error(expectation(), other), kArtifactNotAuthenticated) << "another user's key";
  // A forger who also writes a MAC without the key gets nowhere either.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << forged;
  // This MAC does match the changed bytes, but under the other key. The loader computes with its
  // own key, so a file and MAC that agree with each other are still refused.
  std::ofstream(trusted_baseline_mac_path(path), std::ios::binary | std::ios::trunc)
      << trusted_baseline_mac(other, forged);
  EXPECT_EQ(load_error(expectation(), key), kArtifactNotAuthenticated);
  restore();
  // The control: the restored pair loads again, so the failures above came from the changes and
  // not from restore itself.
  EXPECT_EQ(load_error(expectation(), key), "no error");
}

TEST_F(Artifact, SignedOutThereIsNoKey) {
  AppState state;
  // The throwing form and the one that answers nothing say the same.
  const auto expect_no_key = [&state](const std::string& why) {
    try {
      (void)trusted_baseline_key(state);
      ADD_FAILURE() << "a key: " << why;
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), why);
    }
    std::string unavailable;
    EXPECT_FALSE(signed_in_baseline_key(state, unavailable).has_value()) << why;
    EXPECT_EQ(unavailable, why);
  };
  // With neither a user nor a master key set, the missing user is the one reported. Writing the
  // user id then moves the message on to the master key, which fixes the order of the two checks.
  expect_no_key("trusted baseline key unavailable: not authenticated");
  state.active_user_id.write(std::string("u1"));
  expect_no_key("trusted baseline key unavailable: master key not loaded");
  state.master_key.write(master);
  EXPECT_EQ(trusted_baseline_key(state).bytes, key.bytes);
  std::string unavailable;
  const std::optional<TrustedBaselineKey> signed_in = signed_in_baseline_key(state, unavailable);
  ASSERT_TRUE(signed_in.has_value());
  EXPECT_EQ(signed_in->bytes, key.bytes);
  // On success the reason stays empty, so a caller can show it without first asking whether a key
  // came back.
  EXPECT_EQ(unavailable, "");
}

TEST(ArtifactRules, TheFirstFailingRuleDecides) {
  using namespace std::chrono;
  // Takes the artifact by value, so a change made for one case does not leak into fresh or into
  // the next case.
  const auto with = [](JsonValue a, const std::function<void(JsonValue&)>& change) {
    change(a);
    return a;
  };
  const JsonValue fresh = artifact_at(kNow);
  // The same odd end goes into the artifact and into the expectation. The identities therefore
  // match, and validation gets as far as reading the end as a date.
  const RuntimeIdentity odd_end = identity("31/12/2024");
  ArtifactExpectation skip_window = expectation(odd_end);
  skip_window.skip_window_check = true;
  // 23:00 at five hours behind UTC is 04:00 on 2025-01-01. Against 2025-01-31 that is 30 days,
  // just within the limit, whereas the plain date 2024-12-31 below is 31 days back and fails.
  ArtifactExpectation late_utc = expectation(identity("2024-12-31T23:00:00-05:00"));
  late_utc.now = zir::make_utc(2025, 1, 31, 12);
  ArtifactExpectation plain_late = expectation(identity("2024-12-31"));
  plain_late.now = zir::make_utc(2025, 1, 31, 12);
  // A failure of nullopt means the artifact is accepted. The pairs around each limit show that the
  // limits are inclusive: 5 minutes ahead and 30 days old pass, while 6 minutes ahead and one
  // second over 30 days do not.
  const struct {
    const char* name;
    JsonValue artifact;
    ArtifactExpectation expected;
    std::optional<std::string> failure;
  } cases[] = {
      {"fresh", fresh, expectation(), std::nullopt},
      {"not an object", JsonValue::array(), expectation(), "baseline artifact must be a JSON object"},
      {"no baseline", with(fresh, [](JsonValue& a) { a.erase("baseline"); }), expectation(),
       "baseline artifact is missing baseline metrics"},
      {"numeric backtestRef beside a good alias",
       with(fresh, [](JsonValue& a) { a["backtestRef"] = 5; a["backtest_ref"] = kRef; }), expectation(),
       "baseline artifact is missing backtestRef"},
      {"only the alias", with(fresh, [](JsonValue& a) { a.erase("backtestRef"); a["backtest_ref"] = kRef; }),
       expectation(), std::nullopt},
      {"blank reference", with(fresh, [](JsonValue& a) { a["backtestRef"] = "  "; }), expectation(),
       "baseline artifact is missing backtestRef"},
      {"another reference", with(fresh, [](JsonValue& a) { a["backtestRef"] = "rt-other"; }), expectation(),
       "baseline artifact backtestRef does not match the requested backtest"},
      {"upper-case digest",
       with(fresh, [](JsonValue& a) {
         // Upper-casing the stored digest must not change the verdict, so the comparison with the
         // script's digest ignores case.
         std::string d = a["scriptSha256"];
         for (char& c : d) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         a["scriptSha256"] = d;
       }),
       expectation(), std::nullopt},
      {"another script", with(fresh, [](JsonValue& a) { a["scriptSha256"] = script_sha256_hex("x"); }), expectation(),
       "baseline artifact belongs to a different script version"},
      {"no identity", with(fresh, [](JsonValue& a) { a.erase("identity"); }), expectation(),
       "baseline artifact is missing its backtest identity"},
      {"swapped tickers", with(fresh, [](JsonValue& a) { a["identity"]["tickers"] = JsonValue::array({"MSFT", "AAPL"}); }),
       expectation(),
       "baseline artifact belongs to a different provider, timeframe, date range, universe, or initial capital"},
      {"no generatedAt", with(fresh, [](JsonValue& a) { a.erase("generatedAt"); }), expectation(),
       "baseline artifact is missing generatedAt"},
      {"4 minutes ahead", artifact_at(kNow + minutes(4)), expectation(), std::nullopt},
      {"exactly 5 minutes ahead", artifact_at(kNow + minutes(5)), expectation(), std::nullopt},
      {"6 minutes ahead", artifact_at(kNow + minutes(6)), expectation(), "baseline artifact timestamp is in the future"},
      {"exactly 30 days old", artifact_at(kNow - seconds(30 * 86400)), expectation(), std::nullopt},
      {"a second more", artifact_at(kNow - seconds(30 * 86400 + 1)), expectation(),
       "baseline artifact is older than the allowed 30 days"},
      {"end not a date even when the window is skipped", artifact_at(kNow, odd_end), skip_window,
       "invalid baseline artifact backtest end date: input contains invalid characters"},
      {"an end judged by its UTC date", artifact_at(late_utc.now, late_utc.identity), late_utc, std::nullopt},
      {"the same day as a plain date", artifact_at(plain_late.now, plain_late.identity), plain_late,
       "baseline backtest window ends more than 30 days ago"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(validate_artifact_value(c.artifact, c.expected), c.failure) << c.name;
  }
  JsonValue bad_time = fresh;
  bad_time["generatedAt"] = "yesterday";
  // rfind with position 0 asks whether the text starts with the prefix; what follows is the
  // parser's own wording and is left open. An accepted artifact becomes "" here, which lacks the
  // prefix and so fails the test.
  EXPECT_EQ(validate_artifact_value(bad_time, expectation()).value_or("").rfind("invalid baseline artifact generatedAt: ", 0),
            0u);
  JsonValue bad_identity = fresh;
  bad_identity["identity"].erase("initialCapital");
  EXPECT_EQ(
      validate_artifact_value(bad_identity, expectation()).value_or("").rfind("invalid baseline artifact identity: ", 0),
      0u);
}

TEST(ArtifactRules, TheBaselineMustBeWellFormed) {
  JsonValue a = artifact_at(kNow);
  EXPECT_EQ(artifact_baseline(a), baseline());
  a["baseline"]["extra"] = 1;
  EXPECT_EQ(artifact_baseline(a), baseline()) << "other keys are ignored";
  // Validation accepts a null baseline because the key is present, yet artifact_baseline throws on
  // it. A caller must therefore expect failure from the second step even after the first has
  // passed.
  a["baseline"] = nullptr;
  EXPECT_EQ(validate_artifact_value(a, expectation()), std::nullopt) << "rule 2 only asks for the key";
  try {
    (void)artifact_baseline(a);
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()).rfind("invalid baseline metrics in artifact: ", 0), 0u) << e.what();
  }
  // The whole object has to be put back first, since null replaced it; then the negative count is
  // the one thing wrong.
  a["baseline"] = codec::to_json_value(baseline());
  a["baseline"]["n_trades"] = -1;
  EXPECT_THROW((void)artifact_baseline(a), std::exception);
}

}  // namespace trusted_artifact_test
}  // namespace quenlor::app
