// The Secret Service store against a real gnome-keyring-daemon on a private
// D-Bus session: the test runs itself again under dbus-run-session with a
// keyring daemon unlocked for it, in a temporary home.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "ordano/auth/auth_storage.h"
#include "support/temp_folder.h"
#include "support/tool_run.h"

namespace ordano {
namespace {

constexpr const char* kInsideSession = "QUENLOR_SECRET_SERVICE_SESSION";

std::string self_path() {
  char buffer[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

void drive_the_store() {
  const DefaultKeyringStore store;
  const std::string account = "cli|test-" + std::to_string(::getpid());
  EXPECT_EQ(store.load(kAuthKeyringService, account), std::nullopt);
  store.save(kAuthKeyringService, account, R"({"ZAZERO_API_KEY":"sk-1"})");
  EXPECT_EQ(store.load(kAuthKeyringService, account), R"({"ZAZERO_API_KEY":"sk-1"})");
  store.save(kAuthKeyringService, account, "second");
  EXPECT_EQ(store.load(kAuthKeyringService, account), "second") << "a save replaces the item";
  EXPECT_EQ(store.load("Ordano MCP Credentials", account), std::nullopt) << "items are keyed by service";
  EXPECT_TRUE(store.remove(kAuthKeyringService, account));
  EXPECT_FALSE(store.remove(kAuthKeyringService, account));
  EXPECT_EQ(store.load(kAuthKeyringService, account), std::nullopt);
}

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
  EXPECT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << run.out << run.err;
}

}  // namespace
}  // namespace ordano
