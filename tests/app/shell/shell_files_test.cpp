// The shell's files: the settings store, the device id, the environment
// file and the folders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "app/shell/app_error.h"
#include "app/shell/device_id.h"
#include "app/shell/env_file.h"
#include "app/shell/folders.h"
#include "app/shell/settings_store.h"
#include "common/uuid.h"
#include "support/scoped_env.h"
#include "support/golden_files.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace quenlor::app;
using quenlor::codec::JsonValue;

using quenlor::golden::read_file;

// Checks the shell's small pieces of on-disk state against real files in a temporary folder made
// for each test. The settings and device id tests write through the API and then compare the raw
// bytes, so the stored form is pinned as well as the behaviour. The environment file is tested in
// two steps: the parser on text alone, then the loader, which finds its file through QUENLOR_HOME
// and changes the process environment. Environment variables and the working folder belong to the
// whole process, so the tests change them through ScopedEnv or put them back by hand.
TEST(SettingsStore, KeepsKeysInOrderAndSavesWholeObjects) {
  test_support::TempFolder folder;
  SettingsStores stores(folder.path());
  auto store = stores.open("users/anonymous/.settings");
  EXPECT_EQ(stores.open("users/anonymous/.settings"), store);  // one object per path
  EXPECT_FALSE(store->has("workspaces"));
  store->set("b", 1);
  store->set("a", JsonValue::parse(R"({"x":[1,2]})"));
  EXPECT_TRUE(store->erase("b"));
  // Erasing a key that is gone answers false and does not throw.
  EXPECT_FALSE(store->erase("b"));
  store->set("c", "text");
  store->save();
  // The file is compact JSON with no line end. The test never made users/anonymous, so the store
  // has to create the parent folders.
  EXPECT_EQ(read_file(folder.path() / "users/anonymous/.settings"), R"({"a":{"x":[1,2]},"c":"text"})");
  // A separate object on the same path has to read the disk, so it shows what save() wrote and not
  // what the first store still holds in memory.
  SettingsStore again(folder.path() / "users/anonymous/.settings");
  EXPECT_EQ(again.keys(), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(again.get("c"), JsonValue("text"));
  EXPECT_FALSE(again.get("b").has_value());
}

TEST(SettingsStore, AFileThatIsNoObjectDoesNotOpen) {
  test_support::TempFolder folder;
  for (const char* text : {"[1,2]", "{\"a\":", "not json"}) {
    const fs::path path = folder.file("s", text);
    // The braces matter: SettingsStore(path) as a statement would declare a variable named path
    // instead of opening the file.
    EXPECT_THROW(SettingsStore{path}, AppError) << text;
  }
}

TEST(DeviceId, MadeOnceWithoutALineEndAndReadTrimmed) {
  test_support::TempFolder folder;
  // Neither new nor data exists yet, so both levels have to be made before the id can be written.
  const fs::path data = folder.path() / "new" / "data";
  const std::string id = init_device_id(data);
  EXPECT_TRUE(quenlor::is_uuid_v4_text(id)) << id;
  EXPECT_EQ(read_file(data / "device-id"), id);
  EXPECT_EQ(init_device_id(data), id);
  // The temporary stream truncates the file and closes at the end of the statement, so the text is
  // on disk before the next call. Text that is no UUID is still taken as the id once it is
  // trimmed.
  std::ofstream(data / "device-id") << " id \n";
  EXPECT_EQ(init_device_id(data), "id");
  // Nothing is left after trimming, so a blank file counts as having no id and a new one is made.
  std::ofstream(data / "device-id") << " \n";
  const std::string fresh = init_device_id(data);
  EXPECT_TRUE(quenlor::is_uuid_v4_text(fresh));
  EXPECT_NE(fresh, id);
}

TEST(DeviceId, AFolderThatCannotBeMadeIsAnError) {
  test_support::TempFolder folder;
  // A regular file stands where a parent folder is needed, so making blocked/data fails whatever
  // rights the test runs with.
  const fs::path blocked = folder.file("blocked", "a file");
  EXPECT_THROW(init_device_id(blocked / "data"), AppError);
}

TEST(EnvFile, ReadsAssignmentsInTheirForms) {
  const auto vars = parse_env_file(
      "# a comment\n"
      "A=plain value  # note\n"
      "export B='single # kept'\n"
      "C=\"double \\\"q\\\" \\n end\"\n"
      "D=a#b\n"
      "  E = spaced \r\n"
      "1BAD=x\n"
      "no equals\n"
      "F='unclosed\n");
  // In a bare value a # after a space starts a comment, while a#b keeps it; single quotes keep it
  // too. Double quotes turn \" and \n into a quote and a line break. The spaces and the \r around
  // E's value are trimmed. A name that starts with a digit, a line without = and an unclosed quote
  // give no entry.
  EXPECT_EQ(vars, (std::map<std::string, std::string>{
                      {"A", "plain value"}, {"B", "single # kept"}, {"C", "double \"q\" \n end"}, {"D", "a#b"},
                      {"E", "spaced"}}));
}

class EnvFileLoading : public ::testing::Test {
 protected:
  test_support::TempFolder folder;
  // Uses folder's path, so folder has to stay declared above it: members are built in the order of
  // their declaration.
  test_support::ScopedEnv home{"QUENLOR_HOME", folder.path().string()};
  test_support::ScopedEnv set_before{"QUENLOR_ENV_TEST_SET", std::string("outside")};
  test_support::ScopedEnv fresh{"QUENLOR_ENV_TEST_NEW", std::nullopt};
  fs::path env() const { return folder.path() / ".env"; }
  // Sets the mode with chmod after writing, because the umask could strip the group or other write
  // bits from a newly created file.
  void write(unsigned mode) {
    std::ofstream(env()) << "QUENLOR_ENV_TEST_SET=from file\nQUENLOR_ENV_TEST_NEW=new\n";
    ::chmod(env().c_str(), mode);
  }
};

TEST_F(EnvFileLoading, SetsOnlyWhatIsNotSet) {
  write(0600);
  // Counts the variables that were set, not the lines read: the file names two, and the one
  // already present is skipped.
  EXPECT_EQ(load_application_env_file(), 1u);
  EXPECT_STREQ(std::getenv("QUENLOR_ENV_TEST_SET"), "outside");
  EXPECT_STREQ(std::getenv("QUENLOR_ENV_TEST_NEW"), "new");
}

// A file others may write, a link or a folder is not read; nor is a .env
// in the working folder.
TEST_F(EnvFileLoading, RefusesFilesOthersCouldHavePlanted) {
  // 0620 lets the group write and 0602 lets others write; either bit alone is enough for the file
  // to be refused.
  write(0620);
  EXPECT_EQ(load_application_env_file(), 0u);
  write(0602);
  EXPECT_EQ(load_application_env_file(), 0u);
  const fs::path real = folder.file("real.env", "QUENLOR_ENV_TEST_NEW=linked\n");
  fs::remove(env());
  fs::create_symlink(real, env());
  EXPECT_EQ(load_application_env_file(), 0u);
  // Removes the link itself; real.env stays.
  fs::remove(env());
  fs::create_directory(env());
  EXPECT_EQ(load_application_env_file(), 0u);
  EXPECT_EQ(std::getenv("QUENLOR_ENV_TEST_NEW"), nullptr);
  test_support::TempFolder elsewhere;
  std::ofstream(elsewhere.path() / ".env") << "QUENLOR_ENV_TEST_NEW=planted\n";
  const fs::path before = fs::current_path();
  fs::current_path(elsewhere.path());
  // Removes the empty folder made above, so QUENLOR_HOME holds no .env while the working folder
  // does. A count of 0 then shows that the working folder is not searched.
  fs::remove(env());
  EXPECT_EQ(load_application_env_file(), 0u);
  fs::current_path(before);
  EXPECT_EQ(std::getenv("QUENLOR_ENV_TEST_NEW"), nullptr);
}

TEST(AppFolders, FollowTheXdgVariablesAndTheHome) {
  test_support::ScopedEnv home("HOME", std::string("/home/ann"));
  {
    test_support::ScopedEnv data("XDG_DATA_HOME", std::nullopt);
    test_support::ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
    const AppFolders f = resolve_app_folders();
    EXPECT_EQ(f.data, "/home/ann/.local/share/quenlor");
    EXPECT_EQ(f.config, "/home/ann/.config/quenlor");
  }
  {
    test_support::ScopedEnv data("XDG_DATA_HOME", std::string("/x/data"));
    test_support::ScopedEnv config("XDG_CONFIG_HOME", std::string("relative/config"));
    const AppFolders f = resolve_app_folders();
    EXPECT_EQ(f.data, "/x/data/quenlor");
    EXPECT_EQ(f.config, "/home/ann/.config/quenlor");  // a relative XDG path does not count
  }
  // This path is used as it stands, while the XDG folders above get /quenlor appended.
  test_support::ScopedEnv engine("QUENLOR_HOME", std::string("/srv/q"));
  EXPECT_EQ(engine_home(), "/srv/q");
}

}  // namespace
