#include "zir/array/named_arrays.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zir {
namespace {

Array one(double value) { return Array::scalar<double>(value); }
double value_of(const Array& array) { return array.values<double>()[0]; }

std::vector<std::string> names_of(const NamedArrays& arrays) {
  std::vector<std::string> out;
  for (const auto& [name, array] : arrays) out.push_back(name);
  return out;
}

// The signal collection puts each bar column once and lets a later setting
// replace an earlier one; readers rely on which of the two a put does.
TEST(NamedArrays, PutsKeepOrAssignAsAMapDoes) {
  NamedArrays arrays{{"Close", one(1)}, {"Buy", one(2)}, {"Close", one(3)}};
  EXPECT_EQ(names_of(arrays), (std::vector<std::string>{"Close", "Buy"}));
  EXPECT_EQ(value_of(arrays.at("Close")), 1);  // the first of a repeated name

  EXPECT_FALSE(arrays.try_emplace("Buy", one(4)).second);
  EXPECT_EQ(value_of(arrays.at("Buy")), 2);
  EXPECT_FALSE(arrays.insert_or_assign("Buy", one(5)).second);
  EXPECT_EQ(value_of(arrays.at("Buy")), 5);
  EXPECT_TRUE(arrays.insert_or_assign("__BuyDelay", one(0)).second);
  EXPECT_EQ(names_of(arrays), (std::vector<std::string>{"Close", "Buy", "__BuyDelay"}));
}

TEST(NamedArrays, FindsAndErasesByName) {
  NamedArrays arrays{{"Open", one(1)}, {"High", one(2)}, {"Low", one(3)}};
  EXPECT_TRUE(arrays.contains("High"));
  EXPECT_EQ(arrays.find("Volume"), arrays.end());
  EXPECT_THROW(arrays.at("Volume"), std::out_of_range);

  EXPECT_EQ(arrays.erase("High"), 1U);
  EXPECT_EQ(arrays.erase("High"), 0U);
  EXPECT_EQ(names_of(arrays), (std::vector<std::string>{"Open", "Low"}));
  // A name differing only in case is another name.
  EXPECT_FALSE(arrays.contains("open"));
}

}  // namespace
}  // namespace zir
