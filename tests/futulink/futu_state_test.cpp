// The one locked opening of futulink's state, and where the state lies.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "futulink/futu_state.h"
#include "futulink/state_paths.h"
#include "futulink_test_support.h"
#include "support/scoped_env.h"

namespace {

using futulink::open_futu_state;
using testing::HasSubstr;

// Opens the state inside the test process and checks who may hold it, which failures end an
// opening, and which paths follow from HOME. A successful opening keeps the lock as long as its
// value lives, so scopes and temporaries decide when the next one can succeed.
TEST(FutuState, OneProcessHoldsTheStateUntilItLetsGo) {
  futulink_test::StateHome home;
  auto first = open_futu_state(home.runtime());
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_TRUE(std::filesystem::exists(home.runtime() / "futu-state.lock"));
  const auto second = open_futu_state(home.runtime());
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "futu state in " + home.runtime().string() + " is in use by another process");
  {
    // Moving the value into this inner scope ends its life, and with it the lock, while the test
    // goes on.
    futulink::FutuState released = std::move(first).value();
  }
  EXPECT_TRUE(open_futu_state(home.runtime()).ok());
}

TEST(FutuState, AStateFileThatCannotBeReadEndsTheOpening) {
  futulink_test::StateHome home;
  home.write(home.timed(), R"({"pending":null})");
  const auto opened = open_futu_state(home.runtime());
  ASSERT_FALSE(opened.ok());
  EXPECT_THAT(opened.error(), HasSubstr("cannot load persisted futu timed orders " + home.timed().string() + ": "));
  // Both files are bad now and the error names the bracket file, so that one is loaded first.
  home.write(home.brackets(), "{");
  EXPECT_THAT(open_futu_state(home.runtime()).error(),
              HasSubstr("cannot load persisted futu bracket registry " + home.brackets().string() + ": "));
  // The lock went with the failed opening.
  std::filesystem::remove(home.timed());
  std::filesystem::remove(home.brackets());
  EXPECT_TRUE(open_futu_state(home.runtime()).ok());
  // A file where the folder should be.
  home.write(home.home() / "plain" / ".quenlor", "x");
  // No folder can be made below a plain file, so the opening already fails at the lock.
  EXPECT_THAT(open_futu_state(home.home() / "plain" / ".quenlor" / "runtime").error(),
              HasSubstr("cannot lock futu state in "));
}

TEST(StatePaths, HomeIsTakenAsItIsOrTheWorkingFolderWithoutIt) {
  {
    test_support::ScopedEnv home("HOME", "/srv/trader");
    EXPECT_EQ(futulink::bracket_state_path(), "/srv/trader/.quenlor/runtime/futu-brackets.json");
    EXPECT_EQ(futulink::timed_order_state_path(), "/srv/trader/.quenlor/runtime/futu-timed-orders.json");
    EXPECT_EQ(futulink::futu_state_lock_path(), "/srv/trader/.quenlor/runtime/futu-state.lock");
  }
  {
    test_support::ScopedEnv home("HOME", std::nullopt);
    // An unset HOME gives the prefix "./" while the empty one below gives none; both paths are
    // relative to the working folder.
    EXPECT_EQ(futulink::bracket_state_path(), "./.quenlor/runtime/futu-brackets.json");
  }
  {
    test_support::ScopedEnv home("HOME", "");
    EXPECT_EQ(futulink::timed_order_state_path(), ".quenlor/runtime/futu-timed-orders.json");
  }
}

}  // namespace
