// The account's, usage's and notifications' commands in an application
// against fake-hosted: arguments, events, the application state, the scope
// switch and sign-out's steps, the requests each sends, and the daemon.
#include <fstream>
#include <future>
#include <iterator>

#include "account_fixture.h"
#include "app/account/account_commands.h"
#include "app/notification/notification_client.h"
#include "app/notification/notification_daemon.h"
#include "app/shell/dispatcher.h"
#include "app/shell/state/app_state.h"
#include "app/usage/usage_commands.h"
#include "../app_test_support.h"
#include "support/captured_log.h"

namespace quenlor::app {
namespace {

using account_testing::FakeHosted;
using account_testing::HostedJson;
using codec::JsonValue;

// The steps the fixture's hooks report, in the order they ran. The lock lets a hook add a step
// while the test reads, and all() returns a copy, so comparing it needs no lock.
struct Journal {
  std::mutex mutex;
  std::vector<std::string> steps;
  void add(std::string step) {
    std::lock_guard held(mutex);
    steps.push_back(std::move(step));
  }
  void clear() {
    std::lock_guard held(mutex);
    steps.clear();
  }
  std::vector<std::string> all() {
    std::lock_guard held(mutex);
    return steps;
  }
};

// An application with the account, usage and notification commands, talking to a fake server. The
// scope and agent hooks only write to the journal, which shows their order and arguments without
// real folders or a book. The order of the members matters: the settings come from `hosted`, and
// destruction runs backwards, so the state and the application go before the settings and the
// server they use.
struct CommandsFixture : ::testing::Test {
  FakeHosted hosted;
  std::vector<std::unique_ptr<test_support::ScopedEnv>> env = hosted.export_settings();
  test_support::TempFolder home;
  std::shared_ptr<keyring::MemoryKeyringStore> keychain = std::make_shared<keyring::MemoryKeyringStore>();
  std::shared_ptr<Journal> journal = std::make_shared<Journal>();
  std::unique_ptr<app_testing::TestApp> t;
  std::shared_ptr<AppState> state;

  void SetUp() override {
    auto services = std::make_shared<AppServices>();
    auto commands = std::make_shared<CommandRegistry>();
    AccountOptions options;
    options.keychain = [k = keychain] { return k; };
    options.home = home.path();
    install_account(*services, *commands, options);
    install_usage(*commands);
    install_notification_commands(*commands);
    install_notification_daemon(*commands);
    // The hooks are coroutines, and a coroutine reads a lambda's captures from the closure itself,
    // not from its own frame: the closure kept in `services` has to outlive a running step. Each
    // holds its own share of the journal.
    services->user_scope.refresh_user_scoped_paths = [j = journal](App&, AppState&,
                                                                    std::string scope) -> boost::asio::awaitable<void> {
      j->add("paths " + scope);
      co_return;
    };
    services->user_scope.refresh_user_scoped_vesko_book_db =
        [j = journal](App&, std::string scope, std::shared_ptr<const MasterKey> key) -> boost::asio::awaitable<void> {
      // A null key means the scope is opened without one, as sign-out does.
      j->add("book " + scope + (key ? " with key" : " without key"));
      co_return;
    };
    services->stop_all_agent_sessions = [j = journal](App&) -> boost::asio::awaitable<void> {
      j->add("agents stopped");
      co_return;
    };
    t = std::make_unique<app_testing::TestApp>(services, commands);
    state = std::make_shared<AppState>();
    // make_auth needs the application, so the state can be completed only after TestApp exists; it
    // is handed to the application last, with `auth` already set. The fixture keeps its share to
    // look at what the commands changed.
    state->auth = services->make_auth(t->app);
    t->app.manage(state);
  }

  // The answer of a command: ok and its value (or the error).
  std::pair<bool, JsonValue> invoke(const std::string& command, JsonValue args = JsonValue::object()) {
    return t->invoke(command, std::move(args));
  }
  JsonValue ok(const std::string& command, JsonValue args = JsonValue::object()) {
    return t->ok(command, std::move(args));
  }
  std::string error(const std::string& command, JsonValue args = JsonValue::object()) {
    return t->error(command, std::move(args));
  }
  // Asks for a code and then redeems it. On a fresh fake server the result is "user-1" with
  // "access-token-1", which the tests below rely on.
  void sign_in(const std::string& email = "ann@example.com") {
    ok("auth_send_otp_email", {{"email", email}});
    ok("auth_verify_otp_email", {{"email", email}, {"token", "123456"}});
  }
};

// Goes from signed out to signed in and checks each trace this leaves: the state, the keychain,
// the hooks and the event.
TEST_F(CommandsFixture, ASignInSetsTheUserSwitchesTheScopeAndTellsTheView) {
  EXPECT_EQ(ok("auth_get_state")["is_authenticated"], false);
  EXPECT_EQ(error("auth_get_access_token"), "AUTH_SESSION_EXPIRED");
  sign_in();
  EXPECT_EQ(state->active_user_id.read(), "user-1");
  ASSERT_TRUE(state->master_key.read());
  // The entry is named after the user id with "_mk" added and holds the key as hexadecimal text.
  EXPECT_EQ(keychain->load("quenlor", "user-1_mk"), state->master_key.read()->hex());
  // The paths must move to the user before the book opens there. Comparing the whole list also
  // shows that the switch happens once and stops no agents.
  EXPECT_EQ(journal->all(), (std::vector<std::string>{"paths user-1", "book user-1 with key"}));
  const auto events = t->sink->named("auth_state_changed");
  ASSERT_EQ(events.size(), 1u);
  // The event carries the same value as auth_get_state, so the view may use either.
  EXPECT_EQ(events[0].payload, ok("auth_get_state"));
  EXPECT_EQ(ok("auth_get_access_token"), "access-token-1");
  EXPECT_TRUE(t->sink->named("auth_state_changed").size() == 1) << "sending a code emits nothing";
}

TEST_F(CommandsFixture, AFailedKeyStepSendsNoEventAndAMissingArgumentIsNamed) {
  // The code itself is accepted; the scripted 409 refuses the key step that follows.
  hosted.script({{"routes", {{"POST /app/user/local-key", {{{"status", 409}}}}}}});
  ok("auth_send_otp_email", {{"email", "ann@example.com"}});
  EXPECT_EQ(error("auth_verify_otp_email", {{"email", "ann@example.com"}, {"token", "123456"}}),
            "POST /user/local-key failed with status 409 Conflict");
  EXPECT_TRUE(t->sink->named("auth_state_changed").empty());
  // No user and no session file may remain, or the next start would find a sign-in without its
  // key.
  EXPECT_EQ(state->active_user_id.read(), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(home / ".quenlor/auth/user-1_session.enc"));
  // "email" is there and "password" is not; the message must name the missing argument and the
  // command.
  EXPECT_EQ(error("auth_login_email_password", {{"email", "a"}}),
            "invalid args `password` for command `auth_login_email_password`: command auth_login_email_password "
            "missing required key password");
}

// The event comes after the state has changed, so a refused event gives an error although the user
// is active. A caller cannot read such an error as "not signed in"; compare the failed key step
// above, which leaves nothing behind.
TEST_F(CommandsFixture, AWindowThatRefusesTheEventFailsTheSignInAfterItHappened) {
  t->sink->refuse(true);
  ok("auth_send_otp_email", {{"email", "ann@example.com"}});
  EXPECT_EQ(error("auth_verify_otp_email", {{"email", "ann@example.com"}, {"token", "123456"}}), "the window is gone");
  EXPECT_EQ(state->active_user_id.read(), "user-1");
}

TEST_F(CommandsFixture, SignOutRunsItsStepsInOrderAndEmitsTheSignedOutState) {
  sign_in();
  ok("auth_mark_onboarding_seen");
  EXPECT_TRUE(has_onboarded_marker(t->app, "user-1"));
  // One marker lies under the data folder and one under the configuration folder.
  EXPECT_EQ(onboarded_marker_paths(t->app, "user-1").size(), 2u);
  EXPECT_FALSE(ok("auth_get_state")["is_new_user"].get<bool>());
  // Clears what the sign-in recorded, so the exact lists and counts below belong to the sign-out
  // alone.
  t->sink->clear();
  journal->clear();
  EXPECT_TRUE(ok("auth_logout").is_null()) << "without a window the badge's failure is ignored";
  // The agents stop before the book is switched away from the user's scope, and the anonymous
  // scope gets no key. The paths hook is not part of a sign-out.
  EXPECT_EQ(journal->all(), (std::vector<std::string>{"agents stopped", "book anonymous without key"}));
  EXPECT_EQ(state->active_user_id.read(), std::nullopt);
  EXPECT_EQ(state->master_key.read(), nullptr);
  // An empty keychain shows that the master key's entry went too.
  EXPECT_EQ(keychain->size(), 0u);
  const auto events = t->sink->named("auth_state_changed");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload["is_authenticated"], false);
  EXPECT_TRUE(events[0].payload["user_id"].is_null());
  // Signed out already: nothing to remove, the event all the same.
  EXPECT_TRUE(ok("auth_logout").is_null());
  // The sink was not cleared in between: one event from each sign-out.
  EXPECT_EQ(t->sink->named("auth_state_changed").size(), 2u);
}

TEST_F(CommandsFixture, OnboardingWithoutAUserWritesNoMarker) {
  // Succeeds with null rather than failing, as there is no user whose folder could hold a marker;
  // the refresh below needs a session and does fail.
  EXPECT_TRUE(ok("auth_mark_onboarding_seen").is_null());
  EXPECT_FALSE(std::filesystem::exists(t->folder / "data" / "users"));
  EXPECT_EQ(error("auth_refresh_profile"), "AUTH_SESSION_EXPIRED");
}

// Each marker is tried whatever became of the other; any entry counts.
TEST_F(CommandsFixture, AMarkerThatCannotBeWrittenLeavesTheOtherToCount) {
  const auto data = t->app.folders().data, config = t->app.folders().config;
  std::filesystem::create_directories(data);
  // A plain file named "users" makes creating a folder below it fail, whatever rights the test
  // runs with.
  std::ofstream(data / "users") << "a file where the folder would go";
  // Looking for a marker through a path that runs into a file must answer no, not throw.
  EXPECT_FALSE(has_onboarded_marker(t->app, "user-1"));
  sign_in();
  ok("auth_mark_onboarding_seen");
  EXPECT_FALSE(std::filesystem::exists(data / "users/user-1/.onboarded"));
  // The data marker could not be written, so the one in the configuration folder has to carry the
  // answer alone.
  std::ifstream written(config / "users/user-1/.onboarded");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "1");
  EXPECT_TRUE(has_onboarded_marker(t->app, "user-1"));
  ok("auth_mark_onboarding_seen");
  EXPECT_TRUE(has_onboarded_marker(t->app, "user-1")) << "marking twice rewrites the same marker";

  // A folder in the marker's place: only its existence is tested, not its kind or content.
  std::filesystem::create_directories(config / "users/user-2/.onboarded");
  EXPECT_TRUE(has_onboarded_marker(t->app, "user-2")) << "an entry of any kind";
  EXPECT_TRUE(onboarded_marker_paths(t->app, "../x").empty()) << "an id that would leave its folder";
}

TEST_F(CommandsFixture, TheServiceRootDropsSlashesAndAFinalV1) {
  const struct {
    std::optional<std::string> set;
    std::string root;
  } cases[] = {{std::nullopt, "https://api.quenlor.com"},
               {"", "https://api.quenlor.com"},
               {"  ", "https://api.quenlor.com"},
               {"https://x.test/v1/", "https://x.test"},
               {"https://x.test/api//", "https://x.test/api"},
               {"/v1", ""}};
  for (const auto& c : cases) {
    // Overrides the fixture's own setting for one turn of the loop.
    test_support::ScopedEnv base("QUENLOR_BASE_URL", c.set);
    EXPECT_EQ(vesko_workers_base_url(), c.root) << c.set.value_or("(unset)");
  }
}

TEST_F(CommandsFixture, UsageAndPreferencesPassTheServersAnswersOn) {
  EXPECT_EQ(error("usage_get_usage_stats"), "AUTH_SESSION_EXPIRED");
  EXPECT_TRUE(hosted.log_of("GET /api/usage-stats").empty()) << "nothing is sent signed out";
  sign_in();
  const JsonValue stats = ok("usage_get_usage_stats");
  // Exactly five members, so a field added to or lost from the answer fails here.
  EXPECT_EQ(stats.size(), 5u);
  EXPECT_EQ(stats["credits_available"], true);
  const auto sent = hosted.log_of("GET /api/usage-stats")[0];
  EXPECT_EQ(sent["headers"]["x-quenlor-email"], "ann@example.com");
  EXPECT_EQ(sent["headers"]["authorization"], "Bearer access-token-1");
  EXPECT_EQ(ok("usage_get_preferences"), JsonValue({{"share_data_for_improvement", false}}));
  // The scripted answer says true while the command below sends false, which tells the server's
  // value from an echo of the argument.
  hosted.script({{"routes", {{"POST /api/preferences", {{{"body", {{"share_data_for_improvement", true}}}}}}}}});
  EXPECT_EQ(ok("usage_set_preferences", {{"shareDataForImprovement", false}}),
            JsonValue({{"share_data_for_improvement", true}}))
      << "the server's value, not the one asked for";
  // Comparing the text pins the whole body: the e-mail is added, and the camel-case argument goes
  // out under its snake-case name.
  EXPECT_EQ(hosted.log_of("POST /api/preferences")[0]["body"].dump(),
            R"({"email":"ann@example.com","share_data_for_improvement":false})");
  // A text where a boolean belongs is refused, not converted.
  EXPECT_NE(error("usage_set_preferences", {{"shareDataForImprovement", "yes"}}).find("invalid args"), std::string::npos);
}

TEST_F(CommandsFixture, UsageFailuresAreOneSentenceAndTheCauseIsLogged) {
  sign_in();
  CapturedLog log(log::Level::warn);
  // Three kinds of failure: a good status whose body lacks fields, an error status with a body,
  // and one without. The view gets a fixed sentence each time; the status and the body go to the
  // log only.
  hosted.script({{"routes",
                  {{"GET /api/usage-stats", {{{"body", {{"current_period_start", 1}}}}}},
                   {"GET /api/preferences", {{{"status", 500}, {"body", "boom"}}}},
                   {"POST /api/preferences", {{{"status", 502}}}}}}});
  EXPECT_EQ(error("usage_get_usage_stats"), "Failed to load usage.");
  EXPECT_TRUE(log.has("usage-stats invalid response: error decoding response body: missing field"));
  EXPECT_TRUE(log.has(R"(body={"current_period_start":1})"));
  EXPECT_EQ(error("usage_get_preferences"), "Failed to load privacy settings.");
  EXPECT_TRUE(log.has("preferences GET failed: status=500 Internal Server Error body=boom"));
  EXPECT_EQ(error("usage_set_preferences", {{"shareDataForImprovement", true}}), "Failed to update privacy preference.");
  EXPECT_TRUE(log.has("preferences POST failed: status=502 Bad Gateway"));
}

TEST_F(CommandsFixture, APageAsksForItsLimitAndEncodesItsQuery) {
  // The plus sign in the address makes the encoding visible: sent bare in a query it would be read
  // as a blank, so it must go out as %2B.
  ok("auth_send_otp_email", {{"email", "a+b@example.com"}});
  ok("auth_verify_otp_email", {{"email", "a+b@example.com"}, {"token", "123456"}});
  ok("fetch_notifications_page");
  // 500 is lowered to 100, "beforeId" becomes "before_id", and the blank in "n 1" becomes a plus
  // sign. Without a limit the page asks for 20.
  ok("fetch_notifications_page", {{"limit", 500}, {"state", "unread"}, {"before", 1700000000}, {"beforeId", "n 1"}});
  // Zero has no lower bound applied and is sent as it is.
  ok("fetch_notifications_page", {{"limit", 0}});
  const auto pages = hosted.log_of("GET /notify/notifications/user-1");
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0]["target"], "/notify/notifications/user-1?email=a%2Bb%40example.com&limit=20");
  EXPECT_EQ(pages[1]["target"],
            "/notify/notifications/user-1?email=a%2Bb%40example.com&limit=100&state=unread&before=1700000000&before_id=n+1");
  EXPECT_EQ(pages[2]["query"]["limit"], "0");
  EXPECT_EQ(pages[0]["headers"]["content-type"], "application/json");
  // The status is not looked at: only a body that is not JSON, as in the next script, fails the
  // command.
  hosted.script({{"routes", {{"GET /notify/notifications/user-1", {{{"status", 500}, {"body", {{"error", "x"}}}}}}}}});
  EXPECT_EQ(ok("fetch_notifications_page"), JsonValue({{"error", "x"}})) << "an error status with JSON is the page";
  hosted.script({{"routes", {{"GET /notify/notifications/user-1", {{{"body", "not json"}}}}}}});
  // rfind with position 0 tests for a prefix, which leaves the parser's own wording open.
  EXPECT_EQ(error("fetch_notifications_page").rfind("Failed to parse notifications page: ", 0), 0u);
}

TEST_F(CommandsFixture, StateChangesSendTheirBodiesOrNothing) {
  // "All" is no state a notification can be set to, so the command ends successfully before it
  // asks for credentials; "Read" gets that far and fails signed out.
  EXPECT_TRUE(ok("set_notification_state", {{"notificationId", "n1"}, {"state", "All"}}).is_null());
  EXPECT_EQ(error("set_notification_state", {{"notificationId", "n1"}, {"state", "Read"}}),
            "Missing authentication information: AUTH_SESSION_EXPIRED");
  // The names are case-sensitive, and the argument is refused before any credentials are looked
  // for.
  EXPECT_NE(error("set_notification_state", {{"notificationId", "n1"}, {"state", "read"}}).find("invalid args `state`"),
            std::string::npos);
  sign_in();
  // An id with a slash would split into two path segments if it were sent bare.
  hosted.merge_state({{"notify", {{"notifications", {{"user-1", {{{"id", "a/b"}, {"state", "unread"}}}}}}}}});
  // The other accepted spelling of a state: an object with the name as its only key and null as
  // its value.
  ok("set_notification_state", {{"notificationId", "a/b"}, {"state", {{"Read", nullptr}}}});
  // The log is keyed by the decoded path, while "target" keeps the raw one; the %2F there shows
  // that the id travelled as one segment.
  const auto one = hosted.log_of("POST /notify/notifications/a/b/state");
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0]["target"], "/notify/notifications/a%2Fb/state");
  EXPECT_EQ(one[0]["body"].dump(), R"({"state":"read","email":"ann@example.com"})");
  EXPECT_EQ(one[0]["headers"]["content-type"], "application/json") << "one content type, not two";
  EXPECT_EQ(hosted.state()["notify"]["notifications"]["user-1"][0]["state"], "read");

  // Changing a state to itself sends nothing.
  EXPECT_TRUE(ok("set_all_notifications_state", {{"initState", "Unread"}, {"newState", "Unread"}}).is_null());
  EXPECT_TRUE(hosted.log_of("POST /notify/notifications/user-1/all").empty());
  // From "All" the body carries no "initState"; from a single state it does.
  ok("set_all_notifications_state", {{"initState", "All"}, {"newState", "Read"}});
  ok("set_all_notifications_state", {{"initState", "Read"}, {"newState", "Archived"}});
  const auto all = hosted.log_of("POST /notify/notifications/user-1/all");
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]["body"].dump(), R"({"state":"read","email":"ann@example.com"})");
  EXPECT_EQ(all[1]["body"].dump(), R"({"initState":"read","state":"archived","email":"ann@example.com"})");

  std::vector<std::string> ids;
  // 1001 ids make chunks of 500, 500 and 1: the second starts at n500 and the third holds only
  // n1000.
  for (int i = 0; i < 1001; ++i) ids.push_back("n" + std::to_string(i));
  ok("set_notifications_state_batch", {{"notificationIds", ids}, {"state", "Read"}});
  // An empty list adds no request, so the count below stays at three.
  ok("set_notifications_state_batch", {{"notificationIds", JsonValue::array()}, {"state", "Read"}});
  const auto batches = hosted.log_of("POST /notify/notifications/batch/state");
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_EQ(batches[0]["body"]["ids"].size(), 500u);
  EXPECT_EQ(batches[1]["body"]["ids"][0], "n500");
  EXPECT_EQ(batches[2]["body"]["ids"], JsonValue({"n1000"}));
  EXPECT_EQ(batches[0]["status"], 200) << "the literal route wins over {id}/state";

  hosted.script({{"routes", {{"POST /notify/notifications/{id}/state", {{{"status", 503}}}},
                             {"POST /notify/notifications/batch/state", {{{"status", 404}}}}}}});
  EXPECT_EQ(error("set_notification_state", {{"notificationId", "n1"}, {"state", "Read"}}),
            "Failed to update notification state: HTTP 503 Service Unavailable");
  EXPECT_EQ(error("set_notifications_state_batch", {{"notificationIds", ids}, {"state", "Read"}}),
            "Failed to update notification batch: HTTP 404 Not Found");
  // Three requests from before and one now: the first chunk's 404 ends the command, and the other
  // two chunks stay unsent.
  EXPECT_EQ(hosted.log_of("POST /notify/notifications/batch/state").size(), 4u) << "later chunks are not sent";
}

TEST(NotificationRecords, DefaultsAndMissingFields) {
  // Only two fields are given. The others read as empty, false and null, and writing names all of
  // them, null included.
  const auto response = codec::read_json_text<NotificationResponse>(R"({"notifications":[],"unread_total":3})");
  EXPECT_EQ(codec::to_json_text(response),
            R"({"notifications":[],"unread_total":3,"unread_ids":[],"unread_ids_complete":false,"unread_ids_oldest_at":null})");
  // Lacks "message_attributes", which is required, and "avatar", which is not; only the first may
  // be reported.
  const std::string n = R"({"id":"1","name":"n","message":"m","type":"t","created_at":"c","content_by_type":"x","state":"unread"})";
  try {
    codec::read_json_text<Notification>(n);
    ADD_FAILURE();
  } catch (const codec::CodecError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("missing field `message_attributes`", 0), 0u) << e.what();
  }
  // Cuts off the closing brace and puts it back after the added field.
  const auto read = codec::read_json_text<Notification>(n.substr(0, n.size() - 1) + R"(,"message_attributes":"{}"})");
  EXPECT_EQ(read.avatar, std::nullopt);
  EXPECT_NE(codec::to_json_text(read).find(R"("avatar":null)"), std::string::npos);
  // Form encoding keeps letters, digits and * - . _, turns a blank into a plus sign and escapes
  // the rest, "~" included.
  EXPECT_EQ(form_encode("a b+c@d*-._~"), "a+b%2Bc%40d*-._%7E");
  // The text is read as UTC. Only this exact form gives a cursor: the variant with "T" and "Z"
  // does not, and 30 February is refused, not rolled over into March.
  EXPECT_EQ(notification_cursor_seconds("2025-03-01 10:00:00"), 1740823200);
  EXPECT_EQ(notification_cursor_seconds("2025-03-01T10:00:00Z"), std::nullopt);
  EXPECT_EQ(notification_cursor_seconds("2025-02-30 10:00:00"), std::nullopt);
  // The order is poll, first, retry, in milliseconds. The unreadable third entry falls back to its
  // default of 5000 without spoiling the other two.
  const auto waits = NotificationWaits::from_setting("100,20,x");
  EXPECT_EQ(waits.poll.count(), 100);
  EXPECT_EQ(waits.first.count(), 20);
  EXPECT_EQ(waits.retry.count(), 5000);
}

TEST_F(CommandsFixture, TheDaemonPollsForWhoeverIsSignedInAndStopsOnce) {
  // A poll period of 400 ms, with 50 ms for the first wait and for retries.
  test_support::ScopedEnv waits("QUENLOR_NOTIFY_WAITS_MS", "400,50,50");
  CapturedLog log;
  EXPECT_EQ(error("stop_notification_daemon_command"), "Notification daemon is not running");
  EXPECT_TRUE(ok("start_notification_daemon_command").is_null());
  EXPECT_TRUE(ok("start_notification_daemon_command").is_null());
  // Three times the first wait, so a daemon that asked without a user would show up in the log.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_TRUE(hosted.log_of("GET /notify/notifications/user-1").empty()) << "signed out: no request";
  // Stored before the sign-in, so that the first poll already finds both: n2, newer and unread,
  // and n1, older and read.
  hosted.merge_state({{"notify",
                       {{"notifications",
                         {{"user-1",
                           {{{"id", "n2"}, {"name", "n"}, {"message", "m"}, {"message_attributes", "{}"}, {"type", "t"},
                             {"created_at", "2025-03-01 10:00:00"}, {"content_by_type", "{}"}, {"state", "unread"}},
                            {{"id", "n1"}, {"name", "n"}, {"message", "m"}, {"message_attributes", "{}"}, {"type", "t"},
                             {"created_at", "2025-02-01 10:00:00"}, {"content_by_type", "{}"}, {"state", "read"}}}}}}}}});
  sign_in();
  ASSERT_TRUE(t->sink->wait_for(3)) << "auth_state_changed and two answers";
  // Waits for the second request for about two seconds at most, instead of trusting one fixed
  // pause.
  for (int i = 0; i < 100 && hosted.log_of("GET /notify/notifications/user-1").size() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const auto polls = hosted.log_of("GET /notify/notifications/user-1");
  ASSERT_GE(polls.size(), 2u);
  EXPECT_EQ(polls[0]["target"], "/notify/notifications/user-1?email=ann%40example.com");
  // The cursor 1740823200 is n2's creation time, 2025-03-01 10:00:00 UTC, the newest in the first
  // answer.
  EXPECT_EQ(polls[1]["target"], "/notify/notifications/user-1?email=ann%40example.com&state=unread&after=1740823200")
      << "the first success is followed at once by the unread ones after the cursor";
  const auto events = t->sink->named("new_notifications");
  // At least one, not an exact count: the daemon goes on polling while the test looks.
  ASSERT_GE(events.size(), 1u);
  EXPECT_EQ(events[0].payload["notifications"].size(), 2u);
  // Counts n2 alone, although both notifications are in the list.
  EXPECT_EQ(events[0].payload["unread_total"], 1);
  EXPECT_TRUE(ok("stop_notification_daemon_command").is_null());
  EXPECT_EQ(error("stop_notification_daemon_command"), "Notification daemon is not running");
  // The second stop already fails while the daemon may still be winding down, so its last log line
  // is waited for.
  for (int i = 0; i < 50 && !log.has("Notification daemon stopped"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(log.containing("Notification daemon stopped").size(), 1u);
  EXPECT_EQ(log.containing("Notification daemon started").size(), 1u) << "the second start did nothing";
}

TEST_F(CommandsFixture, TheDaemonRetriesFailedFetchesFiveTimes) {
  // The poll period of 100 seconds is far longer than the test, so any request after the last
  // retry would be a fault of the retry count.
  test_support::ScopedEnv waits("QUENLOR_NOTIFY_WAITS_MS", "100000,20,20");
  CapturedLog log;
  sign_in();
  // The replies are used in order: one good answer, six broken connections, one more good answer.
  // The first success is followed at once by a second request, which fails, and five retries fail
  // after it: six failures, seven requests in all.
  HostedJson replies = HostedJson::array();
  replies.push_back({{"body", {{"notifications", HostedJson::array()}, {"unread_total", 0}}}});
  for (int i = 0; i < 6; ++i) replies.push_back({{"drop", true}, {"body", "xxxxxxxx"}});
  replies.push_back({{"body", {{"notifications", HostedJson::array()}, {"unread_total", 0}}}});
  hosted.script({{"routes", {{"GET /notify/notifications/user-1", replies}}}});
  ok("start_notification_daemon_command");
  for (int i = 0; i < 200 && !log.has("Max retries reached"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(log.has("Retry attempt 5 of 5"));
  EXPECT_TRUE(log.has("Max retries reached, reverting to normal interval"));
  EXPECT_EQ(log.containing("Failed to fetch notifications").size(), 6u);
  // Several retry waits of 20 ms long; one more retry would fetch the eighth reply and make the
  // count below 8.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(hosted.log_of("GET /notify/notifications/user-1").size(), 7u) << "then the long poll period";
  ok("stop_notification_daemon_command");
}

// An error object is no NotificationResponse: nothing is sent to the view
// and the daemon stays in its first phase (every state, no cursor). A stop
// while a request hangs ends the daemon at once, and no event follows.
TEST_F(CommandsFixture, TheDaemonSendsNothingForAnAnswerThatDoesNotReadAndStopsMidRequest) {
  test_support::ScopedEnv waits("QUENLOR_NOTIFY_WAITS_MS", "100000,20,20");
  CapturedLog log;
  sign_in();
  const HostedJson refused = {{"status", 500}, {"body", {{"error", "busy"}}}};
  // Two answers that are JSON but no notification list, then a request that stays open until the
  // stop.
  hosted.script({{"routes", {{"GET /notify/notifications/user-1", {refused, refused, {{"hang", true}}}}}}});
  ok("start_notification_daemon_command");
  for (int i = 0; i < 250 && hosted.log_of("GET /notify/notifications/user-1").size() < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const auto polls = hosted.log_of("GET /notify/notifications/user-1");
  ASSERT_EQ(polls.size(), 3u);
  // Neither "state" nor "after" appears in any of the three, so an unreadable answer did not move
  // the daemon on.
  for (const auto& poll : polls) EXPECT_EQ(poll["target"], "/notify/notifications/user-1?email=ann%40example.com");
  EXPECT_EQ(log.containing("Failed to parse NotificationResponse").size(), 2u);
  EXPECT_FALSE(log.has("Retry attempt")) << "an answer that does not read is no failed fetch";

  const auto stopping = std::chrono::steady_clock::now();
  EXPECT_TRUE(ok("stop_notification_daemon_command").is_null());
  // The stop command may answer before the daemon has ended, so the log line is awaited, for about
  // two seconds at most.
  for (int i = 0; i < 100 && !log.has("Notification daemon stopped"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(log.has("Notification daemon stopped"));
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(5)) << "the hanging request was dropped";
  EXPECT_TRUE(t->sink->named("new_notifications").empty());
}

// Nobody signed in: the application state's three stand-in texts (token,
// user id, e-mail) are used when all three are there, without the cursor.
TEST_F(CommandsFixture, TheDaemonFallsBackToTheStandInCredentialsWhenNobodyIsSignedIn) {
  test_support::ScopedEnv waits("QUENLOR_NOTIFY_WAITS_MS", "100000,20,20");
  CapturedLog log;
  // The fake server issues this token itself, so it accepts the daemon's requests although no
  // sign-in took place.
  const std::string token = hosted.issue_access_token("user-9", "zed@example.com");
  // The order must match extra_texts: token, user id, e-mail.
  const std::string texts[] = {token, "user-9", "zed@example.com"};
  for (std::size_t i = 0; i < 3; ++i) {
    // The test is no coroutine and cannot await the lock. It is free, as the daemon has not
    // started, and `held` gives it back at the end of each turn so that the daemon can read the
    // text.
    auto held = state->extra_texts[i].try_lock();
    ASSERT_TRUE(held);
    **held = texts[i];
  }
  ok("start_notification_daemon_command");
  for (int i = 0; i < 250 && t->sink->named("new_notifications").size() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ok("stop_notification_daemon_command");
  const auto events = t->sink->named("new_notifications");
  ASSERT_GE(events.size(), 2u);
  // user-9 has no notifications: an answer that reads is passed to the view even when it is empty.
  EXPECT_EQ(events[0].payload["unread_total"], 0);
  const auto polls = hosted.log_of("GET /notify/notifications/user-9");
  ASSERT_GE(polls.size(), 2u);
  EXPECT_EQ(polls[0]["headers"]["authorization"], "Bearer " + token);
  // After a signed-in user's first success this request would carry "state" and "after"; here it
  // repeats the first one.
  EXPECT_EQ(polls[1]["target"], "/notify/notifications/user-9?email=zed%40example.com")
      << "the stand-in never ends the first phase: every state, at its short wait";
  EXPECT_FALSE(log.has("Notification response: ")) << "the stand-in's cycles log nothing of their own";
}

}  // namespace
}  // namespace quenlor::app
