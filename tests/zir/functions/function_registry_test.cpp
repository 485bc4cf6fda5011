#include "zir/functions/function_registry.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "zir/functions/library/function_library.h"
#include "zir/value/value.h"

namespace zir {
namespace {

Value first(CallContext&, std::span<const Value>) { return Value(1); }
Value second(CallContext&, std::span<const Value>) { return Value(2); }

TEST(FunctionRegistry, FindsHandlersByTheCalledNameInAnyLetterCase) {
  FunctionRegistry registry;
  registry.insert("CUM", first);
  EXPECT_EQ(registry.lookup("CUM"), &first);
  EXPECT_EQ(registry.lookup("cum"), &first);
  EXPECT_EQ(registry.lookup("Cum"), &first);
  EXPECT_EQ(registry.lookup("CUMX"), nullptr);
  EXPECT_EQ(registry.find("cum"), nullptr) << "find takes the key itself";
}

TEST(FunctionRegistry, UpperCasesNamesTheUnicodeWay) {
  FunctionRegistry registry;
  registry.insert("MAS", first);
  // The long s upper-cases to a plain S; a name with a letter that stays
  // outside ASCII can equal no key.
  EXPECT_EQ(registry.lookup("ma\u017F"), &first);
  EXPECT_EQ(registry.lookup("ma\u00E9"), nullptr);
}

TEST(FunctionRegistry, ALaterInsertOfAKeyReplacesTheEarlierHandler) {
  FunctionRegistry registry;
  const BuiltinEntry entries[] = {{"BEGINVALUE", first}, {"OTHER", first}, {"BEGINVALUE", second}};
  registry.insert_all(entries);
  EXPECT_EQ(registry.size(), 2u);
  EXPECT_EQ(registry.lookup("BeginValue"), &second);
}

TEST(FunctionRegistry, AnEmptyRegistryKnowsNoName) {
  const FunctionRegistry registry;
  EXPECT_TRUE(registry.empty());
  EXPECT_EQ(registry.lookup("CUM"), nullptr);
}

TEST(FunctionRegistry, TheProcessRegistryIsBuiltOnceForAllThreads) {
  std::vector<const FunctionRegistry*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&seen, i] { seen[i] = &function_registry(); });
  for (std::thread& thread : threads) thread.join();
  for (const FunctionRegistry* registry : seen) EXPECT_EQ(registry, &function_registry());
}

}  // namespace
}  // namespace zir
