// The scope switch and the plugin together: after a sign-in the web view's
// databases of that user open encrypted under the user's keys; after
// sign-out the anonymous book is plain.
#include <gtest/gtest.h>

#include "app/account/scope_switch.h"
#include "app/secure/secure_storage.h"
#include "sql_test_support.h"

namespace {

using quenlor::codec::JsonValue;
using namespace quenlor::app;
using sql_testing::args;

std::shared_ptr<AppServices> switch_and_plugin() {
  auto services = std::make_shared<AppServices>();
  install_scope_switch(*services);
  services->register_db_key = [](const std::string& path, const std::string& key) {
    sqlstore::register_db_encryption_key(path, key);
  };
  return services;
}

struct SignedInApp : app_testing::TestApp {
  SignedInApp() : app_testing::TestApp(switch_and_plugin(), sql_testing::sql_commands()) { manage_sql_states(app, {}); }
  void switch_to(const std::string& scope, std::shared_ptr<const MasterKey> key) {
    app.runtime().block_on(app.services().user_scope.refresh_user_scoped_vesko_book_db(app, scope, std::move(key)));
  }
  std::pair<bool, JsonValue> sql(const std::string& command, JsonValue arguments) {
    return invoke("plugin:sql|" + command, std::move(arguments));
  }
};

TEST(SignedInDatabases, OpenEncryptedUnderTheUsersKeys) {
  sql_testing::use_built_engine();
  SignedInApp test;
  const auto data = test.folder.path() / "data";
  // A book and evolution data written plain before the user's keys were known.
  std::filesystem::create_directories(data / "users" / "u1");
  ASSERT_EQ(sql_testing::plain_sqlite(data / "users" / "u1" / "evolution-data.db",
                                      "CREATE TABLE runs (id INTEGER); INSERT INTO runs VALUES (7);")
                .first,
            0);
  test.switch_to("u1", MasterKey::generate());
  for (const std::string name : {"vesko-book.db", "evolution-data.db"}) {
    const std::string db = "sqlite:users/u1/" + name;
    ASSERT_TRUE(test.sql("load", args({{"db", db}})).first) << name;
    ASSERT_TRUE(test.sql("execute", args({{"db", db}, {"query", "CREATE TABLE IF NOT EXISTS runs (id INTEGER)"}})).first);
    EXPECT_NE(sql_testing::plain_sqlite(data / "users" / "u1" / name, "SELECT count(*) FROM runs").first, 0) << name;
  }
  EXPECT_EQ(test.sql("select", args({{"db", "sqlite:users/u1/evolution-data.db"}, {"query", "SELECT id FROM runs"}})),
            (std::pair<bool, JsonValue>{true, JsonValue::parse(R"([{"id":7}])")}));

  // Signed out: the anonymous book is plain, and u1's open databases still answer.
  test.switch_to("anonymous", nullptr);
  const std::string anonymous = "sqlite:users/anonymous/vesko-book.db";
  ASSERT_TRUE(test.sql("load", args({{"db", anonymous}})).first);
  ASSERT_TRUE(test.sql("execute", args({{"db", anonymous}, {"query", "CREATE TABLE d (a)"}})).first);
  EXPECT_EQ(sql_testing::plain_sqlite(data / "users" / "anonymous" / "vesko-book.db", "SELECT count(*) FROM d"),
            (std::pair<int, std::string>{0, "0\n"}));
  EXPECT_TRUE(test.sql("select", args({{"db", "sqlite:users/u1/vesko-book.db"}, {"query", "SELECT 1"}})).first);
}

}  // namespace
