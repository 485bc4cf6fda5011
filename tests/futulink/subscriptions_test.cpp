// The subscription registry and the snapshot the push supervisor
// subscribes again from.
#include <gtest/gtest.h>

#include "futulink/subscriptions.h"

namespace {

using futulink::SubGroup;
using futulink::SubRegistry;

TEST(SubRegistry, RecordsAndForgetsTypesPerSecurity) {
  SubRegistry registry;
  registry.record_sub({{1, "00700"}}, {1, 2});
  registry.record_sub({{1, "00700"}}, {2, 3});
  EXPECT_EQ(registry.snapshot(), (std::vector<SubGroup>{{{{1, "00700"}}, {1, 2, 3}}}));
  registry.record_unsub({{1, "00700"}}, {1});
  EXPECT_EQ(registry.snapshot(), (std::vector<SubGroup>{{{{1, "00700"}}, {2, 3}}}));
  registry.record_unsub({{1, "00700"}, {11, "AAPL"}}, {2, 3});  // the unknown security is skipped
  EXPECT_TRUE(registry.entries().empty());
  // No securities: nothing changes, either way.
  registry.record_sub({}, {1});
  registry.record_unsub({}, {1});
  EXPECT_TRUE(registry.entries().empty());
}

TEST(SubRegistry, EmptyTypeListsKeepEntriesWithEmptySets) {
  SubRegistry registry;
  registry.record_sub({{1, "A"}}, {});
  registry.record_sub({{1, "B"}}, {4});
  // The empty list leads the snapshot.
  EXPECT_EQ(registry.snapshot(), (std::vector<SubGroup>{{{{1, "A"}}, {}}, {{{1, "B"}}, {4}}}));
  // Unsubscribing no type removes only the entries whose set is empty.
  registry.record_unsub({{1, "A"}, {1, "B"}}, {});
  EXPECT_EQ(registry.snapshot(), (std::vector<SubGroup>{{{{1, "B"}}, {4}}}));
}

TEST(SubRegistry, GroupsShareATypeSetAndComeInTheOrderOfTheirLists) {
  SubRegistry registry;
  registry.record_sub({{11, "AAPL"}}, {4});
  registry.record_sub({{1, "00700"}}, {1, 4});
  registry.record_sub({{11, "A"}, {1, "B"}, {1, "AB"}}, {1, 4});
  registry.record_sub({{1, "C"}}, {1});
  // [1] before [1, 4] (a prefix first) before [4]; securities by market, then
  // code byte by byte.
  EXPECT_EQ(registry.snapshot(), (std::vector<SubGroup>{{{{1, "C"}}, {1}},
                                                        {{{1, "00700"}, {1, "AB"}, {1, "B"}, {11, "A"}}, {1, 4}},
                                                        {{{11, "AAPL"}}, {4}}}));
  registry.clear();
  EXPECT_TRUE(registry.snapshot().empty());
}

}  // namespace
