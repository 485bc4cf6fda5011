/*
 * Looks a called function's name up in two places in turn, the built-in catalogue and then a small
 * constant table of foreign names, and answers with default facts when neither has it.
 */
#include "zir/doctor/function_facts.h"

#include "common/ascii_case.h"
#include "zir/functions/library/function_library.h"

namespace zir::doctor {
namespace {

// Each row holds the complete answer for one name, which call_facts copies out unchanged.
struct DialectName {
  std::string_view name;  // upper case
  CallFacts facts;
};

// Functions of other formula dialects that scripts ported from them call.
constexpr DialectName kDialectNames[] = {
    {"TRUERANGE", {ResultShape::PerBar, ResultRange::Unknown, kNoEffect}},
    {"MOM", {ResultShape::PerBar, ResultRange::Signed, kNoEffect}},
    {"CHANGE", {ResultShape::PerBar, ResultRange::Signed, kNoEffect}},
    {"OSCP", {ResultShape::FollowsArguments, ResultRange::Signed, kNoEffect}},
    {"ZSCORE", {ResultShape::FollowsArguments, ResultRange::Signed, kNoEffect}},
    {"STOCHASTICMOMENTUM", {ResultShape::FollowsArguments, ResultRange::Signed, kNoEffect}},
    {"PLUSDI", {ResultShape::FollowsArguments, ResultRange::Percent, kNoEffect}},
    {"MINUSDI", {ResultShape::FollowsArguments, ResultRange::Percent, kNoEffect}},
    {"FIRSTVISIBLEVALUE", {ResultShape::Single, ResultRange::Unknown, kNoEffect}},
    {"LASTVISIBLEVALUE", {ResultShape::Single, ResultRange::Unknown, kNoEffect}},
    {"NUMCOLUMNS", {ResultShape::Single, ResultRange::Unknown, kNoEffect}},
};

}  // namespace

CallFacts call_facts(std::string_view name) {
  // The catalogue goes first, so a table row whose name is also a built-in is never reached.
  if (const BuiltinSpec* spec = builtin_catalogue().find(name)) return CallFacts{spec->shape, spec->range, spec->effects};
  // A linear scan ignoring case: "zscore" matches ZSCORE and gives FollowsArguments, Signed,
  // kNoEffect.
  for (const DialectName& dialect : kDialectNames)
    if (quenlor::ascii_iequals(dialect.name, name)) return dialect.facts;
  // An unknown name is no error: it gets FollowsArguments, Unknown and kNoEffect from the member
  // defaults.
  return CallFacts{};
}

}  // namespace zir::doctor
