// The scheduling service's client against fake-hosted: the base address,
// what every request carries, ids in paths, the replies that are errors,
// update-or-create, delete, the keyed listings, the change key and the
// owner stamp.
#include <gtest/gtest.h>

#include "app/schedule/client.h"
#include "app/shell/app_error.h"
#include "schedule_fixture.h"
#include "support/captured_log.h"

namespace schedule_testing {
namespace {

namespace sc = quenlor::app::schedule;
using quenlor::app::AppError;
using quenlor::http::Method;
using test_support::ScopedEnv;

// Turns an AppError into its text so that a test can compare the whole message. Any other
// exception type passes through and fails the test by itself.
std::string failure_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const AppError& e) {
    return e.what();
  }
  // This differs from each text the tests expect, so a call that wrongly succeeds shows up as a
  // mismatch.
  return "(no failure)";
}

// Returns a fresh copy on each call, so a test may change its spec freely. Two calls give equal
// specs, which is what lets a test compare a sent body with one built from a second call.
sc::ScheduledAgentTaskSpec sample_spec() {
  sc::ScheduledAgentTaskSpec spec;
  spec.name = "Tech EOD refresh";
  spec.skill = "eod-watchlist-refresh";
  spec.config_args = j(R"({"watchlist_id":"w1","symbols":["AAPL"]})");
  spec.output_schema_id = "quenlor.cron.eod_watchlist_refresh";
  spec.schedule_cron = "0 18 * * 1-5";
  spec.timezone = "America/New_York";
  return spec;
}

TEST(CronBaseUrl, TheFirstVariableSetWinsAndLosesEveryTrailingSlash) {
  // No value means the variable is unset, which differs from set to empty text: only the unset one
  // lets the next variable, and then the default, be used. Slashes are trimmed at the end, spaces
  // are not.
  const struct {
    std::optional<std::string> primary;
    std::optional<std::string> fallback;
    std::string expected;
  } cases[] = {
      {"https://x///", std::nullopt, "https://x"},
      {std::nullopt, "https://next/", "https://next"},
      {"", "https://next", ""},  // set but empty is used as it is
      {" https://x ", std::nullopt, " https://x "},
      {std::nullopt, std::nullopt, std::string(sc::kDefaultCronBaseUrl)},
  };
  for (const auto& c : cases) {
    // Both variables are put in place for each row, so the environment the tests were started in
    // cannot decide the result.
    ScopedEnv primary("QUENLOR_VESKO_CRON_API_BASE_URL", c.primary);
    ScopedEnv fallback("NEXT_PUBLIC_VESKO_CRON_API_BASE_URL", c.fallback);
    EXPECT_EQ(sc::cron_api_base_url(), c.expected) << c.primary.value_or("(unset)");
  }
}

TEST_F(CronFixture, EveryRequestCarriesTheCredentialsAndTheJsonTypeAndIsLogged) {
  CapturedLog log;
  // The extra slashes must be gone before the path is joined on; otherwise the target checked
  // below would hold a run of slashes after /cron.
  ScopedEnv slashes("QUENLOR_VESKO_CRON_API_BASE_URL", hosted.base_url() + "/cron///");
  const JsonValue record = sc::upsert_scheduled_agent_task(cron, std::nullopt, sample_spec());
  EXPECT_EQ(record["id"], "task-1");
  sc::delete_scheduled_agent_task(cron, "task-1");
  const auto lines = hosted.log();
  ASSERT_EQ(lines.size(), 2u);
  for (const HostedJson& line : lines) {
    EXPECT_EQ(line["headers"]["authorization"], "Bearer " + cron.credentials.access_token);
    EXPECT_EQ(line["headers"]["x-quenlor-email"], "ann@example.com");
    // The type is expected on the DELETE as well as on the POST, hence the method in the failure
    // text.
    EXPECT_EQ(line["headers"]["content-type"], "application/json") << line["method"];
  }
  EXPECT_EQ(lines[0]["target"], "/cron/api/v1/tasks");
  EXPECT_EQ(lines[0]["body"], sc::to_request_body(sample_spec()));
  EXPECT_EQ(lines[1]["method"], "DELETE");
  EXPECT_TRUE(log.has("sending vesko-cron request: POST " + hosted.base_url() + "/cron/api/v1/tasks"));
  EXPECT_TRUE(log.has("sending vesko-cron request: DELETE " + hosted.base_url() + "/cron/api/v1/tasks/task-1"));
}

TEST_F(CronFixture, AnIdIsOnePathSegmentWhateverItHolds) {
  // The update needs a scripted answer because the fake holds no such task: a 404 would make the
  // client create one and add a POST to the list. The delete needs none, as a 404 counts as done
  // there.
  hosted.script({{"routes", {{"PATCH /cron/api/v1/tasks/{id}", {{{"status", 200}, {"body", {{"id", "a/b?c"}}}}}},
                             {"POST /cron/api/v1/tasks/{id}/run-now", {{{"status", 200}, {"body", {{"ok", true}}}}}}}}});
  sc::upsert_scheduled_agent_task(cron, "a/b?c", sample_spec());
  sc::run_scheduled_agent_task_now(cron, "x y");
  // Left as it is, ".." would be a parent step that a URL parser may resolve, turning the delete
  // of one task into a request on another path. Escaped as %2E%2E it remains an id.
  sc::delete_scheduled_agent_task(cron, "..");
  EXPECT_EQ(task_requests(), (std::vector<std::string>{"PATCH /cron/api/v1/tasks/a%2Fb%3Fc",
                                                       "POST /cron/api/v1/tasks/x%20y/run-now",
                                                       "DELETE /cron/api/v1/tasks/%2E%2E"}));
}

TEST_F(CronFixture, CredentialsGoOnlyToHttpsOrLoopbackAndFailuresNameTheRequest) {
  CapturedLog log;
  {
    // The refusal comes before anything is sent, and is reported as a fault of the request, not of
    // the connection: request=true with connect=false.
    ScopedEnv plain("QUENLOR_VESKO_CRON_API_BASE_URL", "http://example.com");
    EXPECT_EQ(failure_of([&] { sc::list_cloud_tasks(cron); }),
              "failed to send vesko-cron GET http://example.com/api/v1/tasks: Refusing to send credentials to "
              "example.com over plain http; use an https address (plain http is allowed only to a loopback "
              "address); timeout=false, connect=false, request=true, status=none");
    EXPECT_TRUE(log.has("vesko-cron request failed: GET http://example.com/api/v1/tasks: Refusing"));
  }
  {
    // An empty base leaves an address with no host, so the call fails while still naming the
    // method and path it was for.
    ScopedEnv empty("QUENLOR_VESKO_CRON_API_BASE_URL", "");
    const std::string text = failure_of([&] { sc::list_cloud_tasks(cron); });
    EXPECT_EQ(text.rfind("failed to send vesko-cron GET /api/v1/tasks: ", 0), 0u) << text;
  }
  {
    // Loopback passes the plain http rule, so this gets as far as connecting. Nothing is expected
    // to listen on port 1, which gives connect=true and no status.
    ScopedEnv closed("QUENLOR_VESKO_CRON_API_BASE_URL", "http://127.0.0.1:1");
    const std::string text = failure_of([&] { sc::list_cloud_tasks(cron); });
    EXPECT_NE(text.find("; timeout=false, connect=true, request=false, status=none"), std::string::npos) << text;
  }
  EXPECT_TRUE(task_requests().empty());
}

TEST_F(CronFixture, UpdateAnswered404CreatesOnceAndOtherStatusesFail) {
  // Only a 404 means that the task is gone. After a 500 the task may still exist, and a create
  // would risk a second one for the same owner.
  hosted.script({{"routes", {{"PATCH /cron/api/v1/tasks/{id}", {{{"status", 500}, {"body", "boom"}}}}}}});
  EXPECT_EQ(failure_of([&] { sc::upsert_scheduled_agent_task(cron, "gone", sample_spec()); }),
            "vesko-cron returned HTTP 500 Internal Server Error: boom");
  EXPECT_EQ(task_requests(), (std::vector<std::string>{"PATCH /cron/api/v1/tasks/gone"})) << "no create after a 500";

  // The reset takes the scripted 500 away, so the next update gets the fake's own 404. The client
  // then needs a token issued after the reset.
  hosted.reset();
  cron.credentials.access_token = hosted.issue_access_token("user-1", "ann@example.com");
  const JsonValue record = sc::upsert_scheduled_agent_task(cron, "gone", sample_spec());
  EXPECT_EQ(record["id"], "task-1");
  EXPECT_EQ(task_requests(), (std::vector<std::string>{"PATCH /cron/api/v1/tasks/gone", "POST /cron/api/v1/tasks"}));
  const auto log = hosted.log();
  // The create that follows sends the same body as the refused update, so no setting is lost on
  // the way.
  EXPECT_EQ(log[0]["body"], log[1]["body"]);
  // An update of a task the service holds changes it in place.
  auto changed = sample_spec();
  changed.name = "Renamed";
  EXPECT_EQ(sc::upsert_scheduled_agent_task(cron, "task-1", changed)["name"], "Renamed");
  EXPECT_EQ(tasks().size(), 1u);
}

TEST_F(CronFixture, RepliesThatAreErrors) {
  // Replies listed for one route are given in turn: the first delete gets the 404 and the second
  // the 403. The POST and GET answers have good statuses but bodies that are not whole JSON, so
  // the failure must come from the parsing.
  hosted.script({{"routes",
                  {{"DELETE /cron/api/v1/tasks/{id}", {{{"status", 404}}, {{"status", 403}, {"body", "not yours"}}}},
                   {"POST /cron/api/v1/tasks", {{{"status", 201}, {"body", ""}}}},
                   {"GET /cron/api/v1/tasks", {{{"status", 200}, {"body", "[1,"}}}}}}});
  sc::delete_scheduled_agent_task(cron, "t1");  // 404: already gone
  EXPECT_EQ(failure_of([&] { sc::delete_scheduled_agent_task(cron, "t1"); }),
            "vesko-cron returned HTTP 403 Forbidden: not yours");
  const std::string empty = failure_of([&] { sc::upsert_scheduled_agent_task(cron, std::nullopt, sample_spec()); });
  EXPECT_EQ(empty.rfind("vesko-cron returned invalid JSON: ", 0), 0u) << empty;
  EXPECT_EQ(failure_of([&] { sc::list_cloud_tasks(cron); }).rfind("vesko-cron returned invalid JSON: ", 0), 0u);
}

TEST_F(CronFixture, RunNowAnswersTheServicesJson) {
  sc::upsert_scheduled_agent_task(cron, std::nullopt, sample_spec());
  EXPECT_EQ(sc::run_scheduled_agent_task_now(cron, "task-1"), j(R"({"ok":true,"task_id":"task-1","run_id":"run-1"})"));
  // Unlike an update or a delete, a run has no fallback for a missing task: the 404 is an error,
  // and the service's body is kept in its text.
  EXPECT_EQ(failure_of([&] { sc::run_scheduled_agent_task_now(cron, "nope"); }),
            R"(vesko-cron returned HTTP 404 Not Found: {"error":"no task nope","message":"no task nope"})");
}

TEST_F(CronFixture, ListingsIndexStringArgumentsByMemberTheLaterTaskWinning) {
  // Only t1, t2 and t4 reach the first listing: t3 has the other skill and the id of t5 is a
  // number. As t1 and t4 share w1, the result has two members, with t4 in the place t1 opened.
  put_task("t1", "eod-watchlist-refresh", j(R"({"watchlist_id":"w1"})"), j(R"({"name":"first"})"));
  put_task("t2", "eod-watchlist-refresh", j(R"({"watchlist_id":"w2"})"));
  put_task("t3", "day-trading-inplay", j(R"({"watchlist_id":"w1"})"));
  put_task("t4", "eod-watchlist-refresh", j(R"({"watchlist_id":"w1"})"), j(R"({"name":"later"})"));
  put_task("t5", "eod-watchlist-refresh", j(R"({"watchlist_id":7})"));
  const JsonValue listing = sc::list_cloud_eod_tasks(cron);
  ASSERT_EQ(listing.size(), 2u);
  EXPECT_EQ(listing.begin().key(), "w1") << "the later record keeps the earlier place";
  EXPECT_EQ(listing["w1"]["id"], "t4");
  EXPECT_EQ(listing["w2"]["id"], "t2");
  EXPECT_EQ(sc::list_cloud_day_trading_tasks(cron).size(), 1u);

  // Arguments the service gives as objects are not indexed.
  hosted.merge_state({{"cron", {{"tasks", HostedJson::array()}, {"config_args_as_object", true}}}});
  sc::upsert_scheduled_agent_task(cron, std::nullopt, sample_spec());
  // Confirms that the fake really stored an object; without this the empty listing below could
  // pass for some other reason.
  EXPECT_TRUE(tasks()[0]["config_args"].is_object());
  EXPECT_EQ(sc::list_cloud_eod_tasks(cron), JsonValue::object());
}

// The device is part of the body, so stamping it changes the key, and so does another device's
// stamp. A stored key thus tells whether the body it was taken from is still the current one.
TEST(ChangeKey, SixteenHexDigitsThatFollowEveryMemberOfTheBody) {
  sc::ScheduledAgentTaskSpec spec = sample_spec();
  const std::string key = sc::config_key(spec);
  EXPECT_EQ(key.size(), 16u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
  // With no workspace given, only the device is stamped, so the changed key is due to the device
  // alone.
  sc::stamp_owner(spec.config_args, std::nullopt, std::string("dev-A"));
  const std::string with_device = sc::config_key(spec);
  EXPECT_NE(with_device, key);
  sc::stamp_owner(spec.config_args, std::nullopt, std::string("dev-B"));
  EXPECT_NE(sc::config_key(spec), with_device);
  // The hash is over the compact text with minimal escaping.
  sc::ScheduledAgentTaskSpec text;
  text.name = "caf\xc3\xa9 \"q\"/\n";
  // The first 24 bytes run up to the closing quote of the name. The two bytes of the accented
  // letter and the slash stay as they are; only the quotes and the line break are escaped. Any
  // other escaping would change the hash.
  EXPECT_EQ(sc::compact_json(sc::to_request_body(text)).substr(0, 24), "{\"name\":\"caf\xc3\xa9 \\\"q\\\"/\\n\"");
  // The number 1.0 must not shrink to 1, since that too would give a different text and so a
  // different key.
  EXPECT_EQ(sc::compact_json(j(R"({"a":1,"b":1.0,"c":0.1})")), R"({"a":1,"b":1.0,"c":0.1})");
}

TEST(OwnerStamp, ReplacesInPlaceAppendsNewAndSkipsAMissingDevice) {
  JsonValue args = j(R"({"workspace":"old","watchlist_id":"w1"})");
  // The order matters as well as the values: the workspace keeps its first place and the device
  // goes to the end. As the key is taken over the text, moving a member would look like a change.
  sc::stamp_owner(args, std::string("w2"), std::string("dev-A"));
  EXPECT_EQ(args.dump(), R"({"workspace":"w2","watchlist_id":"w1","device":"dev-A"})");
  JsonValue bare = j(R"({"watchlist_id":"w1"})");
  sc::stamp_owner(bare, std::nullopt, std::nullopt);
  EXPECT_EQ(bare.dump(), R"({"watchlist_id":"w1"})");
  JsonValue not_object = j("[1]");
  // Arguments that are an array have no members to stamp and are left untouched rather than
  // replaced by an object.
  sc::stamp_owner(not_object, std::string("w"), std::string("d"));
  EXPECT_EQ(not_object.dump(), "[1]");
}

TEST(Readers, ConfigArgsTaskIdsAndNonBlankStrings) {
  // The arguments may arrive as an object or as JSON text. Text that parses is taken even when it
  // holds an array, while broken text, a number or a missing member gives nothing.
  EXPECT_EQ(sc::task_config_args(j(R"({"config_args":{"a":1}})")), j(R"({"a":1})"));
  EXPECT_EQ(sc::task_config_args(j(R"({"config_args":"[1,2]"})")), j("[1,2]"));
  EXPECT_FALSE(sc::task_config_args(j(R"({"config_args":"{oops"})")));
  EXPECT_FALSE(sc::task_config_args(j(R"({"config_args":3})")));
  EXPECT_FALSE(sc::task_config_args(j(R"({})")));
  const JsonValue listing = j(R"({"w1":{"id":""},"w2":{"id":5}})");
  // An empty id is still a string and is returned as such, so a caller that needs a usable id has
  // to check for that itself.
  EXPECT_EQ(sc::cloud_task_id_for(&listing, "w1"), "");
  EXPECT_FALSE(sc::cloud_task_id_for(&listing, "w2"));
  EXPECT_FALSE(sc::cloud_task_id_for(nullptr, "w1"));
  // Blankness is judged without the surrounding spaces, yet the value comes back with them;
  // trimming is left to the caller.
  EXPECT_EQ(sc::string_at(j(R"({"t":" a "})"), "t"), " a ");
  EXPECT_FALSE(sc::string_at(j(R"({"t":" \t "})"), "t"));
  EXPECT_FALSE(sc::string_at(j(R"({"t":1})"), "t"));
}

}  // namespace
}  // namespace schedule_testing
