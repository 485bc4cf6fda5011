/*
 * SetUp points XDG_RUNTIME_DIR at the temporary folder before it builds the application, then
 * hands over the shared AppState and signs in, so a test body starts with a user and a key in
 * place. Tests change the session through sign_in and sign_out, which write to the same state
 * object the application manages. What ends up on disk is examined through the two path helpers,
 * file_text and mode_of.
 */
#pragma once
// An application whose signed-in user (id "user-1") has a master key the
// test can swap, over real encrypted files in a temporary folder, and a
// runtime folder of the test's own ($XDG_RUNTIME_DIR, 0700).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app_test_support.h"
#include "app/secure/secure_storage.h"
#include "app/shell/state/app_state.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace watchlist_testing {

namespace fs = std::filesystem;
using quenlor::codec::JsonValue;

inline JsonValue j(const char* text) { return JsonValue::parse(text); }

inline std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline unsigned mode_of(const fs::path& path) {
  struct stat info {};
  // lstat describes a symbolic link itself, not its target. A path that cannot be examined gives
  // 0.
  if (::lstat(path.c_str(), &info) != 0) return 0;
  // The mask drops the file type: a regular file's 0100600 becomes 0600.
  return info.st_mode & 07777;
}

struct WatchlistFixture : ::testing::Test {
  // Members are destroyed in reverse order, so the application and the environment override go
  // before the folder they refer to.
  test_support::TempFolder runtime;
  std::unique_ptr<test_support::ScopedEnv> runtime_env;
  std::unique_ptr<app_testing::TestApp> t;
  std::shared_ptr<quenlor::app::AppState> state = std::make_shared<quenlor::app::AppState>();
  std::shared_ptr<const quenlor::app::MasterKey> key = quenlor::app::MasterKey::generate();

  void SetUp() override {
    // Replacing, not adding, removes group and other bits, which leaves exactly 0700.
    fs::permissions(runtime.path(), fs::perms::owner_all, fs::perm_options::replace);
    runtime_env = std::make_unique<test_support::ScopedEnv>("XDG_RUNTIME_DIR", runtime.path().string());
    t = std::make_unique<app_testing::TestApp>();
    t->app.manage(state);
    sign_in(key);
  }
  // Calling this again with another key keeps the user id and swaps only the key.
  void sign_in(std::shared_ptr<const quenlor::app::MasterKey> with) {
    state->active_user_id.write(std::string("user-1"));
    state->master_key.write(std::move(with));
  }
  void sign_out() {
    state->active_user_id.write(std::nullopt);
    state->master_key.write(nullptr);
  }
  quenlor::app::App& app() { return t->app; }
  fs::path user_dir() const { return t->root / "data" / "users" / "user-1"; }
  fs::path snapshot_dir() const { return runtime.path() / "quenlor" / "users" / "user-1"; }
};

}  // namespace watchlist_testing
