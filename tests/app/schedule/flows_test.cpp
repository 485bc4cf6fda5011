// The per-record decisions against fake-hosted's task service: create,
// update, delete or leave alone, and what each sends.
#include <gtest/gtest.h>

#include "app/schedule/dashboard.h"
#include "app/schedule/day_trading.h"
#include "app/schedule/eod.h"
#include "app/shell/app_error.h"
#include "schedule_fixture.h"

namespace schedule_testing {
namespace {

namespace sc = quenlor::app::schedule;
using quenlor::app::AppError;

// Builds the "financial" list these tests start from: id w1, title Tech, workspace ws, and one
// item per symbol in the given JSON array. `extra` is pasted as raw text before the closing brace,
// so it must begin with a comma to leave the record readable.
JsonValue eod_watchlist(const char* symbols_json, const char* extra = "") {
  JsonValue w = j((std::string(R"({"id":"w1","title":"Tech","type":"financial","workspace":"ws")") + extra + "}").c_str());
  w["items"] = JsonValue::array();
  for (const auto& s : j(symbols_json)) w["items"].push_back({{"data", {{"symbol", s}}}});
  return w;
}

using EodFlow = CronFixture;

// The steps form a chain: each call is handed the record that an earlier one returned, because the
// task id and key it needs travel in that record's metadata. With nullptr for the listing, the
// record is the sole source of the task id.
TEST_F(EodFlow, CreateThenNothingThenUpdateThenDelete) {
  sc::Upserted first = sc::eod_upsert_for_watchlist(cron, eod_watchlist(R"(["aapl","msft"])"), nullptr);
  ASSERT_TRUE(first.changed);
  EXPECT_EQ(first.record["metadata"]["eodSchedule"]["taskId"], "task-1");
  // The key joins workspace, title, cron and symbols with bars. The symbols went in as aapl and
  // msft and stand here upper-cased, in list order.
  EXPECT_EQ(first.record["metadata"]["eodSchedule"]["symbolsKey"], "ws|Tech|0 18 * * 1-5|AAPL,MSFT");
  EXPECT_EQ(task_requests(), (std::vector<std::string>{"POST /cron/api/v1/tasks"}));

  // The returned record is passed back in, and since its stored key still matches the one built
  // from its content, the call ends without a request.
  sc::Upserted again = sc::eod_upsert_for_watchlist(cron, first.record, nullptr);
  EXPECT_FALSE(again.changed);
  EXPECT_EQ(again.record, first.record);
  EXPECT_EQ(task_requests().size(), 1u) << "an unchanged watchlist makes no request";

  JsonValue swapped = first.record;
  // The same two symbols in another order give MSFT,AAPL in the key instead of AAPL,MSFT, so order
  // alone is enough for an update. It goes to the recorded task-1 and makes no second task.
  std::swap(swapped["items"][0], swapped["items"][1]);
  sc::Upserted updated = sc::eod_upsert_for_watchlist(cron, swapped, nullptr);
  EXPECT_TRUE(updated.changed);
  EXPECT_EQ(task_requests().back(), "PATCH /cron/api/v1/tasks/task-1");
  // The service holds the arguments as JSON text, so they are parsed before the symbols can be
  // compared.
  EXPECT_EQ(JsonValue::parse(tasks()[0]["config_args"].get<std::string>())["symbols"], j(R"(["MSFT","AAPL"])"));

  // The record still names task-1 while the list has no symbols left, which turns the call into a
  // delete. Only the eodSchedule member goes; the metadata object around it stays.
  JsonValue emptied = updated.record;
  emptied["items"] = JsonValue::array();
  sc::Upserted deleted = sc::eod_upsert_for_watchlist(cron, emptied, nullptr);
  EXPECT_TRUE(deleted.changed);
  EXPECT_FALSE(deleted.record["metadata"].contains("eodSchedule"));
  EXPECT_EQ(task_requests().back(), "DELETE /cron/api/v1/tasks/task-1");
  EXPECT_TRUE(tasks().empty());
  // The service had lost it already: 404 is done all the same.
  JsonValue stale = updated.record;
  // This copy comes from `updated`, which still names task-1. The record in `deleted` has lost the
  // id, so it could not bring about a second delete request.
  stale["items"] = JsonValue::array();
  sc::Upserted again_deleted = sc::eod_upsert_for_watchlist(cron, stale, nullptr);
  EXPECT_TRUE(again_deleted.changed);
  EXPECT_FALSE(again_deleted.record["metadata"].contains("eodSchedule"));
  // Nothing to delete and no symbols: unchanged.
  EXPECT_FALSE(sc::eod_upsert_for_watchlist(cron, eod_watchlist("[]"), nullptr).changed);
}

// Here the listing supplies what the record lacks. The watchlist has no metadata, yet the listed
// task carries watchlist_id w1, so cloud-7 is patched and its id is written into the record; the
// single task left shows that no duplicate was made.
TEST_F(EodFlow, AListedTaskIsUpdatedUnderItsIdAndDriftForcesAWrite) {
  put_task("cloud-7", "eod-watchlist-refresh", j(R"({"watchlist_id":"w1"})"));
  JsonValue listing = sc::list_cloud_eod_tasks(cron);
  sc::Upserted found = sc::eod_upsert_for_watchlist(cron, eod_watchlist(R"(["AAPL"])"), &listing);
  EXPECT_TRUE(found.changed);
  EXPECT_EQ(task_requests().back(), "PATCH /cron/api/v1/tasks/cloud-7");
  EXPECT_EQ(found.record["metadata"]["eodSchedule"]["taskId"], "cloud-7");
  EXPECT_EQ(tasks().size(), 1u);

  // Recorded and current, and the listing shows the task as sent: nothing.
  listing = sc::list_cloud_eod_tasks(cron);
  // The count is taken after the listing, because fetching the listing is itself a request to the
  // task service and would otherwise spoil the comparison.
  const std::size_t before = task_requests().size();
  EXPECT_FALSE(sc::eod_upsert_for_watchlist(cron, found.record, &listing).changed);
  EXPECT_EQ(task_requests().size(), before);
  // Changed on the service behind our back: written again.
  HostedJson all = tasks();
  // The record and its key stay as they were; only the stored task differs. The change shows up
  // through a fresh listing, so the listing has to be fetched again after the state is merged.
  all[0]["timezone"] = "Europe/Paris";
  hosted.merge_state({{"cron", {{"tasks", all}}}});
  listing = sc::list_cloud_eod_tasks(cron);
  EXPECT_TRUE(sc::eod_upsert_for_watchlist(cron, found.record, &listing).changed);
  EXPECT_EQ(task_requests().back(), "PATCH /cron/api/v1/tasks/cloud-7");
  // The forced write sends the whole definition again, which puts the zone back.
  EXPECT_EQ(tasks()[0]["timezone"], "America/New_York");
}

// The metadata is a string, so the schedule cannot be attached to the record. That is found when
// the service's answer is being stored, which is why a task exists although the call threw.
TEST_F(EodFlow, BadMetadataFailsAfterTheServiceCall) {
  try {
    sc::eod_upsert_for_watchlist(cron, eod_watchlist(R"(["AAPL"])", R"(,"metadata":"x")"), nullptr);
    ADD_FAILURE() << "no failure";
  } catch (const AppError& e) {
    EXPECT_STREQ(e.what(), "watchlist metadata must be an object");
  }
  EXPECT_EQ(tasks().size(), 1u) << "the task was made before";
  // A list without an id is reported as unchanged even though it has a symbol.
  EXPECT_FALSE(sc::eod_upsert_for_watchlist(cron, j(R"({"title":"no id","items":[{"data":{"symbol":"A"}}]})"), nullptr)
                   .changed);
}

using DayTradingFlow = CronFixture;

// Follows one day-trading list from registration through a repeat to a new title, then tries the
// records that must not reach the service.
TEST_F(DayTradingFlow, RegistersOnceAndUpdatesOnAChangedTitle) {
  const JsonValue watchlist = j(R"({"id":"w1","title":"Open","type":"day_trading","dayTrading":{"config":{}}})");
  sc::Upserted first = sc::day_trading_upsert_for_watchlist(cron, watchlist, nullptr);
  ASSERT_TRUE(first.changed);
  const JsonValue& schedule = first.record["metadata"]["dayTradingSchedule"];
  // The config gives no time, so the default 08:30 applies; cron puts the minute first, hence 30
  // 08.
  EXPECT_EQ(schedule["scheduleCron"], "30 08 * * 1-5");
  EXPECT_EQ(schedule["timezone"], "America/New_York");
  const std::string key = schedule["configKey"];
  // The prompt is a template reference that carries just the watchlist id.
  EXPECT_EQ(hosted.log().back()["body"]["prompt"],
            R"(@@quenlor-template:agent/day_trading_task_prompt {"watchlist_id":"w1"})");

  EXPECT_FALSE(sc::day_trading_upsert_for_watchlist(cron, first.record, nullptr).changed);
  EXPECT_EQ(task_requests().size(), 1u);

  JsonValue renamed = first.record;
  // The title is part of what configKey covers, so a new title changes the key and leads to a
  // patch of task-1, whose name is built from the title.
  renamed["title"] = "Open bell";
  sc::Upserted updated = sc::day_trading_upsert_for_watchlist(cron, renamed, nullptr);
  EXPECT_TRUE(updated.changed);
  EXPECT_NE(updated.record["metadata"]["dayTradingSchedule"]["configKey"], key);
  EXPECT_EQ(task_requests().back(), "PATCH /cron/api/v1/tasks/task-1");
  EXPECT_EQ(tasks()[0]["name"], "Open bell scheduled refresh");

  // Left alone: other types, a list a scheduled run made, a bad time (nothing sent).
  const std::size_t before = task_requests().size();
  EXPECT_FALSE(sc::day_trading_upsert_for_watchlist(cron, j(R"({"id":"w2","type":"financial"})"), nullptr).changed);
  EXPECT_FALSE(sc::day_trading_upsert_for_watchlist(
                   cron, j(R"({"id":"w2","type":"day_trading","metadata":{"source":"scheduled_agent"}})"), nullptr)
                   .changed);
  // The time is rejected before anything is sent; the request count below would differ if the
  // order were reversed.
  EXPECT_THROW(sc::day_trading_upsert_for_watchlist(
                   cron, j(R"({"id":"w2","type":"day_trading","dayTrading":{"config":{"schedule_time_et":"8h30"}}})"),
                   nullptr),
               AppError);
  EXPECT_EQ(task_requests().size(), before);
}

using DashboardFlow = CronFixture;

// dashboard_register returns the record itself with no changed flag, so "nothing happened" is
// shown by an equal record together with an unchanged request count.
TEST_F(DashboardFlow, RegisterAgainIsNoRequestAndNoTickersDeletes) {
  const JsonValue dashboard = j(R"({"id":"d1","name":"Gaps","type":"explorer","scriptSource":"x"})");
  const JsonValue scheduled = sc::dashboard_register(cron, dashboard, {"0700.HK", "9988.hk"}, nullptr);
  EXPECT_EQ(scheduled["schedule"]["timezone"], "Asia/Hong_Kong");
  // Minute 14 is derived from the dashboard id d1; the hour and weekdays are fixed.
  EXPECT_EQ(scheduled["schedule"]["scheduleCron"], "14 18 * * 1-5");
  EXPECT_EQ(scheduled["schedule"]["configKey"],
            sc::dashboard_config_key(sc::dashboard_task_spec(dashboard, {"0700.HK", "9988.hk"}, "hongkong",
                                                             "Asia/Hong_Kong")));
  EXPECT_EQ(sc::dashboard_register(cron, scheduled, {"0700.HK", "9988.hk"}, nullptr), scheduled);
  EXPECT_EQ(task_requests().size(), 1u);

  // The record as it was before, with the task listed: an update of it.
  const JsonValue listing = sc::list_cloud_tasks_by_config_key(cron, "dashboard-eod-refresh", "dashboard_id");
  // This record has no schedule member, so the id task-1 can come from the listing alone. The new
  // ticker makes it a patch.
  const JsonValue again = sc::dashboard_register(cron, dashboard, {"AAPL"}, &listing);
  EXPECT_EQ(again["schedule"]["taskId"], "task-1");
  EXPECT_EQ(task_requests().back(), "PATCH /cron/api/v1/tasks/task-1");

  // With no tickers left, the recorded task is deleted and the schedule member is dropped. A
  // record that never had one comes back as it was.
  const JsonValue gone = sc::dashboard_register(cron, again, {}, nullptr);
  EXPECT_FALSE(gone.contains("schedule"));
  EXPECT_EQ(task_requests().back(), "DELETE /cron/api/v1/tasks/task-1");
  EXPECT_EQ(sc::dashboard_register(cron, dashboard, {}, nullptr), dashboard);
}

}  // namespace
}  // namespace schedule_testing
