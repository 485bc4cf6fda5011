#pragma once
// A function or procedure defined by a script. The context only stores it;
// the evaluator binds the parameters in a new scope and runs the body.
#include <string>
#include <unordered_set>
#include <vector>

#include "zir/context/name_hash.h"
#include "zir/parser/syntax_tree.h"

namespace zir {

struct UserFunction {
  std::vector<std::string> parameters;
  Statement body;  // a deep copy of the definition's body
  // Names the body declares global (collected from the whole body); reads
  // and writes of these go to the global variables.
  NameSet global_names;
};

}  // namespace zir
