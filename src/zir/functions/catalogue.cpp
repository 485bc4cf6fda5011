/*
 * Flattens the families' tables into one list, in the order given, and answers name lookups
 * through an index from key to position in that list. Both lookups take the same path, which folds
 * the name to upper case only when it must. Rows and names are referred to, not copied, so the
 * tables given to the constructor must outlive the catalogue.
 */
#include "zir/functions/catalogue.h"

#include <string>

#include "common/ascii_case.h"

namespace zir {

FunctionCatalogue::FunctionCatalogue(std::span<const FunctionFamily> families) {
  for (const FunctionFamily& family : families) {
    for (const BuiltinSpec& spec : family.functions) {
      // Indexed before the push, while size() is still the position the row is about to take. A
      // name seen at 3 and again at 40 resolves to 40, and the row at 3 stays listed.
      index_.insert_or_assign(spec.name, entries_.size());
      entries_.push_back(Entry{family.name, &spec});
    }
  }
}

const FunctionCatalogue::Entry* FunctionCatalogue::find_entry(std::string_view name) const {
  auto found = index_.end();
  if (quenlor::is_upper_ascii_text(name)) {
    found = index_.find(name);
  } else {
    const std::string upper = quenlor::ascii_upper(name);
    found = index_.find(upper);
  }
  return found == index_.end() ? nullptr : &entries_[found->second];
}

const BuiltinSpec* FunctionCatalogue::find(std::string_view name) const {
  const Entry* entry = find_entry(name);
  return entry == nullptr ? nullptr : entry->spec;
}

std::string_view look_back_name(LookBack rule) noexcept {
  switch (rule) {
    case LookBack::None: return "none";
    case LookBack::SecondArgument: return "second_argument";
    case LookBack::ThreeTimesSecond: return "three_times_second_argument";
    case LookBack::FirstArgument: return "first_argument";
    case LookBack::NegativeOffset: return "negative_offset";
    case LookBack::LargestOfAll: return "three_times_largest_argument";
  }
  // Reached only by a value outside the enumerators. Without a default label, compilers can warn
  // when a new enumerator has no text here.
  return "none";
}

std::string_view look_ahead_name(LookAhead rule) noexcept {
  switch (rule) {
    case LookAhead::None: return "none";
    case LookAhead::RefShift: return "ref_shift";
    case LookAhead::Repaint: return "repaint";
    case LookAhead::WholeSeries: return "whole_series";
  }
  return "none";
}

std::string_view result_shape_name(ResultShape shape) noexcept {
  switch (shape) {
    case ResultShape::FollowsArguments: return "follows_arguments";
    case ResultShape::PerBar: return "per_bar";
    case ResultShape::Single: return "single";
  }
  return "follows_arguments";
}

std::string_view result_range_name(ResultRange range) noexcept {
  switch (range) {
    case ResultRange::Unknown: return "unknown";
    case ResultRange::Percent: return "percent";
    case ResultRange::NonNegative: return "non_negative";
    case ResultRange::Signed: return "signed";
  }
  return "unknown";
}

}  // namespace zir
