// The tasks the three kinds of record make, and the judgements of orphans
// and drift: no service involved.
#include <gtest/gtest.h>

#include "app/schedule/dashboard.h"
#include "app/schedule/day_trading.h"
#include "app/schedule/eod.h"
#include "app/schedule/orphans.h"
#include "app/shell/app_error.h"
#include "app/shell/device_id.h"
#include "support/captured_log.h"

namespace {

namespace sc = quenlor::app::schedule;
using quenlor::app::AppError;
using sc::JsonValue;

JsonValue j(const char* text) { return JsonValue::parse(text); }

// The device id is state of the whole process that the task specs read, so it is set before each
// test and cleared after it. Without the clearing, a later test that expects no device would
// depend on the order of the run.
struct WithDevice : ::testing::Test {
  void SetUp() override { quenlor::app::set_device_id("dev-A"); }
  void TearDown() override { quenlor::app::clear_device_id(); }
};

using EodTasks = WithDevice;

TEST_F(EodTasks, SymbolsKeyAndBodyOfAWatchlist) {
  const JsonValue watchlist = j(R"({"id":"w1","title":"Tech","workspace":"w1","items":[
      {"data":{"symbol":"aapl"}},{"data":{"symbol":" AAPL "}},{"data":{"symbol":"msft"}},
      {"data":{"symbol":"  "}},{"data":{"ticker":"X"}},{"symbol":"Y"},"z",{"data":{"symbol":"stra\u00dfe"}}]})");
  const auto symbols = sc::watchlist_symbols(watchlist);
  EXPECT_EQ(symbols, (std::vector<std::string>{"AAPL", "MSFT", "STRASSE"})) << "full Unicode upper-casing";
  const std::vector<std::string> two{"AAPL", "MSFT"};
  EXPECT_EQ(sc::eod_symbols_key(std::string("w1"), "Tech", two), "w1|Tech|0 18 * * 1-5|AAPL,MSFT");
  // A missing workspace leaves its field empty and keeps the bar, so the other fields hold their
  // places.
  EXPECT_EQ(sc::eod_symbols_key(std::nullopt, "Tech", two), "|Tech|0 18 * * 1-5|AAPL,MSFT");
  // The symbols are those passed in, not the ones in the watchlist, so STRASSE does not appear.
  // The device comes from the fixture, and a prompt that is not set is sent as null.
  EXPECT_EQ(sc::to_request_body(sc::eod_task_spec(watchlist, "Tech", "w1", two)),
            j(R"({"name":"Tech EOD refresh","skill":"eod-watchlist-refresh",
                  "config_args":{"watchlist_id":"w1","watchlist_title":"Tech","symbols":["AAPL","MSFT"],
                                 "workspace":"w1","device":"dev-A"},
                  "prompt":null,"output_schema_id":"quenlor.cron.eod_watchlist_refresh","output_schema_ver":1,
                  "schedule_cron":"0 18 * * 1-5","timezone":"America/New_York","market_hours_only":true,
                  "max_runtime_secs":600})"));
  // A workspace of blanks counts as none and is left out of the arguments. The name uses the title
  // handed in, since the record has none.
  const auto bare = sc::eod_task_spec(j(R"({"id":"w1","workspace":"  "})"), "Watchlist", "w1", two);
  EXPECT_FALSE(bare.config_args.contains("workspace"));
  EXPECT_EQ(bare.name, "Watchlist EOD refresh");
}

TEST(EodMetadata, AttachAndRemove) {
  const JsonValue record = j(R"({"id":"task-1"})");
  // The watchlist has no metadata at all, and attaching creates it. That differs from a metadata
  // member that is null, which is refused below.
  const JsonValue attached = sc::attach_eod_schedule_metadata(j(R"({"id":"w1"})"), record, "k");
  const JsonValue& schedule = attached["metadata"]["eodSchedule"];
  EXPECT_EQ(schedule["taskId"], "task-1");
  EXPECT_EQ(schedule["symbolsKey"], "k");
  // Collects the member names to pin both their set and their order. updatedAt is checked by name
  // alone, as its value changes from run to run.
  std::vector<std::string> keys;
  for (const auto& [k, v] : schedule.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"taskId", "skill", "outputSchemaId", "outputSchemaVer", "scheduleCron",
                                            "timezone", "symbolsKey", "updatedAt"}));
  // Removing the schedule leaves an empty metadata object behind instead of dropping the member.
  EXPECT_EQ(sc::remove_eod_schedule_metadata(attached)["metadata"], JsonValue::object());
  // In the first row the task id is a number, which is treated like a missing one. The other rows
  // have a usable id, so the fault lies in the watchlist.
  const struct {
    const char* watchlist;
    const char* record;
    const char* error;
  } failures[] = {{R"({"id":"w1"})", R"({"id":1})", "vesko-cron task response missing id"},
                  {R"("w1")", R"({"id":"t"})", "watchlist must be an object"},
                  {R"({"metadata":"x"})", R"({"id":"t"})", "watchlist metadata must be an object"},
                  {R"({"metadata":null})", R"({"id":"t"})", "watchlist metadata must be an object"}};
  for (const auto& f : failures) {
    try {
      sc::attach_eod_schedule_metadata(j(f.watchlist), j(f.record), "k");
      // Reached when nothing was thrown. It records the failure and lets the remaining rows run.
      ADD_FAILURE() << f.watchlist;
    } catch (const AppError& e) {
      EXPECT_STREQ(e.what(), f.error);
    }
  }
}

// A start time is read from the config, or from the recorded schedule if the config's is blank, or
// else is 08:30. It is then held between 08:00 and 09:20.
TEST(DayTradingTime, TheStartTimeRuleAndItsCron) {
  // "7:5" reads as 07:05 and is raised to 08:00, while "09:45" is lowered to 09:20. The limits
  // apply to real clock times only: 24:00 and 08:60 are errors and are not pulled into range. A
  // plus sign before digits is accepted, but a sign alone, a minus, a missing hour or a third part
  // is not.
  const struct {
    const char* watchlist;
    const char* time;  // nullptr: the error
  } cases[] = {
      {R"({})", "08:30"},
      {R"({"dayTrading":{"config":{"schedule_time_et":"7:5"}}})", "08:00"},
      {R"({"dayTrading":{"config":{"schedule_time_et":"09:45"}}})", "09:20"},
      {R"({"dayTrading":{"config":{"schedule_time_et":" +9:10 "}}})", "09:10"},
      {R"({"dayTrading":{"config":{"schedule_time_et":"8:5"}}})", "08:05"},
      {R"({"dayTrading":{"config":{"schedule_time_et":"  "}},"metadata":{"dayTradingSchedule":{"scheduleTimeEt":"9:00"}}})",
       "09:00"},
      {R"({"dayTrading":{"config":{"schedule_time_et":"08:30:00"}}})", nullptr},
      {R"({"dayTrading":{"config":{"schedule_time_et":"8"}}})", nullptr},
      {R"({"dayTrading":{"config":{"schedule_time_et":":30"}}})", nullptr},
      {R"({"dayTrading":{"config":{"schedule_time_et":"24:00"}}})", nullptr},
      {R"({"dayTrading":{"config":{"schedule_time_et":"08:60"}}})", nullptr},
      {R"({"dayTrading":{"config":{"schedule_time_et":"8h30"}}})", nullptr},
      {R"({"dayTrading":{"config":{"schedule_time_et":"-8:30"}}})", nullptr},
      {R"({"dayTrading":{"config":{"schedule_time_et":"8:+"}}})", nullptr},
  };
  for (const auto& c : cases) {
    try {
      const std::string time = sc::schedule_time_from_watchlist(j(c.watchlist));
      // If a row expects an error but a time came back, the placeholder text cannot match and the
      // row fails.
      EXPECT_EQ(time, c.time ? c.time : "(error)") << c.watchlist;
    } catch (const AppError& e) {
      EXPECT_EQ(c.time, nullptr) << c.watchlist;
      EXPECT_STREQ(e.what(), "schedule_time_et must be HH:MM");
    }
  }
  // The two halves around the colon change places and keep their leading zeros. Without a colon
  // there is nothing to split at, hence the throw.
  EXPECT_EQ(sc::schedule_cron_for_time("08:30"), "30 08 * * 1-5");
  EXPECT_THROW(sc::schedule_cron_for_time("0830"), AppError);
}

using DayTradingTasks = WithDevice;

// The arguments begin as a copy of the user's config, and the task's own values are then written
// over it, so a config cannot redirect the task to another list.
TEST_F(DayTradingTasks, ArgumentsZoneAndPrompt) {
  const JsonValue watchlist = j(R"({"id":"w1","title":"Open","type":"day_trading","workspace":"ws",
      "dayTrading":{"config":{"min_gap_pct":2.5,"days_requested":5,"market":"hongkong","watchlist_id":"old"}}})");
  const auto spec = sc::day_trading_task_spec(watchlist, "08:30", "30 08 * * 1-5");
  // Comparing the dumped text pins the member order too. days_requested goes from 5 to 1 and
  // watchlist_id from old to w1, each in its original place; members the config lacks follow at
  // the end.
  EXPECT_EQ(spec.config_args.dump(),
            R"({"min_gap_pct":2.5,"days_requested":1,"market":"hongkong","watchlist_id":"w1",)"
            R"("candidate_source":"shared_day_trading_candidates","requires_shared_candidate_universe":true,)"
            R"("watchlist_title":"Open","schedule_time_et":"08:30","workspace":"ws","device":"dev-A"})");
  EXPECT_EQ(spec.prompt, R"(@@quenlor-template:agent/day_trading_task_prompt {"watchlist_id":"w1"})");
  EXPECT_EQ(spec.name, "Open scheduled refresh");
  EXPECT_EQ(spec.timezone, "Asia/Hong_Kong");
  // The market must be exactly the string hongkong. Another case, a leading space or a number
  // falls back to New York. The entries are JSON text with their own quotes, so that a bare number
  // can be tried as well.
  const struct {
    const char* market;
    const char* zone;
  } zones[] = {{R"("hongkong")", "Asia/Hong_Kong"}, {R"("Hongkong")", "America/New_York"},
               {R"(" hongkong")", "America/New_York"}, {"1", "America/New_York"}};
  for (const auto& z : zones) {
    const JsonValue w = j((std::string(R"({"dayTrading":{"config":{"market":)") + z.market + "}}}").c_str());
    EXPECT_EQ(sc::day_trading_market_timezone(w), z.zone) << z.market;
  }
  // An empty record still gives a usable task, with a default title in its name.
  EXPECT_EQ(sc::day_trading_task_spec(j("{}"), "08:30", "c").name, "Day Trading In-Play scheduled refresh");
}

// Covers the small checks that decide whether a day-trading list is handled at all and whether its
// recorded schedule still holds.
TEST(DayTradingChecks, RemoteOutcomeListsAndTheCurrentCheck) {
  EXPECT_TRUE(sc::is_unscheduled_remote_outcome_watchlist(j(R"({"metadata":{"source":"scheduled_agent"}})")));
  // A list made by a scheduled run stops counting as a mere outcome once it has a schedule of its
  // own.
  EXPECT_FALSE(sc::is_unscheduled_remote_outcome_watchlist(
      j(R"({"metadata":{"source":"scheduled_agent","dayTradingSchedule":{"taskId":"t"}}})")));
  EXPECT_FALSE(sc::is_unscheduled_remote_outcome_watchlist(j(R"({"metadata":{"source":"manual"}})")));
  EXPECT_TRUE(sc::day_trading_schedule_is_current(j(R"({"metadata":{"dayTradingSchedule":{"taskId":"t","configKey":"k"}}})"), "k"));
  // The key matches here, but a blank task id names no task, so the schedule is not current. Both
  // conditions have to hold.
  EXPECT_FALSE(sc::day_trading_schedule_is_current(j(R"({"metadata":{"dayTradingSchedule":{"taskId":" ","configKey":"k"}}})"), "k"));
  EXPECT_FALSE(sc::day_trading_schedule_is_current(j(R"({"metadata":{"dayTradingSchedule":{"taskId":"t","configKey":"j"}}})"), "k"));
  // The zone is the one the service returned if its record has one. Here it has none, so the
  // watchlist's market supplies it; in the second call Europe/London from the record is kept.
  const JsonValue attached = sc::attach_schedule_metadata(j(R"({"title":"T","dayTrading":{"config":{"market":"hongkong"}}})"),
                                                          j(R"({"id":"t1"})"), "08:30", "30 08 * * 1-5", "k");
  EXPECT_EQ(attached["metadata"]["dayTradingSchedule"]["timezone"], "Asia/Hong_Kong") << "no zone in the record";
  EXPECT_EQ(attached["metadata"]["dayTradingSchedule"]["watchlistTitle"], "T");
  const JsonValue zoned = sc::attach_schedule_metadata(j("{}"), j(R"({"id":"t1","timezone":"Europe/London"})"), "08:30",
                                                       "c", "k");
  EXPECT_EQ(zoned["metadata"]["dayTradingSchedule"]["timezone"], "Europe/London");
}

using DashboardTasks = WithDevice;

// Goes through the parts a dashboard's task is made of, first each by itself and then together in
// the finished spec.
TEST_F(DashboardTasks, MarketTimeframeMinuteAndBody) {
  using Tickers = std::vector<std::string>;
  EXPECT_EQ(sc::dashboard_market(Tickers{"0700.HK", "9988.hk"}).second, "Asia/Hong_Kong");
  // A single ticker from elsewhere moves the whole dashboard to the US market; Hong Kong needs the
  // suffix on all of them. An empty list has no such ticker and is US as well.
  EXPECT_EQ(sc::dashboard_market(Tickers{"0700.HK", "9988.hk", "AAPL"}).first, "us");
  // The suffix is what counts, dot included and in either case: .HK alone is enough, HK without
  // the dot is not.
  EXPECT_EQ(sc::dashboard_market(Tickers{".HK"}).first, "hongkong");
  EXPECT_EQ(sc::dashboard_market(Tickers{"HK"}).first, "us");
  EXPECT_EQ(sc::dashboard_market(Tickers{}).second, "America/New_York");

  // Input is trimmed and its case ignored, then looked up among known spellings. Anything else
  // becomes daily without an error, as "60" and "5 min" do, although "1 week" with a space is
  // known.
  const struct {
    const char* in;
    const char* out;
  } frames[] = {{" 15M ", "15min"}, {"1D", "daily"}, {"60", "daily"}, {"", "daily"},   {"1 month", "monthly"},
                {"1H", "1h"},       {"1-hour", "1h"}, {"minute", "1min"}, {"5minute", "5min"}, {"4HR", "4h"},
                {"1 week", "weekly"}, {"30-min", "30min"}, {"5 min", "daily"}};
  for (const auto& f : frames) EXPECT_EQ(sc::normalize_timeframe(f.in), f.out) << f.in;

  // The minute depends on the id alone, so the same dashboard keeps its time when it is registered
  // again. A random or counted minute would change the cron, and with it the config key, on each
  // call.
  EXPECT_EQ(sc::dashboard_minute("d1"), 14u);
  EXPECT_EQ(sc::dashboard_minute(""), 23u);
  // Whatever the id, the minute stays from 10 to 55.
  for (const char* id : {"a", "b", "dash-42", "x y"}) {
    EXPECT_GE(sc::dashboard_minute(id), 10u);
    EXPECT_LE(sc::dashboard_minute(id), 55u);
  }
  EXPECT_EQ(sc::dashboard_task_spec(j(R"({"id":"d1"})"), {"A"}, "us", "America/New_York").schedule_cron,
            "14 18 * * 1-5");
  // A dashboard without an id is treated like one with an empty id, which gives minute 23 as
  // above.
  EXPECT_EQ(sc::dashboard_task_spec(j(R"({})"), {"A"}, "us", "America/New_York").schedule_cron, "23 18 * * 1-5");

  const auto spec = sc::dashboard_task_spec(
      j(R"({"id":"d1","name":"Gaps","type":"scanner","scriptSource":"x","workspace":"ws",
            "defaultParams":{"timeframe":"1W","provider":" tws "}})"),
      {"AAPL"}, "us", "America/New_York");
  // The timeframe is normalised from 1W to weekly, while the provider is passed on with its
  // blanks. The task is still named a daily refresh, since the name does not follow the timeframe.
  EXPECT_EQ(spec.config_args.dump(),
            R"({"dashboard_id":"d1","dashboard_type":"scanner","dashboard_title":"Gaps","script_source":"x",)"
            R"("tickers":["AAPL"],"timeframe":"weekly","provider":" tws ","lookback_days":500,"market":"us",)"
            R"("workspace":"ws","device":"dev-A"})");
  EXPECT_EQ(spec.name, "Gaps daily refresh");
  EXPECT_EQ(spec.max_runtime_secs, 900);
  // A record that is not even an object does not throw; each value falls back to its default.
  const auto defaults = sc::dashboard_task_spec(j(R"("x")"), {}, "us", "America/New_York");
  EXPECT_EQ(defaults.config_args["timeframe"], "daily");
  EXPECT_EQ(defaults.config_args["provider"], "vesko");
  EXPECT_EQ(defaults.config_args["dashboard_type"], "explorer");
  EXPECT_EQ(defaults.name, "Dashboard daily refresh");

  for (const char* d : {R"({"type":"explorer"})", R"({"type":"scanner"})"}) EXPECT_TRUE(sc::is_schedulable_dashboard(j(d)));
  // The type is compared exactly, so another case or a stray blank makes a dashboard
  // unschedulable, and so does a record that is not an object.
  for (const char* d : {R"({"type":"Explorer"})", R"({"type":"scanner "})", R"({})", R"({"type":" explorer"})", "[]"}) {
    EXPECT_FALSE(sc::is_schedulable_dashboard(j(d))) << d;
  }
}

// The device is judged first, then the workspace, then the owner's id. A wrong verdict of true
// would delete a task still in use, so whatever cannot be decided counts as not orphaned.
TEST(Orphans, OnlyOwnTasksWhoseOwnerIsGone) {
  const sc::IdSet live{"ws1"};
  const sc::IdSet local{"w1", "d1"};
  // A workspace given as a string settles the matter: ws2 is not live, so its task is an orphan
  // although w1 exists here, while ws1 is live and keeps its task although the list is gone.
  // Without one, the record ids decide, and a missing watchlist outweighs the dashboard d1 that is
  // present. The number 1 is no workspace, so that row falls through to the ids.
  const struct {
    const char* args;
    std::optional<std::string> device;
    const sc::IdSet* live;
    bool with_local;
    bool orphan;
  } cases[] = {
      {R"({"watchlist_id":"gone"})", "dev-A", &live, true, false},                         // no device
      {R"({"device":"dev-B","watchlist_id":"gone"})", "dev-A", &live, true, false},        // another install
      {R"({"device":"dev-A","watchlist_id":"gone"})", std::nullopt, &live, true, false},   // no device id yet
      {R"({"device":"dev-A","workspace":"ws2","watchlist_id":"w1"})", "dev-A", &live, true, true},
      {R"({"device":"dev-A","workspace":"ws1","watchlist_id":"gone"})", "dev-A", &live, true, false},
      {R"({"device":"dev-A","workspace":"ws1"})", "dev-A", nullptr, true, true},           // empty live set
      {R"({"device":"dev-A","watchlist_id":"gone"})", "dev-A", &live, true, true},
      {R"({"device":"dev-A","watchlist_id":"gone"})", "dev-A", &live, false, false},       // no stores yet
      {R"({"device":"dev-A","dashboard_id":"d1"})", "dev-A", &live, true, false},
      {R"({"device":"dev-A","dashboard_id":"d1","watchlist_id":"gone"})", "dev-A", &live, true, true},
      {R"({"device":"dev-A"})", "dev-A", &live, true, false},
      {R"({"device":"dev-A","workspace":1,"watchlist_id":"gone"})", "dev-A", &live, true, true},
  };
  const sc::IdSet none;
  for (const auto& c : cases) {
    // No local set means the stores are not there to ask, and no owner can then be called missing.
    // An empty set is a real answer, as the check after the loop shows: with it, even w1 is gone.
    const std::optional<sc::IdSet> local_ids = c.with_local ? std::optional<sc::IdSet>(local) : std::nullopt;
    EXPECT_EQ(sc::task_is_orphaned(j(c.args), c.device, c.live ? *c.live : none, local_ids), c.orphan) << c.args;
  }
  EXPECT_TRUE(sc::task_is_orphaned(j(R"({"device":"dev-A","watchlist_id":"w1"})"), "dev-A", live, sc::IdSet{}))
      << "an empty local set";
}

// The result is empty as an optional when neither store exists, and an empty set when a store
// exists but holds no records. task_is_orphaned relies on that difference.
TEST(Orphans, LocalRecordIdsOfBothStores) {
  EXPECT_FALSE(sc::local_record_ids_of(std::nullopt, std::nullopt));
  // Ids count where a list sits two levels down in collections, as at a.x. The object at a.y and
  // the list directly at b are passed over, as are blank and numeric ids. " w1 " keeps its blanks,
  // because ids are compared as stored.
  const auto ids = sc::local_record_ids_of(
      j(R"({"collections":{"a":{"x":[{"id":"d1"},{"id":" "},{"id":2},"s"],"y":{"id":"no"}},"b":[{"id":"no"}]}})"),
      j(R"({"watchlists":[{"id":" w1 "},{"title":"t"}]})"));
  ASSERT_TRUE(ids);
  EXPECT_EQ(*ids, (sc::IdSet{"d1", " w1 "}));
  // One existing store is enough for a set, even with no records in it.
  EXPECT_EQ(sc::local_record_ids_of(std::nullopt, j(R"({"watchlists":[]})")), sc::IdSet{});
}

// The listing is keyed by watchlist id. A task is returned if it is this install's, its list was
// not among those visited, and its own id is a string.
TEST(Orphans, OrphanedEodTasksAreOwnAndUnvisited) {
  const JsonValue listing = j(R"({
      "w1":{"id":"t1","config_args":"{\"device\":\"dev-A\"}"},
      "w3":{"id":"t3","config_args":"{\"device\":\"dev-A\"}"},
      "w4":{"id":"t4","config_args":"{\"device\":\"dev-B\"}"},
      "w5":{"id":5,"config_args":"{\"device\":\"dev-A\"}"}})");
  const std::vector<std::pair<std::string, std::string>> expected{{"w3", "t3"}};
  // w1 was visited, w4 belongs to another device and w5 has a number for an id, which leaves w3.
  // w2 was visited but has no task, and that changes nothing.
  EXPECT_EQ(sc::orphaned_eod_tasks(listing, {"w1", "w2"}, "dev-A"), expected);
  // Without a device id no task can be recognised as one's own, so none is returned.
  EXPECT_TRUE(sc::orphaned_eod_tasks(listing, {}, std::nullopt).empty());
}

// Compares a listed task with the spec that would be sent now. Only what the task shows in
// readable form is judged, so a sparse listing does not cause needless updates.
TEST(Drift, FindingsOfNameZoneCronAndArguments) {
  sc::ScheduledAgentTaskSpec spec;
  spec.name = "Tech EOD refresh";
  spec.timezone = "Asia/Hong_Kong";
  spec.schedule_cron = "0 18 * * 1-5";
  spec.config_args = j(R"({"watchlist_id":"w1","symbols":["A","B"],"opts":{"x":1,"y":2},"days_requested":1})");
  // Writes each finding as field=cloud|expected, so that one comparison checks the fields, both
  // values and their order.
  const auto fields = [&](const JsonValue& task) {
    std::vector<std::string> out;
    for (const auto& f : sc::drift_findings(task, spec)) out.push_back(f.field + "=" + f.cloud + "|" + f.expected);
    return out;
  };
  const std::string same = R"({"days_requested":1,"opts":{"y":2,"x":1},"symbols":["A","B"],"watchlist_id":"w1","extra":0})";
  EXPECT_TRUE(fields({{"id", "t"}, {"config_args", same}}).empty()) << "member order and extras do not count";
  EXPECT_TRUE(fields({{"id", "t"}, {"config_args", j(same.c_str())}}).empty()) << "an object too";
  // The order of members does not count, but the order within an array does: B,A against A,B is
  // drift.
  EXPECT_EQ(fields({{"config_args", R"({"days_requested":1,"opts":{"x":1,"y":2},"symbols":["B","A"],"watchlist_id":"w1"})"}}),
            (std::vector<std::string>{R"(config_args.symbols=["B","A"]|["A","B"])"}));
  // Arguments are checked in the spec's order, so watchlist_id comes before days_requested. A
  // missing argument is shown as (absent), and 1.0 does not equal the integer 1.
  EXPECT_EQ(fields({{"config_args", R"({"days_requested":1.0,"opts":{"x":1,"y":2},"symbols":["A","B"]})"}}),
            (std::vector<std::string>{"config_args.watchlist_id=(absent)|\"w1\"", "config_args.days_requested=1.0|1"}));
  EXPECT_EQ(fields({{"timezone", "America/New_York"}, {"schedule_cron", 5}}),
            (std::vector<std::string>{"timezone=America/New_York|Asia/Hong_Kong"}))
      << "no name is no finding; arguments that do not read are not compared";
  // Text that does not parse, or that parses to something other than an object, gives no finding.
  EXPECT_TRUE(fields({{"config_args", "{bad"}}).empty());
  EXPECT_TRUE(fields({{"config_args", "[1]"}}).empty());

  // The capture has to exist before the calls. Two calls follow but one line is expected, since a
  // task without drift logs nothing.
  CapturedLog log(quenlor::log::Level::warn);
  EXPECT_TRUE(sc::cloud_task_diverges_from_spec({{"name", "Old"}}, spec));
  EXPECT_FALSE(sc::cloud_task_diverges_from_spec({{"id", "t"}}, spec));
  const auto lines = log.containing("cloud task has drifted from its watchlist; forcing an update");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("task_id=\"?\""), std::string::npos) << lines[0];
}

// This equality is strict about values and counts and loose about member order. An additional
// member makes two objects unequal here, whereas drift_findings tolerates one among a task's
// arguments.
TEST(Drift, StructuralEquality) {
  EXPECT_TRUE(sc::json_equal(j(R"({"a":[1,{"b":null}],"c":"x"})"), j(R"({"c":"x","a":[1,{"b":null}]})")));
  EXPECT_FALSE(sc::json_equal(j("1"), j("1.0")));
  EXPECT_TRUE(sc::json_equal(j("-1"), j("-1")));
  // Signed and unsigned storage of the same integer are equal, though an integer and a floating
  // number are not, as 1 and 1.0 above show.
  EXPECT_TRUE(sc::json_equal(JsonValue(std::int64_t{3}), JsonValue(std::uint64_t{3})));
  EXPECT_FALSE(sc::json_equal(j("[1,2]"), j("[2,1]")));
  EXPECT_FALSE(sc::json_equal(j(R"({"a":1})"), j(R"({"a":1,"b":2})")));
  EXPECT_FALSE(sc::json_equal(j(R"("1")"), j("1")));
}

}  // namespace
