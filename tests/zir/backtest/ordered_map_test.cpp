// Insertion-ordered maps and sets.
#include <gtest/gtest.h>

#include <string>

#include "zir/backtest/ordered_map.h"

namespace zir {
namespace {

TEST(OrderedMap, ReplacingKeepsThePositionAndHandsBackTheOldValue) {
  OrderedMap<int, std::string> map;
  EXPECT_EQ(map.insert(5, "a").position, 0U);
  EXPECT_EQ(map.insert(3, "b").position, 1U);
  const auto replaced = map.insert(5, "c");
  EXPECT_EQ(replaced.position, 0U);
  EXPECT_EQ(replaced.previous, "a");
  EXPECT_FALSE(map.insert(9, "d").previous);
  EXPECT_EQ(*map.find(5), "c");
  EXPECT_EQ(map.position_of(9), 2U);
  EXPECT_EQ(map.at_position(1).first, 3);
  EXPECT_FALSE(map.position_of(4));
}

TEST(OrderedMap, RetainAndEraseKeepTheOrderOfTheRest) {
  OrderedMap<int, int> map;
  for (int key : {7, 1, 8, 2, 9}) map.insert(key, key * 10);
  map.retain([](int key, int) { return key != 8; });
  std::vector<int> keys;
  for (const auto& [key, value] : map) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<int>{7, 1, 2, 9}));
  EXPECT_EQ(map.position_of(9), 3U);
  EXPECT_TRUE(map.erase(1));
  EXPECT_FALSE(map.erase(1));
  EXPECT_EQ(map.position_of(2), 1U);
  EXPECT_EQ(*map.find(9), 90);
}

TEST(OrderedSet, InsertOnceEraseInOrder) {
  TradeSet set;
  EXPECT_TRUE(set.insert({0, 1}).second);
  EXPECT_TRUE(set.insert({1, 0}).second);
  EXPECT_FALSE(set.insert({0, 1}).second);
  set.insert({0, 2});
  set.erase({1, 0});
  EXPECT_EQ(set.at_position(1), (TradeKey{0, 2}));
  EXPECT_EQ(set.position_of({0, 2}), 1U);
  set.retain([](const TradeKey& key) { return key.trade != 1; });
  EXPECT_EQ(set.size(), 1U);
  EXPECT_TRUE(set.contains({0, 2}));
}

}  // namespace
}  // namespace zir
