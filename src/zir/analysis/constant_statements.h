#pragma once
// Internal: the rule shared by every collector that threads a ConstantTable.
#include "zir/analysis/constant_table.h"
#include "zir/parser/syntax_tree.h"

namespace zir::analysis_detail {

// A plain constant assignment (name = <static number>;) records its number;
// any other assignment leaves the table as it is.
void record_plain_constant(const Statement::Assignment& assignment, ConstantTable& table);

}  // namespace zir::analysis_detail
