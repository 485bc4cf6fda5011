#include "ordano/exec/unified/session_store.h"

#include <gtest/gtest.h>

#include "unified_test_support.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A store of real sessions: `running` of them `sleep`, the indexes in
// `exited` run `true` and have ended; session i was last used at t0 + i s.
class StoreTest : public ::testing::Test {
 protected:
  ~StoreTest() override {
    loop_.on_strand([&] { store_.sessions.clear(); });
  }

  void fill(std::size_t count, std::set<std::size_t> exited = {}) {
    for (std::size_t i = 0; i < count; ++i) {
      const bool ends = exited.count(i) > 0;
      auto spawned = ordano::spawn_pty_process(loop_.strand(), ends ? "true" : "sleep",
                                               ends ? std::vector<std::string>{} : std::vector<std::string>{"60"}, "/",
                                               {{"PATH", "/usr/bin:/bin"}}, std::nullopt);
      auto& pty = std::get<ordano::SpawnedPty>(spawned);
      auto exited_latch = pty.exited;
      auto session = ordano::UnifiedExecSession::make(std::move(pty.session), std::move(pty.output),
                                                      ordano::SandboxKind::None, loop_.strand());
      if (ends) loop_.run(exited_latch.wait());
      const std::string id = std::to_string(1000 + i);
      store_.reserved_ids.insert(id);
      store_.sessions.emplace(id, ordano::SessionEntry{session, {}, id, {"sleep"}, t0_ + std::chrono::seconds(i)});
    }
  }
  bool stored(std::size_t i) const { return store_.sessions.count(std::to_string(1000 + i)) > 0; }

  unified_test::Loop loop_;
  ordano::SessionStore store_;
  Clock::time_point t0_ = Clock::now();
};

TEST_F(StoreTest, BelowTheLimitNothingIsPruned) {
  fill(63);
  EXPECT_FALSE(ordano::prune_sessions_if_needed(store_));
  EXPECT_EQ(store_.sessions.size(), 63u);
}

TEST_F(StoreTest, AtTheLimitTheLeastRecentlyUsedGoesAndIsTerminated) {
  fill(64);
  const auto oldest = store_.sessions.at("1000").session;
  EXPECT_TRUE(ordano::prune_sessions_if_needed(store_));
  EXPECT_EQ(store_.sessions.size(), 63u);
  EXPECT_FALSE(stored(0));
  EXPECT_EQ(store_.reserved_ids.count("1000"), 0u);
  EXPECT_TRUE(oldest->exit_token().is_set());
  EXPECT_TRUE(unified_test::process_gone(oldest->pid()));
}

TEST_F(StoreTest, AnEndedSessionGoesFirstUnlessItIsAmongTheMostRecent) {
  struct Case {
    const char* name;
    std::set<std::size_t> exited;
    std::size_t pruned;
  };
  const Case cases[] = {
      {"an ended one before older running ones", {30}, 30},
      {"the oldest of two ended ones", {40, 20}, 20},
      {"an ended one among the eight newest is kept", {60}, 0},
      {"the unprotected ended one, not the protected", {60, 50}, 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    loop_.on_strand([&] { store_ = {}; });
    fill(64, c.exited);
    EXPECT_TRUE(ordano::prune_sessions_if_needed(store_));
    EXPECT_FALSE(stored(c.pruned));
    EXPECT_EQ(store_.sessions.size(), 63u);
  }
}

TEST_F(StoreTest, RemovingAnUnknownIdChangesNothing) {
  fill(1);
  store_.reserved_ids.insert("5000");  // reserved, not stored
  EXPECT_FALSE(store_.remove("4242"));
  EXPECT_FALSE(store_.remove("5000"));
  EXPECT_EQ(store_.reserved_ids.count("5000"), 0u);
  EXPECT_TRUE(store_.remove("1000"));
  EXPECT_TRUE(store_.sessions.empty());
  EXPECT_TRUE(store_.reserved_ids.empty());
}

}  // namespace
