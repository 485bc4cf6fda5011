// The copy-on-write map and list: copies that share their elements stay
// independent values, and their record forms are those of the standard
// containers they stand for, so files written with either read with either.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/codec/cow_codecs.h"
#include "common/codec/record.h"
#include "common/cow_containers.h"

namespace {

using quenlor::CowList;
using quenlor::CowMap;
using namespace quenlor::codec;

struct Book {
  CowMap<std::vector<int>> orders;
  CowList<std::string> fills;

  QUENLOR_RECORD(Book, QUENLOR_FIELD(orders, "orders"), QUENLOR_FIELD(fills, "fills"))
  bool operator==(const Book&) const = default;
};

struct PlainBook {
  std::map<std::string, std::vector<int>> orders;
  std::vector<std::string> fills;

  QUENLOR_RECORD(PlainBook, QUENLOR_FIELD(orders, "orders"), QUENLOR_FIELD(fills, "fills"))
  bool operator==(const PlainBook&) const = default;
};

TEST(CowMap, KeepsKeysInByteOrderAndAnswersLikeAMap) {
  CowMap<int> map;
  map.emplace("b", 2);
  map.emplace("a", 1);
  map["c"] = 3;
  EXPECT_FALSE(map.emplace("a", 9).second);  // a held key keeps its value
  map.insert_or_assign("b", 20);
  std::vector<std::pair<std::string, int>> seen;
  for (const auto& [key, value] : std::as_const(map)) seen.emplace_back(key, value);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, int>>{{"a", 1}, {"b", 20}, {"c", 3}}));
  EXPECT_EQ(map.at("c"), 3);
  EXPECT_THROW(std::as_const(map).at("d"), std::out_of_range);
  EXPECT_EQ(map.erase("a"), 1u);
  EXPECT_EQ(map.erase("a"), 0u);
  EXPECT_FALSE(map.contains("a"));
  EXPECT_EQ(map.size(), 2u);
}

// Every way of changing an element leaves a copy taken before it as it was.
// The elements nobody changed stay shared, except after a walk for change,
// which takes every element it passes for its own.
TEST(CowMap, ACopyIsIndependentOfEveryChange) {
  const auto fresh = [] {
    CowMap<std::vector<int>> map;
    map["a"] = {1};
    map["b"] = {2};
    map["c"] = {3};
    return map;
  };
  struct Change {
    const char* name;
    void (*change)(CowMap<std::vector<int>>&);
    bool others_shared;
  };
  const std::vector<Change> changes = {
      {"operator[]", [](CowMap<std::vector<int>>& m) { m["b"].push_back(9); }, true},
      {"find", [](CowMap<std::vector<int>>& m) { m.find("b")->second.push_back(9); }, true},
      {"at", [](CowMap<std::vector<int>>& m) { m.at("b").push_back(9); }, true},
      {"walk",
       [](CowMap<std::vector<int>>& m) {
         for (auto& [key, value] : m) {
           if (key == "b") value.push_back(9);
         }
       },
       false},
      {"insert_or_assign", [](CowMap<std::vector<int>>& m) { m.insert_or_assign("b", std::vector<int>{2, 9}); },
       true},
  };
  for (const auto& [name, change, others_shared] : changes) {
    SCOPED_TRACE(name);
    CowMap<std::vector<int>> map = fresh();
    const CowMap<std::vector<int>> before = map;
    change(map);
    EXPECT_EQ(before.at("b"), std::vector<int>{2});
    EXPECT_EQ(map.at("b"), (std::vector<int>{2, 9}));
    EXPECT_FALSE(before == map);
    const auto then = before.begin();
    const auto now = std::as_const(map).begin();
    EXPECT_EQ(now.shares_node_with(then), others_shared);  // "a": untouched
    EXPECT_FALSE((now + 1).shares_node_with(then + 1));     // "b": changed
    EXPECT_EQ((now + 2).shares_node_with(then + 2), others_shared);
    EXPECT_EQ(before.at("a"), map.at("a"));
  }
}

TEST(CowList, ACopyIsIndependentOfEveryChange) {
  CowList<std::string> list = {"x", "y"};
  const CowList<std::string> before = list;
  list[0] += "1";
  list.back() += "2";
  list.push_back("z");
  EXPECT_EQ(before, (CowList<std::string>{"x", "y"}));
  EXPECT_EQ(list, (CowList<std::string>{"x1", "y2", "z"}));

  CowList<std::string> replaced = before;
  replaced.replace(1, "w");
  EXPECT_EQ(before[1], "y");
  EXPECT_EQ(replaced[1], "w");
  EXPECT_TRUE(std::as_const(replaced).begin().shares_node_with(before.begin()));
  // Equal without sharing: compared by value.
  EXPECT_EQ(CowList<std::string>({"x", "y"}), before);
}

// The record form is the standard containers': a stored file reads back
// the same through either, and both write the same text.
TEST(CowCodecs, WriteAndReadTheFormsOfTheStandardContainers) {
  const std::string text = R"({"orders":{"a":[1,2],"b":[]},"fills":["f1","f2"]})";
  const Book book = read_json_text<Book>(text);
  const PlainBook plain = read_json_text<PlainBook>(text);
  EXPECT_EQ(to_json_text(book), text);
  EXPECT_EQ(to_json_text(plain), text);
  EXPECT_EQ(book.orders.at("a"), (std::vector<int>{1, 2}));
  EXPECT_EQ(book.fills[1], "f2");

  // Names in any order come back sorted; a name given twice keeps the
  // later value, as a std::map field reads it.
  const std::string unsorted = R"({"orders":{"b":[1],"a":[2],"b":[3]},"fills":[]})";
  EXPECT_EQ(to_json_text(read_json_text<Book>(unsorted)), to_json_text(read_json_text<PlainBook>(unsorted)));
  EXPECT_EQ(read_json_text<Book>(unsorted).orders.at("b"), std::vector<int>{3});
  EXPECT_THROW(read_json_text<Book>(R"({"orders":[],"fills":[]})"), CodecError);
}

}  // namespace
