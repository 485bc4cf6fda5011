// Insertion-ordered maps and sets.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// Keys that arrive in increasing order are searched in place; the first one
// out of order builds the index, and clear() goes back to searching. Every
// operation is checked against a plain list searched from the front, over
// a long run that mostly inserts in order (replacing, erasing and
// retaining on the way) and now and then inserts an earlier key.
TEST(OrderedMap, InOrderAndOutOfOrderKeysAgreeWithAPlainList) {
  OrderedMap<int, int> map;
  OrderedSet<int> set;
  std::vector<std::pair<int, int>> model;
  const auto find = [&](int key) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < model.size(); ++i) {
      if (model[i].first == key) return i;
    }
    return std::nullopt;
  };
  std::uint32_t state = 12345;
  const auto next = [&](std::uint32_t bound) {
    state = state * 1664525U + 1013904223U;
    return (state >> 8) % bound;
  };
  int last = 0;
  for (int step = 0; step < 4000; ++step) {
    const std::uint32_t roll = next(100);
    if (roll < 60) {  // a later key, or (1 in 20) an earlier one
      const int key = next(20) == 0 ? static_cast<int>(next(static_cast<std::uint32_t>(last) + 1)) : last += 1 + static_cast<int>(next(3));
      const std::optional<std::size_t> at = find(key);
      const auto inserted = map.insert(key, step);
      const auto added = set.insert(key);
      ASSERT_EQ(inserted.position, at.value_or(model.size()));
      ASSERT_EQ(added.first, at.value_or(model.size()));
      ASSERT_EQ(added.second, !at);
      ASSERT_EQ(inserted.previous.has_value(), at.has_value());
      if (at) {
        ASSERT_EQ(*inserted.previous, model[*at].second);
        model[*at].second = step;
      } else {
        model.emplace_back(key, step);
      }
    } else if (roll < 75 && !model.empty()) {  // erase a present key
      const int key = model[next(static_cast<std::uint32_t>(model.size()))].first;
      ASSERT_TRUE(map.erase(key));
      ASSERT_TRUE(set.erase(key));
      model.erase(model.begin() + static_cast<std::ptrdiff_t>(*find(key)));
    } else if (roll < 80) {  // drop every key at or past a cut
      const int cut = static_cast<int>(next(static_cast<std::uint32_t>(last) + 1));
      map.retain([&](int key, int) { return key < cut; });
      set.retain([&](int key) { return key < cut; });
      std::erase_if(model, [&](const auto& entry) { return entry.first >= cut; });
    } else if (roll == 80) {
      map.clear();
      set.clear();
      model.clear();
      last = static_cast<int>(next(50));
    } else {  // look a key up, present or not
      const int key = static_cast<int>(next(static_cast<std::uint32_t>(last) + 3));
      const std::optional<std::size_t> at = find(key);
      ASSERT_EQ(map.position_of(key), at) << "step " << step << " key " << key;
      ASSERT_EQ(set.position_of(key), at);
      ASSERT_EQ(map.contains(key), at.has_value());
      ASSERT_EQ(map.find(key) != nullptr, at.has_value());
      if (at) {
        ASSERT_EQ(*map.find(key), model[*at].second);
      }
      ASSERT_FALSE(map.erase(last + 10));
    }
    ASSERT_EQ(map.size(), model.size());
    ASSERT_EQ(set.size(), model.size());
  }
  for (std::size_t i = 0; i < model.size(); ++i) {
    EXPECT_EQ(map.at_position(i), model[i]);
    EXPECT_EQ(set.at_position(i), model[i].first);
    EXPECT_EQ(map.position_of(model[i].first), i);
  }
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

TEST(OrderedSet, ManyKeysOutOfOrderKeepTheirPositions) {
  // A portfolio's trades close across tickers out of key order, and a
  // reversed run of daily bar times (whose hashes' low bits are all 0):
  // the index grows from its first slots to thousands of keys, finds each
  // at its position, turns away each key a second time, and starts again
  // after clear().
  TradeSet trades;
  for (int round = 0; round < 2; ++round) {
    std::vector<TradeKey> order;
    for (std::size_t trade = 0; trade < 250; ++trade) {
      for (std::size_t ticker = 20; ticker-- > 0;) order.push_back({ticker, (trade * 7 + ticker) % 250});
    }
    for (std::size_t i = 0; i < order.size(); ++i) {
      const auto [position, added] = trades.insert(order[i]);
      ASSERT_TRUE(added) << i;
      ASSERT_EQ(position, i);
    }
    for (std::size_t i = 0; i < order.size(); i += 97) {
      EXPECT_EQ(trades.position_of(order[i]), i);
      EXPECT_FALSE(trades.insert(order[i]).second);
    }
    EXPECT_FALSE(trades.contains({20, 0}));
    EXPECT_EQ(trades.size(), order.size());
    trades.clear();
    EXPECT_FALSE(trades.contains(order.front()));
  }

  BarTimeSet times;
  const UtcDateTime first = make_utc(2000, 1, 3);
  for (int day = 3000; day-- > 0;) times.insert(first + std::chrono::days(day));
  for (int day = 0; day < 3000; day += 311) {
    EXPECT_EQ(times.position_of(first + std::chrono::days(day)), static_cast<std::size_t>(2999 - day));
  }
  EXPECT_FALSE(times.contains(first + std::chrono::days(3000)));
  EXPECT_TRUE(times.erase(first + std::chrono::days(2999)));
  EXPECT_EQ(times.position_of(first), 2998U);
}

}  // namespace
}  // namespace zir
