#pragma once
// What the doctor knows of a called function's result and effects: the row
// of its built-in in the function catalogue, else the doctor's own table of
// names that other formula dialects have and ZIR does not (a script written
// for one of them is still judged sensibly). Names match in any ASCII letter
// case.
#include <cstdint>
#include <string_view>

#include "zir/functions/catalogue.h"

namespace zir::doctor {

struct CallFacts {
  ResultShape shape = ResultShape::FollowsArguments;
  ResultRange range = ResultRange::Unknown;
  std::uint16_t effects = kNoEffect;
};

CallFacts call_facts(std::string_view name);

}  // namespace zir::doctor
