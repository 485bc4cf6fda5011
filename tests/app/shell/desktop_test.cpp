// The desktop around the view over the headless window layer: the desktop
// commands, the attention notices and their clock, the application menu
// with its routing, the run events and the settings store plugin.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <type_traits>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/app_test_support.h"
#include "app/shell/attention/attention.h"
#include "app/shell/desktop_commands.h"
#include "app/shell/dispatcher.h"
#include "app/shell/menu/app_menu.h"
#include "app/shell/menu/menu_events.h"
#include "app/shell/menu/recent_docs.h"
#include "app/shell/run_events.h"
#include "app/shell/settings_store.h"
#include "app/shell/window/headless_window_layer.h"
#include "common/uuid.h"
#include "support/captured_log.h"
#include "support/golden_files.h"

namespace {

namespace fs = std::filesystem;
using namespace quenlor::app;
using app_testing::JsonValue;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Fault = HeadlessWindowLayer::Fault;

// TestApp takes the registry when it is constructed, so every command the tests call has to be
// bound here first. The store plugin's commands share the registry under names that begin with
// `plugin:store|`.
std::shared_ptr<CommandRegistry> desktop_commands() {
  auto commands = std::make_shared<CommandRegistry>();
  bind_desktop_commands(*commands);
  add_store_plugin(*commands);
  return commands;
}

// What a command replied: its result when `ok` is true, otherwise the error, which the tests read
// as text.
struct Answer {
  bool ok = false;
  JsonValue value;
};

// An application with the headless window set up as `quenlor ipc` has it,
// its main thread running on a thread of its own, and a clock of the
// test's for the pending attention.
class Desktop {
 public:
  // Without `with_window` no window layer is installed. A test then either checks the answers
  // given in that state or installs a layer of its own before it calls layer().
  explicit Desktop(std::shared_ptr<AppServices> services = nullptr, bool with_window = true)
      : t_(std::move(services), desktop_commands()), loop_([this] { t_.app.main_thread().run(); }) {
    // The clock is read through now_ at each use instead of being copied, so advance() also ages a
    // target that is already waiting.
    t_.app.manage(std::make_shared<PendingAttention>([this] { return now_.load(); }));
    // on_main waits for its task, so the constructor returns only when the window, the recent
    // documents and the stores are in place.
    on_main([&] {
      if (with_window) setup_headless_window(t_.app);
      t_.app.manage(std::make_shared<RecentDocsState>());
      t_.app.manage(std::make_shared<SettingsStores>(t_.app.folders().data));
    });
  }
  // quit() lets run() return and the join waits for that, so the thread is done before the
  // application it uses is destroyed. A std::thread destroyed while still joinable would end the
  // process.
  ~Desktop() {
    t_.app.main_thread().quit();
    loop_.join();
  }

  App& app() { return t_.app; }
  app_testing::RecordingSink& sink() { return *t_.sink; }
  // Needs a HeadlessWindowLayer installed, by setup_headless_window or by the test: the result of
  // the cast is dereferenced at once.
  HeadlessWindowLayer& layer() { return *std::dynamic_pointer_cast<HeadlessWindowLayer>(window_layer_of(t_.app)); }
  const fs::path& data() const { return t_.app.folders().data; }
  // Loading and storing are two separate steps, which is enough while the test's thread alone
  // moves the clock. The atomic is there for the main thread, which reads it.
  void advance(std::chrono::seconds by) { now_.store(now_.load() + by); }

  // Runs `f` on the main thread, after everything posted before it.
  template <class F>
  auto on_main(F f) -> std::invoke_result_t<F&> {
    // The packaged task carries the value of `f`, or its exception, to get(), which is how a test
    // sees an AppError thrown on the main thread. It lives on this stack and is posted by
    // reference, so this function has to wait for it. Called from the main thread, it would wait
    // for a task that cannot start.
    std::packaged_task<std::invoke_result_t<F&>()> task(std::move(f));
    auto done = task.get_future();
    t_.app.main_thread().post([&task] { task(); });
    return done.get();
  }

  // A call from the view, dispatched on the main thread; waits for the
  // answer of a runtime command.
  Answer call(std::string command, JsonValue args = JsonValue::object(), std::string window = "main") {
    // Shared with the reply, because a command may answer from another thread after the dispatch
    // has returned. A promise takes one value, so a second reply would throw.
    auto answer = std::make_shared<std::promise<Answer>>();
    auto got = answer->get_future();
    Call c;
    c.command = std::move(command);
    c.args = std::make_shared<const JsonValue>(std::move(args));
    c.window = std::move(window);
    c.reply = Reply([answer](bool ok, const JsonValue& value) { answer->set_value({ok, value}); });
    on_main([&] {
      app().dispatcher().dispatch_or_reject(std::move(c));
      return 0;
    });
    // The wait is outside on_main, which leaves the main thread free while a command is still
    // working on its answer.
    EXPECT_EQ(got.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return got.get();
  }
  // What the headless layer holds once the window tasks posted so far ran.
  JsonValue shell() {
    return on_main([&] { return layer().shell_json(); });
  }
  void user_focus(std::string_view label, bool focused) {
    on_main([&] {
      layer().user_focus(label, focused);
      return 0;
    });
  }
  void user_close(std::string_view label) {
    on_main([&] {
      layer().user_close(label);
      return 0;
    });
  }
  // Returns once the routing has returned. Work that the choice merely starts, such as an update
  // check, may still be running then.
  void choose(std::string_view id) {
    on_main([&] {
      route_menu_choice(app(), id);
      return 0;
    });
  }
  std::vector<app_testing::Emitted> events(std::string_view name) { return sink().named(name); }

 private:
  app_testing::TestApp t_;
  // A fixed start, one hour after the clock's zero point, so the age of a target depends on
  // advance() alone and not on how long a test takes.
  std::atomic<std::chrono::steady_clock::time_point> now_{std::chrono::steady_clock::time_point{} +
                                                          std::chrono::hours(1)};
  // The last member on purpose: members are built in order of declaration, and this thread uses
  // the application as soon as it starts.
  std::thread loop_;
};

// Builds the complete arguments, with the three fields wrapped in `payload`. The target may be any
// JSON value, since the command hands it back without looking into it.
JsonValue payload(std::string_view title, std::string_view body, JsonValue target) {
  JsonValue p = JsonValue::object();
  p["title"] = std::string(title);
  p["body"] = std::string(body);
  p["target"] = std::move(target);
  JsonValue args = JsonValue::object();
  args["payload"] = std::move(p);
  return args;
}

// The keys are the ones menu_refresh_recent_docs reads; all four are required, as the refusals
// further down show.
JsonValue docs_args(const std::vector<RecentDocMenuItem>& docs) {
  JsonValue list = JsonValue::array();
  for (const auto& d : docs) {
    list.push_back({{"id", d.id}, {"title", d.title}, {"project", d.project}, {"project_label", d.project_label}});
  }
  return {{"docs", std::move(list)}};
}

// The items of File › Open Recent, as JSON.
JsonValue open_recent_items(const JsonValue& shell) { return shell["menu"][1]["items"][3]["items"]; }

// ---- the dock badge

TEST(DesktopCommands, TheBadgeFollowsItsCount) {
  Desktop desk;
  const std::string prefix = "invalid args `count` for command `set_dock_badge_count`: ";
  struct Case {
    const char* args;
    bool ok;
    const char* error;  // the whole text, or its beginning with `prefix`
    JsonValue badge;
  };
  // The rows run in order on one desktop, so each builds on the badge left by the row before. Zero
  // removes the badge, also when there is none. The largest count is that of an unsigned 32-bit
  // number, and the four refused rows after it all expect 4294967295 to stay.
  const std::vector<Case> cases = {
      {R"({"count":12})", true, "", "12"},
      {R"({"count":0})", true, "", nullptr},
      {R"({"count":0})", true, "", nullptr},
      {R"({"count":4294967295})", true, "", "4294967295"},
      {R"({"count":4294967296})", false, "", "4294967295"},
      {R"({"count":-1})", false, "", "4294967295"},
      {R"({"count":1.5})", false, "", "4294967295"},
      {R"({})", false, "command set_dock_badge_count missing required key count", "4294967295"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Answer answer = desk.call("set_dock_badge_count", JsonValue::parse(c.args));
    EXPECT_EQ(answer.ok, c.ok);
    if (c.ok) {
      EXPECT_EQ(answer.value, nullptr);
    } else {
      EXPECT_THAT(answer.value.get<std::string>(), StartsWith(prefix));
      if (*c.error) {
        EXPECT_EQ(answer.value, prefix + c.error);
      }
    }
    // The badge is changed by a main-thread task that runs after the answer. shell() queues behind
    // that task, so it sees the change.
    EXPECT_EQ(desk.shell()["badge"], c.badge);
  }
}

// The change is a task of the main thread, run after the answer.
TEST(DesktopCommands, TheBadgeChangesAfterTheAnswer) {
  Desktop desk;
  // Dispatch and reading share one main-thread task, so the queued change cannot run between them
  // and the badge is still unset. By the time shell() gets its turn, the change has been made.
  const auto seen = desk.on_main([&] {
    Call c;
    c.command = "set_dock_badge_count";
    c.args = std::make_shared<const JsonValue>(JsonValue::parse(R"({"count":7})"));
    c.reply = Reply([](bool, const JsonValue&) {});
    desk.app().dispatcher().dispatch_or_reject(std::move(c));
    return desk.layer().badge();
  });
  EXPECT_EQ(seen, std::nullopt);
  EXPECT_EQ(desk.shell()["badge"], "7");
}

// ---- the fixed answers, reload and notifications

TEST(DesktopCommands, BuildAnswersReloadAndNotifications) {
  Desktop desk;
  EXPECT_EQ(desk.call("menu_is_debug_build").value, false);

  const Answer devtools = desk.call("webview_open_devtools");
  EXPECT_FALSE(devtools.ok);
  EXPECT_EQ(devtools.value, "Web inspector is disabled in release builds");

  const Answer reload = desk.call("webview_reload_current");
  EXPECT_TRUE(reload.ok);
  EXPECT_EQ(reload.value, nullptr);
  // The window the call comes from is the one reloaded, so a label without a window is an error.
  const Answer ghost = desk.call("webview_reload_current", JsonValue::object(), "ghost");
  EXPECT_EQ(ghost.value, "no window labelled ghost");
  desk.layer().set_fault(Fault::reload, "the web view is gone");
  EXPECT_EQ(desk.call("webview_reload_current").value, "the web view is gone");
  // Just the first call is recorded: neither the unknown window nor the reload that failed adds an
  // entry.
  EXPECT_EQ(desk.shell()["reloads"], JsonValue::parse(R"(["main"])"));

  // Empty texts are accepted and shown as they are; only a missing key is refused, as the last
  // call of this test shows.
  const Answer shown = desk.call("show_system_notification", JsonValue::parse(R"({"title":"","body":""})"));
  EXPECT_TRUE(shown.ok);
  EXPECT_EQ(shown.value, nullptr);
  EXPECT_EQ(desk.shell()["notifications"], JsonValue::parse(R"([{"title":"","body":""}])"));
  desk.layer().set_fault(Fault::notification, "notifications are switched off");
  const Answer refused = desk.call("show_system_notification", JsonValue::parse(R"({"title":"a","body":"b"})"));
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "notifications are switched off");
  EXPECT_EQ(desk.call("show_system_notification", JsonValue::parse(R"({"title":"a"})")).value,
            "invalid args `body` for command `show_system_notification`: command show_system_notification missing "
            "required key body");
}

TEST(DesktopCommands, WithoutAWindowTheyAnswerSo) {
  Desktop desk(nullptr, false);
  for (const char* command : {"set_dock_badge_count", "webview_reload_current", "notify_user_attention"}) {
    // Each command gets arguments it can read, so the missing window is the one reason left to
    // refuse. The reload does not mind the `count` it has no use for.
    const JsonValue args = std::string(command) == "notify_user_attention"
                               ? payload("t", "b", nullptr)
                               : JsonValue::parse(R"({"count":1})");
    EXPECT_EQ(desk.call(command, args).value, "the application has no window") << command;
  }
}

// ---- attention

TEST(Attention, WhileTheMainWindowHasTheFocusNothingHappens) {
  Desktop desk;
  // No focus was set before, so this relies on the main window starting with it. The answer false
  // says that no notice was made.
  const Answer answer = desk.call("notify_user_attention", payload("Fill", "AAPL filled", "orders"));
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.value, false);
  const JsonValue shell = desk.shell();
  EXPECT_EQ(shell["notifications"], JsonValue::array());
  EXPECT_EQ(shell["attention"], JsonValue::array());
  // Gaining focus is what delivers a waiting target, so this would bring it out if the call had
  // stored one.
  desk.user_focus("main", true);
  EXPECT_TRUE(desk.events("focus-attention-target").empty());
}

TEST(Attention, ANoticeInTheBackgroundIsDeliveredOnceAtFocus) {
  Desktop desk;
  desk.user_focus("main", false);
  EXPECT_EQ(desk.call("notify_user_attention", payload("Fill", "AAPL filled", "first")).value, true);
  const JsonValue shell = desk.shell();
  EXPECT_EQ(shell["notifications"], JsonValue::parse(R"([{"title":"Fill","body":"AAPL filled"}])"));
  EXPECT_EQ(shell["attention"], JsonValue::parse(R"(["main"])"));

  // The array form, a second notice: it replaces the first.
  EXPECT_EQ(desk.call("notify_user_attention", JsonValue::parse(R"({"payload":["Stop","hit",{"tab":3}]})")).value,
            true);
  // Focus elsewhere, and leaving the main window, deliver nothing.
  desk.on_main([&] {
    // Its label begins with "main" like that of the main window, so matching labels by their
    // beginning would deliver the target to the wrong window's focus.
    desk.layer().create_window({"main-other", "index.html", "Quenlor", {800, 600}, {600, 400}, false});
    return 0;
  });
  desk.user_focus("main-other", true);
  desk.user_focus("main", false);
  EXPECT_TRUE(desk.events("focus-attention-target").empty());

  // Focus is gained twice here. The first time delivers the target and empties the store; the
  // second finds nothing, hence the single event.
  desk.user_focus("main", true);
  desk.user_focus("main", false);
  desk.user_focus("main", true);
  const auto delivered = desk.events("focus-attention-target");
  ASSERT_EQ(delivered.size(), 1u);
  // The event carries the target alone, without title and body, and it is the one from the second
  // notice.
  EXPECT_EQ(delivered[0].payload, JsonValue::parse(R"({"tab":3})"));
}

TEST(Attention, TheTargetComesBackUnchanged) {
  // null and false are targets like the others: each has to be delivered and must not be taken for
  // "no target".
  for (const char* target : {R"(null)", R"("chart-7")", R"({"doc":"d1","at":[1,2.5,null]})", R"(false)"}) {
    SCOPED_TRACE(target);
    Desktop desk;
    desk.user_focus("main", false);
    EXPECT_EQ(desk.call("notify_user_attention", payload("t", "b", JsonValue::parse(target))).value, true);
    desk.user_focus("main", true);
    const auto delivered = desk.events("focus-attention-target");
    ASSERT_EQ(delivered.size(), 1u);
    // Compared as text because JSON equality is too lenient here: 1 and 1.0 are equal as values
    // but are written differently.
    EXPECT_EQ(delivered[0].payload.dump(), JsonValue::parse(target).dump());
  }
}

TEST(Attention, APayloadThatDoesNotReadIsRefused) {
  Desktop desk;
  // With the focus in place nothing would be shown or stored anyway, so it is taken away first.
  // The empty lists at the end then come from the refusal.
  desk.user_focus("main", false);
  const std::string prefix = "invalid args `payload` for command `notify_user_attention`: ";
  const Answer no_target = desk.call("notify_user_attention", JsonValue::parse(R"({"payload":{"title":"t","body":"b"}})"));
  EXPECT_EQ(no_target.value, prefix + "missing field `target`");
  const Answer number = desk.call("notify_user_attention", JsonValue::parse(R"({"payload":{"title":1,"body":"b","target":0}})"));
  EXPECT_THAT(number.value.get<std::string>(), StartsWith(prefix + "invalid type: integer `1`"));
  // The arguments are read in full before anything happens, so a refused payload neither shows a
  // notification nor leaves a target waiting.
  EXPECT_EQ(desk.shell()["notifications"], JsonValue::array());
  EXPECT_TRUE(pending_attention_of(desk.app())->empty());
}

TEST(Attention, ATargetIsDeliveredUpTo180Seconds) {
  struct Case {
    int seconds;
    bool delivered;
  };
  // The limit is inclusive: at 180 seconds the target still arrives, at 181 it does not. Each row
  // has a desktop of its own, so no target or event carries over.
  for (const Case c : {Case{60, true}, Case{180, true}, Case{181, false}}) {
    SCOPED_TRACE(c.seconds);
    Desktop desk;
    desk.user_focus("main", false);
    EXPECT_EQ(desk.call("notify_user_attention", payload("t", "b", "target")).value, true);
    desk.advance(std::chrono::seconds(c.seconds));
    desk.user_focus("main", true);
    EXPECT_EQ(desk.events("focus-attention-target").size(), c.delivered ? 1u : 0u);
    // Gaining focus empties the store in either case; a target that is too old is dropped, not
    // kept for later.
    EXPECT_TRUE(pending_attention_of(desk.app())->empty());
  }
}

TEST(Attention, FailuresOnTheWayAreLoggedAndChangeNothing) {
  // Declared before the desktop and therefore destroyed after it, so it still captures while the
  // desktop's threads come to an end.
  CapturedLog log;
  Desktop desk;
  desk.user_focus("main", false);
  desk.layer().set_fault(Fault::notification, "no notification daemon");
  // The answer stays true although the notification failed, and the window still asks for
  // attention: the two steps do not depend on each other.
  EXPECT_EQ(desk.call("notify_user_attention", payload("t", "b", "target")).value, true);
  EXPECT_TRUE(log.has("Failed to show attention notification: no notification daemon"));
  EXPECT_EQ(desk.shell()["attention"], JsonValue::parse(R"(["main"])"));

  desk.sink().refuse(true);
  desk.user_focus("main", true);
  EXPECT_TRUE(log.has("Failed to emit focus-attention-target: the window is gone"));
  // The target is used up even though the view never received it, so the next focus does not try
  // again.
  EXPECT_TRUE(pending_attention_of(desk.app())->empty());
}

// ---- the menu

TEST(AppMenu, WithoutRecentDocuments) {
  // The order of the entries counts, since they are lists. The ids are what route_menu_choice
  // compares with, so changing one here means changing the routing as well. The placeholder under
  // Open Recent is disabled and has an id that the routing ignores.
  const JsonValue expected = JsonValue::parse(R"([
    {"title":"Quenlor","items":[
      {"predefined":"about"},
      {"id":"app-check-for-updates","label":"Check for Updates","enabled":true,"accelerator":null},
      {"separator":true},{"predefined":"services"},{"separator":true},
      {"predefined":"hide"},{"predefined":"hide_others"},{"predefined":"show_all"},
      {"separator":true},{"predefined":"quit"}]},
    {"title":"File","items":[
      {"id":"file-new-window","label":"New Window","enabled":true,"accelerator":"CmdOrCtrl+Shift+N"},
      {"title":"New Tab","items":[
        {"id":"new-tab-advanced-financial-charts","label":"Financial Chart","enabled":true,"accelerator":null},
        {"id":"new-tab-zir-analysis","label":"Trading Analysis","enabled":true,"accelerator":null}]},
      {"separator":true},
      {"title":"Open Recent","items":[
        {"id":"no-recent-docs","label":"No Recent Pages","enabled":false,"accelerator":null}]}]},
    {"title":"Edit","items":[
      {"predefined":"undo"},{"predefined":"redo"},{"separator":true},
      {"predefined":"cut"},{"predefined":"copy"},{"predefined":"paste"},{"separator":true},
      {"predefined":"select_all"}]},
    {"title":"View","items":[{"predefined":"fullscreen"}]},
    {"title":"Window","items":[
      {"predefined":"minimize"},{"predefined":"maximize"},{"separator":true},
      {"id":"window-close-current-tab","label":"Close Current Tab","enabled":true,"accelerator":"CmdOrCtrl+W"}]}
  ])");
  EXPECT_EQ(menu_json(build_app_menu({})).dump(), expected.dump());
  // The headless window starts with it.
  Desktop desk;
  EXPECT_EQ(desk.shell()["menu"].dump(), expected.dump());
}

TEST(AppMenu, RecentDocumentLabels) {
  struct Case {
    const char* title;
    const char* project_label;
    const char* label;
  };
  // A blank title becomes "Untitled", and a blank project label drops the dash along with it.
  // Blank covers Unicode spaces such as U+00A0 and U+3000. Text that is not blank keeps its own
  // spaces: " Beta " follows the dash and its space, which makes two spaces in a row.
  for (const Case& c : {
           Case{"   ", "Alpha", "Untitled \u2014 Alpha"},
           Case{"", "", "Untitled"},
           Case{" T ", "", " T "},
           Case{"Plan", "  ", "Plan"},
           Case{"Plan", " Beta ", "Plan \u2014  Beta "},
           Case{"\u00a0\u3000", "\t", "Untitled"},
       }) {
    EXPECT_EQ(recent_doc_label({"d", c.title, "p", c.project_label}), c.label) << '"' << c.title << '"';
  }
}

TEST(AppMenu, RefreshingTheRecentDocuments) {
  Desktop desk;
  std::vector<RecentDocMenuItem> twelve;
  // Two more than the submenu shows, so both the cut to ten entries and the full stored list can
  // be checked.
  for (int i = 1; i <= 12; ++i) {
    const std::string n = std::to_string(i);
    twelve.push_back({"d" + n, "T" + n, "p" + n, "P"});
  }
  EXPECT_EQ(desk.call("menu_refresh_recent_docs", docs_args(twelve)).value, nullptr);
  const JsonValue items = open_recent_items(desk.shell());
  ASSERT_EQ(items.size(), 10u);
  EXPECT_EQ(items[0], JsonValue::parse(R"({"id":"open-recent-d1","label":"T1 — P","enabled":true,"accelerator":null})"));
  EXPECT_EQ(items[9]["id"], "open-recent-d10");
  // The limit of ten applies to the menu, not to the stored list. That is why choosing d12, which
  // has no menu entry, still finds its document.
  EXPECT_EQ(desk.app().try_state<RecentDocsState>()->items, twelve);
  desk.choose("open-recent-d12");
  ASSERT_EQ(desk.events("menu:open-doc").size(), 1u);
  EXPECT_EQ(desk.events("menu:open-doc")[0].payload.dump(), R"({"id":"d12","project":"p12","title":"T12"})");

  // The array form of an element.
  EXPECT_EQ(desk.call("menu_refresh_recent_docs", JsonValue::parse(R"({"docs":[["d1","T","p","P"]]})")).value,
            nullptr);
  EXPECT_EQ(open_recent_items(desk.shell()),
            JsonValue::parse(R"([{"id":"open-recent-d1","label":"T — P","enabled":true,"accelerator":null}])"));

  // A list that does not read changes nothing.
  const JsonValue before = desk.shell()["menu"];
  // In turn: an object without `project_label`, an array one element short, an object where the
  // list belongs, and no `docs` at all.
  for (const char* bad : {R"({"docs":[{"id":"d9","title":"T","project":"p"}]})", R"({"docs":[["d9","T","p"]]})",
                          R"({"docs":{"id":"d9"}})", R"({})"}) {
    const Answer answer = desk.call("menu_refresh_recent_docs", JsonValue::parse(bad));
    EXPECT_FALSE(answer.ok) << bad;
    EXPECT_THAT(answer.value.get<std::string>(), StartsWith("invalid args `docs` for command `menu_refresh_recent_docs`: "));
  }
  EXPECT_THAT(desk.call("menu_refresh_recent_docs", JsonValue::parse(R"({"docs":[{"id":"d9","title":"T","project":"p"}]})"))
                  .value.get<std::string>(),
              HasSubstr("`project_label`"));
  EXPECT_EQ(desk.shell()["menu"], before);
  // The one entry from the array form above, so the refused lists did not reach the stored state
  // either.
  EXPECT_EQ(desk.app().try_state<RecentDocsState>()->items.size(), 1u);

  // An empty list brings the placeholder back.
  EXPECT_EQ(desk.call("menu_refresh_recent_docs", JsonValue::parse(R"({"docs":[]})")).value, nullptr);
  EXPECT_EQ(open_recent_items(desk.shell())[0]["id"], "no-recent-docs");
}

// A menu the window cannot install: the answer is its error, the previous
// menu stays, and the new list is the one the menu routing reads.
TEST(AppMenu, AMenuThatCannotBeInstalledKeepsTheNewList) {
  Desktop desk;
  const JsonValue before = desk.shell()["menu"];
  desk.layer().set_fault(Fault::set_menu, "the menu bar is gone");
  const Answer answer = desk.call("menu_refresh_recent_docs", docs_args({{"d1", "T1", "p1", "P"}}));
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, "the menu bar is gone");
  EXPECT_EQ(desk.shell()["menu"], before);
  // The desktop starts without recent documents, so d1 can only come from the list whose menu was
  // refused.
  desk.choose("open-recent-d1");
  EXPECT_EQ(desk.events("menu:open-doc").size(), 1u);
}

TEST(MenuRouting, ChoicesBecomeEventsForTheView) {
  Desktop desk;
  // d2 is listed twice with different titles, to show which entry a choice takes.
  ASSERT_TRUE(desk.call("menu_refresh_recent_docs",
                        docs_args({{"d1", "T1", "p1", "P"}, {"d2", "T2", "p2", "P"}, {"d2", "T3", "p3", "P"}}))
                  .ok);
  struct Case {
    const char* id;
    const char* event;    // nothing when null
    const char* payload;  // compact JSON, in key order
  };
  // Ids match by exact case. Whatever follows `new-tab-` is passed on as the component name, even
  // when it is empty. What follows `open-recent-` has to be in the list: d3 is not, and for d2 the
  // first entry wins, so the title is T2. Other ids, such as the predefined `quit`, produce no
  // event.
  for (const Case& c : {
           Case{"new-tab-zir-analysis", "menu:new-tab", R"({"componentName":"zir-analysis"})"},
           Case{"new-tab-advanced-financial-charts", "menu:new-tab", R"({"componentName":"advanced-financial-charts"})"},
           Case{"new-tab-", "menu:new-tab", R"({"componentName":""})"},
           Case{"window-close-current-tab", "menu:close-current-tab", R"({})"},
           Case{"open-recent-d2", "menu:open-doc", R"({"id":"d2","project":"p2","title":"T2"})"},
           Case{"open-recent-d3", nullptr, nullptr},
           Case{"open-recent-", nullptr, nullptr},
           Case{"no-recent-docs", nullptr, nullptr},
           Case{"Window-close-current-tab", nullptr, nullptr},
           Case{"quit", nullptr, nullptr},
           Case{"", nullptr, nullptr},
       }) {
    SCOPED_TRACE(c.id);
    // Each row counts its own events, so those of the row before have to go first.
    desk.sink().clear();
    desk.choose(c.id);
    const auto events = desk.sink().events();
    if (c.event == nullptr) {
      EXPECT_TRUE(events.empty());
      continue;
    }
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, c.event);
    EXPECT_EQ(events[0].payload.dump(), c.payload);
  }
  // A refused emit is dropped.
  desk.sink().refuse(true);
  // on_main would rethrow an exception here, so coming back at all is the check.
  desk.choose("window-close-current-tab");
}

TEST(MenuRouting, OpenRecentWithoutTheListDoesNothing) {
  // Runs on the test's own thread, with neither a window nor a main loop: all the routing can do
  // is notice that the state is absent.
  app_testing::TestApp bare;  // no RecentDocsState
  route_menu_choice(bare.app, "open-recent-d1");
  EXPECT_TRUE(bare.sink->events().empty());
}

TEST(MenuRouting, ANewWindowIsAsLargeAsTheMainWindow) {
  struct Case {
    std::optional<LogicalSize> main;  // nothing: no main window
    LogicalSize opened;
  };
  // Without a main window the size falls back to 1000 by 800. The first row has that same size, so
  // it is the second, with its fraction kept, that proves the size is copied from the main window.
  for (const Case& c : {Case{LogicalSize{1000, 800}, {1000, 800}}, Case{LogicalSize{1440.5, 900}, {1440.5, 900}},
                        Case{std::nullopt, {1000, 800}}}) {
    // The window is left out and the layer installed by hand, so that the main window can have a
    // size of the test's choosing or not exist.
    Desktop desk(nullptr, false);
    desk.on_main([&] {
      install_window_layer(desk.app(), std::make_shared<HeadlessWindowLayer>(desk.app(), desk.app().view_sink()));
      if (c.main) {
        WindowSpec spec = main_window_spec();
        spec.size = *c.main;
        desk.layer().create_window(spec);
      }
      return 0;
    });
    desk.choose("file-new-window");
    // The second choice checks that each window gets a label of its own, while its size again
    // follows the main window.
    desk.choose("file-new-window");
    const auto windows = desk.on_main([&] { return desk.layer().windows(); });
    ASSERT_EQ(windows.size(), c.main ? 3u : 2u);
    const WindowInfo& opened = windows.back();
    ASSERT_THAT(opened.label, StartsWith("main-"));
    // Skips the five characters of "main-"; the rest must be a version 4 UUID.
    EXPECT_TRUE(quenlor::is_uuid_v4_text(opened.label.substr(5))) << opened.label;
    EXPECT_NE(windows[windows.size() - 2].label, opened.label);
    EXPECT_EQ(opened.url, "index.html");
    EXPECT_EQ(opened.title, "Quenlor");
    EXPECT_EQ(opened.size, c.opened);
    EXPECT_EQ(opened.min_size, (LogicalSize{600, 400}));
    EXPECT_TRUE(opened.visible);
  }
}

TEST(MenuRouting, ANewWindowThatCannotOpenIsDropped) {
  Desktop desk;
  desk.layer().set_fault(Fault::create_window, "out of windows");
  desk.choose("file-new-window");
  // The main window is still the only one, and the failure did not come back out of choose().
  EXPECT_EQ(desk.shell()["windows"].size(), 1u);
}

// Waits 20 milliseconds before it counts, so the menu choice has time to return first, and then
// fails, so that each run ends in a log line the test can look for. The counter is shared because
// the coroutine runs on after the call that started it.
boost::asio::awaitable<void> failing_check(std::shared_ptr<std::atomic<int>> runs) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(20));
  co_await timer.async_wait(boost::asio::use_awaitable);
  const int n = ++*runs;
  throw std::runtime_error("the update server answered 503 (run " + std::to_string(n) + ")");
}

// Each choice starts a check of its own, not waited for by the menu.
TEST(MenuRouting, CheckForUpdatesStartsACheckEachTime) {
  CapturedLog log;
  auto runs = std::make_shared<std::atomic<int>>(0);
  auto services = std::make_shared<AppServices>();
  services->manual_update_check = [runs](App&) { return failing_check(runs); };
  Desktop desk(services);
  desk.choose("app-check-for-updates");
  desk.choose("app-check-for-updates");
  // Had the routing waited for the checks, the count would already be 2.
  EXPECT_EQ(runs->load(), 0);
  // Looks up to 500 times at intervals of 10 milliseconds, about five seconds in all, and stops
  // early once both failures are logged.
  for (int i = 0; i < 500 && log.containing("[updater] manual update check failed: ").size() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(runs->load(), 2);
  const auto failed = log.containing("[updater] manual update check failed: the update server answered 503");
  EXPECT_EQ(failed.size(), 2u);
}

// ---- run events

TEST(RunEvents, ClosingTheMainWindowHidesIt) {
  CapturedLog log(quenlor::log::Level::debug);
  Desktop desk;
  desk.choose("file-new-window");
  // The new window stands behind the main window in the list, so index 1 is the one just opened.
  // Its label is partly random and has to be read back.
  const std::string other = desk.shell()["windows"][1]["label"];
  desk.user_close("main");
  EXPECT_TRUE(log.has("closing window... main"));
  JsonValue windows = desk.shell()["windows"];
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_EQ(windows[0]["label"], "main");
  // The main window stays in the list with its state changed; it is hidden rather than destroyed.
  EXPECT_EQ(windows[0]["visible"], false);
  EXPECT_EQ(windows[0]["focused"], false);
  // The application serves on.
  EXPECT_EQ(desk.call("menu_is_debug_build").value, false);

  // A window other than the main one really closes: it leaves the list, and the log line belongs
  // to the main window alone.
  desk.user_close(other);
  windows = desk.shell()["windows"];
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0]["label"], "main");
  EXPECT_FALSE(log.has("closing window... " + other));
  // The layer throws on the main thread, and the future inside on_main brings the exception over
  // to this one.
  EXPECT_THROW(desk.on_main([&] {
    desk.layer().user_close("ghost");
    return 0;
  }),
               AppError);
}

TEST(RunEvents, OnlyAnExitWithACodeGoesThrough) {
  app_testing::TestApp t;
  // Whether there is a code decides, not its value: 0 goes through just as 3 does, and a request
  // without one is held back.
  EXPECT_FALSE(on_exit_requested(t.app, std::nullopt));
  EXPECT_TRUE(on_exit_requested(t.app, 0));
  EXPECT_TRUE(on_exit_requested(t.app, 3));
}

// ---- the settings store plugin

TEST(StorePlugin, KeepsTheViewsSettings) {
  Desktop desk;
  const std::string path = "users/u1/.settings";
  // Adds the path and the plugin's prefix, so the calls below give only what is particular to
  // them.
  auto call = [&](const char* command, JsonValue args) {
    args["path"] = path;
    return desk.call(std::string("plugin:store|") + command, std::move(args));
  };
  // An unknown key is not an error: `get` answers null, and `has` tells that apart from a stored
  // value.
  EXPECT_EQ(call("get", {{"key", "theme"}}).value, nullptr);
  EXPECT_EQ(call("has", {{"key", "theme"}}).value, false);
  EXPECT_EQ(call("set", {{"key", "theme"}, {"value", {{"mode", "dark"}}}}).value, nullptr);
  EXPECT_EQ(call("set", {{"key", "zoom"}, {"value", 1.25}}).value, nullptr);
  EXPECT_EQ(call("get", {{"key", "theme"}}).value, JsonValue::parse(R"({"mode":"dark"})"));
  EXPECT_EQ(call("has", {{"key", "theme"}}).value, true);
  EXPECT_EQ(call("keys", JsonValue::object()).value, JsonValue::parse(R"(["theme","zoom"])"));
  EXPECT_EQ(call("delete", {{"key", "zoom"}}).value, true);
  // `delete` answers whether the key was there, so the second attempt gives false instead of an
  // error.
  EXPECT_EQ(call("delete", {{"key", "zoom"}}).value, false);
  // Up to here the settings exist in memory only; nothing reaches the disk until `save`.
  EXPECT_FALSE(fs::exists(desk.data() / path));
  EXPECT_EQ(call("save", JsonValue::object()).value, nullptr);
  // zoom was deleted before the save, so theme is all that the file holds.
  EXPECT_EQ(JsonValue::parse(quenlor::golden::read_file(desk.data() / path)), JsonValue::parse(R"({"theme":{"mode":"dark"}})"));
  EXPECT_EQ(call("set", {{"key", "nothing"}}).value,
            "invalid args `value` for command `plugin:store|set`: command plugin:store|set missing required key value");

  // One store per file, however its path is written.
  EXPECT_EQ(desk.call("plugin:store|get", {{"path", "users/./u1//.settings"}, {"key", "theme"}}).value,
            JsonValue::parse(R"({"mode":"dark"})"));
}

TEST(StorePlugin, PathsStayInsideTheDataFolder) {
  Desktop desk;
  // Some of these lead out of the folder, by climbing or as an absolute path. The others name no
  // file in it: "users/..", "" and "." come down to the data folder itself, and "users/" ends
  // without a file name.
  for (const char* path : {"../outside", "users/../../outside", "users/..", "/etc/passwd", "", ".", "users/"}) {
    const Answer answer = desk.call("plugin:store|get", {{"path", path}, {"key", "k"}});
    EXPECT_FALSE(answer.ok) << path;
    EXPECT_EQ(answer.value, "store path must stay inside the application data folder") << path;
  }
  // The explicit length keeps the zero byte in the path; without it the text would be "a", a path
  // inside the folder.
  EXPECT_EQ(desk.call("plugin:store|get", {{"path", std::string("a\0b", 3)}, {"key", "k"}}).value,
            "store path must stay inside the application data folder");
  // This is where "../outside" would have led, and the refused call left nothing there.
  EXPECT_FALSE(fs::exists(desk.data().parent_path() / "outside"));
}

}  // namespace
