#include "app/shell/state/app_state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/app_test_support.h"
#include "app/shell/app_error.h"
#include "support/captured_log.h"
#include "support/scoped_env.h"

namespace {

namespace fs = std::filesystem;
using namespace quenlor::app;

// A key object the shell only passes around; never read here.
std::shared_ptr<const MasterKey> opaque_key() {
  static const unsigned char bytes[32] = {};
  return std::shared_ptr<const MasterKey>(std::shared_ptr<const void>(), reinterpret_cast<const MasterKey*>(bytes));
}

class AppStateTest : public ::testing::Test {
 protected:
  std::shared_ptr<AppState> create(std::shared_ptr<AppServices> services) {
    t = std::make_unique<app_testing::TestApp>(std::move(services));
    home.emplace("QUENLOR_HOME", (t->folder.path() / "engine").string());
    fs::create_directories(t->folder.path() / "engine");
    return t->app.runtime().block_on(create_app_state(t->app, t->app.folders().data));
  }
  std::unique_ptr<app_testing::TestApp> t;
  std::optional<test_support::ScopedEnv> home;
};

TEST_F(AppStateTest, WithoutAUserTheStateHasItsPartsAndNoUser) {
  CapturedLog log;
  const auto state = create(nullptr);
  const fs::path engine = fs::canonical(t->folder.path() / "engine");
  EXPECT_TRUE(log.has("Creating app state with app_dir: " + t->app.folders().data.string()));
  EXPECT_TRUE(log.has("ZIR data cache directory: " + (t->folder.path() / "engine" / "zir_data").string()));
  EXPECT_TRUE(log.has("Recall sessions DB: " + (engine / "sessions.db").string()));
  EXPECT_TRUE(fs::is_directory(t->folder.path() / "engine" / "zir_data"));
  EXPECT_TRUE(state->tws_provider.try_lock().value()->get() != nullptr);
  EXPECT_TRUE(state->futu_provider.try_lock().value()->get() != nullptr);
  EXPECT_TRUE(state->zir_scripts.try_lock().value()->get() != nullptr);
  EXPECT_FALSE(state->tws_child.try_lock().value()->has_value());
  EXPECT_EQ(state->tws_health.snapshot().state, TwsBridgeState::Disconnected);
  try {
    state->require_user_context();
    FAIL();
  } catch (const AppError& e) {
    EXPECT_STREQ(e.what(), "not authenticated");
  }
}

TEST_F(AppStateTest, ARestoredUserChoosesTheSessionsDatabaseAndTheContext) {
  auto services = std::make_shared<AppServices>();
  bool with_key = false;
  services->restore_session = [&with_key](App&, AppState&) -> boost::asio::awaitable<RestoredSession> {
    co_return RestoredSession{"u1", with_key ? opaque_key() : nullptr};
  };
  fs::path opened;
  services->open_recall = [&opened](const fs::path& db) {
    opened = db;
    return std::shared_ptr<vesko::RecallMemory>();
  };
  const fs::path user_dir = "/tmp/users/u1";
  services->user_data_dir = [user_dir](const std::string& id) -> std::optional<fs::path> {
    if (id == "u1") return user_dir;
    return std::nullopt;
  };
  auto state = create(services);
  EXPECT_EQ(opened, user_dir / "sessions.db");
  try {
    state->require_user_context();
    FAIL();
  } catch (const AppError& e) {
    EXPECT_STREQ(e.what(), "master key not loaded");
  }
  with_key = true;
  state = t->app.runtime().block_on(create_app_state(t->app, t->app.folders().data));
  const UserContext context = state->require_user_context();
  EXPECT_EQ(context.user_id, "u1");
  EXPECT_EQ(context.master_key, opaque_key());
}

TEST_F(AppStateTest, ARecallMemoryThatDoesNotOpenEndsStartUp) {
  auto services = std::make_shared<AppServices>();
  services->open_recall = [](const fs::path&) -> std::shared_ptr<vesko::RecallMemory> {
    throw std::runtime_error("Database error: Failed to open Kevro: locked");
  };
  EXPECT_THROW(create(services), std::runtime_error);
}

TEST_F(AppStateTest, AFormulaCacheThatCannotBeMadeEndsStartUp) {
  t = std::make_unique<app_testing::TestApp>();
  const fs::path file = t->folder.file("engine-file", "not a folder");
  test_support::ScopedEnv engine("QUENLOR_HOME", file.string());
  try {
    t->app.runtime().block_on(create_app_state(t->app, t->app.folders().data));
    FAIL();
  } catch (const AppError& e) {
    EXPECT_THAT(e.what(), ::testing::StartsWith("failed to create ZIR data cache directory: "));
  }
}

}  // namespace
