// The programs the agent runs itself, found on a PATH whose entries in
// folders sandboxed commands may write are left out.
#include "ordano/common/trusted_programs.h"

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// Looks up programs in a temporary tree that holds a distrusted workspace, a sibling with a
// similar name, a system folder and links into the workspace. Fixture helpers create executable
// scripts and join PATH strings, which are passed to the lookup directly, so the process's own
// PATH plays no part. Folders are distrusted through a free function, and later lookups take them
// into account.
class TrustedPrograms : public ::testing::Test {
 protected:
  fs::path program(const std::string& name) {
    const auto at = folder_.file(name, "#!/bin/sh\n");
    fs::permissions(at, fs::perms::owner_all);
    return at;
  }
  std::string path_of(std::initializer_list<std::string> entries) {
    std::string out;
    // The colon is left out while `out` is empty, so an empty entry survives only after another
    // one: {".", "", "x"} gives ".::x".
    for (const auto& e : entries) out += (out.empty() ? "" : ":") + e;
    return out;
  }

  test_support::TempFolder folder_;
  // Refers into folder_, so it must be declared after it.
  const fs::path& base_ = folder_.path();
};

TEST_F(TrustedPrograms, EntriesInDistrustedFoldersAndRelativeOnesAreLeftOut) {
  program("ws/.venv/bin/tool");
  program("ws-sibling/bin/tool");
  program("system/bin/tool");
  program("system/bin/plain-only");
  fs::create_directories(base_ / "linked");
  fs::create_symlink(base_ / "ws/.venv/bin/tool", base_ / "linked/tool");  // a link into the workspace
  fs::create_symlink(base_ / "ws/.venv", base_ / "venv-link");             // an entry that leads there
  ordano::distrust_folders({base_ / "ws"});

  struct Case {
    const char* name;
    std::string path;
    std::optional<fs::path> found;
  };
  // Where system/bin comes second, finding its tool shows that the earlier entry was skipped
  // without ending the search.
  const Case cases[] = {
      {"the workspace's entry is passed over", path_of({(base_ / "ws/.venv/bin").string(), (base_ / "system/bin").string()}),
       base_ / "system/bin/tool"},
      {"a folder whose name only starts like the workspace counts",
       path_of({(base_ / "ws-sibling/bin").string(), (base_ / "system/bin").string()}), base_ / "ws-sibling/bin/tool"},
      {"a link to a program in the workspace is passed over",
       path_of({(base_ / "linked").string(), (base_ / "system/bin").string()}), base_ / "system/bin/tool"},
      {"an entry leading into the workspace is passed over",
       path_of({(base_ / "venv-link/bin").string(), (base_ / "system/bin").string()}), base_ / "system/bin/tool"},
      {"relative and empty entries never count", path_of({".", "", "ws/.venv/bin"}), std::nullopt},
      {"nowhere else", path_of({(base_ / "ws/.venv/bin").string()}), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ordano::find_trusted_program("tool", c.path), c.found) << c.name;

  EXPECT_EQ(ordano::trusted_path_value(path_of({".", (base_ / "ws/.venv/bin").string(), (base_ / "system/bin").string()})),
            (base_ / "system/bin").string());
  // A name with a path in it comes back unchanged; the file does not exist and the PATH is empty.
  EXPECT_EQ(ordano::find_trusted_program("/any/where/tool", path_of({})), fs::path("/any/where/tool"));
  try {
    // Unlike find_trusted_program, which returns an empty optional, this form throws when nothing
    // is found.
    ordano::trusted_program("tool", path_of({(base_ / "ws/.venv/bin").string()}));
    FAIL() << "found";
  } catch (const ordano::ProgramNotFound& e) {
    EXPECT_STREQ(e.what(), "tool was not found on PATH outside the folders sandboxed commands may write");
  }
}

// What was found before a folder became distrusted is looked up again.
TEST_F(TrustedPrograms, AFolderDistrustedLaterDropsWhatWasFoundThere) {
  program("later/bin/tool");
  program("system/bin/tool");
  const std::string path = path_of({(base_ / "later/bin").string(), (base_ / "system/bin").string()});
  // Same name and PATH as the lookup after the distrust call, so a remembered answer would wrongly
  // repeat this one.
  EXPECT_EQ(ordano::find_trusted_program("tool", path), base_ / "later/bin/tool");
  ordano::distrust_folders({base_ / "later"});
  EXPECT_EQ(ordano::find_trusted_program("tool", path), base_ / "system/bin/tool");
}

}  // namespace
