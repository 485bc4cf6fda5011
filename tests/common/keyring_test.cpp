// The keychain stores: the file store (rights, atomic replacement, refusals
// of a broken file), the chooser, and the Secret Service store against a
// real gnome-keyring-daemon on a private D-Bus session (the test runs itself
// again under dbus-run-session with a keyring daemon unlocked for it, in a
// temporary home).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include <sys/stat.h>

#include "common/keyring/keyring.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "support/tool_run.h"

namespace quenlor::keyring {
namespace {

// Marks the second run of this binary. The session script exports it, and the Secret Service test
// then drives the store instead of building a session. Without the mark each run would start
// another one. Its presence counts, not its value.
constexpr const char* kInsideSession = "QUENLOR_SECRET_SERVICE_SESSION";

// readlink writes no terminating zero, so the string is built from the returned length. A failed
// call gives an empty string.
std::string self_path() {
  char buffer[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// Runs in the inner process, where a daemon already answers on the session bus. The steps depend
// on each other: the first load needs an account without an item, and the last load needs the
// successful remove before it.
void drive_the_store() {
  EXPECT_TRUE(secret_service_answers(std::chrono::seconds(2))) << "the probe finds the daemon";
  // With no setting the chooser has to ask its probe. The folder "/nowhere" matters to the file
  // store alone, so it need not exist here.
  EXPECT_EQ(make_keyring(std::nullopt, [] { return secret_service_answers(std::chrono::seconds(2)); }, "/nowhere")
                ->describe(),
            "DefaultKeyringStore");
  const SecretServiceStore store;
  // The process id keeps runs apart: process 4242 uses "user-4242_mk", so an item from an
  // interrupted run is not likely to be found by the first load.
  const std::string account = "user-" + std::to_string(::getpid()) + "_mk";
  EXPECT_EQ(store.load("quenlor", account), std::nullopt);
  store.save("quenlor", account, R"({"ZAZERO_API_KEY":"sk-1"})");
  EXPECT_EQ(store.load("quenlor", account), R"({"ZAZERO_API_KEY":"sk-1"})");
  store.save("quenlor", account, "second");
  EXPECT_EQ(store.load("quenlor", account), "second") << "a save replaces the item";
  EXPECT_EQ(store.load("Ordano Auth", account), std::nullopt) << "items are keyed by service";
  // The result tells whether an item was there: true for the first remove, false for the second. A
  // missing item is not an error.
  EXPECT_TRUE(store.remove("quenlor", account));
  EXPECT_FALSE(store.remove("quenlor", account));
  EXPECT_EQ(store.load("quenlor", account), std::nullopt);
}

// Keeps the nine permission bits and drops the file type, so 0100600 becomes 0600 and folders
// compare the same way. A failed stat gives 0, which differs from the modes expected below, so a
// missing file fails the check.
unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 0777;
}

// The same account under two services and two accounts under one service show that both parts form
// the key. The fourth save repeats the first pair and must change that item alone.
TEST(FileKeyring, KeepsItemsByServiceAndAccountInAPrivateFile) {
  test_support::TempFolder home;
  const FileKeyringStore store(default_keyring_file(home.path()));
  EXPECT_EQ(store.file(), home.path() / ".quenlor" / "keychain" / "items.json");
  EXPECT_EQ(store.load("quenlor", "u1_mk"), std::nullopt) << "no file holds no item";
  // Removing before the first save must report false rather than throw over the missing file.
  EXPECT_FALSE(store.remove("quenlor", "u1_mk"));
  store.save("quenlor", "u1_mk", "aa");
  store.save("quenlor", "u2_mk", "bb");
  store.save("Ordano Auth", "u1_mk", "cc");
  store.save("quenlor", "u1_mk", "dd");
  EXPECT_EQ(store.load("quenlor", "u1_mk"), "dd") << "a save replaces the secret";
  EXPECT_EQ(store.load("quenlor", "u2_mk"), "bb");
  EXPECT_EQ(store.load("Ordano Auth", "u1_mk"), "cc");
  // The comparison is exact, so a mode with more or fewer rights fails too. The folder needs the
  // execute bit for its owner to reach the file, hence 0700.
  EXPECT_EQ(mode_of(store.file()), 0600u);
  EXPECT_EQ(mode_of(store.file().parent_path()), 0700u);
  EXPECT_TRUE(store.remove("quenlor", "u1_mk"));
  EXPECT_EQ(store.load("quenlor", "u1_mk"), std::nullopt);
  EXPECT_EQ(store.load("quenlor", "u2_mk"), "bb");
  // Another process sees the same items.
  EXPECT_EQ(FileKeyringStore(store.file()).load("Ordano Auth", "u1_mk"), "cc");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(store.file().parent_path())) ++entries;
  EXPECT_EQ(entries, 1u) << "no temporary file stays behind";
}

// Each case puts something unusable at the store's path. Load must throw with a telling message,
// and save must throw as well: a save that took the broken file for an empty store would replace
// what is left in it.
TEST(FileKeyring, RefusesABrokenFileAndAFileThatIsNoFile) {
  test_support::TempFolder home;
  const auto file = default_keyring_file(home.path());
  struct Case {
    const char* what;
    std::function<void()> plant;
    // A piece of the expected message, searched for with find, so the wording around it may
    // change.
    const char* text;
  };
  const Case cases[] = {
      {"not JSON", [&] { home.file(".quenlor/keychain/items.json", "{"); }, "is not valid"},
      {"a duplicate key", [&] { home.file(".quenlor/keychain/items.json", R"({"items":[],"items":[]})"); },
       "duplicate field `items`"},
      {"a folder", [&] {
         // create_directories makes items.json itself a folder, along with its missing parents.
         std::filesystem::remove_all(file);
         std::filesystem::create_directories(file);
       },
       "Is a directory"},
  };
  for (const Case& c : cases) {
    // remove_all also accepts a path that does not exist, as on the first round.
    std::filesystem::remove_all(file);
    c.plant();
    const FileKeyringStore store(file);
    try {
      // The failure line below is reached only when load returns. An exception of another type
      // passes the catch and fails the test as well.
      store.load("quenlor", "u1_mk");
      ADD_FAILURE() << c.what << ": read";
    } catch (const KeyringError& e) {
      EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << c.what << ": " << e.what();
    }
    EXPECT_THROW(store.save("quenlor", "u1_mk", "x"), KeyringError) << c.what << ": a save never overwrites it";
  }
}

TEST(KeyringChooser, TheSettingForcesAStoreAndTheProbeDecidesOtherwise) {
  EXPECT_EQ(keyring_choice_setting(nullptr), std::nullopt);
  EXPECT_EQ(keyring_choice_setting(""), std::nullopt);
  EXPECT_EQ(keyring_choice_setting("file"), KeyringChoice::file);
  EXPECT_EQ(keyring_choice_setting("secret-service"), KeyringChoice::secret_service);
  // Names match by exact case. An unknown one throws instead of counting as no setting, which
  // would hand the choice to the probe.
  EXPECT_THROW(keyring_choice_setting("File"), KeyringError);
  int probes = 0;
  const auto answers = [&] { return ++probes, true; };
  const auto silent = [&] { return ++probes, false; };
  EXPECT_EQ(make_keyring(KeyringChoice::file, answers, "/h")->describe(), "FileKeyringStore");
  // The forced service is kept although its probe would say no: there is no fallback to the file
  // store.
  EXPECT_EQ(make_keyring(KeyringChoice::secret_service, silent, "/h")->describe(), "DefaultKeyringStore");
  EXPECT_EQ(probes, 0) << "a forced store asks nothing";
  EXPECT_EQ(make_keyring(std::nullopt, answers, "/h")->describe(), "DefaultKeyringStore");
  const auto fallback = make_keyring(std::nullopt, silent, "/h");
  // The static_cast below checks nothing, so the type has to be settled first; ASSERT ends the
  // test before a wrong cast.
  ASSERT_EQ(fallback->describe(), "FileKeyringStore");
  EXPECT_EQ(static_cast<const FileKeyringStore&>(*fallback).file(), "/h/.quenlor/keychain/items.json");
  EXPECT_EQ(probes, 2);
}

TEST(KeyringChooser, AProbeWithoutASessionBusAnswersNoWithinItsLimit) {
  test_support::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quenlor-test-bus");
  test_support::ScopedEnv display("DISPLAY", std::nullopt);
  // A steady clock does not jump when the system time is set. The bound of three seconds leaves
  // one second of slack over the probe's limit of two.
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(secret_service_answers(std::chrono::seconds(2)));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
}

// One body plays two parts. The outer run writes a script and starts it on a private bus; the
// script runs this binary again, filtered to this test, and that inner run drives the store.
TEST(SecretService, StoresLoadsAndDeletesItemsInARealKeyring) {
#if defined(__SANITIZE_THREAD__)
  // GLib's own locks and slice allocator (under libsecret) are compiled
  // without the sanitizer and mis-read by it; the store's code is one
  // blocking call each, with no thread of ours.
  GTEST_SKIP() << "the Secret Service round trip runs in the plain and AddressSanitizer builds";
#endif
  if (std::getenv(kInsideSession) != nullptr) {
    drive_the_store();
    return;
  }
  if (::access("/usr/bin/dbus-run-session", X_OK) != 0 || ::access("/usr/bin/gnome-keyring-daemon", X_OK) != 0) {
    GTEST_SKIP() << "dbus-run-session and gnome-keyring-daemon are not installed (scripts/bootstrap installs them)";
  }
  test_support::TempFolder home;
  const std::string self = self_path();
  // Home, data and runtime folders all lie in the temporary home, away from the user's own
  // keyring. The wait loop gives up after 300 sleeps of 0.1 s, about 30 s, which leaves time
  // within the 60 s that timeout allows below. The last line hands the inner run's exit code to
  // the outer one.
  const std::string script =
      "export HOME=" + test_support::shell_quoted(home.path().string()) + " XDG_DATA_HOME=" +
      test_support::shell_quoted((home / "data").string()) + " XDG_RUNTIME_DIR=" +
      test_support::shell_quoted((home / "run").string()) + " " + kInsideSession +
      "=1\n"
      "mkdir -p \"$XDG_RUNTIME_DIR\" && chmod 700 \"$XDG_RUNTIME_DIR\"\n"
      // The daemon stays in the foreground, a child of this script, so it
      // is stopped with the session instead of outliving the test (holding
      // whatever descriptors the test run had open).
      "printf test | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &\n"
      "daemon=$!\n"
      "trap 'kill $daemon 2>/dev/null; wait $daemon 2>/dev/null' EXIT\n"
      // Wait for it to own the service name (asking the bus, which starts
      // nothing) and to have made the login keyring: a call before then
      // would have the bus start a second daemon without that keyring.
      "i=0\n"
      "until gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
      "--method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null | grep -q true &&\n"
      "      gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
      "--method org.freedesktop.DBus.Properties.Get org.freedesktop.Secret.Service Collections 2>/dev/null "
      "| grep -q /collection/login; do\n"
      "  i=$((i+1)); [ $i -gt 300 ] && { echo 'the keyring daemon did not start'; exit 1; }; sleep 0.1\n"
      "done\n" +
      test_support::shell_quoted(self) + " --gtest_filter=SecretService.StoresLoadsAndDeletesItemsInARealKeyring\n"
      "exit $?\n";
  const auto script_file = home.file("session.sh", script);
  const auto run = test_support::run_tool("/usr/bin/timeout", {"60", "/usr/bin/dbus-run-session", "--", "sh", script_file.string()});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  // Exit code 0 is not enough: an inner run that skipped its test, or whose filter matched none,
  // also ends with 0. The summary must count one passed test.
  EXPECT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << run.out << run.err;
}

}  // namespace
}  // namespace quenlor::keyring
