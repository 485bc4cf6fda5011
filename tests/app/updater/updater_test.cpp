// The updater's procedures in an application on the fake download
// service: the status and toasts of each phase, progress, busy phases,
// failures, the install with its restart, and the timed job's decisions
// under a wall clock of the test's.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "app/app_test_support.h"
#include "app/cron/cron_jobs.h"
#include "app/shell/commands.h"
#include "app/shell/dispatcher.h"
#include "app/shell/services.h"
#include "app/updater/progress.h"
#include "app/updater/updater.h"
#include "support/captured_log.h"
#include "support/fake_hosted/download_service.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace quenlor::app;
using namespace std::chrono_literals;
using app_testing::JsonValue;
using quenlor::testing::DownloadFaults;
using quenlor::testing::FakeDownloads;
using quenlor::testing::tar_of;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* kStatus = "app-update:status";
constexpr const char* kToast = "app:toast";

// Time stands still until a test moves it, so a check becomes due only when the test says so. The
// value is atomic because the application may read it from a thread of its own while the test
// changes it.
struct WallClock {
  std::atomic<std::int64_t> seconds{1'800'000'000};
  std::chrono::system_clock::time_point now() const {
    return std::chrono::system_clock::time_point(std::chrono::seconds(seconds.load()));
  }
};

// Read as binary, so that program contents compare byte for byte; a file that isn't there gives an
// empty string.
std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An application with the updater's state on the fake, its programs'
// folder a temporary one and a restart that is only recorded.
class Updater {
 public:
  // Settings are complete before adjust is called, and the state is built after it, so a test can
  // override any of them but has no effect once the constructor is done.
  explicit Updater(std::function<void(UpdaterSettings&)> adjust = {}) {
    UpdaterSettings settings;
    settings.base_url = downloads.base_url();
    settings.public_key = downloads.keys().public_key_text();
    // The watchdog's wait is much shorter than the stall limit, so a stalled download ends soon
    // after its limit has passed. Tests of the stall change the limit, not this value.
    settings.watchdog = 50ms;
    settings.stall = 1000ms;
    settings.request_timeout = 5s;
    settings.running_version = "0.1.0";
    // A temporary folder keeps the install away from the programs that are running the test.
    settings.install_folder = programs.path();
    // The lambda holds its own share of the clock, so the settings can be used for as long as they
    // live.
    settings.now = [clock = clock] { return clock->now(); };
    // A real restart would end the test process, so the folder is only noted. The call can come
    // from one of the application's threads, hence the lock.
    settings.restart = [this](App&, const fs::path& folder) {
      std::lock_guard held(mutex);
      restarts.push_back(folder);
    };
    if (adjust) adjust(settings);
    t.app.manage(std::make_shared<CronJobManager>());
    t.app.manage(std::make_shared<UpdaterRuntimeState>(settings));
    // Gives the install something to replace, and lets the failure tests show that the old program
    // is still there.
    std::ofstream(programs.path() / "quenlor") << "old quenlor";
  }

  // Blocks the test's thread until the procedure has ended, so statuses and toasts can be checked
  // straight after. A test that needs something to happen during a download has to start it on a
  // second thread.
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return t.app.runtime().block_on(std::move(task));
  }
  // The error text of a procedure, "" when it succeeds.
  std::string error_of(boost::asio::awaitable<void> task) {
    try {
      run(std::move(task));
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }
  // For manual checks that must succeed. A test that expects an error calls the trigger through
  // error_of, since a failure here would already be reported.
  void manual() { EXPECT_EQ(error_of(trigger_update_check(t.app, true)), ""); }
  // Runs the job's work once, with no timer involved. Whether it really checks is still decided by
  // the phase and the test's clock, so moving the clock first is what makes it due.
  void background_run() { run(CronJobManager::run_job_once(t.app, update_check_job())); }

  // Whole payloads as text, so a comparison covers every field, including those that are null.
  std::vector<std::string> statuses() const {
    std::vector<std::string> out;
    for (const auto& e : t.sink->named(kStatus)) out.push_back(e.payload.dump());
    return out;
  }
  // The same events as parsed values, for tests that look at single fields or compare numbers.
  std::vector<JsonValue> status_values() const {
    std::vector<JsonValue> out;
    for (const auto& e : t.sink->named(kStatus)) out.push_back(e.payload);
    return out;
  }
  std::vector<std::string> toasts() const {
    std::vector<std::string> out;
    for (const auto& e : t.sink->named(kToast)) out.push_back(e.payload.dump());
    return out;
  }
  // Takes the state's own lock, because a download on another thread may be changing the phase at
  // that moment.
  UpdatePhase phase() {
    auto state = t.app.try_state<UpdaterRuntimeState>();
    std::lock_guard held(state->mutex);
    return state->inner.phase;
  }
  // Wraps the program's text in an archive with quenlor as its only entry. A later call replaces
  // the release, which is how a test supersedes a version.
  void publish(const std::string& version, const std::string& program = "new quenlor") {
    downloads.publish({.version = version, .package = tar_of({{"quenlor", program}})});
  }

  // Members are destroyed in reverse order, so the application goes before the service, the folder
  // and the clock that it uses.
  FakeDownloads downloads;
  test_support::TempFolder programs;
  std::shared_ptr<WallClock> clock = std::make_shared<WallClock>();
  app_testing::TestApp t;
  std::mutex mutex;
  std::vector<fs::path> restarts;
};

// The timeout is sent as null and not left out, and since toasts are compared as text it has to be
// here.
std::string toast(const char* title, const std::string& message, const char* severity) {
  return JsonValue{{"title", title}, {"message", message}, {"severity", severity}, {"timeout", nullptr}}.dump();
}

const std::string kIdle =
    R"({"phase":"idle","message":"Idle","progress":null,"downloadedBytes":null,"totalBytes":null,"version":null})";
const std::string kChecking =
    R"({"phase":"checking","message":"Checking for updates...","progress":null,"downloadedBytes":null,"totalBytes":null,"version":null})";
// Same phase as plain idle; only the message tells that a check has just ended with nothing.
const std::string kNoUpdates =
    R"({"phase":"idle","message":"No updates found","progress":null,"downloadedBytes":null,"totalBytes":null,"version":null})";
// Sent before any data arrives, which is why the total is still unknown while the version is
// already set.
const std::string kDownloadStart =
    R"({"phase":"downloading","message":"Downloading update","progress":0.0,"downloadedBytes":0,"totalBytes":null,"version":"99.0.0"})";
// The byte counts go back to null once the package is held, and the progress is fixed at 100.
const std::string kDownloaded =
    R"({"phase":"downloaded","message":"Restart to Update","progress":100.0,"downloadedBytes":null,"totalBytes":null,"version":"99.0.0"})";

// An error carries no version, even when it concerns a known one; the version then appears only in
// the message.
std::string error_status(const std::string& message) {
  return JsonValue{{"phase", "error"},      {"message", message},  {"progress", nullptr},
                   {"downloadedBytes", nullptr}, {"totalBytes", nullptr}, {"version", nullptr}}
      .dump();
}

// ---- status and commands

TEST(UpdaterStatus, StartsIdle) {
  Updater u;
  EXPECT_EQ(updater_get_status(u.t.app).to_json().dump(), kIdle);
}

TEST(UpdaterCommands, TheThreeRowsAreBoundAndStatusIsAnsweredAtOnce) {
  AppServices services;
  CommandRegistry commands;
  install_updater(services, commands);
  for (const char* name : {"updater_check_for_updates", "updater_get_status", "updater_install_downloaded_update"}) {
    EXPECT_NE(commands.find(name), nullptr) << name;
  }
  // Status only reads what is held, so it can run on the main thread.
  EXPECT_EQ(commands.find("updater_get_status")->runs_on, RunsOn::main);
  // The other parts of the application reach the updater through these two functions, so
  // installing must set both.
  EXPECT_TRUE(services.register_update_jobs);
  EXPECT_TRUE(services.manual_update_check);
}

// ---- the manual check

TEST(UpdaterCheck, NothingOfferedIsNoUpdateWithAToastOnlyWhenManual) {
  // The empty entry publishes nothing, so the service has no release to give; the other offers the
  // version already running. Both have to look the same to the user.
  for (const char* offered : {"", "0.1.0"}) {
    Updater u;
    if (*offered) u.publish(offered);
    u.manual();
    EXPECT_THAT(u.statuses(), ElementsAre(kChecking, kNoUpdates)) << offered;
    EXPECT_THAT(u.toasts(), ElementsAre(toast("Check for Update", "No updates found.", "default")));
    EXPECT_EQ(u.phase(), UpdatePhase::idle);
    u.t.sink->clear();
    // Same check without the manual flag: nobody asked, so no toast says that nothing was found.
    EXPECT_EQ(u.error_of(trigger_update_check(u.t.app, false)), "");
    EXPECT_TRUE(u.toasts().empty());
  }
}

TEST(UpdaterCheck, AFoundVersionIsDownloadedAtOnce) {
  Updater u;
  u.publish("99.0.0");
  u.manual();
  const auto statuses = u.statuses();
  // Checking, start, at least one report of progress, and the end. How many reports come between
  // depends on how the data arrives, so only the first two and the last are compared.
  ASSERT_GE(statuses.size(), 4u);
  EXPECT_EQ(statuses[0], kChecking);
  EXPECT_EQ(statuses[1], kDownloadStart);
  EXPECT_EQ(statuses.back(), kDownloaded);
  EXPECT_THAT(u.toasts(),
              ElementsAre(toast("Update Available", "A new version was found. Downloading it now.", "primary"),
                          toast("Update Ready", "Quenlor 99.0.0 has been downloaded. Restart to update.", "success")));
  EXPECT_EQ(u.phase(), UpdatePhase::downloaded);
  // The status asked for must equal the last one sent, so a window opened late shows the same as
  // one that followed the events.
  EXPECT_EQ(updater_get_status(u.t.app).to_json().dump(), kDownloaded);
}

// ---- progress

TEST(UpdaterProgress, ReportsAtMostOncePerPercentOrMiB) {
  struct Case {
    const char* name;
    std::vector<std::uint64_t> chunks;
    std::optional<std::uint64_t> total;
    std::vector<double> progress;  // of each report
    std::vector<std::uint64_t> bytes;
  };
  const std::uint64_t kib = 1024;
  // With a total, a report needs a new whole percent: 10, 15, 20 and 40 of 1000 give 1, 1.5, 2 and
  // 4, and the 1.5 is left out. Without one it needs a new MiB: of 600, 1200, 1800 and 2700 KiB,
  // only 1200 and 2700 pass 1024 and 2048. A total of 0 must not be divided by, and progress stops
  // at 100 when more arrives than announced.
  for (const Case& c : std::vector<Case>{
           {"total 0", {10, 10, 10}, 0, {0.0}, {10}},
           {"no total, 600 KiB", {200 * kib, 200 * kib, 200 * kib}, std::nullopt, {}, {}},
           {"no total, per MiB", {600 * kib, 600 * kib, 600 * kib, 900 * kib}, std::nullopt, {0.0, 0.0},
            {1200 * kib, 2700 * kib}},
           {"a third", {1000}, 3000, {100000.0 / 3000.0}, {1000}},
           {"beyond the total", {3000, 500}, 3000, {100.0}, {3000}},
           {"within one percent", {10, 5, 5, 20}, 1000, {1.0, 2.0, 4.0}, {10, 20, 40}},
       }) {
    // The object adds up the chunks it is given, so each case needs a new one.
    DownloadProgress progress("99.0.0");
    std::vector<double> got;
    std::vector<std::uint64_t> bytes;
    for (const auto chunk : c.chunks) {
      if (auto report = progress.on_chunk(chunk, c.total)) {
        got.push_back(*report->progress);
        bytes.push_back(*report->downloaded_bytes);
        EXPECT_EQ(report->total_bytes, c.total);
        EXPECT_EQ(report->version, "99.0.0");
      }
    }
    EXPECT_EQ(got, c.progress) << c.name;
    EXPECT_EQ(bytes, c.bytes) << c.name;
  }
  DownloadProgress third("99.0.0");
  // The last digit depends on the order of the sum: 100000 / 3000 ends in 36, while dividing first
  // and then multiplying by 100 rounds differently.
  EXPECT_THAT(third.on_chunk(1000, 3000)->to_json().dump(), HasSubstr(R"("progress":33.333333333333336)"));
}

TEST(UpdaterProgress, ADownloadWithoutATotalReportsOnlyItsStartAndEnd) {
  Updater u;
  u.downloads.fault({.total = DownloadFaults::Total::none, .chunk_size = 16 * 1024});
  u.publish("99.0.0", std::string(600 * 1024, 'q'));
  u.manual();
  // The package is a little over 600 KiB, below the 1 MiB a report needs when the total is
  // unknown, so nothing comes between start and end.
  EXPECT_THAT(u.statuses(), ElementsAre(kChecking, kDownloadStart, kDownloaded));
}

TEST(UpdaterProgress, AKnownSizeReportsWholePercents) {
  Updater u;
  // One percent of the package is more than 10 KB, so it takes two or three of these chunks.
  // Reporting each chunk would repeat percents and fail the comparison below.
  u.downloads.fault({.chunk_size = 4096});
  u.publish("99.0.0", std::string(1 << 20, 'q'));
  u.manual();
  const auto values = u.status_values();
  std::vector<double> progress;
  for (const auto& v : values) {
    // Leaves out the report that opens the download, which has zero bytes and isn't caused by a
    // chunk.
    if (v["phase"] == "downloading" && v["downloadedBytes"] != 0) progress.push_back(v["progress"].get<double>());
  }
  ASSERT_FALSE(progress.empty());
  for (std::size_t i = 1; i < progress.size(); ++i) {
    // Compared as whole numbers, so going from 4.1 to 4.9 would count as a repeat.
    EXPECT_GT(static_cast<int>(progress[i]), static_cast<int>(progress[i - 1]));
  }
  EXPECT_EQ(progress.back(), 100.0);
  // The first two values are checking and start, so this is the first report with data. Its total
  // is the size of the archive, headers and padding included, not that of the program.
  EXPECT_EQ(values[2]["totalBytes"], tar_of({{"quenlor", std::string(1 << 20, 'q')}}).size());
}

// ---- busy phases

TEST(UpdaterBusy, ACheckDuringADownloadSkips) {
  CapturedLog log;
  // A longer stall limit keeps the first download open while the checks below run against it.
  Updater u([](UpdaterSettings& s) { s.stall = 3000ms; });
  u.downloads.fault({.chunk_size = 1000, .stall_after_bytes = 1000});
  u.publish("99.0.0", std::string(100000, 'q'));
  // The trigger returns only when the download ends, so it gets a thread of its own. Its error is
  // ignored, since the test cuts the download off at the end.
  std::thread first([&] { (void)u.error_of(trigger_update_check(u.t.app, false)); });
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (u.phase() != UpdatePhase::downloading && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(u.phase(), UpdatePhase::downloading);
  // Gives the report for the first 1000 bytes time to arrive. Counted too early, it would look as
  // if one of the later calls had sent a status.
  std::this_thread::sleep_for(100ms);
  const auto before = u.statuses().size();
  // Being busy is an answer and not a failure: nothing is thrown and the download isn't disturbed.
  EXPECT_EQ(u.run(check_for_update(u.t.app, false)).dump(), R"({"status":"skip"})");
  EXPECT_TRUE(log.has("[updater] skipping update check due to current phase: Downloading"));
  u.manual();
  // A manual check while busy answers with a toast alone. A new status would overwrite the
  // progress shown for the running download.
  EXPECT_EQ(u.statuses().size(), before);
  EXPECT_THAT(u.toasts(), ElementsAre(toast("Check for Update", "An update is already downloading.", "warning")));
  // A tick of the timed job does nothing while the download runs.
  u.clock->seconds += 100000;
  // By the clock the job is long overdue, so it is the phase that holds it back.
  u.background_run();
  EXPECT_EQ(u.statuses().size(), before);
  // Stopping the service ends the held transfer, so the thread can finish and be joined before the
  // objects it uses go away.
  u.downloads.stop();
  first.join();
}

TEST(UpdaterBusy, AManualCheckWithTheSameVersionHeldSaysItIsReady) {
  Updater u;
  u.publish("99.0.0");
  u.manual();
  // Removes the events of the first check, so that what follows belongs to the second alone.
  u.t.sink->clear();
  u.manual();
  // The held update stays as it is: no status is sent and the version isn't fetched again.
  EXPECT_TRUE(u.statuses().empty());
  EXPECT_THAT(u.toasts(), ElementsAre(toast("Check for Update", "An update is already ready to install.", "warning")));
  EXPECT_EQ(u.phase(), UpdatePhase::downloaded);
}

// ---- failures

TEST(UpdaterFailures, AStalledDownloadEndsWithTheStallLimit) {
  Updater u([](UpdaterSettings& s) { s.stall = 1000ms; });
  // After 3000 bytes the service keeps the connection open but sends nothing, so only the stall
  // limit can end the download.
  u.downloads.fault({.chunk_size = 1000, .stall_after_bytes = 3000});
  u.publish("99.0.0", std::string(100000, 'q'));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(u.error_of(trigger_update_check(u.t.app, false)), "Failed to download update: no data received for 1s");
  // A lower bound only: the download must not be given up early, while a slow machine may take
  // longer.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1000ms);
  EXPECT_EQ(u.statuses().back(), error_status("Failed to download update: no data received for 1s"));
  EXPECT_EQ(u.phase(), UpdatePhase::error);
  u.downloads.stop();
}

TEST(UpdaterFailures, SlowChunksKeepTheWatchdogAway) {
  Updater u([](UpdaterSettings& s) { s.stall = 400ms; });
  // More than 100000 bytes in chunks of 20000 need at least six sends, and five gaps of 150 ms
  // already take 750 ms. That is past the limit of 400 ms, but no single gap is, so the limit must
  // count from the last chunk and not from the start.
  u.downloads.fault({.chunk_size = 20000, .chunk_gap = 150ms});
  u.publish("99.0.0", std::string(100000, 'q'));
  u.manual();
  EXPECT_EQ(u.statuses().back(), kDownloaded);
}

TEST(UpdaterFailures, AForgedPackageIsRefused) {
  Updater u;
  u.downloads.fault({.wrong_signature = true});
  u.publish("99.0.0");
  EXPECT_EQ(u.error_of(trigger_update_check(u.t.app, true)), "Failed to download update: signature verification failed");
  EXPECT_EQ(u.statuses().back(), error_status("Failed to download update: signature verification failed"));
  EXPECT_EQ(u.toasts().back(), toast("Update Check Failed", "Failed to download update: signature verification failed", "danger"));
  // The signature is checked before the package is kept, so after a refusal there is nothing to
  // install.
  EXPECT_EQ(u.error_of(updater_install_downloaded_update(u.t.app)), "No downloaded update is ready to install");
  EXPECT_EQ(file_text(u.programs.path() / "quenlor"), "old quenlor");
}

TEST(UpdaterFailures, CheckFailuresBecomeTheErrorStatus) {
  struct Case {
    std::function<void(Updater&)> arrange;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {[](Updater& u) { u.downloads.fault({.manifest_status = 404}); },
            "Update check failed: release endpoint answered 404 Not Found"},
           {[](Updater& u) { u.downloads.publish({.version = "99.0.0", .package = "x", .platform = "other"}); },
            "Update check failed: release 99.0.0 has no package for linux-x86_64"},
       }) {
    Updater u;
    c.arrange(u);
    // The same text has to reach the caller, the status and the toast, each with the prefix that
    // names the step that failed.
    EXPECT_EQ(u.error_of(trigger_update_check(u.t.app, true)), c.error);
    EXPECT_EQ(u.statuses().back(), error_status(c.error));
    EXPECT_EQ(u.toasts().back(), toast("Update Check Failed", c.error, "danger"));
  }
  // Without a key the client can't even be made, so the error speaks of initializing and not of a
  // failed check.
  Updater keyless([](UpdaterSettings& s) { s.public_key.clear(); });
  EXPECT_EQ(keyless.error_of(trigger_update_check(keyless.t.app, false)),
            "Failed to initialize updater: no update public key is configured");
}

TEST(UpdaterFailures, APackageOverTheBoundIsNotKept) {
  Updater u([](UpdaterSettings& s) { s.max_package_bytes = std::uint64_t{1} << 20; });
  // The service gives no total and the manifest claims 1000 bytes, so the excess over 1 MiB shows
  // only while receiving.
  u.downloads.fault({.total = DownloadFaults::Total::none, .manifest_size = 1000});
  u.publish("99.0.0", std::string(3 << 20, 'q'));
  EXPECT_EQ(u.error_of(trigger_update_check(u.t.app, false)), "Failed to download update: package larger than 1 MiB");
  EXPECT_EQ(u.statuses().back(), error_status("Failed to download update: package larger than 1 MiB"));
  // What arrived before the bound was reached must be thrown away and not held as a download.
  EXPECT_EQ(u.error_of(updater_install_downloaded_update(u.t.app)), "No downloaded update is ready to install");
}

TEST(UpdaterFailures, AnErrorDropsThePendingUpdate) {
  Updater u;
  u.publish("99.0.0");
  // On its own, this step only finds the update and notes it as pending; fetching is left to the
  // call below.
  EXPECT_EQ(u.run(check_for_update(u.t.app, false)).dump(), R"({"status":"update_available","version":"99.0.0"})");
  set_error_status(u.t.app, "something broke");
  // Nothing is pending after the error, so this returns quietly. Without that, the package would
  // be fetched and the error on display replaced.
  u.run(download_pending_update(u.t.app));
  EXPECT_EQ(u.downloads.package_requests(), 0u);
  EXPECT_EQ(u.statuses().back(), error_status("something broke"));
}

TEST(UpdaterInstall, WithoutADownloadNothingChanges) {
  Updater u;
  // The caller gets the error, but no status or toast is sent and the phase stays as it was:
  // asking too early isn't a failed update.
  EXPECT_EQ(u.error_of(updater_install_downloaded_update(u.t.app)), "No downloaded update is ready to install");
  EXPECT_TRUE(u.statuses().empty());
  EXPECT_TRUE(u.toasts().empty());
  EXPECT_EQ(u.phase(), UpdatePhase::idle);
}

TEST(UpdaterInstall, ReplacesTheProgramsAndRestarts) {
  Updater u;
  u.publish("99.0.0", "#!/bin/sh\necho new\n");
  u.manual();
  EXPECT_EQ(u.error_of(updater_install_downloaded_update(u.t.app)), "");
  EXPECT_EQ(file_text(u.programs.path() / "quenlor"), "#!/bin/sh\necho new\n");
  // Installing stays the last status, because on success a restart follows and no further phase is
  // reached.
  EXPECT_EQ(u.statuses().back(),
            R"({"phase":"installing","message":"Installing update...","progress":null,"downloadedBytes":null,"totalBytes":null,"version":"99.0.0"})");
  std::lock_guard held(u.mutex);
  // Exactly one restart, given the folder the programs were installed in.
  EXPECT_THAT(u.restarts, ElementsAre(u.programs.path()));
}

TEST(UpdaterInstall, AFailedInstallIsNotDownloadedAgainInTheBackground) {
  CapturedLog log;
  // The package downloads as usual, but procfs takes no new files, so only the install fails.
  Updater u([](UpdaterSettings& s) { s.install_folder = "/proc/self/fdinfo"; });
  u.publish("99.0.0");
  u.manual();
  const std::string error = u.error_of(updater_install_downloaded_update(u.t.app));
  EXPECT_THAT(error, StartsWith("Failed to install update 99.0.0: cannot write /proc/self/fdinfo/"));
  EXPECT_EQ(u.statuses().back(), error_status(error));
  EXPECT_EQ(u.toasts().back(),
            toast("Update Failed",
                  "Quenlor 99.0.0 could not be installed. You can keep working; use Check for Updates to try again.",
                  "danger"));
  EXPECT_TRUE(u.restarts.empty());
  EXPECT_EQ(u.phase(), UpdatePhase::error);

  // 300 seconds is the retry interval after an error, so the job does check here. What stops the
  // download is the note of the failed version, not the clock.
  u.clock->seconds += 300;
  u.background_run();
  EXPECT_TRUE(log.has("[updater] version=99.0.0 failed to install earlier; not downloading it again in the background"));
  // The error gives way to idle although the version is still offered, since the job has decided
  // to leave it alone.
  EXPECT_EQ(u.statuses().back(), kIdle);
  EXPECT_EQ(u.downloads.package_requests(), 1u);
  u.manual();
  // A manual check ignores that note: the user asked, so the package is fetched a second time and
  // held again.
  EXPECT_EQ(u.downloads.package_requests(), 2u);
  EXPECT_EQ(u.statuses().back(), kDownloaded);
}

// ---- the timed job

TEST(UpdaterJob, ChecksWhenDueByPhaseAndWallClock) {
  Updater u;
  u.background_run();  // the first run checks at once
  EXPECT_THAT(u.statuses(), ElementsAre(kChecking, kNoUpdates));
  struct Step {
    std::int64_t advance;  // seconds, before the run
    bool checks;
  };
  // With an interval of 900, 899 seconds are too few and one more is enough. A clock set back by
  // an hour counts as due, since waiting for it to catch up could hold off checks for long. The
  // run right after, with no time passed, shows that the new time was stored.
  for (const Step& s : std::vector<Step>{{899, false}, {1, true}, {-3600, true}, {0, false}}) {
    u.clock->seconds += s.advance;
    const auto before = u.downloads.manifest_requests();
    u.background_run();
    EXPECT_EQ(u.downloads.manifest_requests() - before, s.checks ? 1u : 0u) << s.advance;
  }
  // After an error the retry interval applies.
  u.downloads.fault({.manifest_status = 500});
  u.clock->seconds += 900;
  u.background_run();
  EXPECT_EQ(u.phase(), UpdatePhase::error);
  u.downloads.fault({});
  // 299 seconds after the error is too soon and 300 is enough, well before the usual 900. The
  // fault is gone by then, so the retry ends in idle.
  u.clock->seconds += 299;
  auto before = u.downloads.manifest_requests();
  u.background_run();
  EXPECT_EQ(u.downloads.manifest_requests(), before);
  u.clock->seconds += 1;
  u.background_run();
  EXPECT_EQ(u.downloads.manifest_requests(), before + 1);
  EXPECT_EQ(u.phase(), UpdatePhase::idle);
}

TEST(UpdaterJob, AFailedBackgroundCheckIsReportedAndRetried) {
  CapturedLog log;
  Updater u;
  u.downloads.fault({.manifest_status = 503});
  // The failure doesn't reach the caller: the job writes it to the log and stays ready for the
  // next run.
  u.background_run();
  EXPECT_TRUE(log.has("updater cron job failed: Update check failed: release endpoint answered 503 Service Unavailable"));
  const auto statuses = u.statuses();
  ASSERT_EQ(statuses.size(), 3u);  // checking, then the error twice
  // The check sets the error status itself and the job reports it once more, so the two must be
  // the same.
  EXPECT_EQ(statuses[1], statuses[2]);
  EXPECT_TRUE(u.toasts().empty());
}

TEST(UpdaterJob, AHeldUpdateIsRecheckedAgainstWhatIsOffered) {
  // Captures from debug level up, unlike the other tests here.
  CapturedLog log(quenlor::log::Level::debug);
  Updater u;
  u.publish("99.0.0");
  u.background_run();
  EXPECT_EQ(u.phase(), UpdatePhase::downloaded);
  // In the background only the finished download is announced; the toast about a version being
  // found belongs to manual checks.
  EXPECT_THAT(u.toasts(), ElementsAre(toast("Update Ready", "Quenlor 99.0.0 has been downloaded. Restart to update.", "success")));

  // Still offered: nothing changes.
  u.t.sink->clear();
  u.clock->seconds += 900;
  u.background_run();
  // The recheck is silent. A checking status here would hide the offer to restart each time the
  // job runs.
  EXPECT_TRUE(u.statuses().empty());
  EXPECT_TRUE(log.has("[updater] downloaded version=99.0.0 is still current"));

  // Another version: downloaded in that same run.
  u.publish("99.1.0");
  u.clock->seconds += 900;
  u.background_run();
  EXPECT_TRUE(log.has("[updater] downloaded version=99.0.0 was superseded by version=99.1.0, replacing it"));
  EXPECT_THAT(u.statuses().back(), HasSubstr(R"("phase":"downloaded")"));
  // One run both drops the old package and fetches the new, so the user isn't left without an
  // update until the next interval.
  EXPECT_THAT(u.statuses().back(), HasSubstr(R"("version":"99.1.0")"));

  // Nothing offered any more: the held update goes.
  u.downloads.fault({.manifest_status = 204});
  u.t.sink->clear();
  u.clock->seconds += 900;
  u.background_run();
  // Only the final idle is sent, with no checking before it.
  EXPECT_THAT(u.statuses(), ElementsAre(kIdle));
  EXPECT_EQ(u.phase(), UpdatePhase::idle);
  // The withdrawn package must not be installable any more.
  EXPECT_EQ(u.error_of(updater_install_downloaded_update(u.t.app)), "No downloaded update is ready to install");
}

TEST(UpdaterJob, ARecheckThatFailsKeepsTheHeldUpdate) {
  Updater u;
  u.publish("99.0.0");
  u.background_run();
  u.downloads.fault({.manifest_status = 500});
  u.t.sink->clear();
  u.clock->seconds += 900;
  u.background_run();
  EXPECT_TRUE(u.statuses().empty());
  // Failing to ask is no proof that the release is gone, so the held update stays and no error is
  // shown. This differs from an error set during a normal check, which drops what is pending.
  EXPECT_EQ(u.phase(), UpdatePhase::downloaded);
}

TEST(UpdaterJob, IsRegisteredOnceWithItsTick) {
  CapturedLog log;
  // With an hour between ticks, only the run at the start can happen during the test.
  Updater u([](UpdaterSettings& s) { s.tick = 3600s; });
  register_update_jobs(u.t.app);
  EXPECT_TRUE(log.has("[updater] registering update check job: run_on_start=true interval=900s retry=300s"));
  try {
    // A second registration has to throw, or two jobs would check side by side. FAIL leaves the
    // test at once if it doesn't.
    register_update_jobs(u.t.app);
    FAIL() << "registered twice";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "cron job 'updater-check' is already registered");
  }
  // The first run checks at once.
  ASSERT_TRUE(u.t.sink->wait_for(2));
  // The job runs on the application's own threads, so its events are waited for before the first
  // is read.
  EXPECT_EQ(u.statuses()[0], kChecking);
  // Ends the job while the application still exists.
  u.t.app.try_state<CronJobManager>()->stop_all();
}

TEST(UpdaterSettingsTest, WaitsComeFromTheEnvironment) {
  ::setenv("QUENLOR_UPDATER_WAITS_MS", "10,20,30,40,50", 1);
  ::setenv("QUENLOR_UPDATE_URL", "http://127.0.0.1:9/download", 1);
  // The five waits are read by position: tick, check, retry, watchdog, stall. Different values
  // show that none are swapped.
  auto s = UpdaterSettings::from_environment();
  EXPECT_EQ(s.tick, 10ms);
  EXPECT_EQ(s.check_interval, 20ms);
  EXPECT_EQ(s.retry_interval, 30ms);
  EXPECT_EQ(s.watchdog, 40ms);
  EXPECT_EQ(s.stall, 50ms);
  EXPECT_EQ(s.base_url, "http://127.0.0.1:9/download");
  ::setenv("QUENLOR_UPDATER_WAITS_MS", "10,20,x,40,50", 1);
  s = UpdaterSettings::from_environment();
  // One entry that isn't a number voids the whole list: the tick falls back to its default
  // although its own 10 was readable. The variables belong to the whole process, so they are
  // removed afterwards for the tests that follow.
  EXPECT_EQ(s.tick, 60000ms);
  ::unsetenv("QUENLOR_UPDATER_WAITS_MS");
  ::unsetenv("QUENLOR_UPDATE_URL");
}

}  // namespace
