/*
 * Checks that destroying a Scope returns the table to its contents when that Scope began, also
 * when nested, and that lookup is case-sensitive.
 */
#include "zir/analysis/constant_table.h"

#include <gtest/gtest.h>

namespace zir {
namespace {

TEST(ConstantTable, ScopeUndoesWhatTheBranchSetAndNothingElse) {
  ConstantTable table;
  table.set("kept", 1.0);
  table.set("changed", 2.0);
  {
    ConstantTable::Scope branch(table);
    table.set("changed", 20.0);
    table.set("added", 3.0);
    // Set twice in one scope: the undo must remove the name, not bring back 3.0.
    table.set("added", 4.0);
    {
      ConstantTable::Scope inner(table);
      table.set("kept", 100.0);
      EXPECT_EQ(table.find("kept"), 100.0);
    }
    // The inner scope's end undoes only its own 100.0; the branch's values still stand.
    EXPECT_EQ(table.find("kept"), 1.0);
    EXPECT_EQ(table.find("changed"), 20.0);
    EXPECT_EQ(table.find("added"), 4.0);
  }
  EXPECT_EQ(table.find("kept"), 1.0);
  EXPECT_EQ(table.find("changed"), 2.0);
  EXPECT_FALSE(table.find("added").has_value());
  EXPECT_EQ(table.size(), 2u);
}

TEST(ConstantTable, NamesMatchExactly) {
  ConstantTable table;
  table.set("Period", 5.0);
  EXPECT_FALSE(table.find("period").has_value());
  table.set("Period", 6.0);  // replaces
  EXPECT_EQ(table.find("Period"), 6.0);
}

}  // namespace
}  // namespace zir
