/*
 * Checks the table that leads from a function's name to its handler. Inserting files a key with
 * its ASCII letters upper-cased, and lookup folds the called name the same way, while find expects
 * a key already in that form. The tests recognise a handler by its address. The last one has
 * several threads ask for the process-wide registry at once.
 */
#include "zir/functions/function_registry.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "zir/functions/library/function_library.h"
#include "zir/value/value.h"

namespace zir {
namespace {

// The bodies return different numbers, so a linker that merges identical functions cannot give
// both stubs one address.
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

TEST(FunctionRegistry, FoldsOnlyAsciiLettersAsTheParserDoes) {
  FunctionRegistry registry;
  registry.insert("MAS", first);
  registry.insert("Zig", second);
  // The long s and the dotless i upper-case to plain S and I only under full
  // Unicode rules; the parser, the catalogue and the doctor keep them.
  EXPECT_EQ(registry.lookup("ma\u017F"), nullptr);
  EXPECT_EQ(registry.lookup("MA\u017F"), nullptr);
  EXPECT_EQ(registry.lookup("ma\u00E9"), nullptr);
  EXPECT_EQ(registry.lookup("mAs"), &first);
  EXPECT_EQ(registry.lookup("z\u0131g"), nullptr);
  EXPECT_EQ(registry.find("ZIG"), &second) << "keys are filed with their ASCII letters upper-cased";
}

TEST(FunctionRegistry, ALaterInsertOfAKeyReplacesTheEarlierHandler) {
  FunctionRegistry registry;
  // Entries are inserted in order, so three of them leave two keys and BEGINVALUE ends with the
  // second handler.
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
  // The vector has its full size beforehand and each thread writes its own element, so no lock is
  // needed; joining comes before the results are read.
  for (std::size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&seen, i] { seen[i] = &function_registry(); });
  for (std::thread& thread : threads) thread.join();
  for (const FunctionRegistry* registry : seen) EXPECT_EQ(registry, &function_registry());
}

}  // namespace
}  // namespace zir
