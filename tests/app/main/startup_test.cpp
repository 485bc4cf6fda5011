/*
 * Tests application start-up by calling run_setup on an App and looking at what it leaves behind:
 * files in the data folder, managed state, log lines and calls to the services.
 * recording_services() supplies stubs that write an entry to a shared Journal, and tests replace
 * single stubs to make a step fail or answer differently. Some start-up tasks go on after
 * run_setup returns, so their entries are awaited with Journal::wait_for before anything is
 * concluded from them. Other tests cover the default workspaces on a settings file alone, and the
 * limit on open files, which is changed in a bounded child run.
 */
#include "app/main/startup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app_test_support.h"
#include "app/shell/device_id.h"
#include "app/shell/settings_store.h"
#include "app/shell/state/app_state.h"
#include "common/uuid.h"
#include "support/bounded_child.h"
#include "support/golden_files.h"
#include "support/captured_log.h"
#include "support/scoped_env.h"

namespace {

namespace fs = std::filesystem;
using namespace quenlor::app;
using app_testing::JsonValue;
using ::testing::HasSubstr;

using quenlor::golden::read_file;

// What the stubs of the areas were asked to do, in order.
struct Journal {
  // Guards `entries`, which tasks on the application's threads append to while the test thread
  // reads.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> entries;

  void add(std::string entry) {
    {
      std::lock_guard held(mutex);
      entries.push_back(std::move(entry));
    }
    // Notified after the lock is released, so a woken waiter does not run straight into a held
    // mutex.
    changed.notify_all();
  }
  bool wait_for(const std::string& entry) {
    std::unique_lock held(mutex);
    // The predicate is checked before the first wait, so an entry made earlier is found at once.
    // The result is false if nothing matches within 10 seconds.
    return changed.wait_for(held, std::chrono::seconds(10), [&] {
      return std::find(entries.begin(), entries.end(), entry) != entries.end();
    });
  }
  // Returns a copy, so the caller can search it without the lock while tasks keep adding entries.
  std::vector<std::string> all() {
    std::lock_guard held(mutex);
    return entries;
  }
  bool has(const std::string& entry) {
    // Searches one copy; calling all() separately for begin and end would mix iterators of two
    // different vectors.
    const auto e = all();
    return std::find(e.begin(), e.end(), entry) != e.end();
  }
};

// Gives a non-null pointer that owns nothing: the aliasing constructor with an empty owner has no
// control block, so no deleter ever runs. The static array merely provides an address that stays
// valid. The result must not be read as a MasterKey; the derive_key_hex stub of the signed-in test
// ignores it.
std::shared_ptr<const MasterKey> opaque_key() {
  static const unsigned char bytes[32] = {};
  return std::shared_ptr<const MasterKey>(std::shared_ptr<const void>(), reinterpret_cast<const MasterKey*>(bytes));
}

// Services whose every part records itself.
std::shared_ptr<AppServices> recording_services(std::shared_ptr<Journal> journal, bool connected = true) {
  // The captures of a lambda coroutine live in the closure and not in the coroutine's frame, so
  // the closures stored in these services have to outlive the awaitables they return.
  auto s = std::make_shared<AppServices>();
  s->ui.init = [journal](App&, const fs::path& book) { journal->add("plugin " + book.filename().string()); };
  s->ui.init_sqlite_resources = [journal, connected](App&, std::string path,
                                                     std::optional<std::string> key) -> boost::asio::awaitable<BookResources> {
    // Records whether a key was passed, not the key itself, as in "book vesko-book.db plain". The
    // entry is made before the result is returned.
    journal->add("book " + fs::path(path).filename().string() + (key ? " keyed" : " plain"));
    // The 3 reappears in the log line about initialized resources; `connected` decides whether the
    // purge of orphaned watchlists follows.
    co_return BookResources{3, connected};
  };
  s->ui.referenced_watchlist_ids = [journal](App&) -> boost::asio::awaitable<std::vector<std::string>> {
    journal->add("referenced ids");
    // This id travels through start-up into purge_orphaned_watchlists, so the entry "purge w1"
    // shows that both steps ran and were joined.
    co_return std::vector<std::string>{"w1"};
  };
  s->purge_orphaned_watchlists = [journal](App&, std::vector<std::string> ids) -> boost::asio::awaitable<void> {
    journal->add("purge " + ids.at(0));
    co_return;
  };
  s->symbol_index_scheduler = [journal](App&) -> boost::asio::awaitable<void> {
    journal->add("scheduler");
    co_return;
  };
  s->live_session_rehydrate = [journal](App&) -> boost::asio::awaitable<JsonValue> {
    journal->add("rehydrate");
    co_return JsonValue::parse(R"([{"run_id":"r1"}])");
  };
  s->sync_get_started_docs = [journal](App&) -> boost::asio::awaitable<void> {
    journal->add("sync");
    co_return;
  };
  s->ui.start_sse = [journal](App&, SseListen listen) -> boost::asio::awaitable<std::uint16_t> {
    journal->add("sse " + listen.host + ":" + std::to_string(listen.port) + " " + listen.sse_path + " " +
                 listen.message_path);
    // Port 0 asks the system to choose, and 43210 plays the chosen port. Any other port is
    // returned as requested.
    co_return listen.port == 0 ? std::uint16_t{43210} : listen.port;
  };
  s->ui.start_listeners = [journal](App&) -> boost::asio::awaitable<void> {
    journal->add("listeners");
    co_return;
  };
  s->register_update_jobs = [journal](App&) { journal->add("update jobs"); };
  s->install_fill_observer = [journal](App&) { journal->add("fill observer"); };
  s->delete_zir_watchlist_cache = [journal](App&) { journal->add("watchlist cache"); };
  // The number itself does not show up in the "sse" entry: with a free port reported, start-up
  // asks the server for port 0, and with none it asks for 8805.
  s->free_local_port = [] { return std::optional<std::uint16_t>(40000); };
  return s;
}

class Startup : public ::testing::Test {
 protected:
  Startup() { fs::create_directories(engine.path()); }
  // Declared before `home`, which reads its path.
  test_support::TempFolder engine;
  test_support::ScopedEnv home{"QUENLOR_HOME", engine.path().string()};
};

TEST_F(Startup, AFirstStartWritesTheDefaultsAndASecondKeepsThem) {
  app_testing::TestApp first;
  run_setup(first.app);
  const fs::path data = first.app.folders().data;
  const std::string id = read_file(data / "device-id");
  EXPECT_TRUE(quenlor::is_uuid_v4_text(id)) << id;
  // The id held in the process must be the one written to the file.
  EXPECT_EQ(device_id(), id);
  EXPECT_TRUE(fs::is_directory(data / "users" / "anonymous"));
  const std::string settings = read_file(data / "users" / "anonymous" / ".settings");
  const JsonValue store = JsonValue::parse(settings);
  ASSERT_EQ(store.size(), 2u);
  const JsonValue& workspace = store["workspaces"].at(0);
  const std::string u1 = workspace["value"];
  const std::string u2 = workspace["projects"].at(0)["value"];
  EXPECT_TRUE(quenlor::is_uuid_v4_text(u1));
  EXPECT_TRUE(quenlor::is_uuid_v4_text(u2));
  EXPECT_NE(u1, u2);
  // Compares the exact text: compact, with the keys in this order. u1 stands both as the
  // workspace's value and as the active workspace, while u2 belongs to the project.
  EXPECT_EQ(settings, R"({"workspaces":[{"value":")" + u1 +
                          R"(","label":"Local Workspace","type":"local","projects":[{"value":")" + u2 +
                          R"(","label":"Get Started"}]}],"active_workspace":")" + u1 + R"("})");
  EXPECT_NE(first.app.try_state<AppState>(), nullptr);
  EXPECT_NE(first.app.try_state<RecentDocsState>(), nullptr);

  // The user's own change stands at the next start.
  auto store_now = first.app.try_state<SettingsStores>()->open("users/anonymous/.settings");
  store_now->set("active_workspace", "mine");
  // Saved before the file is read back, so `changed` holds the user's choice and not the defaults.
  store_now->save();
  const std::string changed = read_file(data / "users" / "anonymous" / ".settings");
  // A second application on the folders of the first, which plays the next start. The settings
  // file and the device id must come out byte for byte the same.
  quenlor::app::App second({.folders = first.app.folders(), .runtime_threads = 2, .blocking_threads = 1}, nullptr,
                           nullptr);
  run_setup(second);
  EXPECT_EQ(read_file(data / "users" / "anonymous" / ".settings"), changed);
  EXPECT_EQ(read_file(data / "device-id"), id);
}

TEST(DefaultWorkspaces, ChooseTheActiveWorkspaceFromWhatIsThere) {
  struct Case {
    const char* stored;
    const char* after;
  };
  // Without an active workspace the first one's value is taken, or null if that workspace has no
  // value. An empty list, or workspaces that are no list, leave the store as it was. An active
  // workspace already set stands, even if, like w9, it is not in the list.
  const Case cases[] = {
      {R"({"workspaces":[{"value":"w1"},{"value":"w2"}]})", R"({"workspaces":[{"value":"w1"},{"value":"w2"}],"active_workspace":"w1"})"},
      {R"({"workspaces":[{"label":"no value"}]})", R"({"workspaces":[{"label":"no value"}],"active_workspace":null})"},
      {R"({"workspaces":[]})", R"({"workspaces":[]})"},
      {R"({"workspaces":{"value":"w1"}})", R"({"workspaces":{"value":"w1"}})"},
      {R"({"workspaces":[{"value":"w1"}],"active_workspace":"w9"})", R"({"workspaces":[{"value":"w1"}],"active_workspace":"w9"})"},
  };
  for (const Case& c : cases) {
    test_support::TempFolder folder;
    const fs::path path = folder.file(".settings", c.stored);
    SettingsStore store(path);
    ensure_default_workspaces(store);
    // Reads the file and not the store, so the change must have been saved. Both sides are parsed,
    // so spacing does not matter.
    EXPECT_EQ(JsonValue::parse(read_file(path)), JsonValue::parse(c.after)) << c.stored;
  }
}

TEST_F(Startup, ASettingsFileThatDoesNotReadEndsStartUp) {
  app_testing::TestApp t;
  fs::create_directories(t.app.folders().data / "users" / "anonymous");
  // Valid JSON, but an array where settings need an object. The temporary stream closes at the end
  // of this statement, so the text is on disk before run_setup reads it.
  std::ofstream(t.app.folders().data / "users" / "anonymous" / ".settings") << "[1]";
  try {
    run_setup(t.app);
    FAIL();
  } catch (const StartupError& e) {
    EXPECT_THAT(e.what(), ::testing::StartsWith("failed to get settings store: "));
  }
}

TEST_F(Startup, WithoutADeviceIdStartUpWarnsAndGoesOn) {
  app_testing::TestApp t;
  // A folder stands where the file should be, so the id can be neither read nor written there. The
  // subfolder keeps it from being removed as an empty folder.
  fs::create_directories(t.app.folders().data / "device-id" / "in-the-way");
  CapturedLog log;
  run_setup(t.app);
  const auto lines = log.containing("no device id; this install will not reclaim any cloud task");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("error="));
  // Start-up got as far as managing its state in spite of the warning.
  EXPECT_NE(t.app.try_state<AppState>(), nullptr);
}

// The start-up tasks in their order, the book's key absent before sign-in,
// the UI-control server on a port the system chooses.
TEST_F(Startup, StartsTheTasksOfTheAreas) {
  auto journal = std::make_shared<Journal>();
  app_testing::TestApp t(recording_services(journal));
  CapturedLog log;
  run_setup(t.app);
  // These four tasks may still be running when run_setup returns, and their order among each other
  // is not fixed; they are awaited, not compared.
  ASSERT_TRUE(journal->wait_for("purge w1"));
  ASSERT_TRUE(journal->wait_for("scheduler"));
  ASSERT_TRUE(journal->wait_for("sync"));
  ASSERT_TRUE(journal->wait_for("rehydrate"));
  const auto entries = journal->all();
  // Position of an entry in the snapshot. One that is missing gets the size of the list, so a
  // check with it on the left side fails.
  const auto at = [&](const std::string& e) { return std::find(entries.begin(), entries.end(), e) - entries.begin(); };
  EXPECT_EQ(entries.front(), "plugin vesko-book.db");
  EXPECT_LT(at("fill observer"), at("watchlist cache"));
  EXPECT_LT(at("watchlist cache"), at("book vesko-book.db plain"));
  EXPECT_LT(at("book vesko-book.db plain"), at("sse 127.0.0.1:0 /sse /message"));
  EXPECT_LT(at("sse 127.0.0.1:0 /sse /message"), at("listeners"));
  EXPECT_LT(at("listeners"), at("update jobs"));
  EXPECT_TRUE(log.has("SQLite resources initialized successfully with 3 resources"));
  // The stub makes its entry before it returns its result, and the log line can only follow after
  // that. Hence this second wait, of up to 200 times 5 ms.
  for (int i = 0; i < 200 && !log.has("orphaned live sessions on startup"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(log.has(R"(orphaned live sessions on startup: [{"run_id":"r1"}])"));
  const auto runtime = t.app.try_state<UiMcpRuntimeState>();
  ASSERT_NE(runtime, nullptr);
  EXPECT_EQ(runtime->port, 43210);
  // Built from the port the server reported and not from the 0 that was asked for.
  EXPECT_EQ(runtime->sse_url, "http://127.0.0.1:43210/sse");
}

TEST_F(Startup, ABookWithoutADatabaseStartsNoPurge) {
  auto journal = std::make_shared<Journal>();
  app_testing::TestApp t(recording_services(journal, false));
  CapturedLog log;
  run_setup(t.app);
  const fs::path book = t.app.folders().data / "users" / "anonymous" / "vesko-book.db";
  EXPECT_TRUE(log.has("SQLite database not connected at path: \"" + book.string() + "\""));
  ASSERT_TRUE(journal->wait_for("scheduler"));
  // An absence cannot be awaited, so this gives a purge started by mistake a moment to show
  // itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(journal->has("referenced ids"));
  EXPECT_FALSE(log.has("SQLite resources initialized"));
}

TEST_F(Startup, FailuresOfTheTasksAreLoggedAndStartUpGoesOn) {
  auto journal = std::make_shared<Journal>();
  auto services = recording_services(journal);
  services->ui.init_sqlite_resources = [](App&, std::string, std::optional<std::string>) -> boost::asio::awaitable<BookResources> {
    // The co_return below is not reached but makes this lambda a coroutine, so the failure comes
    // out of the awaited task, as it would from a real database.
    throw std::runtime_error("unable to open database file");
    co_return BookResources{};
  };
  services->live_session_rehydrate = [](App&) -> boost::asio::awaitable<JsonValue> { co_return JsonValue::array(); };
  services->ui.start_sse = [](App&, SseListen) -> boost::asio::awaitable<std::uint16_t> {
    throw std::runtime_error("Address already in use");
    co_return 0;
  };
  services->register_update_jobs = [](App&) { throw std::runtime_error("no updater"); };
  app_testing::TestApp t(services);
  CapturedLog log;
  run_setup(t.app);
  EXPECT_TRUE(log.has("Failed to initialize SQLite resources: unable to open database file"));
  // Each layer puts its own text before the cause, and the stub's message stands at the end.
  EXPECT_TRUE(log.has("Failed to start UI MCP runtime: failed to start UI MCP SSE server: Address already in use"));
  EXPECT_TRUE(log.has("Failed to register update cron jobs: no updater"));
  // The runtime state is managed after the server has started, so a failed start leaves none.
  EXPECT_EQ(t.app.try_state<UiMcpRuntimeState>(), nullptr);
  ASSERT_TRUE(journal->wait_for("scheduler"));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(log.has("orphaned live sessions"));  // an empty array is not logged
  EXPECT_NE(t.app.try_state<AppState>(), nullptr);
}

TEST_F(Startup, NoFreePortMeans8805AndNoPluginMeansNoRuntime) {
  auto journal = std::make_shared<Journal>();
  auto services = recording_services(journal);
  services->free_local_port = [] { return std::optional<std::uint16_t>(); };
  app_testing::TestApp t(services);
  run_setup(t.app);
  // Needs no wait, unlike the background tasks: the server has been asked to start by the time
  // run_setup returns.
  EXPECT_TRUE(journal->has("sse 127.0.0.1:8805 /sse /message"));
  EXPECT_EQ(t.app.try_state<UiMcpRuntimeState>()->sse_url, "http://127.0.0.1:8805/sse");

  app_testing::TestApp bare;
  // Created after the first start, so it captures the messages of the bare application alone.
  CapturedLog log;
  run_setup(bare.app);
  EXPECT_TRUE(log.has("Failed to start UI MCP runtime: UI-control plugin is not set up"));
  EXPECT_EQ(bare.app.try_state<UiMcpRuntimeState>(), nullptr);
}

// With a master key the web view's databases get their keys, book first.
TEST_F(Startup, ASignedInUsersDatabasesGetTheirKeysInOrder) {
  auto journal = std::make_shared<Journal>();
  auto services = recording_services(journal);
  services->restore_session = [](App&, AppState&) -> boost::asio::awaitable<RestoredSession> {
    // A restored user changes two things: the folders become users/u7 in place of users/anonymous,
    // and the key makes start-up derive and register database keys.
    co_return RestoredSession{"u7", opaque_key()};
  };
  // Puts the purpose into the derived key, so each registered entry shows which purpose was used
  // for which file.
  services->derive_key_hex = [](const MasterKey&, std::string_view purpose) { return "key-of-" + std::string(purpose); };
  services->register_db_key = [journal](const std::string& path, const std::string& key) {
    journal->add("register " + path + " " + key);
  };
  app_testing::TestApp t(services);
  run_setup(t.app);
  const std::string data = (t.app.folders().data / "users" / "u7").string();
  const std::string config = (t.app.folders().config / "users" / "u7").string();
  std::vector<std::string> registered;
  for (const auto& e : journal->all()) {
    // rfind with position 0 tests for a prefix; entries of other steps are dropped and the order
    // of the rest is kept.
    if (e.rfind("register ", 0) == 0) registered.push_back(e);
  }
  // The whole sequence is compared. The book is registered under data and then config, the
  // evolution database the other way round.
  EXPECT_EQ(registered, (std::vector<std::string>{
                            "register " + data + "/vesko-book.db key-of-quenlor_veskobook_v1",
                            "register " + config + "/vesko-book.db key-of-quenlor_veskobook_v1",
                            "register " + config + "/evolution-data.db key-of-quenlor_evolution_v1",
                            "register " + data + "/evolution-data.db key-of-quenlor_evolution_v1",
                        }));
  // The book is opened with a key this time; before sign-in the same entry ends in "plain".
  EXPECT_TRUE(journal->has("book vesko-book.db keyed"));
  EXPECT_TRUE(fs::is_directory(data));
}

TEST_F(Startup, AFailingPluginOrWindowEndsStartUp) {
  struct Case {
    std::function<void(AppServices&)> install;
    const char* message;
  };
  // Each case installs one hook that throws, and gives the full message expected, with the prefix
  // that start-up adds to the cause.
  const Case cases[] = {
      {[](AppServices& s) { s.ui.init = [](App&, const fs::path&) { throw std::runtime_error("no book"); }; },
       "Failed to initialize UI MCP plugin: no book"},
      {[](AppServices& s) { s.setup_window = [](App&) { throw std::runtime_error("cannot open display"); }; },
       "error while building quenlor app: cannot open display"},
  };
  for (const Case& c : cases) {
    auto services = std::make_shared<AppServices>();
    c.install(*services);
    app_testing::TestApp t(services);
    EXPECT_THROW(
        {
          try {
            run_setup(t.app);
          } catch (const StartupError& e) {
            EXPECT_STREQ(e.what(), c.message);
            // Thrown again so that EXPECT_THROW sees it. The inner catch checks the text, the
            // outer macro the type, and any other exception fails the test.
            throw;
          }
        },
        StartupError);
  }
}

TEST(OpenFileLimit, RaisesTheSoftLimitToTheHardOneOr10240) {
  struct Case {
    std::uint64_t soft, hard;
    std::optional<std::uint64_t> target;
  };
  // The target is the smaller of the hard limit and 10240, and there is none if the soft limit is
  // already that high. So 1024 with a hard limit of 4096 gives 4096, 4096 with 4096 gives nothing,
  // and 20000 is not lowered to 10240. An unlimited hard limit counts as a very large one.
  const Case cases[] = {
      {1024, 1048576, 10240}, {1024, 4096, 4096}, {10240, 1048576, std::nullopt},
      {20000, 1048576, std::nullopt}, {4096, 4096, std::nullopt}, {256, RLIM_INFINITY, 10240},
  };
  for (const Case& c : cases) EXPECT_EQ(open_file_soft_limit_target(c.soft, c.hard), c.target) << c.soft << " " << c.hard;
  // Resource limits belong to the whole process, so the real change is made in a child and the
  // test process keeps its own.
  const auto run = test_support::run_bounded(
      [] {
        rlimit limits{};
        ::getrlimit(RLIMIT_NOFILE, &limits);
        // Starts from a low soft limit, so there is something to raise whatever the machine's
        // setting. Raising it again up to the hard limit needs no privilege.
        limits.rlim_cur = 64;
        ::setrlimit(RLIMIT_NOFILE, &limits);
        raise_open_file_limit();
        ::getrlimit(RLIMIT_NOFILE, &limits);
        // Returns the limit reached and the limit expected as two words. A hard limit of 4096
        // gives "4096 4096", one of 1048576 gives "10240 10240", so comparing the halves works on
        // any machine's hard limit.
        return std::to_string(limits.rlim_cur) + " " + std::to_string(std::min<std::uint64_t>(limits.rlim_max, 10240));
      },
      {.seconds = 10});
  ASSERT_TRUE(run.finished) << run.failure;
  const auto space = run.result.find(' ');
  EXPECT_EQ(run.result.substr(0, space), run.result.substr(space + 1));
}

}  // namespace
